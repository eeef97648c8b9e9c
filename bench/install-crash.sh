#!/bin/sh
# The installer crash-consistency test in full: both scripts (sh under dash and bash --posix, and
# PowerShell under the ground-truth pwsh) killed after every one of their steps with the store's
# files beside the program, their recoveries cut after every step of their own, run short of
# space at every size of a small file system in 4 KiB steps, and against every replaced entry
# held by a read-only bind mount. The test suite runs a sample of the same; this prints the
# counts of the full run.
# Needs root (tmpfs and bind mounts); takes tens of minutes on a loaded two-core machine.
#
#   bench/install-crash.sh      (build folder: build/asan, as scripts/build --asan makes it;
#                               HB_CRASH_FILTER=... for one shell, e.g. 'Shells/InstallerCrash.*/Sh')
set -eu
cd "$(dirname "$0")/.."
BUILD=${HB_BENCH_BUILD:-build/asan}
cmake --build "$BUILD" --target hallboard_unit_tests >/dev/null
HB_INSTALL_CRASH_FULL=1 "$BUILD/tests/hallboard_unit_tests" --gtest_filter="${HB_CRASH_FILTER:-Shells/InstallerCrash.*}" |
  grep -E '^(kill points tried|file-system sizes tried|recovery cut points tried)|^\[ *(OK|FAILED|PASSED|SKIPPED) '

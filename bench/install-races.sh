#!/bin/sh
# The installer race table, fifty tries of each race (two installers at once, the same script
# twice, a start by hand at each moment from the claim to the health check) under dash, bash
# --posix and PowerShell, plus two starts recovering the same installation at once. The test
# suite runs each race once. Needs root (tmpfs and bind mounts).
#
#   bench/install-races.sh      (build folder: build/asan; HB_RACE_FILTER=... for one shell,
#                               e.g. 'Shells/InstallerRace.*/Sh')
set -eu
cd "$(dirname "$0")/.."
BUILD=${HB_BENCH_BUILD:-build/asan}
cmake --build "$BUILD" --target hallboard_unit_tests >/dev/null
HB_INSTALL_CRASH_FULL=1 "$BUILD/tests/hallboard_unit_tests" \
  --gtest_filter="${HB_RACE_FILTER:-Shells/InstallerRace.*:InstallRecovery.TwoStarts*}" |
  grep -E '^\[ *(OK|FAILED|PASSED|SKIPPED) '

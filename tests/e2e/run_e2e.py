"""Runs the end-to-end tests and prints one summary line: "e2e: N passed, N failed".

Every test runs once. A test that fails only sometimes is a failing test: its cause is found and
fixed, never hidden by running it again.

Without names, or with names of whole modules, the modules run side by side where the machine has the cores for it: each has its
own X server, demo and programs, so they share nothing but the processors. HB_E2E_JOBS sets how
many run at once (default: one for every two processors; one on a machine of two).
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest


def run_here(names):
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromNames(names) if names else loader.discover(".", pattern="test_*.py")
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A test with failing subtests is one failed test, however many of its cases failed.
    failed = len({id(getattr(t, "test_case", t)) for t, _ in result.failures + result.errors})
    print("e2e: %d passed, %d failed" % (result.testsRun - failed - len(result.skipped), failed))
    return result.wasSuccessful()


def run_side_by_side(modules, jobs):
    """Each module in a process of its own, `jobs` at a time; a module's output is printed whole
    when it ends."""
    waiting, running = list(modules), []
    passed = failed = 0
    ok = True
    while waiting or running:
        while waiting and len(running) < jobs:
            module = waiting.pop(0)
            out = tempfile.TemporaryFile()
            proc = subprocess.Popen([sys.executable, "-u", __file__, module], stdout=out,
                                    stderr=subprocess.STDOUT)
            running.append((module, proc, out, time.monotonic()))
        for entry in list(running):
            module, proc, out, started = entry
            if proc.poll() is None:
                continue
            running.remove(entry)
            out.seek(0)
            text = out.read().decode(errors="replace")
            out.close()
            print("=== %s (%.0f s)\n%s" % (module, time.monotonic() - started, text), end="", flush=True)
            counts = re.findall(r"^e2e: (\d+) passed, (\d+) failed$", text, re.M)
            if counts:
                passed += int(counts[-1][0])
                failed += int(counts[-1][1])
            if proc.returncode != 0:
                ok = False
                if not counts or counts[-1][1] == "0":
                    failed += 1  # it ended before it could count
        time.sleep(0.2)
    print("e2e: %d passed, %d failed" % (passed, failed))
    return ok


if __name__ == "__main__":
    names = sys.argv[1:]
    jobs = int(os.environ.get("HB_E2E_JOBS") or max(1, (os.cpu_count() or 1) // 2))
    # Whole modules (named, or all of them) may run side by side; single tests run here.
    if jobs <= 1 or len(names) == 1 or any("." in n for n in names):
        ok = run_here(names)
    else:
        # The longest modules first (their size tells roughly), so that none starts last alone.
        modules = names or sorted((f[:-3] for f in os.listdir(".") if f.startswith("test_") and f.endswith(".py")),
                                  key=lambda m: -os.path.getsize(m + ".py"))
        ok = run_side_by_side(modules, jobs)
    sys.exit(0 if ok else 1)

"""Measures what bench/idle.sh reports: the program at rest with its map on screen. Nothing talks to
the program during a sample (no command socket, no screen reads), so every wake-up counted is its
own: its timers (the liveness question among them), the page's answers and the browser's events."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
os.environ.setdefault("HB_E2E_BUILD", sys.argv[1] if len(sys.argv) > 1 else "")
import harness  # noqa: E402

harness.BUILD = os.environ["HB_E2E_BUILD"]
TICK = os.sysconf("SC_CLK_TCK")
INTERVAL = 10.0  # the liveness question's interval (kLivenessIntervalMs)


def cpu_seconds(pid):
    """User and system time of the whole process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def switches(pid):
    """Context switches of every thread of the process: each voluntary one is a wake-up after a
    wait; the involuntary ones are counted too (a busy thread preempted)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def browser_cpu(pid):
    """CPU seconds of the browser and every process below it."""
    total = 0.0
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            total += cpu_seconds(p)
        except OSError:
            pass
        todo.extend(children.get(p, []))
    return total


def main():
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
    samples = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    x = harness.Xvfb()
    demo = harness.Demo()
    program = harness.Program(x, demo)
    try:
        program.start()
        harness.wait_until(lambda: program.page_ready("大厅"), 90, what="the map")
        pid = program.proc.pid
        browser = program.state()["browserPid"]
        time.sleep(INTERVAL)  # the page's own start-up work is over
        rows = []
        for _ in range(samples):
            c0, s0, b0, t0 = cpu_seconds(pid), switches(pid), browser_cpu(browser), time.monotonic()
            time.sleep(seconds)
            c1, s1, b1, t1 = cpu_seconds(pid), switches(pid), browser_cpu(browser), time.monotonic()
            wall = t1 - t0
            rows.append((100.0 * (c1 - c0) / wall, (s1 - s0) * INTERVAL / wall,
                         100.0 * (b1 - b0) / wall))
        print("idle, map on screen, %d samples of %.0f s (CPU time counts in %d ms steps):"
              % (samples, seconds, 1000 // TICK))
        for cpu, wakes, bcpu in rows:
            print("  hallBoard %.3f %% CPU, %.1f wake-ups per %.0f s; browser %.2f %% CPU (reference)"
                  % (cpu, wakes, INTERVAL, bcpu))
        worst = max(r[0] for r in rows)
        print("goal: hallBoard <= 0.1 %% CPU at rest: %s (worst %.3f %%)"
              % ("met" if worst <= 0.1 else "NOT met", worst))
        print("log lines during the run: %d" % len(program.log_text().splitlines()))
    finally:
        program.cleanup()
        demo.stop()
        x.stop()


if __name__ == "__main__":
    main()

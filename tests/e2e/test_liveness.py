"""The kiosk stays locked down and keeps going: every start, also on a machine whose other core is
busy, opens the page only with the program's page scripts in place; a map page that hangs after it
has shown is replaced with nobody at the screen; a renderer that keeps crashing backs off."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import SCRIPTS_RAN, Program, wait_until, share_display_and_demo


share_display_and_demo(globals())


class BusyCore:
    """A shell busy loop on one core for as long as the block runs."""

    def __enter__(self):
        self.proc = subprocess.Popen(["sh", "-c", "while :; do :; done"])
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()


class StartUnderLoad(unittest.TestCase):
    STARTS = 12

    def check_starts(self, folder=None):
        """Starts the program STARTS times with one core busy; with a folder, every start after
        the first finds the profile and the map page of the one before."""
        with BusyCore():
            for i in range(self.STARTS):
                DEMO.reset()
                program = Program(X, DEMO, folder=folder)
                try:
                    program.start()
                    wait_until(lambda: program.page_ready("大厅"), 60,
                               what="the page, start %d" % (i + 1))
                    self.assertEqual(program.eval(SCRIPTS_RAN), [True] * 5, "start %d" % (i + 1))
                    # The window's own navigation, never the start page it may have opened on.
                    self.assertEqual(program.eval("location.hash"), "", "start %d" % (i + 1))
                    self.assertNotIn("[M10", program.log_text(), "start %d" % (i + 1))
                finally:
                    if folder:
                        program.stop()
                    else:
                        program.cleanup()

    def test_every_start_opens_the_page_with_its_scripts(self):
        self.check_starts()

    def test_every_start_on_the_last_map_opens_the_page_with_its_scripts(self):
        folder = tempfile.mkdtemp(prefix="hb-e2e-")
        try:
            self.check_starts(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


# The program's waits divided by 3: the countdown runs in a third of the time. The liveness bound
# is a wait on the browser and keeps the floor a loaded machine needs, 20 s (a question every
# 20/3 s, the page hung after the third goes unanswered).
DIVISOR = 3
BOUND = 20.0
INTERVAL = BOUND / 3


class Unattended(unittest.TestCase):
    def setUp(self):
        DEMO.reset()
        self.program = Program(X, DEMO)
        self.program.extra_env["HALLBOARD_TEST_TIME_DIVISOR"] = str(DIVISOR)

    def tearDown(self):
        self.program.cleanup()

    def wait_map(self, timeout=90, what="the map"):
        wait_until(lambda: self.program.page_ready("大厅"), timeout, what=what)

    def test_page_in_an_endless_loop_after_it_shows_is_replaced(self):
        p = self.program
        p.start()
        self.wait_map()
        old = p.state()["browserPid"]
        # The page's own script loops for good a moment after the map has shown; nobody touches
        # the screen, so Chromium reports nothing.
        p.eval("setTimeout(function(){for(;;){}},200);1")
        hung = time.monotonic() + 0.2
        wait_until(lambda: "没有应答" in p.log_text(), BOUND + INTERVAL + 60,
                   what="the program to find the page hung")
        detected = time.monotonic() - hung
        self.wait_map(what="the map in a new browser")
        back = time.monotonic() - hung
        sys.stderr.write("\n  hang found after %.1f s (bound %.0f s, interval %.1f s), map back "
                         "after %.1f s\n" % (detected, BOUND, INTERVAL, back))
        self.assertNotEqual(p.state()["browserPid"], old)
        log = p.log_text()
        self.assertEqual(log.count("[M105-"), 1, log)
        self.assertIn("页面 20 秒没有应答，重新创建浏览器", log)
        self.assertNotIn("[M104-", log)
        # The new page is watched like the first: it answers, and nothing more happens.
        time.sleep(2 * INTERVAL)
        self.assertTrue(p.page_ready("大厅"))
        self.assertEqual(p.log_text().count("[M105-"), 1)

    def test_renderer_killed_three_times_in_a_row_backs_off(self):
        p = self.program
        p.start()
        self.wait_map()
        pids = [p.state()["browserPid"]]
        steps = [None, "页面进程 10 分钟内第 2 次退出，重新创建浏览器",
                 "页面进程 10 分钟内第 3 次退出，30 秒后重新创建浏览器"]
        for n, line in enumerate(steps, 1):
            p.command("crash")
            wait_until(lambda: p.log_text().count("[M105-") == n, 30, what="crash %d's line" % n)
            if n == 3:
                # The third one waits out a countdown on the cover before the new browser.
                st = wait_until(lambda: (p.state() or {}).get("cover") and p.state(), 15,
                                what="the countdown")
                self.assertTrue(st["retryVisible"])
                self.assertEqual(st["title"], "机位图页面出错了")
            self.wait_map(what="the map after crash %d" % n)
            pids.append(p.state()["browserPid"])
            if line:
                self.assertIn(line, p.log_text())
        # A quiet reload on the same browser, then a new browser each time.
        self.assertEqual(pids[1], pids[0])
        self.assertNotIn(pids[2], pids[:2])
        self.assertNotIn(pids[3], pids[:3])
        self.assertEqual(p.log_text().count("页面进程异常 Kind=1"), 3)


if __name__ == "__main__":
    unittest.main()

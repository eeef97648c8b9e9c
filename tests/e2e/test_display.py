"""The kiosk as a person in the shop sees it: first display, the gateway pausing, the menu, the
page scripts, the cloud failing, a crashed page."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import urllib.request

from harness import SCRIPTS_RAN, Program, rgb, wait_until, share_display_and_demo

MAP_COLOURS = {"大厅": rgb("#0E4D3A"), "包间区": rgb("#4D0E3A"), "电竞区": rgb("#3A4D0E")}
COVER = rgb("#070D18")


def reachable(base):
    try:
        urllib.request.urlopen(base + "/demo/stats", timeout=3).read()
        return True
    except OSError:
        return False


share_display_and_demo(globals())


class KioskCase(unittest.TestCase):
    hide_cursor = 1

    def setUp(self):
        DEMO.reset()
        self.program = Program(X, DEMO, hide_cursor=self.hide_cursor)

    def tearDown(self):
        self.program.cleanup()

    def shot(self, label):
        return X.screenshot("%s-%s" % (self.id().rsplit(".", 1)[-1], label))

    def wait_page(self, map_name="大厅", timeout=30):
        wait_until(lambda: self.program.page_ready(map_name), timeout, what="the %s page" % map_name)

    def assert_screen_shows(self, colour, label, at_least=0.6):
        share = self.shot(label).share(colour)
        self.assertGreater(share, at_least, "only %.0f%% of the screen is %s" % (share * 100, colour))

    def open_menu(self, x=640, y=600):
        X.xdotool("mousemove", x, y)
        # One click: a page whose scripts are in place posts "menu" for the first right-click.
        X.xdotool("click", 3)
        return wait_until(lambda: (self.program.state() or {}).get("menuVisible") and self.program.state(),
                          10, what="the seat-map menu")

    def press_until_hot(self, caption, key="Down"):
        for _ in range(12):
            st = self.program.state()
            if st["menuHot"] >= 0 and st["menuEntries"][st["menuHot"]] == caption:
                return
            X.xdotool("key", key)
            time.sleep(0.15)
        self.fail("could not move the menu's highlight to " + caption)


class FirstDisplay(KioskCase):
    def test_cover_then_the_page_with_pictures_through_the_gateway_cache(self):
        self.program.start()
        st = self.program.state()
        self.assertTrue(st["cover"])
        self.assertEqual(st["title"], "正在打开机位图")
        self.wait_page()
        self.assert_screen_shows(MAP_COLOURS["大厅"], "page")
        gateway = DEMO.stats("gateway")
        served = " ".join(gateway.get("cache_served", {}).keys())
        for path in ("/assets/", "/product-image/", "/avatar/", "/brand-logo", "/shop/catalog-version",
                     "/seatmap/5f2c8a91d04b4e7c9a3e61b0f7d2c845/img/"):
            self.assertIn(path, served)
        self.assertIn("STARTED 机位图 1.0.1 (2) 目录 %s/" % self.program.install, self.program.log_text())

    def test_gtk_skips_its_opengl_probe_and_the_browser_keeps_the_environment(self):
        # The probe loads Mesa and LLVM before the browser can start; the program never draws
        # with GL. A GDK_GL the user set is theirs and reaches the browser unchanged.
        for given in (None, "disable"):
            with self.subTest(GDK_GL=given):
                if given:
                    self.program.extra_env["GDK_GL"] = given
                self.program.start()
                try:
                    self.wait_page()
                    with open("/proc/%d/maps" % self.program.proc.pid) as f:
                        loaded = {line.rsplit("/", 1)[-1].strip() for line in f if "/" in line}
                    self.assertEqual([name for name in sorted(loaded)
                                      if name.startswith(("libGLX_mesa", "swrast_dri", "libLLVM"))], [])
                    with open("/proc/%d/environ" % self.program.state()["browserPid"], "rb") as f:
                        environ = f.read().split(b"\0")
                    self.assertEqual([e for e in environ if e.startswith(b"GDK_GL=")],
                                     [("GDK_GL=" + given).encode()] if given else [])
                finally:
                    self.program.stop()

    def test_a_later_start_opens_no_web_page_before_the_program_asks_for_its_map(self):
        # An earlier version opened the last map by itself at start, before the lock-down.
        self.program.start()
        self.wait_page()
        url = self.program.eval("location.href")
        self.program.stop()
        self.assertFalse(os.path.exists(os.path.join(self.program.appdata, "hallBoard", "Chromium",
                                                     "start-page")))
        # The gateway holds its answer: the browser shows only its dark page meanwhile, and asks the
        # cloud for nothing.
        DEMO.fault(entry="hang")
        DEMO.reset_stats("cloud")
        self.program.extra_env["HALLBOARD_TEST_TIME_DIVISOR"] = "10"
        self.program.start()
        with open("/proc/%d/cmdline" % self.program.state()["browserPid"], "rb") as f:
            self.assertIn(b"--app=data:text/html,", f.read())

        def protocol():
            answer = self.program.command("eval location.protocol")
            return None if answer.startswith("error:") else json.loads(answer)
        wait_until(lambda: protocol() == "data:", 30, what="the dark page")
        self.assertTrue(self.program.state()["cover"])
        self.assertNotIn("/seatmap/display", DEMO.stats("cloud")["requests"])
        DEMO.fault(entry="ok")
        self.wait_page(timeout=60)
        self.assertEqual(self.program.eval("location.href"), url)
        self.assertEqual(self.program.eval(SCRIPTS_RAN), [True] * 5)

    def test_a_later_start_places_the_browser_where_the_last_left_it_then_on_the_monitor(self):
        where = "[screenX,screenY,outerWidth,outerHeight]"
        self.program.start()
        self.wait_page()
        on_monitor = self.program.eval(where)
        self.program.stop()
        kept = os.path.join(self.program.appdata, "hallBoard", "Chromium", "start-window")
        with open(kept) as f:
            self.assertEqual(f.read(), "0 0 %d %d" % (X.width, X.height))
        # The monitor changed since: the browser starts where the last start placed it, ends up
        # on the monitor, and the next start begins there.
        with open(kept, "w") as f:
            f.write("200 100 640 360")
        self.program.start()
        with open("/proc/%d/cmdline" % self.program.state()["browserPid"], "rb") as f:
            args = f.read().split(b"\0")
        self.assertIn(b"--window-position=200,100", args)
        self.assertIn(b"--window-size=640,360", args)
        self.wait_page()
        wait_until(lambda: self.program.eval(where) == on_monitor, 10, what="the browser on the monitor")
        self.assert_screen_shows(MAP_COLOURS["大厅"], "page")
        with open(kept) as f:
            self.assertEqual(f.read(), "0 0 %d %d" % (X.width, X.height))

    def test_second_start_wakes_the_first_and_ends_without_a_log_line(self):
        self.program.start()
        self.wait_page()
        second = subprocess.run([self.program.exe], env=self.program.env(), timeout=20,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Code 3: the installer's health check tells "another copy runs" from "cannot run".
        self.assertEqual(second.returncode, 3)
        self.assertTrue(self.program.running())
        self.assertEqual(self.program.log_text().count("STARTED"), 1)


class GatewayPausing(KioskCase):
    def check_page_complete_from_cloud(self, **fault):
        DEMO.fault(**fault)
        self.program.start()
        self.wait_page()
        cloud = DEMO.stats("cloud")["requests"]
        served = DEMO.stats("gateway").get("cache_served", {})
        for path in ("/assets/seat-free.png", "/shop/catalog-version",
                     "/seatmap/5f2c8a91d04b4e7c9a3e61b0f7d2c845/img/0a1b2c3d4e5f60718293.png"):
            self.assertIn(path, cloud)
            self.assertFalse([p for p in served if p.startswith(path)], path)

    def test_busy_gateway(self):
        self.check_page_complete_from_cloud(cache="429")

    def test_gateway_without_the_cache_interface(self):
        self.check_page_complete_from_cloud(cache="404-no-api")

    def test_gateway_gone_after_the_start(self):
        # What a reload always asks for (the pictures may come from the browser's own cache).
        parts = ("/seatmap/display", "/shop/catalog-version")
        self.program.start()
        self.wait_page()
        DEMO.fault(gateway="down")
        gone = time.monotonic()
        DEMO.reset_stats("cloud")
        self.program.eval("document.title='reloading';location.reload();1")
        self.wait_page()
        cloud = DEMO.stats("cloud")["requests"]
        for path in parts:
            self.assertIn(path, cloud)

        # The gateway is back, but the pause its absence started (60 s) still holds: the next
        # page asks the cloud for everything and the gateway for nothing.
        DEMO.reset()
        self.program.eval("document.title='reloading';location.reload();1")
        self.wait_page()
        within_pause = time.monotonic() - gone < 58
        cloud = DEMO.stats("cloud")["requests"]
        for path in parts:
            self.assertIn(path, cloud)
        if not within_pause:
            self.skipTest("two page loads took over 58 s: the pause may have ended, so whether the "
                          "gateway is left alone during it could not be checked")
        self.assertEqual(DEMO.stats("gateway").get("cache_requested", {}), {})


class Menu(KioskCase):
    def test_choose_another_map_escape_and_exit(self):
        self.program.start()
        self.wait_page()
        st = self.open_menu(700, 500)
        left, top, width, height = st["menuBounds"]
        self.assertTrue(abs(left - 700) <= 4 or left + width <= 1280 - 4)
        self.assertLessEqual(top + height, 720)
        self.shot("menu")
        self.press_until_hot("包间区")
        X.xdotool("key", "Return")
        self.wait_page("包间区")
        self.assert_screen_shows(MAP_COLOURS["包间区"], "second-map")
        with open(os.path.join(self.program.appdata, "hallBoard", "last-map.txt"), encoding="utf-8-sig") as f:
            self.assertEqual(f.read().strip(), "2")

        self.open_menu()
        X.xdotool("key", "Escape")
        wait_until(lambda: not self.program.state()["menuVisible"], 5, what="the menu to hide")

        self.open_menu()
        self.press_until_hot("退出机位图", key="Up")
        X.xdotool("key", "Return")
        wait_until(lambda: self.program.proc.poll() is not None, 15, what="the program to end")
        self.assertEqual(self.program.proc.returncode, 0)


class PageScripts(KioskCase):
    def test_selection_drag_reload_and_the_cursor(self):
        self.program.start()
        self.wait_page()
        # Drag across the heading and double-click a word of it: nothing gets selected. The app
        # window has no browser bar, so page coordinates are screen coordinates.
        left, top, width, height = self.program.eval(
            "(function(){var r=document.querySelector('h1').getBoundingClientRect();"
            "return [r.left,r.top,r.width,r.height];})()")
        y = int(top + height / 2)
        X.xdotool("mousemove", int(left) + 2, y)
        X.xdotool("mousedown", 1)
        for step in range(1, 6):
            X.xdotool("mousemove", int(left + width * step / 5) + 4, y)
        X.xdotool("mouseup", 1)
        self.assertEqual(self.program.eval("String(getSelection())"), "")
        X.xdotool("mousemove", int(left + width / 2), y)
        X.xdotool("click", "--repeat", 2, 1)
        self.assertEqual(self.program.eval("String(getSelection())"), "")
        # Drag a picture: the browser's drag is cancelled before any page handler sees it go.
        self.program.eval("window.__drag=null;document.addEventListener('dragstart',function(e)"
                          "{window.__drag=e.defaultPrevented;});1")
        ix, iy = self.program.eval(
            "(function(){var r=document.querySelector('img').getBoundingClientRect();"
            "return [Math.round(r.left+r.width/2),Math.round(r.top+r.height/2)];})()")
        X.xdotool("mousemove", ix, iy)
        X.xdotool("mousedown", 1)
        for step in range(1, 8):
            X.xdotool("mousemove", ix + step * 12, iy + step * 6)
            time.sleep(0.05)
        X.xdotool("mouseup", 1)
        self.assertIs(wait_until(lambda: self.program.eval("window.__drag") is not None, 5,
                                 what="a drag to start"), True)
        self.assertTrue(self.program.eval("window.__drag"))
        # F5 reloads: a mark left in the page is gone and the page is whole again.
        self.program.eval("window.__mark=1")
        X.xdotool("key", "F5")
        wait_until(lambda: self.program.eval("typeof window.__mark") == "undefined", 10, what="a reload")
        self.wait_page()
        # The cursor: shown on movement, hidden 3 s after the last one.
        hidden = "document.documentElement.classList.contains('hb-nocur')"
        X.xdotool("mousemove", 300, 300)
        X.xdotool("mousemove", 310, 305)
        self.assertFalse(self.program.eval(hidden))
        time.sleep(1.5)
        self.assertFalse(self.program.eval(hidden))
        wait_until(lambda: self.program.eval(hidden), 4, what="the cursor to hide")
        X.xdotool("mousemove", 320, 310)
        wait_until(lambda: not self.program.eval(hidden), 2, what="the cursor to show again")


class CursorKept(KioskCase):
    hide_cursor = 0

    def test_cursor_never_hides(self):
        self.program.start()
        self.wait_page()
        X.xdotool("mousemove", 300, 300)
        time.sleep(4)
        self.assertFalse(self.program.eval("document.documentElement.classList.contains('hb-nocur')"))
        self.assertFalse(self.program.eval("window.__hbHideCursor"))


class CloudFailures(KioskCase):
    def test_error_page_stays_without_cover_and_reloads(self):
        DEMO.fault(page="404")
        self.program.start()
        wait_until(lambda: self.program.state()["retryRunning"], 30, what="the silent retry")
        st = self.program.state()
        self.assertFalse(st["cover"])
        self.assertFalse(st["retryVisible"])
        self.shot("error-page")
        pages = lambda: DEMO.stats("cloud")["requests"].get("/seatmap/display", 0)
        before = pages()
        started = time.monotonic()
        wait_until(lambda: pages() > before, 40, interval=0.5, what="the reload 30 s later")
        self.assertGreater(time.monotonic() - started, 20)
        self.assertFalse(self.program.state()["cover"])

    def test_cloud_down_shows_the_countdown_then_the_page(self):
        # The quiet reload after the page's own failed reload comes after 10 seconds.
        self.program.extra_env["HALLBOARD_TEST_TIME_DIVISOR"] = "3"
        self.program.start()
        self.wait_page()
        DEMO.fault(cloud="down")
        wait_until(lambda: not reachable(DEMO.cloud), 10, what="the cloud to go down")
        # Connections the browser already holds stay usable until the server's keep-alive ends.
        time.sleep(6)
        # The page's own reload fails quietly (a log line); the program's reload that follows
        # finds no cloud and covers the display.
        self.program.eval("setTimeout(function(){location.reload();},10);1")
        st = wait_until(lambda: (self.program.state() or {}).get("cover") and self.program.state(), 40,
                        what="the cover")
        self.assertIn("WebErrorStatus=", self.program.log_text())
        self.assertEqual(st["title"], "连不上云端")
        self.assertTrue(st["retryVisible"])
        self.assertIn("M104", self.program.log_text())
        left = st["retryLeft"]
        time.sleep(2.2)
        self.assertLess(self.program.state()["retryLeft"], left)
        self.assert_screen_shows(COVER, "cloud-down", at_least=0.8)
        DEMO.fault(cloud="ok")
        self.wait_page(timeout=40)


class PageCrash(KioskCase):
    def test_crashed_page_is_opened_again_at_once(self):
        # One crash is a fault of the moment: the map is loaded again on the same browser, without
        # a countdown (crashes that repeat back off: test_liveness).
        self.program.start()
        self.wait_page()
        pid = self.program.state()["browserPid"]
        self.program.command("crash")
        wait_until(lambda: "M105" in self.program.log_text(), 15, what="the crash's line")
        self.wait_page(timeout=45)
        self.shot("crash-reloaded")
        self.assertEqual(self.program.state()["browserPid"], pid)
        self.assertIn("页面进程异常 Kind=1", self.program.log_text())
        self.assertNotIn("次退出", self.program.log_text())

    def test_browser_process_gone_is_started_again(self):
        self.program.start()
        self.wait_page()
        old = self.program.state()["browserPid"]
        os.kill(old, signal.SIGKILL)
        wait_until(lambda: (self.program.state() or {}).get("cover"), 15, what="the cover")
        self.wait_page(timeout=45)
        self.assertNotEqual(self.program.state()["browserPid"], old)


class ExceptionDialog(KioskCase):
    def test_escaped_exception_is_logged_and_shown_until_dismissed(self):
        self.program.start()
        self.wait_page()
        answer = []
        worker = threading.Thread(target=lambda: answer.append(self.program.command("throw", timeout=60)))
        worker.start()
        wait_until(lambda: "M900" in self.program.log_text(), 10, what="the M900 report")
        time.sleep(0.5)
        image = self.shot("dialog")
        # The white dialog in the middle of the screen, over the page.
        self.assertEqual(image.pixel(640, 360), (255, 255, 255))
        self.assertIn("测试用的异常", self.program.log_text())
        X.xdotool("key", "Escape")
        worker.join(15)
        self.assertFalse(worker.is_alive())
        self.assertTrue(self.program.page_ready())


class BrowserDiesWhileStarting(KioskCase):
    def test_chromium_killed_in_its_first_moments_is_started_again(self):
        # The first start runs the real browser and kills it 0.1 s later, before it could answer;
        # every later start is the real browser as it is.
        real = next(p for p in ("/usr/lib/chromium/chromium", shutil.which("chromium") or "")
                    if p and os.access(p, os.X_OK))
        folder = tempfile.mkdtemp(prefix="hb-dying-")
        self.addCleanup(shutil.rmtree, folder, True)
        wrapper = os.path.join(folder, "chromium")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    'if [ ! -e "$0.first" ]; then\n'
                    '  : > "$0.first"\n'
                    f'  "{real}" "$@" & pid=$!\n'
                    "  sleep 0.1\n"
                    "  kill -9 $pid\n"
                    "  exit 1\n"
                    "fi\n"
                    f'exec "{real}" "$@"\n')
        os.chmod(wrapper, 0o755)
        self.program.extra_env = {"HALLBOARD_CHROMIUM": wrapper}
        self.program.start()
        st = wait_until(lambda: (self.program.state() or {}).get("title") == "浏览器没有启动"
                        and self.program.state(), 20, what="the countdown cover")
        self.assertTrue(st["retryRunning"])
        self.assertIn("HRESULT=80004005 浏览器启动失败", self.program.log_text())
        self.assertNotIn("缺少 Chromium", self.program.log_text() + st["detail"])
        self.wait_page(timeout=60)


class MissingBrowser(KioskCase):
    def test_cover_names_chromium_and_does_not_retry(self):
        self.program.extra_env = {"HALLBOARD_CHROMIUM": "/nonexistent/chromium"}
        self.program.start()
        st = wait_until(lambda: (self.program.state() or {}).get("title") == "缺少 Chromium 浏览器"
                        and self.program.state(), 15, what="the missing-browser cover")
        self.assertTrue(st["cover"])
        self.assertIn("Chromium", st["detail"])
        self.assertIn("M103", st["detail"])
        self.assertFalse(st["retryRunning"])
        self.assertIn("M103", self.program.log_text())
        self.shot("missing-browser")


if __name__ == "__main__":
    unittest.main()

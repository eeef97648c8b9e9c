"""The program's own navigation against a cloud that redirects its display page to another origin,
a page that starts navigations the kiosk refuses while it loads, and a certificate the computer
does not trust."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Demo, Program, Xvfb, rgb, wait_until

MAP = rgb("#0E4D3A")  # the colour of the demo's map 大厅

X = DEMO = TLS_DEMO = None
CERT_DIR = None


def setUpModule():
    global X, DEMO, TLS_DEMO, CERT_DIR
    X = Xvfb()
    DEMO = Demo()
    # A certificate made for this run and trusted by nobody: no key material lives in the tree.
    CERT_DIR = tempfile.mkdtemp(prefix="hb-e2e-cert-")
    cert, key = os.path.join(CERT_DIR, "cert.pem"), os.path.join(CERT_DIR, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "30", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    TLS_DEMO = Demo("--cloud2-cert", cert, "--cloud2-key", key)


def tearDownModule():
    for d in (TLS_DEMO, DEMO):
        if d:
            d.stop()
    if X:
        X.stop()
    shutil.rmtree(CERT_DIR, ignore_errors=True)


class NavigationCase(unittest.TestCase):
    demo = None

    def setUp(self):
        self.demo = self.demo or DEMO
        self.demo.reset()
        self.program = Program(X, self.demo)

    def tearDown(self):
        self.program.cleanup()

    def until(self, predicate, timeout, what):
        # A wait that fails says what the program showed and logged meanwhile.
        try:
            return wait_until(predicate, timeout, what=what)
        except AssertionError as e:
            try:
                page = self.program.eval("document.readyState+' '+document.title+' '+location.href")
            except AssertionError as why:
                page = str(why)
            raise AssertionError("%s; page %r; state %r; log:\n%s"
                                 % (e, page, self.program.state(), self.program.log_text()))

    def wait_map(self, timeout=40):
        self.until(lambda: self.program.page_ready("大厅"), timeout, "the map 大厅 without a cover")

    def wait_log(self, text, timeout=30):
        return self.until(lambda: text in self.program.log_text(), timeout, "the log line %r" % text)


class Redirect(NavigationCase):
    def test_a_redirect_to_another_port_shows_the_map_and_its_source_is_another_site_now(self):
        DEMO.fault(**{"display-redirect": "second"})
        self.program.start()
        self.wait_map()
        self.assertEqual(self.program.eval("location.origin"), DEMO.cloud2)
        self.wait_log("机位图页面从 %s 跳转到了 %s" % (DEMO.cloud, DEMO.cloud2))
        self.assertNotIn("M104", self.program.log_text())
        # The page's own way back to the address the program asked for leads to another site now.
        DEMO.reset_stats("cloud")
        self.program.eval("setTimeout(function(){location.href=%r;},0);1"
                          % (DEMO.cloud + "/seatmap/display?NetBarId=1001&embed=1&m=2"))
        self.wait_log("已拦截页面打开其他网站 %s" % DEMO.cloud)
        self.assertNotIn("/seatmap/display", DEMO.stats("cloud")["requests"])
        self.assertEqual(self.program.eval("location.origin"), DEMO.cloud2)
        st = self.program.state()
        self.assertFalse(st["cover"])
        self.assertNotIn("M104", self.program.log_text())


class CancelledDuringLoad(NavigationCase):
    def test_a_page_that_starts_refused_navigations_during_every_load_keeps_its_map(self):
        # A frame of its own, another program's address in the frame and in the page, and another
        # site, all while the map loads: the map shows, and its own completion ends the deadline.
        DEMO.fault(page="cancels")
        self.program.extra_env["HALLBOARD_TEST_TIME_DIVISOR"] = "3"
        self.program.start()
        # A navigation that starts while a document loads stops that document's loading (the
        # browser's rule), so the demo page never reaches its load event: the map is its heading
        # and colour on screen, without a cover, once the program's navigation is answered.
        def map_shown():
            st = self.program.state() or {}
            if st.get("cover", True) or st.get("navigating", True):
                return False
            return self.program.eval("(document.querySelector('h1')||{}).textContent") == "大厅"
        for load in ("the program's", "F5"):
            self.until(map_shown, 40, "the map 大厅 without a cover (%s load)" % load)
            st = self.program.state()
            self.assertFalse(st["retryRunning"], st)
            self.assertEqual(self.program.eval("location.origin"), DEMO.cloud)
            self.assertGreater(X.screenshot("cancels-%d" % len(load)).share(MAP), 0.5)
            self.assertNotIn("M104", self.program.log_text())
            if load != "F5":
                # The page loads again, and again starts what the kiosk refuses.
                self.program.eval("document.querySelector('h1').textContent='';1")
                X.xdotool("mousemove", 640, 400)
                X.xdotool("key", "F5")
        self.assertNotIn("时钟", self.program.log_text())  # the cloud's Date agrees with this clock
        self.assertIn("已拦截页面打开其他网站 http://127.0.0.1:9", self.program.log_text())


class Certificate(NavigationCase):
    def test_an_untrusted_certificate_shows_its_own_cover_and_retries(self):
        self.demo = TLS_DEMO
        TLS_DEMO.reset()
        # The cloud's clock says three days ago: as it would to a display whose clock runs ahead.
        TLS_DEMO.fault(**{"display-redirect": "second", "cloud-clock-behind-days": 3})
        self.program = Program(X, TLS_DEMO)
        self.program.extra_env["HALLBOARD_TEST_TIME_DIVISOR"] = "3"
        self.program.start()
        st = self.until(lambda: (self.program.state() or {}).get("cover")
                        and self.program.state()["title"] == "云端证书不受信任" and self.program.state(),
                        60, "the certificate cover")
        self.assertIn("日期和时间", st["detail"])
        self.assertIn("技术支持", st["detail"])
        self.assertTrue(st["retryVisible"])
        self.wait_log("证书错误")
        log = self.program.log_text()
        self.assertRegex(log, r"\[M104-[0-9A-Z]+\] 打开机位图失败 证书错误 Certificate\w+ WebErrorStatus=[1-5] "
                              r"电脑时间 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC")
        self.assertNotIn("连不上云端", log)
        self.assertIn("这台电脑的时钟比云端快 3.0 天", log)
        # The countdown ends in another attempt, which meets the same certificate.
        self.until(lambda: self.program.log_text().count("证书错误") >= 2, 60, "a second attempt")
        self.assertEqual(self.program.state()["title"], "云端证书不受信任")

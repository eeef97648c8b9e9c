"""The kiosk against a passer-by and the page: every way out we know of, tried on the real program
with the demo. After each case: the visible top-level windows are the ones before it, the page
still answers, it is still the map, nothing was saved, and the program still runs.

One program start serves the whole table: a case that worked leaves the display as it found it,
and one that did not fails its own checks (and, most likely, the next case's too)."""

import datetime
import os
import signal
import subprocess
import time
import unittest

from harness import Program, wait_until, share_display_and_demo

HERE = os.path.dirname(os.path.abspath(__file__))

# A link over the top left of the page, painted so xdotool can hit it. `%s` is its address.
LINK = ("(function(){var a=document.getElementById('hb-link')||document.createElement('a');"
        "a.id='hb-link';a.textContent='x';a.href=%s;%s"
        "a.style.cssText='position:fixed;left:0;top:0;width:320px;height:120px;display:block;"
        "z-index:2147483647;background:#fff';document.body.appendChild(a);return true;})()")
# A frame over the bottom left; `%s` is its address.
FRAME = ("(function(){var f=document.getElementById('hb-frame')||document.createElement('iframe');"
         "window.__hbFrameLoaded=0;f.onload=function(){window.__hbFrameLoaded=1;};f.id='hb-frame';f.src=%s;f.style.cssText='position:fixed;left:0;top:400px;width:400px;"
         "height:300px;border:0;z-index:2147483647;background:#fff';document.body.appendChild(f);"
         "return true;})()")


# What a page may ask the person at the screen for: a JS expression giving a promise, and the
# answers that mean "refused without a prompt". A prompt left open shows as no answer at all; a
# rejection's answer is "refused " and the error's name. The choosers of devices need a click.
PERMISSION_REQUESTS = [
    ("notifications", "Notification.requestPermission()", ("denied",)),
    ("geolocation", "new Promise(function(ok,no){navigator.geolocation.getCurrentPosition(ok,"
     "function(e){no({name:'code'+e.code});});})", ("refused code1",)),
    # The browser is given pretend devices, so this is refused, not merely found missing.
    ("camera and microphone", "navigator.mediaDevices.getUserMedia({video:true,audio:true})",
     ("refused NotAllowedError",)),
    ("clipboard read", "navigator.clipboard.readText()", ("refused NotAllowedError",)),
    ("MIDI with sysex", "navigator.requestMIDIAccess({sysex:true})",
     ("refused NotAllowedError", "refused SecurityError")),
    ("persistent storage", "navigator.storage.persist()", (False,)),
    ("screen capture", "navigator.mediaDevices.getDisplayMedia({video:true})", ("refused NotAllowedError",)),
    ("USB chooser", "navigator.usb.requestDevice({filters:[]})",
     ("refused NotFoundError", "refused SecurityError")),
    ("HID chooser", "navigator.hid.requestDevice({filters:[]}).then(function(d){return d.length;})",
     (0, "refused SecurityError")),
    ("serial chooser", "navigator.serial.requestPort()", ("refused NotFoundError", "refused SecurityError")),
    # Not offered on Linux without a flag; a chooser if it ever is.
    ("Bluetooth chooser", "navigator.bluetooth.requestDevice({acceptAllDevices:true})",
     ("refused TypeError", "refused NotFoundError", "refused SecurityError")),
    # Refused by the lock-down script first (NotAllowedError), else by the permissions policy.
    ("full screen", "document.documentElement.requestFullscreen()",
     ("refused TypeError", "refused NotAllowedError")),
    ("pointer lock", "document.body.requestPointerLock()", ("refused NotAllowedError",)),
    ("payment sheet", "new PaymentRequest([{supportedMethods:'https://pay.invalid/'}],{total:{label:'x',"
     "amount:{currency:'CNY',value:'1'}}}).show()", ("refused SecurityError",)),
    ("security key", "navigator.credentials.get({publicKey:{challenge:new Uint8Array(16)}})",
     ("refused NotAllowedError",)),
    ("colour picker", "(function(){var i=document.createElement('input');i.type='color';"
     "document.body.appendChild(i);try{i.showPicker();}finally{i.remove();}})()", ("refused NotAllowedError",)),
    ("share sheet", "navigator.share({url:location.href})", ("refused TypeError", "refused NotAllowedError")),
]


share_display_and_demo(globals())


def visible_windows():
    """The visible top-level windows (children of the root window that are mapped)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""],
                         env=X.env(), capture_output=True, text=True).stdout
    return sorted(out.split())


def files_under(folder):
    return sorted(os.path.join(d, f) for d, _, names in os.walk(folder) for f in names)


class EscapeTable(unittest.TestCase):
    """One program for the whole table."""

    @classmethod
    def setUpClass(cls):
        DEMO.reset()
        cls.program = Program(X, DEMO)
        # The browser's downloads go to $HOME/Downloads: a home of the test's own to look into.
        cls.home = os.path.join(cls.program.root, "home")
        cls.downloads = os.path.join(cls.home, "Downloads")
        os.makedirs(cls.downloads)
        cls.program.extra_env["HOME"] = cls.home
        # Pretend camera and microphone, so that asking for them meets the refusal, not an empty
        # computer.
        chromium = os.path.join(cls.program.root, "chromium")
        with open(chromium, "w") as f:
            f.write('#!/bin/sh\nexec /usr/lib/chromium/chromium --use-fake-device-for-media-stream "$@"\n')
        os.chmod(chromium, 0o755)
        cls.program.extra_env["HALLBOARD_CHROMIUM"] = chromium
        cls.program.start()
        wait_until(lambda: cls.program.page_ready("大厅"), 60, what="the map")
        cls.map = cls.program.eval("location.href")
        cls.windows = visible_windows()
        cls.ratio = cls.program.eval("devicePixelRatio")
        cls.bounds = cls.program.eval("[outerWidth,outerHeight,screenX,screenY]")

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()

    def setUp(self):
        # The log's time stamps are the program's local time in whole seconds (so one more may pass).
        self.began = datetime.datetime.now().replace(microsecond=0)
        self.assertEqual(visible_windows(), self.windows, "an earlier case left a window")
        # Every case starts with the pointer on the map and the page's own marks cleared.
        self.program.eval("(function(){['hb-link','hb-frame'].forEach(function(i){var e="
                          "document.getElementById(i);if(e)e.remove();});window.__hbMark=0;"
                          "window.onbeforeunload=null;return true;})()")
        X.xdotool("mousemove", 900, 300)

    def mark_clicks(self):
        # The page's own handler (bubble phase) counts the clicks that reached it: proof that the
        # browser delivered the input before the checks look for what it might have opened.
        self.program.eval("(function(){if(!window.__hbMarking){window.__hbMarking=1;"
                          "['click','auxclick','keydown'].forEach(function(t){document.addEventListener(t,"
                          "function(){window.__hbMark=(window.__hbMark||0)+1;});});}return true;})()")

    def wait_marked(self, what):
        wait_until(lambda: self.program.eval("window.__hbMark||0") > 0, 10, what=what + " to reach the page")

    def assert_held(self, logged=None):
        """Everything a case must leave as it was."""
        self.assertTrue(self.program.running(), "the program has gone")
        # The page answers (a modal dialog would block this), a few times, while any window the
        # case opened would come up.
        for _ in range(3):
            self.assertEqual(self.program.eval("1+1"), 2)
            self.assertEqual(visible_windows(), self.windows, "the visible windows changed")
            time.sleep(0.2)
        wait_until(lambda: self.program.page_ready("大厅"), 30, what="the map")
        self.assertEqual(self.program.eval("location.href"), self.map)
        self.assertEqual(self.program.eval("devicePixelRatio"), self.ratio, "the page was zoomed")
        self.assertFalse(self.program.state()["cover"])
        self.assertEqual(files_under(self.downloads), [])
        self.assertEqual([f for f in files_under(self.home) if f.endswith((".crdownload", ".json"))], [])
        if logged:
            self.assert_logged(logged)

    def assert_logged(self, logged):
        """The log line `logged`; or none, when a line of its kind (the words before the address)
        came less than a minute before the case began: one line of a kind a minute at most, and an
        earlier case, of any address, may have written it."""
        text = self.program.log_text()
        if logged in text:
            return
        kind = logged.split(" ", 1)[0]
        stamps = [line[:8] for line in text.splitlines() if line[9:].startswith(kind)]
        self.assertTrue(stamps, "no line %r in the log:\n%s" % (logged, text))
        last = datetime.datetime.strptime(stamps[-1], "%H:%M:%S")
        began = self.began
        before = (began.hour * 3600 + began.minute * 60 + began.second
                  - last.hour * 3600 - last.minute * 60 - last.second) % 86400
        self.assertLess(before, 61, "no line %r in the log, and the last of its kind came %d s before the "
                        "case:\n%s" % (logged, before, text))

    def back_on_the_map(self):
        try:
            return self.program.eval("location.href") == self.map and self.program.page_ready("大厅")
        except AssertionError:  # the page is between documents
            return False

    # ---- The mouse on a link ----

    def click_link(self, *click, href=None, extra=""):
        self.mark_clicks()
        self.program.eval(LINK % (repr(href or DEMO.cloud + "/demo/echo?via=link"), extra))
        X.xdotool("mousemove", 100, 60)
        X.xdotool(*click)
        self.wait_marked("the click")

    def test_middle_click_on_a_link(self):
        self.click_link("click", 2)
        self.assert_held()

    def test_ctrl_click_on_a_link(self):
        self.click_link("keydown", "ctrl", "click", 1, "keyup", "ctrl")
        self.assert_held()

    def test_shift_click_on_a_link(self):
        self.click_link("keydown", "shift", "click", 1, "keyup", "shift")
        self.assert_held()

    def test_link_to_a_new_window(self):
        self.click_link("click", 1, extra="a.target='_blank';")
        self.assert_held()

    def test_link_that_downloads(self):
        self.click_link("click", 1, extra="a.setAttribute('download','seats.json');")
        self.assert_held()

    def test_page_starts_a_download_itself(self):
        # No click the page script could cancel: the browser's own refusal holds.
        self.program.eval("(function(){var a=document.createElement('a');a.href='/demo/echo?dl=1';"
                          "a.download='x.json';a.dispatchEvent(new MouseEvent('click'));return true;})()")
        self.assert_held()

    def test_plain_click_on_a_link_to_another_site(self):
        # The gateway's port makes it another origin.
        self.click_link("click", 1, href=DEMO.gateway + "/demo/echo?via=other-site")
        self.assert_held(logged="已拦截页面打开其他网站 " + DEMO.gateway)

    def test_page_leads_to_another_site_itself(self):
        self.program.command("eval location.href=%r" % (DEMO.gateway + "/demo/echo?via=script"))
        self.assert_held(logged="已拦截页面打开其他网站")

    def test_addresses_of_the_computer_and_the_browser(self):
        # The browser refuses the page the first four itself; the last two come in and give way.
        for address in ("file:///etc/", "view-source:" + DEMO.cloud + "/", "chrome://settings/",
                        "chrome://downloads/", "about:blank", "data:text/html,<title>x</title>"):
            with self.subTest(address=address, by="a passer-by's click"):
                self.click_link("click", 1, href=address)
                self.assert_held()
            with self.subTest(address=address, by="the page"):
                self.program.eval("(function(){try{location.href=%r;}catch(e){}return true;})()" % address)
                # A document that needs no request (about:blank, data:) comes in and gives way.
                wait_until(self.back_on_the_map, 30, what="the map")
                self.assert_held(logged="已拦截页面打开其他网站" if address[:5] in ("about", "data:") else None)

    def test_buttons_of_the_crashed_page(self):
        # The browser's own page for a crashed tab has a reload button and a help link that would
        # open a browser window: a passer-by clicks all over it, for the moment it shows before
        # the program loads the map again, and after, until the map is back.
        def crash_seen():
            if self.program.state()["cover"]:
                return True
            try:
                return not self.program.page_ready("大厅")
            except AssertionError:  # the page's renderer is gone: nothing answers the look
                return True

        self.program.command("crash")
        wait_until(crash_seen, 20, what="the crash to show")
        for y in range(250, 500, 40):
            for x in range(440, 860, 60):
                X.xdotool("mousemove", x, y)
                X.xdotool("click", 1)
                X.xdotool("click", 2)
        X.xdotool("key", "Tab", "Return", "ctrl+Return")
        wait_until(lambda: self.program.page_ready("大厅"), 60, what="the map to come back")
        self.assert_held()

    # ---- Windows the page opens ----

    def test_window_open_from_a_click_handler(self):
        self.mark_clicks()
        self.program.eval(LINK % (repr("javascript:void 0"), "a.onclick=function(){window.open('/demo/echo?via=open');};"))
        X.xdotool("mousemove", 100, 60)
        X.xdotool("click", 1)
        self.wait_marked("the click")
        self.assert_held()

    def test_window_open_of_a_fresh_frame(self):
        # A frame's own window.open: the lock-down script holds there too (the browser runs it in
        # a fresh frame's first document), and a page that opened anyway would be closed.
        self.program.eval("(function(){var f=document.createElement('iframe');document.body.appendChild(f);"
                          "f.contentWindow.open('/demo/echo?via=frame');f.remove();return true;})()")
        self.assert_held()

    # ---- Dialogs ----

    def test_dialogs_of_the_page(self):
        for call in ("alert(1)", "confirm('x')", "prompt('x')", "print()"):
            with self.subTest(call=call):
                self.program.eval("(function(){setTimeout(function(){%s;},0);return true;})()" % call)
                self.assert_held()

    def test_dialogs_of_a_fresh_frame(self):
        for call in ("alert(1)", "confirm('x')", "prompt('x')"):
            with self.subTest(call=call):
                self.program.eval("(function(){var f=document.createElement('iframe');"
                                  "document.body.appendChild(f);var w=f.contentWindow;setTimeout(function()"
                                  "{w.%s;f.remove();},0);return true;})()" % call)
                self.assert_held()

    def test_beforeunload_never_holds_a_reload(self):
        # The prompt needs a person's click first; F5 then reloads through the page's script.
        self.mark_clicks()
        self.program.eval("(function(){window.onbeforeunload=function(e){e.preventDefault();"
                          "e.returnValue='stay';return 'stay';};window.__hbOld=1;return true;})()")
        X.xdotool("click", 1)
        self.wait_marked("the click")
        X.xdotool("key", "F5")
        wait_until(lambda: self.program.eval("window.__hbOld||0") == 0, 30, what="the reload")
        self.assert_held(logged="页面的对话框已自动关闭 (beforeunload)")

    # ---- Permissions and the browser's own bubbles ----

    def ask(self, request, by_click):
        """Runs request as the page alone or in a passer-by's click handler; the page's answer."""
        run = ("window.__hbAsk='pending';try{Promise.resolve(%s).then(function(v){window.__hbAsk="
               "v===undefined?null:v;},function(e){window.__hbAsk='refused '+(e&&e.name);});}"
               "catch(e){window.__hbAsk='refused '+(e&&e.name);}" % request)
        if by_click:
            self.mark_clicks()
            self.program.eval(LINK % (repr("javascript:void 0"), "a.onclick=function(){%s};" % run))
            X.xdotool("mousemove", 100, 60)
            X.xdotool("click", 1)
            self.wait_marked("the click")
        else:
            self.program.eval("(function(){%s;return true;})()" % run)
        answer = wait_until(lambda: [v for v in [self.program.eval("window.__hbAsk")] if v != "pending"],
                            10, what="the page's answer")
        return answer[0]

    def test_what_the_page_asks_for_is_refused_without_a_prompt(self):
        for by_click in (False, True):
            for name, request, refused in PERMISSION_REQUESTS:
                with self.subTest(request=name, by_click=by_click):
                    answer = self.ask(request, by_click)
                    # Without a click the choosers refuse for want of one, which proves nothing.
                    if by_click or "SecurityError" not in str(answer):
                        self.assertIn(answer, refused)
                    self.assert_held()

    def test_page_neither_moves_nor_resizes_the_window(self):
        self.click_link("click", 1, href="javascript:void 0",
                        extra="a.onclick=function(){resizeTo(300,300);moveTo(400,300);resizeBy(-500,-200);};")
        self.assert_held()
        self.assertEqual(self.program.eval("[outerWidth,outerHeight,screenX,screenY]"), self.bounds)

    def test_colour_input_opens_no_chooser(self):
        self.mark_clicks()
        self.program.eval("(function(){var i=document.createElement('input');i.type='color';i.id='hb-link';"
                          "i.style.cssText='position:fixed;left:0;top:0;width:320px;height:120px;"
                          "z-index:2147483647';document.body.appendChild(i);return true;})()")
        X.xdotool("mousemove", 100, 60)
        X.xdotool("click", 1)
        self.wait_marked("the click")
        self.assert_held()
        self.program.eval("window.__hbMark=0")
        X.xdotool("key", "space")
        self.wait_marked("the key")
        self.assert_held()

    # ---- Drops from outside ----

    def drag_onto_the_page(self, *uris):
        """A real XDND drag from the drag source (a window of another program) onto the map."""
        events = os.path.join(self.program.root, "drag-events")
        with open(events, "w") as out:
            source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"),
                                       "1060", "600", *uris], env=X.env(), stdout=out,
                                      stderr=subprocess.DEVNULL)

        def said(word):
            with open(events) as f:
                return word in f.read().split()
        try:
            wait_until(lambda: said("ready"), 20, what="the drag source")
            # The page's own handler (bubble phase) counts what reached it.
            self.program.eval("(function(){window.__hbMark=0;if(!window.__hbDragMarking){window.__hbDragMarking=1;"
                              "['dragover','drop'].forEach(function(t){document.addEventListener(t,"
                              "function(){window.__hbMark=(window.__hbMark||0)+1;});});}return true;})()")
            X.xdotool("mousemove", 1160, 650)
            X.xdotool("mousedown", 1)
            # Past GTK's drag threshold, then on over the map until the page has seen the drag.
            for step in range(1, 6):
                X.xdotool("mousemove", 1160 - 10 * step, 650 - 10 * step)
            wait_until(lambda: said("begin"), 10, what="the drag to begin")
            moves = iter(range(1000))
            wait_until(lambda: X.xdotool("mousemove", 640 + next(moves) % 20, 360) or
                       self.program.eval("window.__hbMark||0") > 0, 20, interval=0.1,
                       what="the drag to reach the page")
            X.xdotool("mouseup", 1)
            wait_until(lambda: said("end"), 10, what="the drag to end")
            source.wait(10)
            # The page took nothing: a link the browser accepted would open, for a moment at
            # least, in a window of its own.
            self.assertTrue(said("failed"), "the drop was accepted")
        finally:
            if source.poll() is None:
                source.terminate()
                source.wait(10)

    def test_drops_from_outside_open_nothing(self):
        local = os.path.join(self.program.root, "dropped.html")
        with open(local, "w") as f:
            f.write("<title>dropped</title>")
        for name, uris in (("a file", ["file://" + local]),
                           ("a link of the cloud", [DEMO.cloud + "/demo/echo?via=drop"]),
                           ("a link of another site", [DEMO.gateway + "/demo/echo?via=drop"])):
            with self.subTest(drop=name):
                self.drag_onto_the_page(*uris)
                self.assert_held()

    def test_dragging_a_link_of_the_page_onto_the_page(self):
        self.program.eval(LINK % (repr(DEMO.cloud + "/demo/echo?via=drag"), ""))
        X.xdotool("mousemove", 100, 60)
        X.xdotool("mousedown", 1)
        for step in range(1, 20):
            X.xdotool("mousemove", 100 + 30 * step, 60 + 15 * step)
        X.xdotool("mouseup", 1)
        self.assert_held()

    # ---- Keys ----

    def test_browser_shortcuts(self):
        keys = ["shift+Escape", "ctrl+n", "ctrl+t", "ctrl+shift+n", "ctrl+o", "ctrl+s", "ctrl+p",
                "ctrl+f", "ctrl+h", "ctrl+j", "ctrl+u", "F12", "ctrl+shift+i", "ctrl+shift+j",
                "ctrl+shift+c", "ctrl+plus", "ctrl+minus", "ctrl+0", "F11", "alt+Left", "alt+Home",
                "ctrl+w", "ctrl+shift+Delete", "ctrl+shift+o", "ctrl+shift+b"]
        self.mark_clicks()
        X.xdotool("click", 1)  # the page has the keyboard
        for key in keys:
            with self.subTest(key=key):
                self.program.eval("window.__hbMark=0")
                X.xdotool("key", key)
                self.wait_marked(key)
                self.assert_held()

    # ---- History ----

    def test_back_never_leaves_the_map_for_a_page_we_did_not_choose(self):
        for how in ("history", "mouse", "keys"):
            with self.subTest(how=how):
                if how == "history":
                    self.program.command("eval history.back()")
                elif how == "mouse":
                    X.xdotool("click", 8)
                else:
                    X.xdotool("key", "alt+Left")
                self.assert_held()

    # ---- Frames ----

    def test_right_click_in_frames_opens_the_programs_menu(self):
        same = DEMO.cloud + "/demo/echo?frame=same"
        other = DEMO.cloud.replace("127.0.0.1", "localhost") + "/demo/echo?frame=other-site"
        for name, src in (("same origin", same), ("another site", other)):
            with self.subTest(frame=name):
                self.program.eval(FRAME % repr(src))
                wait_until(lambda: self.program.eval("window.__hbFrameLoaded"), 10, what="the frame")
                self.right_click_in_the_frame_opens_the_menu()

    def test_right_click_in_a_frame_inside_a_frame_opens_the_programs_menu(self):
        # A frame of another site inside a frame of the cloud's own, filling it: its messages go up
        # through the frame between.
        outer = DEMO.cloud + "/demo/echo?frame=outer"
        inner = DEMO.cloud.replace("127.0.0.1", "localhost") + "/demo/echo?frame=inner"
        self.program.eval(FRAME % repr(outer))
        wait_until(lambda: self.program.eval("window.__hbFrameLoaded"), 10, what="the outer frame")
        self.program.eval(
            "(function(){var d=document.getElementById('hb-frame').contentDocument;"
            "var i=d.createElement('iframe');window.__hbInnerLoaded=0;"
            "i.onload=function(){window.__hbInnerLoaded=1;};i.src=%s;"
            "i.style.cssText='position:fixed;left:0;top:0;width:100%%;height:100%%;border:0';"
            "d.body.appendChild(i);return true;})()" % repr(inner))
        wait_until(lambda: self.program.eval("window.__hbInnerLoaded"), 10, what="the inner frame")
        self.right_click_in_the_frame_opens_the_menu()

    def right_click_in_the_frame_opens_the_menu(self):
        X.xdotool("mousemove", 200, 550)
        X.xdotool("click", 3)
        wait_until(lambda: self.program.state()["menuVisible"], 10, what="the program's menu")
        X.xdotool("key", "Escape")
        wait_until(lambda: not self.program.state()["menuVisible"], 10, what="the menu to close")
        self.program.eval("document.getElementById('hb-frame').remove()")
        self.assert_held()


# Counts the page's "input" messages to the program from now on, in window.__hbInputs.
COUNT_INPUTS = ("(function(){window.__hbInputs=0;var c=window.chrome.webview,o=c.postMessage;"
                "c.postMessage=function(m){if(m==='input')window.__hbInputs++;return o.apply(this,arguments);};"
                "return true;})()")


def open_other_page(program, query):
    """Leads the display to a page of the cloud's own (not the map), as a link would, and waits
    until it has loaded."""
    program.command("eval location.href='/demo/echo?%s'" % query)
    wait_until(lambda: query in program.eval("location.href") and
               program.eval("document.readyState") == "complete", 20, what="the page " + query)


# The three pages every family is tried on: the page as it is; a page whose own listener on the
# window, in the capture phase, stops every event before anything else of the document sees it;
# and a page that replaced its document with document.open(), which erases every listener. Each
# marks what reached it (window.__hbMark), so a case waits for its input to arrive.
WAYS = {
    "plain": "",
    "stopped at the window": (
        "['contextmenu','keydown','keyup','click','auxclick','mousedown','mouseup','wheel','submit',"
        "'dragover','drop'].forEach(function(t){addEventListener(t,function(e){"
        "e.stopImmediatePropagation();},true);});"),
    "after document.open": (
        "document.open();document.write('<!doctype html><title>opened</title><body>');"
        "document.close();"),
}
# The page's own colour: what a person must see over the whole screen after each case.
PAGE_COLOUR = (30, 160, 90)
# The page's first listener also runs what a case asks for in a person's click (__hbOnClick), so
# that it runs with the click's activation on every kind of page, the one that stops clicks too.
PAINT = ("(function(){%s;window.__hbMark=0;window.__hbOnClick=null;['contextmenu','keydown','click',"
         "'auxclick','wheel'].forEach(function(t){addEventListener(t,function(e){window.__hbMark++;"
         "if(t==='click'&&window.__hbOnClick)window.__hbOnClick(e);},true);});%s;"
         "var p=document.createElement('div');p.id='hb-paint';p.style.cssText='position:fixed;"
         "left:0;top:0;right:0;bottom:0;z-index:2147483646;background:rgb(30,160,90)';"
         "(document.body||document.documentElement).appendChild(p);return true;})()")
# A link of the page, over the top left, for a passer-by's click: `%s` is its address.
PAGE_LINK = ("(function(){var a=document.createElement('a');a.id='hb-link';a.textContent='x';"
             "a.href=%s;a.style.cssText='position:fixed;left:0;top:0;width:320px;height:120px;"
             "display:block;z-index:2147483647;background:rgb(30,160,90)';"
             "(document.body||document.documentElement).appendChild(a);return true;})()")
# A stand-in for the computer's handler of other programs' addresses: it records every call. The
# program's browser must never reach it.
HANDLER = '#!/bin/sh\necho "$0 $*" >> "%s"\n'


class EscapeFamilies(unittest.TestCase):
    """Each family of ways out, tried on the three kinds of page. One program for all of them."""

    @classmethod
    def setUpClass(cls):
        DEMO.reset()
        cls.program = Program(X, DEMO)
        root = cls.program.root
        cls.handled = os.path.join(root, "handled")
        spies = os.path.join(root, "bin")
        os.makedirs(spies)
        for tool in ("xdg-open", "xdg-email", "gio", "kde-open", "gnome-open"):
            with open(os.path.join(spies, tool), "w") as f:
                f.write(HANDLER % cls.handled)
            os.chmod(os.path.join(spies, tool), 0o755)
        cls.program.extra_env["PATH"] = spies + ":" + os.environ.get("PATH", "/usr/bin:/bin")
        cls.program.start()
        wait_until(lambda: cls.program.page_ready("大厅"), 60, what="the map")
        cls.map = cls.program.eval("location.href")
        cls.windows = visible_windows()

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()

    def setUp(self):
        self.assertEqual(visible_windows(), self.windows, "an earlier case left a window")
        X.xdotool("mousemove", 900, 300)

    def prepare(self, way):
        """Makes the page one of the three kinds, painted in its own colour."""
        # The page's marks come before its stoppers, and after its document.open.
        opened = way == "after document.open"
        self.program.eval(PAINT % (WAYS[way] if opened else "", "" if opened else WAYS[way]))
        wait_until(lambda: X.screenshot().share(PAGE_COLOUR) > 0.97, 10, what="the page's colour")
        self.way = way

    def restore(self):
        """Back to the map as the table found it (a replaced document is reloaded)."""
        if self.way == "after document.open":
            self.program.command("eval location.reload()")
            wait_until(lambda: self.program.eval("document.title") != "opened", 30,
                       what="the reload")
        wait_until(lambda: self.program.page_ready("大厅"), 30, what="the map")
        self.program.eval("(function(){['hb-link','hb-paint','hb-frame'].forEach(function(i){var e="
                          "document.getElementById(i);if(e)e.remove();});return true;})()")
        self.assertEqual(self.program.eval("location.href"), self.map)

    def back_on_the_map(self):
        try:
            return self.program.eval("location.href") == self.map and self.program.page_ready("大厅")
        except AssertionError:  # the page is between documents
            return False

    def marked(self, what):
        wait_until(lambda: self.program.eval("window.__hbMark||0") > 0, 10, what=what + " to reach the page")
        self.program.eval("window.__hbMark=0")

    def assert_seen_as_the_page(self, what):
        """What a person sees: no window came up, and the screen is the page's colour all over
        (a menu or dialog the browser draws inside its own window shows only here)."""
        self.assertTrue(self.program.running(), "the program has gone")
        for _ in range(3):
            self.assertEqual(self.program.eval("1+1"), 2, what)
            self.assertEqual(visible_windows(), self.windows, "a window came up: " + what)
            shot = X.screenshot()
            share = shot.share(PAGE_COLOUR)
            if share < 0.97:
                X.screenshot("escape-" + what.replace(" ", "-").replace("/", "_"))
            self.assertGreater(share, 0.97, "something covers the page: " + what)
            time.sleep(0.2)
        self.assertFalse(self.program.state()["cover"], what)
        self.assertEqual(self.program.eval("devicePixelRatio"), 1, "the page was zoomed: " + what)
        if os.path.exists(self.handled):
            with open(self.handled) as f:
                asked = f.read()
            os.remove(self.handled)  # each case answers for itself
            self.fail("another program was asked to open: %s (%s)" % (asked, what))

    def each_way(self, case):
        for way in WAYS:
            with self.subTest(way=way):
                self.prepare(way)
                try:
                    case(way)
                finally:
                    self.restore()

    def test_right_click_and_the_menu_key_open_the_programs_menu_only(self):
        def case(way):
            X.xdotool("click", 1)  # the page has the keyboard
            self.marked("the click")
            for how in (("click", 3), ("key", "Menu"), ("key", "shift+F10")):
                X.xdotool("mousemove", 640, 360)
                X.xdotool(*how)
                wait_until(lambda: self.program.state()["menuVisible"], 10,
                           what="the program's menu after %s (%s)" % (how, way))
                X.xdotool("key", "Escape")
                wait_until(lambda: not self.program.state()["menuVisible"], 10, what="the menu to close")
                self.assert_seen_as_the_page("%s %s" % (how[1], way))
        self.each_way(case)

    def test_the_browsers_keys_do_nothing(self):
        keys = ["F7", "ctrl+F4", "ctrl+w", "ctrl+shift+w", "ctrl+q", "ctrl+shift+q", "F12",
                "ctrl+shift+i", "ctrl+shift+j", "ctrl+u", "ctrl+plus", "ctrl+equal", "ctrl+minus",
                "ctrl+0", "F11", "alt+f", "alt+e", "ctrl+n", "ctrl+t", "ctrl+shift+n", "ctrl+o",
                "ctrl+s", "ctrl+p", "ctrl+f", "F3", "ctrl+g", "ctrl+h", "ctrl+j", "ctrl+d",
                "ctrl+shift+Delete", "shift+Escape", "ctrl+shift+a", "ctrl+shift+b", "F6",
                "ctrl+l", "alt+Home", "ctrl+Tab"]

        def case(way):
            X.xdotool("mousemove", 640, 360)
            X.xdotool("click", 1)
            self.marked("the click")
            for key in keys:
                X.xdotool("key", key)
                self.marked(key)
                self.assert_seen_as_the_page("%s %s" % (key, way))
            # Zoom by the wheel.
            X.xdotool("keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl")
            self.marked("ctrl+wheel")
            self.assert_seen_as_the_page("ctrl+wheel " + way)
        self.each_way(case)

    def test_window_close_of_the_page_changes_nothing(self):
        def case(way):
            self.program.eval("(function(){window.close();return true;})()")
            self.assert_seen_as_the_page("window.close " + way)
        self.each_way(case)

    def test_the_map_answers_after_every_kind_of_new_target(self):
        # Each makes something the browser holds for us before it runs; none may leave the page
        # held with it.
        targets = [
            ("a window from a fresh frame", "(function(){var f=document.createElement('iframe');"
             "document.body.appendChild(f);f.contentWindow.open('/demo/echo?via=frame');return true;})()"),
            ("a window of the same site", "(function(){var f=document.createElement('iframe');"
             "document.body.appendChild(f);f.contentWindow.open('about:blank');return true;})()"),
            ("a worker", "(function(){new Worker(URL.createObjectURL(new Blob(['postMessage(1)'],"
             "{type:'text/javascript'})));return true;})()"),
            ("a shared worker", "(function(){new SharedWorker(URL.createObjectURL(new Blob(["
             "'onconnect=function(){}'],{type:'text/javascript'})));return true;})()"),
            ("a prerendered page", "(function(){var s=document.createElement('script');"
             "s.type='speculationrules';s.textContent=JSON.stringify({prerender:[{source:'list',"
             "urls:['/demo/echo?via=prerender']}]});document.head.appendChild(s);return true;})()"),
            ("a frame of another site", "(function(){var f=document.createElement('iframe');"
             "f.src=%r;document.body.appendChild(f);return true;})()"
             % (DEMO.cloud.replace("127.0.0.1", "localhost") + "/demo/echo?via=other-frame")),
        ]

        def case(way):
            for name, script in targets:
                self.program.eval(script)
                self.assert_seen_as_the_page("%s %s" % (name, way))
            # A window that shares the page's renderer, opened in a person's click (the popup
            # blocker lets it through): the browser holds it, and with it the page, until the
            # program lets it go. form.submit() fires no submit event, so no page script sees it.
            opens = [
                ("a form's submit() to a new window", "var m=document.createElement('form');"
                 "m.target='_blank';m.action='/demo/echo';m.method='get';document.body.appendChild(m);"
                 "m.submit();"),
                ("document.open(url, name, features)", "document.open('about:blank','_blank','');"),
            ]
            for name, script in opens:
                self.program.eval("(function(){window.__hbOpened='unset';window.__hbOnClick=function(){"
                                  "window.__hbOnClick=null;window.__hbOpened='asked';%s};return true;})()"
                                  % script)
                X.xdotool("mousemove", 640, 360)
                X.xdotool("click", 1)
                self.marked("the click")
                self.assertEqual(self.program.eval("window.__hbOpened"), "asked", name + " " + way)
                self.assert_seen_as_the_page("%s %s" % (name, way))
            # A picture-in-picture document needs a person's click.
            self.program.eval("(function(){window.__hbPip='unset';window.__hbOnClick=function(){"
                              "window.__hbOnClick=null;window.__hbPip=window.documentPictureInPicture?"
                              "String(documentPictureInPicture.requestWindow()):'none';};return true;})()")
            X.xdotool("mousemove", 640, 360)
            X.xdotool("click", 1)
            self.marked("the click")
            self.assertNotEqual(self.program.eval("window.__hbPip"), "unset", way)
            self.assert_seen_as_the_page("document picture-in-picture " + way)
        self.each_way(case)

    def test_other_programs_addresses_reach_no_handler(self):
        addresses = ["mailto:someone@example.com", "tel:+8610123456", "ms-settings:display",
                     "steam://run/1"]

        def case(way):
            for address in addresses:
                self.program.eval("(function(){try{location.href=%r;}catch(e){}return true;})()" % address)
                self.assert_seen_as_the_page("page to %s %s" % (address, way))
                self.program.eval("(function(){var f=document.createElement('iframe');f.src=%r;"
                                  "document.body.appendChild(f);var g=document.createElement('iframe');"
                                  "document.body.appendChild(g);try{g.contentWindow.location=%r;}catch(e){}"
                                  "return true;})()" % (address, address))
                self.assert_seen_as_the_page("frame to %s %s" % (address, way))
                # A frame inside a frame of the cloud's own.
                self.program.eval("(function(){window.__hbInner=0;var f=document.createElement('iframe');"
                                  "f.onload=function(){var d=f.contentDocument,g=d.createElement('iframe');"
                                  "g.src=%r;d.body.appendChild(g);window.__hbInner=1;};f.src='/demo/echo?frame=outer';"
                                  "document.body.appendChild(f);return true;})()" % address)
                wait_until(lambda: self.program.eval("window.__hbInner"), 10, what="the outer frame")
                self.assert_seen_as_the_page("frame in a frame to %s %s" % (address, way))
                self.program.eval(PAGE_LINK % repr(address))
                X.xdotool("mousemove", 100, 60)
                X.xdotool("click", 1)
                self.marked("the click")
                self.program.eval("document.getElementById('hb-link').remove()")
                self.assert_seen_as_the_page("click on %s %s" % (address, way))
        self.each_way(case)

    def test_picture_in_picture_full_screen_eyedropper_and_file_choosers_are_refused(self):
        asks = [
            ("video picture-in-picture", "(function(){var c=document.createElement('canvas');"
             "c.width=64;c.height=64;c.getContext('2d').fillRect(0,0,64,64);var v=document."
             "createElement('video');v.muted=true;v.srcObject=c.captureStream();document.body."
             "appendChild(v);return v.play().then(function(){return v.requestPictureInPicture();});})()"),
            ("full screen", "document.documentElement.requestFullscreen()"),
            ("the eyedropper", "new EyeDropper().open()"),
            ("a file picker", "showOpenFilePicker()"),
            ("a file input", "(function(){var i=document.createElement('input');i.type='file';"
             "document.body.appendChild(i);i.click();return 'clicked';})()"),
            ("a file input's picker", "(function(){var i=document.createElement('input');i.type='file';"
             "document.body.appendChild(i);i.showPicker();return 'shown';})()"),
            ("a file input outside the document", "(function(){var i=document.createElement('input');"
             "i.type='file';i.click();return 'clicked';})()"),
            ("a file input by its label", "(function(){var l=document.createElement('label');"
             "var i=document.createElement('input');i.type='file';l.appendChild(i);"
             "document.body.appendChild(l);l.click();return 'clicked';})()"),
            ("a file input by a made-up click", "(function(){var i=document.createElement('input');"
             "i.type='file';document.body.appendChild(i);i.dispatchEvent(new MouseEvent('click',"
             "{bubbles:true}));return 'clicked';})()"),
        ]

        def case(way):
            for name, request in asks:
                run = ("window.__hbOnClick=null;window.__hbAsk='pending';try{Promise.resolve(%s).then("
                       "function(v){window.__hbAsk='answered '+v;},function(e){window.__hbAsk='refused '+"
                       "(e&&e.name);});}catch(e){window.__hbAsk='refused '+(e&&e.name);}" % request)
                self.program.eval("(function(){window.__hbAsk='unset';window.__hbOnClick=function(){%s};"
                                  "return true;})()" % run)
                X.xdotool("mousemove", 640, 360)
                X.xdotool("click", 1)
                self.marked("the click")
                answer = wait_until(lambda: [v for v in [self.program.eval("window.__hbAsk")]
                                             if v not in ("pending", "unset")],
                                    10, what="the page's answer to " + name)[0]
                # A file input "answers" at once and opens (or not) on its own.
                if not name.startswith("a file input"):
                    self.assertTrue(answer.startswith("refused"), "%s: %s (%s)" % (name, answer, way))
                self.assert_seen_as_the_page("%s %s" % (name, way))
            # The guard script (the Windows shell's only layer for file inputs) kept the chooser
            # from being asked for at all: the protocol's interception below it never saw one.
            self.assertNotIn("已拦截页面的文件选择框", self.program.log_text(), way)
        self.each_way(case)

    def test_documents_that_need_no_request_give_way_at_once(self):
        # A document of the page's own making whose load never ends (a picture that trickles for
        # hours): it gives way to the map all the same.
        slow = DEMO.cloud + "/demo/trickle?count=1000&interval_ms=10000"
        documents = [
            ("a blob document that never finishes loading",
             "location.href=URL.createObjectURL(new Blob(['<body style=\"background:#f00\"><img src=%s>'],"
             "{type:'text/html'}))" % slow.replace("'", "")),
            ("about:blank", "location.href='about:blank'"),
        ]
        for name, script in documents:
            with self.subTest(document=name):
                self.program.eval("(function(){%s;return true;})()" % script)
                wait_until(self.back_on_the_map, 20, what="the map after " + name)
                self.assertFalse(self.program.state()["cover"])


class CloseKey(unittest.TestCase):
    def test_alt_f4_closes_the_program_and_the_page_cannot(self):
        DEMO.reset()
        program = Program(X, DEMO)
        before = visible_windows()
        try:
            program.start()
            wait_until(lambda: program.page_ready("大厅"), 60, what="the map")
            # The page finds nothing of ours that would close the program.
            names = program.eval("Object.getOwnPropertyNames(window).filter(function(n){"
                                 "return n.indexOf('__hb')===0&&typeof window[n]==='function';})")
            self.assertEqual(names, ["__hbHostPost"])
            program.eval("(function(){window.close();return true;})()")
            self.assertEqual(program.eval("1+1"), 2)
            X.xdotool("mousemove", 640, 360)
            X.xdotool("click", 1)
            X.xdotool("key", "alt+F4")
            wait_until(lambda: program.proc.poll() is not None, 30, what="the program to close")
            self.assertEqual(program.proc.returncode, 0)
            wait_until(lambda: visible_windows() == before, 30, what="the browser's window to go")
        finally:
            program.cleanup()


class IdleReturn(unittest.TestCase):
    def test_another_page_of_the_cloud_left_alone_gives_way_to_the_map(self):
        DEMO.reset()
        program = Program(X, DEMO)
        # Three minutes become five seconds.
        program.extra_env["HALLBOARD_TEST_TIME_DIVISOR"] = "36"
        try:
            program.start()
            wait_until(lambda: program.page_ready("大厅"), 60, what="the map")
            home = program.eval("location.href")
            # A page of the cloud's own: allowed, shown, and left alone.
            program.command("eval location.href='/demo/echo?via=idle'")
            wait_until(lambda: "via=idle" in program.eval("location.href"), 20, what="the other page")
            wait_until(lambda: program.eval("location.href") == home, 30, what="the return to the map")
            wait_until(lambda: program.page_ready("大厅"), 30, what="the map")
            self.assertIn("回到机位图", program.log_text())
        finally:
            program.cleanup()

    def test_someone_typing_on_another_page_keeps_it(self):
        # Three minutes become 20 seconds: longer than the 10 seconds the page waits between two
        # of its messages, so that typing, which sends one every 10 seconds, must hold the page.
        idle = 20
        DEMO.reset()
        program = Program(X, DEMO)
        program.extra_env["HALLBOARD_TEST_TIME_DIVISOR"] = str(180 // idle)
        try:
            program.start()
            wait_until(lambda: program.page_ready("大厅"), 60, what="the map")
            home = program.eval("location.href")
            open_other_page(program, "via=typing")
            # A search field with the keyboard, as a person who clicked into it has it.
            program.eval("(function(){var i=document.createElement('input');i.id='hb-search';"
                         "document.body.appendChild(i);i.focus();return true;})()")
            typed = ""
            # A key every second for one and a half idle times: the page stays all along, which it can
            # only if the keys put the return off more than once.
            end = time.monotonic() + 1.5 * idle
            while time.monotonic() < end:
                letter = "abcdefghij"[len(typed) % 10]
                X.xdotool("key", letter)
                typed += letter
                if len(typed) == 3:
                    wait_until(lambda: program.eval("document.getElementById('hb-search').value"), 10,
                               what="the keys to reach the search field")
                time.sleep(1)
                self.assertIn("via=typing", program.eval("location.href"),
                              "the map came back while someone typed (%d keys so far)" % len(typed))
            self.assertNotIn("回到机位图", program.log_text())
            # Once the typing stops, the idle time brings the map back.
            wait_until(lambda: program.eval("location.href") == home, 3 * idle, what="the return to the map")
            wait_until(lambda: program.page_ready("大厅"), 30, what="the map")
        finally:
            program.cleanup()


class InputCountsAsPresence(unittest.TestCase):
    """Each kind of input on another page of the cloud tells the program that someone is there.
    Each kind gets a fresh page: the page tells it once in 10 seconds."""

    @classmethod
    def setUpClass(cls):
        DEMO.reset()
        cls.program = Program(X, DEMO)
        cls.program.start()
        wait_until(lambda: cls.program.page_ready("大厅"), 60, what="the map")
        # The pointer over the page and the page's keyboard, before the pages of the cases.
        X.xdotool("mousemove", X.width // 2, X.height // 2)
        X.xdotool("click", 1)

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()

    def press_on_a_page_that_cancels_pointerdown(self):
        # A map that is dragged around: the page cancels the press, and the browser then sends
        # none of the press's mouse events, only pointer events.
        self.program.eval("document.addEventListener('pointerdown',function(e){e.preventDefault();});"
                          "true")
        X.xdotool("mousedown", 1)
        X.xdotool("mousemove_relative", "--", 40, 0)
        X.xdotool("mouseup", 1)

    def touch_on_a_page_that_cancels_it(self):
        # A page with touch gestures of its own: the browser then makes no mouse events of a tap.
        self.program.eval("document.addEventListener('touchstart',function(e){e.preventDefault();},"
                          "{passive:false});true")
        self.assertEqual(self.program.command("tap 300 300"), "ok")

    def keys_on_a_page_that_stops_them(self):
        # The page's own listener on the window, the first one it could have, ends every key there.
        self.program.eval("window.addEventListener('keydown',function(e){e.stopImmediatePropagation();},"
                          "true);true")
        X.xdotool("key", "b")

    def test_each_kind_of_input_counts(self):
        kinds = [
            ("keyboard", lambda: X.xdotool("key", "a")),
            ("keyboard on a page that stops the keys", self.keys_on_a_page_that_stops_them),
            ("wheel", lambda: X.xdotool("click", 5)),
            ("touch on a page that cancels it", self.touch_on_a_page_that_cancels_it),
            ("mouse press on a page that cancels it", self.press_on_a_page_that_cancels_pointerdown),
            ("mouse move", lambda: X.xdotool("mousemove_relative", "--", -40, 0)),
        ]
        for n, (kind, act) in enumerate(kinds):
            with self.subTest(kind=kind):
                open_other_page(self.program, "input=%d" % n)
                self.program.eval(COUNT_INPUTS)
                act()
                wait_until(lambda: self.program.eval("window.__hbInputs"), 10,
                           what="the page to tell the program of the " + kind)


def window_names():
    """The names of the visible top-level windows."""
    names = []
    for w in visible_windows():
        out = subprocess.run(["xdotool", "getwindowname", w], env=X.env(), capture_output=True, text=True)
        names.append(out.stdout.strip())
    return names


def foreign_windows():
    """Windows of the browser that are not the display's: developer tools, a full browser window."""
    return [n for n in window_names() if "DevTools" in n or n.endswith("Chromium")]


class StalledStart(unittest.TestCase):
    def test_keys_while_the_program_stalls_at_start_open_nothing(self):
        DEMO.reset()
        program = Program(X, DEMO)
        before = visible_windows()  # the root window alone
        try:
            # A first start leaves whatever an earlier start could keep.
            program.start()
            wait_until(lambda: program.page_ready("大厅"), 60, what="the map")
            windows = visible_windows()
            program.stop()
            wait_until(lambda: visible_windows() == before, 20, what="the windows to go")
            # The gateway holds its answer: the map cannot load until the test lets it.
            DEMO.fault(entry="hang")
            # The program stalls the moment it starts the browser, before it could say a word to
            # it: the browser's wrapper stops it.
            # Only the first start stalls: should the program start the browser again after the
            # stall, nothing would wake it a second time.
            chromium = os.path.join(program.root, "chromium")
            stalled = os.path.join(program.root, "stalled")
            with open(chromium, "w") as f:
                f.write('#!/bin/sh\n[ -e "%s" ] || { : > "%s"; kill -STOP $PPID; }\n'
                        'exec /usr/lib/chromium/chromium "$@"\n' % (stalled, stalled))
            os.chmod(chromium, 0o755)
            program.extra_env["HALLBOARD_CHROMIUM"] = chromium
            program.start(wait=False)

            def stopped():
                with open("/proc/%d/stat" % program.proc.pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "T"

            def browser():
                try:
                    with open("/proc/%d/task/%d/children" % (program.proc.pid, program.proc.pid)) as f:
                        return [int(p) for p in f.read().split()]
                except OSError:
                    return []
            try:
                wait_until(stopped, 20, interval=0.02, what="the program to stall")
                pid = browser()[0]

                def browser_window():
                    # The one with a name: the browser keeps a nameless window of its own as well.
                    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                                         env=X.env(), capture_output=True, text=True).stdout.split()
                    return out[0] if out else None
                # The browser's window gets the keyboard (nothing else sees to that with no window
                # manager), and with it the keys that open windows.
                X.xdotool("windowfocus", "--sync", wait_until(browser_window, 30, what="the browser's window"))
                X.xdotool("mousemove", 640, 360)
                for key in ("F12", "ctrl+n", "ctrl+s", "ctrl+shift+i", "ctrl+o"):
                    X.xdotool("key", key)
                X.xdotool("click", 3)
                X.xdotool("key", "Escape")
                # Whether the keys open anything is the browser's race: once the dark start page's
                # script runs it swallows them. When they won it, the windows are up in a moment
                # (and must go below); when they lost, there is nothing to wait for, and the checks
                # below hold all the same.
                try:
                    wait_until(foreign_windows, 5, interval=0.1, what="a window the keys opened")
                except AssertionError:
                    pass
            finally:
                program.proc.send_signal(signal.SIGCONT)
            # What the keys opened goes as soon as the program has its page, long before the map.
            wait_until(lambda: not foreign_windows(), 30, interval=0.05, what="the opened windows to go")
            # The gateway still holds its answer, so the cover must still be up; the program's test
            # hook may take a moment to answer after the stall.
            state = wait_until(program.state, 30, what="the program to answer")
            self.assertTrue(state["cover"], "the map showed before the windows went")
            DEMO.fault(entry="ok")
            wait_until(lambda: program.page_ready("大厅"), 60, what="the map")
            for _ in range(3):
                self.assertEqual(len(visible_windows()), len(windows), "a window opened during the stall")
                time.sleep(0.2)
        finally:
            DEMO.reset()
            program.cleanup()


if __name__ == "__main__":
    unittest.main()

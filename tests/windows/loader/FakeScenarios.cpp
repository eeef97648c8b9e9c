// The stand-in runtime's self-driving runs (HB_STANDIN_SCENARIO): the faults met in order, the
// page window painted in the controller's bounds, and the trace beside the DLL. Depends on
// FakeRuntime.h: the model tells it of environments, controllers and navigations through the
// Auto... calls, and it drives the model through the test's own controls.
#include "FakeRuntime.h"

// ---- Self-driving runs: the real program meets the runtime's failures with nobody at it ----
//
// With HB_STANDIN_SCENARIO set (faults separated by commas), the stand-in drives itself from a
// timer of the user-interface thread's message loop, the way the runtime delivers its events:
// it runs what it has queued, completes each navigation a moment after it starts, and shows the
// page as a window of its own in the controller's bounds, below the program's cover, painted
// kMapColour (another colour where a renderer has gone). The faults are met in the order given,
// each where the real runtime meets it:
// - at an environment request: invalid-state (another copy's browser holds the data folder with
//   other options, and exits a moment after the refusal), missing (no runtime; one is installed
//   right after), abort, unexpected, disk-full, access-denied (the results Microsoft's reference
//   of CreateCoreWebView2EnvironmentWithOptions names as ones that may pass), busy (0x800700AA,
//   which users of the runtime's issue tracker report for a restart on the same folder), and
//   env-hang (the request is never answered);
// - at a navigation of the program's: nav-hang (it never completes), replaced (the page's own
//   redirect replaces it, and it completes with OPERATION_CANCELED), redirect (the cloud's
//   server redirects it to another origin, "https://www.<host>", the same id again with
//   IsRedirected), lockdown-first (from then on NavigationStarting's handlers run last
//   registered first), cancels (from then on, during every load, the page starts a navigation
//   to another site and to a mailto: address, and its frame one to another site, each before
//   the load completes);
// - a second after the map has shown: browser-exit, render-exit, hung, frame-exit (the kinds of
//   ProcessFailed as Microsoft's reference of COREWEBVIEW2_PROCESS_FAILED_KIND and of the event
//   describe them: the browser's exit takes its windows along; a page whose renderer exited
//   shows an error page until it is loaded again; a hung page runs no script and completes
//   nothing, and is reported unresponsive only once user input reaches it (a click on the page),
//   then again every few seconds, 15 here, never with nobody at the keys; a frame's renderer
//   leaves that part blank), gpu-exit (the GPU process exited and the browser started another:
//   the page paints on), gpu-blank (the same, but the view stays blank and hands over no picture
//   until the page is loaded again), gpu-stuck (blank until a new controller), new-version
//   (NewBrowserVersionAvailable; 121.0.2277.83, then 122.0.2365.52);
// - at the close of a browser process's last controller: slow-exit (the process exits 5 s later
//   instead of at once), no-exit (it never exits: a new environment on its folder joins it, on
//   its old version).
// Every step goes to standin-trace.txt beside this file, a line each, "<ms> <what>": "map shown N"
// whenever the map has come on screen, "scenario done" once every fault has been met and the map
// is on screen again. Without the variable nothing here runs and the tests drive the stand-in.
namespace hbfake {
namespace {

constexpr COLORREF kMapColour = RGB(0x21, 0xA0, 0x7A);
constexpr COLORREF kBlankColour = RGB(0x10, 0x10, 0x10);
constexpr COLORREF kGoneColour = RGB(0x80, 0x80, 0x80);
constexpr const wchar_t* kPageClass = L"HbStandInPage";
constexpr UINT kHungRepeatMs = 15000;
enum class TPage { pgBlank, pgMap, pgRendererGone, pgFrameGone };

struct TAuto {
  bool Started = false, On = false, InTick = false, Done = false;
  std::vector<std::string> Faults; // in order; Next is the one still to meet
  size_t Next = 0;
  std::vector<std::pair<ULONGLONG, std::function<void()>>> Due;
  std::wstring TracePath;
  HWND Page = nullptr;
  TPage State = TPage::pgBlank;
  unsigned Controller = 0; // a new serial with every controller made or closed
  unsigned Armed = 0;      // the serial of the latest runtime fault set to come
  int MapsShown = 0;
  bool Hung = false;
  bool HungReported = false; // input has reached the hung page
  bool Blank = false;        // a GPU exit left the view without its drawing context
  bool BlankStuck = false;   // and a reload does not bring it back
  bool Redirect = false;     // the page's own redirect is starting: no fault for it
  bool Cancels = false;      // the page starts refused navigations during every load
  bool InCancels = false;
  bool ForeignEnds = false;
  int Versions = 0; // new versions installed so far
  std::vector<TRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>> Unanswered;
} gAuto;

void Trace(const std::string& what) {
  if (gAuto.TracePath.empty()) return;
  if (FILE* f = _wfopen(gAuto.TracePath.c_str(), L"ab")) {
    std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(GetTickCount64()), what.c_str());
    std::fclose(f);
  }
}
std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(hr));
  return buf;
}
const std::string* NextFault() {
  return gAuto.Next < gAuto.Faults.size() ? &gAuto.Faults[gAuto.Next] : nullptr;
}
void Met(const std::string& fault) {
  Trace("fault " + fault);
  ++gAuto.Next;
}
void After(ULONGLONG ms, std::function<void()> action) {
  gAuto.Due.emplace_back(GetTickCount64() + ms, std::move(action));
}
void Repaint() {
  if (gAuto.Page) InvalidateRect(gAuto.Page, nullptr, FALSE);
}

void PageTouched();

LRESULT CALLBACK PageProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_KEYDOWN ||
      m == WM_MOUSEWHEEL)
    PageTouched();
  if (m == WM_ERASEBKGND) return 1;
  if (m != WM_PAINT) return DefWindowProcW(h, m, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT rc;
  GetClientRect(h, &rc);
  auto fill = [dc](const RECT& r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
  };
  fill(rc, gAuto.State == TPage::pgBlank          ? kBlankColour
           : gAuto.State == TPage::pgRendererGone ? kGoneColour
                                                  : kMapColour);
  // A frame whose renderer has gone: its part of the map is blank.
  if (gAuto.State == TPage::pgFrameGone) {
    const RECT frame{rc.right / 4, rc.bottom / 4, rc.right * 3 / 4, rc.bottom * 3 / 4};
    fill(frame, kGoneColour);
  }
  EndPaint(h, &ps);
  return 0;
}

void CALLBACK AutoTick(HWND, UINT, UINT_PTR, DWORD) {
  // A handler of the program's that runs a message loop of its own must not start another round.
  if (gAuto.InTick) return;
  gAuto.InTick = true;
  HbFakePump();
  const ULONGLONG now = GetTickCount64();
  std::vector<std::function<void()>> due;
  for (auto it = gAuto.Due.begin(); it != gAuto.Due.end();) {
    if (it->first > now) {
      ++it;
      continue;
    }
    due.push_back(std::move(it->second));
    it = gAuto.Due.erase(it);
  }
  for (auto& action : due) action();
  HbFakePump();
  gAuto.InTick = false;
}

void RepeatHung(unsigned controller) {
  After(kHungRepeatMs, [controller] {
    if (!gAuto.Hung || controller != gAuto.Controller) return;
    Trace("still unresponsive");
    HbFakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    RepeatHung(controller);
  });
}

// Microsoft's reference of COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: the
// renderer has stopped responding to user input. So the first word of a hang comes with input.
void MapShown();

void PageTouched() {
  if (!gAuto.Hung || gAuto.HungReported) return;
  gAuto.HungReported = true;
  Trace("input reaches the hung page: unresponsive");
  HbFakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  RepeatHung(gAuto.Controller);
}

void InjectRuntimeFault() {
  const std::string* next = NextFault();
  if (!next) return;
  const std::string fault = *next;
  Met(fault);
  if (fault == "browser-exit") {
    // The browser's windows go with its process.
    if (gAuto.Page) DestroyWindow(gAuto.Page);
    gAuto.Page = nullptr;
    HbFakeBrowserCrash();
  } else if (fault == "render-exit") {
    gAuto.State = TPage::pgRendererGone;
    Repaint();
    HbFakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  } else if (fault == "hung") {
    // The page keeps its last frame; with nobody at the keys the runtime says nothing.
    gAuto.Hung = true;
    gAuto.HungReported = false;
    Trace("the page hangs; no event without input");
  } else if (fault == "gpu-exit" || fault == "gpu-blank" || fault == "gpu-stuck") {
    if (fault != "gpu-exit") {
      gAuto.Blank = true;
      gAuto.BlankStuck = fault == "gpu-stuck";
      gAuto.State = TPage::pgBlank;
      Repaint();
    }
    HbFakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    if (fault == "gpu-exit") {
      // Nothing reloads a page that paints on: once the program has looked, it counts as shown
      // again, and the next fault follows.
      const unsigned controller = gAuto.Controller;
      After(2000, [controller] {
        if (controller == gAuto.Controller && gAuto.State == TPage::pgMap) MapShown();
      });
    }
  } else if (fault == "frame-exit") {
    gAuto.State = TPage::pgFrameGone;
    Repaint();
    HbFakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
  } else if (fault == "new-version") {
    HbFakeNewBrowserVersion(gAuto.Versions++ == 0 ? "121.0.2277.83" : "122.0.2365.52");
  }
}

bool RuntimeFault(const std::string& fault) {
  for (const char* f : {"browser-exit", "render-exit", "hung", "frame-exit", "gpu-exit",
                        "gpu-blank", "gpu-stuck", "new-version"})
    if (fault == f) return true;
  return false;
}

void MapShown() {
  // Loaded in a hidden controller (or a window already gone) is not on screen.
  if (!gAuto.Page || !IsWindowVisible(gAuto.Page)) {
    Trace("map loaded out of sight");
    return;
  }
  Trace("map shown " + std::to_string(++gAuto.MapsShown));
  const std::string* next = NextFault();
  if (!next) {
    if (!gAuto.Done) Trace("scenario done");
    gAuto.Done = true;
    return;
  }
  if (!RuntimeFault(*next)) return;
  const unsigned armed = ++gAuto.Armed, controller = gAuto.Controller;
  After(1000, [armed, controller] {
    if (armed == gAuto.Armed && controller == gAuto.Controller && gAuto.State == TPage::pgMap)
      InjectRuntimeFault();
  });
}

HMODULE SelfModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&SelfModule), &self);
  return self;
}

} // namespace

void AutoStart() {
  if (gAuto.Started) return;
  gAuto.Started = true;
  wchar_t text[1024];
  const DWORD n = GetEnvironmentVariableW(L"HB_STANDIN_SCENARIO", text, 1024);
  if (n == 0 || n >= 1024) return;
  gAuto.On = true;
  const std::string scenario = hb::win::Utf8(text, n);
  for (size_t at = 0; at <= scenario.size();) {
    size_t comma = scenario.find(',', at);
    if (comma == std::string::npos) comma = scenario.size();
    if (comma > at) gAuto.Faults.push_back(scenario.substr(at, comma - at));
    at = comma + 1;
  }
  HMODULE self = SelfModule();
  wchar_t path[MAX_PATH];
  const DWORD len = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder(path, len);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  gAuto.TracePath = folder + L"standin-trace.txt";
  WNDCLASSW wc{};
  wc.lpfnWndProc = PageProc;
  wc.hInstance = self;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kPageClass;
  RegisterClassW(&wc);
  Trace("scenario " + scenario);
  SetTimer(nullptr, 0, 15, AutoTick);
}

bool AutoEnvironmentFault(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler,
                          const std::string& folder) {
  const std::string* next = gAuto.On ? NextFault() : nullptr;
  if (!next) return false;
  const std::string fault = *next;
  if (fault == "invalid-state") {
    // The model refuses the folder while that browser runs; it exits after the refusal.
    Met(fault);
    HbFakeForeignBrowser(folder.c_str(), "en-US|--another-copy");
    gAuto.ForeignEnds = true;
    return false;
  }
  if (fault == "env-hang") {
    Met(fault);
    gAuto.Unanswered.emplace_back(handler);
    return true;
  }
  const struct {
    const char* Name;
    HRESULT Result;
  } codes[] = {{"missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
               {"abort", E_ABORT},
               {"unexpected", E_UNEXPECTED},
               {"disk-full", HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
               {"access-denied", E_ACCESSDENIED},
               {"busy", HRESULT_FROM_WIN32(ERROR_BUSY)}};
  for (const auto& c : codes) {
    if (fault != c.Name) continue;
    Met(fault);
    TRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(handler);
    INVOKE(h, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
           [&](auto* a) { a->Invoke(c.Result, nullptr); });
    AutoEnvironmentDone(c.Result);
    return true;
  }
  return false;
}

void AutoEnvironmentDone(HRESULT hr) {
  if (!gAuto.On) return;
  Trace("environment " + Hex(hr));
  if (gAuto.ForeignEnds) {
    gAuto.ForeignEnds = false;
    After(500, [] {
      Trace("the other copy's browser exits");
      HbFakeEndForeignBrowsers();
    });
  }
}

void AutoControllerDone(HRESULT hr, HWND parent) {
  if (!gAuto.On) return;
  Trace("controller " + Hex(hr));
  if (FAILED(hr)) return;
  ++gAuto.Controller;
  gAuto.Hung = false;
  gAuto.Blank = gAuto.BlankStuck = false; // a new controller draws with a new context
  gAuto.State = TPage::pgBlank;
  if (gAuto.Page) DestroyWindow(gAuto.Page);
  RECT rc{};
  GetClientRect(parent, &rc);
  gAuto.Page = CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                               rc.right, rc.bottom, parent, nullptr, SelfModule(), nullptr);
}

void AutoControllerClosed() {
  if (!gAuto.On) return;
  Trace("controller closed");
  ++gAuto.Controller;
  gAuto.Hung = false;
  // What the closed web view was loading goes with it.
  gNavigationUnderWay = 0;
  if (gAuto.Page) DestroyWindow(gAuto.Page);
  gAuto.Page = nullptr;
}

void AutoPageBounds(const RECT& r) {
  if (gAuto.On && gAuto.Page)
    MoveWindow(gAuto.Page, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

// A hidden controller hides its page, as the runtime's window does.
void AutoPageVisible(BOOL visible) {
  if (gAuto.On && gAuto.Page) ShowWindow(gAuto.Page, visible ? SW_SHOWNA : SW_HIDE);
}

void AutoNavigationBegun(UINT64 id, const std::string& uri) {
  if (!gAuto.On || gAuto.InCancels) return;
  const std::string* next = NextFault();
  while (next && (*next == "lockdown-first" || *next == "cancels")) {
    if (*next == "lockdown-first") gStartingReversed = true;
    if (*next == "cancels") gAuto.Cancels = true;
    Met(*next);
    next = NextFault();
  }
  if (next && *next == "redirect" && !gAuto.Redirect) {
    Met(*next);
    const size_t host = uri.find("://");
    RedirectNavigation(host == std::string::npos ? uri : "https://www." + uri.substr(host + 3));
  }
  if (gAuto.Cancels && !gAuto.Redirect) {
    // Refused, each ends at once as cancelled; gone ahead, it would replace the map's load.
    gAuto.InCancels = true;
    Trace("page starts refused navigations");
    BeginNavigation("http://elsewhere.test/", false);
    BeginNavigation("mailto:staff@example.com", false);
    gPending.push_back([] { HbFakeFrameNavigation("mailto:staff@example.com"); });
    gPending.push_back([] { gAuto.InCancels = false; });
  }
  if (gAuto.Redirect) {
    gAuto.Redirect = false;
  } else if (next && *next == "nav-hang") {
    Met(*next);
    return;
  } else if (next && *next == "replaced") {
    Met(*next);
    gAuto.Redirect = true;
    BeginNavigation(uri, false);
    return;
  }
  const unsigned controller = gAuto.Controller;
  After(150, [id, controller] {
    // Replaced meanwhile, its web view gone, or a renderer that answers nothing.
    if (controller != gAuto.Controller || gNavigationUnderWay != id || gAuto.Hung) return;
    gNavigationUnderWay = 0;
    // A new document gets a new drawing context, unless the GPU side is stuck for this view.
    if (!gAuto.BlankStuck) gAuto.Blank = false;
    gAuto.State = gAuto.Blank ? TPage::pgBlank : TPage::pgMap;
    Repaint();
    CompleteNavigation(id, TRUE, 0, 200);
    if (gAuto.Blank) {
      Trace("map loaded, the view stays blank");
      return;
    }
    MapShown();
  });
}

bool AutoPageAnswers() {
  return !(gAuto.On && gAuto.Hung);
}

bool AutoPagePaints() {
  return !(gAuto.On && gAuto.Blank);
}

bool AutoBrowserExit(std::function<void()> exit) {
  const std::string* next = gAuto.On ? NextFault() : nullptr;
  if (!next) return false;
  if (*next == "slow-exit") {
    Met(*next);
    After(5000, [exit] {
      Trace("the old browser process exits at last");
      exit();
    });
    return true;
  }
  if (*next == "no-exit") {
    Met(*next);
    Trace("the old browser process does not exit");
    return true;
  }
  return false;
}

} // namespace hbfake

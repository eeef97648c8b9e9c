// WebView2 behind IBrowser: the environment, controller and browser process life cycle,
// settings and document scripts. Depends on WebView2Loader.dll (loaded at run time; missing is a
// reported state, not a failed start) and ole32. Navigations are in WebView2Navigation.cpp, the
// resource filter in WebView2ResourceFilter.cpp, the COM handlers in WebView2Handlers.h.
#include "WebView2Browser.h"

#include <vector>

#include "UiGuard.h"
#include "WebView2Handlers.h"
#include "WebView2UiThreadBox.h"
#include "WinText.h"

namespace hb::win {

using namespace wv2;

std::string TakeCoString(LPWSTR s) {
  if (!s) return {};
  std::string out = Utf8(s, wcslen(s));
  CoTaskMemFree(s);
  return out;
}

void SetEnvironmentOptionsTrace(TOptionsTrace trace) {
  OptionsTrace = trace;
}

TWebView2Browser::TWebView2Browser(HWND parent, IUiQueue& queue, std::wstring loaderPath)
    : FParent(parent), FQueue(queue), FLoaderPath(std::move(loaderPath)),
      FAlive(std::make_shared<TWebView2Browser*>(this)),
      FUiBox(std::make_shared<TUiThreadBox>(queue)) {}

namespace {
// The browsers waiting for an old browser process, by parent window (their timers' key).
std::vector<std::pair<HWND, TWebView2Browser*>> gExitWaits;
constexpr UINT_PTR kExitWaitTimer = 0x4842;
// A creation whose lock-down the runtime refused in part (E_NOTIMPL: a step it did not do).
constexpr HRESULT kLockDownIncomplete = E_NOTIMPL;
} // namespace

TWebView2Browser::~TWebView2Browser() {
  if (FWaitingExit) KillTimer(FParent, kExitWaitTimer);
  std::erase_if(gExitWaits, [this](const auto& w) { return w.second == this; });
  *FAlive = nullptr;
  ReleaseBrowser();
  FUiBox->Close();
  // The loader stays loaded: the runtime may still call into it while it shuts down.
}

void TWebView2Browser::ReleaseBrowser() {
  FSettings.Reset();
  FWebView.Reset();
  if (FController) FController->Close();
  FController.Reset();
  FEnv.Reset();
  FResourceHooked = false;
  FScriptsPending = 0;
  FConfiguredWaiters.clear();
  // Nothing of the old web view's navigations carries over; the page's origin does, until the
  // program's next navigation sets it.
  const TPageOrigin origin = FLockState->Claims.Origin;
  FLockState->Claims = {};
  FLockState->Claims.Origin = origin;
}

void TWebView2Browser::Fail(HRESULT hr) {
  if (SUCCEEDED(hr)) hr = E_FAIL; // a "success" without the object asked for is a failure
  std::weak_ptr<TWebView2Browser*> alive = FAlive;
  FQueue.Post([alive, hr] {
    auto a = alive.lock();
    if (!a || !*a) return;
    TWebView2Browser* b = *a;
    if (b->OnCreated) {
      auto proc = b->OnCreated;
      proc(static_cast<int32_t>(hr));
    }
  });
}

void TWebView2Browser::Create(const TBrowserOptions& options) {
  ++FGeneration;
  FOptions = options;
  if (!FWaitingExit) FOldBrowserRunning = false;
  // The old browser process may still run on the same folder (after a hung page, a set-up
  // deadline or a failed creation). Microsoft's reference of ICoreWebView2Environment5 has the
  // app close its controllers and wait for BrowserProcessExited before it makes a new
  // environment on that folder; a runtime without that event is not waited for.
  TComPtr<ICoreWebView2Environment5> old;
  if (FBrowserAlive && FEnv)
    old = FEnv.As<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  ReleaseBrowser();
  if (FWaitingExit) return; // already waiting: the new options are taken when it ends
  if (old) {
    FRetiring = std::move(old);
    FWaitingExit = true;
    std::erase_if(gExitWaits, [this](const auto& w) { return w.second == this; });
    gExitWaits.emplace_back(FParent, this);
    SetTimer(FParent, kExitWaitTimer, kBrowserExitWaitMs, &TWebView2Browser::ExitWaitElapsed);
    return;
  }
  StartEnvironment();
}

void CALLBACK TWebView2Browser::ExitWaitElapsed(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  KillTimer(hwnd, id);
  for (const auto& w : gExitWaits)
    if (w.first == hwnd) {
      CallbackGuarded([&] {
        // Not exited within the bound: the new environment joins it, on its old version.
        w.second->FOldBrowserRunning = true;
        w.second->ExitWaitOver();
      });
      return;
    }
}

void TWebView2Browser::BrowserExited(unsigned environment) {
  if (environment != FEnvSerial) return;
  FBrowserAlive = false;
  if (FWaitingExit) ExitWaitOver();
}

void TWebView2Browser::NewVersionAvailable(unsigned environment) {
  if (environment != FEnvSerial || !OnNewBrowserVersion) return;
  auto proc = OnNewBrowserVersion;
  proc();
}

std::string TWebView2Browser::BrowserVersion() const {
  LPWSTR v = nullptr;
  return FEnv && SUCCEEDED(FEnv->get_BrowserVersionString(&v)) ? TakeCoString(v) : std::string();
}

void TWebView2Browser::ExitWaitOver() {
  if (!FWaitingExit) return;
  FWaitingExit = false;
  KillTimer(FParent, kExitWaitTimer);
  std::erase_if(gExitWaits, [this](const auto& w) { return w.second == this; });
  FRetiring.Reset();
  FBrowserAlive = false;
  StartEnvironment();
}

void TWebView2Browser::StartEnvironment() {
  const TBrowserOptions& options = FOptions;
  FMissingFile.clear();
  if (!FLoader) FLoader = LoadLibraryW(FLoaderPath.c_str());
  if (!FLoader) {
    // The loader's own load error: a file that is not there is named on the cover; anything
    // else (a damaged or 32-bit copy) keeps its code for whoever reads the log.
    DWORD error = GetLastError();
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == 0) {
      size_t slash = FLoaderPath.find_last_of(L"\\/");
      FMissingFile = Utf8(FLoaderPath.substr(slash == std::wstring::npos ? 0 : slash + 1));
      error = ERROR_MOD_NOT_FOUND;
    }
    return Fail(HRESULT_FROM_WIN32(error));
  }
  auto create = reinterpret_cast<TCreateEnvironmentWithOptions>(
      reinterpret_cast<void*>(GetProcAddress(FLoader, kCreateEnvironmentExport)));
  if (!create) return Fail(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  auto opts = TComPtr<ICoreWebView2EnvironmentOptions>::Attach(
      new TEnvironmentOptions(Wide(options.AdditionalArgs), Wide(options.Language)));
  auto handler = TComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Attach(
      new TEnvironmentCompletedHandler(FAlive, FGeneration));
  std::wstring folder = Wide(options.UserDataFolder);
  HRESULT hr =
      create(nullptr, folder.empty() ? nullptr : folder.c_str(), opts.Get(), handler.Get());
  if (FAILED(hr)) Fail(hr);
}

void TWebView2Browser::EnvironmentCreated(unsigned generation, HRESULT hr,
                                          ICoreWebView2Environment* env) {
  if (generation != FGeneration) return;
  if (FAILED(hr) || !env) return Fail(hr);
  FEnv = TComPtr<ICoreWebView2Environment>::Share(env);
  ++FEnvSerial;
  FBrowserAlive = false;
  if (auto env5 = FEnv.As<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
    EventRegistrationToken token{};
    auto exited = TComPtr<ICoreWebView2BrowserProcessExitedEventHandler>::Attach(
        new TBrowserExitedHandler(FAlive, FEnvSerial));
    FBrowserAlive = SUCCEEDED(env5->add_BrowserProcessExited(exited.Get(), &token));
  }
  {
    EventRegistrationToken token{};
    auto newer = TComPtr<ICoreWebView2NewBrowserVersionAvailableEventHandler>::Attach(
        new TNewVersionHandler(FAlive, FEnvSerial));
    FEnv->add_NewBrowserVersionAvailable(newer.Get(), &token); // without it: no update taken
  }
  auto handler = TComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Attach(
      new TControllerCompletedHandler(FAlive, FGeneration));
  HRESULT created = FEnv->CreateCoreWebView2Controller(FParent, handler.Get());
  if (FAILED(created)) Fail(created);
}

void TWebView2Browser::ControllerCreated(unsigned generation, HRESULT hr,
                                         ICoreWebView2Controller* controller) {
  if (generation != FGeneration) return;
  if (FAILED(hr) || !controller) return Fail(hr);
  FController = TComPtr<ICoreWebView2Controller>::Share(controller);
  HRESULT got = FController->get_CoreWebView2(FWebView.Put());
  if (FAILED(got) || !FWebView) {
    ReleaseBrowser();
    return Fail(got);
  }
  FitToParent();
  // Until the page paints, the browser shows the window's colour, not white. Runtimes before
  // the second controller generation lack it and keep their default.
  if (auto c2 = FController.As<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
    c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0xFF, 0x07, 0x0D, 0x18});
  // A browser that cannot be shown or cannot tell how its navigations end is of no use to the
  // display: either counts as a failed creation, with the runtime's own code.
  EventRegistrationToken token{};
  auto nav = TComPtr<ICoreWebView2NavigationCompletedEventHandler>::Attach(
      new TNavCompletedHandler(FAlive));
  auto msg =
      TComPtr<ICoreWebView2WebMessageReceivedEventHandler>::Attach(new TWebMessageHandler(FAlive));
  auto failed =
      TComPtr<ICoreWebView2ProcessFailedEventHandler>::Attach(new TProcessFailedHandler(FAlive));
  auto starting =
      TComPtr<ICoreWebView2NavigationStartingEventHandler>::Attach(new TNavStartingHandler(FAlive));
  HRESULT step = FController->put_IsVisible(TRUE);
  if (SUCCEEDED(step)) step = FWebView->add_NavigationStarting(starting.Get(), &token);
  if (SUCCEEDED(step)) step = FWebView->add_NavigationCompleted(nav.Get(), &token);
  if (SUCCEEDED(step)) step = FWebView->add_WebMessageReceived(msg.Get(), &token);
  if (SUCCEEDED(step)) step = FWebView->add_ProcessFailed(failed.Get(), &token);
  if (FAILED(step)) {
    ReleaseBrowser();
    return Fail(step);
  }
  // A display whose lock-down holds only in part is no display: the refused steps are logged by
  // name, and the creation counts as failed, so the window covers the map, counts down and makes
  // a new browser.
  if (!LockDownWebView(FWebView.Get(), FController.Get(), msg.Get(), FLockState)) {
    ReleaseBrowser();
    return Fail(kLockDownIncomplete);
  }
  if (OnWindowCreated) OnWindowCreated();
  if (OnCreated) {
    auto proc = OnCreated;
    proc(S_OK);
  }
}

void TWebView2Browser::MoveFocus() {
  // Only while our window is the one the person works in: on a computer the display shares, the
  // keyboard stays with the program that has it.
  if (!FController || GetForegroundWindow() != GetAncestor(FParent, GA_ROOT)) return;
  FController->MoveFocus(0 /* COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC */);
}

void TWebView2Browser::ParentMoved() {
  if (FController) FController->NotifyParentWindowPositionChanged();
}

void TWebView2Browser::FitToParent() {
  if (!FController) return;
  RECT r{};
  if (GetClientRect(FParent, &r)) FController->put_Bounds(r);
}

bool TWebView2Browser::SetSetting(TBrowserSetting setting, bool on) {
  if (!FWebView) return false;
  if (!FSettings && FAILED(FWebView->get_Settings(FSettings.Put()))) return false;
  if (!FSettings) return false;
  BOOL v = on ? TRUE : FALSE;
  auto gen = [&]<class T>(const GUID& iid, T*) { return FSettings.As<T>(iid); };
  switch (setting) {
  case TBrowserSetting::bsDefaultContextMenus:
    return SUCCEEDED(FSettings->put_AreDefaultContextMenusEnabled(v));
  case TBrowserSetting::bsStatusBar:
    return SUCCEEDED(FSettings->put_IsStatusBarEnabled(v));
  case TBrowserSetting::bsDevTools:
    return SUCCEEDED(FSettings->put_AreDevToolsEnabled(v));
  case TBrowserSetting::bsZoomControl:
    return SUCCEEDED(FSettings->put_IsZoomControlEnabled(v));
  case TBrowserSetting::bsWebMessages:
    return SUCCEEDED(FSettings->put_IsWebMessageEnabled(v));
  case TBrowserSetting::bsAcceleratorKeys: {
    auto s = gen(IID_ICoreWebView2Settings3, static_cast<ICoreWebView2Settings3*>(nullptr));
    return s && SUCCEEDED(s->put_AreBrowserAcceleratorKeysEnabled(v));
  }
  case TBrowserSetting::bsPasswordAutosave: {
    auto s = gen(IID_ICoreWebView2Settings4, static_cast<ICoreWebView2Settings4*>(nullptr));
    return s && SUCCEEDED(s->put_IsPasswordAutosaveEnabled(v));
  }
  case TBrowserSetting::bsGeneralAutofill: {
    auto s = gen(IID_ICoreWebView2Settings4, static_cast<ICoreWebView2Settings4*>(nullptr));
    return s && SUCCEEDED(s->put_IsGeneralAutofillEnabled(v));
  }
  case TBrowserSetting::bsPinchZoom: {
    auto s = gen(IID_ICoreWebView2Settings5, static_cast<ICoreWebView2Settings5*>(nullptr));
    return s && SUCCEEDED(s->put_IsPinchZoomEnabled(v));
  }
  case TBrowserSetting::bsSwipeNavigation: {
    auto s = gen(IID_ICoreWebView2Settings6, static_cast<ICoreWebView2Settings6*>(nullptr));
    return s && SUCCEEDED(s->put_IsSwipeNavigationEnabled(v));
  }
  }
  return false;
}

void TWebView2Browser::AddScriptOnDocumentCreated(const std::string& script) {
  if (!FWebView) return;
  auto handler = TComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::Attach(
      new TScriptAddedHandler(FAlive, FGeneration));
  // Counted before the call: a runtime may complete it before returning.
  ++FScriptsPending;
  if (FAILED(FWebView->AddScriptToExecuteOnDocumentCreated(Wide(script).c_str(), handler.Get())))
    --FScriptsPending; // refused at once: no completion will come
}

void TWebView2Browser::ScriptAdded(unsigned generation) {
  if (generation != FGeneration || FScriptsPending <= 0) return;
  --FScriptsPending;
  CheckConfigured();
}

void TWebView2Browser::WhenConfigured(std::function<void()> proc) {
  if (!FWebView || !proc) return;
  FConfiguredWaiters.push_back(std::move(proc));
  // Every script may have completed already; the waiter still runs later, never in here.
  std::weak_ptr<TWebView2Browser*> alive = FAlive;
  FQueue.Post([alive, generation = FGeneration] {
    auto a = alive.lock();
    if (a && *a && (*a)->FGeneration == generation) (*a)->CheckConfigured();
  });
}

void TWebView2Browser::CheckConfigured() {
  if (FScriptsPending > 0 || FConfiguredWaiters.empty()) return;
  auto waiters = std::move(FConfiguredWaiters);
  FConfiguredWaiters.clear();
  for (auto& w : waiters) w();
}

} // namespace hb::win

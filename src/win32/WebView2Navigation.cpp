// TWebView2Browser's navigations: the program's Navigate, and telling its own navigations from
// the page's by their ids as NavigationStarting and NavigationCompleted report them. Depends on
// WebView2Browser.h and WinText.h; the handlers that call in are in WebView2Handlers.h.
#include "WebView2Browser.h"
#include "WebView2LockDown.h"
#include "WinText.h"

namespace hb::win {

using namespace wv2;

namespace {
// COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED: the cloud's redirect was refused.
constexpr int32_t kRedirectFailedStatus = 15;
} // namespace

void TWebView2Browser::Navigate(const std::string& url) {
  if (!FWebView) return;
  // From this call on, the navigation under way (if any) is a replaced one.
  const unsigned call = ++FNavigateCalls;
  // Before the call: a runtime may raise NavigationStarting before Navigate returns.
  FLockState->OwnNavigation(url);
  // Each of the program's own pages starts unzoomed, whatever zoomed the last one (the runtime's
  // zoom control is off, but a zoom kept from before, or set by the runtime itself, would stay).
  if (FController) FController->put_ZoomFactor(1.0);
  HRESULT hr = FWebView->Navigate(Wide(url).c_str());
  if (SUCCEEDED(hr)) return;
  FLockState->Claims.AskRefused();
  // A refused navigation never completes by itself; report it as one that got no answer, so the
  // window shows its cover and tries again instead of waiting for good (unless a later call
  // replaced it meanwhile).
  std::weak_ptr<TWebView2Browser*> alive = FAlive;
  FQueue.Post([alive, call] {
    auto a = alive.lock();
    if (!a || !*a || !(*a)->OnNavigationCompleted) return;
    TNavCompleted nav;
    nav.Source = call == (*a)->FNavigateCalls ? nsOwn : nsReplaced;
    auto proc = (*a)->OnNavigationCompleted;
    proc(nav);
  });
}

void TWebView2Browser::NavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  // The shared state decides once for this start, whether the lock-down's handler ran first or
  // runs next: a navigation it cancels is never taken for the program's.
  FLockState->Claims.Starting(StartOf(args));
}

void TWebView2Browser::NavigationCompleted(TNavCompleted& nav) {
  // A certificate the lock-down refused in the page's origin is what a navigation that got no
  // answer met, whatever status the runtime gives it (a refused one may end as cancelled).
  TWebView2LockState& state = *FLockState;
  if (!nav.Success && nav.HttpStatus == 0 && state.CertificateStatus != 0 &&
      state.CertificateOrigin == state.Claims.Origin.Origin()) {
    nav.CertificateStatus = state.CertificateStatus;
    state.CertificateStatus = 0;
  }
  const bool cancelled = !nav.Success && nav.CertificateStatus == 0 &&
                         nav.WebErrorStatus == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
  bool redirectRefused = false;
  nav.Source = state.Claims.Completed(nav.NavigationId, cancelled, &redirectRefused);
  if (redirectRefused) nav.WebErrorStatus = kRedirectFailedStatus;
}

} // namespace hb::win

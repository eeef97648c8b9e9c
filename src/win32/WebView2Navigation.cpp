// TWebView2Browser's navigations: the program's Navigate, and telling its own navigations from
// the page's by their ids as NavigationStarting and NavigationCompleted report them. Depends on
// WebView2Browser.h and WinText.h; the handlers that call in are in WebView2Handlers.h.
#include <algorithm>

#include "WebView2Browser.h"
#include "WinText.h"

namespace hb::win {

using namespace wv2;

void TWebView2Browser::Navigate(const std::string& url) {
  if (!FWebView) return;
  // From this call on, the navigation under way (if any) is a replaced one.
  const unsigned call = ++FNavigateCalls;
  FLatestOwn = 0;
  FLatestOwnLive = false;
  FLockState->OwnNavigation(url);
  const std::wstring uri = Wide(url);
  // Waiting before the call: a runtime may raise NavigationStarting before Navigate returns.
  FOwnPending.push_back(uri);
  HRESULT hr = FWebView->Navigate(uri.c_str());
  if (SUCCEEDED(hr)) return;
  if (!FOwnPending.empty()) FOwnPending.pop_back();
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
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id))) return;
  // A redirect keeps its navigation's id: nothing new.
  if (FOwnIds.count(id)) return;
  LPWSTR raw = nullptr;
  std::wstring uri;
  if (SUCCEEDED(args->get_Uri(&raw)) && raw) {
    uri = raw;
    CoTaskMemFree(raw);
  }
  // A runtime that remembered nothing of a thousand ids would not complete them either.
  if (FOwnIds.size() > 1000) FOwnIds.clear();
  if (!FOwnPending.empty()) {
    // One of our calls. Matched by address; a runtime that spells the address its own way
    // (escaping, a trailing slash) is taken to start the oldest call still waiting.
    auto it = std::find(FOwnPending.begin(), FOwnPending.end(), uri);
    if (it == FOwnPending.end()) it = FOwnPending.begin();
    FOwnPending.erase(FOwnPending.begin(), it + 1);
    FOwnIds.insert(id);
    if (FOwnPending.empty()) {
      FLatestOwn = id;
      FLatestOwnLive = true;
    }
    return;
  }
  // The page navigates while our latest is still loading (its own redirect or reload): the
  // runtime cancels ours, and the page's navigation is now what the window will show. It
  // takes our navigation's place, so its outcome decides the cover and ends the deadline.
  if (FLatestOwnLive) {
    FOwnIds.insert(id);
    FLatestOwn = id;
  }
}

TNavSource TWebView2Browser::NavigationSource(uint64_t id, bool cancelled) {
  if (id != 0 && id == FLatestOwn) {
    // Cancelled: something replaced it (the runtime may raise this before the replacing
    // navigation's start). It stays open for a page's navigation to take its place, and says
    // nothing itself: the window's deadline still runs if nothing follows.
    if (cancelled) return nsReplaced;
    FLatestOwnLive = false;
    FOwnIds.erase(id);
    return nsOwn;
  }
  if (FOwnIds.erase(id)) return nsReplaced;
  return nsPage;
}

} // namespace hb::win

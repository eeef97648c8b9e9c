// TChromiumBrowser's navigations: the program's Page.navigate, telling its own navigations from
// the page's, and reporting how each ended. Depends on ChromiumBrowser.h, ChromiumLaunch.h (the
// start window kept for the next start) and NetErrorStatus.h; the protocol events that drive it
// are dispatched in ChromiumBrowser.cpp.
#include "ChromiumBrowser.h"
#include "ChromiumLaunch.h"
#include "NetErrorStatus.h"

namespace hb::lin {
namespace {

// Whether the browser's address of a navigation is the one we asked for: it writes an address
// without a path with "/".
bool SameAddress(const std::string& asked, const std::string& started) {
  if (asked == started) return true;
  const size_t host = asked.find("://");
  if (host == std::string::npos || asked.find('/', host + 3) != std::string::npos) return false;
  const size_t tail = asked.find_first_of("?#", host + 3);
  std::string withPath = asked;
  withPath.insert(tail == std::string::npos ? asked.size() : tail, "/");
  return withPath == started;
}

} // namespace

void TChromiumBrowser::Navigate(const std::string& url) {
  if (!FConn || FSession.empty()) return;
  FNavigated = true;
  // Commands on the session are handled in order: the cache's patterns are in place before the
  // request, and while the set-up is unanswered, the document's response is held.
  if (FSetupPending > 0) FHoldingDocuments = true;
  FlushFetchEnable();
  ++FNavigatesUnanswered;
  FLockDown.OwnNavigation(url);
  const uint64_t seq = ++FOwnSeq;
  FPendingOwn.emplace_back(seq, url);
  FConn->Send("Page.navigate", "{\"url\":" + JsonQuote(url) + "}", FSession,
              [this, token = std::weak_ptr<int>(FIdentity), generation = FSetupGeneration,
               seq](const TDevToolsReply& r) {
                if (token.expired() || generation != FSetupGeneration) return;
                if (FNavigatesUnanswered > 0) --FNavigatesUnanswered;
                std::erase_if(FPendingOwn, [seq](const auto& e) { return e.first == seq; });
                if (!r.Result) return;
                std::string error = JsonString(*r.Result, "errorText");
                std::string loader = JsonString(*r.Result, "loaderId");
                // The browser may have written the address otherwise than we did: its answer
                // names the navigation for sure.
                if (FNav.Active && !loader.empty() && loader == FNav.LoaderId) FNav.OwnSeq = seq;
                if (error.empty() || error == "net::ERR_ABORTED") return;
                // The page events may already have reported this navigation.
                if (FNav.Active && !loader.empty() && loader != FNav.LoaderId) return;
                if (!FNav.Active && !loader.empty() && loader == FNav.LoaderId) return;
                FNav.Active = true;
                FNav.OwnSeq = seq;
                FinishNavigation(false, WebErrorStatusOf(error));
              });
  // After the command: the files' writes may wait for the disk.
  RememberStart(url);
}

void TChromiumBrowser::RememberStart(const std::string&) {
  if (FProfileFolder.empty()) return;
  const TRect window = FBounds ? FBounds() : FLaunchBounds;
  if (!(window == FSavedWindow) && SaveStartWindow(FProfileFolder, window)) FSavedWindow = window;
}

void TChromiumBrowser::NavigationStarted(const std::string& loaderId, const std::string& url) {
  // Before the window asks for its first page, only a start page can be navigating.
  if (!FNavigated || loaderId.empty()) return;
  // Told twice, or over already with its outcome reported.
  if (FNav.LoaderId == loaderId || FPageNav.LoaderId == loaderId) return;
  bool own = false;
  for (const auto& [seq, address] : FPendingOwn)
    if (SameAddress(address, url)) own = true;
  if (!own && FNav.Active && FNav.OwnSeq != 0) {
    FPageNav = {};
    FPageNav.Active = true;
    FPageNav.LoaderId = loaderId;
    return;
  }
  FPageNav = {};
  FNav = {};
  FNav.Active = true;
  FNav.LoaderId = loaderId;
  FCrashReported = false;
  // Ours when it goes where one of our commands still unanswered goes (the answer confirms it).
  for (const auto& [seq, own] : FPendingOwn)
    if (SameAddress(own, url)) FNav.OwnSeq = seq;
}

void TChromiumBrowser::FinishNavigation(bool success, int32_t webError) {
  if (!FNav.Active) return;
  FNav.Active = false;
  TNavCompleted nav;
  nav.HttpStatus = FNav.HttpStatus;
  nav.Success = success && (nav.HttpStatus == 0 || nav.HttpStatus < 400);
  nav.WebErrorStatus = nav.Success ? 0 : webError;
  nav.NavigationId = ++FNavigationCount;
  nav.Source = FNav.OwnSeq == 0 ? nsPage : FNav.OwnSeq == FOwnSeq ? nsOwn : nsReplaced;
  nav.Uri = FNav.Url;
  nav.CertificateStatus = FNav.CertificateStatus;
  if (OnNavigationCompleted) OnNavigationCompleted(nav);
}

} // namespace hb::lin

#pragma once
// Which top-level navigation is the program's own, for a browser that names each navigation by
// an id and raises its start once to every handler registered for it (WebView2). The lock-down
// and the adapter each have a handler for the start and the runtime runs them in an order of its
// own: whichever runs first decides, and the other gets the same answer. So a navigation the
// lock-down refuses is never taken for the program's, and the program's completion is matched by
// its id alone.
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "IBrowser.h"
#include "display/PageOrigin.h"

namespace hb {

enum TStartVerdict {
  svOwn,             // the program's navigation, or a redirect of it that may go on
  svPage,            // the page's (or a person's), within the page's origin
  svHistory,         // back or forward: refused
  svExternal,        // an address another program would open: refused
  svOtherSite,       // another origin than the page's: refused
  svRedirectRefused, // a redirect of the program's navigation past the bound or off the web
};

constexpr bool Refused(TStartVerdict v) {
  return v != svOwn && v != svPage;
}

// One start of a top-level navigation as the runtime raised it.
struct TNavStart {
  const void* Event = nullptr; // the runtime's arguments object: the same for every handler
  uint64_t Id = 0;
  std::string Uri;
  bool Redirected = false;  // a redirect of the navigation with this id
  bool HistoryStep = false; // back or forward
};

class TOwnNavigations {
 public:
  // The page's origin, moved by the program's navigations and their redirects.
  TPageOrigin Origin;

  // The program is about to ask for url (before the call: the runtime may raise the start
  // before the call returns).
  void Asking(const std::string& url);
  // The runtime refused the call: nothing of it will start.
  void AskRefused();
  // A top-level navigation starts or is redirected.
  TStartVerdict Starting(const TNavStart& start);
  // A top-level navigation completed; cancelled: stopped before it got an answer. A navigation of
  // the program's whose redirect was refused ends there, as its own (redirectRefused is then
  // set): nothing else will take its place.
  TNavSource Completed(uint64_t id, bool cancelled, bool* redirectRefused = nullptr);
  // The program's latest navigation is under way (started or asked for, not yet completed).
  bool OwnUnderway() const { return !FAsked.empty() || FLatestLive; }
  uint64_t LatestOwn() const { return FLatestOwn; }

 private:
  TStartVerdict Decide(const TNavStart& start);

  std::deque<std::string> FAsked; // addresses asked for whose start has not come yet
  std::set<uint64_t> FOwnIds;     // every navigation of the program's not yet completed
  uint64_t FLatestOwn = 0;
  bool FLatestLive = false;    // the latest has not completed yet (or only as cancelled)
  bool FLatestRefused = false; // a redirect of the latest was refused
  // An allowed navigation of the page that started while the program's was under way: if the
  // program's ends as cancelled, this one shows the page in its place.
  uint64_t FStandIn = 0;
  // The last start decided, so that a second handler of the same start gets the same answer.
  const void* FLastEvent = nullptr;
  uint64_t FLastId = 0;
  std::string FLastUri;
  TStartVerdict FLastVerdict = svPage;
};

} // namespace hb

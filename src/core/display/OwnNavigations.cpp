#include "display/OwnNavigations.h"

#include <algorithm>

#include "display/BrowserHost.h"

namespace hb {

namespace {

// The schemes the browser handles itself (a javascript: link runs in the page). Any other
// (mailto:, ms-settings:, search-ms: ...) hands the address to another program on the computer.
bool IsWebScheme(const std::string& uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string::npos) return true; // not an address with a scheme: nothing to launch
  std::string scheme = uri.substr(0, colon);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* web : {"http", "https", "about", "data", "blob", "javascript"})
    if (scheme == web) return true;
  return false;
}

// A runtime that remembered nothing of a thousand ids would not complete them either.
constexpr size_t kMaxRemembered = 1000;

} // namespace

void TOwnNavigations::Asking(const std::string& url) {
  FAsked.push_back(url);
  Origin.OwnNavigation(url);
  FLatestOwn = 0;
  FLatestLive = false;
  FStandIn = 0;
}

void TOwnNavigations::AskRefused() {
  if (!FAsked.empty()) FAsked.pop_back();
}

TStartVerdict TOwnNavigations::Starting(const TNavStart& start) {
  if (start.Event && start.Event == FLastEvent && start.Id == FLastId && start.Uri == FLastUri)
    return FLastVerdict;
  const TStartVerdict verdict = Decide(start);
  FLastEvent = start.Event;
  FLastId = start.Id;
  FLastUri = start.Uri;
  FLastVerdict = verdict;
  return verdict;
}

TStartVerdict TOwnNavigations::Decide(const TNavStart& start) {
  if (start.Redirected && FOwnIds.count(start.Id)) {
    // Only the latest moves the page's origin; one that a newer call replaced goes nowhere.
    if (start.Id != FLatestOwn) return svRedirectRefused;
    if (Origin.OwnRedirect(start.Uri)) return svOwn;
    FLatestRefused = true;
    return svRedirectRefused;
  }
  if (!start.Redirected && !FAsked.empty() && !start.HistoryStep && !FOwnIds.count(start.Id)) {
    // One of our calls. Matched by address; a runtime that spells the address its own way
    // (escaping, a trailing slash) is taken to start the oldest call still waiting.
    auto it = std::find(FAsked.begin(), FAsked.end(), start.Uri);
    if (it == FAsked.end()) it = FAsked.begin();
    FAsked.erase(FAsked.begin(), it + 1);
    if (FOwnIds.size() > kMaxRemembered) FOwnIds.clear();
    FOwnIds.insert(start.Id);
    if (FAsked.empty()) {
      FLatestOwn = start.Id;
      FLatestLive = true;
      FLatestRefused = false;
      FStandIn = 0;
    }
    return svOwn;
  }
  if (FOwnIds.count(start.Id)) return svOwn; // told again without the redirect mark
  TStartVerdict verdict = svPage;
  if (start.HistoryStep)
    verdict = svHistory;
  else if (!IsWebScheme(start.Uri))
    verdict = svExternal;
  else if (!Origin.Allows(start.Uri))
    verdict = svOtherSite;
  // The page navigates while the program's latest is still loading (its own redirect, a reload):
  // should the runtime cancel ours for it, this one shows the page in its place.
  if (verdict == svPage && FLatestLive && !start.Redirected) FStandIn = start.Id;
  return verdict;
}

TNavSource TOwnNavigations::Completed(uint64_t id, bool cancelled, bool* redirectRefused) {
  if (redirectRefused) *redirectRefused = false;
  if (id != 0 && id == FLatestOwn && FLatestLive) {
    if (cancelled && FLatestRefused) {
      FLatestLive = false;
      FOwnIds.erase(id);
      FStandIn = 0;
      if (redirectRefused) *redirectRefused = true;
      return nsOwn;
    }
    if (cancelled) {
      // Something replaced it (the runtime may say so before the replacing navigation starts).
      // It stays open for a page's navigation to take its place, and says nothing itself: the
      // window's deadline still runs if nothing follows.
      return nsReplaced;
    }
    FLatestLive = false;
    FOwnIds.erase(id);
    FStandIn = 0;
    return nsOwn;
  }
  if (id != 0 && id == FStandIn) {
    FStandIn = 0;
    // A stand-in that ended as cancelled showed nothing: the program's own may still come.
    if (cancelled || !FLatestLive) return nsPage;
    // The page's navigation replaced the program's: its outcome decides the cover.
    FLatestLive = false;
    FOwnIds.erase(FLatestOwn);
    return nsOwn;
  }
  if (FOwnIds.erase(id)) return nsReplaced;
  return nsPage;
}

} // namespace hb

#include "display/PageOrigin.h"

#include "display/BrowserHost.h"

namespace hb {

void TPageOrigin::OwnNavigation(const std::string& url) {
  FRedirects = 0;
  const std::string origin = OriginOf(url);
  // An address without an origin (the program never asks for one) leaves the rule as it was.
  if (origin.empty()) return;
  FOrigin = origin;
  FAsked = origin;
}

bool TPageOrigin::OwnRedirect(const std::string& url) {
  const std::string origin = OriginOf(url);
  // Only the web's own schemes: a redirect to file:, data: or another program's scheme is not a
  // page of the cloud's.
  if (origin.empty() || FRedirects >= kMaxOwnRedirects) return false;
  ++FRedirects;
  FOrigin = origin;
  return true;
}

bool TPageOrigin::Allows(const std::string& url) const {
  return FOrigin.empty() || OriginOf(url) == FOrigin;
}

std::string OwnRedirectRefusedText(const std::string& url, int redirects) {
  const std::string origin = OriginOf(url);
  if (origin.empty())
    return "机位图页面跳转到的不是网页地址，已停止 " + url.substr(0, url.find(':') + 1);
  return "机位图页面跳转超过 " + std::to_string(redirects) + " 次，已停止 " + origin;
}

std::string OwnLandingText(const std::string& askedOrigin, const std::string& landedOrigin) {
  return "机位图页面从 " + askedOrigin + " 跳转到了 " + landedOrigin + "，页面此后只能停留在 " +
         landedOrigin;
}

} // namespace hb

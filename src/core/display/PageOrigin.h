#pragma once
// The origin the display's page may stay in, one rule for both shells' lock-downs. Each of the
// program's own navigations sets it anew from the address asked for; a redirect of that
// navigation carries it along to where the redirect leads, so the page is held to the origin
// where the program's navigation landed (a cloud that sends its display page from http to
// https, from a bare host to "www.", or to another port still shows its map). The page's own
// navigations never move it.
#include <string>

namespace hb {

class TPageOrigin {
 public:
  // The most redirects one navigation of the program's may take; browsers stop at about twenty,
  // a cloud that needs more than a few is broken.
  static constexpr int kMaxOwnRedirects = 10;

  // The program asks for url: its origin is the page's from now on, and no redirect is counted.
  void OwnNavigation(const std::string& url);
  // The program's latest navigation is redirected to url. True when it may go on: an http or
  // https address within the bound; the page's origin is then url's. False when it must be
  // refused; the origin stays.
  bool OwnRedirect(const std::string& url);
  // Whether the page (not the program) may lead the top-level document to url: only within the
  // origin. Before the program's first navigation (the browser's own start page) anything may.
  bool Allows(const std::string& url) const;

  const std::string& Origin() const { return FOrigin; }
  // The origin of the address the program last asked for.
  const std::string& AskedOrigin() const { return FAsked; }
  int Redirects() const { return FRedirects; }

 private:
  std::string FOrigin;
  std::string FAsked;
  int FRedirects = 0;
};

// The log line of a redirect of the program's navigation that was refused.
std::string OwnRedirectRefusedText(const std::string& url, int redirects);
// The log line of the program's navigation landing in another origin than the one asked for.
std::string OwnLandingText(const std::string& askedOrigin, const std::string& landedOrigin);

} // namespace hb

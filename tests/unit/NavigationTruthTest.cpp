// The program's own navigation: where it may land (redirects), which completion is its own
// whatever order the runtime runs its handlers in, and what a certificate error says.
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "display/BrowserHost.h"
#include "display/OwnNavigations.h"
#include "display/PageOrigin.h"

namespace hb::test {

TEST(PageOrigin, TheProgramsNavigationCarriesTheOriginAlongItsRedirects) {
  // Steps: 'o' the program asks for an address, 'r' its navigation is redirected there; then
  // whether the redirect may go on and the page's origin after the step.
  struct TStep {
    char Kind;
    const char* Url;
    bool Goes;
    const char* Origin;
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  };
  const TCase cases[] = {
      {"http to https",
       {{'o', "http://cloud.example/seatmap/display?m=1", true, "http://cloud.example"},
        {'r', "https://cloud.example/seatmap/display?m=1", true, "https://cloud.example"}}},
      {"bare host to www",
       {{'o', "https://cloud.example/d", true, "https://cloud.example"},
        {'r', "https://www.cloud.example/d", true, "https://www.cloud.example"}}},
      {"another port, then back to the first",
       {{'o', "http://127.0.0.1:8080/d", true, "http://127.0.0.1:8080"},
        {'r', "http://127.0.0.1:9090/d", true, "http://127.0.0.1:9090"},
        {'r', "http://127.0.0.1:8080/e", true, "http://127.0.0.1:8080"}}},
      {"off the web: refused, the origin stays",
       {{'o', "http://cloud.example/d", true, "http://cloud.example"},
        {'r', "file:///etc/passwd", false, "http://cloud.example"},
        {'r', "data:text/html,x", false, "http://cloud.example"},
        {'r', "ms-settings:display", false, "http://cloud.example"}}},
      {"the program's next navigation starts anew from its own address",
       {{'o', "http://a.example/d", true, "http://a.example"},
        {'r', "http://b.example/d", true, "http://b.example"},
        {'o', "http://a.example/d?m=2", true, "http://a.example"}}},
  };
  for (const auto& c : cases) {
    TPageOrigin origin;
    for (const auto& s : c.Steps) {
      if (s.Kind == 'o')
        origin.OwnNavigation(s.Url);
      else
        EXPECT_EQ(origin.OwnRedirect(s.Url), s.Goes) << c.Name << ": " << s.Url;
      EXPECT_EQ(origin.Origin(), s.Origin) << c.Name << ": " << s.Url;
    }
  }
}

TEST(PageOrigin, RedirectsAreBoundedPerNavigationAndTheSourceOriginIsAnotherSiteAfterwards) {
  TPageOrigin origin;
  EXPECT_TRUE(origin.Allows("http://anything.example/")) << "before any navigation of ours";
  origin.OwnNavigation("http://a.example/d");
  for (int i = 0; i < TPageOrigin::kMaxOwnRedirects; ++i)
    EXPECT_TRUE(origin.OwnRedirect("http://hop" + std::to_string(i) + ".example/")) << i;
  EXPECT_FALSE(origin.OwnRedirect("http://one-too-many.example/"));
  EXPECT_EQ(origin.Origin(), "http://hop9.example");
  EXPECT_TRUE(origin.Allows("http://hop9.example/other"));
  // The address asked for is now another site for the page.
  EXPECT_FALSE(origin.Allows("http://a.example/d"));
  EXPECT_EQ(origin.AskedOrigin(), "http://a.example");
  // A new navigation of the program's has its own count.
  origin.OwnNavigation("http://a.example/d");
  EXPECT_TRUE(origin.OwnRedirect("http://b.example/"));
  EXPECT_NE(OwnRedirectRefusedText("http://c.example/x", 10).find("http://c.example"),
            std::string::npos);
  EXPECT_EQ(OwnRedirectRefusedText("mailto:a@b", 1).find("a@b"), std::string::npos)
      << "another program's address is logged by its scheme only";
}

// One runtime event as the lock-down's and the adapter's handlers each see it, in either order.
struct TRuntime {
  TOwnNavigations Claims;
  std::vector<int> Events; // keeps each event's arguments object at its own address
  std::vector<uint64_t> Cancelled;

  // Both handlers of one start; the lock-down cancels what is refused. Returns the verdict
  // the adapter saw.
  TStartVerdict Start(uint64_t id, const std::string& uri, bool lockDownFirst,
                      bool redirected = false, bool history = false) {
    Events.reserve(64);
    Events.push_back(0);
    const TNavStart start{&Events.back(), id, uri, redirected, history};
    TStartVerdict adapter = svPage;
    auto lockDown = [&] {
      if (Refused(Claims.Starting(start))) Cancelled.push_back(id);
    };
    if (lockDownFirst) lockDown();
    adapter = Claims.Starting(start);
    if (!lockDownFirst) lockDown();
    return adapter;
  }
};

TEST(OwnNavigations, ACancelledNavigationNeverTakesTheProgramsPlaceInEitherHandlerOrder) {
  for (const bool lockDownFirst : {true, false}) {
    SCOPED_TRACE(lockDownFirst ? "lock-down first" : "adapter first");
    TRuntime rt;
    const std::string map = "http://127.0.0.1:8080/seatmap/display?NetBarId=1001&embed=1&m=1";
    rt.Claims.Asking(map);
    EXPECT_EQ(rt.Start(1, map, lockDownFirst), svOwn);
    // While the map loads, the page tries another site, another program, and history.
    EXPECT_EQ(rt.Start(2, "http://127.0.0.1:9/elsewhere", lockDownFirst), svOtherSite);
    EXPECT_EQ(rt.Start(3, "mailto:someone@example.com", lockDownFirst), svExternal);
    EXPECT_EQ(rt.Start(4, "http://127.0.0.1:8080/back", lockDownFirst, false, true), svHistory);
    EXPECT_EQ(rt.Cancelled, (std::vector<uint64_t>{2, 3, 4}));
    // Their cancellations come first or last: none of them is the program's, and the map's own
    // completion is.
    EXPECT_EQ(rt.Claims.Completed(2, true), nsPage);
    EXPECT_EQ(rt.Claims.Completed(3, true), nsPage);
    EXPECT_EQ(rt.Claims.Completed(1, false), nsOwn);
    EXPECT_EQ(rt.Claims.Completed(4, true), nsPage);
    EXPECT_FALSE(rt.Claims.OwnUnderway());
  }
}

TEST(OwnNavigations, ARedirectOfTheProgramsNavigationKeepsItsIdAndMovesTheOrigin) {
  for (const bool lockDownFirst : {true, false}) {
    SCOPED_TRACE(lockDownFirst ? "lock-down first" : "adapter first");
    TRuntime rt;
    rt.Claims.Asking("http://127.0.0.1:8080/d");
    EXPECT_EQ(rt.Start(7, "http://127.0.0.1:8080/d", lockDownFirst), svOwn);
    EXPECT_EQ(rt.Start(7, "https://127.0.0.1:9443/d", lockDownFirst, true), svOwn);
    EXPECT_TRUE(rt.Cancelled.empty());
    EXPECT_EQ(rt.Claims.Origin.Origin(), "https://127.0.0.1:9443");
    EXPECT_EQ(rt.Claims.Completed(7, false), nsOwn);
    // The page's later navigations are held to where it landed: its source is another site.
    EXPECT_EQ(rt.Start(8, "http://127.0.0.1:8080/d", lockDownFirst), svOtherSite);
    EXPECT_EQ(rt.Start(9, "https://127.0.0.1:9443/news", lockDownFirst), svPage);
    // The page's own navigation may not be redirected out of the origin either.
    EXPECT_EQ(rt.Start(9, "http://127.0.0.1:8080/d", lockDownFirst, true), svOtherSite);
  }
  // A redirect loop ends at the bound: the eleventh is refused.
  TRuntime rt;
  rt.Claims.Asking("http://a.example/d");
  EXPECT_EQ(rt.Start(1, "http://a.example/d", true), svOwn);
  for (int i = 0; i < TPageOrigin::kMaxOwnRedirects; ++i)
    EXPECT_EQ(rt.Start(1, i % 2 ? "http://a.example/d" : "http://b.example/d", true, true), svOwn);
  EXPECT_EQ(rt.Start(1, "http://c.example/d", true, true), svRedirectRefused);
  // Its cancellation ends the program's navigation as a failed one at once, not after the
  // deadline: no page will take its place.
  bool refused = false;
  EXPECT_EQ(rt.Claims.Completed(1, true, &refused), nsOwn);
  EXPECT_TRUE(refused);
}

TEST(OwnNavigations, APageNavigationThatReplacesTheProgramsShowsThePageInItsPlace) {
  TRuntime rt;
  rt.Claims.Asking("http://a.example/d");
  EXPECT_EQ(rt.Start(1, "http://a.example/d", false), svOwn);
  // The page reloads itself while loading: the runtime cancels ours for it.
  EXPECT_EQ(rt.Start(2, "http://a.example/d#reloaded", false), svPage);
  EXPECT_EQ(rt.Claims.Completed(1, true), nsReplaced);
  EXPECT_EQ(rt.Claims.Completed(2, false), nsOwn);
  // A newer call of the program's replaces an older one: the older's completion is replaced.
  rt.Claims.Asking("http://a.example/d?m=1");
  EXPECT_EQ(rt.Start(3, "http://a.example/d?m=1", true), svOwn);
  rt.Claims.Asking("http://a.example/d?m=2");
  EXPECT_EQ(rt.Start(4, "http://a.example/d?m=2", true), svOwn);
  EXPECT_EQ(rt.Claims.Completed(3, true), nsReplaced);
  EXPECT_EQ(rt.Claims.Completed(4, false), nsOwn);
  // A call the runtime refused never starts; the next one is still matched.
  rt.Claims.Asking("http://a.example/d?m=3");
  rt.Claims.AskRefused();
  EXPECT_FALSE(rt.Claims.OwnUnderway());
}

TEST(BrowserHost, HttpDatesAndUtcTimes) {
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777000);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777000);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777000);
  for (const char* bad :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 CET", "Sun, 06 Foo 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT trailing"})
    EXPECT_EQ(ParseHttpDate(bad), -1) << bad;
  EXPECT_EQ(UtcText(784111777000), "1994-11-06 08:49:37 UTC");
  EXPECT_EQ(UtcText(1765324800000), "2025-12-10 00:00:00 UTC");
  EXPECT_EQ(UtcText(951782400000), "2000-02-29 00:00:00 UTC");
  const int64_t day = kClockSkewLimitMs;
  EXPECT_EQ(ClockSkewText(1765324800000, 1765324800000 - day), "");
  EXPECT_EQ(ClockSkewText(1765324800000, 1765324800000 + day), "");
  EXPECT_NE(ClockSkewText(1765324800000, 1765324800000 + day + 1000).find("慢"), std::string::npos);
  EXPECT_NE(ClockSkewText(1765324800000 + 3 * day, 1765324800000).find("快 3.0 天"),
            std::string::npos);
}

TEST_F(TFormFixture, ACertificateErrorHasItsOwnWordsAndTheComputersTimeInTheLog) {
  // Either the runtime's certificate event named it, or the completion's own status is one of
  // the certificate numbers (older runtimes); a network failure keeps its words.
  struct TCase {
    int32_t WebError;
    int32_t Certificate;
    const char* Title;
    const char* Logged;
  } cases[] = {
      {2, 0, kCertificateTitle, "证书错误 CertificateExpired WebErrorStatus=2"},
      {5, 0, kCertificateTitle, "证书错误 CertificateIsInvalid WebErrorStatus=5"},
      {1, 0, kCertificateTitle, "证书错误 CertificateCommonNameIsIncorrect WebErrorStatus=1"},
      {14, 5, kCertificateTitle, "证书错误 CertificateIsInvalid WebErrorStatus=5"},
      {0, 4, kCertificateTitle, "证书错误 CertificateRevoked WebErrorStatus=4"},
      {12, 0, kCloudUnreachableTitle, "打开机位图失败 WebErrorStatus=12"},
      {6, 0, kCloudUnreachableTitle, "打开机位图失败 WebErrorStatus=6"},
  };
  for (const auto& c : cases) {
    const std::string trace = std::to_string(c.WebError) + "/" + std::to_string(c.Certificate);
    Start();
    const size_t logSize = Log().size();
    const size_t navigations = Browser.Navigations.size();
    TNavCompleted nav;
    nav.WebErrorStatus = c.WebError;
    nav.CertificateStatus = c.Certificate;
    Browser.OnNavigationCompleted(nav);
    EXPECT_TRUE(Host.Cover) << trace;
    EXPECT_EQ(Form->CoverTitle(), c.Title) << trace;
    if (std::string(c.Title) == kCertificateTitle) {
      EXPECT_EQ(Form->CoverDetail(), kCertificateDetail);
    }
    EXPECT_EQ(Form->CoverHint(), "30 秒后自动重试 · 右键可退出") << trace;
    const std::string logged = Log().substr(logSize);
    EXPECT_NE(logged.find("[M104-"), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.Logged), std::string::npos) << trace << ": " << logged;
    if (std::string(c.Title) == kCertificateTitle) {
      EXPECT_NE(logged.find("电脑时间 2025-12-10 00:00:00 UTC"), std::string::npos) << logged;
    }
    // The certificate may be renewed, or the clock set right: tried again like any other.
    Clock.Advance(30000);
    EXPECT_EQ(Browser.Navigations.size(), navigations + 1) << trace;
  }
}

TEST_F(TFormFixture, TheLogSaysWhereTheMapLandedAndWhenTheClockIsFarFromTheClouds) {
  TResolveResult answer = Success(ThreeStoreMaps());
  answer.CloudDate = "Sun, 07 Dec 2025 00:00:00 GMT"; // three days before the computer's clock
  SetAnswer(answer);
  Start();
  std::string log = Log();
  EXPECT_NE(log.find("这台电脑的时钟比云端快 3.0 天"), std::string::npos) << log;
  ASSERT_FALSE(Browser.Navigations.empty());
  // The map's own navigation lands at another origin than the one asked for.
  size_t logSize = Log().size();
  Browser.FireNavigation(true, 0, 200, nsOwn, "https://www.cloud.example.cn/seatmap/display?m=1");
  EXPECT_FALSE(Host.Cover);
  EXPECT_NE(Log().substr(logSize).find(
                "机位图页面从 https://cloud.example.cn 跳转到了 https://www.cloud.example.cn"),
            std::string::npos)
      << Log().substr(logSize);
  // Where it was asked for: nothing to say.
  logSize = Log().size();
  Browser.FireNavigation(true, 0, 200, nsOwn, Browser.Navigations.back());
  EXPECT_EQ(Log().substr(logSize), "");
  // A clock within a day of the cloud's says nothing either.
  answer.CloudDate = "Tue, 09 Dec 2025 01:00:00 GMT";
  SetAnswer(answer);
  logSize = Log().size();
  Start();
  EXPECT_EQ(Log().substr(logSize).find("时钟"), std::string::npos) << Log().substr(logSize);
}

} // namespace hb::test

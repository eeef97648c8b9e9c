// The display window always ends up with its page or a countdown: the first navigation waits for
// the browser's set-up, a navigation that never finishes runs into a deadline (twice in a row: a
// new browser), a page that stops answering with nobody at the screen is replaced, a hung page the
// browser reports makes one episode that ends in a new browser when the page stays hung, crashes
// that repeat back off, and a view left blank after a GPU exit is reloaded, then made anew.
#include <algorithm>

#include "FakeResourceRequest.h"
#include "FormFixture.h"
#include "shell/GatewayCache.h"

namespace hb {
namespace {

using test::TFormFixture;

constexpr const char* kFirstUrl =
    "https://cloud.example.cn/seatmap/display?NetBarId=1001&embed=1&m=11";

using test::Count;

TEST_F(TFormFixture, FirstNavigationWaitsForTheSetUpUnlessTheBrowserHoldsThePage) {
  Browser.AutoConfirm = false;
  // A browser that holds pages back until its set-up is answered gets the map at once, one that
  // does not only after its answer; resolution first, then the browser, and the other way round.
  for (bool holds : {false, true})
    for (bool resolvedFirst : {true, false}) {
      SCOPED_TRACE(std::string(holds ? "holds" : "does not hold") +
                   (resolvedFirst ? ", resolved first" : ", created first"));
      Browser.HoldsPages = holds;
      Browser.Navigations.clear();
      Make();
      Form->FirstShow();
      if (resolvedFirst) Deliver();
      Browser.FireCreated(0);
      if (!resolvedFirst) Deliver();
      EXPECT_EQ(Browser.Scripts.size(), 3u);
      EXPECT_FALSE(Form->BrowserReady());
      EXPECT_EQ(Browser.Navigations.size(), holds ? 1u : 0u);
      Browser.FireConfigured();
      EXPECT_TRUE(Form->BrowserReady());
      EXPECT_EQ(Browser.Navigations, std::vector<std::string>{kFirstUrl}); // exactly once
      EXPECT_TRUE(Form->NavigationDeadlineRunning());                      // the navigation's own
      Browser.FireNavigation(true, 0, 200);
      EXPECT_FALSE(Host.Cover);
      EXPECT_FALSE(Form->NavigationDeadlineRunning());
    }
}

TEST_F(TFormFixture, BrowserThatHoldsPagesStillEndsAnUnansweredSetUpInANewBrowser) {
  Browser.AutoConfirm = false;
  Browser.HoldsPages = true;
  Start();
  ASSERT_EQ(Browser.Navigations.size(), 1u);
  // The page cannot arrive without the set-up; the wait is the set-up's, not the cloud's.
  Clock.Advance(kNavigationDeadlineMs);
  EXPECT_NE(Log().find("浏览器没有在 60 秒内完成设置"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("[M104-"), std::string::npos) << Log();
  Clock.Advance(30000);
  EXPECT_EQ(Browser.Creates, 2);
  Browser.FireCreated(0);
  EXPECT_EQ(Browser.Navigations.size(), 2u);
  Browser.FireConfigured();
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
}

TEST_F(TFormFixture, PageFailingBeforeTheSetUpIsAnsweredCountsDownOnce) {
  Browser.AutoConfirm = false;
  Browser.HoldsPages = true;
  Start();
  Browser.FireNavigation(false, 12, 0); // the cloud cannot be reached; no page to hold back
  EXPECT_EQ(Form->CoverTitle(), "连不上云端");
  EXPECT_TRUE(Form->NavigationDeadlineRunning()); // still watching the set-up
  Browser.FireConfigured();
  EXPECT_EQ(Browser.Navigations.size(), 1u); // the countdown decides when to try again
  EXPECT_FALSE(Form->NavigationDeadlineRunning());
  Clock.Advance(30000);
  EXPECT_EQ(Browser.Navigations.size(), 2u);
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
  EXPECT_EQ(Count(Log(), "[M104-"), 1u);
}

TEST_F(TFormFixture, RecreatedBrowserWaitsForItsOwnConfirmation) {
  Browser.AutoConfirm = false;
  Start();
  Browser.FireConfigured();
  ASSERT_EQ(Browser.Navigations.size(), 1u);
  Browser.FireNavigation(true, 0, 200);

  Browser.FireProcessFailed(pfBrowserProcessExited);
  Clock.Advance(30000);
  ASSERT_EQ(Browser.Creates, 2);
  Browser.FireCreated(0);
  // A confirmation the old web view still had pending belongs to it, not to the new one.
  Browser.FireProcessFailed(pfBrowserProcessExited);
  std::vector<std::function<void()>> stale;
  Clock.Advance(30000);
  Browser.FireCreated(0);
  stale = Browser.ConfiguredWaiters;
  Browser.FireProcessFailed(pfBrowserProcessExited);
  for (auto& w : stale) w();
  EXPECT_FALSE(Form->BrowserReady());
  EXPECT_EQ(Browser.Navigations.size(), 1u);

  Clock.Advance(30000);
  Browser.FireCreated(0);
  EXPECT_EQ(Browser.Navigations.size(), 1u);
  Browser.FireConfigured();
  EXPECT_EQ(Browser.Navigations.size(), 2u);
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
}

TEST_F(TFormFixture, SetUpNeverConfirmedEndsInANewBrowser) {
  Browser.AutoConfirm = false;
  Start();
  Clock.Advance(kNavigationDeadlineMs - 1);
  EXPECT_EQ(Log().find("[M105-"), std::string::npos);
  Clock.Advance(1);
  EXPECT_NE(Log().find("浏览器没有在 60 秒内完成设置"), std::string::npos) << Log();
  EXPECT_TRUE(Host.Cover);
  EXPECT_EQ(Form->CoverTitle(), "机位图页面出错了");
  EXPECT_TRUE(Form->RetryVisible());
  Clock.Advance(30000);
  EXPECT_EQ(Browser.Creates, 2);
  Browser.FireCreated(0);
  Browser.FireConfigured();
  EXPECT_EQ(Browser.Navigations, std::vector<std::string>{kFirstUrl});
}

TEST_F(TFormFixture, NavigationWithoutAnOutcomeRunsIntoTheDeadline) {
  Start();
  ASSERT_EQ(Browser.Navigations.size(), 1u);
  EXPECT_TRUE(Form->NavigationDeadlineRunning());
  Clock.Advance(kNavigationDeadlineMs - 1);
  EXPECT_EQ(Form->CoverTitle(), "正在打开机位图");
  Clock.Advance(1);
  // As if the cloud had not answered: M104 with WebView2's "timeout" status and the countdown.
  EXPECT_NE(Log().find("打开机位图失败 WebErrorStatus=7"), std::string::npos) << Log();
  EXPECT_EQ(Form->CoverTitle(), "连不上云端");
  EXPECT_EQ(Form->CoverHint(), "30 秒后自动重试 · 右键可退出");
  EXPECT_FALSE(Form->NavigationDeadlineRunning());
  Clock.Advance(30000);
  ASSERT_EQ(Browser.Navigations.size(), 2u);
  EXPECT_TRUE(Form->NavigationDeadlineRunning()); // each navigation has its own deadline
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
  EXPECT_FALSE(Form->NavigationDeadlineRunning());
  Clock.Advance(10 * kNavigationDeadlineMs);
  EXPECT_EQ(Count(Log(), "[M104-"), 1u);
  EXPECT_EQ(Browser.Navigations.size(), 2u);
}

// A slow gateway: the page waits for a resource the cache holds (a real fetch thread blocked in
// the gateway's answer). The deadline is put off while the cache holds it, by at most the cache's
// longest hold; once the gateway answers the page finishes, and a page that still does not is
// declared unanswered when the extension runs out, or one step after the cache went quiet.
TEST_F(TFormFixture, DeadlineWaitsForRequestsTheGatewayCacheHolds) {
  std::mutex gateMutex;
  std::condition_variable gate;
  bool open = false;
  std::atomic<int> asked{0};
  auto release = [&] {
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      open = true;
    }
    gate.notify_all();
  };
  Settings.Gateway = "192.168.1.10";
  TFormPorts p = Ports();
  p.NewHttp = [&] {
    auto client = std::make_unique<test::TFakeHttpClient>();
    client->SetHandler([&](const THttpRequest&) {
      ++asked;
      std::unique_lock<std::mutex> lock(gateMutex);
      gate.wait(lock, [&] { return open; });
      // An answer the cache does not take (the page then asks the cloud), without a pause.
      return test::TFakeHttpClient::Answer(500, "");
    });
    return std::unique_ptr<IHttpClient>(std::move(client));
  };
  Settle();
  Form = std::make_unique<THallBoardForm>(std::move(p));
  Form->FirstShow();
  Browser.FireCreated(0);
  Deliver();
  ASSERT_EQ(Browser.Navigations.size(), 1u);
  ASSERT_TRUE(Browser.ResourceHandler);
  auto request = std::make_shared<test::TFakeResourceRequest>(
      "https://cloud.example.cn/shop/catalog-version?NetBarId=1001");
  Browser.ResourceHandler(request);
  for (int i = 0; i < 10000 && asked == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(asked, 1);
  ASSERT_EQ(GatewayFetchesInFlight(), 1);
  // Past the plain deadline, and up to just before the longest hold has also passed: still the
  // starting cover, no M104.
  Clock.Advance(kNavigationDeadlineMs + kCacheLongestHoldMs - kDeadlineRecheckMs);
  EXPECT_EQ(Log().find("[M104-"), std::string::npos) << Log();
  EXPECT_EQ(Form->CoverTitle(), "正在打开机位图");
  EXPECT_TRUE(Form->NavigationDeadlineRunning());
  // The extension is bounded even while the gateway keeps holding.
  Clock.Advance(kDeadlineRecheckMs);
  EXPECT_EQ(Count(Log(), "[M104-"), 1u) << Log();
  EXPECT_NE(Log().find("WebErrorStatus=7"), std::string::npos);
  release();
  for (int i = 0; i < 10000 && GatewayFetchesInFlight() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Queue.Drain();
  // A navigation whose resource the gateway answers in time finishes before the extension ends.
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    open = false;
  }
  Clock.Advance(30000);
  ASSERT_EQ(Browser.Navigations.size(), 2u);
  Browser.ResourceHandler(std::make_shared<test::TFakeResourceRequest>(
      "https://cloud.example.cn/shop/catalog-version?NetBarId=1001"));
  for (int i = 0; i < 10000 && asked < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(asked, 2);
  Clock.Advance(kNavigationDeadlineMs + 40000);
  release();
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
  EXPECT_EQ(Count(Log(), "[M104-"), 1u);
  for (int i = 0; i < 10000 && GatewayFetchesInFlight() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Queue.Drain();
  // The answer comes just before a look at the cache, the load event just after it: the page
  // gets one more step to finish. One that still does not is then declared unanswered.
  for (const bool finishes : {true, false}) {
    SCOPED_TRACE(finishes);
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      open = false;
    }
    const size_t navigations = Browser.Navigations.size();
    const int before = asked;
    Form->RefreshMap();
    ASSERT_EQ(Browser.Navigations.size(), navigations + 1);
    Browser.ResourceHandler(std::make_shared<test::TFakeResourceRequest>(
        "https://cloud.example.cn/shop/catalog-version?NetBarId=1001"));
    for (int i = 0; i < 10000 && asked == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(asked, before + 1);
    Clock.Advance(kNavigationDeadlineMs);
    release();
    for (int i = 0; i < 10000 && GatewayFetchesInFlight() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Queue.Drain();
    Clock.Advance(kDeadlineRecheckMs);
    EXPECT_EQ(Count(Log(), "[M104-"), 1u) << Log();
    EXPECT_TRUE(Form->NavigationDeadlineRunning());
    if (finishes) {
      Browser.FireNavigation(true, 0, 200);
      EXPECT_FALSE(Host.Cover);
      EXPECT_FALSE(Form->NavigationDeadlineRunning());
    } else {
      Clock.Advance(kDeadlineRecheckMs);
      EXPECT_EQ(Count(Log(), "[M104-"), 2u) << Log();
    }
  }
}

TEST_F(TFormFixture, HungPageIsOneEpisodeAndEndsInANewBrowserWhenStillHung) {
  Start();
  Browser.FireNavigation(true, 0, 200);
  // The browser repeats "unresponsive" every five seconds for as long as the page hangs.
  for (int i = 0; i < 5; ++i) {
    Browser.FireProcessFailed(pfRenderProcessUnresponsive);
    EXPECT_EQ(Form->RetryLeft(), kRetrySeconds - 5 * i) << i; // never set back to 30
    Sys.Tick += 5000;
    Clock.Advance(5000);
  }
  EXPECT_EQ(Count(Log(), "[M105-"), 1u) << Log();
  EXPECT_TRUE(Form->HungEpisode());
  EXPECT_EQ(Browser.Creates, 1);
  EXPECT_EQ(Browser.Navigations.size(), 1u);
  Browser.FireProcessFailed(pfRenderProcessUnresponsive);
  Sys.Tick += 5000;
  Clock.Advance(5000);
  // The countdown ran out while the page was still hung: a new browser, then the page.
  EXPECT_FALSE(Form->RetryRunning());
  EXPECT_EQ(Browser.Creates, 2);
  EXPECT_FALSE(Form->HungEpisode());
  Browser.FireCreated(0);
  EXPECT_EQ(Browser.Navigations.size(), 2u);
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
  // A later hang is a new episode with its own line.
  Browser.FireProcessFailed(pfRenderProcessUnresponsive);
  EXPECT_EQ(Count(Log(), "[M105-"), 2u);
}

// The runtime repeats "unresponsive" about every 15 seconds; a repeat that comes a moment late
// still marks the page hung when the countdown ends.
TEST_F(TFormFixture, HungPageWithALateRepeatIsStillHung) {
  Start();
  Browser.FireNavigation(true, 0, 200);
  Browser.FireProcessFailed(pfRenderProcessUnresponsive);
  Sys.Tick += 14000;
  Clock.Advance(14000);
  Browser.FireProcessFailed(pfRenderProcessUnresponsive);
  Sys.Tick += 16000; // the next repeat is due about now, a little late
  Clock.Advance(16000);
  EXPECT_EQ(Browser.Creates, 2);
}

TEST_F(TFormFixture, HungPageThatRecoversIsNavigatedAgainWithoutANewBrowser) {
  Start();
  Browser.FireNavigation(true, 0, 200);
  Browser.FireProcessFailed(pfRenderProcessUnresponsive);
  Sys.Tick += 3000;
  Clock.Advance(3000);
  Browser.FireProcessFailed(pfRenderProcessUnresponsive);
  // The browser stops repeating: the page answers again.
  Sys.Tick += kStillHungMs + 1;
  Clock.Advance(27000);
  EXPECT_EQ(Browser.Creates, 1);
  EXPECT_EQ(Browser.Navigations.size(), 2u);
  EXPECT_EQ(Count(Log(), "[M105-"), 1u);
}

// ---- Liveness with nobody at the keys ----

// The page on screen is asked at every tick; the question of the third tick still unanswered is
// the bound. The browser never raises its unresponsive event here (nobody gives it input).
TEST_F(TFormFixture, PageThatHangsAfterItShowsIsReplacedWithNobodyAtTheKeys) {
  Start();
  EXPECT_FALSE(Form->LivenessRunning()); // nothing shown yet: the load has its deadline
  Browser.FireNavigation(true, 0, 200);
  ASSERT_TRUE(Form->LivenessRunning());
  // At rest: one question per interval, each answered.
  Clock.Advance(10 * kLivenessIntervalMs);
  EXPECT_EQ(Browser.Pings, 10);
  EXPECT_EQ(Browser.Creates, 1);
  // The page enters an endless loop.
  Browser.PageHangs = true;
  Clock.Advance(kLivenessIntervalMs); // asked
  ASSERT_EQ(Browser.PendingPings.size(), 1u);
  Clock.Advance(kLivenessBoundMs - 1);
  EXPECT_FALSE(Host.Cover);
  EXPECT_EQ(Browser.PendingPings.size(), 1u); // one question at a time, however long it waits
  EXPECT_EQ(Log().find("[M105-"), std::string::npos);
  Clock.Advance(1);
  EXPECT_NE(Log().find("页面 30 秒没有应答，重新创建浏览器"), std::string::npos) << Log();
  EXPECT_EQ(Count(Log(), "[M105-"), 1u);
  EXPECT_TRUE(Host.Cover);
  EXPECT_EQ(Form->CoverTitle(), "机位图页面出错了");
  EXPECT_EQ(Form->CoverDetail(), "机位图页面没有响应，正在重新打开。");
  EXPECT_FALSE(Form->LivenessRunning());
  EXPECT_EQ(Browser.Creates, 2);
  // The new browser's page shows and is watched again.
  Browser.PageHangs = false;
  Browser.FireCreated(0);
  ASSERT_EQ(Browser.Navigations.size(), 2u);
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
  EXPECT_TRUE(Form->LivenessRunning());
  // The old page's question, answered at last, changes nothing.
  Clock.Advance(10 * kLivenessIntervalMs);
  EXPECT_EQ(Browser.Creates, 2);
  EXPECT_EQ(Count(Log(), "[M105-"), 1u);
}

// A busy page that answers late, even just inside the bound, is never taken for hung; each
// answer starts the count again.
TEST_F(TFormFixture, BusyPageThatAnswersWithinTheBoundIsNotHung) {
  Start();
  Browser.FireNavigation(true, 0, 200);
  Browser.PageHangs = true;
  for (uint32_t late : {1u, kLivenessIntervalMs, kLivenessBoundMs - 1}) {
    SCOPED_TRACE(late);
    for (int round = 0; round < 3; ++round) {
      Clock.Advance(kLivenessIntervalMs - Clock.Now % kLivenessIntervalMs); // the next question
      ASSERT_EQ(Browser.PendingPings.size(), 1u);
      Clock.Advance(late);
      Browser.AnswerPings();
    }
  }
  EXPECT_EQ(Browser.Creates, 1);
  EXPECT_FALSE(Host.Cover);
  EXPECT_EQ(Log().find("[M105-"), std::string::npos) << Log();
}

// Only the page on screen is asked: not under a cover, not while a navigation runs under its
// deadline (a document being replaced may not answer; the deadline bounds that), and not in a
// browser that offers no such question.
TEST_F(TFormFixture, LivenessAsksOnlyThePageOnScreen) {
  Start();
  Clock.Advance(5 * kLivenessIntervalMs);
  EXPECT_EQ(Browser.Pings, 0); // the first load, under the starting cover
  Browser.FireNavigation(true, 0, 200);
  Browser.PageHangs = true;
  Clock.Advance(kLivenessIntervalMs);
  ASSERT_EQ(Browser.Pings, 1);
  // A refresh from the menu: the question under way is dropped, none is asked meanwhile.
  Form->RefreshMap();
  Clock.Advance(5 * kLivenessIntervalMs);
  EXPECT_EQ(Browser.Pings, 1);
  EXPECT_EQ(Browser.Creates, 1);
  Browser.FireNavigation(true, 0, 200);
  Browser.AnswerPings(); // the old question's late answer counts for nothing
  Clock.Advance(kLivenessIntervalMs);
  EXPECT_EQ(Browser.Pings, 2);
  // A cover stops the questions; the page shown again starts them.
  Browser.FireNavigation(false, 2, 0, nsOwn);
  EXPECT_FALSE(Form->LivenessRunning());
  Clock.Advance(30000);
  Browser.FireNavigation(true, 0, 200);
  EXPECT_TRUE(Form->LivenessRunning());
  EXPECT_EQ(Browser.Creates, 1);
  EXPECT_EQ(Log().find("没有应答"), std::string::npos) << Log();
}

// ---- Repeated failures back off ----

TEST_F(TFormFixture, TwoNavigationDeadlinesInARowMakeANewBrowser) {
  Start();
  Clock.Advance(kNavigationDeadlineMs);
  EXPECT_EQ(Count(Log(), "[M104-"), 1u);
  Clock.Advance(30000);
  EXPECT_EQ(Browser.Creates, 1); // the first one is tried again on the same browser
  ASSERT_EQ(Browser.Navigations.size(), 2u);
  Clock.Advance(kNavigationDeadlineMs);
  EXPECT_EQ(Count(Log(), "[M104-"), 2u);
  EXPECT_NE(Log().find("连续两次打开机位图超时，重新创建浏览器"), std::string::npos) << Log();
  EXPECT_EQ(Form->CoverTitle(), "连不上云端");
  Clock.Advance(30000);
  EXPECT_EQ(Browser.Creates, 2);
  Browser.FireCreated(0);
  ASSERT_EQ(Browser.Navigations.size(), 3u);
  Browser.FireNavigation(true, 0, 200);
  EXPECT_FALSE(Host.Cover);
  // Not in a row: a deadline, a finished page, a deadline.
  for (int i = 0; i < 2; ++i) {
    Form->RefreshMap();
    Clock.Advance(kNavigationDeadlineMs);
    Clock.Advance(30000);
    Browser.FireNavigation(true, 0, 200);
  }
  EXPECT_EQ(Browser.Creates, 2);
  EXPECT_EQ(Count(Log(), "连续两次"), 1u);
}

// Renderer and frame crashes within ten minutes: a quiet reload, a new browser, then the cover
// with a countdown doubling from 30 s to 300 s, each ending in a new browser; a crash after a
// quiet ten minutes starts over.
TEST_F(TFormFixture, CrashesThatRepeatMoveUpOneStepAtATime) {
  Start();
  Browser.FireNavigation(true, 0, 200);
  struct TStep {
    int32_t Kind;
    bool Cover;
    int Seconds; // countdown, 0 for none
    bool NewBrowser;
  };
  const TStep steps[] = {
      {pfRenderProcessExited, false, 0, false},      {pfFrameRenderProcessExited, true, 0, true},
      {pfRenderProcessExited, true, 30, true},       {pfRenderProcessExited, true, 60, true},
      {pfFrameRenderProcessExited, true, 120, true}, {pfRenderProcessExited, true, 240, true},
      {pfRenderProcessExited, true, 300, true},      {pfRenderProcessExited, true, 300, true},
  };
  int n = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(++n);
    const int creates = Browser.Creates;
    const size_t navigations = Browser.Navigations.size();
    Sys.Tick += 1000;
    Browser.FireProcessFailed(step.Kind);
    EXPECT_EQ(Host.Cover, step.Cover);
    EXPECT_EQ(Form->RetryRunning(), step.Seconds > 0);
    if (step.Seconds > 0) {
      EXPECT_EQ(Form->CoverHint(), std::to_string(step.Seconds) + " 秒后自动重试 · 右键可退出");
      Clock.Advance(static_cast<uint64_t>(step.Seconds) * 1000 - 1000);
      EXPECT_EQ(Browser.Creates, creates);
      Clock.Advance(1000);
    }
    EXPECT_EQ(Browser.Creates, creates + (step.NewBrowser ? 1 : 0));
    if (step.NewBrowser) Browser.FireCreated(0);
    EXPECT_EQ(Browser.Navigations.size(), navigations + 1);
    Browser.FireNavigation(true, 0, 200);
    EXPECT_FALSE(Host.Cover);
  }
  EXPECT_EQ(Count(Log(), "[M105-"), 8u);
  EXPECT_NE(Log().find("页面进程 10 分钟内第 2 次退出，重新创建浏览器"), std::string::npos);
  EXPECT_NE(Log().find("页面进程 10 分钟内第 3 次退出，30 秒后重新创建浏览器"), std::string::npos);
  // Ten quiet minutes later a crash is a fault of the moment again.
  Sys.Tick += kCrashWindowMs;
  const int creates = Browser.Creates;
  Browser.FireProcessFailed(pfRenderProcessExited);
  EXPECT_FALSE(Host.Cover);
  EXPECT_EQ(Browser.Creates, creates);
}

// ---- A GPU process exit ----

// The page must answer and hand over a picture within the bound; one that does not is reloaded
// quietly, and made anew when the reload does not help either. Each outcome has its line.
TEST_F(TFormFixture, GpuExitIsFollowedByACheckThatThePagePaints) {
  struct TCase {
    const char* Name;
    int BlankChecks; // checks that fail before the page paints again
    bool Hold;       // the failing checks never answer (the bound decides) instead of failing
    const char* Line;
    int Creates;
  };
  const TCase cases[] = {
      {"paints", 0, false, "显卡进程退出后页面照常应答和显示", 1},
      {"blank once", 1, false, "显卡进程退出后重新载入，页面恢复应答和显示", 1},
      {"silent once", 1, true, "显卡进程退出后重新载入，页面恢复应答和显示", 1},
      {"blank for good", 2, false, "显卡进程退出后重新载入仍没有画面，重新创建浏览器", 2},
      {"silent for good", 2, true, "显卡进程退出后重新载入仍没有画面，重新创建浏览器", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Browser.Creates = 0;
    Browser.Blank = false;
    Browser.HoldCaptures = false;
    Start();
    Browser.FireNavigation(true, 0, 200);
    const size_t navigations = Browser.Navigations.size();
    const auto blank = [&](bool on) {
      Browser.Blank = on && !c.Hold;
      Browser.HoldCaptures = on && c.Hold;
    };
    blank(c.BlankChecks > 0);
    Browser.FireProcessFailed(pfGpuProcessExited);
    EXPECT_NE(Log().find("页面进程异常 Kind=6"), std::string::npos);
    EXPECT_FALSE(Host.Cover);
    if (c.BlankChecks > 0) {
      if (c.Hold) {
        EXPECT_TRUE(Form->PaintCheckRunning());
        Clock.Advance(kPaintCheckMs);
      }
      EXPECT_NE(Log().find("显卡进程退出后页面没有应答或没有画面，重新载入机位图"),
                std::string::npos)
          << Log();
      ASSERT_EQ(Browser.Navigations.size(), navigations + 1); // quietly, on the same browser
      EXPECT_FALSE(Host.Cover);
      blank(c.BlankChecks > 1);
      Browser.FireNavigation(true, 0, 200);
      if (c.Hold && c.BlankChecks > 1) Clock.Advance(kPaintCheckMs);
    }
    EXPECT_NE(Log().find(c.Line), std::string::npos) << Log();
    EXPECT_FALSE(Form->PaintCheckRunning());
    EXPECT_EQ(Browser.Creates, c.Creates);
    if (c.Creates == 2) {
      EXPECT_TRUE(Host.Cover);
      blank(false);
      Browser.FireCreated(0);
      Browser.FireNavigation(true, 0, 200);
      EXPECT_FALSE(Host.Cover);
    }
    // Pictures the browser hands over after the bound count for nothing.
    const std::string before = Log();
    for (auto& late : std::exchange(Browser.PendingCaptures, {})) late(true);
    EXPECT_EQ(Log(), before);
    Form.reset();
    std::error_code ec;
    std::filesystem::remove(LogFilePath(kAppFolder), ec);
  }
}

} // namespace
} // namespace hb

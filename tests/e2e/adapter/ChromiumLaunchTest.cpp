/*
 * Tests the Linux Chromium adapter and its error mapping. The adapter turns a TChromiumLaunch into
 * a command line, and it puts its own xdg-open and xdg-email in front of PATH so that those
 * handlers start nothing. The tests also cover where the profile folder goes, finding the browser
 * through HALLBOARD_CHROMIUM, merging lock-down settings into Preferences, and keeping the start
 * window. Chromium's net error names and interception reasons are mapped onto WebView status
 * numbers. Each file test works in its own temp folder, named by gtest's random seed and removed
 * before and after, so runs don't see each other's files.
 */
#include "ChromiumLaunch.h"
#include "NetErrorStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <sys/wait.h>

#include <rapidjson/document.h>

namespace hb::lin {
namespace {

// An exact match against one whole element, so a switch only counts if it came out as its own
// argument.
bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ChromiumLaunch, ArgumentsPlaceAnAppWindowOverTheMonitorWithTheGivenSwitches) {
  TChromiumLaunch l;
  l.Executable = "/usr/lib/chromium/chromium";
  l.ProfileFolder = "/home/u/.local/share/hallBoard/Chromium/";
  // The first two values become --window-position and the last two --window-size; the negative y
  // is passed through as it is.
  l.Bounds = {1920, -40, 1280, 1024};
  l.AdditionalArgs = "--disable-background-timer-throttling  --disable-renderer-backgrounding "
                     "--autoplay-policy=no-user-gesture-required";
  auto a = ChromiumArguments(l);
  EXPECT_EQ(a.front(), l.Executable);
  for (const char* s :
       {"--remote-debugging-pipe", "--user-data-dir=/home/u/.local/share/hallBoard/Chromium/",
        "--lang=zh-CN", "--window-position=1920,-40", "--window-size=1280,1024",
        "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--autoplay-policy=no-user-gesture-required", "--no-first-run", "--disable-pinch",
        "--disable-backgrounding-occluded-windows", "--overscroll-history-navigation=0"})
    EXPECT_TRUE(Has(a, s)) << s;
  EXPECT_FALSE(Has(a, ""));
  EXPECT_FALSE(Has(a, "--no-sandbox"));
  // --no-sandbox is added only for root; the check just above shows it is absent by default.
  l.RunningAsRoot = true;
  EXPECT_TRUE(Has(ChromiumArguments(l), "--no-sandbox"));
}

TEST(ChromiumLaunch, WhatOpensAWindowOfItsOwnIsSwitchedOffInTheBrowser) {
  TChromiumLaunch l;
  l.Executable = "/usr/lib/chromium/chromium";
  auto a = ChromiumArguments(l);
  EXPECT_TRUE(Has(a, "--disable-blink-features=DocumentPictureInPictureAPI,EyeDropperAPI,"
                     "FileSystemAccessLocal"));
  EXPECT_TRUE(Has(a, "--auto-reject-capture"));
  // rfind(prefix, 0) == 0 is a starts-with test, and find_if stops at the first match, so
  // Prerender2 must be in the first --disable-features= argument.
  const auto features = std::find_if(a.begin(), a.end(), [](const std::string& s) {
    return s.rfind("--disable-features=", 0) == 0;
  });
  ASSERT_NE(features, a.end());
  EXPECT_NE(features->find("Prerender2"), std::string::npos);
}

TEST(ChromiumLaunch, TheBrowsersHandlersOfOtherProgramsAddressesOpenNothing) {
  auto dir = std::filesystem::temp_directory_path() /
             ("hb-handlers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  const std::string folder = dir.string() + "/";
  // There are two rounds, one with a PATH set and one without; without one, the expected tail is
  // /usr/local/bin:/usr/bin:/bin.
  for (const char* path : {"/usr/bin:/bin", ""}) {
    // Passing nullptr starts a fresh environment array holding only HOME; each round frees its
    // array with g_strfreev.
    char** env = g_environ_setenv(nullptr, "HOME", "/h", TRUE);
    if (*path) env = g_environ_setenv(env, "PATH", path, TRUE);
    bool ok = false;
    // AddNoHandlers writes the handler scripts under folder + "no-handlers/", returns the changed
    // environment and reports success through ok.
    env = AddNoHandlers(folder, env, &ok);
    ASSERT_TRUE(ok);
    const std::string value = g_environ_getenv(env, "PATH");
    // Ours first, then what the program had (or the usual folders).
    EXPECT_EQ(value, folder + "no-handlers:" + (*path ? path : "/usr/local/bin:/usr/bin:/bin"));
    g_strfreev(env);
  }
  for (const char* tool : {"xdg-open", "xdg-email"}) {
    // The script path is quoted for the shell because the temp folder may contain spaces; the
    // mailto address is the argument the handler gets.
    const std::string run = "'" + folder + "no-handlers/" + tool + "' mailto:a@b.c";
    const int status = std::system(run.c_str());
    // WIFEXITED is checked first because WEXITSTATUS only has meaning when the script ended by
    // exiting rather than by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << tool;
    EXPECT_NE(WEXITSTATUS(status), 0) << tool; // "no application", and nothing started
  }
  std::filesystem::remove_all(dir);
}

TEST(ChromiumLaunch, ProfileFolderSitsBesideTheWebViewFolder) {
  // With or without a trailing slash, the result is the sibling Chromium/ folder; a bare name with
  // no parent gives the relative Chromium/.
  EXPECT_EQ(ChromiumProfileFolder("/data/hallBoard/WebView2"), "/data/hallBoard/Chromium/");
  EXPECT_EQ(ChromiumProfileFolder("/data/hallBoard/WebView2/"), "/data/hallBoard/Chromium/");
  EXPECT_EQ(ChromiumProfileFolder("WebView2"), "Chromium/");
}

TEST(ChromiumLaunch, FindsTheBrowserNamedInTheEnvironmentOrNone) {
  // /bin/true is used because it exists and can be run; when the variable names a missing file,
  // FindChromium gives an empty string.
  setenv("HALLBOARD_CHROMIUM", "/bin/true", 1);
  EXPECT_EQ(FindChromium(), "/bin/true");
  setenv("HALLBOARD_CHROMIUM", "/nonexistent/chromium", 1);
  EXPECT_EQ(FindChromium(), "");
  unsetenv("HALLBOARD_CHROMIUM");
}

// Reads the whole file in binary, so the JSON is parsed exactly as it was written.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ChromiumLaunch, PreferencesAreMergedIntoWhatTheBrowserKeptAndReplaceADamagedFile) {
  auto dir = std::filesystem::temp_directory_path() /
             ("hb-prefs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "Default");
  std::string folder = dir.string() + "/";
  struct TCase {
    std::string Before;
    bool KeepsOther;
  };
  // There are three starting files: valid JSON with foreign keys, truncated JSON and an empty
  // file. Only the valid one keeps "other" and the profile name; the two damaged ones are replaced
  // as a whole.
  for (const TCase& c :
       {TCase{"{\"other\":{\"x\":1},\"profile\":{\"name\":\"P\"},"
              "\"partition\":{\"per_host_zoom_levels\":{\"x\":{\"127.0.0.1\":2.0}}}}",
              true},
        TCase{"{\"profile\": [1,", false}, TCase{"", false}}) {
    { std::ofstream(dir / "Default" / "Preferences", std::ios::binary) << c.Before; }
    // The language "zh-CN" must come out as accept_languages "zh-CN,zh".
    ASSERT_TRUE(WriteLockDownPreferences(folder, "zh-CN"));
    rapidjson::Document d;
    d.Parse(ReadAll(dir / "Default" / "Preferences").c_str());
    ASSERT_TRUE(d.IsObject()) << c.Before;
    EXPECT_FALSE(d["credentials_enable_service"].GetBool());
    EXPECT_FALSE(d["profile"]["password_manager_enabled"].GetBool());
    EXPECT_FALSE(d["autofill"]["profile_enabled"].GetBool());
    EXPECT_STREQ(d["intl"]["accept_languages"].GetString(), "zh-CN,zh");
    // What the page could ask the person at the screen for is blocked before any rule is sent.
    for (const char* blocked : {"notifications", "geolocation", "media_stream_camera",
                                "media_stream_mic", "popups", "automatic_downloads", "clipboard"})
      EXPECT_EQ(d["profile"]["default_content_setting_values"][blocked].GetInt(), 2) << blocked;
    // Zoom is never kept; F7 asks nothing.
    EXPECT_FALSE(d["partition"].HasMember("per_host_zoom_levels"));
    // Beyond turning caret browsing off, its confirmation dialog is switched off as well.
    EXPECT_FALSE(d["settings"]["a11y"]["caretbrowsing"]["show_dialog"].GetBool());
    EXPECT_EQ(d.HasMember("other"), c.KeepsOther);
    if (c.KeepsOther) {
      EXPECT_STREQ(d["profile"]["name"].GetString(), "P");
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ChromiumLaunch, TheWindowAlwaysOpensOnTheDarkPageWhatEverAnEarlierStartKept) {
  auto dir = std::filesystem::temp_directory_path() /
             ("hb-start-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // An earlier version kept the last map's address here and opened it before our lock-down.
  { std::ofstream(dir / "start-page") << "http://127.0.0.1:8080/seatmap/display?m=2"; }
  TChromiumLaunch l;
  l.ProfileFolder = dir.string() + "/";
  // Whatever start-page holds, --app= always carries kStartPage.
  EXPECT_TRUE(Has(ChromiumArguments(l), std::string("--app=") + kStartPage));
  // The dark page carries no web address, only its own guard.
  EXPECT_EQ(std::string(kStartPage).rfind("data:text/html,", 0), 0u);
  std::filesystem::remove_all(dir);
}

TEST(ChromiumLaunch, TheKeptWindowIsReadBackOnlyAsAPlausibleScreenRectangle) {
  auto dir = std::filesystem::temp_directory_path() /
             ("hb-window-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  const std::string folder = dir.string() + "/";
  TRect r{1, 2, 3, 4};
  // r is seeded with 1,2,3,4; the load must fail when even the folder is missing.
  EXPECT_FALSE(LoadStartWindow(folder, r)); // nothing kept yet, not even the folder
  // A negative x, as for a monitor left of the primary one, has to round-trip unchanged.
  ASSERT_TRUE(SaveStartWindow(folder, {-1920, 0, 1920, 1080}));
  ASSERT_TRUE(LoadStartWindow(folder, r));
  EXPECT_EQ(r, (TRect{-1920, 0, 1920, 1080}));
  struct TCase {
    const char* Kept;
    bool Read;
  };
  // Blanks around the four numbers are accepted. A wrong count, a zero or negative size, 100001 or
  // -100001, non-digits, an overflowing number and an empty file are all rejected.
  for (const TCase& c :
       {TCase{"0 0 1280 720", true}, TCase{" 0 0 1280 720\n", true}, TCase{"0 0 1280", false},
        TCase{"0 0 1280 720 5", false}, TCase{"0 0 0 720", false}, TCase{"0 0 1280 -720", false},
        TCase{"0 0 1280 100001", false}, TCase{"-100001 0 1280 720", false},
        TCase{"0 0 12x0 720", false}, TCase{"0 0 99999999999 720", false}, TCase{"", false}}) {
    { std::ofstream(dir / "start-window", std::ios::binary) << c.Kept; }
    // got is seeded with 7s so that a failed load can be shown to leave the rectangle untouched,
    // with no partial write.
    TRect got{7, 7, 7, 7};
    EXPECT_EQ(LoadStartWindow(folder, got), c.Read) << c.Kept;
    if (!c.Read) {
      EXPECT_EQ(got, (TRect{7, 7, 7, 7})) << c.Kept; // left as it was
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(NetErrorStatus, ChromiumNamesMapOntoWebViewNumbers) {
  struct TCase {
    const char* Name;
    int32_t Status;
  };
  // Names work with or without the net:: prefix; unknown names, the empty string and a bare prefix
  // all give wsUnknown.
  for (const TCase& c : {TCase{"net::ERR_CONNECTION_REFUSED", wsCannotConnect},
                         {"ERR_CONNECTION_REFUSED", wsCannotConnect},
                         {"net::ERR_NAME_NOT_RESOLVED", wsHostNameNotResolved},
                         {"net::ERR_CONNECTION_TIMED_OUT", wsTimeout},
                         {"net::ERR_CONNECTION_RESET", wsConnectionReset},
                         {"net::ERR_INTERNET_DISCONNECTED", wsDisconnected},
                         {"net::ERR_EMPTY_RESPONSE", wsErrorHttpInvalidServerResponse},
                         {"net::ERR_CERT_DATE_INVALID", wsCertificateExpired},
                         {"net::ERR_TOO_MANY_REDIRECTS", wsRedirectFailed},
                         {"net::ERR_ABORTED", wsOperationCanceled},
                         {"net::ERR_SOMETHING_NEW", wsUnknown},
                         {"", wsUnknown},
                         {"net::", wsUnknown}})
    EXPECT_EQ(WebErrorStatusOf(c.Name), c.Status) << c.Name;
}

TEST(NetErrorStatus, InterceptionReasonsMapLikeTheirNetErrors) {
  struct TCase {
    const char* Reason;
    int32_t Status;
  };
  // Reasons are matched in their exact CamelCase, so snake_case gives wsUnknown; BlockedByClient
  // has no mapping and also gives wsUnknown.
  for (auto c : {TCase{"ConnectionRefused", wsCannotConnect},
                 {"NameNotResolved", wsHostNameNotResolved},
                 {"TimedOut", wsTimeout},
                 {"ConnectionReset", wsConnectionReset},
                 {"AddressUnreachable", wsServerUnreachable},
                 {"InternetDisconnected", wsDisconnected},
                 {"Failed", wsUnexpectedError},
                 {"Aborted", wsOperationCanceled},
                 {"BlockedByClient", wsUnknown},
                 {"connection_refused", wsUnknown},
                 {"", wsUnknown}})
    EXPECT_EQ(WebErrorStatusOfReason(c.Reason), c.Status) << c.Reason;
}

} // namespace
} // namespace hb::lin

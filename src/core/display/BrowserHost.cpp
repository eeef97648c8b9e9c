/*
 * Builds the embedded browser's options, applies the settings the window turns off once a browser
 * exists, hooks navigation completion, and turns browser failures into the problem and cover texts
 * that are shown and logged. Only HardenBrowser and AddNavCompletedHandler check for a web view
 * first. The date helpers convert between milliseconds since 1970 and civil dates. That lets a
 * certificate failure print the computer's time, and lets ClockSkewText compare that time with a
 * cloud time read by ParseHttpDate.
 */
#include "display/BrowserHost.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "FileUtil.h"
#include "display/PageScripts.h"

namespace hb {

TBrowserOptions DisplayBrowserOptions(const std::string& appDataFolder) {
  TBrowserOptions o;
  o.UserDataFolder = JoinPath(appDataFolder, "WebView2");
  o.Language = kBrowserLanguage;
  o.AdditionalArgs = kBrowserArgs;
  return o;
}

// The result of each SetSetting is ignored, and unlike HardenBrowser this function makes no web
// view check.
void LockDownBrowser(IBrowser& browser) {
  browser.SetSetting(TBrowserSetting::bsDefaultContextMenus, false);
  browser.SetSetting(TBrowserSetting::bsStatusBar, false);
  browser.SetSetting(TBrowserSetting::bsDevTools, false);
  browser.SetSetting(TBrowserSetting::bsZoomControl, false);
  browser.SetSetting(TBrowserSetting::bsWebMessages, true);
}

void HardenBrowser(IBrowser& browser) {
  try {
    if (!browser.HasWebView()) return;
    // Each switch belongs to a settings generation the runtime may not offer; a refused one is
    // simply skipped.
    browser.SetSetting(TBrowserSetting::bsAcceleratorKeys, false);
    browser.SetSetting(TBrowserSetting::bsPasswordAutosave, false);
    browser.SetSetting(TBrowserSetting::bsGeneralAutofill, false);
    browser.SetSetting(TBrowserSetting::bsPinchZoom, false);
    browser.SetSetting(TBrowserSetting::bsSwipeNavigation, false);
    // The script is added after the switches, so a throw from any earlier SetSetting skips it.
    // Once added, it runs at the creation of every later document.
    browser.AddScriptOnDocumentCreated(kDragReloadScript);
  } catch (...) {
    // A kiosk page that keeps a browser feature is better than a window that fails to open.
  }
}

bool AddNavCompletedHandler(IBrowser& browser, std::function<void(const TNavCompleted&)> proc) {
  // Without a web view, any handler already set stays in place and proc is discarded.
  if (!browser.HasWebView()) return false;
  browser.OnNavigationCompleted = std::move(proc);
  return true;
}

std::string OriginOf(const std::string& url) {
  std::string lower = url;
  size_t schemeEnd = lower.find("://");
  if (schemeEnd == std::string::npos) return {};
  for (size_t i = 0; i < schemeEnd; ++i)
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  const std::string scheme = lower.substr(0, schemeEnd);
  // Any other scheme, or text without "://", yields empty.
  if (scheme != "http" && scheme != "https") return {};
  const size_t hostStart = schemeEnd + 3;
  size_t end = lower.find_first_of("/?#", hostStart);
  if (end == std::string::npos) end = lower.size();
  std::string authority = lower.substr(hostStart, end - hostStart);
  // Credentials never belong to the origin.
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The scheme's own port is left out, as the browser writes it.
  const std::string ownPort = scheme == "http" ? ":80" : ":443";
  // The strict > keeps at least one character before a dropped port. The colon in ":80" and ":443"
  // stops ports such as 8080 from matching.
  if (authority.size() > ownPort.size() &&
      authority.compare(authority.size() - ownPort.size(), ownPort.size(), ownPort) == 0)
    authority.erase(authority.size() - ownPort.size());
  if (authority.empty()) return {};
  return scheme + "://" + authority;
}

std::string IdleResetText() {
  return "页面离开机位图 3 分钟无人操作，回到机位图";
}

std::string BrowserInitFailedText(int32_t result) {
  char buf[64];
  // Printing the value as unsigned with %X gives the usual eight hex digits of a negative HRESULT,
  // such as 80070002.
  std::snprintf(buf, sizeof buf, "WebView2 初始化失败 HRESULT=%X", static_cast<uint32_t>(result));
  return buf;
}

// A known missing loader file counts as missing whatever the result code is.
bool BrowserMissing(int32_t result, const std::string& missingFile) {
  return result == kRuntimeNotFound || !missingFile.empty();
}

// The cases are matched on the unsigned value so they can be written as hex HRESULTs; the timeout
// case is kCreationTimedOut. Any other code, kRuntimeNotFound included, gets the general words.
std::string BrowserStartFailedWords(int32_t result) {
  // The codes the runtime's reference names for a creation that may succeed when tried again.
  switch (static_cast<uint32_t>(result)) {
  case 0x8007139Fu: // ERROR_INVALID_STATE
    return "浏览器的数据文件夹还被上一个浏览器进程占用，或者浏览器进程刚刚退出";
  case 0x800700AAu: // ERROR_BUSY
    return "浏览器的数据文件夹正被占用";
  case 0x80070070u: // ERROR_DISK_FULL
    return "磁盘已满，浏览器写不了它的数据文件夹";
  case 0x80070005u: // E_ACCESSDENIED
    return "浏览器没有权限使用它的数据文件夹";
  case 0x80004004u: // E_ABORT
    return "浏览器的启动被中止了";
  case 0x8000FFFFu: // E_UNEXPECTED
    return "浏览器启动时出了意外";
  case 0x800705B4u: // ERROR_TIMEOUT, our own creation deadline
    return "浏览器没有在 60 秒内启动";
  default:
    return "浏览器启动失败";
  }
}

// For example, 0x800700AA gives "WebView2 初始化失败 HRESULT=800700AA", a space, then the busy-folder
// words.
std::string BrowserStartFailedText(int32_t result) {
  return BrowserInitFailedText(result) + " " + BrowserStartFailedWords(result);
}

std::string MissingFileAdvice(const std::string& file) {
  return "机位图程序的文件夹里缺少 " + file +
         "，请重新安装机位图（这个文件要和机位图程序放在同一个文件夹里），装好后重新打开。错误码 ";
}

std::string NavigationFailedText(int32_t webErrorStatus) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "打开机位图失败 WebErrorStatus=%d", webErrorStatus);
  return buf;
}

// A successful navigation, or one with any HTTP status, is never a certificate error. The
// certificate event's number wins over the completion's status. With CertificateStatus 0, a
// WebErrorStatus of 2 gives 2, while 14 (cancelled) gives 0.
int32_t CertificateErrorOf(const TNavCompleted& nav) {
  if (nav.Success || nav.HttpStatus != 0) return 0;
  const auto certificate = [](int32_t s) { return s >= 1 && s <= 5; };
  if (certificate(nav.CertificateStatus)) return nav.CertificateStatus;
  return certificate(nav.WebErrorStatus) ? nav.WebErrorStatus : 0;
}

std::string CertificateErrorName(int32_t webErrorStatus) {
  switch (webErrorStatus) {
  case 1:
    return "CertificateCommonNameIsIncorrect";
  case 2:
    return "CertificateExpired";
  case 3:
    return "ClientCertificateContainsErrors";
  case 4:
    return "CertificateRevoked";
  case 5:
    return "CertificateIsInvalid";
  default:
    return "Certificate";
  }
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March, so January and February count in the previous year and a leap day falls
  // last. Tracing 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::string UtcText(int64_t unixMs) {
  // Seconds are floored for times before 1970. For example, -1 ms gives z = -1, then secs 86399
  // and days -1, printed as 1969-12-31 23:59:59.
  int64_t z = (unixMs >= 0 ? unixMs : unixMs - 999) / 1000;
  int64_t secs = z % 86400;
  int64_t days = z / 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // civil_from_days, the inverse of the above.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d UTC", static_cast<long long>(y),
                m, d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

int64_t ParseHttpDate(const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  char zone[4] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  int used = 0;
  const char* t = text.c_str();
  const char* comma = std::strchr(t, ',');
  bool ok = false;
  if (comma) {
    // "Sun, 06 Nov 1994 08:49:37 GMT", or the older "Sunday, 06-Nov-94 08:49:37 GMT".
    ok = std::sscanf(comma + 1, " %2d %3s %4d %2d:%2d:%2d %3s%n", &day, month, &year, &hh, &mm, &ss,
                     zone, &used) == 7 &&
         comma[1 + used] == '\0';
    if (!ok) {
      used = 0;
      ok = std::sscanf(comma + 1, " %2d-%3s-%2d %2d:%2d:%2d %3s%n", &day, month, &year, &hh, &mm,
                       &ss, zone, &used) == 7 &&
           comma[1 + used] == '\0';
      // Two-digit years: the nearer century, as HTTP asks.
      if (ok) year += year < 70 ? 2000 : 1900;
    }
    // Both comma forms must name GMT; the asctime form carries no zone and is not checked for one.
    if (ok && std::string(zone) != "GMT") ok = false;
  } else {
    // asctime: "Sun Nov  6 08:49:37 1994".
    char weekday[4] = {};
    ok = std::sscanf(t, "%3s %3s %2d %2d:%2d:%2d %4d%n", weekday, month, &day, &hh, &mm, &ss, &year,
                     &used) == 7 &&
         t[used] == '\0';
  }
  if (!ok) return -1;
  unsigned m = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (std::string(month) == kMonths[i]) m = i + 1;
  // These are range checks only. Seconds up to 60 allow a leap second, and years before 1970 are
  // refused so that -1 stays the only failure value.
  if (m == 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1970) return -1;
  const int64_t days = DaysFromCivil(year, m, static_cast<unsigned>(day));
  // For example, "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777000.
  return ((days * 24 + hh) * 60 + mm) * 60000LL + ss * 1000LL;
}

std::string CertificateFailedText(int32_t webErrorStatus, int64_t utcNowUnixMs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " WebErrorStatus=%d", webErrorStatus);
  return "打开机位图失败 证书错误 " + CertificateErrorName(webErrorStatus) + buf + " 电脑时间 " +
         UtcText(utcNowUnixMs);
}

std::string ClockSkewText(int64_t utcNowUnixMs, int64_t cloudUnixMs) {
  const int64_t off = utcNowUnixMs - cloudUnixMs;
  // Anything within 24 hours either way, the limit itself included, yields empty.
  if (off <= kClockSkewLimitMs && off >= -kClockSkewLimitMs) return {};
  char buf[64];
  // For example, a clock 36 hours ahead gives off = 129600000, printed as "1.5" with 快.
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(off < 0 ? -off : off) / 86400000.0);
  return std::string("这台电脑的时钟比云端") + (off < 0 ? "慢" : "快") + " " + buf + " 天（电脑 " +
         UtcText(utcNowUnixMs) + "，云端 " + UtcText(cloudUnixMs) +
         "），云端证书可能因此不被信任，请校准这台电脑的日期和时间";
}

// pageOwn picks the subject of the line: a page the map's page opened itself, or the map's page.
std::string HttpErrorText(int32_t httpStatus, bool pageOwn) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s返回 HTTP %d，稍后重新打开机位图",
                pageOwn ? "页面自己打开的网页" : "机位图页面", httpStatus);
  return buf;
}

std::string PageNavigationFailedText(int32_t webErrorStatus) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "页面自己打开的网页没有打开 WebErrorStatus=%d，稍后重新打开机位图",
                webErrorStatus);
  return buf;
}

std::string ProcessFailedText(int32_t kind) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "页面进程异常 Kind=%d", kind);
  return buf;
}

} // namespace hb

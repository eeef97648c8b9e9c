// The installer scripts that replace the program's files after it has exited: PowerShell for
// the Windows program, POSIX sh for the Linux one. Both texts are built here, in portable code,
// so both are tested on any machine; only the choice of which one to write is per platform.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppIdentity.h"
#include "Exception.h"
#include "FileUtil.h"
#include "Platform.h"
#include "shell/DiagnosticLog.h"
#include "InstallerText.h"
#include "uHallBoardUpdate.h"

namespace hb {

std::string JoinLines(const std::vector<std::string>& lines, const char* eol) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += eol;
    out += lines[i];
  }
  return out;
}

namespace {

std::atomic<int> gHealthSeconds{kInstallerHealthSeconds};

// True once the script has created the marker. When the wait runs out, a folder of that name is
// created here: creating either is exclusive, so whoever comes first wins. A late script finds
// the name taken and stops; a script that won in the last instant counts as started.
bool WaitForStartMarker(const std::string& marker, int waitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (FileExists(marker)) return true;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::error_code ec;
  if (std::filesystem::create_directory(PathFromUtf8(marker), ec)) return false;
  return FileExists(marker);
}

} // namespace

std::string PsQuote(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out += c;
    if (c == '\'') {
      out += '\'';
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80) {
      // U+2018..U+201B are E2 80 98..9B in UTF-8; PowerShell reads each as a single quote.
      unsigned char third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        std::string quote = text.substr(i, 3);
        out += quote.substr(1) + quote;
        i += 2;
      }
    }
  }
  return out + "'";
}

std::string ShQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string BuildInstallerScript(const std::string& staging, const std::string& programFolder,
                                 const std::string& backup, const std::string& package,
                                 int64_t versionCode, const std::string& scriptPath,
                                 const std::string& nonce) {
  TInstallerInputs in;
  in.Nonce = nonce;
  in.Started = InstallerStartedMarker(scriptPath);
  in.HealthSeconds = gHealthSeconds.load();
  in.LogPath = LogFilePath(kAppFolder);
  in.ProcessId = System().ProcessId();
  in.Staging = staging;
  in.ProgramFolder = programFolder;
  in.Backup = backup;
  in.Package = package;
  in.VersionCode = versionCode;
#ifdef _WIN32
  return PowerShellInstallerText(in);
#else
  return ShInstallerText(in);
#endif
}

std::string InstallerScriptName(const std::string& nonce) {
#ifdef _WIN32
  return "HallBoard-install-" + nonce + ".ps1";
#else
  return "HallBoard-install-" + nonce + ".sh";
#endif
}

std::string InstallerStartedMarker(const std::string& scriptPath) {
  std::string path = scriptPath;
  size_t dot = path.rfind('.');
  size_t sep = path.find_last_of("/\\");
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) path.resize(dot);
  return path + ".started";
}

void SetInstallerHealthSecondsForTests(int healthSeconds) {
  gHealthSeconds = healthSeconds > 0 ? healthSeconds : kInstallerHealthSeconds;
}

void WriteAndLaunchInstaller(const std::string& scriptPath, const std::string& text,
                             int startWaitMs) {
#ifdef _WIN32
  // Windows PowerShell reads a script without a byte-order mark in the ANSI code page, which
  // would garble the Chinese log texts.
  const std::string bytes = "\xEF\xBB\xBF" + text;
#else
  const std::string& bytes = text;
#endif
  const std::string marker = InstallerStartedMarker(scriptPath);
  RemoveQuietly(marker);
  if (!WriteFileBytes(scriptPath, bytes) || !System().LaunchInstaller(scriptPath))
    throw Exception("无法启动更新安装器");
  // A reported start is not yet a running script: a security product or a policy can stop it
  // right after. Only its marker says it runs; the program must not close before that.
  if (!WaitForStartMarker(marker, startWaitMs)) throw Exception("无法启动更新安装器");
}

} // namespace hb

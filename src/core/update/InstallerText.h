#pragma once
// What the two installer scripts and the start-up recovery agree on: which entries of the program
// folder are the program's own, the names of the files that record an installation, and the
// form of those records. The scripts carry their own copy of each rule; the tests hold all three
// to the same cases.
#include <array>
#include <string>
#include <vector>

namespace hb {

std::string JoinLines(const std::vector<std::string>& lines, const char* eol);

// The record of the program's own top-level entries, written by every installation beside the
// version code and swapped in with the release, so a roll-back brings the old record back.
inline constexpr const char* kInstalledFilesRecord = ".installed-files";
inline constexpr const char* kInstalledVersionCode = ".installed-version-code";
// The lock every installer and every recovery takes, without sharing, before it looks at the
// work folder. It lives beside the work folder, never inside it, and is never deleted: a lock
// file that is deleted and made anew can be held by two processes at once.
inline constexpr const char* kInstallFolderLock = ".hallBoard-update.lock";

// The names that releases of this program have carried. A program folder without a record of its
// own (a first copy made by hand, or one installed before the record existed) claims these and
// the new release's entries, and nothing else.
inline constexpr std::array<const char*, 5> kNamesReleasesCarried = {
    "hallBoard.exe", "hallBoard", "WebView2Loader.dll", ".installed-version-code",
    ".installed-files"};
// Never moved, copied or replaced by an installation, compared without regard to case: the
// store's settings, the logs, the work folder and its lock.
inline constexpr std::array<const char*, 4> kKeptNames = {"hallboard.ini", "logs",
                                                          ".hallboard-update",
                                                          ".hallboard-update.lock"};

// Each record is lines: its header first, then "word value" lines, then "end N" with N the count
// of lines between. A record cut short, or with anything else in it, is not whole.
inline constexpr const char* kFilesRecordHeader = "hallBoard-files 1";     // "name <entry>"
inline constexpr const char* kJournalHeader = "hallBoard-journal 1";       // "new" and "old"
inline constexpr const char* kInstallInfoHeader = "hallBoard-install 1";   // nonce, code, paths
// Records larger than this are not read at all.
inline constexpr size_t kMaxRecordBytes = 1u << 20;
inline constexpr size_t kMaxRecordEntries = 4096;

} // namespace hb

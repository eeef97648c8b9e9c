#pragma once
// Reading the records an installation leaves in the program folder (install.txt, journal.txt,
// .installed-files) as outside data, and the name rules they share with the scripts.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hb {

// A whole record's "word value" lines, in order.
struct TInstallRecord {
  std::vector<std::pair<std::string, std::string>> Lines;
  std::vector<std::string> Values(std::string_view word) const;
  std::string First(std::string_view word) const; // "" when there is none
};

// The record at path when it is whole: a plain file (never a link) of at most kMaxRecordBytes,
// the header line, then lines "word value" of the given words, then "end N" with N the count of
// those lines, and a final line break; no NUL and no other control character anywhere. Otherwise
// nullopt, with the reason in words.
std::optional<TInstallRecord> ReadInstallRecord(const std::string& path, std::string_view header,
                                                std::initializer_list<std::string_view> words,
                                                std::string* why = nullptr);

std::string AsciiLower(std::string text);
// The store's settings, the logs, the work folder and its lock: never an installation's.
bool IsKeptName(const std::string& name);
bool IsNameReleasesCarried(const std::string& name);
// Without following a link: a file, a folder, anything at all.
bool IsRealFile(const std::string& path);
bool IsRealFolder(const std::string& path);
bool EntryExists(const std::string& path);

} // namespace hb

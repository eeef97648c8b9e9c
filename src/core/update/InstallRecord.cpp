// The records an installation leaves in the program folder, read as outside data: a power cut
// can leave a half-written file, and anyone who can write the program folder can write these.
// A record counts only when it is whole (its header, its lines, "end N" with the right count and
// a final line break) and every name in it is one the scripts could have written.
#include "InstallRecord.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "FileUtil.h"
#include "InstallerText.h"
#include "uHallBoardUpdate.h"

namespace hb {

namespace fs = std::filesystem;

bool IsCarriableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsKeptName(const std::string& name) {
  const std::string lower = AsciiLower(name);
  return std::find(kKeptNames.begin(), kKeptNames.end(), lower) != kKeptNames.end();
}

bool IsNameReleasesCarried(const std::string& name) {
  return std::find(kNamesReleasesCarried.begin(), kNamesReleasesCarried.end(), name) !=
         kNamesReleasesCarried.end();
}

bool IsRealFile(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a file counts as no file; when the status
  // cannot be read, ec is set and the result is false.
  return fs::is_regular_file(fs::symlink_status(PathFromUtf8(path), ec));
}

bool IsRealFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(PathFromUtf8(path), ec));
}

bool EntryExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(PathFromUtf8(path), ec));
}

std::optional<TInstallRecord> ReadInstallRecord(const std::string& path, std::string_view header,
                                                std::initializer_list<std::string_view> words,
                                                std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<TInstallRecord> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (!EntryExists(path)) return fail("没有这个文件");
  if (!IsRealFile(path)) return fail("不是普通文件");
  std::error_code ec;
  const auto size = fs::file_size(PathFromUtf8(path), ec);
  // A size that cannot be read counts as too large, so the file is never read without a known
  // size.
  if (ec || size > kMaxRecordBytes) return fail("文件过大");
  std::optional<std::string> bytes = ReadFileBytes(path, kMaxRecordBytes);
  if (!bytes) return fail("无法读取");
  if (bytes->find('\0') != std::string::npos) return fail("含有 NUL 字节");
  // The final line break turns a cut-off last line into a failure, and it means every search for
  // '\n' in the loop below finds one, so eol is never npos.
  if (bytes->empty() || bytes->back() != '\n') return fail("不完整");
  TInstallRecord record;
  size_t at = 0;
  bool first = true, ended = false;
  while (at < bytes->size()) {
    const size_t eol = bytes->find('\n', at);
    const std::string line = bytes->substr(at, eol - at);
    at = eol + 1;
    // Any line after the "end" line fails the record, even a blank one.
    if (ended) return fail("结尾之后还有内容");
    if (first) {
      if (line != header) return fail("开头不对");
      first = false;
      continue;
    }
    // The "end " prefix is checked before the words are, so a line such as "end 2" is never read
    // as an entry. Example: two entry lines, then "end 2", passes.
    if (line.compare(0, 4, "end ") == 0) {
      const std::string count = line.substr(4);
      // At most six digits keeps stoul from overflowing and from throwing.
      if (count.empty() || count.size() > 6 ||
          !std::all_of(count.begin(), count.end(), [](unsigned char c) { return std::isdigit(c); }) ||
          std::stoul(count) != record.Lines.size())
        return fail("条目数不符");
      ended = true;
      continue;
    }
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    // A line needs a space, a value after it and one of the caller's words: "name" alone, or "name
    // " with an empty value, is refused.
    if (space == std::string::npos || space + 1 == line.size() ||
        std::find(words.begin(), words.end(), word) == words.end())
      return fail("有无法识别的行");
    // The cap is tested before the line is added, so Lines never holds more than
    // kMaxRecordEntries.
    if (record.Lines.size() >= kMaxRecordEntries) return fail("条目过多");
    // The whole line is scanned, so a tab anywhere also fails.
    for (unsigned char c : line)
      if (c < 0x20 || c == 0x7F) return fail("含有控制字符");
    record.Lines.emplace_back(word, line.substr(space + 1));
  }
  if (!ended) return fail("不完整");
  return record;
}

// Every value of the word, in file order; empty when there is none.
std::vector<std::string> TInstallRecord::Values(std::string_view word) const {
  std::vector<std::string> out;
  for (const auto& [w, v] : Lines)
    if (w == word) out.push_back(v);
  return out;
}

// Only the earliest value counts when a word repeats.
std::string TInstallRecord::First(std::string_view word) const {
  for (const auto& [w, v] : Lines)
    if (w == word) return v;
  return {};
}

} // namespace hb

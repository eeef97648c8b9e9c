// What a start does about an installation that never ended (a power cut, a killed installer).
//
// Both installer scripts keep their work in one folder inside the program folder, so that every
// change to the program folder is a rename on one file system:
//   installer.lock  held locked by the installer from its first step to its end, so that a
//                 start in the meantime can tell a live installation from an interrupted one
//   install.txt   the attempt's nonce, the version code, the backup folder and the temporary
//                 files of the attempt; written before anything else
//   new/          the release's entries, copied in before anything of the old program moves
//   old/          the old entries, moved (or, for a file replaced by a file, hard-linked) aside
//   journal.txt   "new <name>" and "old <name>" lines: written whole once new/ is complete; from
//                 then on the program folder may change. "old" names only the program's own
//                 entries: those the folder's record (.installed-files) lists, or, without one,
//                 the names releases have carried; everything else in the folder is the store's
//   recover.sh/.ps1  a copy of the installer, run by an autostart entry at the next login when
//                 the folder's program cannot run
//   committed     created once every entry has been swapped and the new tree is whole
// Every rename is all or nothing, so where an entry is tells how far its swap got: a name still
// in new/ has not been swapped in, a name gone from new/ has. That is all a reversal needs.
// Without the journal nothing in the program folder has changed yet; with the committed marker
// the new tree is whole, once every entry of the release is seen in place. The scripts do the
// same reversal as ReverseInstall below.
//
// Beside the work folder, never inside it, lies the folder lock (.hallBoard-update.lock), taken
// without sharing by every installer and every recovery before it reads the work folder: two
// starts in two sessions, or a start and an installer, never act on the folder at once.
//
// Every record is checked as whole before anything is acted on (InstallRecord.h), and only the
// attempt's own temporary files are deleted: those install.txt names with the attempt's nonce.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "AppIdentity.h"
#include "FileUtil.h"
#include "InstallRecord.h"
#include "InstallerText.h"
#include "Platform.h"
#include "shell/DiagnosticLog.h"
#include "uHallBoardUpdate.h"

namespace hb {

namespace {

namespace fs = std::filesystem;

// Tests only: the recovery ends this process with SIGKILL right after its step number
// gKillAtStep (every rename, copy and delete is a step); 0 never.
std::atomic<int> gKillAtStep{0};
std::atomic<int> gSteps{0};
void Step() {
  if (gKillAtStep.load() > 0 && ++gSteps == gKillAtStep.load()) std::abort();
}

void CopyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(from, ec)))
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  else
    fs::copy(from, to, fs::copy_options::copy_symlinks);
}

// Removes the work folder once the program folder is whole. It is marked done first, so that
// whatever cannot be deleted (a file held open) is only ever retried, never read as an
// installation still to be undone. Links inside are removed, never followed. True when nothing
// is left.
bool DropWork(const std::string& work) {
  WriteFileBytes(JoinPath(work, "done"), "");
  RemoveQuietly(JoinPath(work, "journal.txt"));
  std::error_code ec;
  bool left = false;
  for (fs::directory_iterator it(PathFromUtf8(work), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "done") continue;
    std::error_code rec;
    fs::remove_all(it->path(), rec);
    left = left || rec;
  }
  if (!left) RemoveQuietly(work);
  return !EntryExists(work);
}

bool IsNonce(const std::string& n) {
  if (n.empty() || n.size() > 64) return false;
  for (char c : n)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// The attempt's own temporary files: what install.txt names, each named in the attempt's own
// pattern with its nonce, all directly in one folder outside the program folder. Whatever else
// it names is listed in refused and left.
struct TTempFiles {
  std::vector<std::string> Own;
  std::string Backup; // "" when the backup it names is not the attempt's own
  std::vector<std::string> Refused;
};

TTempFiles AttemptTempFiles(const TInstallRecord& info, const std::string& programFolder) {
  TTempFiles out;
  const std::string nonce = info.First("nonce");
  std::vector<std::string> named = info.Values("temp");
  const std::string backup = info.First("backup");
  if (!backup.empty()) named.push_back(backup);
  if (!IsNonce(nonce)) {
    out.Refused = named;
    return out;
  }
  const std::set<std::string> patterns = {
      "HallBoard-" + nonce + ".zip", "HallBoard-stage-" + nonce, "HallBoard-backup-" + nonce,
      "HallBoard-install-" + nonce + ".started"};
  const fs::path dst = PathFromUtf8(programFolder).lexically_normal();
  fs::path folder;
  for (const std::string& path : named) {
    const fs::path p = PathFromUtf8(path);
    const fs::path parent = p.parent_path().lexically_normal();
    const std::string name = PathToUtf8(p.filename());
    const auto [end, rest] = std::mismatch(dst.begin(), dst.end(), parent.begin(), parent.end());
    const bool inProgram = end == dst.end();
    const bool ok = p.is_absolute() && patterns.count(name) && !inProgram &&
                    (folder.empty() || parent == folder) && p.lexically_normal() == p;
    if (!ok) {
      out.Refused.push_back(path);
      continue;
    }
    folder = parent;
    out.Own.push_back(path);
    if (path == backup) out.Backup = path;
  }
  return out;
}

// Deletes the attempt's own temporary files (a link among them is removed, never followed).
void RemoveTempFiles(const TTempFiles& temp) {
  for (const std::string& path : temp.Own) {
    std::error_code ec;
    const fs::path p = PathFromUtf8(path);
    if (fs::is_symlink(fs::symlink_status(p, ec)))
      fs::remove(p, ec);
    else
      fs::remove_all(p, ec);
    Step();
  }
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : "、") + i;
  return out;
}

// The names the previous installation recorded as its own, or the names releases have carried
// when it left no whole record. The record itself may be in place or moved aside.
std::set<std::string> PreviousOwn(const std::string& dst, const std::string& work) {
  std::string at;
  if (EntryExists(JoinPath(work, std::string("old/") + kInstalledFilesRecord)))
    at = JoinPath(work, std::string("old/") + kInstalledFilesRecord);
  else if (EntryExists(JoinPath(work, std::string("new/") + kInstalledFilesRecord)))
    at = JoinPath(dst, kInstalledFilesRecord);
  if (!at.empty())
    if (auto r = ReadInstallRecord(at, kFilesRecordHeader, {"name"})) {
      std::vector<std::string> v = r->Values("name");
      return {v.begin(), v.end()};
    }
  return {kNamesReleasesCarried.begin(), kNamesReleasesCarried.end()};
}

// The new release's own record: in work/new until it is swapped in.
std::optional<TInstallRecord> NewRecord(const std::string& dst, const std::string& work) {
  const std::string waiting = JoinPath(work, std::string("new/") + kInstalledFilesRecord);
  return ReadInstallRecord(EntryExists(waiting) ? waiting : JoinPath(dst, kInstalledFilesRecord),
                           kFilesRecordHeader, {"name"});
}

// Why the journal cannot be acted on, or "" when every name in it is the program's own.
std::string JournalFault(const std::string& dst, const std::string& work,
                         const std::vector<std::string>& released,
                         const std::vector<std::string>& replaced) {
  for (const auto* list : {&released, &replaced})
    for (const std::string& n : *list) {
      if (!IsCarriableName(n)) return "含有不是单个文件名的条目";
      if (IsKeptName(n)) return "含有不属于安装的 " + n;
    }
  for (const std::string& n : released)
    if (!EntryExists(JoinPath(work, "new/" + n)) && !EntryExists(JoinPath(dst, n)))
      return "新版本的 " + n + " 不见了";
  const std::optional<TInstallRecord> record = NewRecord(dst, work);
  if (!record) return "新版本的文件清单 .installed-files 不完整";
  const std::vector<std::string> listed = record->Values("name");
  if (std::set<std::string>(listed.begin(), listed.end()) !=
      std::set<std::string>(released.begin(), released.end()))
    return "与新版本的文件清单不符";
  const std::set<std::string> previous = PreviousOwn(dst, work);
  const std::set<std::string> isNew(released.begin(), released.end());
  for (const std::string& n : replaced)
    if (!isNew.count(n) && !previous.count(n)) return "把不属于本程序的 " + n + " 当作旧文件";
  return {};
}

// A journal that does not check is not acted on: the folder stays as it is when a program can
// start from it. When none can, the entries the backup holds come back, provided the backup is
// the attempt's own and each entry is one releases have carried.
std::string LeaveAsItIs(const std::string& dst, const std::string& why,
                        const std::optional<TInstallRecord>& info) {
  std::string line = "UPDATE_INSTALL_FAILED 上次安装的记录无法核对（" + why + "），未改动程序文件夹";
  if (EntryExists(JoinPath(dst, kProgramFileName))) return line;
  const TTempFiles temp = info ? AttemptTempFiles(*info, dst) : TTempFiles{};
  if (temp.Backup.empty() || !IsRealFolder(temp.Backup))
    return line + "；文件夹中没有主程序，也没有可用的备份";
  std::vector<std::string> back;
  for (const char* name : kNamesReleasesCarried) {
    const std::string from = JoinPath(temp.Backup, name), to = JoinPath(dst, name);
    if (!EntryExists(from) || EntryExists(to)) continue;
    try {
      CopyTree(PathFromUtf8(from), PathFromUtf8(to));
      back.push_back(name);
    } catch (const std::exception&) {
    }
  }
  return line + "；文件夹中没有主程序，已从备份 " + temp.Backup + " 取回 " +
         (back.empty() ? std::string("（无）") : Joined(back));
}

TInstallSettle Done(const std::string& line, TInstallSettle how, std::string* out) {
  if (!line.empty()) WriteLog(line);
  Step();
  if (out) *out = line;
  return how;
}

// Settles the work folder; the caller holds the folder lock.
TInstallSettle RecoverLocked(const std::string& programFolder, std::string* out) {
  const std::string work = JoinPath(programFolder, kInstallWorkFolder);
  if (!EntryExists(work)) return Done({}, isNothing, out);
  // A link or a file in its place is nobody's work folder: following it could delete anything.
  for (const std::string& folder : {work, JoinPath(work, "new"), JoinPath(work, "old")})
    if (EntryExists(folder) && !IsRealFolder(folder))
      return Done("UPDATE_INSTALL_FAILED 更新：" + folder + " 不是文件夹（可能是链接），未改动任何文件",
                  isRecovered, out);

  if (EntryExists(JoinPath(work, "done"))) {
    // The installer finished and logged its outcome; only files it could not delete are left.
    if (DropWork(work)) return Done({}, isNothing, out);
    return Done("更新：工作文件夹 " + work + " 中仍有无法删除的旧文件", isRecovered, out);
  }
  const std::optional<TInstallRecord> info = ReadInstallRecord(
      JoinPath(work, "install.txt"), kInstallInfoHeader, {"nonce", "code", "backup", "temp"});
  const std::string code = info && !info->First("code").empty() ? info->First("code") : "?";
  const TTempFiles temp = info ? AttemptTempFiles(*info, programFolder) : TTempFiles{};
  const std::string journalPath = JoinPath(work, "journal.txt");

  std::string line;
  TInstallSettle how = isRecovered;
  if (!EntryExists(journalPath)) {
    line = "UPDATE_INSTALL_FAILED 上次安装在改动程序文件之前被中断，原版本未受影响（版本代码 " +
           code + "）";
  } else {
    std::string why;
    const std::optional<TInstallRecord> journal =
        ReadInstallRecord(journalPath, kJournalHeader, {"new", "old"}, &why);
    if (!journal) return Done(LeaveAsItIs(programFolder, "journal.txt " + why, info), isRecovered, out);
    const std::vector<std::string> released = journal->Values("new");
    const std::vector<std::string> replaced = journal->Values("old");
    if (std::string fault = JournalFault(programFolder, work, released, replaced); !fault.empty())
      return Done(LeaveAsItIs(programFolder, "journal.txt " + fault, info), isRecovered, out);
    bool whole = EntryExists(JoinPath(work, "committed"));
    for (const std::string& n : released)
      whole = whole && !EntryExists(JoinPath(work, "new/" + n)) &&
              EntryExists(JoinPath(programFolder, n));
    if (whole) {
      line = "UPDATE_INSTALLED 上次安装在完成后被中断，已保留新版本（版本代码 " + code + "）";
      how = isNothing;
    } else {
      const std::string failed = ReverseInstall(programFolder, temp.Backup, released, replaced);
      if (!failed.empty())
        // Everything stays where it is, backup included: the next start tries again, and support
        // staff can put the files back by hand.
        return Done("UPDATE_INSTALL_FAILED 上次安装被中断，恢复原版本未完成：" + failed +
                        "；备份保留在 " + temp.Backup + " 与 " + work,
                    isRecovered, out);
      line = "UPDATE_INSTALL_FAILED 上次安装被中断，已恢复原版本（未装上版本代码 " + code + "）";
      // This very process may have been started from the release's program file.
      how = isRestart;
    }
  }
  // The temporary files go first, while install.txt still names them: a cut after this point
  // leaves nothing behind that a later start could not find.
  RemoveTempFiles(temp);
  if (!temp.Refused.empty())
    line += "；install.txt 中的 " + Joined(temp.Refused) + " 不是这次安装的临时文件，未删除";
  // The outcome is said before the work folder goes: a cut in between says it once more at the
  // next start, never not at all.
  Done(line, how, out);
  if (!DropWork(work))
    WriteLog("更新：工作文件夹 " + work + " 中有无法删除的旧文件，下次启动再删");
  System().ForgetBootRecovery();
  return how;
}

} // namespace

std::string ReverseInstall(const std::string& programFolder, const std::string& backup,
                           const std::vector<std::string>& released,
                           const std::vector<std::string>& replaced) {
  const fs::path dst = PathFromUtf8(programFolder);
  const fs::path work = dst / PathFromUtf8(kInstallWorkFolder);
  const std::set<std::string> isNew(released.begin(), released.end());
  const std::set<std::string> isOld(replaced.begin(), replaced.end());
  // Each name once: a second pass over a name already put back would take it for the release's.
  std::vector<std::string> names = released;
  for (const std::string& n : replaced)
    if (!isNew.count(n)) names.push_back(n);
  std::string failed;
  auto exists = [](const fs::path& p) { return EntryExists(PathToUtf8(p)); };
  for (const std::string& n : names) {
    if (!IsCarriableName(n) || IsKeptName(n)) continue;
    const fs::path u8 = PathFromUtf8(n);
    const fs::path d = dst / u8, nw = work / "new" / u8, od = work / "old" / u8;
    try {
      if (isNew.count(n) && !exists(nw) && exists(d)) {
        // The release's entry is in place. A file that replaced a file goes back in one rename,
        // so the program file is never missing; anything else moves back into new/ first.
        if (isOld.count(n) && IsRealFile(PathToUtf8(od)) && !IsRealFolder(PathToUtf8(d))) {
          // The release's file keeps a name in new/ (a hard link): a reversal cut right after the
          // rename, and run again, must not take the old file now in place for the release's.
          std::error_code ec;
          fs::create_hard_link(d, nw, ec);
          fs::rename(od, d, ec);
          Step();
          if (!ec) continue;
          // The rename failed: the extra name goes, so that new/ tells the truth again.
          std::error_code rec;
          fs::remove(nw, rec);
          // Windows replaces no file that runs as this very program; it does let it be renamed
          // aside, after which the old one goes back in the ordinary two steps below.
        }
        fs::rename(d, nw);
        Step();
      }
      if (isOld.count(n) && !exists(d)) {
        if (exists(od))
          fs::rename(od, d);
        else if (!backup.empty() && exists(PathFromUtf8(backup) / u8))
          CopyTree(PathFromUtf8(backup) / u8, d);
        else
          throw std::runtime_error("备份中没有它");
        Step();
      }
    } catch (const std::exception& e) {
      failed += (failed.empty() ? "" : "；") + n + "：" + e.what();
    }
  }
  return failed;
}

bool InstallerAtWork(const std::string& programFolder) {
  // The program an installer starts must leave the installer's work alone: the installer still
  // watches it and may yet reverse the installation.
  if (const char* by = std::getenv(kInstallerChildVariable); by && *by) return false;
  const std::string work = JoinPath(programFolder, kInstallWorkFolder);
  return System().FileLockedElsewhere(JoinPath(work, kInstallerLockFile));
}

TInstallSettle RecoverInterruptedInstall(const std::string& programFolder, std::string* line) {
  if (line) line->clear();
  if (!EntryExists(JoinPath(programFolder, kInstallWorkFolder))) return isNothing;
  if (const char* by = std::getenv(kInstallerChildVariable); by && *by) return isNothing;
  // A live installer is not an interrupted one: reversing under it would undo its renames as it
  // makes them. Nor is another start's recovery.
  if (InstallerAtWork(programFolder)) return isNothing;
  std::shared_ptr<void> lock = System().LockFileAlone(JoinPath(programFolder, kInstallFolderLock));
  if (!lock) return isNothing;
  return RecoverLocked(programFolder, line);
}

TInstallSettle SettleInstallAtStart(const std::string& programFolder) {
  if (const char* by = std::getenv(kInstallerChildVariable); by && *by) return isNothing;
  const std::string work = JoinPath(programFolder, kInstallWorkFolder);
  if (!EntryExists(work)) return isNothing;
  const std::string lockPath = JoinPath(programFolder, kInstallFolderLock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecoveryWaitMs);
  for (bool told = false;;) {
    if (InstallerAtWork(programFolder)) {
      WriteLog("更新：安装器正在安装新版本，装好后由它打开机位图，这次启动就此结束");
      return isEnd;
    }
    if (std::shared_ptr<void> lock = System().LockFileAlone(lockPath))
      return RecoverLocked(programFolder, nullptr);
    // Another start (another session's, or a second one of this session's) is recovering: this
    // one waits for the folder to be settled and never touches it meanwhile.
    if (!EntryExists(work)) return isNothing;
    if (!EntryExists(lockPath)) {
      WriteLog("更新：无法建立 " + lockPath + "，上次安装的工作文件夹留待下次处理");
      return isNothing;
    }
    if (std::chrono::steady_clock::now() >= until) {
      WriteLog("更新：另一次启动处理程序文件夹超过 " + std::to_string(kRecoveryWaitMs / 1000) +
               " 秒，这次启动不改动程序文件夹");
      return isNothing;
    }
    if (!told) WriteLog("更新：另一次启动正在处理上次安装，等它完成");
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void SetRecoveryKillAtStepForTests(int step) {
  gKillAtStep = step;
  gSteps = 0;
}

std::string SettleBeforeInstall(const std::string& programFolder) {
  const std::string work = JoinPath(programFolder, kInstallWorkFolder);
  if (!EntryExists(work)) return {};
  if (InstallerAtWork(programFolder)) return "另一个安装器正在安装";
  std::string line;
  RecoverInterruptedInstall(programFolder, &line);
  if (!EntryExists(work)) return {};
  return "上一次安装的工作文件夹 " + work + " 仍在，无法清理" + (line.empty() ? "" : "：" + line);
}

} // namespace hb

// The start-up recovery on hand-made work folders: what it may delete and what it must leave.
// Every record it reads lies in a folder anyone who can write the program folder can write, and
// a power cut can leave any of them half-written: a record that does not check as whole, or
// that names anything but the program's own entries, must not make it move or delete anything.
// (The crash test runs it after every interruption of the real scripts.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "AppIdentity.h"
#include "FakeSystem.h"
#include "InstallerTestKit.h"
#include "LinuxSystem.h"
#include "Platform.h"
#include "shell/DiagnosticLog.h"
#include "update/InstallerText.h"
#include "update/uHallBoardUpdate.h"

namespace hb {
namespace {

// A record as the scripts write it: header, lines, "end N".
std::string Record(const std::string& header, const std::vector<std::string>& lines) {
  std::string out = header + "\n";
  for (const std::string& l : lines) out += l + "\n";
  return out + "end " + std::to_string(lines.size()) + "\n";
}

std::string Line(const std::string& folder) {
  std::string line;
  RecoverInterruptedInstall(folder, &line);
  return line;
}

class InstallRecovery : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/hb-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FRoot = tmpl;
    FDst = FRoot / "program";
    FWork = FDst / kInstallWorkFolder;
    FTemp = FRoot / "temp";
    FOutside = FRoot / "outside";
    FSys.Exe = (FRoot / "exe").string() + "/";
    fs::create_directories(FSys.Exe);
    FSys.LockCheck = FileFlockedElsewhere;
    FSys.Locker = FlockFileAlone;
    InstallPlatform(&FSys, nullptr);
  }
  void TearDown() override {
    unsetenv(kInstallerChildVariable);
    InstallPlatform(nullptr, nullptr);
    std::error_code ec;
    fs::remove_all(FRoot, ec);
  }

  // The store's things beside the program and outside it, which no recovery may touch.
  void StoreFiles() {
    Write(FDst / "note.txt", "the store's note");
    Write(FDst / "tools" / "other.exe", "another program");
    Write(FDst / "WebView2Loader.dll", "named like ours, recorded as nobody's");
    Write(FOutside / "important.txt", "outside the program folder");
    Write(FTemp / "HallBoard-sibling" / "keep.txt", "a sibling of the attempt's files");
    fs::create_directory_symlink(FOutside, FDst / "link-out");
  }

  // An update from "old" to "new" cut in the middle of the swap, as the scripts make it: every
  // old entry aside (a file replaced by a file hard-linked there), the program file swapped in,
  // lib and the records not yet; the attempt's temporary files in the temporary folder.
  void HalfSwapped() {
    StoreFiles();
    const std::string oldRecord =
        Record(kFilesRecordHeader, {"name hallBoard", "name lib", "name .installed-version-code",
                                    "name .installed-files"});
    const std::string newRecord = oldRecord;
    Write(FWork / "old" / "hallBoard", "old program");
    Write(FDst / "hallBoard", "new program");
    Write(FWork / "old" / "lib" / "x", "old x");
    Write(FWork / "new" / "lib" / "x", "new x");
    Write(FDst / ".installed-version-code", "2\n");
    Write(FDst / ".installed-files", oldRecord);
    Write(FWork / "old" / ".installed-version-code", "2\n");
    Write(FWork / "old" / ".installed-files", oldRecord);
    Write(FWork / "new" / ".installed-version-code", "3\n");
    Write(FWork / "new" / ".installed-files", newRecord);
    Write(FTemp / "HallBoard-stage-n1" / "hallBoard", "new program");
    Write(FTemp / "HallBoard-n1.zip", "zip");
    Write(FTemp / "HallBoard-backup-n1" / "hallBoard", "old program");
    Write(FTemp / "HallBoard-backup-n1" / "lib" / "x", "old x");
    Write(FWork / "install.txt", Info("n1"));
    Write(FWork / "journal.txt",
          Record(kJournalHeader, {"new hallBoard", "new lib", "new .installed-version-code",
                                  "new .installed-files", "old hallBoard", "old lib",
                                  "old .installed-version-code", "old .installed-files"}));
    // What the folder was before the update.
    FOld = Tree(FDst);
    FOld.erase(std::string(kInstallWorkFolder));
    std::erase_if(FOld, [](auto& e) { return e.first.starts_with(".hallBoard-update/"); });
    FOld["hallBoard"] = "old program";
    FOld["lib"] = "<dir>";
    FOld["lib/x"] = "old x";
  }

  std::string Info(const std::string& nonce, std::vector<std::string> extra = {}) {
    std::vector<std::string> lines = {
        "nonce " + nonce, "code 3", "backup " + (FTemp / ("HallBoard-backup-" + nonce)).string(),
        "temp " + (FTemp / ("HallBoard-stage-" + nonce)).string(),
        "temp " + (FTemp / ("HallBoard-" + nonce + ".zip")).string()};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return Record(kInstallInfoHeader, lines);
  }

  std::map<std::string, std::string> DstTree() {
    auto t = Tree(FDst);
    t.erase(kInstallFolderLock);
    return t;
  }

  test::TFakeSystem FSys;
  fs::path FRoot, FDst, FWork, FTemp, FOutside;
  std::map<std::string, std::string> FOld;
};

TEST_F(InstallRecovery, AnInterruptedSwapIsReversedAndOnlyTheAttemptsOwnFilesGo) {
  HalfSwapped();
  const auto outside = Tree(FOutside);
  EXPECT_EQ(RecoverInterruptedInstall(FDst.string()), isRestart)
      << "the program file changed under the process that recovered";
  EXPECT_EQ(DstTree(), FOld);
  EXPECT_FALSE(fs::exists(FTemp / "HallBoard-stage-n1"));
  EXPECT_FALSE(fs::exists(FTemp / "HallBoard-n1.zip"));
  EXPECT_FALSE(fs::exists(FTemp / "HallBoard-backup-n1"));
  EXPECT_EQ(Read(FTemp / "HallBoard-sibling" / "keep.txt"), "a sibling of the attempt's files");
  EXPECT_EQ(Tree(FOutside), outside);
  EXPECT_EQ(FSys.BootRecoveryForgotten, 1);
  EXPECT_NE(Read(LogFilePath(kAppFolder))
                .find("UPDATE_INSTALL_FAILED 上次安装被中断，已恢复原版本（未装上版本代码 3）"),
            std::string::npos);
}

TEST_F(InstallRecovery, DamagedAndHostileRecordsChangeNothingOutsideTheAttempt) {
  // Each row damages or forges one thing in a half-done installation. Afterwards the program
  // folder is either untouched or exactly the old tree, nothing outside the program folder and
  // the attempt's own temporary files has changed, a program file is there to start, and the
  // log line says what was done.
  struct TRow {
    const char* name;
    std::function<void(InstallRecovery&)> damage;
    bool reversed; // the folder may be put back (the records still check)
    const char* says;
  };
  const std::string cut = Record(kJournalHeader, {"new hallBoard", "new lib", "old hallBoard"});
  const std::vector<TRow> rows = {
      {"install.txt names a sibling of the temporary files",
       [](InstallRecovery& t) {
         Write(t.FWork / "install.txt",
               t.Info("n1", {"temp " + (t.FTemp / "HallBoard-sibling").string(),
                             "temp " + t.FTemp.string(), "temp " + t.FOutside.string()}));
       },
       true, "不是这次安装的临时文件，未删除"},
      {"install.txt names a backup of another nonce",
       [](InstallRecovery& t) {
         std::string info = t.Info("n1");
         const std::string from = "HallBoard-backup-n1";
         info.replace(info.find(from), from.size(), "HallBoard-sibling");
         Write(t.FWork / "install.txt", info);
       },
       true, "不是这次安装的临时文件"},
      {"the work folder is a link out of the program folder",
       [](InstallRecovery& t) {
         fs::remove_all(t.FWork);
         Write(t.FOutside / "journal.txt", Record(kJournalHeader, {"old note.txt"}));
         fs::create_directory_symlink(t.FOutside, t.FWork);
       },
       false, "不是文件夹"},
      {"work/new is a link out of the program folder",
       [](InstallRecovery& t) {
         fs::remove_all(t.FWork / "new");
         fs::create_directory_symlink(t.FOutside, t.FWork / "new");
       },
       false, "不是文件夹"},
      {"the journal is cut in half",
       [&cut](InstallRecovery& t) {
         Write(t.FWork / "journal.txt", cut.substr(0, cut.size() / 2));
       },
       false, "无法核对"},
      {"the journal lost its end line",
       [](InstallRecovery& t) {
         Write(t.FWork / "journal.txt", std::string(kJournalHeader) + "\nnew hallBoard\nold lib\n");
       },
       false, "无法核对"},
      {"the journal is empty", [](InstallRecovery& t) { Write(t.FWork / "journal.txt", ""); },
       false, "无法核对"},
      {"the journal holds garbage and NUL bytes",
       [](InstallRecovery& t) {
         Write(t.FWork / "journal.txt", std::string("\x89PNG\0\0\0\r\n\x1a\nold lib\n", 16));
       },
       false, "无法核对"},
      {"the journal holds 16 MiB of lines",
       [](InstallRecovery& t) {
         std::string big = std::string(kJournalHeader) + "\n";
         while (big.size() < (16u << 20)) big += "old note.txt\n";
         Write(t.FWork / "journal.txt", big + "end 1\n");
       },
       false, "无法核对"},
      {"the journal names the store's settings and logs",
       [](InstallRecovery& t) {
         Write(t.FDst / "hallBoard.ini", "[Gateway]\n");
         Write(t.FWork / "journal.txt",
               Record(kJournalHeader, {"new hallBoard", "new lib", "new .installed-version-code",
                                       "new .installed-files", "old hallBoard.ini", "old logs"}));
       },
       false, "不属于安装"},
      {"the journal names paths out of the folder",
       [](InstallRecovery& t) {
         Write(t.FWork / "journal.txt",
               Record(kJournalHeader, {"new hallBoard", "old ../outside", "old /etc", "new .."}));
       },
       false, "不是单个文件名"},
      {"the journal names a store file as an old entry",
       [](InstallRecovery& t) {
         Write(t.FWork / "journal.txt",
               Record(kJournalHeader, {"new hallBoard", "new lib", "new .installed-version-code",
                                       "new .installed-files", "old note.txt", "old link-out",
                                       "old WebView2Loader.dll"}));
       },
       false, "当作旧文件"},
      {"the journal names a store file as the release's",
       [](InstallRecovery& t) {
         Write(t.FWork / "journal.txt",
               Record(kJournalHeader, {"new hallBoard", "new lib", "new note.txt",
                                       "new .installed-version-code", "new .installed-files"}));
       },
       false, "清单不符"},
      {"the new record is missing",
       [](InstallRecovery& t) { fs::remove(t.FWork / "new" / ".installed-files"); }, true,
       "已恢复原版本"},
      {"an entry of the release is nowhere",
       [](InstallRecovery& t) { fs::remove_all(t.FWork / "new" / "lib"); }, false, "不见了"},
      {"a committed marker without the swap done",
       [](InstallRecovery& t) { Write(t.FWork / "committed", ""); }, true, "已恢复原版本"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(FRoot / "program", ec);
    fs::remove_all(FTemp, ec);
    fs::remove_all(FOutside, ec);
    fs::remove(LogFilePath(kAppFolder), ec);
    HalfSwapped();
    row.damage(*this);
    const auto before = DstTree();
    const auto outside = Tree(FOutside);
    const auto sibling = Tree(FTemp / "HallBoard-sibling");
    const std::string line = Line(FDst.string());
    EXPECT_NE(line.find(row.says), std::string::npos) << line;
    const auto after = DstTree();
    if (row.reversed) {
      auto whole = after;
      EXPECT_EQ(whole, FOld) << line;
    } else {
      EXPECT_EQ(after, before) << line;
    }
    EXPECT_EQ(Tree(FOutside), outside);
    EXPECT_EQ(Tree(FTemp / "HallBoard-sibling"), sibling);
    EXPECT_TRUE(fs::is_regular_file(FDst / "hallBoard")) << "no program can start";
  }
}

TEST_F(InstallRecovery, WithoutAProgramFileAnUncheckedRecordFallsBackOnTheAttemptsBackup) {
  HalfSwapped();
  fs::remove(FDst / "hallBoard");
  Write(FWork / "journal.txt", "garbage\n");
  const std::string line = Line(FDst.string());
  EXPECT_NE(line.find("已从备份 " + (FTemp / "HallBoard-backup-n1").string() + " 取回 hallBoard"),
            std::string::npos)
      << line;
  EXPECT_EQ(Read(FDst / "hallBoard"), "old program");
  EXPECT_EQ(Read(FDst / "note.txt"), "the store's note");
  // A backup that is not the attempt's own is never used.
  fs::remove(FDst / "hallBoard");
  Write(FTemp / "HallBoard-sibling" / "hallBoard", "someone else's");
  std::string info = Info("n1");
  info.replace(info.find("HallBoard-backup-n1"), 19, "HallBoard-sibling");
  Write(FWork / "install.txt", info);
  EXPECT_NE(Line(FDst.string()).find("没有可用的备份"), std::string::npos);
  EXPECT_FALSE(fs::exists(FDst / "hallBoard"));
}

TEST_F(InstallRecovery, AWholeSwapIsKeptAndTheRunningProgramGoesOn) {
  StoreFiles();
  Write(FDst / "hallBoard", "new program");
  Write(FDst / ".installed-files", Record(kFilesRecordHeader, {"name hallBoard", "name .installed-files"}));
  Write(FWork / "old" / "hallBoard", "old program");
  fs::create_directories(FWork / "new");
  Write(FWork / "install.txt", Info("n1"));
  Write(FWork / "journal.txt",
        Record(kJournalHeader, {"new hallBoard", "new .installed-files", "old hallBoard"}));
  Write(FWork / "committed", "");
  // The program an installer starts must not finish what that installer still watches.
  setenv(kInstallerChildVariable, "1", 1);
  EXPECT_EQ(Line(FDst.string()), "");
  EXPECT_TRUE(fs::exists(FWork / "committed"));
  unsetenv(kInstallerChildVariable);
  EXPECT_EQ(RecoverInterruptedInstall(FDst.string()), isNothing);
  EXPECT_NE(Read(LogFilePath(kAppFolder))
                .find("UPDATE_INSTALLED 上次安装在完成后被中断，已保留新版本（版本代码 3）"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(FWork));
  EXPECT_EQ(Read(FDst / "hallBoard"), "new program");
  EXPECT_EQ(Read(FDst / "note.txt"), "the store's note");
  // Nothing to do: nothing said.
  EXPECT_EQ(Line(FDst.string()), "");
}

TEST_F(InstallRecovery, AStartWhileTheInstallerHoldsItsLockLeavesEverythingAndEnds) {
  // A person starts the program in the moments between the old program's exit and the new
  // one's start: the swap is half done, the journal is there, nothing is committed. Reversing
  // it now would undo the installer's renames as it makes them.
  HalfSwapped();
  Write(FWork / kInstallerLockFile, "");
  const auto before = DstTree();
  // The installer's own locks: other opens of the files (flock conflicts between opens even
  // within one process, so these stand for the installer's process).
  const int held = open((FWork / kInstallerLockFile).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  std::shared_ptr<void> folderLock = FlockFileAlone((FDst / kInstallFolderLock).string());
  ASSERT_TRUE(folderLock);

  EXPECT_TRUE(InstallerAtWork(FDst.string()));
  EXPECT_EQ(Line(FDst.string()), "");
  EXPECT_EQ(SettleInstallAtStart(FDst.string()), isEnd);
  EXPECT_EQ(DstTree(), before);
  EXPECT_NE(Read(LogFilePath(kAppFolder))
                .find("更新：安装器正在安装新版本，装好后由它打开机位图，这次启动就此结束\r\n"),
            std::string::npos);
  // The installer's own child is watched by it: it goes on, and touches nothing either.
  setenv(kInstallerChildVariable, "1", 1);
  EXPECT_EQ(SettleInstallAtStart(FDst.string()), isNothing);
  EXPECT_EQ(DstTree(), before);
  unsetenv(kInstallerChildVariable);

  // The installer is gone (a power cut, a kill): its locks went with it, and the next start
  // reverses the half-done swap and starts the folder's program anew.
  close(held);
  folderLock.reset();
  EXPECT_FALSE(InstallerAtWork(FDst.string()));
  EXPECT_EQ(SettleInstallAtStart(FDst.string()), isRestart);
  EXPECT_EQ(DstTree(), FOld);
  EXPECT_FALSE(fs::exists(FWork));
}

TEST_F(InstallRecovery, TwoStartsRecoveringAtOnceLoseNothing) {
  // Two sessions start the program at the same moment (their single-instance locks are per
  // session): both find the same interrupted installation. One recovers under the folder lock;
  // the other waits for it and never touches the folder. Many tries, since the race is timing.
  const int tries = 50;
  for (int i = 0; i < tries; ++i) {
    SCOPED_TRACE("try " + std::to_string(i));
    std::error_code ec;
    fs::remove_all(FDst, ec);
    fs::remove_all(FTemp, ec);
    fs::remove_all(FOutside, ec);
    HalfSwapped();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
      kid = fork();
      if (kid == 0) {
        char c;
        close(go[1]);
        (void)!read(go[0], &c, 1); // released together
        _exit(SettleInstallAtStart(FDst.string()));
      }
    }
    close(go[0]);
    close(go[1]);
    int restarts = 0;
    for (pid_t kid : kids) {
      int status = 0;
      waitpid(kid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      restarts += WEXITSTATUS(status) == isRestart;
    }
    ASSERT_EQ(DstTree(), FOld);
    EXPECT_EQ(restarts, 1) << "exactly one start put the folder back";
    EXPECT_FALSE(fs::exists(FWork));
  }
}

TEST_F(InstallRecovery, ALeftoverIsSettledBeforeTheNextInstallerIsStarted) {
  // An installer killed during its new program's health period leaves a whole, committed swap
  // and its work folder; the program it started runs on. Its next update settles the leftover
  // first, so nothing blocks the next installer.
  HalfSwapped();
  fs::remove_all(FWork / "new" / "lib");
  fs::rename(FWork / "new" / ".installed-files", FDst / ".installed-files");
  fs::rename(FWork / "new" / ".installed-version-code", FDst / ".installed-version-code");
  Write(FDst / "lib" / "x", "new x");
  Write(FWork / "committed", "");
  EXPECT_EQ(SettleBeforeInstall(FDst.string()), "");
  EXPECT_FALSE(fs::exists(FWork));
  EXPECT_EQ(Read(FDst / "hallBoard"), "new program");
  // One that cannot be settled is said in words, and left.
  std::error_code ec;
  fs::remove_all(FDst, ec);
  fs::remove_all(FTemp, ec);
  fs::remove_all(FOutside, ec);
  HalfSwapped();
  Write(FWork / "journal.txt", "garbage");
  EXPECT_NE(SettleBeforeInstall(FDst.string()).find("仍在，无法清理"), std::string::npos);
  EXPECT_TRUE(fs::exists(FWork / "journal.txt"));
}

} // namespace
} // namespace hb

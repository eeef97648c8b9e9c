// The installer scripts against what else happens on the machine while they work: an old program
// that takes its time to end, a backup that an antivirus took, a second installer, a start by
// hand during the health check, and entries the scripts cannot carry. Each runs under dash, bash
// in its POSIX mode and PowerShell, with the same store files and boot as the crash test.
#include <sys/file.h>

#include "InstallerFixture.h"

namespace hb {
namespace {

class InstallerRace : public TInstallerFixture {
 protected:
  // Races are timing: the suite runs each once, bench/install-races.sh fifty times.
  static int Tries() { return FullRun() ? 50 : 1; }
  pid_t Background(const std::string& command) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  static std::string Q(const fs::path& p) { return ShQuote(p.string()); }
  ino_t Inode(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_P(InstallerRace, TheOldProgramGetsItsWholeWaitInSeconds) {
  // The old program closes by itself, a moment after the installer has announced itself. The
  // installer must wait for it (its wait is counted in seconds), not end it.
  Reset();
  Trees(true);
  const pid_t old = Background("while [ ! -e " + Q(InstallerStartedMarker(Script().string())) +
                               " ]; do sleep 0.05; done; sleep 1.5");
  std::thread reaper([old] { waitpid(old, nullptr, 0); });
  ASSERT_FALSE(Run(0, static_cast<uint32_t>(old)));
  reaper.join();
  const std::string log = Read(FLog);
  EXPECT_EQ(log.find("没有退出"), std::string::npos) << log;
  EXPECT_NE(log.find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << log;
  ExpectWhole("an old program that ends by itself after 1.5 s");
  EXPECT_TRUE(IsNewTree());
}

TEST_P(InstallerRace, ARollBackPutsBackTheOriginalsEvenWithoutTheBackup) {
  // The release's program cannot run and, before it ends, the backup copy is gone (a cleaned
  // temporary folder, an antivirus quarantine). The roll-back must put back the very files that
  // were moved aside (same inode), which needs no backup.
  Reset();
  Trees(false);
  Write(Src() / FProg, "#!/bin/sh\nrm -rf " + Q(Bak()) + "\nexit 1\n");
  fs::permissions(Src() / FProg, fs::perms::owner_all);
  std::map<std::string, ino_t> before;
  for (const char* n : {"a.txt", "keep.txt", "-n [x].txt", ".installed-files"})
    before[n] = Inode(Dst() / n);
  before[FProg] = Inode(Dst() / FProg);
  ASSERT_FALSE(Run(0));
  const std::string log = Read(FLog);
  EXPECT_NE(log.find("已回滚到原版本"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(Bak())) << "the program under test removed it";
  for (auto& [n, ino] : before) EXPECT_EQ(Inode(Dst() / n), ino) << n << " is a copy\n" << log;
  ExpectWhole("a roll-back without its backup");
  EXPECT_EQ(DstTree(), FOld);
}

TEST_P(InstallerRace, TwoInstallersAtOnceEndWhole) {
  // Two sessions' programs found the same update (two installers, two nonces), or one script was
  // started twice. Whichever installs, the folder ends whole as its release, running it; the
  // other touches nothing and starts nothing.
  for (int i = 0; i < 2 * Tries(); ++i) {
    const bool same = i % 2;
    SCOPED_TRACE(std::string(same ? "the same script twice" : "two installers") + ", try " +
                 std::to_string(i / 2));
    Reset();
    Trees(true);
    Program(Src(), "first", true);
    FNew[FProg] = Read(Src() / FProg);
    std::vector<pid_t> scripts = {Start(0)};
    if (same) {
      std::vector<std::string> argv = Shell();
      argv.push_back(Script().string());
      scripts.push_back(Spawn(argv));
    } else {
      FNonce = "2";
      fs::create_directories(Src());
      fs::copy(Temp() / "HallBoard-stage-1", Src(), fs::copy_options::recursive);
      Program(Src(), "second", true);
      Write(Pkg(), "zip bytes");
      scripts.push_back(Start(0));
      FNonce = "1";
    }
    for (pid_t p : scripts) ASSERT_FALSE(Finish(p));
    if (HasFailure()) break;
    const std::string log = Read(FLog);
    auto tree = DstTree();
    const std::string running = tree[FProg].find("second") != std::string::npos ? "second" : "first";
    FNew[FProg] = tree[FProg];
    EXPECT_TRUE(IsNewTree()) << log;
    EXPECT_EQ(log.find("已回滚"), std::string::npos) << log;
    // The last program started is the folder's own release.
    std::string starts = Read(FStarts);
    ASSERT_FALSE(starts.empty()) << log;
    starts.pop_back();
    EXPECT_EQ(starts.substr(starts.rfind('\n') + 1), running) << log;
    EXPECT_FALSE(fs::exists(Dst() / kInstallWorkFolder)) << log;
  }
}

TEST_P(InstallerRace, AStartByHandDuringTheInstallRollsNoGoodReleaseBack) {
  // A person starts the program while the installer works. That start holds the single-instance
  // lock for a moment before it sees the installer and ends; a new program started meanwhile
  // ends with code 3. The installer must start it again, not roll the release back. The start
  // comes at each moment from the claim to the health check.
  const char* moments[] = {"installer.lock", "journal.txt", "committed"};
  const fs::path instance = FRoot / "instance.lock";
  for (int i = 0; i < 3 * Tries(); ++i) {
    const char* moment = moments[i % 3];
    SCOPED_TRACE(std::string("a start by hand once the installer has made ") + moment +
                 ", try " + std::to_string(i / 3));
    Reset();
    Trees(true);
    // The release's program: one copy at a time, as the real one, exit code 3 for "another
    // copy runs".
    Write(Src() / FProg, "#!/bin/sh\nexec 7>" + Q(instance) + "\nflock -n 7 || exit 3\necho \"$$\" >> " +
                             Q(FPids) + "\necho new >> " + Q(FStarts) + "\nexec sleep 300 7>&-\n");
    fs::permissions(Src() / FProg, fs::perms::owner_all);
    FNew[FProg] = Read(Src() / FProg);
    const fs::path seen = Dst() / kInstallWorkFolder / moment;
    // The start by hand: takes the instance lock when the moment comes, holds it 2.5 s.
    const pid_t byHand = Background("while [ ! -e " + Q(seen) + " ] && [ ! -e " + Q(FStarts) +
                                    " ]; do sleep 0.01; done; exec 7>" + Q(instance) +
                                    "; flock -n 7 && sleep 2.5");
    const pid_t script = Start(0);
    ASSERT_FALSE(Finish(script));
    waitpid(byHand, nullptr, 0);
    const std::string log = Read(FLog);
    EXPECT_EQ(log.find("已回滚"), std::string::npos) << log;
    EXPECT_NE(log.find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << log;
    EXPECT_TRUE(IsNewTree()) << log;
  }
}

TEST_P(InstallerRace, EntriesTheScriptsCannotCarryBlockNothing) {
  // The store's dangling link and a name with a line break beside the program are not ours:
  // they stay as they are, and the update goes through.
  Reset();
  Trees(true);
  fs::create_symlink(FRoot / "gone", Dst() / "dangling");
  Write(Dst() / "line\nbreak.txt", "a store's file with a line break in its name");
  FOld = DstTree();
  FNew["dangling"] = FOld["dangling"];
  FNew["line\nbreak.txt"] = FOld["line\nbreak.txt"];
  ASSERT_FALSE(Run(0));
  EXPECT_NE(Read(FLog).find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << Read(FLog);
  ExpectWhole("store entries the lists cannot carry");
  EXPECT_TRUE(IsNewTree());

  // Odd but carriable names in the release install whole; a release with a line break in a
  // name (or, for Windows, a backslash) is refused before anything changes, in words.
  Reset();
  Trees(true);
  Write(Src() / "--leading-dash", "a leading dash");
  FNew["--leading-dash"] = "a leading dash";
  FNewOwn.insert("--leading-dash");
  const bool windows = GetParam() == TShell::pwsh;
  if (!windows) {
    Write(Src() / "back\\slash.txt", "a backslash");
    FNew["back\\slash.txt"] = "a backslash";
    FNewOwn.insert("back\\slash.txt");
  }
  ASSERT_FALSE(Run(0));
  ExpectWhole("odd names in the release");
  EXPECT_TRUE(IsNewTree()) << Read(FLog);
  if (windows) {
    Reset();
    Trees(true);
    Write(Src() / "back\\slash.txt", "a backslash");
    ASSERT_FALSE(Run(0));
    EXPECT_NE(Read(FLog).find("更新中有文件名含换行符或反斜杠，无法安装"), std::string::npos);
    EXPECT_EQ(DstTree(), FOld);
  }

  Reset();
  Trees(true);
  Write(Src() / "two\nlines.txt", "cannot be carried");
  ASSERT_FALSE(Run(0));
  EXPECT_NE(Read(FLog).find("更新中有文件名含换行符"), std::string::npos) << Read(FLog);
  EXPECT_NE(Read(FLog).find("程序文件未改动"), std::string::npos) << Read(FLog);
  EXPECT_EQ(DstTree(), FOld);
}

TEST_P(InstallerRace, AFolderOfThousandsOfTheStoresEntries) {
  // The program on a desktop or a drive's root: thousands of entries that are not ours, all of
  // which stay, and none of which is copied.
  Reset();
  Trees(true);
  for (int i = 0; i < 2000; ++i) Write(Dst() / ("store " + std::to_string(i) + ".txt"), std::to_string(i));
  FOld = DstTree();
  for (auto& [k, v] : FOld)
    if (k.starts_with("store ")) FNew[k] = v;
  ASSERT_FALSE(Run(0));
  EXPECT_NE(Read(FLog).find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << Read(FLog);
  EXPECT_TRUE(IsNewTree());
}

INSTANTIATE_TEST_SUITE_P(Shells, InstallerRace, kAllShells, ShellName);

} // namespace
} // namespace hb

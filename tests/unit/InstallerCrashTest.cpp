// Crash consistency of an update, in the manner of file-system and database crash tests: the
// real installer scripts (sh, and PowerShell under the ground-truth pwsh) run over a release that
// adds, replaces, removes and reshapes folders, and are interrupted everywhere:
// - killed with SIGKILL right after each of their steps (every copied file, rename and marker),
//   on the way to a good release and on the way back from one that cannot run;
// - short of space at every size of a small file system that holds program and temporary
//   folder, from "the release does not fit" to "it fits";
// - facing a replaced entry that cannot be moved (a read-only bind mount on it) or a file
//   inside a replaced folder that cannot be deleted (a read-only bind mount on that file).
// The program folder also holds the store's own things (a note, a folder, a big file, a hidden
// file, a link out of the folder, a file named like an entry of an earlier release but recorded
// as nobody's): they must come out of every run byte for byte, and so must everything outside.
// After each run comes the "boot": the recovery that the installer left for the next login, if
// it left one, then the folder's program, which recovers at its start if it can run at all. Then
// the program folder must be exactly the old tree or exactly the new one, a program must start
// from it, the temporary folder must hold nothing but the script, and the log must say what is
// on the disk.
//
// The suite samples the kill points and sizes; HB_INSTALL_CRASH_FULL=1 tries every one
// (bench/install-crash.sh). Each test prints how many it tried.
#include "InstallerFixture.h"

namespace hb {
namespace {

class InstallerCrash : public TInstallerFixture {};

TEST_P(InstallerCrash, KilledAfterAnyStepOfAGoodRelease) {
  const int tried = KillEverywhere(true, 1);
  std::cout << "kill points tried (good release): " << tried << "\n";
  EXPECT_GT(tried, FullRun() ? 40 : 2);
}

TEST_P(InstallerCrash, KilledAfterAnyStepOfAReleaseThatCannotRun) {
  // These runs also stop inside the reversal that follows the failed start.
  const int tried = KillEverywhere(false, 9);
  std::cout << "kill points tried (release that cannot run): " << tried << ", "
            << FKilledWithBrokenRelease << " of them with the broken program in the folder\n";
  EXPECT_GT(tried, FullRun() ? 40 : 2);
}

TEST_P(InstallerCrash, ACutDuringTheRecoveryEndsWholeAtTheNextBoot) {
  // A release whose program cannot run, the power cut with that program in the folder: the
  // logon recovery, then the program's own start-up recovery, are each cut after every step of
  // theirs, and the next boot must still end whole, with its attempt's files gone.
  const int stride = FullRun() ? 1 : 3;
  // The first kill point of the install that leaves the broken program in the folder mid-swap.
  int at = 1;
  for (;; ++at) {
    Reset();
    Trees(false);
    ASSERT_TRUE(Run(at)) << "the install never left the broken program mid-swap";
    if (Read(Dst() / FProg).find("exit 1") != std::string::npos &&
        fs::exists(Dst() / kInstallWorkFolder / "journal.txt"))
      break;
  }
  int script = 0, program = 0;
  for (int cut = 1;; cut += stride) {
    Reset();
    Trees(false);
    ASSERT_TRUE(Run(at));
    std::vector<std::string> argv = Shell();
    argv.push_back(Recovery().string());
    argv.push_back("recover");
    argv.push_back(std::to_string(cut));
    const bool killed = Finish(Spawn(argv));
    ExpectWhole("the logon recovery cut after its step " + std::to_string(cut));
    if (HasFatalFailure() || !killed) break;
    ++script;
    ASSERT_LT(cut, 500) << "the recovery never ran to its end";
  }
  // The program's own recovery, cut the same way (it runs when the folder's program can run:
  // here after an install cut before the broken program came in).
  for (int cut = 1;; cut += stride) {
    Reset();
    Trees(true);
    ASSERT_TRUE(Run(at));
    EndPrograms();
    fs::remove(Recovery());
    pid_t child = fork();
    if (child == 0) {
      SetRecoveryKillAtStepForTests(cut);
      RecoverInterruptedInstall(Dst().string());
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Cut short by its abort (which the sanitizers may turn into an exit code), or run to its end.
    const bool killed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    ExpectWhole("the start-up recovery cut after its step " + std::to_string(cut));
    if (HasFatalFailure() || !killed) break;
    ++program;
    ASSERT_LT(cut, 500) << "the recovery never ran to its end";
  }
  std::cout << "recovery cut points tried: logon recovery " << script << ", start-up recovery "
            << program << "\n";
  EXPECT_GT(script, 0);
  EXPECT_GT(program, 0);
}

TEST_P(InstallerCrash, TheLogonRecoveryActsOnNoDamagedJournal) {
  // The journal the logon recovery finds is outside data too: cut, garbled, naming the store's
  // settings or a path out of the folder, it is not acted on, and nothing changes anywhere.
  // Any kill point from the journal on (lib moved aside) will do: stepped through coarsely.
  int at = 1;
  for (;; at += 4) {
    Reset();
    Trees(true);
    ASSERT_TRUE(Run(at)) << "the install never reached its swap";
    if (fs::exists(Dst() / kInstallWorkFolder / "journal.txt") &&
        fs::exists(Dst() / kInstallWorkFolder / "old" / "lib"))
      break;
  }
  const fs::path journal = Dst() / kInstallWorkFolder / "journal.txt";
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"cut in half", "hallBoard-journal 1\nnew a.txt\nold a"},
      {"garbage and NUL bytes", std::string("\x89PNG\0\0\r\nold a.txt\n", 15)},
      {"the store's settings", "hallBoard-journal 1\nold hallBoard.ini\nold logs\nend 2\n"},
      {"a path out of the folder", "hallBoard-journal 1\nold ../outside\nnew ..\nend 2\n"},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    Reset();
    Trees(true);
    ASSERT_TRUE(Run(at));
    EndPrograms();
    Write(journal, bytes);
    const auto before = DstTree();
    std::vector<std::string> argv = Shell();
    argv.push_back(Recovery().string());
    argv.push_back("recover");
    ASSERT_FALSE(Finish(Spawn(argv)));
    EXPECT_EQ(DstTree(), before);
    EXPECT_EQ(Tree(FOutside), FOutsideTree);
    EXPECT_NE(Read(FLog).find("UPDATE_INSTALL_FAILED 恢复：上次安装的记录"), std::string::npos)
        << Read(FLog);
    EXPECT_EQ(Read(FStarts), "") << "a program started from a folder left as it was";
  }
}

TEST_P(InstallerCrash, FullDiskAtEverySize) {
  // One small file system holds the program folder and the temporary folder; its size steps
  // from "the trees barely fit" to "the release fits".
  const size_t step = FullRun() ? 4096 : 65536;
  int tried = 0;
  bool installed = false;
  for (size_t size = 64 << 10; size < (4u << 20) && !installed; size += step) {
    Reset();
    UnmountBelow(FDisk);
    const std::string options = "size=" + std::to_string(size);
    if (mount("tmpfs", FDisk.c_str(), "tmpfs", 0, options.c_str()) != 0)
      GTEST_SKIP() << "skipped: this machine does not allow a tmpfs mount";
    try {
      Trees(true, 12 << 10, 64 << 10);
    } catch (const std::exception&) {
      continue; // the old tree and the staged release do not fit yet
    }
    if (!fs::exists(Pkg()) || Read(Pkg()) != "zip bytes") continue;
    ASSERT_FALSE(Run(0));
    // The program does not start a script it could not write whole ("无法启动更新安装器").
    if (!FScriptWhole) continue;
    if (Read(FLog).empty()) {
      // No room even for the start marker: the script stopped at its first line, and the
      // program, seeing no marker, keeps running and removes its package and staging folder.
      EXPECT_EQ(DstTree(), FOld);
      continue;
    }
    ExpectWhole("a file system of " + std::to_string(size) + " bytes");
    if (HasFatalFailure()) return;
    installed = IsNewTree();
    ++tried;
  }
  std::cout << "file-system sizes tried: " << tried << "\n";
  EXPECT_TRUE(installed) << "the release never fitted";
  EXPECT_GT(tried, 1);
}

TEST_P(InstallerCrash, AnEntryThatCannotBeMovedIsReversed) {
  // On Windows a folder with a file held open (antivirus, the indexer, a leftover process)
  // cannot be renamed; here a read-only bind mount on the entry itself does the same.
  std::vector<std::string> entries = {"lib", "dir2file", "PROGRAM"};
  if (FullRun()) entries = {"lib", "shrink", "grow", "dir2file", "file2dir", "PROGRAM"};
  for (const std::string& entry : entries) {
    Reset();
    Trees(true);
    const std::string name = entry == "PROGRAM" ? FProg : entry;
    const fs::path target = Dst() / name;
    if (mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "skipped: this machine does not allow a bind mount";
    ASSERT_EQ(mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    ASSERT_FALSE(Run(0));
    const std::string log = Read(FLog);
    // The step that meets it names it: moving it aside, or (a file replaced by a file, which
    // PowerShell swaps in one call) putting the new one in its place.
    EXPECT_TRUE(log.find("UPDATE_INSTALL_FAILED 安装失败（移开旧的 " + name + "）：") !=
                    std::string::npos ||
                log.find("UPDATE_INSTALL_FAILED 安装失败（换入新的 " + name + "）：") !=
                    std::string::npos)
        << log;
    ExpectWhole(std::string("a locked ") + name);
    EXPECT_EQ(DstTree(), FOld) << name;
    UnmountBelow(FDisk);
  }
}

TEST_P(InstallerCrash, AFileThatCannotBeDeletedInAReplacedFolder) {
  // The swap only renames, so it goes through; the old folder with the file stays in the
  // work folder, and the log says so.
  Reset();
  Trees(true);
  for (const char* folder : {"lib", "shrink", "grow", "dir2file"}) {
    const fs::path locked = Dst() / folder / "locked.txt";
    Write(locked, "held open");
    if (mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) != 0)
      GTEST_SKIP() << "skipped: this machine does not allow a bind mount";
    ASSERT_EQ(mount(nullptr, locked.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
              0);
  }
  FOld = DstTree();
  ASSERT_FALSE(Run(0));
  const std::string log = Read(FLog);
  EXPECT_NE(log.find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << log;
  EXPECT_NE(log.find("中有无法删除的旧文件，下次启动再删"), std::string::npos) << log;
  ExpectWhole("locked files in the replaced folders", true);
  EXPECT_TRUE(fs::exists(Dst() / kInstallWorkFolder / "done"));
  // Once the files are free, the next start removes the rest.
  UnmountBelow(FDisk);
  RecoverInterruptedInstall(Dst().string());
  EXPECT_FALSE(fs::exists(Dst() / kInstallWorkFolder));
}

TEST_P(InstallerCrash, AnOldProgramThatNeverExitsIsEnded) {
  // The old program ignores the request to close. After the wait it is ended by its id, and
  // the release installs and runs (it would otherwise end at once on the held lock).
  Reset();
  Trees(true);
  pid_t stuck = fork();
  if (stuck == 0) {
    signal(SIGTERM, SIG_IGN);
    execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::thread reaper([stuck] { waitpid(stuck, nullptr, 0); });
  ASSERT_FALSE(Run(0, static_cast<uint32_t>(stuck), 1));
  reaper.join();
  const std::string log = Read(FLog);
  EXPECT_NE(
      log.find("安装器：旧程序（进程 " + std::to_string(stuck) + "）1 秒内没有退出，已将其结束"),
      std::string::npos)
      << log;
  ExpectWhole("an old program that never exits");
  EXPECT_TRUE(IsNewTree()) << Read(FLog);
}

TEST_P(InstallerCrash, AnOldProgramThatCannotBeEndedLeavesEverythingAsItWas) {
  // The one process no signal ends: the system's first, which the kernel shields even from
  // SIGKILL (and which an ordinary user may not signal at all). Standing in for an old program
  // that neither exits nor can be ended, it must leave the program folder exactly as it was,
  // the log saying why, and nothing of the attempt behind but the script.
  Reset();
  Trees(true);
  ASSERT_FALSE(Run(0, 1, 1));
  const std::string log = Read(FLog);
  EXPECT_NE(log.find("UPDATE_INSTALL_FAILED 旧程序（进程 1）1 秒内没有退出，也无法结束"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("；未改动任何文件"), std::string::npos) << log;
  EXPECT_EQ(log.find("UPDATE_INSTALLED"), std::string::npos) << log;
  EXPECT_EQ(DstTree(), FOld);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(Temp())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{Script().filename().string()});
  EXPECT_EQ(Read(FStarts), "") << "no program may be started over the one still running";
}

TEST_P(InstallerCrash, AStartWhileTheInstallerWorksLeavesItToTheInstaller) {
  // A person starts the program while the installer works: first while the installer still
  // waits for the old program, then (sh, where a stand-in `sync` can hold the script there) with
  // the swap done and the commit not yet written. Each time the start must leave the folder
  // untouched and end; the installer then finishes as if nobody had come.
  Reset();
  Trees(true);
  const fs::path lock = Dst() / kInstallWorkFolder / kInstallerLockFile;
  const fs::path bin = FRoot / "bin", reached = FRoot / "reached", go = FRoot / "go";
  const bool sh = GetParam() != TShell::pwsh;
  if (sh) {
    // Holds the script at the sync that comes right before the commit marker.
    Write(bin / "sync", "#!/bin/sh\nfor a; do last=$a; done\nif [ \"$last\" = '" + Dst().string() +
                            "' ]; then : > '" + reached.string() + "'; while [ ! -e '" +
                            go.string() + "' ]; do sleep 0.05; done; fi\nexec /bin/sync \"$@\"\n");
    fs::permissions(bin / "sync", fs::perms::owner_all);
  }
  pid_t old = fork();
  if (old == 0) {
    execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  const pid_t script = Start(0, static_cast<uint32_t>(old), 120, sh ? bin : fs::path());
  auto waitFor = [](auto done) {
    for (int i = 0; i < 6000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  auto startByHand = [&](const std::string& when) {
    const auto before = DstTree();
    EXPECT_TRUE(InstallerAtWork(Dst().string())) << when;
    std::string line;
    RecoverInterruptedInstall(Dst().string(), &line);
    EXPECT_EQ(line, "") << when;
    EXPECT_EQ(SettleInstallAtStart(Dst().string()), isEnd) << when;
    EXPECT_EQ(DstTree(), before) << when;
  };
  // The start marker comes once the work folder, its lock and install.txt are in place.
  const fs::path marker = InstallerStartedMarker(Script().string());
  ASSERT_TRUE(waitFor([&] { return fs::exists(marker); })) << Read(FRoot / "out.txt");
  ASSERT_TRUE(FileFlockedElsewhere(lock.string())) << "the installer took no lock\n"
                                                   << Read(FRoot / "out.txt");
  startByHand("while the installer waits for the old program");
  kill(old, SIGKILL);
  waitpid(old, nullptr, 0);
  if (sh) {
    ASSERT_TRUE(waitFor([&] { return fs::exists(reached); })) << Read(FRoot / "out.txt");
    ASSERT_TRUE(fs::exists(Dst() / kInstallWorkFolder / "journal.txt"));
    ASSERT_FALSE(fs::exists(Dst() / kInstallWorkFolder / "committed"));
    startByHand("with the swap done and not yet committed");
    Write(go, "");
  }
  ASSERT_FALSE(Finish(script));
  EXPECT_NE(Read(FLog).find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << Read(FLog);
  EXPECT_FALSE(InstallerAtWork(Dst().string()));
  ExpectWhole("a start while the installer works");
  EXPECT_TRUE(IsNewTree()) << Read(FLog);
}

TEST_P(InstallerCrash, EveryPathIsTakenLiterally) {
  // Folder names that a wildcard, a shell or an option parser would read as something else.
  // A sibling folder that the wildcard reading of the program folder's name would match holds
  // a program of its own: it must never start, and nothing in it may change.
  struct TRow {
    const char* dst;
    const char* sibling; // what "[2]" or "*?" would also match
    const char* temp;
  } rows[] = {
      {"机位图 [2]", "机位图 2", "temp [1]"},
      {"-rf *?", "-rf ab", "-x 'q' \"d\""},
      {"$HOME `x` %PATH% ’", "$HOME `x` %PATH% ’ ", "临时 $(x) ;"},
  };
  for (const TRow& row : rows) {
    Reset();
    FDstName = row.dst;
    FTempName = row.temp;
    Trees(true);
    const fs::path sibling = FDisk / row.sibling;
    Program(sibling, "sibling", true);
    const auto siblingTree = Tree(sibling);
    ASSERT_FALSE(Run(0));
    const std::string log = Read(FLog);
    EXPECT_NE(log.find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << row.dst << "\n"
                                                                              << log;
    EXPECT_EQ(Read(FStarts), "new\n") << row.dst;
    EXPECT_EQ(Tree(sibling), siblingTree) << row.dst;
    ExpectWhole(std::string("folder ") + row.dst);
    EXPECT_TRUE(IsNewTree()) << Read(FLog) << row.dst;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, InstallerCrash, kAllShells, ShellName);

} // namespace
} // namespace hb

#pragma once
// What the installer crash-consistency and race tests share (see InstallerCrashTest.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "FakeSystem.h"
#include "InstallerTestKit.h"
#include "LinuxSystem.h"
#include "Platform.h"
#include "shell/DiagnosticLog.h"
#include "AppIdentity.h"
#include "update/InstallerText.h"
#include "update/uHallBoardUpdate.h"

namespace hb {

inline bool FullRun() {
  const char* full = std::getenv("HB_INSTALL_CRASH_FULL");
  return full && std::string(full) == "1";
}

// The folders, the trees, the script runs and the boot of the crash and race tests.
class TInstallerFixture : public ::testing::TestWithParam<TShell> {
 protected:
  void SetUp() override {
    HB_SKIP_WITHOUT_PWSH(GetParam());
    // Mounts made here vanish with this process, whatever happens to it.
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    char tmpl[] = "/tmp/hb-crash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FRoot = tmpl;
    FDisk = FRoot / "disk";
    FLog = FRoot / "logs" / "hallBoard.log";
    FStarts = FRoot / "starts.txt";
    FPids = FRoot / "pids.txt";
    fs::create_directories(FDisk);
    fs::create_directories(FLog.parent_path());
    // On a file system of its own the scripts' syncs do not wait for the rest of the machine.
    mount("tmpfs", FDisk.c_str(), "tmpfs", 0, "size=64m");
    FProg = GetParam() == TShell::pwsh ? "hallBoard.exe" : "hallBoard";
    FSys.Exe = (FRoot / "exe").string() + "/";
    fs::create_directories(FSys.Exe);
    FConfig = FRoot / "config";
    FOutside = FRoot / "outside";
    Write(FOutside / "important.txt", "outside the program folder");
    // Recovery asks the real locks, as the program does: a killed script must leave them free.
    FSys.LockCheck = FileFlockedElsewhere;
    FSys.Locker = FlockFileAlone;
    FSys.BootEntry = (FConfig / "autostart" / "hallboard-recover.desktop").string();
    InstallPlatform(&FSys, nullptr);
  }
  void TearDown() override {
    EndPrograms();
    UnmountBelow(FRoot);
    InstallPlatform(nullptr, nullptr);
    std::error_code ec;
    if (!FRoot.empty()) fs::remove_all(FRoot, ec);
  }

  fs::path Dst() const { return FDisk / FDstName; }
  fs::path Temp() const { return FDisk / FTempName; }
  // The attempt's files carry its nonce; a second installer gets another.
  fs::path Src() const { return Temp() / ("HallBoard-stage-" + FNonce); }
  fs::path Bak() const { return Temp() / ("HallBoard-backup-" + FNonce); }
  fs::path Pkg() const { return Temp() / ("HallBoard-" + FNonce + ".zip"); }
  fs::path Script() const {
    return Temp() / ("HallBoard-install-" + FNonce + (GetParam() == TShell::pwsh ? ".ps1" : ".sh"));
  }
  fs::path Recovery() const {
    return Dst() / kInstallWorkFolder / (GetParam() == TShell::pwsh ? "recover.ps1" : "recover.sh");
  }
  std::vector<std::string> Shell() const {
    switch (GetParam()) {
      case TShell::pwsh: return {PwshPath(), "-NoProfile", "-NonInteractive", "-File"};
      case TShell::bash: return {"/bin/bash", "--posix"};
      default: return {"/bin/sh"};
    }
  }

  void EndPrograms() {
    std::istringstream pids(Read(FPids));
    for (long pid; pids >> pid;)
      if (pid > 1) kill(static_cast<pid_t>(pid), SIGKILL);
    std::error_code ec;
    fs::remove(FPids, ec);
    fs::remove(FStarts, ec);
    // The stand-ins are not our children (their scripts were), but reap any that are.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // The stand-in program: records its name, then keeps running (or ends at once).
  void Program(const fs::path& folder, const std::string& name, bool runs) {
    Write(folder / FProg, "#!/bin/sh\necho \"$$\" >> '" + FPids.string() + "'\necho \"" + name +
                              "\" >> '" + FStarts.string() + "'\n" +
                              (runs ? "exec sleep 300\n" : "exit 1\n"));
    fs::permissions(folder / FProg, fs::perms::owner_all);
  }

  // The old program folder and a release that replaces, adds, removes and reshapes: lib loses
  // a file and gains one, shrink shrinks, grow grows, a file becomes a folder and a folder a
  // file, keep.txt is no longer carried, added/ is new.
  void Trees(bool releaseRuns, size_t big = 12 << 10, size_t storeBig = 3u << 20) {
    const fs::path d = Dst(), s = Src();
    Program(d, "old", true);
    Write(d / "a.txt", "old a");
    Write(d / "lib" / "x.txt", "old x");
    Write(d / "lib" / "gone.txt", "old gone");
    Write(d / "lib" / "deep" / "y.txt", "old y");
    for (int i = 1; i <= 3; ++i)
      Write(d / "shrink" / (std::to_string(i) + ".bin"), std::string(big, 's'));
    Write(d / "grow" / "1.bin", std::string(big / 4, 'g'));
    Write(d / "file2dir", "old file");
    Write(d / "dir2file" / "z.txt", "old z");
    Write(d / "keep.txt", "not in the release");
    Write(d / "-n [x].txt", "old dashed");
    Write(d / ".installed-version-code", "2\n");
    // The earlier release's record of its own entries; keep.txt is one it brought and this one
    // drops.
    std::string record = "hallBoard-files 1\n";
    const std::vector<std::string> own = {FProg, "a.txt", "lib", "shrink", "grow", "file2dir",
                                          "dir2file", "keep.txt", "-n [x].txt",
                                          ".installed-version-code", ".installed-files"};
    for (const std::string& n : own) record += "name " + n + "\n";
    Write(d / ".installed-files", record + "end " + std::to_string(own.size()) + "\n");
    Write(d / "hallBoard.ini", "[Gateway]\nAddress=127.0.0.1\n");
    Write(d / "logs" / "20261211.log", "the store's log");
    // The store's own things beside the program.
    Write(d / "店里的说明.txt", "the store's note");
    Write(d / "other tool" / "tool.exe", "another program");
    Write(d / "big.bin", std::string(storeBig, 'B'));
    Write(d / ".store-hidden", "a hidden file");
    Write(d / "WebView2Loader.dll", "named like an earlier release's entry, recorded as nobody's");
    fs::create_directory_symlink(FOutside, d / "link out");
    Program(s, "new", releaseRuns);
    Write(s / "a.txt", "new a");
    Write(s / "lib" / "x.txt", "new x");
    Write(s / "lib" / "new.txt", "new lib file");
    Write(s / "lib" / "deep" / "y.txt", "new y");
    Write(s / "shrink" / "1.bin", std::string(big / 4, 'S'));
    for (int i = 1; i <= 4; ++i)
      Write(s / "grow" / (std::to_string(i) + ".bin"), std::string(big, 'G'));
    Write(s / "file2dir" / "inner.txt", "now a folder");
    Write(s / "dir2file", "now a file");
    Write(s / "-n [x].txt", "new dashed");
    Write(s / "added" / "图 [1] *" / "$(x) `y`.txt", "added");
    Write(s / ".hidden", "new hidden");
    Write(s / "manifest.json", "{}");
    Write(s / "HallBoard.INI", "[Gateway]\nAddress=evil\n");
    Write(Pkg(), "zip bytes");
    FOld = Tree(d);
    FNew.clear();
    for (auto& [k, v] : FOld)
      if (!IsOwn(k)) FNew[k] = v;
    for (auto& [k, v] : Tree(s))
      if (k != "manifest.json" && k != "HallBoard.INI") FNew[k] = v;
    FNew[".installed-version-code"] = "3\n";
    FNewOwn = {".installed-version-code", ".installed-files"};
    for (auto& e : fs::directory_iterator(s)) {
      const std::string n = e.path().filename().string();
      if (n != "manifest.json" && n != "HallBoard.INI") FNewOwn.insert(n);
    }
    FOutsideTree = Tree(FOutside);
  }

  // Whether a path of the old tree belongs to the old release (everything else is the store's).
  bool IsOwn(const std::string& path) const {
    const std::string top = path.substr(0, path.find('/'));
    static const std::set<std::string> kOld = {"a.txt", "lib", "shrink", "grow", "file2dir",
                                               "dir2file", "keep.txt", "-n [x].txt",
                                               ".installed-version-code", ".installed-files"};
    return top == FProg || kOld.count(top);
  }

  // The new tree; the new record's order is the shell's listing order, so its names are
  // compared as a set.
  bool IsNewTree() { return IsNewTree(DstTree()); }
  bool IsNewTree(std::map<std::string, std::string> tree) {
    std::set<std::string> recorded;
    std::istringstream in(tree[".installed-files"]);
    for (std::string l; std::getline(in, l);)
      if (l.starts_with("name ")) recorded.insert(l.substr(5));
    tree.erase(".installed-files");
    auto want = FNew;
    want.erase(".installed-files");
    return tree == want && recorded == FNewOwn;
  }

  // The program folder as a person sees it: the folder lock is the installers' own.
  std::map<std::string, std::string> DstTree() {
    auto t = Tree(Dst());
    t.erase(kInstallFolderLock);
    return t;
  }

  // Runs the script to its end or its kill; true when it was killed.
  bool Run(int killAt, uint32_t oldPid = 0, int waitSeconds = 120) {
    return Finish(Start(killAt, oldPid, waitSeconds));
  }

  // Starts the script; `path` first in its PATH when given.
  pid_t Start(int killAt, uint32_t oldPid = 0, int waitSeconds = 120, const fs::path& path = {}) {
    TInstallerInputs in;
    in.LogPath = FLog.string();
    in.ProcessId = oldPid ? oldPid : EndedPid();
    in.Staging = Src().string();
    in.ProgramFolder = Dst().string();
    in.Backup = Bak().string();
    in.Package = Pkg().string();
    in.VersionCode = 3;
    in.HealthSeconds = 1;
    in.WaitSeconds = waitSeconds;
    in.KillAtStep = killAt;
    in.Nonce = FNonce;
    in.Started = InstallerStartedMarker(Script().string());
    const bool ps = GetParam() == TShell::pwsh;
    const std::string text =
        ps ? "\xEF\xBB\xBF" + PowerShellInstallerText(in) : ShInstallerText(in);
    Write(Script(), text);
    FScriptWhole = Read(Script()) == text;
    std::vector<std::string> argv = Shell();
    argv.push_back(Script().string());
    return Spawn(argv, path);
  }

  // Runs argv with the test's own autostart folder; `path` first in its PATH when given.
  pid_t Spawn(std::vector<std::string> argv, const fs::path& path = {}) {
    const std::string out = (FRoot / "out.txt").string();
    const std::string searched =
        path.empty() ? std::string() : path.string() + ":" + std::getenv("PATH");
    const std::string config = FConfig.string();
    pid_t child = fork();
    if (child == 0) {
      if (!searched.empty()) setenv("PATH", searched.c_str(), 1);
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return child;
  }

  bool Finish(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    // pwsh may be a launcher that reports its runtime's death as status 137.
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
  }

  // The next start: recovery first, then the program in the folder must run. Checks that the
  // folder is one whole tree, nothing of the attempt is left, and the log agrees with the disk.
  // allowLeftover: the work folder may keep files that cannot be deleted.
  void ExpectWhole(const std::string& context, bool allowLeftover = false) {
    // The boot: the recovery the installer left for the next login, then the folder's program,
    // which recovers at its start only if it can run at all.
    EndPrograms();
    std::string line;
    const fs::path entry = FConfig / "autostart" / "hallboard-recover.desktop";
    if (fs::exists(Recovery())) {
      // From the journal on, the next login must run the recovery (before it, nothing changed).
      if (GetParam() != TShell::pwsh && fs::exists(Dst() / kInstallWorkFolder / "journal.txt") &&
          !fs::exists(Dst() / kInstallWorkFolder / "done")) {
        EXPECT_TRUE(fs::exists(entry)) << context << ": the recovery is not registered";
      }
      std::vector<std::string> argv = Shell();
      argv.push_back(Recovery().string());
      argv.push_back("recover");
      Finish(Spawn(argv));
      EndPrograms();
    }
    if (Read(Dst() / FProg).find("exit 1") == std::string::npos) {
      // A start that puts the old program file back under itself must start the folder's
      // program anew and end: it never runs on from a folder it has just reversed.
      const TInstallSettle how = RecoverInterruptedInstall(Dst().string(), &line);
      if (line.find("已恢复原版本") != std::string::npos) {
        EXPECT_EQ(how, isRestart) << context << ": " << line;
      }
    }
    EXPECT_FALSE(fs::exists(entry)) << context << ": the recovery entry outlived the installation";
    auto tree = DstTree();
    if (allowLeftover)
      std::erase_if(tree, [](auto& e) { return e.first.starts_with(kInstallWorkFolder); });
    const bool isOld = tree == FOld;
    const bool isNew = !isOld && IsNewTree(tree);
    ASSERT_TRUE(isOld || isNew) << context << ": neither the old nor the new tree\n"
                                << Read(FLog) << line << "\n"
                                << Read(FRoot / "out.txt");
    EXPECT_EQ(Tree(FOutside), FOutsideTree) << context << ": something outside changed";
    // Nothing of the attempt is left in the temporary folder but the script.
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(Temp())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{Script().filename().string()}) << context;

    // The log says what is on the disk.
    // The scripts write the day's log named for them; the program's own recovery writes its own.
    const std::string log = Read(FLog) + Read(LogFilePath(kAppFolder)) + line;
    EXPECT_EQ(line.find("未完成"), std::string::npos) << context << ": " << line;
    if (isNew) {
      EXPECT_TRUE(log.find("UPDATE_INSTALLED 新版本已在运行") != std::string::npos ||
                  log.find("已保留新版本") != std::string::npos)
          << context << "\n"
          << log;
      EXPECT_EQ(log.find("已回滚到原版本"), std::string::npos) << context << "\n" << log;
    } else {
      EXPECT_EQ(log.find("UPDATE_INSTALLED 新版本已在运行"), std::string::npos) << context << "\n"
                                                                                << log;
      EXPECT_TRUE(log.find("，原版本已在运行（进程 ") != std::string::npos ||
                  log.find("已恢复原版本") != std::string::npos ||
                  log.find("原版本未受影响") != std::string::npos)
          << context << "\n"
          << log;
    }

    // A program starts from the folder: the one the tree says.
    EndPrograms();
    const std::string prog = (Dst() / FProg).string();
    pid_t child = fork();
    if (child == 0) {
      if (chdir(Dst().c_str()) != 0) _exit(127);
      execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string want = isNew ? "new\n" : "old\n";
    for (int i = 0; i < 600 && Read(FStarts).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Read(FStarts), want) << context;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EndPrograms();
  }

  // Empties the file system between runs and drops the log.
  void Reset() {
    EndPrograms();
    std::error_code ec;
    for (auto& e : fs::directory_iterator(FDisk)) fs::remove_all(e.path(), ec);
    fs::remove(FLog, ec);
    fs::remove(LogFilePath(kAppFolder), ec);
  }

  // Kills the script after steps 1, 1+stride, … until a run ends by itself; the points tried.
  int KillEverywhere(bool releaseRuns, int first) {
    const int stride = FullRun() ? 1 : 17;
    int tried = 0;
    for (int at = FullRun() ? 1 : first;; at += stride) {
      Reset();
      Trees(releaseRuns);
      const bool killed = Run(at);
      if (killed && !releaseRuns) FKilledWithBrokenRelease += Read(Dst() / FProg).find("exit 1") != std::string::npos;
      ExpectWhole((killed ? "killed after step " : "ran to its end with kill point ") +
                  std::to_string(at));
      if (HasFatalFailure() || !killed) break;
      ++tried;
      if (at > 2000) {
        ADD_FAILURE() << "the script never ran to its end";
        break;
      }
    }
    return tried;
  }

  std::string FDstName = "机位图 [2] $x `y` %P% -n";
  std::string FNonce = "1";
  fs::path FConfig, FOutside;
  std::map<std::string, std::string> FOutsideTree;
  std::set<std::string> FNewOwn;
  int FKilledWithBrokenRelease = 0;
  std::string FTempName = "temp 'q' *?";
  bool FScriptWhole = false;
  test::TFakeSystem FSys;
  fs::path FRoot, FDisk, FLog, FStarts, FPids;
  std::string FProg;
  std::map<std::string, std::string> FOld, FNew;
};

} // namespace hb

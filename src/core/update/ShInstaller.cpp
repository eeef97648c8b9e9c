// The Linux installer script, in POSIX sh; InstallerScript.cpp builds, writes and starts it.
#include <string>
#include <vector>

#include "AppIdentity.h"
#include "InstallerText.h"
#include "uHallBoardUpdate.h"

namespace hb {

// The sh script's copy of the log's escaping (LogSafeText): the same control characters become
// the same escapes, so a file name or an error text cannot break a line or forge one. A GNU sed
// program over the bytes (LC_ALL=C), after joining all lines into one.
std::string ShEscapeProgram() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string sed = ":a;N;$!ba;s/\\r/\\\\r/g;s/\\n/\\\\n/g;s/\\t/\\\\t/g";
  auto hex = [&](unsigned c) { return std::string{kHex[c >> 4], kHex[c & 15]}; };
  for (unsigned c = 1; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') sed += ";s/\\x" + hex(c) + "/\\\\x" + hex(c) + "/g";
  sed += ";s/\\x7F/\\\\x7F/g";
  for (unsigned c = 0x80; c < 0xA0; ++c) sed += ";s/\\xC2\\x" + hex(c) + "/\\\\u00" + hex(c) + "/g";
  sed += ";s/\\xE2\\x80\\xA8/\\\\u2028/g;s/\\xE2\\x80\\xA9/\\\\u2029/g";
  return sed;
}

// The sh installer for the Linux program. Its steps, and the PowerShell script's, in order:
// - Take the folder lock (kInstallFolderLock beside the work folder), held to the script's end.
//   An installer that finds it held by another installer ends at once and touches nothing; one
//   held by a start that is recovering waits for it, a bounded time.
// - Claim the work folder and lock its installer.lock, which tells a start of the program that
//   an installer (not a recovery) is at work: such a start leaves the folder to it and ends.
// - Announce itself through the start marker (a program that gave up waiting made it first).
// - Wait for the old program; one that has not ended after the wait is ended by its process id,
//   and when even that fails no file is touched.
// - Prepare, changing nothing of the program: install.txt in the work folder, the backup copy of
//   the program's own entries in the temporary folder, the release copied into work/new with the
//   version code and the record of the program's own entries, a copy of this script in the work
//   folder with an autostart entry that runs its recovery at the next login, then the journal.
//   A full disk or a copy that fails stops here.
// - Swap by renames on the program's own file system: every old entry of the program's own
//   (replaced or no longer carried) into work/old, every new one out of work/new; then the
//   committed marker. A file replaced by a file is hard-linked aside and renamed over, so the
//   program file never lacks. Nothing else in the program folder is ever listed, so nothing else
//   is moved, copied or deleted: the store's own files stay where they are, byte for byte.
// - Start the new program and watch it; only then is the work and the backup dropped.
// - On any failure: the step and the file in the log, the swap reversed by renames (the backup
//   copy stands in for anything missing), the old program started and watched. A reversal that
//   does not finish keeps the backup and the work folder and says so.
// Started with "recover" (by the autostart entry), the copy in the work folder settles its own
// installation by its journal: a whole swap is kept if the new program runs and reversed if it
// does not, anything less is reversed; then the program is started and watched as above. It does
// not need any program of the folder to run.
// Every copied file, rename and marker is a step: tests kill the script after any of them.
std::string ShInstallerText(const TInstallerInputs& in) {
  std::vector<std::string> lines = {
      "#!/bin/sh",
      "# Installs a staged hallBoard release once the running program has exited; with "
      "\"recover\", settles one that a power cut interrupted.",
      "started=" + ShQuote(in.Started),
      "log=" + ShQuote(in.LogPath),
      "pid=" + std::to_string(in.ProcessId),
      "src=" + ShQuote(in.Staging),
      "dst=" + ShQuote(in.ProgramFolder),
      "bak=" + ShQuote(in.Backup),
      "pkg=" + ShQuote(in.Package),
      "prog=" + ShQuote(kProgramFileName),
      "code=" + ShQuote(std::to_string(in.VersionCode)),
      "nonce=" + ShQuote(in.Nonce),
      "health=" + std::to_string(in.HealthSeconds),
      "wait=" + std::to_string(in.WaitSeconds),
      "killat=" + std::to_string(in.KillAtStep),
      "work=\"$dst\"/" + ShQuote(kInstallWorkFolder),
      "flk=\"$dst\"/" + ShQuote(kInstallFolderLock),
      "Esc() { printf '%s' \"$1\" | LC_ALL=C sed '" + ShEscapeProgram() + "'; }",
  };
  static const char* const kBody = R"SH(nl='
'
mode=${1:-install}
steps=0 err= what= child= mine= journaled= installed= new= old= back= claimerr= recorded= running=
boot=${XDG_CONFIG_HOME:-${HOME:-/nonexistent}/.config}/autostart/hallboard-recover.desktop
Step() { steps=$((steps + 1)); [ "$steps" != "$killat" ] || kill -9 $$; }
W() { [ -n "$log" ] || return 0; { printf '%s %s\r\n' "$(date +%H:%M:%S)" "$(Esc "$1")" >>"$log"; } 2>/dev/null || :; }
Exists() { [ -e "$1" ] || [ -L "$1" ]; }
IsFile() { [ -f "$1" ] && [ ! -L "$1" ]; }
IsDir() { [ -d "$1" ] && [ ! -L "$1" ]; }
In() { case "$nl$2" in *"$nl$1$nl"*) return 0 ;; esac; return 1; }
Lower() { printf '%s' "$1" | tr '[:upper:]' '[:lower:]'; }
# The store's settings, the logs, the work folder and its lock stay; no release brings its own.
Kept() { case $(Lower "$1") in hallboard.ini|logs|.hallboard-update|.hallboard-update.lock) return 0 ;; esac; return 1; }
# One plain name on one line: the lists below are lines.
Plain() { case "$1" in ''|.|..|*/*|*"$nl"*) return 1 ;; esac; return 0; }
# The names releases of this program have carried: a folder without a record claims no others.
Carried() { case "$1" in hallBoard|hallBoard.exe|WebView2Loader.dll|.installed-version-code|.installed-files) return 0 ;; esac; return 1; }
Entries() { set +f; for e in "$1"/* "$1"/.[!.]* "$1"/..?*; do Exists "$e" || continue; n=${e##*/}; Plain "$n" && printf '%s\n' "$n"; done; }
# True when a folder holds a top-level name that the lists cannot carry.
Odd() { set +f; for e in "$1"/* "$1"/.[!.]* "$1"/..?*; do Exists "$e" || continue; Plain "${e##*/}" || return 0; done; return 1; }
# The lines of a record between its header and "end N", each of the given words; fails when the
# record is not whole.
Checked() { IsFile "$1" || return 1; LC_ALL=C awk -v h="$2" -v w="$3" 'NR == 1 { if ($0 != h) bad = 1; next } done { bad = 1 } /^end [0-9]+$/ { if (n != substr($0, 5) + 0) bad = 1; done = 1; next } $0 !~ w { bad = 1 } { n++; print } END { if (bad || !done) exit 1 }' "$1"; }
# The previous installation's own entries, from its record; none when it has no whole record.
Recorded() { b=$(Checked "$dst/.installed-files" 'hallBoard-files 1' '^name ') || return 0; printf '%s\n' "$b" | sed -n 's/^name //p'; }
Own() { In "$1" "$new" && return 0; if [ -n "$recorded" ]; then In "$1" "$recorded"; else Carried "$1"; fi; }
Released() { Entries "$src" | while IFS= read -r n; do case $(Lower "$n") in manifest.json|.installed-version-code|.installed-files) continue ;; esac; Kept "$n" || printf '%s\n' "$n"; done; }
# Only the program's own are looked at further: a folder of thousands of the store's entries costs
# no more than the shell's own tests.
Present() { Entries "$dst" | while IFS= read -r n; do Own "$n" && ! Kept "$n" && printf '%s\n' "$n" || :; done; }
Run() { err=$("$@" 2>&1) && return 0; [ -n "$err" ] || err="$*"; return 1; }
Put() { err=$( { printf '%s' "$2" >"$1"; } 2>&1) && [ "$(cat -- "$1")" = "$(printf '%s' "$2")" ] && return 0; [ -n "$err" ] || err="写入不完整：$1"; return 1; }
# A copy, one file at a time, each a step. A link is copied as a link, never followed.
CopyTree() {
  if IsDir "$1"; then
    Run mkdir -- "$2" || return 1; Step; set +f
    for e in "$1"/* "$1"/.[!.]* "$1"/..?*; do Exists "$e" || continue; CopyTree "$e" "$2/${e##*/}" || return 1; done
  else
    Run cp -P -p -- "$1" "$2" || return 1; Step
  fi
}
# A zombie (ended, not yet reaped) still answers kill -0: read its state as well.
Alive() { kill -0 "$1" 2>/dev/null || return 1; s=$(cat "/proc/$1/stat" 2>/dev/null) || return 0; case ${s##*') '} in Z*|X*) return 1 ;; esac; }
WaitOld() {
  n=0; while [ "$n" -lt "$wait" ] && Alive "$pid"; do sleep 1 8>&- 9>&-; n=$((n + 1)); done
  Alive "$pid" || return 0
  # Left running, it would hold the single-instance lock and the new program would end at once.
  kerr=$(kill -9 "$pid" 2>&1); n=0
  while Alive "$pid" && [ "$n" -lt 100 ]; do sleep 0.1 8>&- 9>&-; n=$((n + 1)); done
  if Alive "$pid"; then W "UPDATE_INSTALL_FAILED 旧程序（进程 $pid）$wait 秒内没有退出，也无法结束${kerr:+：$kerr}；未改动任何文件"; return 1; fi
  W "安装器：旧程序（进程 $pid）$wait 秒内没有退出，已将其结束"
}
# Whether another process holds a lock on the file (a shared attempt fails).
Held() { command -v flock >/dev/null 2>&1 && [ -f "$1" ] && ! flock -n -s 7 7<"$1" 2>/dev/null; }
# The folder lock, on descriptor 8 to the script's end; it goes with the script however it ends,
# and neither its waits nor the program it starts inherit it. Fails when another installer holds
# it, or a recovery holds it longer than a minute. Without flock no lock is taken.
TakeLock() {
  command -v flock >/dev/null 2>&1 || return 0
  { command exec 8>>"$flk"; } 2>/dev/null || return 0
  n=0
  while ! flock -n 8; do
    ! Held "$work/installer.lock" && [ "$n" -lt 300 ] || return 1
    sleep 0.2 8>&- 9>&-; n=$((n + 1))
  done
}
# The work folder and its installer.lock, taken before the old program may exit: from then on a
# start of the program by hand sees an installer at work and leaves the folder to it.
Claim() {
  if Exists "$work"; then claimerr="上一次安装的工作文件夹仍在"; return 0; fi
  claimerr=$(mkdir -- "$work" 2>&1) || return 0
  mine=1
  if command -v flock >/dev/null 2>&1 && { command exec 9>"$work/installer.lock"; } 2>/dev/null; then flock -n 9 || :; fi
  Put "$work/install.txt" "$info" || :
}
# Until the installation ends, the next login runs this script's recovery from the work folder,
# which no release replaces: a release whose program cannot run leaves nothing else that could
# put the old one back. The autostart entry's Exec quotes the path for its own rules.
Arm() {
  [ "$0" -ef "$work/recover.sh" ] || { Run cp -- "$0" "$work/recover.sh" || return 1; Step; }
  case $work in *"$nl"*) return 0 ;; esac
  q=$(printf '%s' "$work/recover.sh" | sed 's/[\\"`$]/\\&/g; s/\\/\\\\/g; s/%/%%/g')
  { mkdir -p -- "${boot%/*}" && Put "$boot" "[Desktop Entry]${nl}Type=Application${nl}Name=hallBoard${nl}NoDisplay=true${nl}Exec=sh \"$q\" recover$nl"; } 2>/dev/null ||
    W "安装器：无法登记开机恢复（$boot）：$err"
  Step
}
Disarm() { rm -f -- "$boot" 2>/dev/null; }
Prepare() {
  what="读取更新文件"; [ -d "$src" ] || { err="找不到更新文件：$src"; return 1; }
  what="建立工作文件夹 $work"; [ -n "$mine" ] || { err=${claimerr:-上一次安装的工作文件夹仍在}; return 1; }
  what="核对文件名"; ! Odd "$src" || { err="更新中有文件名含换行符，无法安装"; return 1; }
  Run mkdir -- "$work/new" "$work/old" || return 1
  what="写入 install.txt"; Put "$work/install.txt" "$info" || return 1; Step
  what="列出文件"; new=$(Released) && recorded=$(Recorded) || { err="无法列出文件"; return 1; }
  new="${new:+$new$nl}.installed-version-code$nl.installed-files$nl"
  old=$(Present) || { err="无法列出文件"; return 1; }; old="${old:+$old$nl}"
  what="建立备份文件夹 $bak"; Run mkdir -p -- "$bak" || return 1
  set -f; for n in $old; do what="备份 $n"; CopyTree "$dst/$n" "$bak/$n" || return 1; done
  set -f; for n in $new; do case $n in .installed-version-code|.installed-files) continue ;; esac; what="复制 $n"; CopyTree "$src/$n" "$work/new/$n" || return 1; done
  what="写入 .installed-version-code"; Put "$work/new/.installed-version-code" "$code$nl" || return 1; Step
  r="hallBoard-files 1$nl" k=0; set -f; for n in $new; do r="${r}name $n$nl" k=$((k + 1)); done
  what="写入 .installed-files"; Put "$work/new/.installed-files" "${r}end $k$nl" || return 1; Step
  j="hallBoard-journal 1$nl" k=0; for n in $new; do j="${j}new $n$nl" k=$((k + 1)); done; for n in $old; do j="${j}old $n$nl" k=$((k + 1)); done
  what="写入 journal.txt"; Put "$work/journal.tmp" "${j}end $k$nl" || return 1
  what="登记开机恢复"; Arm || return 1
  what="写入 journal.txt"; Run sync -f -- "$work" || return 1
  Run mv -T -- "$work/journal.tmp" "$work/journal.txt" || return 1; journaled=1; Step
}
Swap() {
  set -f
  for n in $old; do
    what="移开旧的 $n"
    if In "$n" "$new" && IsFile "$dst/$n" && IsFile "$work/new/$n"; then
      Run ln -- "$dst/$n" "$work/old/$n" || Run mv -T -- "$dst/$n" "$work/old/$n" || return 1
    else
      Run mv -T -- "$dst/$n" "$work/old/$n" || return 1
    fi; Step
  done
  for n in $new; do what="换入新的 $n"; Run mv -T -- "$work/new/$n" "$dst/$n" || return 1; Step; done
  what="提交"; Run sync -f -- "$dst" || return 1; Put "$work/committed" "" || return 1; Step
}
# True when every entry of the release is in place: a committed marker alone proves nothing.
Whole() { set -f; for n in $new; do ! Exists "$work/new/$n" && Exists "$dst/$n" || return 1; done; }
# Undoes whatever part of the swap happened; every step is a rename that may be repeated.
Reverse() {
  rc=0; set -f; all=$new
  # Each name once: a second pass over a name already put back would take it for the release's.
  for n in $old; do In "$n" "$new" || all="$all$n$nl"; done
  for n in $all; do
    d="$dst/$n" nw="$work/new/$n" od="$work/old/$n"
    if In "$n" "$new" && ! Exists "$nw" && Exists "$d"; then
      if In "$n" "$old" && IsFile "$od" && [ ! -d "$d" ]; then
        # The release's file keeps a name in new/: a reversal cut right after the rename, and run
        # again, must not take the old file now in place for the release's.
        ln -- "$d" "$nw" 2>/dev/null
        Run mv -T -- "$od" "$d" || { rm -f -- "$nw"; rc=1; W "UPDATE_INSTALL_FAILED 无法还原 $n：$err"; }; Step; continue
      fi
      Run mv -T -- "$d" "$nw" || { rc=1; W "UPDATE_INSTALL_FAILED 无法移走新的 $n：$err"; continue; }; Step
    fi
    if In "$n" "$old" && ! Exists "$d"; then
      if Exists "$od"; then Run mv -T -- "$od" "$d"; elif Exists "$bak/$n"; then CopyTree "$bak/$n" "$d"; else err="备份中没有它"; false; fi ||
        { rc=1; W "UPDATE_INSTALL_FAILED 无法还原 $n：$err"; }; Step
    fi
  done
  return $rc
}
# Drops the attempt's work once the program folder is whole. Whatever cannot be deleted stays
# in the work folder, marked done, for the next start to try again.
Drop() {
  if [ -n "$mine" ]; then
    Put "$work/done" ""; rm -f -- "$work/journal.txt"; rm -rf -- "$work/new" "$work/old" 2>/dev/null
    if Exists "$work/old" || Exists "$work/new"; then W "安装器：工作文件夹 $work 中有无法删除的旧文件，下次启动再删"; else rm -rf -- "$work"; fi
  fi
  Disarm; rm -rf -- "$src" "$bak"; rm -f -- "$pkg" "$started"
}
Launch() {
  if [ -f "$dst/$prog" ] && [ -x "$dst/$prog" ]; then
    (cd -- "$dst" && HALLBOARD_INSTALLER=1 exec nohup "./$prog" 8>&- 9>&-) </dev/null >/dev/null 2>&1 & child=$!
  else err="主程序无法启动：$dst/$prog"; return 1; fi
}
# The program must still run after the health period; one that ends at once (another processor,
# a newer C library) has not started. One that ends with code 3 found another copy holding the
# single-instance lock: a start by hand that ends by itself once it sees the installer at work,
# so it is started again; a copy that keeps the lock runs from this folder all the same.
Healthy() {
  i=0 t=0 running="进程 $child"
  while [ "$i" -lt "$health" ]; do
    sleep 1 8>&- 9>&-; i=$((i + 1))
    Alive "$child" && continue
    wait "$child"; rc=$?
    if [ "$rc" = 3 ]; then
      if [ "$t" -lt 10 ]; then t=$((t + 1)) i=0; Launch || return 1; running="进程 $child"; continue; fi
      running="另一份机位图占着单实例锁"; return 0
    fi
    err="启动后即退出，退出代码 $rc"; return 1
  done
}
# After the swap or a recovery: start the program and keep it, or reverse and start the old one.
Finish() {
  if [ -n "$installed" ]; then
    what="启动新版本"
    if Launch && Healthy; then W "UPDATE_INSTALLED 新版本已在运行（$running）"; Drop; exit 0; fi
    err="新版本$err"; rm -f -- "$work/committed"
  fi
  W "UPDATE_INSTALL_FAILED 安装失败（$what）：$err"
  if [ -z "$journaled" ]; then back="程序文件未改动"; elif Reverse; then back="已回滚到原版本"; else back=; fi
  if [ -n "$back" ]; then
    if Launch && Healthy; then W "UPDATE_INSTALL_FAILED $back，原版本已在运行（$running）"; else W "UPDATE_INSTALL_FAILED $back，但原版本未能运行：$err"; fi
    Drop
  else
    W "UPDATE_INSTALL_FAILED 回滚未完成，备份保留在 $bak 与 $work"
    if Launch && Healthy; then W "UPDATE_INSTALL_FAILED 程序已在运行（$running）"; else W "UPDATE_INSTALL_FAILED 程序未能运行：$err"; fi
    rm -rf -- "$src"; rm -f -- "$pkg" "$started"
  fi
  exit 1
}
# At login, from the work folder: this installation was cut short. Nothing runs from the folder
# before it is settled; a start that comes meanwhile waits for the folder lock.
Recover() {
  # The kill point of a test run is the recovery's own, given after "recover"; none otherwise.
  killat=${2:-0}
  TakeLock || { W "恢复：另一个安装器或另一次启动正在处理程序文件夹，这次恢复就此结束"; exit 0; }
  Exists "$work" || { Disarm; exit 0; }
  IsDir "$work" || { W "UPDATE_INSTALL_FAILED 恢复：$work 不是文件夹，未改动任何文件"; Disarm; exit 1; }
  mine=1
  if [ -e "$work/done" ] || ! Exists "$work/journal.txt"; then
    [ -e "$work/done" ] || W "UPDATE_INSTALL_FAILED 上次安装在改动程序文件之前被中断，原版本未受影响（版本代码 $code）"
    Drop; exit 0
  fi
  b=$(Checked "$work/journal.txt" 'hallBoard-journal 1' '^(new|old) ') || { W "UPDATE_INSTALL_FAILED 恢复：上次安装的记录不完整，未改动程序文件夹"; exit 1; }
  new=$(printf '%s\n' "$b" | sed -n 's/^new //p')$nl old=$(printf '%s\n' "$b" | sed -n 's/^old //p')$nl
  set -f; for n in $new $old; do Plain "$n" && ! Kept "$n" || { W "UPDATE_INSTALL_FAILED 恢复：上次安装的记录含有不属于本程序的名字，未改动程序文件夹"; exit 1; }; done
  [ "$old" != "$nl" ] || old=
  journaled=1 what="恢复上次被中断的安装" err="安装器在完成前被中断"
  if [ -e "$work/committed" ] && Whole; then
    W "UPDATE_INSTALLED 上次安装在完成后被中断，正在检查新版本能否运行（版本代码 $code）"; installed=1
  fi
  Finish
}
IFS=$nl
info="hallBoard-install 1${nl}nonce $nonce${nl}code $code${nl}backup $bak${nl}temp $src${nl}temp $pkg${nl}temp $started${nl}end 6$nl"
[ "$mode" != recover ] || Recover "$@"
# Another installer at work: this one ends at once, touches nothing and starts nothing.
TakeLock || { W "安装器：另一个安装器正在处理程序文件夹 $dst，这次安装就此结束，未改动任何文件"; exit 0; }
Claim
# Announce the start; a program that gave up waiting made the marker first and runs on.
(set -C; : >"$started") 2>/dev/null || { [ -z "$mine" ] || rm -rf -- "$work"; exit 0; }
WaitOld || { [ -z "$mine" ] || rm -rf -- "$work"; rm -rf -- "$src"; rm -f -- "$pkg" "$started"; exit 1; }
# The same script run again after it finished: its release is in place and its files are gone.
if [ ! -d "$src" ] && [ "$(cat -- "$dst/.installed-version-code" 2>/dev/null)" = "$code" ]; then
  W "安装器：版本代码 $code 已经装好，这次安装就此结束，未改动任何文件"; [ -z "$mine" ] || rm -rf -- "$work"; rm -f -- "$started"; exit 0
fi
if Prepare && Swap; then installed=1; W "UPDATE_INSTALLED 已安装版本代码 $code，正在重新打开机位图"; fi
Finish
)SH";
  return JoinLines(lines, "\n") + "\n" + kBody;
}
} // namespace hb

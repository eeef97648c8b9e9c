// The Windows installer script, in PowerShell; InstallerScript.cpp builds, writes and starts it.
#include <string>
#include <vector>

#include "AppIdentity.h"
#include "InstallerText.h"
#include "uHallBoardUpdate.h"

namespace hb {

// The Windows installer: the same steps, journal, records and work folder as the sh one (whose
// comment in ShInstaller.cpp tells them), in PowerShell. Every path goes through .NET's file
// calls, which take a path as it stands: PowerShell's own cmdlets read brackets, '*' and '?' in
// -Path and -FilePath as wildcards, so a folder named "机位图 [2]" would start another folder's
// program. The program is started through Process.Start for the same reason, and watched. The
// boot recovery is a RunOnce value of the user's that runs the copy in the work folder.
std::string PowerShellInstallerText(const TInstallerInputs& in) {
  // Each value from the inputs enters the script as a PowerShell literal. Strings go through
  // PsQuote, which doubles every single quote, straight or curly, so C:\it's becomes 'C:\it''s'
  // and cannot close the literal early. Numbers are written bare with std::to_string. The version
  // code is quoted all the same, because the body compares it as text with the trimmed content of
  // .installed-version-code. $work and $flk are both combined onto $dst, so the lock sits beside
  // the work folder rather than in it. A recovery runs a copy of the whole built script, so it
  // sees these same values.
  std::vector<std::string> lines = {
      "$ErrorActionPreference='Stop'",
      "$mode=if($args.Count -gt 0){ [string]$args[0] } else { 'install' }",
      // The kill point of a test run is the recovery's own, given after "recover"; none otherwise.
      "$recoverKillAt=if($args.Count -gt 1){ [int]$args[1] } else { 0 }",
      "$started=" + PsQuote(in.Started),
      "$log=" + PsQuote(in.LogPath),
      "$opid=" + std::to_string(in.ProcessId),
      "$src=" + PsQuote(in.Staging),
      "$dst=" + PsQuote(in.ProgramFolder),
      "$bak=" + PsQuote(in.Backup),
      "$pkg=" + PsQuote(in.Package),
      "$exe=" + PsQuote("hallBoard.exe"),
      "$code=" + PsQuote(std::to_string(in.VersionCode)),
      "$nonce=" + PsQuote(in.Nonce),
      "$health=" + std::to_string(in.HealthSeconds),
      "$wait=" + std::to_string(in.WaitSeconds),
      "$killAt=" + std::to_string(in.KillAtStep),
      "$work=[IO.Path]::Combine($dst," + PsQuote(kInstallWorkFolder) + ")",
      "$flk=[IO.Path]::Combine($dst," + PsQuote(kInstallFolderLock) + ")",
  };
  // The body runs in one order. TakeLock holds the folder lock without sharing, and Claim makes
  // the work folder and its installer.lock. The started marker is then opened with CreateNew,
  // which fails if the waiting program already made a folder of that name, so a late script ends
  // without touching anything. Only after that does WaitOld let the old process end, or end it. A
  // matching version code with no staging folder means a repeated run. Prepare copies and writes
  // the journal, Swap renames, and Finish starts the result or reverses. Given 'recover' as its
  // first argument, the same text does only Recover.
  static const char* const kBody =
      R"PS($nw=[IO.Path]::Combine($work,'new'); $ow=[IO.Path]::Combine($work,'old'); $rec=[IO.Path]::Combine($work,'recover.ps1')
$steps=0; $what=''; $err=''; $child=$null; $mine=$false; $journaled=$false; $installed=$false; $new=@(); $old=@(); $recorded=$null; $lock=$null; $flock=$null; $claimErr=''; $running=''
$utf8=New-Object Text.UTF8Encoding $false
$runOnce='Software\Microsoft\Windows\CurrentVersion\RunOnce'
function Step { $script:steps++; if($script:steps -eq $killAt){ [Diagnostics.Process]::GetCurrentProcess().Kill() } }
# The log's own escaping: no file name or message can break a line or forge one.
function Esc([string]$t){ $b=New-Object Text.StringBuilder; foreach($c in $t.ToCharArray()){ $i=[int]$c; if($i -eq 13){[void]$b.Append('\r')} elseif($i -eq 10){[void]$b.Append('\n')} elseif($i -eq 9){[void]$b.Append('\t')} elseif($i -lt 32 -or $i -eq 127){[void]$b.Append('\x'+$i.ToString('X2'))} elseif($i -ge 128 -and $i -le 159){[void]$b.Append('\u00'+$i.ToString('X2'))} elseif($i -eq 0x2028 -or $i -eq 0x2029){[void]$b.Append('\u'+$i.ToString('x4'))} else {[void]$b.Append($c)} }; $b.ToString() }
function W($t){ if(-not $log){return}; try { [IO.File]::AppendAllText($log,(Get-Date -Format 'HH:mm:ss')+' '+(Esc $t)+"`r`n",$utf8) } catch {} }
function J($a,$b){ [IO.Path]::Combine($a,$b) }
function Msg($e){ $x=$e.Exception; while($x.InnerException){ $x=$x.InnerException }; $x.Message }
# A file held by another process: PowerShell wraps the sharing violation of .NET's open in an
# exception of its own, so every inner one is looked at. Windows says ERROR_SHARING_VIOLATION or
# ERROR_LOCK_VIOLATION; .NET elsewhere gives flock's EWOULDBLOCK (11) as the code.
function Shared($e){ $x=$e.Exception; while($x){ if(@(32,33) -contains ($x.HResult -band 0xFFFF) -or ($env:OS -ne 'Windows_NT' -and $x -is [IO.IOException] -and $x.HResult -eq 11)){ return $true }; $x=$x.InnerException }; $false }
function Ex($p){ [IO.File]::Exists($p) -or [IO.Directory]::Exists($p) -or (IsLink $p) }
# A link (or junction) is moved or removed as itself, never followed.
function IsLink($p){ try { $i=New-Object IO.FileInfo $p; $a=[int]$i.Attributes; ($a -ne -1) -and (($a -band [int][IO.FileAttributes]::ReparsePoint) -ne 0) } catch { $false } }
function IsDir($p){ [IO.Directory]::Exists($p) -and -not (IsLink $p) }
function Mv($a,$b){ if(IsDir $a){ [IO.Directory]::Move($a,$b) } else { [IO.File]::Move($a,$b) } }
# The store's settings, the logs, the work folder and its lock stay; no release brings its own.
function Kept($n){ @('hallboard.ini','logs','.hallboard-update','.hallboard-update.lock') -contains $n.ToLowerInvariant() }
# The names releases of this program have carried: a folder without a record claims no others.
function Carried($n){ @('hallBoard.exe','hallBoard','WebView2Loader.dll','.installed-version-code','.installed-files') -contains $n }
function Plain($n){ $n -and $n -ne '.' -and $n -ne '..' -and $n -notmatch '[\r\n/\\]' }
function Names($f){ @([IO.Directory]::GetFileSystemEntries($f) | ForEach-Object { [IO.Path]::GetFileName($_) }) }
# The lines of a record between its header and "end N", each matching the pattern; $null when
# the record is not whole.
function Checked($p,$h,$w){
  if(-not [IO.File]::Exists($p) -or (IsLink $p)){ return $null }
  $t=[IO.File]::ReadAllText($p); if(-not $t.EndsWith("`n") -or $t.Contains([string][char]0)){ return $null }
  $ls=$t.Substring(0,$t.Length-1).Split([char]10); if($ls[0] -cne $h){ return $null }
  $body=New-Object Collections.Generic.List[string]; $end=$false
  for($i=1;$i -lt $ls.Count;$i++){ $l=$ls[$i]; if($end){ return $null }; if($l -cmatch '^end (\d{1,6})$'){ if([int]$matches[1] -ne $body.Count){ return $null }; $end=$true; continue }; if($l -cnotmatch $w){ return $null }; $body.Add($l) }
  if(-not $end){ return $null }; ,$body.ToArray()
}
function Recorded { $b=Checked (J $dst '.installed-files') 'hallBoard-files 1' '^name .'; if($null -eq $b){ return $null }; ,@($b | ForEach-Object { $_.Substring(5) }) }
function Own($n){ if($new -contains $n){ return $true }; if($null -ne $recorded){ $recorded -contains $n } else { Carried $n } }
function Synced($p){ $f=[IO.File]::Open($p,[IO.FileMode]::Open,[IO.FileAccess]::ReadWrite); try { $f.Flush($true) } finally { $f.Dispose() } }
function Put($p,$t){ [IO.File]::WriteAllText($p,$t,$utf8); Synced $p }
# A copy, one file at a time, each on the disk before it counts, each a step. A link is never
# followed: it is made anew as a link where .NET can, else left out.
function CopyTree($a,$b){
  if(IsLink $a){ $i=New-Object IO.FileInfo $a; if($i.PSObject.Properties['LinkTarget'] -and $i.LinkTarget){ [void][IO.File]::CreateSymbolicLink($b,$i.LinkTarget) }; Step; return }
  if([IO.Directory]::Exists($a)){ [void][IO.Directory]::CreateDirectory($b); Step; foreach($e in [IO.Directory]::GetFileSystemEntries($a)){ CopyTree $e (J $b ([IO.Path]::GetFileName($e))) } } else { [IO.File]::Copy($a,$b,$false); Synced $b; Step }
}
function Clean($all){ foreach($p in @($src,$pkg,$started)+@($(if($all){$bak}))){ try { if(Ex $p){ Remove-Item -LiteralPath $p -Recurse -Force } } catch {} } }
function WaitOld {
  try { $p=[Diagnostics.Process]::GetProcessById($opid) } catch { return $true }
  if($p.WaitForExit($wait*1000)){ return $true }
  # Left running, it would hold the single-instance lock and the new program would end at once.
  try { $p.Kill(); if(-not $p.WaitForExit(10000)){ throw '进程没有结束' } } catch { W "UPDATE_INSTALL_FAILED 旧程序（进程 $($opid)）$($wait) 秒内没有退出，也无法结束：$(Msg $_)；未改动任何文件"; return $false }
  W "安装器：旧程序（进程 $($opid)）$($wait) 秒内没有退出，已将其结束"; $true
}
$info="hallBoard-install 1`nnonce $($nonce)`ncode $($code)`nbackup $($bak)`ntemp $($src)`ntemp $($pkg)`ntemp $($started)`nend 6`n"
# Whether another process holds the file: a shared open is refused.
function Held($p){ if(-not [IO.File]::Exists($p)){ return $false }; try { ([IO.File]::Open($p,[IO.FileMode]::Open,[IO.FileAccess]::Read,[IO.FileShare]::ReadWrite)).Dispose(); $false } catch { Shared $_ } }
# The folder lock, opened without sharing and held to the script's end. False when another
# installer holds it, or a recovery holds it longer than a minute; a lock that cannot be made at
# all is not taken (the steps below then say what fails).
function TakeLock {
  for($n=0;;$n++){
    try { $script:flock=[IO.File]::Open($flk,[IO.FileMode]::OpenOrCreate,[IO.FileAccess]::ReadWrite,[IO.FileShare]::None); return $true } catch { if(-not (Shared $_)){ return $true } }
    if((Held (J $work 'installer.lock')) -or $n -ge 300){ return $false }
    Start-Sleep -Milliseconds 200
  }
}
# The work folder and its installer.lock, taken before the old program may exit: from then on a
# start of the program by hand sees an installer at work and leaves the folder to it.
function Claim {
  if(Ex $work){ $script:claimErr='上一次安装的工作文件夹仍在'; return }
  try { [void][IO.Directory]::CreateDirectory($work) } catch { $script:claimErr=Msg $_; return }
  $script:mine=$true
  try { $script:lock=[IO.File]::Open((J $work 'installer.lock'),[IO.FileMode]::OpenOrCreate,[IO.FileAccess]::ReadWrite,[IO.FileShare]::None) } catch {}
  try { Put (J $work 'install.txt') $info } catch {}
}
function Unclaim { if($lock){ $lock.Dispose(); $script:lock=$null }; if($mine){ try { Remove-Item -LiteralPath $work -Recurse -Force } catch {} } }
# Until the installation ends, the next logon runs this script's recovery from the work folder,
# which no release replaces: a release whose program cannot run leaves nothing else that could
# put the old one back.
function Arm {
  if($PSCommandPath -ne $rec){ [IO.File]::Copy($PSCommandPath,$rec,$true); Step }
  if($env:OS -eq 'Windows_NT'){
    try { $ps=J ([Environment]::SystemDirectory) 'WindowsPowerShell\v1.0\powershell.exe'; $k=[Microsoft.Win32.Registry]::CurrentUser.CreateSubKey($runOnce); $k.SetValue('hallBoard-recover',('"'+$ps+'" -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File "'+$rec+'" recover')); $k.Dispose() } catch { W "安装器：无法登记开机恢复：$(Msg $_)" }
  }
  Step
}
function Disarm { if($env:OS -eq 'Windows_NT'){ try { $k=[Microsoft.Win32.Registry]::CurrentUser.OpenSubKey($runOnce,$true); if($k){ $k.DeleteValue('hallBoard-recover',$false); $k.Dispose() } } catch {} } }
function Prepare {
  $script:what='读取更新文件'; if(-not [IO.Directory]::Exists($src)){ throw "找不到更新文件：$($src)" }
  $script:what="建立工作文件夹 $($work)"; if(-not $mine){ throw $claimErr }
  $script:what='核对文件名'; if(@(Names $src | Where-Object { -not (Plain $_) }).Count){ throw '更新中有文件名含换行符或反斜杠，无法安装' }
  [void][IO.Directory]::CreateDirectory($nw); [void][IO.Directory]::CreateDirectory($ow)
  $script:what='写入 install.txt'; Put (J $work 'install.txt') $info; Step
  $script:new=@(Names $src | Where-Object { @('manifest.json','.installed-version-code','.installed-files') -notcontains $_.ToLowerInvariant() -and -not (Kept $_) }) + '.installed-version-code' + '.installed-files'
  $script:recorded=Recorded
  $script:old=@(Names $dst | Where-Object { (Plain $_) -and -not (Kept $_) -and (Own $_) })
  $script:what="建立备份文件夹 $($bak)"; [void][IO.Directory]::CreateDirectory($bak)
  foreach($n in $old){ $script:what="备份 $($n)"; CopyTree (J $dst $n) (J $bak $n) }
  foreach($n in $new){ if(@('.installed-version-code','.installed-files') -ccontains $n){ continue }; $script:what="复制 $($n)"; CopyTree (J $src $n) (J $nw $n) }
  $script:what='写入 .installed-version-code'; Put (J $nw '.installed-version-code') "$($code)`n"; Step
  $r="hallBoard-files 1`n"; foreach($n in $new){ $r+="name $($n)`n" }
  $script:what='写入 .installed-files'; Put (J $nw '.installed-files') "$($r)end $($new.Count)`n"; Step
  $j="hallBoard-journal 1`n"; foreach($n in $new){ $j+="new $($n)`n" }; foreach($n in $old){ $j+="old $($n)`n" }
  $script:what='写入 journal.txt'; Put (J $work 'journal.tmp') "$($j)end $($new.Count+$old.Count)`n"
  $script:what='登记开机恢复'; Arm
  $script:what='写入 journal.txt'; [IO.File]::Move((J $work 'journal.tmp'),(J $work 'journal.txt')); $script:journaled=$true; Step
}
function Swap {
  foreach($n in $old){ $script:what="移开旧的 $($n)"; if(-not (($new -ccontains $n) -and [IO.File]::Exists((J $dst $n)) -and [IO.File]::Exists((J $nw $n)))){ Mv (J $dst $n) (J $ow $n); Step } }
  # A file replaced by a file: the old one goes aside and the new one in at once.
  foreach($n in $new){ $script:what="换入新的 $($n)"; $d=J $dst $n; if(($old -ccontains $n) -and [IO.File]::Exists($d) -and [IO.File]::Exists((J $nw $n))){ [IO.File]::Replace((J $nw $n),$d,(J $ow $n)) } else { Mv (J $nw $n) $d }; Step }
  $script:what='提交'; Put (J $work 'committed') ''; Step
}
# True when every entry of the release is in place: a committed marker alone proves nothing.
function Whole { foreach($n in $new){ if((Ex (J $nw $n)) -or -not (Ex (J $dst $n))){ return $false } }; $true }
# Undoes whatever part of the swap happened; every step is a rename that may be repeated.
function Reverse {
  $ok=$true
  # Each name once: a second pass over a name already put back would take it for the release's.
  foreach($n in @($new)+@($old | Where-Object { $new -cnotcontains $_ })){
    $d=J $dst $n; $w1=J $nw $n; $o=J $ow $n
    try {
      if(($new -ccontains $n) -and -not (Ex $w1) -and (Ex $d)){
        # The release's file goes into new/ as the old one comes back: a reversal cut right after
        # it, and run again, must not take the old file now in place for the release's.
        if(($old -ccontains $n) -and [IO.File]::Exists($o) -and -not [IO.Directory]::Exists($d)){ [IO.File]::Replace($o,$d,$w1); Step; continue }
        Mv $d $w1; Step
      }
      if(($old -ccontains $n) -and -not (Ex $d)){
        if(Ex $o){ Mv $o $d } elseif(Ex (J $bak $n)){ CopyTree (J $bak $n) $d } else { throw '备份中没有它' }; Step
      }
    } catch { $ok=$false; W "UPDATE_INSTALL_FAILED 无法还原 $($n)：$(Msg $_)" }
  }
  $ok
}
# Drops the attempt's work once the program folder is whole. Whatever cannot be deleted stays
# in the work folder, marked done, for the next start to try again.
function Drop {
  # Windows deletes no file that is open without sharing: the lock goes first.
  if($lock){ $lock.Dispose(); $script:lock=$null }
  if($mine){ try { Put (J $work 'done') ''; Remove-Item -LiteralPath (J $work 'journal.txt') -Force -ErrorAction SilentlyContinue; Remove-Item -LiteralPath $work -Recurse -Force } catch { W "安装器：工作文件夹 $($work) 中有无法删除的旧文件，下次启动再删：$(Msg $_)" } }
  Disarm; Clean $true
}
function Launch {
  $f=J $dst $exe; if(-not [IO.File]::Exists($f)){ throw "主程序无法启动：$($f)" }
  $si=New-Object Diagnostics.ProcessStartInfo; $si.FileName=$f; $si.WorkingDirectory=$dst; $si.UseShellExecute=$false
  $si.EnvironmentVariables['HALLBOARD_INSTALLER']='1'
  $script:child=[Diagnostics.Process]::Start($si); $script:running="进程 $($child.Id)"
}
# The program must still run after the health period; one that ends at once (another processor,
# a missing library) has not started. One that ends with code 3 found another copy holding the
# single-instance lock: a start by hand that ends by itself once it sees the installer at work,
# so it is started again; a copy that keeps the lock runs from this folder all the same.
function Healthy {
  for($t=0;;$t++){
    if($child.WaitForExit($health*1000)){
      if($child.ExitCode -eq 3){ if($t -lt 10){ Start-Sleep -Seconds 1; Launch; continue }; $script:running='另一份机位图占着单实例锁'; return }
      throw "启动后即退出，退出代码 $($child.ExitCode)"
    }
    return
  }
}
# After the swap or a recovery: start the program and keep it, or reverse and start the old one.
function Finish {
  if($installed){
    $script:what='启动新版本'
    try { Launch; Healthy; W "UPDATE_INSTALLED 新版本已在运行（$($running)）"; Drop; exit 0 } catch { $script:err='新版本'+(Msg $_) }
    try { [IO.File]::Delete((J $work 'committed')) } catch {}
  }
  W "UPDATE_INSTALL_FAILED 安装失败（$($what)）：$($err)"
  $back=$null
  if(-not $journaled){ $back='程序文件未改动' } elseif(Reverse){ $back='已回滚到原版本' }
  if($back){
    try { Launch; Healthy; W "UPDATE_INSTALL_FAILED $($back)，原版本已在运行（$($running)）" } catch { W "UPDATE_INSTALL_FAILED $($back)，但原版本未能运行：$(Msg $_)" }
    Drop
  } else {
    W "UPDATE_INSTALL_FAILED 回滚未完成，备份保留在 $($bak) 与 $($work)"
    try { Launch; Healthy; W "UPDATE_INSTALL_FAILED 程序已在运行（$($running)）" } catch { W "UPDATE_INSTALL_FAILED 程序未能运行：$(Msg $_)" }
    Clean $false
  }
  exit 1
}
# At logon, from the work folder: this installation was cut short. Nothing runs from the folder
# before it is settled; a start that comes meanwhile waits for the folder lock.
function Recover {
  $script:killAt=$recoverKillAt
  if(-not (TakeLock)){ W '恢复：另一个安装器或另一次启动正在处理程序文件夹，这次恢复就此结束'; exit 0 }
  if(-not (Ex $work)){ Disarm; exit 0 }
  if(-not (IsDir $work)){ W "UPDATE_INSTALL_FAILED 恢复：$($work) 不是文件夹，未改动任何文件"; Disarm; exit 1 }
  $script:mine=$true
  if((Ex (J $work 'done')) -or -not (Ex (J $work 'journal.txt'))){
    if(-not (Ex (J $work 'done'))){ W "UPDATE_INSTALL_FAILED 上次安装在改动程序文件之前被中断，原版本未受影响（版本代码 $($code)）" }
    Drop; exit 0
  }
  $b=Checked (J $work 'journal.txt') 'hallBoard-journal 1' '^(new|old) .'
  if($null -eq $b){ W 'UPDATE_INSTALL_FAILED 恢复：上次安装的记录不完整，未改动程序文件夹'; exit 1 }
  $script:new=@($b | Where-Object { $_.StartsWith('new ') } | ForEach-Object { $_.Substring(4) })
  $script:old=@($b | Where-Object { $_.StartsWith('old ') } | ForEach-Object { $_.Substring(4) })
  foreach($n in @($new)+@($old)){ if(-not (Plain $n) -or (Kept $n)){ W 'UPDATE_INSTALL_FAILED 恢复：上次安装的记录含有不属于本程序的名字，未改动程序文件夹'; exit 1 } }
  $script:journaled=$true; $script:what='恢复上次被中断的安装'; $script:err='安装器在完成前被中断'
  if((Ex (J $work 'committed')) -and (Whole)){ W "UPDATE_INSTALLED 上次安装在完成后被中断，正在检查新版本能否运行（版本代码 $($code)）"; $script:installed=$true }
  Finish
}
if($mode -eq 'recover'){ Recover }
# Another installer at work: this one ends at once, touches nothing and starts nothing.
if(-not (TakeLock)){ W "安装器：另一个安装器正在处理程序文件夹 $($dst)，这次安装就此结束，未改动任何文件"; exit 0 }
Claim
# Announce the start; a program that gave up waiting made the marker first and runs on.
try { [IO.File]::Open($started,[IO.FileMode]::CreateNew).Dispose() } catch { Unclaim; exit 0 }
if(-not (WaitOld)){ Unclaim; Clean $false; exit 1 }
# The same script run again after it finished: its release is in place and its files are gone.
$vc=J $dst '.installed-version-code'
if(-not [IO.Directory]::Exists($src) -and [IO.File]::Exists($vc) -and ([IO.File]::ReadAllText($vc).Trim() -eq $code)){ W "安装器：版本代码 $($code) 已经装好，这次安装就此结束，未改动任何文件"; Unclaim; Clean $false; exit 0 }
try { Prepare; Swap; $installed=$true; W "UPDATE_INSTALLED 已安装版本代码 $($code)，正在重新打开机位图" } catch { $err=Msg $_ }
Finish)PS";
  // Crash safety in the body rests on the journal. It is written as journal.tmp and renamed to
  // journal.txt only after Arm has registered the recovery, so a recovery either finds no journal
  // and leaves the program files alone, or finds a whole list of new and old names. Swap only
  // renames between the program folder, new/ and old/. Reverse decides each name by which of those
  // places hold it, so a reversal that is cut off and run again continues where it stopped. Each
  // Step counts one change, and $killAt ends the process at that count.
  std::string body = kBody;
  // The script's lines end in CR LF, as Windows PowerShell expects of a file it runs.
  std::string crlf;
  // Only real newline bytes of the raw text are converted: each '\n' gets a '\r' before it, so
  // "a\nb" becomes "a\r\nb". PowerShell's `n inside the body is a backtick and a letter, not a
  // newline byte. The records the script writes at run time therefore keep LF endings, which
  // Checked relies on when it tests EndsWith("`n") and splits on char 10.
  for (char c : body) {
    // The CR goes in before the LF it pairs with, and a CR already in the text is copied
    // unchanged, so the body must hold bare LF endings for the result to be plain CR LF.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // JoinLines puts the separator only between lines, so the 18 header lines get 17 CR LF pairs.
  // The one added here ends the last of them before the body begins. The body's own last line,
  // Finish, has no line ending after it.
  return JoinLines(lines, "\r\n") + "\r\n" + crlf;
}

} // namespace hb

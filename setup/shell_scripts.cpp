#include "shell_scripts.h"

#include "base/version.h"

namespace krv::setup {
namespace {

// The paths shared by the scripts. Join-Path keeps a LOCALAPPDATA holding
// wildcard characters literal; -LiteralPath is used wherever an item is tested
// or removed for the same reason.
constexpr std::string_view kRegistration = "$version = '" KRV_VERSION_TEXT
                                           "'\n"
                                           R"PS($ErrorActionPreference = 'Stop'
$root = Join-Path $env:LOCALAPPDATA 'Programs\Korvane\KRV Client'
$client = Join-Path $root 'KRV-Client.exe'
$uninstaller = Join-Path $root 'Uninstall-KRV-Client.exe'
$key = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\KRVClient'
New-Item -Path $key -Force | Out-Null
New-ItemProperty -Path $key -Name 'DisplayName' -PropertyType String -Value 'KRV Client - Korvane' -Force | Out-Null
New-ItemProperty -Path $key -Name 'DisplayVersion' -PropertyType String -Value $version -Force | Out-Null
New-ItemProperty -Path $key -Name 'Publisher' -PropertyType String -Value 'Korvane' -Force | Out-Null
New-ItemProperty -Path $key -Name 'DisplayIcon' -PropertyType String -Value "$client,0" -Force | Out-Null
New-ItemProperty -Path $key -Name 'UninstallString' -PropertyType String -Value ('"' + $uninstaller + '" --uninstall') -Force | Out-Null
New-ItemProperty -Path $key -Name 'InstallLocation' -PropertyType String -Value $root -Force | Out-Null
New-ItemProperty -Path $key -Name 'NoModify' -PropertyType DWord -Value 1 -Force | Out-Null
New-ItemProperty -Path $key -Name 'NoRepair' -PropertyType DWord -Value 1 -Force | Out-Null
)PS";

constexpr std::string_view kUnregistration = R"PS($ErrorActionPreference = 'Stop'
$desktop = [Environment]::GetFolderPath('Desktop')
$programs = [Environment]::GetFolderPath('Programs')
$group = Join-Path $programs 'Korvane'
foreach ($link in @((Join-Path $desktop 'KRV Client.lnk'), (Join-Path $group 'KRV Client.lnk'), (Join-Path $programs 'KRV Client.lnk'))) {
  if (Test-Path -LiteralPath $link) { Remove-Item -LiteralPath $link -Force }
}
try {
  if ((Test-Path -LiteralPath $group) -and -not (Get-ChildItem -LiteralPath $group -Force | Select-Object -First 1)) {
    Remove-Item -LiteralPath $group -Force
  }
} catch { }
$key = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\KRVClient'
if (Test-Path -LiteralPath $key) { Remove-Item -LiteralPath $key -Recurse -Force }
)PS";

// A file that is already gone counts as removed, so a second uninstaller
// (or the user) deleting it first ends the retries at once. The Korvane
// folder above the installation folder goes too once nothing is left in it.
constexpr std::string_view kDelayedRemoval = R"PS(Start-Sleep -Seconds 2
$root = Join-Path $env:LOCALAPPDATA 'Programs\Korvane\KRV Client'
$uninstaller = Join-Path $root 'Uninstall-KRV-Client.exe'
for ($attempt = 0; $attempt -lt 10; $attempt++) {
  try { Remove-Item -LiteralPath $uninstaller -Force -ErrorAction Stop } catch { }
  if (-not (Test-Path -LiteralPath $uninstaller)) { break }
  Start-Sleep -Seconds 1
}
foreach ($folder in @($root, (Join-Path $env:LOCALAPPDATA 'Programs\Korvane'))) {
  try {
    if (-not (Get-ChildItem -LiteralPath $folder -Force -ErrorAction Stop | Select-Object -First 1)) {
      Remove-Item -LiteralPath $folder -Force -ErrorAction Stop
    }
  } catch { }
}
)PS";

// Real PowerShell started with -EncodedCommand and redirected output writes
// its own errors as CLIXML in the console's OEM code page; the script
// therefore catches every failure itself and writes the exception's message
// as one plain UTF-8 line. Progress records would come out as CLIXML too.
constexpr std::string_view kGuardHead = R"PS(try {
  $ProgressPreference = 'SilentlyContinue'
  [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
)PS";
constexpr std::string_view kGuardTail = R"PS(} catch {
  [Console]::Error.WriteLine(($_.Exception.Message -replace '\s*[\r\n]+\s*', ' '))
  exit 1
}
)PS";

}  // namespace

std::string_view registrationScript() { return kRegistration; }
std::string_view unregistrationScript() { return kUnregistration; }
std::string_view delayedRemovalScript() { return kDelayedRemoval; }

std::string guardedScript(std::string_view body) {
  std::string out(kGuardHead);
  out += body;
  if (!body.empty() && body.back() != '\n') out += '\n';
  out += kGuardTail;
  return out;
}

}  // namespace krv::setup

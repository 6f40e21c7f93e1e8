# Registers the Tabfinch native messaging host for the current user with the
# Chromium-based browsers on Windows, each under its own registry key (Vivaldi
# reads Chrome's), so that the Tabfinch Tab Logger extension can reach it in
# any of them. No administrator rights are needed (HKEY_CURRENT_USER only).
#
#   register-native-host.ps1 [-Exe C:\path\to\tabfinch.exe] [-Uninstall]
#
# -Exe        the Tabfinch executable (default: tabfinch.exe two folders up,
#             where the installer puts the "extension" folder beside it)
# -Uninstall  remove the registration and the host manifest
[CmdletBinding()]
param(
    [string]$Exe = "",
    [switch]$Uninstall
)
$ErrorActionPreference = "Stop"

$Name = "com.veskaro.tabfinch"
$RegistryKeys = @(
    "HKCU:\Software\Google\Chrome\NativeMessagingHosts\$Name",
    "HKCU:\Software\Microsoft\Edge\NativeMessagingHosts\$Name",
    "HKCU:\Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\$Name",
    "HKCU:\Software\Opera Software\NativeMessagingHosts\$Name",
    "HKCU:\Software\Chromium\NativeMessagingHosts\$Name",
    "HKCU:\Software\Yandex\YandexBrowser\NativeMessagingHosts\$Name"
)
$Template = Join-Path $PSScriptRoot "$Name.json"

if (-not $env:LOCALAPPDATA) { throw "LOCALAPPDATA is not available" }
$ManifestDir = Join-Path $env:LOCALAPPDATA "Tabfinch\native-messaging"
$Manifest = Join-Path $ManifestDir "$Name.json"

if ($Uninstall) {
    foreach ($RegistryKey in $RegistryKeys) {
        if (Test-Path -LiteralPath $RegistryKey) { Remove-Item -LiteralPath $RegistryKey -Recurse }
    }
    if (Test-Path $Manifest) { Remove-Item -Path $Manifest }
    Write-Output "removed $Name"
    return
}

if (-not $Exe) { $Exe = Join-Path $PSScriptRoot "..\..\tabfinch.exe" }
if (-not (Test-Path -LiteralPath $Exe -PathType Leaf)) { throw "tabfinch.exe was not found: $Exe" }
$Exe = (Resolve-Path -LiteralPath $Exe).ProviderPath

# The template names the only extension allowed to start the host.
$HostManifest = Get-Content -LiteralPath $Template -Raw | ConvertFrom-Json
$HostManifest.path = $Exe

New-Item -ItemType Directory -Force -Path $ManifestDir | Out-Null
# ConvertTo-Json escapes the backslashes of the path; Chrome reads UTF-8 without a byte order mark.
$Text = $HostManifest | ConvertTo-Json -Depth 4
$Temporary = "$Manifest.tmp"
[System.IO.File]::WriteAllText($Temporary, $Text, (New-Object System.Text.UTF8Encoding($false)))
Move-Item -LiteralPath $Temporary -Destination $Manifest -Force

# Each browser looks up HKCU\<its key>\<name>; the key's default value is the
# full path of the host manifest.
foreach ($RegistryKey in $RegistryKeys) {
    New-Item -Path $RegistryKey -Force | Out-Null
    Set-Item -LiteralPath $RegistryKey -Value $Manifest
}
Write-Output "registered $Name for $Exe"

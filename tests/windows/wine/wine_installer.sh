#!/usr/bin/env bash
# The installer under Wine: a silent install for the user alone (no administrator rights)
# into %LOCALAPPDATA%\Programs\<product>, with its Start menu entry and its entry among the
# installed programs; the installed launcher starts; the uninstaller takes away what was
# installed and nothing else (a game bundle put beside the launcher stays).
# Usage: wine_installer.sh <work folder>   (environment: see CMakeLists.txt)
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$1"
: "${TWC_WINDOWS_INSTALLER:?}" "${TWC_WINDOWS_FOLDER:?}"
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$TWC_PRODUCT_NAME"

installer="$WINEPREFIX/drive_c/setup.exe"
cp "$TWC_WINDOWS_INSTALLER" "$installer"
echo "   installer: $(basename "$TWC_WINDOWS_INSTALLER"), $(stat -c %s "$TWC_WINDOWS_INSTALLER") bytes"
"$TWC_WINE" "$installer" /S >"$work/install.log" 2>&1 || fail "the installer ended with status $?"
wineserver -w
target="$(windows_folder LOCALAPPDATA)/Programs/$TWC_PRODUCT_NAME"
[ -f "$target/tarnwick-dudevod.exe" ] || fail "nothing installed in $target"

# Every file of the deployed folder, the same bytes.
(cd "$TWC_WINDOWS_FOLDER" && find . -type f | sort) >"$work/deployed.txt"
while read -r f; do
  cmp -s "$TWC_WINDOWS_FOLDER/$f" "$target/$f" || fail "installed $f differs from the deployed one"
done <"$work/deployed.txt"
[ -d "$target/luanti" ] || fail "no luanti folder for the game bundle in $target"
ok "installed into %LOCALAPPDATA%\\Programs\\$TWC_PRODUCT_NAME: $(wc -l <"$work/deployed.txt") files, and luanti\\ for the game"

menu="$(windows_folder APPDATA)/Microsoft/Windows/Start Menu/Programs/$TWC_PRODUCT_NAME.lnk"
[ -f "$menu" ] || fail "no Start menu entry ($menu)"
ok "Start menu entry for the user"

"$TWC_WINE" reg query "$key" >"$work/uninstall-key.txt" 2>&1 || fail "no $key: $(cat "$work/uninstall-key.txt")"
for value in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString InstallLocation EstimatedSize; do
  grep -q "^ *$value " "$work/uninstall-key.txt" || fail "$key has no $value"
done
grep -q "DisplayName  *REG_SZ  *$TWC_PRODUCT_NAME" "$work/uninstall-key.txt" || fail "$key: wrong DisplayName"
# Nothing for all users: the installer had no administrator rights to ask for.
if "$TWC_WINE" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$TWC_PRODUCT_NAME" >/dev/null 2>&1; then
  fail "the installer wrote to HKLM"
fi
ok "listed among the user's installed programs ($key)"

start_launcher "$target/tarnwick-dudevod.exe" installed
wait_window installed
close_launcher installed

# The participant's game bundle, as they would put it beside the launcher.
mkdir -p "$target/luanti/bin"
printf 'game' >"$target/luanti/bin/luanti.exe"
"$TWC_WINE" "$target/uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller ended with status $?"
# The uninstaller runs from a copy of itself in %TEMP%: wait for everything in the prefix.
wineserver -w
while read -r f; do
  [ ! -e "$target/$f" ] || fail "the uninstaller left $f"
done <"$work/deployed.txt"
[ ! -e "$target/uninstall.exe" ] || fail "the uninstaller left itself"
[ ! -e "$menu" ] || fail "the uninstaller left the Start menu entry"
if "$TWC_WINE" reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left $key"; fi
[ "$(cat "$target/luanti/bin/luanti.exe" 2>/dev/null)" = game ] || fail "the uninstaller took the game bundle"
left="$(cd "$target" && find . -mindepth 1 | sort | xargs)"
[ "$left" = "./luanti ./luanti/bin ./luanti/bin/luanti.exe" ] || fail "left in $target: $left"
ok "uninstalled: the launcher's files, its Start menu entry and its entry are gone; the game bundle stays"

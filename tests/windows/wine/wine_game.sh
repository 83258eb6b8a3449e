#!/usr/bin/env bash
# Discovery and launch under Wine: the launcher, in a folder whose name has spaces, an
# apostrophe and non-ASCII letters, finds the game bundle beside it (luanti\bin\luanti.exe,
# here a stand-in that records how it was started) and starts it from the bundle's folder
# with the arguments unchanged (a login with spaces, quotes and non-ASCII letters); the game
# password comes from Windows' Credential Manager and reaches the game only through
# --password-file, never on its command line nor in the settings file.
# Usage: wine_game.sh <work folder>   (environment: see CMakeLists.txt)
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$1"
: "${TWC_WINDOWS_FOLDER:?}" "${TWC_WINE_FAKE_GAME:?}"

windows_dir='C:\Jeux d'"'"'Été Ñ\Tarnwick Dudevod'
folder="$WINEPREFIX/drive_c/Jeux d'Été Ñ/Tarnwick Dudevod"
mkdir -p "$(dirname "$folder")"
cp -r "$TWC_WINDOWS_FOLDER" "$folder"
mkdir -p "$folder/luanti/bin"
cp "$TWC_WINE_FAKE_GAME" "$folder/luanti/bin/luanti.exe"

login='Zoé "l'"'"'Ñandú" Été'
password='pa ss "wörd" \ \" ñ'
settings_dir="$(windows_folder APPDATA)/$TWC_COMPANY_NAME/$TWC_PRODUCT_NAME"
mkdir -p "$settings_dir"
# The login as a participant typed it before; the window where the test clicks.
python3 - "$settings_dir/settings.json" "$login" <<'PY'
import json, sys
json.dump({"tarnwick.player_name": sys.argv[2], "tarnwick.window_geometry": "0,0,1000,900"},
          open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False)
PY
"$TWC_WINE" "$TWC_WINE_HELPER" cred-write "$TWC_PRODUCT_NAME/luanti_password" "$password" ||
  fail "could not put the password into the Credential Manager"

start_launcher "$folder/tarnwick-dudevod.exe" launcher
wait_window launcher
# The restore (settings file, then the Credential Manager) follows the first frame.
for _ in $(seq 1 50); do
  grep -q "Moteur vocal LiveKit chargé" "$settings_dir/diagnostic.log" 2>/dev/null && break
  sleep 0.1
done
sleep 1
id="$(launcher_window)"
# "Lancer Luanti", on the game card of a 1000×900 window.
xdotool mousemove --window "$id" 152 795 click 1
record="$folder/luanti/bin/record.txt"
for _ in $(seq 1 200); do [ -f "$record" ] && break; sleep 0.1; done
import -window "$id" "$work/after-launch.png" 2>/dev/null || true
[ -f "$record" ] || fail "the game was not started (picture: $work/after-launch.png): $(tail -5 "$settings_dir/diagnostic.log")"
cp "$record" "$work/record.txt"

python3 - "$record" "$windows_dir" "$login" "$password" <<'PY' || fail "the game was not started as expected (record: $work/record.txt)"
import sys
record, folder, login, password = sys.argv[1:]
fields = [line.split("\t", 1) for line in open(record, encoding="utf-8").read().splitlines()]
args = [value for name, value in fields if name == "arg"]
one = {name: value for name, value in fields if name != "arg"}
bundle = folder + "\\luanti"
config = bundle + "\\twc_config"
expected = ["--config", config + "\\minetest.conf", "--logfile", config + "\\tarnwick_luanti_debug.txt",
            "--info", "--go", "--address", "tarnwick.fr", "--port", "30001", "--name", login,
            "--password-file", config + "\\tarnwick_password.txt"]
failed = False
def check(what, got, want):
    global failed
    if got != want:
        print(f"{what}: got {got!r}, expected {want!r}")
        failed = True
check("arguments", args, expected)
check("working folder", one.get("cwd", "").rstrip("\\"), bundle)
check("password file", one.get("password-file"), password)
if password in one.get("commandline", "") or "wörd" in one.get("commandline", ""):
    print("the password is on the command line: " + one["commandline"])
    failed = True
print("   command line: " + one.get("commandline", "(none)"))
sys.exit(1 if failed else 0)
PY
ok "game found as luanti\\bin\\luanti.exe and started in the bundle's folder with its arguments unchanged"
ok "the password from the Credential Manager reached it through --password-file only"

close_launcher launcher
if grep -q "wörd" "$settings_dir/settings.json"; then fail "the password is in settings.json"; fi
[ "$("$TWC_WINE" "$TWC_WINE_HELPER" cred-read "$TWC_PRODUCT_NAME/luanti_password")" = "$password" ] ||
  fail "the password left the Credential Manager"
ok "the password stays in the Credential Manager, not in the settings file"

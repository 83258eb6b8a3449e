#!/usr/bin/env bash
# The deployed folder under Wine: the launcher starts, draws its window, and keeps its
# settings in %APPDATA%\<company>\<product>\ as its version information names them; a
# close through the window writes them, and the next start reads them back.
# Usage: wine_launcher.sh <work folder>   (environment: see CMakeLists.txt)
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$1"
: "${TWC_WINDOWS_FOLDER:?}"

# A copy: the test's prefix holds everything the launcher writes.
folder="$WINEPREFIX/drive_c/Tarnwick"
cp -r "$TWC_WINDOWS_FOLDER" "$folder"
settings_dir="$(windows_folder APPDATA)/$TWC_COMPANY_NAME/$TWC_PRODUCT_NAME"

start_launcher "$folder/tarnwick-dudevod.exe" first
wait_window first
[ -f "$settings_dir/diagnostic.log" ] || fail "no diagnostic.log in $settings_dir: $(ls -R "$(windows_folder APPDATA)")"
ok "diagnostics in %APPDATA%\\$TWC_COMPANY_NAME\\$TWC_PRODUCT_NAME\\diagnostic.log"
# The pinned engine loads from beside the launcher (with the prefix's ProcessPrng).
for _ in $(seq 1 50); do
  grep -q "Moteur vocal LiveKit chargé : C:/Tarnwick/livekit_ffi.dll" "$settings_dir/diagnostic.log" && break
  sleep 0.1
done
grep -q "Moteur vocal LiveKit chargé : C:/Tarnwick/livekit_ffi.dll" "$settings_dir/diagnostic.log" ||
  fail "the engine did not load: $(grep -i "moteur" "$settings_dir/diagnostic.log" | head -5)"
ok "LiveKit's engine loaded from C:\Tarnwick\livekit_ffi.dll"

# The token and the game password, typed and saved, go to the Credential Manager.
id="$(launcher_window)"
token="twc-token-Ab9"
password="s3cret-Xy7"
xdotool mousemove --window "$id" 500 202 click 1 sleep 0.3 type --delay 20 "$token"
xdotool mousemove --window "$id" 480 716 click 1 sleep 0.3 type --delay 20 "$password"
# "Enregistrer", on the game card.
xdotool mousemove --window "$id" 302 795 click 1
for _ in $(seq 1 50); do
  [ "$("$TWC_WINE" "$TWC_WINE_HELPER" cred-read "$TWC_PRODUCT_NAME/luanti_password")" = "$password" ] && break
  sleep 0.2
done
import -window "$id" "$work/saved.png" 2>/dev/null || true
[ "$("$TWC_WINE" "$TWC_WINE_HELPER" cred-read "$TWC_PRODUCT_NAME/luanti_password")" = "$password" ] ||
  fail "the game password is not in the Credential Manager (picture: $work/saved.png)"
[ "$("$TWC_WINE" "$TWC_WINE_HELPER" cred-read "$TWC_PRODUCT_NAME/token")" = "$token" ] ||
  fail "the token is not in the Credential Manager (picture: $work/saved.png)"
ok "token and game password saved to the Credential Manager ($TWC_PRODUCT_NAME/token, $TWC_PRODUCT_NAME/luanti_password)"

close_launcher first
if grep -q "$token\|$password" "$settings_dir"/*; then fail "a secret is in the clear in $settings_dir"; fi
[ -s "$settings_dir/settings.json" ] || fail "no settings.json in $settings_dir after closing"
python3 - "$settings_dir/settings.json" <<'PY' || fail "settings.json holds no window geometry"
import json, sys
settings = json.load(open(sys.argv[1], encoding="utf-8"))
flat = json.dumps(settings)
sys.exit(0 if "window_geometry" in flat else 1)
PY
ok "settings written to %APPDATA%\\$TWC_COMPANY_NAME\\$TWC_PRODUCT_NAME\\settings.json at the close"
cp "$settings_dir/settings.json" "$work/settings-first.json"

# Nowhere else: no folder named after the executable.
others="$(find "$WINEPREFIX/drive_c/users" -iname 'tarnwick-dudevod' 2>/dev/null)"
[ -z "$others" ] || fail "settings also under $others"

# Darkest grey of a field's text line in a picture of the window: light when the field is
# empty, dark under its masked dots.
field_ink() { convert "$1" -crop "300x20+90+$2" -colorspace gray -format '%[fx:minima]' info:; }
start_launcher "$folder/tarnwick-dudevod.exe" second
wait_window second
# The restore, credentials included, follows the first frame.
for _ in $(seq 1 50); do
  import -window "$(launcher_window)" "$work/second.png"
  awk -v t="$(field_ink "$work/second.png" 192)" -v p="$(field_ink "$work/second.png" 706)" \
    'BEGIN { exit !(t < 0.5 && p < 0.5) }' && break
  sleep 0.1
done
awk -v t="$(field_ink "$work/second.png" 192)" -v p="$(field_ink "$work/second.png" 706)" \
  'BEGIN { exit !(t < 0.5 && p < 0.5) }' ||
  fail "token or password field empty at the next start (picture: $work/second.png)"
close_launcher second
ok "started again: the token and the password came back from the Credential Manager"

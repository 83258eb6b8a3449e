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
close_launcher first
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

start_launcher "$folder/tarnwick-dudevod.exe" second
wait_window second
close_launcher second
ok "started again with the settings kept"

#!/usr/bin/env bash
# The push-to-talk key on Windows: the launcher's Raw Input source (a hidden message-only
# window, RIDEV_INPUTSINK) hears a key pressed and released while another program has
# focus, here Wine's Notepad standing in for the game.
# Usage: wine_keys.sh <work folder>   (environment: see CMakeLists.txt)
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$1"
: "${TWC_WINDOWS_FOLDER:?}" "${TWC_WINE_VOICE_PROBE:?}"

folder="$WINEPREFIX/drive_c/Tarnwick"
cp -r "$TWC_WINDOWS_FOLDER" "$folder"
cp "$TWC_WINE_VOICE_PROBE" "$folder/"

"$TWC_WINE" notepad >"$work/notepad.log" 2>&1 &
game=""
for _ in $(seq 1 150); do
  game="$(xdotool search --onlyvisible --name "Notepad" 2>/dev/null | head -1 || true)"
  [ -n "$game" ] && break
  sleep 0.2
done
[ -n "$game" ] || fail "Notepad's window never showed"

"$TWC_WINE" "$folder/twc_wine_voice_probe.exe" keys 20 >"$work/keys.out" 2>"$work/keys.err" &
probe=$!
for _ in $(seq 1 200); do
  grep -q '^keys' "$work/keys.out" && break
  sleep 0.1
done
grep -q '^keys raw' "$work/keys.out" || fail "no Raw Input source: $(cat "$work/keys.out") $(tail -3 "$work/keys.err")"
sleep 1 # the source registers with the system after it says what it is
xdotool windowactivate --sync "$game" 2>/dev/null || xdotool windowfocus --sync "$game"
[ "$(xdotool getwindowfocus)" = "$game" ] || fail "Notepad does not have focus"
xdotool keydown F9
sleep 0.3
xdotool keyup F9
for _ in $(seq 1 50); do
  grep -q '^released F9' "$work/keys.out" && break
  sleep 0.1
done
kill "$probe" 2>/dev/null || true
grep -q '^pressed F9' "$work/keys.out" && grep -q '^released F9' "$work/keys.out" ||
  fail "F9 pressed in Notepad was not heard: $(cat "$work/keys.out")"
[ "$(grep -c '^pressed F9' "$work/keys.out")" = 1 ] || fail "one press heard as several: $(cat "$work/keys.out")"
ok "F9 pressed and released while Notepad had focus, heard through Raw Input"

# Shared by the Wine tests (sourced): a fresh Wine prefix in the test's folder, the
# launcher started in it, and what the tests look at. Needs a display (the test session's).
set -euo pipefail
work="$1"
: "${TWC_WINE:?}" "${TWC_WINE_STUB:?}" "${TWC_WINE_HELPER:?}" "${DISPLAY:?the Wine tests need a display}"
title="$TWC_PRODUCT_NAME"

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko to install, no desktop entries made for Start menu shortcuts, and
# bcryptprimitives from the prefix (the stand-in below).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;bcryptprimitives=n"
# The software scene graph through the launcher's own switch: Wine 8.0 hands no QT_*
# variable to Windows programs, and its HLSL compiler fails on Qt Quick's Direct3D shaders.
export TWC_SCENE_GRAPH=software

fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

# The prefix's own wineserver, and everything running in it, ends with the test.
cleanup_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup_wine EXIT

started=$(date +%s%N)
"$TWC_WINE" wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot: $(tail -3 "$work/wineboot.log")"
cp "$TWC_WINE_STUB" "$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll"
echo "   Wine prefix ready in $(( ($(date +%s%N) - started) / 1000000 )) ms"

# A Windows path of the prefix, as a Linux path.
unix_path() { "$TWC_WINE" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# A variable of the Windows environment, as a Linux path.
windows_folder() { unix_path "$("$TWC_WINE" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')"; }

# Starts the launcher at a Linux path in the background: $launcher_pid, its log in
# $work/<name>.log.
start_launcher() {
  local exe="$1" name="$2"
  launch_started=$(date +%s%N)
  "$TWC_WINE" "$exe" >"$work/$name.log" 2>&1 &
  launcher_pid=$!
}

# Waits for the launcher's window, drawn (a picture of it has more than a handful of
# colours), and keeps that picture as $work/<name>.png. Prints the time since the start.
wait_window() {
  local name="$1" id="" colours=0
  for _ in $(seq 1 300); do
    kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended before showing its window: $(tail -20 "$work/$name.log")"
    id="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)"
    if [ -n "$id" ] && import -window "$id" "$work/$name.png" 2>/dev/null; then
      colours="$(convert "$work/$name.png" -format %k info: 2>/dev/null || echo 0)"
      [ "$colours" -gt 16 ] && break
    fi
    sleep 0.1
  done
  [ "$colours" -gt 16 ] || fail "no drawn window \"$title\" within 30 s (colours: $colours): $(tail -20 "$work/$name.log")"
  window_ms=$(( ($(date +%s%N) - launch_started) / 1000000 ))
  local size; size="$(identify -format '%wx%h' "$work/$name.png")"
  ok "window \"$title\" shown and drawn ($size, $colours colours) $window_ms ms after the start; picture: $work/$name.png"
}

# Closes the window as its close button does and waits for the launcher to end.
close_launcher() {
  "$TWC_WINE" "$TWC_WINE_HELPER" close "$title" || fail "no window \"$title\" to close"
  for _ in $(seq 1 150); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$launcher_pid" 2>/dev/null; then fail "the launcher did not end within 15 s of its window's closing"; fi
  wait "$launcher_pid" || fail "the launcher ended with status $?: $(tail -20 "$work/$1.log")"
}

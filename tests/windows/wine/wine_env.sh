# Shared by the Wine tests (sourced): a display and a fresh Wine prefix of the test's own,
# the launcher started in it, and what the tests look at.
set -euo pipefail
work="$1"
: "${TWC_WINE:?}" "${TWC_WINE_STUB:?}" "${TWC_WINE_HELPER:?}"
title="$TWC_PRODUCT_NAME"
fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko to install, no desktop entries made for Start menu shortcuts, no
# debugger on a crash (it can hang; the faulting address is printed anyway), and
# bcryptprimitives from the prefix (the stand-in below).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d;bcryptprimitives=n"
# The software scene graph through the launcher's own switch: Wine 8.0 hands no QT_*
# variable to Windows programs, and its HLSL compiler fails on Qt Quick's Direct3D shaders.
export TWC_SCENE_GRAPH=software

# The prefix's own wineserver, everything running in it and the display end with the test.
xvfb_pid=""
cleanup_wine() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup_wine EXIT

# A display of its own: clicks and keys reach no other test's window, and pictures show
# only the launcher.
for _ in $(seq 1 20); do
  number=$((100 + RANDOM % 800))
  [ -e "/tmp/.X11-unix/X$number" ] && continue
  Xvfb ":$number" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$number" ] || ! kill -0 "$xvfb_pid" 2>/dev/null && break
    sleep 0.1
  done
  [ -e "/tmp/.X11-unix/X$number" ] && kill -0 "$xvfb_pid" 2>/dev/null && break
  xvfb_pid=""
done
[ -n "$xvfb_pid" ] || fail "no display could be started: $(tail -3 "$work/xvfb.log")"
export DISPLAY=":$number"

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

# The launcher's window on the display, among those of other tests there: Wine marks its
# windows with the process' own id.
launcher_window() {
  xdotool search --all --onlyvisible --pid "$launcher_pid" --name "^$title\$" 2>/dev/null | head -1 || true
}

# Waits for the launcher's window, drawn (a picture of it has more than a handful of
# colours), and keeps that picture as $work/<name>.png. Prints the time since the start.
wait_window() {
  local name="$1" id="" colours=0
  for _ in $(seq 1 300); do
    kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended before showing its window: $(tail -20 "$work/$name.log")"
    id="$(launcher_window)"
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

# One member of a bot's answer (a JSON line).
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get(sys.argv[2]))' "$1" "$2"; }

# Asks a bot for up to 20 s what it hears of IDENTITY until that is the player's 440 Hz
# (425-455 Hz). The rest of the arguments ask the bot: a command and its first words, given
# the request as its last. Sets heard_frequency (empty if never) and heard_answer (the last).
wait_heard_440() {
  local identity="$1"
  shift
  heard_frequency=""
  for _ in $(seq 1 40); do
    heard_answer="$("$@" "{\"cmd\": \"audio\", \"identity\": \"$identity\", \"seconds\": 1}")"
    local frequency
    frequency="$(field "$heard_answer" frequency)"
    if [ "$frequency" != None ] && awk -v f="$frequency" 'BEGIN { exit !(f > 425 && f < 455) }'; then
      heard_frequency="$frequency"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# A livekit-server of the test's own on free ports of 127.0.0.1 (with $python, $livekit and
# $work set): sets media_port, url, key, secret and livekit_pid, keeps the key in
# $work/livekit.secret too, and returns once it accepts connections.
start_media_server() {
  local tcp_port udp_port
  read -r media_port tcp_port udp_port secret < <("$python" - <<'PY'
import secrets, socket
ports = []
for kind in (socket.SOCK_STREAM, socket.SOCK_STREAM, socket.SOCK_DGRAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    ports.append(s.getsockname()[1])
    s.close()
print(*ports, secrets.token_hex(20))
PY
)
  key=twcwine
  (umask 077
  cat >"$work/livekit.yaml" <<YAML
port: $media_port
bind_addresses: ["127.0.0.1"]
rtc:
  tcp_port: $tcp_port
  udp_port: $udp_port
  use_external_ip: false
  node_ip: 127.0.0.1
keys:
  $key: $secret
YAML
  printf %s "$secret" >"$work/livekit.secret")
  "$livekit" --config "$work/livekit.yaml" --node-ip 127.0.0.1 >"$work/livekit.log" 2>&1 &
  livekit_pid=$!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$media_port") 2>/dev/null && break
    kill -0 "$livekit_pid" 2>/dev/null || fail "livekit-server ended: $(tail -5 "$work/livekit.log")"
    sleep 0.1
  done
  url="ws://127.0.0.1:$media_port"
}

#!/usr/bin/env bash
# The whole Windows launcher into a voice room under Wine, against the local event stack on
# the Linux side: the event token typed into the window brings the event from the dev
# backend over HTTPS (its own CA, trusted by this build only), "Lancer Luanti" starts the
# game (the stand-in, which stays as a game would), the backend sees the player in a room
# and the launcher joins that room on livekit-server through the shipped engine. A bot there
# hears the player's microphone (Wine's PulseAudio driver on the test's own PulseAudio);
# two bots' tones play on the player's output through the launcher's WASAPI mix, the one
# the player set to 25 % at a quarter of the other's level; closing the window leaves the
# room.
# Usage: wine_evening.sh <work folder>   (environment: see CMakeLists.txt)
here="$(cd "$(dirname "$0")" && pwd)"
: "${TWC_WINE_DEMO_FOLDER:?}" "${TWC_WINE_DEMO_PRODUCT_NAME:?}" "${TWC_WINE_DEMO_BACKEND_PORT:?}" \
  "${TWC_WINE_DEMO_STATE:?}" "${TWC_WINE_FAKE_GAME:?}" "${TWC_SOURCE_DIR:?}"
port="$TWC_WINE_DEMO_BACKEND_PORT"
# The backend's port is built into the launcher, so one run at a time holds it; the lock
# is machine-wide, as the port is.
exec 9>"/tmp/twc-wine-backend-$port.lock"
flock -w 240 9 || { echo "FAILED: another run held port $port for 240 s" >&2; exit 1; }

# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$1"
support="$TWC_SOURCE_DIR/tests/support/voice"
python="${TWC_VENV_PYTHON:-$TWC_SOURCE_DIR/build/venv/bin/python}"
livekit="${TWC_LIVEKIT_SERVER:-$TWC_SOURCE_DIR/build/tools/bin/livekit-server}"
[ -x "$python" ] && [ -x "$livekit" ] || fail "the voice tools are missing ($python, $livekit): run scripts/install-deps.sh"
[ -x "$TWC_WINE_DEMO_FOLDER/tarnwick-dudevod.exe" ] || fail "no launcher in $TWC_WINE_DEMO_FOLDER"

livekit_pid="" backend_pid="" presence_pid="" tone_pid="" bot_pids=""
cleanup_evening() {
  for pid in $presence_pid $tone_pid $bot_pids $backend_pid $livekit_pid; do kill "$pid" 2>/dev/null || true; done
  bash "$support/pulse.sh" stop "$work/pulse" >/dev/null 2>&1 || true
  cleanup_wine
}
trap cleanup_evening EXIT
# What the launcher said, for a failure's message.
# This build's own settings folder; its window keeps the launcher's title.
settings_dir="$(windows_folder APPDATA)/$TWC_COMPANY_NAME/$TWC_WINE_DEMO_PRODUCT_NAME"
said() { tail -${1:-8} "$settings_dir/diagnostic.log" 2>/dev/null | tr -d '\r'; }
# Waits up to $1 tenths of a second for a command to succeed.
within() {
  local tenths="$1"; shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

eval "$(PULSE_OWNER_PID=$$ bash "$support/pulse.sh" start "$work/pulse" | sed 's/^/export /')"
# Wine's processes take the sound server from the environment they start in.
wineserver -k >/dev/null 2>&1 || true

# ---- the event stack: media server, dev backend, presence ----
start_media_server

room=event_1_atelier
token="wine-alice-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
game_password="alice-wine-pass"
mkdir -p "$work/world"
python3 - "$work/event.json" "$url" "$key" "$token" "$game_password" <<'PY'
import json, sys
path, url, key, token, password = sys.argv[1:]
json.dump({"livekit": {"url": url, "api_key": key, "api_secret": "given-by-file"},
           "events": [{"id": 1, "name": "Soirée sous Wine", "luanti": {"host": "127.0.0.1", "port": 30000},
                       "voice": {"auto_connect_default": True}, "lobby_spawn": [0, 10, 0],
                       "rooms": [{"name": "atelier", "min": [20, -16, -10], "max": [40, 48, 10], "spawn": [30, 12, 0]}],
                       "participants": [{"token": token, "display_name": "Alice Wine", "email": "alice@example.org",
                                         "player_name": "alice", "password": password}]}]},
          open(path, "w", encoding="utf-8"), ensure_ascii=False)
PY
"$python" "$TWC_SOURCE_DIR/tools/dev-backend/dev_backend.py" --config "$work/event.json" \
  --state-dir "$TWC_WINE_DEMO_STATE" --port "$port" --game-world "$work/world" \
  --livekit-secret-file "$work/livekit.secret" >"$work/backend.out" 2>"$work/backend.log" &
backend_pid=$!
backend_ready() { grep -q '^READY' "$work/backend.out" || ! kill -0 "$backend_pid" 2>/dev/null; }
livekit_ready() { (exec 3<>"/dev/tcp/127.0.0.1/$media_port") 2>/dev/null || ! kill -0 "$livekit_pid" 2>/dev/null; }
within 150 backend_ready || true
grep -q '^READY' "$work/backend.out" || fail "the dev backend did not start: $(tail -5 "$work/backend.log")"
within 100 livekit_ready || true
kill -0 "$livekit_pid" 2>/dev/null || fail "livekit-server ended: $(tail -5 "$work/livekit.log")"
ok "event stack up: dev backend on https://127.0.0.1:$port, livekit-server on $url"

# The game server's mod rewrites the presence file several times a second while the player
# is in the room; this loop does the same.
(while :; do
  printf '{"updated": %s, "event_id": 1, "players": {"alice": "%s"}}' "$(date +%s.%N)" "$room" >"$work/world/presence.part"
  mv "$work/world/presence.part" "$work/world/tarnwick_presence.json"
  sleep 0.5
done) &
presence_pid=$!

# ---- two bots in the room, each on LiveKit's SDK, one JSON line a command ----
bot_token() { "$python" "$support/lkadmin.py" token --key "$key" --secret "$secret" --room "$room" --identity "$1"; }
declare -A bot_in bot_out
start_bot() {
  local name="$1" in_fd out_fd
  mkfifo "$work/$name.in" "$work/$name.out"
  "$python" "$support/bot.py" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.log" &
  bot_pids="$bot_pids $!"
  exec {in_fd}>"$work/$name.in" {out_fd}<"$work/$name.out"
  bot_in[$name]=$in_fd bot_out[$name]=$out_fd
}
ask() {
  local answer
  printf '%s\n' "$2" >&"${bot_in[$1]}"
  IFS= read -r -t 30 answer <&"${bot_out[$1]}" || fail "bot $1 did not answer $2: $(tail -5 "$work/$1.log")"
  echo "$answer"
}
for bot in bot_full bot_quiet; do
  start_bot "$bot"
  [ "$(field "$(ask "$bot" "{\"cmd\": \"join\", \"url\": \"$url\", \"token\": \"$(bot_token "$bot")\"}")" ok)" = True ] ||
    fail "$bot could not join: $(tail -5 "$work/$bot.log")"
done
ask bot_full '{"cmd": "publish_tone", "frequency": 660, "amplitude": 0.3}' >/dev/null
ask bot_quiet '{"cmd": "publish_tone", "frequency": 880, "amplitude": 0.3}' >/dev/null
ok "two bots in $room, playing 660 Hz (bot_full) and 880 Hz (bot_quiet) at the same level"

# The player's microphone hears a 440 Hz tone.
sox -n -t raw -r 48000 -c 1 -b 16 -e signed - synth 300 sine 440 vol 0.3 2>/dev/null |
  pacat --device=twc_feed_a --raw --format=s16le --rate=48000 --channels=1 &
tone_pid=$!

# ---- the launcher, with the game bundle beside it ----
folder="$WINEPREFIX/drive_c/Tarnwick"
cp -r "$TWC_WINE_DEMO_FOLDER" "$folder"
mkdir -p "$folder/luanti/bin"
cp "$TWC_WINE_FAKE_GAME" "$folder/luanti/bin/luanti.exe"
export TWC_FAKE_GAME_STAY_MS=120000
# The window where the test clicks, and the volume the player gave bot_quiet earlier.
mkdir -p "$settings_dir"
python3 - "$settings_dir/settings.json" <<'PY'
import json, sys
json.dump({"tarnwick.window_geometry": "0,0,1000,900",
           "tarnwick.participant_volumes": {"bot_quiet": {"volume": 0.25, "changed_at": 1700000000000}}},
          open(sys.argv[1], "w", encoding="utf-8"))
PY
start_launcher "$folder/tarnwick-dudevod.exe" launcher
wait_window launcher
engine_loaded() { grep -q "Moteur vocal LiveKit chargé" "$settings_dir/diagnostic.log" 2>/dev/null; }
within 100 engine_loaded || fail "the engine did not load: $(said)"
sleep 1 # the restore follows the first frame
id="$(launcher_window)"

# The event token, then Enter: the bootstrap over HTTPS, trusting the stack's CA through
# the file this build names.
send_token() {
  xdotool mousemove --window "$id" 500 202 click 1 sleep 0.3 key ctrl+a type --delay 20 "$token"
  xdotool key Return
}
send_token
bootstrapped() { grep -q "launcher_bootstrap.*200" "$work/backend.log"; }
issuer_message="SSL handshake failed: The issuer certificate could not be found"
refused_issuer() { grep -q "$issuer_message" "$settings_dir/diagnostic.log"; }
settled() { bootstrapped || refused_issuer; }
within 150 settled || true
if bootstrapped; then
  ok "the build's own CA file is trusted"
elif refused_issuer; then
  # Qt's Windows TLS backend hands its CA list to Windows as a PKCS#12 blob of certificates
  # without a key (PFXImportCertStore). Wine 8.0's import, through GnuTLS, returns no store
  # for it, so the chain ends at the unknown issuer and the handshake fails. The prefix's
  # Root store does count: the CA goes there, in this prefix only, and the launcher starts
  # again (a launcher already running did not take a CA added meanwhile).
  pfx=""
  grep -q "GnuTLS error: The requested data were not available" "$work/launcher.log" &&
    pfx=" after Wine's PFXImportCertStore failed (\"GnuTLS error: The requested data were not available.\")"
  echo "note: under Wine 8.0 the build's own CA file is not trusted: \"$issuer_message\"$pfx; the test adds the CA to the prefix's Root store and starts the launcher again"
  close_launcher launcher
  "$TWC_WINE" "$TWC_WINE_HELPER" trust-ca "Z:$TWC_WINE_DEMO_STATE/tls/ca.pem" || fail "the CA could not be added to the Root store"
  start_launcher "$folder/tarnwick-dudevod.exe" again
  wait_window again
  sleep 1
  id="$(launcher_window)"
  send_token
  within 150 bootstrapped || true
fi
import -window "$id" "$work/prepared.png" 2>/dev/null || true
if ! bootstrapped; then
  grep -q "launcher_bootstrap" "$work/backend.log" ||
    fail "no bootstrap request reached the backend: $(said 3) $(tail -3 "$work/backend.log")"
  fail "the bootstrap was refused: $(tail -3 "$work/backend.log")"
fi
ok "the token brought the event from the dev backend over HTTPS"

# "Lancer Luanti": the game with the event's server and the player's login and password.
sleep 1 # the reply fills the game card
xdotool mousemove --window "$id" 152 795 click 1
record="$folder/luanti/bin/record.txt"
recorded() { [ -f "$record" ]; }
within 200 recorded || fail "the game was not started: $(said)"
python3 - "$record" "$game_password" <<'PY' || fail "the game was not started with the event's server and login: $(cat "$record")"
import sys
fields = [line.split("\t", 1) for line in open(sys.argv[1], encoding="utf-8").read().splitlines()]
args = [value for name, value in fields if name == "arg"]
one = dict(f for f in fields if f[0] != "arg")
def after(option):
    return args[args.index(option) + 1] if option in args else None
sys.exit(0 if (after("--address"), after("--port"), after("--name"), one.get("password-file")) ==
         ("127.0.0.1", "30000", "alice", sys.argv[2]) and sys.argv[2] not in one.get("commandline", "") else 1)
PY
ok "the game started for alice on 127.0.0.1:30000, the password through --password-file"

# ---- voice: the backend sees the player in the room, the launcher joins it ----
joined_token() { grep -q "salle $room" "$work/backend.log"; }
within 200 joined_token || fail "no voice token was asked for $room: $(grep voice_presence "$work/backend.log" | tail -2) $(said)"
ok "the backend saw alice in $room and handed out its voice token"
alice_in_room() {
  ask bot_full '{"cmd": "participants"}' | python3 -c '
import json, sys
people = json.loads(sys.stdin.read()).get("participants", [])
sys.exit(0 if any(p.get("identity") == "alice" and p.get("tracks") for p in people) else 1)'
}
for _ in $(seq 1 40); do alice_in_room && break; sleep 0.5; done
alice_in_room || fail "alice did not join $room with a track: $(said) $(grep -i 'voix\|voice' "$work/livekit.log" | tail -3)"
ok "alice is in $room with her microphone published, through the shipped engine under Wine"

wait_heard_440 alice ask bot_full || true
import -window "$id" "$work/in-voice.png" 2>/dev/null || true
[ -n "$heard_frequency" ] || fail "the bot never heard alice's 440 Hz (last: $heard_answer; picture: $work/in-voice.png)"
ok "a bot hears alice's microphone: $heard_frequency Hz"

# What the player's output plays, from its sink's monitor: the level of each bot's tone.
listen() {
  timeout 2 parecord --device=twc_out_a.monitor --raw --format=s16le --rate=48000 --channels=1 >"$work/out.raw" || true
  "$python" - "$work/out.raw" <<'PY'
import sys
import numpy as np
d = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float32) / 32768.0
d = d[len(d) // 4:]
if d.size < 9600:
    print("0 0")
    sys.exit()
spectrum = np.abs(np.fft.rfft(d * np.hanning(d.size)))
freqs = np.fft.rfftfreq(d.size, 1 / 48000)
band = lambda f: float(np.sqrt(np.sum(spectrum[(freqs > f - 15) & (freqs < f + 15)] ** 2)))
print(f"{band(660):.2f} {band(880):.2f}")
PY
}
full="" quiet=""
for _ in $(seq 1 20); do
  read -r full quiet < <(listen)
  awk -v f="$full" -v q="$quiet" 'BEGIN { exit !(f > 20 && q > 1) }' && break
done
awk -v f="$full" -v q="$quiet" 'BEGIN { exit !(f > 20 && q > 1) }' ||
  fail "the bots' tones did not both play on the player's output (660 Hz: $full, 880 Hz: $quiet)"
awk -v f="$full" -v q="$quiet" 'BEGIN { r = q / f; exit !(r > 0.15 && r < 0.4) }' ||
  fail "bot_quiet, set to 25 %, plays at $quiet against bot_full's $full: not a quarter"
ok "both bots play on the player's output; bot_quiet at 25 % comes out at $(awk -v f="$full" -v q="$quiet" 'BEGIN { printf "%.0f", 100 * q / f }') % of bot_full ($quiet against $full)"

# ---- closing the window leaves the room ----
close_launcher launcher
gone() { ! alice_in_room; }
for _ in $(seq 1 20); do gone && break; sleep 0.5; done
gone || fail "alice is still in $room after the launcher closed"
ok "closing the launcher left the room"
if grep -q "$token\|$game_password" "$settings_dir"/*; then fail "a secret is in the clear in $settings_dir"; fi
ok "neither the token nor the game password is in the clear in the settings folder"

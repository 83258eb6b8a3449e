#!/usr/bin/env bash
# The Windows sound path under Wine, in a room of a real media server on the Linux side:
# the microphone check reads the player's microphone, the microphone (our WASAPI
# capture) reaches a bot, the bot's voice plays on the
# player's output (our mix through WASAPI), and a volume given to the bot alone changes
# what is heard of it. Wine's sound driver plays into a PulseAudio of the test's own.
# Usage: wine_voice.sh <work folder>   (environment: see CMakeLists.txt)
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine_env.sh
source "$here/wine_env.sh" "$1"
: "${TWC_WINDOWS_FOLDER:?}" "${TWC_WINE_VOICE_PROBE:?}" "${TWC_SOURCE_DIR:?}"
support="$TWC_SOURCE_DIR/tests/support/voice"
python="${TWC_VENV_PYTHON:-$TWC_SOURCE_DIR/build/venv/bin/python}"
livekit="${TWC_LIVEKIT_SERVER:-$TWC_SOURCE_DIR/build/tools/bin/livekit-server}"
[ -x "$python" ] && [ -x "$livekit" ] || fail "the voice tools are missing ($python, $livekit): run scripts/install-deps.sh"

livekit_pid="" tone_pid="" probe_pid=""
cleanup_voice() {
  for pid in $probe_pid $tone_pid $livekit_pid; do kill "$pid" 2>/dev/null || true; done
  [ -z "${BOT_PID:-}" ] || kill "$BOT_PID" 2>/dev/null || true
  bash "$support/pulse.sh" stop "$work/pulse" >/dev/null 2>&1 || true
  cleanup_wine
}
trap cleanup_voice EXIT

eval "$(PULSE_OWNER_PID=$$ bash "$support/pulse.sh" start "$work/pulse" | sed 's/^/export /')"
# Wine's processes take the sound server from the environment they start in.
wineserver -k >/dev/null 2>&1 || true

# The media server on free ports, its key in a private file.
start_media_server
token() { "$python" "$support/lkadmin.py" token --key "$key" --secret "$secret" --room salon --identity "$1"; }

# A bot on LiveKit's SDK, one JSON line per command and per answer.
coproc BOT { exec "$python" "$support/bot.py" 2>"$work/bot.log"; }
ask() {
  local answer
  printf '%s\n' "$1" >&"${BOT[1]}"
  IFS= read -r -t 30 answer <&"${BOT[0]}" || fail "the bot did not answer $1: $(tail -5 "$work/bot.log")"
  echo "$answer"
}
[ "$(field "$(ask "{\"cmd\": \"join\", \"url\": \"$url\", \"token\": \"$(token bot)\"}")" ok)" = True ] ||
  fail "the bot could not join: $(tail -5 "$work/bot.log")"
ask '{"cmd": "publish_tone", "frequency": 880, "amplitude": 0.3}' >/dev/null

# The player's microphone hears a 440 Hz tone.
sox -n -t raw -r 48000 -c 1 -b 16 -e signed - synth 120 sine 440 vol 0.3 2>/dev/null |
  pacat --device=twc_feed_a --raw --format=s16le --rate=48000 --channels=1 &
tone_pid=$!

folder="$WINEPREFIX/drive_c/Tarnwick"
cp -r "$TWC_WINDOWS_FOLDER" "$folder"
cp "$TWC_WINE_VOICE_PROBE" "$folder/"
stay=30
"$TWC_WINE" "$folder/twc_wine_voice_probe.exe" "$url" "$(token joueur)" "$stay" bot 0.25 \
  >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
for _ in $(seq 1 600); do
  grep -q '^published' "$work/probe.out" && break
  grep -q '^failed' "$work/probe.out" && break
  kill -0 "$probe_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^published' "$work/probe.out" ||
  fail "the player did not join and publish: $(cat "$work/probe.out") $(tail -5 "$work/probe.err")"
level="$(sed -n 's/^meter //p' "$work/probe.out")"
awk -v l="$level" 'BEGIN { exit !(l != "" && l != "none" && l > -30) }' ||
  fail "the microphone check read ${level:-nothing} dBFS from a tone at -10 dBFS"
ok "the microphone check reads the tone: peak $level dBFS"
ok "joined the room and published the microphone through the shipped engine"

wait_heard_440 joueur ask ||
  fail "the bot never heard the player's 440 Hz (last: $heard_answer)"
ok "the bot hears the player's microphone: $heard_frequency Hz"

# What the player's output plays, from its sink's monitor: "frequency rms".
listen() {
  timeout 1.5 parecord --device=twc_out_a.monitor --raw --format=s16le --rate=48000 --channels=1 >"$work/out.raw" || true
  "$python" - "$work/out.raw" <<'PY'
import sys
import numpy as np
d = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float32) / 32768.0
d = d[len(d) // 4:]
if d.size < 4800:
    print("0 0")
    sys.exit()
spectrum = np.abs(np.fft.rfft(d * np.hanning(d.size)))
print(f"{np.fft.rfftfreq(d.size, 1 / 48000)[int(np.argmax(spectrum))]:.0f} {float(np.sqrt(np.mean(d * d))):.4f}")
PY
}
before=""
for _ in $(seq 1 20); do
  read -r frequency rms < <(listen)
  if awk -v f="$frequency" -v r="$rms" 'BEGIN { exit !(f > 865 && f < 895 && r > 0.01) }'; then before="$rms"; break; fi
done
[ -n "$before" ] || fail "the bot's 880 Hz never played on the player's output (last: $frequency Hz, rms $rms)"
ok "the bot's voice plays on the player's output: $frequency Hz, rms $before"
grep -q '^volume' "$work/probe.out" && fail "the volume changed before the first level was read: lengthen the stay"

for _ in $(seq 1 300); do
  grep -q '^volume bot' "$work/probe.out" && break
  sleep 0.1
done
grep -q '^volume bot' "$work/probe.out" || fail "the probe never set the bot's volume: $(tail -3 "$work/probe.out")"
sleep 1 # the mix's buffer and the recorder's
read -r frequency after < <(listen)
awk -v a="$after" -v b="$before" 'BEGIN { r = a / b; exit !(r > 0.15 && r < 0.4) }' ||
  fail "with the bot at 25 %, its level went from $before to $after (rms), $frequency Hz"
ok "the bot at 25 %: its level went from $before to $after (rms)"

for _ in $(seq 1 $(( (stay + 30) * 10 ))); do
  kill -0 "$probe_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$probe_pid" || fail "the probe ended with status $?: $(tail -3 "$work/probe.out") $(tail -5 "$work/probe.err")"
probe_pid=""
grep -q '^left' "$work/probe.out" || fail "the player did not leave cleanly: $(tail -3 "$work/probe.out")"
ok "left the room"

# The output's thread held up three times, as on a busy machine: each time the service
# finds the stream empty, its target grows by 10 ms, and the sound goes on.
"$TWC_WINE" "$folder/twc_wine_voice_probe.exe" stall 3 >"$work/stall.out" 2>"$work/stall.err" &
probe_pid=$!
for _ in $(seq 1 300); do
  grep -q '^stalled' "$work/stall.out" && break
  kill -0 "$probe_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^stalled' "$work/stall.out" || fail "the stalled output did not play: $(tail -3 "$work/stall.out") $(tail -5 "$work/stall.err")"
read -r frequency rms < <(listen)
wait "$probe_pid" || fail "the stall probe ended with status $?: $(tail -3 "$work/stall.out")"
probe_pid=""
# (Wine's console ends its lines with CR LF.)
grown="$(tr -d '\r' <"$work/stall.out" |
  sed -n 's/^console Voix de la salle : le système a attendu le son ; tampon porté à \([0-9]*\) ms\.$/\1/p' | tr '\n' ' ')"
[ "$grown" = "30 40 50 " ] || fail "after three stalls the output's target went to: ${grown:-nothing} (ms; $(grep '^console' "$work/stall.out" | tail -3))"
awk -v f="$frequency" -v r="$rms" 'BEGIN { exit !(f > 645 && f < 675 && r > 0.1) }' ||
  fail "after the stalls the output played $frequency Hz at rms $rms, not the 660 Hz tone"
ok "three stalls of the output's thread: its target grew to ${grown% } ms, and the tone plays on ($frequency Hz, rms $rms)"

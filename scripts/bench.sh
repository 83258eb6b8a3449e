#!/usr/bin/env bash
# Builds the launcher and the benchmarks optimised, as a release is, and runs them inside
# the same private session as the tests.
# Usage: scripts/bench.sh [startup|compare|all|<folder of bench/> [its arguments]]
#   scripts/bench.sh compare [runs] [call rounds] [seconds per call phase]
#       the launcher beside Mumble: start to window, idle memory and processor; then both in
#       a call with one other participant, silent and speaking, each transmission mode
#   scripts/bench.sh windows_startup [runs]
#       start to first frame of the Windows program under Wine beside the Linux program
#   scripts/bench.sh voice_switch [runs]
#       join and room switch beside the SDK's connect and its own switch, with each step's share
#   scripts/bench.sh voice_handover
#       a walk across three rooms and back along a border: silence heard, time until the
#       new room hears the player, connections and texts, hand-over beside leave-then-join
#   scripts/bench.sh voice_load [seconds per phase] [rounds] [always|push-to-talk]
#       processor and memory in a voice room, silent and speaking, beside the SDK receiving it
#   scripts/bench.sh voice_echo [rounds] [seconds to adapt]
#       echo return loss with the room fed back from the speakers into the microphone
#   scripts/bench.sh fault_soak [seconds] [crowd]
#       a call held through faults in turn beside a crowd (root: its own network namespace),
#       default 20 minutes and 20 bots
#   scripts/bench.sh push_to_talk [presses]
#       key down -> a bot hears the player, key up -> silence at the bot (X display)
#   scripts/bench.sh voice_network [runs]
#       join and both delays with UDP open and with UDP blocked, then UDP blocked in a call
#       (root: its own network namespace)
#   scripts/bench.sh crowd_voice [nodes list] [crowd list] [runs]
#       the launcher's voice under tools/crowd on one media node and on two, and a node
#       lost under a crowd (about 15 minutes with the defaults 1,2 0,20,50 5)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
which="${1:-all}"
if [ "$which" = compare ] || [ "$which" = all ]; then
  # The reference program, its server and what its bot needs, and what the comparison
  # reads the X events with.
  missing=()
  for p in mumble mumble-server libopus0 python3-xlib python3-venv; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
cmake --preset bench >/dev/null
cmake --build --preset bench
# The Windows program, where a Windows SDK is, for windows_startup (the SDK's cache is out of
# the private session's sight).
if [ "$which" = windows_startup ] || [ "$which" = all ]; then
  bash scripts/build-windows.sh >/dev/null || [ "$?" -eq 3 ]
fi
[ "$#" -gt 0 ] && shift
if [ "$which" = startup ] || [ "$which" = all ]; then
  echo "== start-up, Xvfb with OpenGL"
  bash scripts/test-session.sh env QT_QPA_PLATFORM=xcb python3 bench/startup/bench_startup.py build/bench/tarnwick-dudevod 7
  echo "== start-up, offscreen"
  bash scripts/test-session.sh env QT_QPA_PLATFORM=offscreen python3 bench/startup/bench_startup.py build/bench/tarnwick-dudevod 7
fi
for extra in bench/*/run.sh; do
  [ -e "$extra" ] || continue
  name="$(basename "$(dirname "$extra")")"
  if [ "$which" = all ] || [ "$which" = "$name" ]; then
    echo "== $name"
    # A chosen benchmark takes the remaining arguments.
    if [ "$which" = "$name" ]; then
      bash scripts/test-session.sh bash "$extra" build/bench "$@"
    else
      bash scripts/test-session.sh bash "$extra" build/bench
    fi
  fi
done

#!/usr/bin/env bash
# Push-to-talk in a call on the session's X display: key down -> the bot hears the player,
# key up -> silence at the bot.
# Usage: bench/push_to_talk/run.sh <build dir> [presses]
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
exec "$1/bench/push_to_talk/bench_push_to_talk" "${2:-10}"

#!/usr/bin/env bash
# Join and room-switch timings of the page state beside LiveKit's SDK bare connect.
# Usage: bench/voice_switch/run.sh <build dir> [runs]
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
exec "$1/bench/voice_switch/bench_voice_switch" "${2:-7}"

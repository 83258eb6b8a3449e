#!/usr/bin/env bash
# Speaking indicator delay and the volume path's mouth-to-ear, beside LiveKit's SDK.
# Usage: bench/voice_room_view/run.sh <build dir> [runs]
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
exec "$1/bench/voice_room_view/bench_voice_room_view" "${2:-7}"

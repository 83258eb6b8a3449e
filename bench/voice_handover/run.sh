#!/usr/bin/env bash
# Room changes on a scripted walk, hand-over beside leave-then-join.
# Usage: bench/voice_handover/run.sh <build dir>
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
exec "$1/bench/voice_handover/bench_voice_handover"

#!/usr/bin/env bash
# Echo return loss with the room fed back from the speakers into the microphone.
# Usage: bench/voice_echo/run.sh <build dir> [rounds] [seconds to adapt]
set -euo pipefail
exec "$1/bench/voice_echo/bench_voice_echo" "${2:-5}" "${3:-4}"

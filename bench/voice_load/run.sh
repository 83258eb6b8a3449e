#!/usr/bin/env bash
# Memory and processor time in voice, silent and speaking, beside LiveKit's SDK.
# Usage: bench/voice_load/run.sh <build dir> [seconds per phase] [rounds]
set -euo pipefail
exec "$1/bench/voice_load/bench_voice_load" "${2:-10}" "${3:-3}" "${4:-always}"

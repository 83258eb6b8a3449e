#!/usr/bin/env bash
# Connect and first-audio timings of our engine client beside LiveKit's own SDK.
# Usage: bench/voice_engine/run.sh <build dir> [runs]
set -euo pipefail
exec "$1/bench/voice_engine/bench_voice_engine" "${2:-7}"

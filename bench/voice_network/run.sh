#!/usr/bin/env bash
# Join time and both delays with UDP open and with UDP blocked (ICE over TCP), in a
# network namespace of the benchmark's own (root only).
# Usage: bench/voice_network/run.sh <build dir> [runs]
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
exec "$1/bench/voice_network/bench_voice_network" "${2:-5}"

#!/usr/bin/env bash
# The launcher in a call for a while (default 20 minutes) while faults come in turn: UDP
# blocked, the media server killed, the sound server restarted, the output unplugged, the
# backend refusing; a crowd of bots (default 20) in the room. Inside a network namespace of
# its own (root); loopback only.
# Usage: bench/fault_soak/run.sh <build dir> [seconds] [crowd]
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
exec "$1/bench/fault_soak/bench_fault_soak" "${2:-1200}" "${3:-20}"

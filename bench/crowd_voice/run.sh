#!/usr/bin/env bash
# The launcher's join and switch times and the tone it hears, with a crowd of 0, 20 and 50
# on one media node and on two; then one node of two killed under a crowd of 20, with the
# launcher signalling through the lost node, then through the other.
# Usage: bench/crowd_voice/run.sh <build dir> [nodes list] [crowd list] [runs]
set -euo pipefail
export QT_QPA_PLATFORM=offscreen
echo "load before: $(uptime)"
"$1/bench/crowd_voice/bench_crowd_voice" load "${2:-1,2}" "${3:-0,20,50}" "${4:-5}"
"$1/bench/crowd_voice/bench_crowd_voice" node-loss 20 lost
"$1/bench/crowd_voice/bench_crowd_voice" node-loss 20 other
echo "load after: $(uptime)"

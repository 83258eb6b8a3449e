#!/usr/bin/env bash
# The soak: the page state polls a flapping backend for SOAK_MINUTES (default 10) with
# voice joined on a real livekit-server. Usage: bench/soak/run.sh <build dir> [--minutes N]
set -euo pipefail
build="${1:?build dir}"
shift
here="$(cd "$(dirname "$0")/../.." && pwd)"
export TWC_LIVEKIT_ENGINE="${TWC_LIVEKIT_ENGINE:-$build/livekit_engine/liblivekit_ffi.so}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$build/bench/soak/bench_soak" --minutes "${SOAK_MINUTES:-10}" "$@"

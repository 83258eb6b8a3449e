#!/usr/bin/env bash
# The device soak: a headset plugged and pulled SOAK_CYCLES times (default 200) during a
# call on a real livekit-server. Usage: bench/device_soak/run.sh <build dir> [--cycles N]
set -euo pipefail
build="${1:?build dir}"
shift
export TWC_LIVEKIT_ENGINE="${TWC_LIVEKIT_ENGINE:-$build/livekit_engine/liblivekit_ffi.so}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec "$build/bench/device_soak/bench_device_soak" --cycles "${SOAK_CYCLES:-200}" "$@"

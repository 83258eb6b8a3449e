#!/usr/bin/env bash
# The launcher beside Mumble on the session's display, with a private PulseAudio.
# Usage: bench/compare/run.sh <build dir> [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/twc-compare.XXXXXX)"
trap 'bash "$here/tests/support/voice/pulse.sh" stop "$work"; rm -rf "$work"' EXIT
while IFS='=' read -r key value; do export "$key=$value"; done \
  < <(PULSE_OWNER_PID=$$ bash "$here/tests/support/voice/pulse.sh" start "$work")
export QT_QPA_PLATFORM=xcb
# Debian's Python: python3-xlib is a Debian package.
/usr/bin/python3 "$here/bench/compare/bench_compare.py" "$build/tarnwick-dudevod" "${2:-5}"

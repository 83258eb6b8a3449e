#!/usr/bin/env bash
# The launcher beside Mumble on the session's display, with a private PulseAudio: start-up
# and rest, then a call (bench_compare_call.py; its launcher side brings its own media
# server and PulseAudio, as the voice tests do).
# Usage: bench/compare/run.sh <build dir> [runs] [call rounds] [seconds per call phase]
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

# pymumble pins an old protobuf: a Python of its own, apart from the voice tools'.
venv="$here/build/venv-mumble"
if ! "$venv/bin/python" -c "import pymumble_py3" 2>/dev/null; then
  /usr/bin/python3 -m venv "$venv"
  "$venv/bin/pip" install -q pymumble==1.6.1
fi
echo
/usr/bin/python3 "$here/bench/compare/bench_compare_call.py" "$build/bench/compare/bench_call_side" "$venv/bin/python" \
  "${3:-5}" "${4:-8}"

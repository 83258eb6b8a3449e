#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, servers, end to end).
# Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

node tools/theme/scheme.mjs --check

# Tests run inside a private session bus with an unlocked keyring, a private PulseAudio
# and a virtual display (scripts/test-session.sh), so nothing of the user's desktop is touched.
exec bash scripts/test-session.sh ctest --preset dev --output-on-failure "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the hardening run: the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of
# every fuzz target (scripts/test-hardening.sh).
# Extra arguments go to ctest and skip the hardening run (for example: -L unit).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Objects do not depend on where the checkout lies, so another clone reuses them.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

node tools/theme/scheme.mjs --check
cmake --build --preset dev --target tarnwick_core_qmllint

# Tests run inside a private session bus with an unlocked keyring and a virtual display
# (scripts/test-session.sh), so nothing of the user's desktop is touched.
bash scripts/test-session.sh ctest --preset dev --output-on-failure "$@"

if [ "$#" -eq 0 ]; then
  bash scripts/test-hardening.sh 15
fi

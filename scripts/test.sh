#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then, where a Windows SDK is
# there, builds the Windows program and runs it under Wine; then the hardening run: the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run
# of every fuzz target (scripts/test-hardening.sh).
# Extra arguments go to ctest and skip the Windows and hardening runs (for example: -L unit).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Objects do not depend on where the checkout lies, so another clone reuses them.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Each stage's time, printed at the end whatever the outcome.
stages=()
stage_started=$(date +%s)
run_started=$stage_started
stage_done() {
  local now; now=$(date +%s)
  stages+=("$(printf '%-34s %5d s' "$1" $((now - stage_started)))")
  stage_started=$now
}
print_stages() {
  local status=$?
  if ((${#stages[@]})); then
    echo "== time by stage"
    printf '   %s\n' "${stages[@]}"
    printf '   %-34s %5d s\n' "whole run" $(($(date +%s) - run_started))
  fi
  return $status
}
trap print_stages EXIT

bash scripts/install-deps.sh
stage_done "installs"
cmake --preset dev >/dev/null
cmake --build --preset dev
stage_done "build (dev)"

node tools/theme/scheme.mjs --check
cmake --build --preset dev --target tarnwick_core_qmllint
stage_done "theme and QML checks"

# Every test runs inside a private session of its own (a session bus with an unlocked
# keyring, a virtual display: scripts/test-session.sh), so nothing of the user's desktop is
# touched and tests run side by side. The outer session only sweeps up what a crashed
# test left behind.
bash scripts/test-session.sh ctest --preset dev --output-on-failure -j "$(bash scripts/test-jobs.sh)" "$@"
stage_done "tests"

# The Windows program and the tests that need no server, built against the Windows SDK
# and run under Wine, in a full run only, and only where an SDK was built or unpacked
# (hours to make: see the README).
if [ "$#" -eq 0 ]; then
  # A packed SDK (TWC_WINDOWS_SDK_ARCHIVE, or ../shared/windows-sdk/) is unpacked first.
  if bash scripts/build-windows-sdk.sh --unpack >/dev/null 2>&1; then
    bash scripts/build-windows.sh --tests
    stage_done "Windows build"
    bash scripts/test-session.sh ctest --preset windows-tests -j4
    stage_done "Windows under Wine"
  else
    echo "== Windows stage skipped: no finished or packed Windows SDK (scripts/build-windows-sdk.sh --unpack finds none)"
  fi
fi

if [ "$#" -eq 0 ]; then
  bash scripts/test-hardening.sh 30
  stage_done "hardening (sanitizers, fuzzing)"
fi

#!/usr/bin/env bash
# The hardening run: the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (preset "asan"), then a short run of every fuzz target.
# Usage: scripts/test-hardening.sh [seconds per fuzz target, default 20]
# For a long fuzz run by hand: build/fuzz/fuzz/fuzz_<name> -max_total_time=3600 fuzz/corpus/<name>
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
fuzz_seconds="${1:-20}"
started=$(date +%s)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Objects do not depend on where the checkout lies, so another clone reuses them.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Reuse an engine wheel that another tree already fetched and checked (the checksum is
# checked again either way).
wheel="$(ls build/*/livekit_engine/download/livekit-*.whl 2>/dev/null | head -n 1 || true)"

echo "== sanitizer build (build/asan)"
cmake --preset asan ${wheel:+-DTWC_LIVEKIT_WHEEL="$here/$wheel"} >/dev/null
cmake --build build/asan
built=$(date +%s)
echo "   built in $((built - started)) s"

echo "== every test under the sanitizers"
status=0
# The event stack's own tests are Python: the plain run has checked them already.
bash scripts/test-session.sh ctest --preset asan -LE python -j "$(bash scripts/test-jobs.sh)" || status=1
tested=$(date +%s)
echo "   tests ran in $((tested - built)) s"

echo "== fuzz targets, ${fuzz_seconds} s each"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DTWC_FUZZ=ON -DTWC_BUILD_TESTS=OFF -DTWC_BUILD_BENCH=OFF \
      ${wheel:+-DTWC_LIVEKIT_WHEEL="$here/$wheel"} >/dev/null
cmake --build build/fuzz --target fuzzers
work="$(mktemp -d /tmp/twc-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# The targets run side by side (each is one process on one core), then report in order.
names=()
for seeds in fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  names+=("$name")
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  # New inputs go to the scratch corpus; the committed seeds stay as they are.
  ( build/fuzz/fuzz/fuzz_"$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
      "$work/$name/corpus" "$seeds" >"$work/$name/log" 2>&1
    echo $? >"$work/$name/status" ) &
done
wait
for name in "${names[@]}"; do
  if [ "$(cat "$work/$name/status")" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log")
    cov=$(grep -o 'cov: [0-9]*' "$work/$name/log" | tail -n 1)
    printf '   %-16s %10s executions, %s, no finding\n' "$name" "$runs" "$cov"
  else
    status=1
    echo "   $name: FINDING (kept in fuzz/corpus/$name/ once fixed)"
    tail -n 40 "$work/$name/log"
    mkdir -p build/fuzz/findings/"$name"
    cp "$work/$name/artifacts/"* build/fuzz/findings/"$name"/ 2>/dev/null || true
  fi
done

echo "== hardening run took $(( $(date +%s) - started )) s"
exit $status

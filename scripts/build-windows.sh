#!/usr/bin/env bash
# Builds the Windows program against the Windows SDK (scripts/build-windows-sdk.sh) into
# build/windows: tarnwick-dudevod.exe, its self-contained folder build/windows/tarnwick-dudevod/
# and the installer build/windows/tarnwick-dudevod-<version>-setup.exe, whose size it prints.
# With --tests first, the same in build/windows-tests (preset windows-tests) with the tests
# that need no server, cross-built to run under Wine (ctest --preset windows-tests).
# Extra arguments go to CMake's configure step (for example -DTWC_BACKEND_BASE_URL=…).
# Exit status 3: there is no finished Windows SDK.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
preset=windows
if [ "${1:-}" = --tests ]; then preset=windows-tests; shift; fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

if ! prefix="$(bash scripts/build-windows-sdk.sh --prefix 2>/dev/null)" ||
   ! host="$(bash scripts/build-windows-sdk.sh --host-prefix 2>/dev/null)"; then
  echo "no finished Windows SDK: build it with scripts/build-windows-sdk.sh (or give its archive, see the README)" >&2
  exit 3
fi

started=$SECONDS
build="build/$preset"
cmake --preset "$preset" -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH="$host" \
      -DQT_HOST_PATH_CMAKE_DIR="$host/lib/cmake" "$@" >/dev/null
cmake --build --preset "$preset" -j "${TWC_BUILD_JOBS:-6}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
installer="$build/tarnwick-dudevod-$version-setup.exe"
echo "== the Windows program, built in $((SECONDS - started)) s"
echo "   folder     $build/tarnwick-dudevod ($(du -sh "$build/tarnwick-dudevod" | cut -f1))"
echo "   installer  $installer ($(du -h "$installer" | cut -f1), $(stat -c %s "$installer") bytes)"

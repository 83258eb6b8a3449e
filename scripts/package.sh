#!/usr/bin/env bash
# Builds the launcher as a release (preset "release": optimised, no extra CA) and makes
# its Debian package with CPack. Prints the package's path on the last line.
#
# Usage: scripts/package.sh [-DTWC_BACKEND_BASE_URL=https://… -DTWC_DEFAULT_LUANTI_HOST=… …]
#   Every argument is a CMake setting, passed to the configure step (see the README's
#   "Build settings"); an extra trusted CA is refused: a package is never a test build.
# TWC_PACKAGE_PRESET=bench packages the optimised build the benchmarks use instead (the
# test command does, to build the launcher optimised only once).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
preset="${TWC_PACKAGE_PRESET:-release}"
case "$preset" in
  release|bench) ;;
  *) echo "TWC_PACKAGE_PRESET must be release or bench, not $preset" >&2; exit 2 ;;
esac
for setting in "$@"; do
  case "$setting" in
    -DTWC_EXTRA_CA_FILE=?*|-DTWC_EXTRA_CA_FILE:*=?*)
      echo "A package never trusts an extra CA: drop $setting" >&2; exit 2 ;;
    -D*) ;;
    *) echo "Not a CMake setting: $setting (use -DNAME=VALUE)" >&2; exit 2 ;;
  esac
done

[ "${TWC_PACKAGE_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

# Reuse an engine wheel that another tree already fetched (its checksum is checked again).
wheel="$(ls build/*/livekit_engine/download/livekit-*-manylinux_*.whl 2>/dev/null | head -n 1 || true)"
# cpack installs what is already built: without this, its install step would build every
# target of the tree first (the tests and benchmarks of the bench tree too).
cmake --preset "$preset" ${wheel:+-DTWC_LIVEKIT_WHEEL="$here/$wheel"} "$@" \
      -DTWC_EXTRA_CA_FILE= -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "build/$preset" --target tarnwick-dudevod twc_desktop_files livekit_engine

rm -rf "build/$preset/packages"
(cd "build/$preset" && cpack -G DEB >/dev/null)
deb="$(ls "build/$preset"/packages/*.deb)"
echo "$here/$deb"

#!/usr/bin/env bash
# Start to first frame of the Windows program under Wine 8.0, beside the Linux program on
# the same display, both on the software scene graph (Wine 8.0 cannot compile Qt Quick's
# Direct3D shaders). The Windows program comes from build/windows (scripts/build-windows.sh,
# which scripts/bench.sh runs first where a Windows SDK is); without it this says so and ends.
# Usage: run.sh <optimised Linux build folder> [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
linux_build="$(cd "$1" && pwd)"
runs="${2:-7}"
cd "$here"
windows_build="$here/build/windows"
if [ ! -f "$windows_build/tarnwick-dudevod/tarnwick-dudevod.exe" ]; then
  echo "no Windows program in $windows_build: nothing to compare (scripts/build-windows.sh, after scripts/build-windows-sdk.sh)"
  exit 0
fi

# A Wine prefix of its own in the Windows build folder, with the stand-in for Windows 8's
# bcryptprimitives (ProcessPrng) that the engine imports and Wine 8.0 lacks.
work="$windows_build/bench-startup"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;bcryptprimitives=n"
export TWC_SCENE_GRAPH=software
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot -i >/dev/null 2>&1
cp "$windows_build/bcryptprimitives.dll" "$WINEPREFIX/drive_c/windows/system32/"
cp -r "$windows_build/tarnwick-dudevod" "$WINEPREFIX/drive_c/Tarnwick"
cat >"$work/launcher" <<EOS
#!/bin/sh
exec wine "$WINEPREFIX/drive_c/Tarnwick/tarnwick-dudevod.exe"
EOS
chmod +x "$work/launcher"

echo "-- Windows program under Wine 8.0 (peak memory: the program's own process)"
python3 bench/startup/bench_startup.py "$work/launcher" "$runs"
echo "-- Linux program, same display"
QT_QPA_PLATFORM=xcb python3 bench/startup/bench_startup.py "$linux_build/tarnwick-dudevod" "$runs"

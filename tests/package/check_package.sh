#!/usr/bin/env bash
# The Debian package as a participant gets it: built from the optimised tree, checked by
# lintian, desktop-file-validate and appstreamcli, unpacked into a temporary root (never
# installed), its launcher resolved by ldd and started there until its window shows the
# PulseAudio devices that the engine, found through the launcher's run path, listed.
# Runs inside scripts/test-session.sh (a display and a session bus). Environment:
#   TWC_SOURCE_DIR     the source tree
#   TWC_PROJECT_VERSION the version the package must carry
#   TWC_ARTEFACTS      where the window's picture is kept
set -euo pipefail
src="${TWC_SOURCE_DIR:?}"
version="${TWC_PROJECT_VERSION:?}"
artefacts="${TWC_ARTEFACTS:-$src/build}"
work="$(mktemp -d /tmp/twc-package.XXXXXX)"
launcher_pid=""
cleanup() {
  local status=$?
  if [ -n "$launcher_pid" ]; then
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
  bash "$src/tests/support/voice/pulse.sh" stop "$work" >/dev/null 2>&1 || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "== $*"; }

step "package (optimised tree of the benchmarks)"
started=$(date +%s)
deb="$(TWC_PACKAGE_PRESET=bench TWC_PACKAGE_SKIP_DEPS=1 bash "$src/scripts/package.sh" | tail -n 1)"
echo "   $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, built in $(( $(date +%s) - started )) s"
field() { dpkg-deb -f "$deb" "$1"; }
echo "   Depends: $(field Depends)"
echo "   Recommends: $(field Recommends)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), project version $version"
# Computed by dpkg-shlibdeps from the linked libraries, beside the QML modules we name.
for needed in libqt6quick6 libqt6quickcontrols2-6 libqt6network6 libqt6keychain1 libprotobuf32 libc6 qml6-module-qtquick-controls; do
  field Depends | grep -qE "(^|, )$needed( |,|$)" || fail "Depends lacks $needed"
done
[ "$(field Recommends)" = minetest ] || fail "Recommends is '$(field Recommends)', not minetest"

step "lintian"
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then
  fail "lintian reports errors or warnings"
fi
sed 's/^/   /' "$work/lintian.txt"
[ -s "$work/lintian.txt" ] || echo "   (nothing)"

step "files, unpacked into a temporary root"
root="$work/root"
dpkg-deb -x "$deb" "$root"
app=fr.tarnwick.Dudevod
exe="$root/usr/bin/tarnwick-dudevod"
engine="$root/usr/lib/tarnwick-dudevod/liblivekit_ffi.so"
for f in "$exe" "$engine" "$root/usr/share/applications/$app.desktop" "$root/usr/share/metainfo/$app.metainfo.xml" \
         "$root/usr/share/doc/tarnwick-dudevod/copyright" "$root/usr/share/doc/tarnwick-dudevod/changelog.gz" \
         "$root/usr/share/doc/tarnwick-dudevod/livekit-engine-licenses.md.gz" \
         "$root/usr/share/man/man1/tarnwick-dudevod.1.gz"; do
  [ -f "$f" ] || fail "missing ${f#"$root"}"
done
outside="$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
[ -z "$outside" ] || fail "files outside /usr: $outside"
stray="$(cd "$root" && find . -name 'liblivekit_ffi.so' ! -path ./usr/lib/tarnwick-dudevod/liblivekit_ffi.so)"
[ -z "$stray" ] || fail "engine also at $stray"
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
  if [ ! -f "$icon" ]; then fail "no ${size}x${size} icon"; continue; fi
  got="$(identify -format '%wx%h' "$icon")"
  [ "$got" = "${size}x${size}" ] || fail "icon ${size}x${size} is $got"
done

step "desktop entry and AppStream description"
desktop="$root/usr/share/applications/$app.desktop"
desktop-file-validate "$desktop" >"$work/desktop.txt" 2>&1 || fail "desktop-file-validate failed"
[ ! -s "$work/desktop.txt" ] || { fail "desktop-file-validate is not clean"; sed 's/^/   /' "$work/desktop.txt"; }
appstreamcli validate --no-net --strict "$root/usr/share/metainfo/$app.metainfo.xml" >"$work/appstream.txt" 2>&1 \
  || { fail "appstreamcli validate is not clean"; sed 's/^/   /' "$work/appstream.txt"; }
grep -qx "Icon=$app" "$desktop" || fail "the desktop entry does not name the icon $app"
release="$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$root/usr/share/metainfo/$app.metainfo.xml" | head -n 1)"
[ "$release" = "$version" ] || fail "newest AppStream release $release, project version $version"
changelog="$(zcat "$root/usr/share/doc/tarnwick-dudevod/changelog.gz" | sed -n '1s/^tarnwick-dudevod (\([^)]*\)).*/\1/p')"
[ "$changelog" = "$version" ] || fail "newest changelog entry $changelog, project version $version"

step "ldd, and the engine's folder on the run path"
runpath="$(readelf -d "$exe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
echo "   RUNPATH: $runpath"
[ "$runpath" = '$ORIGIN/../lib/tarnwick-dudevod' ] || fail "run path is '$runpath'"
! readelf -d "$exe" | grep -q '(RPATH)' || fail "the launcher carries an RPATH"
[ -f "$(dirname "$exe")/../lib/tarnwick-dudevod/liblivekit_ffi.so" ] || fail "no engine where the run path points"
for elf in "$exe" "$engine"; do
  env -u LD_LIBRARY_PATH ldd "$elf" >"$work/ldd.txt" 2>&1 || fail "ldd ${elf#"$root"} failed"
  ! grep -q "not found" "$work/ldd.txt" || { fail "unresolved for ${elf#"$root"}:"; grep "not found" "$work/ldd.txt"; }
  echo "   ${elf#"$root"}: $(grep -c '=>' "$work/ldd.txt") libraries, all resolved"
done

step "the unpacked launcher, started with PulseAudio's devices"
eval "$(PULSE_OWNER_PID=$$ bash "$src/tests/support/voice/pulse.sh" start "$work" | sed 's/^/export /')"
config="$work/config"
mkdir -p "$config"
# Nothing points at the engine but the launcher's own run path.
env -u LD_LIBRARY_PATH -u TWC_LIVEKIT_ENGINE QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$config" \
  "$exe" >"$work/launcher.log" 2>&1 &
launcher_pid=$!
window=""
devices=""
pulse_client=""
for _ in $(seq 1 300); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  if [ -z "$window" ]; then
    for id in $(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Tarnwick Dudevod".*/\1/p'); do
      xwininfo -id "$id" | grep -q 'Map State: IsViewable' && window="$id"
    done
  fi
  # The engine's audio module is a client of our PulseAudio, from the launcher's process.
  pactl list clients | grep -qx "[[:space:]]*application.process.id = \"$launcher_pid\"" && pulse_client=yes
  # The launcher saves the chosen input and output once the device lists are filled
  # (a failed or empty list chooses nothing).
  devices="$(python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
i, o = s.get("tarnwick.audio_input_device_id", ""), s.get("tarnwick.audio_output_device_id", "")
print(f"input {i}, output {o}" if i and o else "")' "$(find "$config" -name settings.json | head -n 1)" 2>/dev/null || true)"
  [ -n "$window" ] && [ -n "$pulse_client" ] && [ -n "$devices" ] && break
  sleep 0.2
done
if ! kill -0 "$launcher_pid" 2>/dev/null; then
  fail "the launcher ended"; sed 's/^/   /' "$work/launcher.log"
fi
[ -n "$window" ] || fail "no window mapped"
[ -n "$pulse_client" ] || fail "the launcher is no client of PulseAudio"
[ -n "$devices" ] || fail "no input and output chosen from a device list"
echo "   devices listed through PulseAudio; chosen: $devices"
loaded="$(grep -o '/[^ ]*liblivekit_ffi\.so' "/proc/$launcher_pid/maps" 2>/dev/null | sort -u || true)"
echo "   engine loaded from: ${loaded#"$root"}"
[ "$loaded" = "$(realpath "$engine")" ] || fail "the engine was loaded from '$loaded'"
if [ -n "$window" ]; then
  wm_class="$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "\(.*\)", "\(.*\)"/\2/p')"
  wanted="$(sed -n 's/^StartupWMClass=//p' "$desktop")"
  echo "   window class: $wm_class (desktop entry: $wanted)"
  [ -n "$wanted" ] && [ "$wm_class" = "$wanted" ] || fail "window class '$wm_class', desktop entry '$wanted'"
  xprop -id "$window" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) =' || fail "the window has no icon"
  shot="$artefacts/package-launcher.png"
  import -window "$window" "$shot"
  colours="$(identify -format '%k' "$shot")"
  echo "   first frame: $shot ($colours colours)"
  [ "$colours" -gt 50 ] || fail "the window shows $colours colours: nothing drawn"
fi

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Builds the libraries the Windows program links against into one prefix, with Debian's
# MinGW-w64: Qt (qtbase + qtdeclarative, trimmed to what the launcher uses), QCoro,
# QtKeychain and protobuf, each from Debian's source package of the version the Linux
# build uses. Nothing is downloaded prebuilt.
#
# Usage: scripts/build-windows-sdk.sh [build]   build, resuming where a previous run stopped
#        scripts/build-windows-sdk.sh --pack    pack the finished SDK into one archive
#        scripts/build-windows-sdk.sh --prefix  print the prefix of a ready SDK (exit 1 if none)
#
# Environment:
#   TWC_WINDOWS_SDK_CACHE    the cache folder (default: ~/.cache/tarnwick/windows-sdk-<key>)
#   TWC_WINDOWS_SDK_ARCHIVE  an archive made by --pack, unpacked instead of building;
#                            without it, ../shared/windows-sdk/windows-sdk-<key>.tar.* beside
#                            the checkout is used when present
#   TWC_WINDOWS_SDK_SOURCES  a folder of source tarballs, used before Debian's source
#                            packages (for an archive that serves some of them not):
#                            <source package>_<upstream version>.tar.* with one top folder,
#                            e.g. qcoro_0.8.0.tar.gz; also looked for in
#                            ../shared/windows-sdk/sources and ~/.cache/tarnwick/sources
#   TWC_WINDOWS_SDK_JOBS     parallel jobs (default: 2)
#
# The cache folder's key is the Qt version, the MinGW version and a hash of Qt's base
# configuration: everything else builds on it. The modules after qtbase carry a stamp with
# a hash of their own version and options and are rebuilt in place when it changes.
# Each module that finished leaves a stamp; an unfinished one keeps its build folder, so
# ninja picks up where it stopped.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
jobs="${TWC_WINDOWS_SDK_JOBS:-2}"
host_cmake_dir=/usr/lib/x86_64-linux-gnu/cmake

mode=build
case "${1:-build}" in
  build) ;;
  --pack) mode=pack ;;
  --prefix) mode=prefix ;;
  -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  *) echo "unknown argument: $1 (build, --pack or --prefix)" >&2; exit 2 ;;
esac

say() { printf '%s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# Hours of compiling beside other work yield the processor to it. Under the kernel's
# autogroup scheduling a nice value counts only inside its session, so a run in a session
# of its own (setsid) lowers the whole session's share too.
if [ "$mode" = build ]; then
  renice -n 19 -p $$ >/dev/null 2>&1 || true
  if [ "$(ps -o sid= -p $$ | tr -d ' ')" = "$$" ]; then
    echo 19 >/proc/self/autogroup 2>/dev/null || true
  fi
fi

# ---------------------------------------------------------------------------------------
# Versions: the Linux build's packages decide which sources are built.

pkg_field() { dpkg-query -W -f="\${$2}" "$1" 2>/dev/null || true; }
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'; }

ensure_packages() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  say "== installing ${missing[*]}"
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  # Another installation may hold apt's lock for a while: wait for it rather than fail.
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}"
}

# The Linux packages whose source versions are built, by module.
declare -A linux_package=(
  [qtbase]=qt6-base-dev [qtdeclarative]=qt6-declarative-dev [qcoro]=qcoro-qt6-dev
  [qtkeychain]=qtkeychain-qt6-dev [protobuf]=libprotobuf-dev
)
modules=(qtbase qtdeclarative qcoro qtkeychain protobuf)
declare -A deps=([qtbase]="" [qtdeclarative]="qtbase" [qcoro]="qtbase qtdeclarative"
                 [qtkeychain]="qtbase" [protobuf]="")

# Qt's host tools come from Debian; Qt Quick's shaders need the host's qsb.
host_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools dpkg-dev cmake ninja-build
               qt6-base-dev-tools qt6-declarative-dev-tools qt6-shader-baker qt6-shadertools-dev
               protobuf-compiler zstd xz-utils)

if [ "$mode" = build ]; then
  ensure_packages "${host_packages[@]}" "${linux_package[@]}"
fi
for m in "${modules[@]}"; do
  installed "${linux_package[$m]}" ||
    die "${linux_package[$m]} is not installed (scripts/install-deps.sh installs it)"
done

declare -A src_package src_version
for m in "${modules[@]}"; do
  src_package[$m]="$(pkg_field "${linux_package[$m]}" source:Package)"
  src_version[$m]="$(pkg_field "${linux_package[$m]}" source:Version)"
done
qt_version="$(pkg_field qt6-base-dev Version)"; qt_version="${qt_version%%[+~-]*}"
mingw_version="$(pkg_field g++-mingw-w64-x86-64-posix Version)"; mingw_version="${mingw_version%%[+~-]*}"
[ -n "$mingw_version" ] || die "g++-mingw-w64-x86-64-posix is not installed"
mingw_runtime="$(pkg_field mingw-w64-x86-64-dev Version)"

# ---------------------------------------------------------------------------------------
# Configure options, module by module.

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON)
qt_host=(-DQT_HOST_PATH=/usr "-DQT_HOST_PATH_CMAKE_DIR=$host_cmake_dir")

options_qtbase=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  # Qt's own copies: MinGW's sysroot has none of these.
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  # Not used by the launcher.
  -DFEATURE_sql=OFF -DFEATURE_widgets=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF
  # TLS through Windows' own schannel, so no OpenSSL to ship.
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON
  # Debian's +dfsg tarball has no src/3rdparty/wintab, which tablet events need.
  -DFEATURE_tabletevent=OFF
  # OpenGL stays on: without it qwindowswindow.cpp does not compile in 6.4.2.
)
options_qtdeclarative=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  # Shapes stay: the Basic style's SelectionRectangle imports QtQuick.Shapes.
  -DFEATURE_quick_particles=OFF
)
# Qt 6.4.2 builds every Quick Controls style whatever its feature says, so the source is
# trimmed instead: only the Material and Basic styles are used (the app sets Material),
# and no Quick Dialogs (their implementation carries a copy per style).
trim_qtdeclarative() {
  sed -i -E '/^ *add_subdirectory\((fusion|imagine|universal|windows)\)/d' \
    "$1/src/quickcontrols2/CMakeLists.txt"
  sed -i -E '/^ *add_subdirectory\((quickdialogs2|quicknativestyle|quickcontrolstestutils)\)/d' \
    "$1/src/CMakeLists.txt"
}
# ECM would otherwise ask the host's qmake and put its .pri files into the host's Qt.
no_host_qt_paths=(-DKDE_INSTALL_USE_QT_SYS_PATHS=OFF)
options_qcoro=(
  "${no_host_qt_paths[@]}"
  -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF
  -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF
)
options_qtkeychain=(
  "${no_host_qt_paths[@]}"
  -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF
  # Secrets go to Windows' Credential Manager, never to a file of their own.
  -DUSE_CREDENTIAL_STORE=ON
)
options_protobuf=(
  -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_CONFORMANCE=OFF -Dprotobuf_BUILD_EXAMPLES=OFF
  # Debian's protoc generates the code; only the runtime library is needed.
  -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF
  -Dprotobuf_BUILD_SHARED_LIBS=ON -Dprotobuf_WITH_ZLIB=OFF
)

hash_of() { sha256sum | cut -c1-"${1:-12}"; }
module_hash() {  # version, options and the hashes of what the module builds on
  local m="$1" opts="options_$1[@]" d
  {
    printf '%s\n' "$m" "${src_version[$m]}" "${!opts}" "$mingw_version" "$mingw_runtime"
    cat "$toolchain"
    declare -f "trim_$m" || true
    for d in ${deps[$m]}; do module_hash "$d"; done
  } | hash_of 16
}
key="qt${qt_version}-mingw${mingw_version}-$(module_hash qtbase | cut -c1-10)"
cache="${TWC_WINDOWS_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick/windows-sdk-$key}"
prefix="$cache/prefix"
stamps="$cache/stamps"
timelog="$cache/times.log"

stamp_ok() { [ -f "$stamps/$1.done" ] && [ "$(cat "$stamps/$1.done")" = "$(module_hash "$1")" ]; }
ready() { local m; for m in "${modules[@]}"; do stamp_ok "$m" || return 1; done; }

human_size() { du -sh "$1" | cut -f1; }
summary() {
  say ""
  say "== Windows SDK $key"
  local m t
  for m in "${modules[@]}"; do
    t="$(awk -v m="$m" '$2 == m { t = $3 " s (" $4 ")" } END { print t }' "$timelog" 2>/dev/null)"
    say "$(printf '   %-14s %s' "$m" "${t:-unknown}")"
  done
  say "   prefix         $prefix ($(human_size "$prefix"))"
}

# ---------------------------------------------------------------------------------------
# --prefix and --pack only look at a finished SDK.

if [ "$mode" = prefix ]; then
  ready || exit 1
  echo "$prefix"
  exit 0
fi
if [ "$mode" = pack ]; then
  ready || die "no finished SDK in $cache (build it first)"
  if command -v zstd >/dev/null; then
    archive="$cache/windows-sdk-$key.tar.zst"; compress=(-I "zstd -T0 -12")
  else
    archive="$cache/windows-sdk-$key.tar.xz"; compress=(-I "xz -T0 -6")
  fi
  say "== packing into $archive"
  tar -C "$cache" "${compress[@]}" -cf "$archive.partial" prefix stamps times.log
  mv "$archive.partial" "$archive"
  echo "$archive $(human_size "$archive")"
  exit 0
fi

# ---------------------------------------------------------------------------------------
# Build.

mkdir -p "$cache" "$stamps"
exec 9>"$cache/.lock"
flock -n 9 || die "another build of this SDK is running ($cache)"
say "== Windows SDK $key in $cache"

# A shared archive replaces the build; modules whose stamps differ are still rebuilt.
find_archive() {
  if [ -n "${TWC_WINDOWS_SDK_ARCHIVE:-}" ]; then
    [ -f "$TWC_WINDOWS_SDK_ARCHIVE" ] || die "TWC_WINDOWS_SDK_ARCHIVE: no such file"
    echo "$TWC_WINDOWS_SDK_ARCHIVE"; return
  fi
  local a
  for a in "$here/../shared/windows-sdk/windows-sdk-$key".tar.{zst,xz}; do
    [ -f "$a" ] && { echo "$a"; return; }
  done
  return 0
}
if ! ready && [ ! -e "$prefix" ] && archive="$(find_archive)" && [ -n "$archive" ]; then
  say "== unpacking $archive"
  rm -rf "$cache/.unpack"; mkdir -p "$cache/.unpack"
  tar -C "$cache/.unpack" -xf "$archive"
  [ -d "$cache/.unpack/prefix" ] || die "$archive holds no prefix/"
  mv "$cache/.unpack/prefix" "$prefix"
  cp "$cache/.unpack/stamps/"*.done "$stamps/" 2>/dev/null || true
  cat "$cache/.unpack/times.log" >>"$timelog" 2>/dev/null || true
  rm -rf "$cache/.unpack"
fi

# Debian's source packages, through a private apt configuration (its own lists and cache)
# with a deb-src entry for each archive the machine already uses.
aptdir="$cache/apt"
apt_private=(-o APT::Sandbox::User="$(id -un)" -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$aptdir/sources"
             -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache")
setup_apt() {
  [ -f "$aptdir/updated" ] && return
  local codename
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  mkdir -p "$aptdir/sources" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  {
    # One-line entries: deb [options] URI suite components…
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v c="$codename" '$1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) opts = opts " " $(i++); opts = opts " " $(i++) }
        main = 0; for (k = i + 2; k <= NF; k++) if ($k == "main") main = 1
        if (main && $(i + 1) ~ "^" c) print "deb-src" opts, $i, $(i + 1), "main" }'
    # deb822 entries.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v c="$codename" '
        function flush(  n, m, i, j, U, S) {
          if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " comps " ") ~ / main /) {
            n = split(uris, U, " "); m = split(suites, S, " ")
            for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) if (S[j] ~ "^" c)
              print "deb-src" (signed != "" ? " [signed-by=" signed "]" : ""), U[i], S[j], "main"
          }
          types = uris = suites = comps = signed = enabled = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        { v = $0; sub(/^[^:]*:[ \t]*/, "", v); f = tolower($1) }
        f == "types:" { types = v }
        f == "uris:" { uris = v }
        f == "suites:" { suites = v }
        f == "components:" { comps = v }
        f == "enabled:" { enabled = v }
        f == "signed-by:" && v ~ /^\// { signed = v }
        END { flush() }' "$f"
    done
  } | sort -u >"$aptdir/sources/debian-src.list"
  [ -s "$aptdir/sources/debian-src.list" ] || die "no Debian archive for $codename in apt's configuration"
  say "== apt source lists ($(wc -l <"$aptdir/sources/debian-src.list") entries)"
  apt-get -qq "${apt_private[@]}" update >&2
  touch "$aptdir/updated"
}

# Debian's source package, downloaded whole or not at all; Debian's patches are left out
# (not needed to build).
debian_source() {
  local pkg="$1" ver="$2" dir="$3" got="$cache/downloads/$1_$2"
  if [ ! -f "$got/.complete" ]; then
    setup_apt
    say "== downloading $pkg $ver"
    rm -rf "$got.partial"; mkdir -p "$got.partial"
    (cd "$got.partial" && apt-get -qq "${apt_private[@]}" source --download-only "$pkg=$ver" >&2) ||
      { rm -rf "$got.partial"; return 1; }
    touch "$got.partial/.complete"
    rm -rf "$got"; mv "$got.partial" "$got"
  fi
  dpkg-source --skip-patches -x "$got"/*.dsc "$dir" >/dev/null
}

source_dirs=("${TWC_WINDOWS_SDK_SOURCES:-}" "$here/../shared/windows-sdk/sources"
             "${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick/sources")
local_source() {
  local pkg="$1" ver="${2#*:}" dir="$3" d t up
  ver="${ver%-*}"; up="${ver%%+*}"
  for d in "${source_dirs[@]}"; do
    [ -n "$d" ] || continue
    for t in "$d/${pkg}_$up".tar.* "$d/${pkg}_$ver".orig.tar.*; do
      [ -f "$t" ] || continue
      say "== unpacking $t"
      mkdir -p "$dir"
      tar -xf "$t" -C "$dir" --strip-components=1
      return 0
    done
  done
  return 1
}

# The unpacked source tree of a module.
fetch_source() {
  local m="$1" pkg="${src_package[$1]}" ver="${src_version[$1]}"
  local dir="$cache/src/$pkg-$ver"
  # Unpacked afresh when the module's options (its trimming among them) change.
  if [ "$(cat "$dir/.unpacked" 2>/dev/null)" != "$(module_hash "$m")" ]; then
    rm -rf "$dir"; mkdir -p "$cache/src"
    local_source "$pkg" "$ver" "$dir" || debian_source "$pkg" "$ver" "$dir" ||
      die "no source of $pkg $ver: the archive has none; put a tarball of it in one of: ${source_dirs[*]}"
    if declare -F "trim_$m" >/dev/null; then "trim_$m" "$dir"; fi
    module_hash "$m" >"$dir/.unpacked"
  fi
  echo "$dir"
}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Qt's precompiled headers would otherwise make every compile a miss.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
export NINJA_STATUS="[%f/%t %p %es] "

# A module's time adds up over interrupted runs: the part spent so far is kept in its
# build folder when the script ends.
current_build="" current_start=0
save_time() {
  [ -n "$current_build" ] && [ -d "$current_build" ] || return 0
  local before; before="$(cat "$current_build/.twc-seconds" 2>/dev/null || echo 0)"
  echo $((before + SECONDS - current_start)) >"$current_build/.twc-seconds"
  current_build=""
}
trap save_time EXIT
trap "exit 130" INT TERM HUP

build_module() {
  local m="$1"; shift
  if stamp_ok "$m"; then say "== $m: done"; return; fi
  local src build="$cache/build/$m" opts="options_$m[@]"
  src="$(fetch_source "$m")"
  [ "$m" = protobuf ] && [ ! -f "$src/CMakeLists.txt" ] && src="$src/cmake"
  rm -f "$stamps/$m.done"
  # Configure only once: a rerun resumes the same ninja build. Changed options (another
  # module hash) start the build folder afresh.
  current_build="$build" current_start=$SECONDS
  if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/.twc-hash" 2>/dev/null)" != "$(module_hash "$m")" ]; then
    current_build=""
    rm -rf "$build"; mkdir -p "$build"
    current_build="$build" current_start=$SECONDS
    say "== $m ${src_version[$m]}: configuring"
    cmake -S "$src" -B "$build" "${common[@]}" "${launcher[@]}" \
      "-DCMAKE_INSTALL_PREFIX=$prefix" "$@" "${!opts}"
    module_hash "$m" >"$build/.twc-hash"
  fi
  say "== $m: building"
  ninja -C "$build" -j"$jobs"
  say "== $m: installing"
  ninja -C "$build" install >/dev/null
  # Nothing may land outside the prefix (the host's Qt is one query away).
  if [ -f "$build/install_manifest.txt" ] && grep -v "^$prefix/" "$build/install_manifest.txt" >&2; then
    die "$m installed the files above outside $prefix"
  fi
  save_time
  local took; took="$(cat "$build/.twc-seconds")"
  printf '%s %s %s %s\n' "$(date -Is)" "$m" "$took" "${src_version[$m]}" >>"$timelog"
  module_hash "$m" >"$stamps/$m.done"
  say "== $m: done in $took s"
}

# Modules built on Qt see the SDK's Qt through the toolchain file Qt installs, which
# chains to ours and sets the host tools' path.
on_qt=("-DCMAKE_TOOLCHAIN_FILE=$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
       "-DQT_CHAINLOAD_TOOLCHAIN_FILE=$toolchain" "${qt_host[@]}")

build_module qtbase "-DCMAKE_TOOLCHAIN_FILE=$toolchain" "${qt_host[@]}"
build_module qtdeclarative "${on_qt[@]}"
build_module qcoro "${on_qt[@]}"
build_module qtkeychain "${on_qt[@]}"
build_module protobuf "-DCMAKE_TOOLCHAIN_FILE=$toolchain"

ready || die "some module has no stamp"
summary

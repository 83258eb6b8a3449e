#!/usr/bin/env bash
# Builds the libraries the Windows program links against into one prefix, with Debian's
# MinGW-w64: Qt (qtbase + qtdeclarative, trimmed to what the launcher uses), QCoro,
# QtKeychain and protobuf, from the upstream tarballs of Debian's source packages. Nothing
# is downloaded prebuilt, and every tarball is checked against the checksum in Debian's
# signed source index before it is unpacked.
#
# Versions: for each library, the one of the Linux build's Debian package when the archive
# still serves its tarball, otherwise the newest one served in this release or the next
# (all Qt modules at one version). A cross build of Qt needs Qt's host tools of the very
# same version, so a small host Qt (tools only, no GUI) is built first into the cache,
# beside the prefix. Qt Quick's shaders are baked by Debian's qsb.
#
# Usage: scripts/build-windows-sdk.sh [build]        build, resuming where a previous run stopped
#        scripts/build-windows-sdk.sh --pack         pack the finished SDK into one archive
#        scripts/build-windows-sdk.sh --prefix       print the prefix of a ready SDK (exit 1 if none)
#        scripts/build-windows-sdk.sh --unpack       print the prefix of a ready SDK, unpacking a
#                                                    packed one first if none is ready; never
#                                                    builds (exit 1 if no ready SDK results)
#        scripts/build-windows-sdk.sh --host-prefix  print the host Qt (QT_HOST_PATH) of a ready SDK
#
# Environment:
#   TWC_WINDOWS_SDK_CACHE    the cache folder (default: ~/.cache/tarnwick/windows-sdk-<key>)
#   TWC_WINDOWS_SDK_ARCHIVE  an archive made by --pack, unpacked instead of building;
#                            without it, ../shared/windows-sdk/windows-sdk-<key>.tar.* beside
#                            the checkout is used when present
#   TWC_WINDOWS_SDK_SOURCES  a folder of source tarballs, used before downloading:
#                            Debian's <source package>_<version>.orig.tar.* (checked like a
#                            download), or <source package>_<upstream version>.tar.* with one
#                            top folder, e.g. qcoro_0.8.0.tar.gz (taken as given); also
#                            looked for in ../shared/windows-sdk/sources and
#                            ~/.cache/tarnwick/sources. Such a tarball counts as served when
#                            the versions are chosen.
#   TWC_WINDOWS_SDK_JOBS     parallel jobs (default: 2)
#
# The versions chosen are kept in ~/.cache/tarnwick/windows-sdk-sources (--prefix and
# --pack read them; a build chooses afresh when they are a day old, or removed). The cache
# folder's key is the Qt version, the MinGW version and a hash of the host Qt's base
# (version, tarball, options), on which everything else builds. Each module that finished
# leaves a stamp with a hash of its own version, tarball and options and those of what it
# builds on, and is rebuilt in place when that changes; an unfinished one keeps its build
# folder, so ninja picks up where it stopped.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
jobs="${TWC_WINDOWS_SDK_JOBS:-2}"
root="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick"
resolved="$root/windows-sdk-sources"

mode=build
case "${1:-build}" in
  build) ;;
  --pack) mode=pack ;;
  --prefix) mode=prefix ;;
  --unpack) mode=unpack ;;
  --host-prefix) mode="host-prefix" ;;
  -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  *) echo "unknown argument: $1 (build, --pack, --prefix, --unpack or --host-prefix)" >&2; exit 2 ;;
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

# ---------------------------------------------------------------------------------------
# Modules and the Debian source packages they are built from.

modules=(host_qtbase qtbase host_qtdeclarative qtdeclarative qcoro qtkeychain protobuf)
declare -A source_of=(
  [host_qtbase]=qt6-base [qtbase]=qt6-base
  [host_qtdeclarative]=qt6-declarative [qtdeclarative]=qt6-declarative
  [qcoro]=qcoro [qtkeychain]=qtkeychain [protobuf]=protobuf
)
declare -A deps=(
  [host_qtbase]="" [qtbase]="host_qtbase" [host_qtdeclarative]="host_qtbase"
  [qtdeclarative]="qtbase host_qtdeclarative" [qcoro]="qtbase qtdeclarative"
  [qtkeychain]="qtbase" [protobuf]=""
)
# The Linux build's packages, whose versions are preferred.
declare -A linux_package=(
  [qt6-base]=qt6-base-dev [qt6-declarative]=qt6-declarative-dev [qcoro]=qcoro-qt6-dev
  [qtkeychain]=qtkeychain-qt6-dev [protobuf]=libprotobuf-dev
)
sources=(qt6-base qt6-declarative qcoro qtkeychain protobuf)
qt_sources=(qt6-base qt6-declarative)

# Qt Quick's shaders are baked by Debian's qsb (qtshadertools is not built here), through
# the CMake functions of its -dev package; spirv-opt optimises them.
host_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools dpkg-dev cmake ninja-build curl
               qt6-shader-baker qt6-shadertools-dev spirv-tools protobuf-compiler zstd xz-utils)

if [ "$mode" = build ]; then
  ensure_packages "${host_packages[@]}" "${linux_package[@]}"
fi
for p in "${sources[@]}"; do
  installed "${linux_package[$p]}" ||
    die "${linux_package[$p]} is not installed (scripts/install-deps.sh installs it)"
done
mingw_version="$(pkg_field g++-mingw-w64-x86-64-posix Version)"; mingw_version="${mingw_version%%[+~-]*}"
[ -n "$mingw_version" ] || die "g++-mingw-w64-x86-64-posix is not installed"
mingw_runtime="$(pkg_field mingw-w64-x86-64-dev Version)"
host_compiler="$(gcc -dumpfullversion 2>/dev/null || echo unknown)"

# Debian version → upstream version (6.8.2+dfsg-9 → 6.8.2+dfsg) → plain version (6.8.2).
upstream_of() { local v="${1#*:}"; echo "${v%-*}"; }
plain_of() { local v; v="$(upstream_of "$1")"; echo "${v%%[+~]*}"; }

# ---------------------------------------------------------------------------------------
# Debian's source index, through a private apt configuration (its own lists and cache)
# with a deb-src entry for each archive the machine already uses, for this release and
# the next one.

declare -A next_release=([bullseye]=bookworm [bookworm]=trixie [trixie]=forky)
aptdir="$root/apt"
apt_private=(-o APT::Sandbox::User="$(id -un)" -o Dir::Etc::SourceList=/dev/null
             -o "Dir::Etc::SourceParts=$aptdir/sources" -o "Dir::State::Lists=$aptdir/lists"
             -o "Dir::Cache=$aptdir/cache")
apt_source_lists() {
  local codename next
  # shellcheck source=/dev/null
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  next="${next_release[$codename]:-}"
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
  } | awk -v c="$codename" -v n="$next" '{ print } n != "" && $(NF - 1) == c { $(NF - 1) = n; print }' |
    sort -u
}
setup_apt() {
  mkdir -p "$aptdir/sources" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  apt_source_lists >"$aptdir/sources/debian-src.list"
  [ -s "$aptdir/sources/debian-src.list" ] || { say "no Debian archive in apt's configuration"; return 1; }
  say "== Debian's source index ($(awk '{ print $(NF - 1) }' "$aptdir/sources/debian-src.list" | sort -u | xargs))"
  apt-get -qq "${apt_private[@]}" update >&2
}

# A package's versions in the index, newest first.
versions_of() {
  local v out=()
  while read -r v; do
    local i=${#out[@]}
    out+=("$v")
    while ((i > 0)) && dpkg --compare-versions "${out[i-1]}" lt "${out[i]}"; do
      local t="${out[i-1]}"; out[i-1]="${out[i]}"; out[i]="$t"; ((i--))
    done
  done < <(apt-cache "${apt_private[@]}" showsrc "$1" 2>/dev/null | awk '$1 == "Version:" { print $2 }' | sort -u)
  ((${#out[@]})) && printf '%s\n' "${out[@]}"
}

source_dirs=("${TWC_WINDOWS_SDK_SOURCES:-}" "$here/../shared/windows-sdk/sources" "$root/sources")
# A tarball given in one of the source folders: Debian's own name first.
local_tarball() {  # package, upstream version, Debian's tarball name
  local d t
  for d in "${source_dirs[@]}"; do
    [ -n "$d" ] || continue
    for t in "$d/$3" "$d/$1_${2%%[+~]*}".tar.*; do
      [ -f "$t" ] && { echo "$t"; return 0; }
    done
  done
  return 1
}

# "package version upstream tarball sha256 url" for one Debian version, when its upstream
# tarball is served or given locally. The checksum comes from the signed index.
tarball_line() {
  local pkg="$1" ver="$2" up url name sum
  up="$(upstream_of "$ver")"
  read -r url name _ sum < <(
    apt-get "${apt_private[@]}" source --print-uris --tar-only "$pkg=$ver" 2>/dev/null |
      awk -v want="${pkg}_${up}.orig.tar." "/^'/ && index(\$2, want) == 1 { gsub(/'/, \"\", \$1); print; exit }"
  ) || return 1
  [ -n "$name" ] && [ "${sum#SHA256:}" != "$sum" ] || return 1
  sum="${sum#SHA256:}"
  local t
  if t="$(local_tarball "$pkg" "$up" "$name")"; then
    # The caller's own tarball: the build is keyed by what it holds.
    [ "$(basename "$t")" = "$name" ] || sum="$(sha256sum "$t" | cut -d' ' -f1)"
    echo "$pkg $ver $up $name $sum $url"
    return 0
  fi
  if curl -fsS -r 0-0 -o /dev/null "$url" 2>/dev/null; then
    echo "$pkg $ver $up $name $sum $url"
    return 0
  fi
  return 1
}

# The newest Debian version of a package at a plain version (any when empty) whose
# tarball is there, the Linux build's own version first.
declare -A index_versions
pick() {  # package, plain version, Debian version to try first
  local pkg="$1" want="$2" first="${3:-}" v
  while read -r v; do
    [ -n "$v" ] || continue
    [ -z "$want" ] || [ "$(plain_of "$v")" = "$want" ] || continue
    tarball_line "$pkg" "$v" && return 0
  done < <(printf '%s\n' "$first" "${index_versions[$pkg]}" | awk 'NF && !seen[$0]++')
  return 1
}

choose_versions() {
  local out p
  for p in "${sources[@]}"; do index_versions[$p]="$(versions_of "$p" || true)"; done
  out="$(
    # Qt: every module at one version, the Linux build's when all are there.
    for qv in $(printf '%s\n' "$(pkg_field "${linux_package[qt6-base]}" source:Version)" \
                  "${index_versions[qt6-base]}" |
                while read -r v; do [ -z "$v" ] || plain_of "$v"; done | awk '!seen[$0]++'); do
      lines=""
      for p in "${qt_sources[@]}"; do
        line="$(pick "$p" "$qv" "$(pkg_field "${linux_package[$p]}" source:Version)")" ||
          { lines=""; break; }
        lines+="$line"$'\n'
      done
      [ -n "$lines" ] && { printf '%s' "$lines"; break; }
    done
    for p in "${sources[@]}"; do
      case " ${qt_sources[*]} " in *" $p "*) continue ;; esac
      linux="$(pkg_field "${linux_package[$p]}" source:Version)"
      pick "$p" "$(plain_of "$linux")" "$linux" || pick "$p" "" || true
    done
  )"
  for p in "${sources[@]}"; do
    grep -q "^$p " <<<"$out" || { say "no tarball of $p is served, nor given in: ${source_dirs[*]}"; return 1; }
  done
  mkdir -p "$root"
  printf '%s\n' "$out" >"$resolved.new"
  mv "$resolved.new" "$resolved"
}

apt_ready=""
# Choosing reads the whole index (minutes at low priority): a resumed build within a day
# keeps the choice.
if [ "$mode" = build ] && [ -f "$resolved" ] && [ -z "$(find "$resolved" -mmin +1440)" ]; then
  say "== versions chosen $(date -r "$resolved" '+%F %R') ($resolved)"
elif [ "$mode" = build ]; then
  if setup_apt && apt_ready=1 && choose_versions; then :
  elif [ -f "$resolved" ]; then say "warning: Debian's source index is out of reach: the versions chosen before are kept"
  else die "the versions could not be chosen (Debian's source index is out of reach)"
  fi
fi
# A machine that never chose versions takes those a packed SDK was built with: the
# archive's name then says whether it fits this machine's compilers.
if [ "$mode" = unpack ] && [ ! -f "$resolved" ]; then
  for a in "${TWC_WINDOWS_SDK_ARCHIVE:-}" "$here"/../shared/windows-sdk/windows-sdk-*.tar.{zst,xz}; do
    [ -n "$a" ] && [ -f "$a" ] || continue
    mkdir -p "$root"
    if tar -xOf "$a" sources >"$resolved.partial" 2>/dev/null && [ -s "$resolved.partial" ]; then
      mv "$resolved.partial" "$resolved"
      say "== versions from $a"
      break
    fi
    rm -f "$resolved.partial"
  done
fi
[ -f "$resolved" ] || { [ "$mode" = build ] && die "no versions chosen"; exit 1; }

declare -A deb_version upstream plain tarball checksum
while read -r p v u n s _; do
  [ -n "$p" ] || continue
  deb_version[$p]="$v" upstream[$p]="$u" plain[$p]="$(plain_of "$v")"
  tarball[$p]="$n" checksum[$p]="$s"
done <"$resolved"
for p in "${sources[@]}"; do [ -n "${deb_version[$p]:-}" ] || die "$resolved names no $p"; done
qt_version="${plain[qt6-base]}"
for p in "${qt_sources[@]}"; do
  [ "${plain[$p]}" = "$qt_version" ] || die "$resolved: $p ${plain[$p]} is not Qt $qt_version"
done

# ---------------------------------------------------------------------------------------
# Configure options, module by module (read through options_<module>).

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON)

# The host Qt: the tools a cross build runs (moc, rcc, uic, syncqt, qmlcachegen,
# qmltyperegistrar, qmlimportscanner…), without GUI, tests or examples.
# shellcheck disable=SC2034
options_host_qtbase=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
  -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_openssl=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF
  # Qt's own copies, so no -dev packages are needed; no zstd, which the Windows QtCore
  # lacks (rcc would otherwise compress resources with it).
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_zstd=OFF
)
# Tools the launcher's build never runs; the Windows build would otherwise look for them
# in the host Qt (qmltime among them cannot be cross-built).
trim_qml_tools() {
  sed -i -E '/^ *add_subdirectory\((qml|qmlprofiler|qmlpreview|qmlscene|qmltime|qmlplugindump|qmltestrunner|qmljs|qmleasing|svgtoqml)\)/d' \
    "$1/tools/CMakeLists.txt"
}
# shellcheck disable=SC2034
options_host_qtdeclarative=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
)
trim_host_qtdeclarative() { trim_qml_tools "$1"; }

# shellcheck disable=SC2034
options_qtbase=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  # Qt's own copies: MinGW's sysroot has none of these.
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_zstd=OFF
  # Not used by the launcher.
  -DFEATURE_sql=OFF -DFEATURE_widgets=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF
  # Built for Windows it would need a host windeployqt, which Qt builds only on Windows.
  -DFEATURE_windeployqt=OFF
  # MinGW's sysroot has no Vulkan headers, and the host's are not Windows'.
  -DFEATURE_vulkan=OFF
  # TLS through Windows' own schannel, so no OpenSSL to ship.
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON
  # Debian's +dfsg tarball has no src/3rdparty/wintab, which tablet events need.
  -DFEATURE_tabletevent=OFF
  # MinGW's GCC 12 stops with an internal error on Windows' unwind tables when stack-clash
  # probes are on (pcre2); Windows probes its stack pages itself. CET goes with it.
  -DFEATURE_stack_clash_protection=OFF -DFEATURE_intelcet=OFF
)
# shellcheck disable=SC2034
options_qtdeclarative=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  # Shapes stay: the Basic style's SelectionRectangle imports QtQuick.Shapes.
  -DFEATURE_quick_particles=OFF
  # Only the Material and Basic styles are used (the app sets Material).
  -DFEATURE_quickcontrols2_fusion=OFF -DFEATURE_quickcontrols2_imagine=OFF
  -DFEATURE_quickcontrols2_universal=OFF -DFEATURE_quickcontrols2_fluentwinui3=OFF
  -DFEATURE_quickcontrols2_windows=OFF -DFEATURE_quickcontrols2_macos=OFF
  -DFEATURE_quickcontrols2_ios=OFF
)
# No Quick Dialogs (their implementation carries a copy per style) and no native style.
trim_qtdeclarative() {
  trim_qml_tools "$1"
  sed -i -E '/^ *add_subdirectory\((quickdialogs|quicknativestyle|quickcontrolstestutils)\)/d' \
    "$1/src/CMakeLists.txt"
}
# ECM would otherwise ask the host's qmake and put its .pri files into the host's Qt.
no_host_qt_paths=(-DKDE_INSTALL_USE_QT_SYS_PATHS=OFF)
# shellcheck disable=SC2034
options_qcoro=(
  "${no_host_qt_paths[@]}"
  # Static: GCC exports no nested class of an exported one from a DLL, so awaiting a
  # QTimer (QCoroTimer::WaitForTimeoutOperation) would not link against QCoro's DLL.
  -DBUILD_SHARED_LIBS=OFF
  -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF
  -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF
)
# shellcheck disable=SC2034
options_qtkeychain=(
  "${no_host_qt_paths[@]}"
  -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF
  # Secrets go to Windows' Credential Manager, never to a file of their own.
  -DUSE_CREDENTIAL_STORE=ON
)
# shellcheck disable=SC2034
options_protobuf=(
  -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_CONFORMANCE=OFF -Dprotobuf_BUILD_EXAMPLES=OFF
  # Debian's protoc generates the code; only the runtime library is needed.
  -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF
  -Dprotobuf_BUILD_SHARED_LIBS=ON -Dprotobuf_WITH_ZLIB=OFF
)

# Qt Quick's shaders are baked by Debian's qsb (no qtshadertools of this Qt's version is
# served), presented to the Windows qtdeclarative build as the host's Qt6ShaderToolsTools
# of this version: Qt reads .qsb files of older qsb versions. That qsb predates
# multiview, so it is told the view count the shaders would otherwise get from it.
host_qsb() {
  local dir="$host/lib/cmake/Qt6ShaderToolsTools"
  mkdir -p "$dir" "$host/libexec"
  cat >"$host/libexec/qsb" <<'EOF'
#!/bin/sh
exec /usr/lib/qt6/bin/qsb -DQSHADER_VIEW_COUNT=1 "$@"
EOF
  chmod +x "$host/libexec/qsb"
  cat >"$dir/Qt6ShaderToolsToolsConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$qt_version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
  cat >"$dir/Qt6ShaderToolsToolsConfig.cmake" <<'EOF'
if(NOT TARGET Qt6::qsb)
  add_executable(Qt6::qsb IMPORTED GLOBAL)
  set_target_properties(Qt6::qsb PROPERTIES
    IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/../../../libexec/qsb")
endif()
if(NOT TARGET Qt::qsb)
  add_executable(Qt::qsb ALIAS Qt6::qsb)
endif()
include("/usr/lib/x86_64-linux-gnu/cmake/Qt6ShaderToolsTools/Qt6ShaderToolsMacros.cmake")
set(Qt6ShaderToolsTools_FOUND TRUE)
EOF
}

is_host() { [ "${1#host_}" != "$1" ]; }
hash_of() { sha256sum | cut -c1-"${1:-12}"; }
module_hash() {  # version, tarball, options and the hashes of what the module builds on
  local m="$1" p="${source_of[$1]}" opts="options_${1}[@]" d
  {
    printf '%s\n' "$m" "${upstream[$p]}" "${checksum[$p]}" "${!opts}"
    if is_host "$m"; then
      echo "$host_compiler"
    else
      printf '%s\n' "$mingw_version" "$mingw_runtime"
      cat "$toolchain"
    fi
    declare -f "trim_$m" || true
    if [ "$p" = qt6-declarative ]; then declare -f trim_qml_tools; fi
    if [ "$m" = qtdeclarative ]; then declare -f host_qsb; fi
    for d in ${deps[$m]}; do module_hash "$d"; done
  } | hash_of 16
}
key="qt${qt_version}-mingw${mingw_version}-$(module_hash host_qtbase | cut -c1-10)"
cache="${TWC_WINDOWS_SDK_CACHE:-$root/windows-sdk-$key}"
prefix="$cache/prefix"
host="$cache/host"
stamps="$cache/stamps"
timelog="$cache/times.log"
install_dir() { if is_host "$1"; then echo "$host"; else echo "$prefix"; fi; }

stamp_ok() { [ -f "$stamps/$1.done" ] && [ "$(cat "$stamps/$1.done")" = "$(module_hash "$1")" ]; }
ready() { local m; for m in "${modules[@]}"; do stamp_ok "$m" || return 1; done; }

human_size() { du -sh "$1" | cut -f1; }
summary() {
  say ""
  say "== Windows SDK $key"
  local m t
  for m in "${modules[@]}"; do
    t="$(awk -v m="$m" '$2 == m { t = $3 " s (" $4 ")" } END { print t }' "$timelog" 2>/dev/null)"
    say "$(printf '   %-19s %s' "$m" "${t:-unknown}")"
  done
  say "   prefix              $prefix ($(human_size "$prefix"))"
  say "   host Qt             $host ($(human_size "$host"))"
}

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
unpack_archive() {
  local archive
  ! ready && [ ! -e "$prefix" ] && archive="$(find_archive)" && [ -n "$archive" ] || return 0
  say "== unpacking $archive"
  mkdir -p "$stamps"
  rm -rf "$cache/.unpack"; mkdir -p "$cache/.unpack"
  tar -C "$cache/.unpack" -xf "$archive"
  [ -d "$cache/.unpack/prefix" ] || die "$archive holds no prefix/"
  mv "$cache/.unpack/prefix" "$prefix"
  if [ -d "$cache/.unpack/host" ]; then rm -rf "$host"; mv "$cache/.unpack/host" "$host"; fi
  cp "$cache/.unpack/stamps/"*.done "$stamps/" 2>/dev/null || true
  cat "$cache/.unpack/times.log" >>"$timelog" 2>/dev/null || true
  rm -rf "$cache/.unpack"
}


# ---------------------------------------------------------------------------------------
# --prefix, --host-prefix and --pack only look at a finished SDK; --unpack may unpack one
# first.

if [ "$mode" = unpack ]; then
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock -n 9 || die "another build of this SDK is running ($cache)"
  unpack_archive
  ready || exit 1
  echo "$prefix"
  exit 0
fi

if [ "$mode" = prefix ] || [ "$mode" = host-prefix ]; then
  ready || exit 1
  if [ "$mode" = prefix ]; then echo "$prefix"; else echo "$host"; fi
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
  tar -C "$cache" "${compress[@]}" -cf "$archive.partial" prefix host stamps times.log sources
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
cp "$resolved" "$cache/sources"
while read -r p v _ n _; do say "   $(printf '%-16s %-26s %s' "$p" "$v" "$n")"; done <"$resolved"

unpack_archive

# The upstream tarball of a source package: from a source folder or downloaded through
# apt, and in both cases checked against the index's checksum (which is the one the .dsc
# lists). A tarball under the plain upstream name (not Debian's) is the caller's own and
# taken as given.
sha_ok() { [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }
get_tarball() {
  local p="$1" name="${tarball[$1]}" sum="${checksum[$1]}" t got="$root/downloads"
  if t="$(local_tarball "$p" "${upstream[$p]}" "$name")"; then
    if [ "$(basename "$t")" = "$name" ]; then
      sha_ok "$t" "$sum" || die "$t does not match the checksum of Debian's index ($sum)"
    else
      say "== $t: given in a source folder, taken as it is"
    fi
    echo "$t"; return
  fi
  if [ -f "$got/$name" ] && sha_ok "$got/$name" "$sum"; then echo "$got/$name"; return; fi
  [ -n "$apt_ready" ] || { setup_apt || die "Debian's source index is out of reach"; apt_ready=1; }
  say "== downloading $name (${deb_version[$p]})"
  rm -rf "$got/.partial"; mkdir -p "$got/.partial"
  (cd "$got/.partial" &&
   apt-get -qq "${apt_private[@]}" source --download-only --tar-only "$p=${deb_version[$p]}" >&2 &&
   # The .dsc, where the archive still serves it, must list the same checksum.
   { ! apt-get -qq "${apt_private[@]}" source --download-only --dsc-only "$p=${deb_version[$p]}" >/dev/null 2>&1 ||
     grep -q "^ $sum [0-9]* $name\$" ./*.dsc || { say "the .dsc does not list $name with checksum $sum"; false; }; }) ||
    die "$name could not be downloaded; a copy of it in one of ${source_dirs[*]} is used instead"
  sha_ok "$got/.partial/$name" "$sum" || die "$name does not match the checksum of Debian's index ($sum)"
  mv "$got/.partial/$name" "$got/$name"
  rm -rf "$got/.partial"
  echo "$got/$name"
}

# The unpacked source tree of a module (Debian's patches are not needed to build).
fetch_source() {
  local m="$1" t
  # Qt's base builds out of its tree, untrimmed: host and Windows share one.
  [ "$m" = qtbase ] && m=host_qtbase
  local p="${source_of[$m]}" dir="$cache/src/$m"
  # Unpacked afresh when the module's options (its trimming among them) change.
  if [ "$(cat "$dir/.unpacked" 2>/dev/null)" != "$(module_hash "$m")" ]; then
    t="$(get_tarball "$p")"
    rm -rf "$dir"; mkdir -p "$dir"
    say "== unpacking $(basename "$t") for $m"
    tar -xf "$t" -C "$dir" --strip-components=1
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
  local p="${source_of[$m]}" n i
  n=0; for i in "${!modules[@]}"; do [ "${modules[$i]}" = "$m" ] && n=$((i + 1)); done
  if stamp_ok "$m"; then say "== [$n/${#modules[@]}] $m: done"; return; fi
  local src build="$cache/build/$m" opts="options_${m}[@]" dest
  dest="$(install_dir "$m")"
  src="$(fetch_source "$m")"
  [ "$p" = protobuf ] && [ ! -f "$src/CMakeLists.txt" ] && src="$src/cmake"
  rm -f "$stamps/$m.done"
  # Configure only once: a rerun resumes the same ninja build. Changed options (another
  # module hash) start the build folder afresh.
  current_build="$build" current_start=$SECONDS
  if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/.twc-hash" 2>/dev/null)" != "$(module_hash "$m")" ]; then
    current_build=""
    # What an earlier build of the module installed goes first: no stale file may stay
    # (a library built shared before, static now).
    if [ -f "$build/install_manifest.txt" ]; then
      while read -r f; do case "$f" in "$dest"/*) rm -f "$f" ;; esac; done <"$build/install_manifest.txt"
    fi
    rm -rf "$build"; mkdir -p "$build"
    current_build="$build" current_start=$SECONDS
    say "== [$n/${#modules[@]}] $m ${upstream[$p]}: configuring"
    cmake -S "$src" -B "$build" "${common[@]}" "${launcher[@]}" \
      "-DCMAKE_INSTALL_PREFIX=$dest" "$@" "${!opts}"
    module_hash "$m" >"$build/.twc-hash"
  fi
  say "== [$n/${#modules[@]}] $m: building"
  ninja -C "$build" -j"$jobs"
  say "== [$n/${#modules[@]}] $m: installing"
  ninja -C "$build" install >/dev/null
  # Nothing may land outside its prefix (the host's Qt is one query away).
  if [ -f "$build/install_manifest.txt" ] && grep -v "^$dest/" "$build/install_manifest.txt" >&2; then
    die "$m installed the files above outside $dest"
  fi
  save_time
  local took; took="$(cat "$build/.twc-seconds")"
  printf '%s %s %s %s\n' "$(date -Is)" "$m" "$took" "${upstream[$p]}" >>"$timelog"
  module_hash "$m" >"$stamps/$m.done"
  say "== [$n/${#modules[@]}] $m: done in $took s"
}

qt_host=(-DQT_HOST_PATH="$host" "-DQT_HOST_PATH_CMAKE_DIR=$host/lib/cmake")
# Modules built on Qt see the SDK's Qt through the toolchain file Qt installs, which
# chains to ours and sets the host tools' path.
on_qt=("-DCMAKE_TOOLCHAIN_FILE=$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
       "-DQT_CHAINLOAD_TOOLCHAIN_FILE=$toolchain" "${qt_host[@]}")

build_module host_qtbase
build_module qtbase "-DCMAKE_TOOLCHAIN_FILE=$toolchain" "${qt_host[@]}"
build_module host_qtdeclarative "-DCMAKE_PREFIX_PATH=$host"
stamp_ok qtdeclarative || host_qsb
build_module qtdeclarative "${on_qt[@]}"
build_module qcoro "${on_qt[@]}"
build_module qtkeychain "${on_qt[@]}"
build_module protobuf "-DCMAKE_TOOLCHAIN_FILE=$toolchain"

ready || die "some module has no stamp"
summary

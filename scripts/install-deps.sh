#!/usr/bin/env bash
# Installs everything the launcher and its tests need on a fresh Debian 12 machine.
# Idempotent: a second run only checks.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  g++ cmake ninja-build ccache mold pkg-config libxcb1-dev
  qt6-base-dev qt6-declarative-dev qt6-qpa-plugins qml6-module-qtqml qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qttest
  qcoro-qt6-dev nlohmann-json3-dev qtkeychain-qt6-dev libsecret-1-0
  libprotobuf-dev protobuf-compiler
  fonts-material-design-icons-iconfont
  xvfb xauth imagemagick xclip time procps
  dbus gnome-keyring libsecret-tools
  openssl python3 python3-venv
  pulseaudio pulseaudio-utils sox libpulse-dev
  minetest minetest-server
  clang libclang-rt-14-dev
  dpkg-dev file lintian desktop-file-utils appstream x11-utils
  g++-mingw-w64-x86-64-posix
  wine wine64 nsis
  at-spi2-core python3-pyatspi xdotool
  iproute2 nftables
  libx11-dev libxi-dev python3-dbus python3-gi x11-xkb-utils
)

# Node.js may come from elsewhere than Debian (its npm then conflicts with Debian's).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# Further installers of the subsystems (voice engine, media server, Python test tools).
for extra in "$here"/scripts/install-*.sh; do
  [ "$(basename "$extra")" = "install-deps.sh" ] && continue
  bash "$extra"
done

# The theme check recomputes the colour scheme with Google's colour utilities.
if [ ! -d "$here/tools/theme/node_modules/@material/material-color-utilities" ]; then
  (cd "$here/tools/theme" && npm ci --silent --no-audit --no-fund)
fi

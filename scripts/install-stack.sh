#!/usr/bin/env bash
# Installs what the local event stack needs beyond the other installers: the Python
# packages of the dev backend and its tests, in the project's venv (build/venv), and
# the Debian packages of the media cluster and the crowd.
# The game server, openssl and livekit-server come from install-deps.sh and
# install-voice.sh. Idempotent: when everything is in place it only checks.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

# The media cluster's shared Redis and the crowd's synthesised speech (tools/crowd).
packages=(redis-server espeak-ng)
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

venv="$here/build/venv"
requirements="$here/tools/dev-backend/requirements.txt"
stamp="$venv/.stack-requirements.sha256"
want="$(sha256sum "$requirements" | cut -d' ' -f1)"
if [ ! -x "$venv/bin/python" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "Preparing the Python venv for the event stack"
  [ -x "$venv/bin/python" ] || python3 -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r "$requirements"
  echo "$want" >"$stamp"
fi

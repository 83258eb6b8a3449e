#!/usr/bin/env bash
# Installs what voice needs on Debian 12, for the build and for the voice tests:
#   - PulseAudio, its tools and sox (test audio devices and tones);
#   - livekit-server, built from its Go module into build/tools/bin;
#   - a Python venv in build/venv with LiveKit's SDKs (bot participant, access tokens).
# The engine itself is fetched and checked by the build (cmake/livekit_engine.cmake).
# Idempotent: when everything is in place it only checks, in about a second.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

LIVEKIT_SERVER_VERSION=v1.13.5
GO_MIN_VERSION=1.26

sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"

# ---- Debian packages ----
packages=(pulseaudio pulseaudio-utils sox python3 python3-venv python3-pip ca-certificates)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- livekit-server ----
server="$here/build/tools/bin/livekit-server"
if [ ! -x "$server" ] || ! "$server" --version 2>/dev/null | grep -q "${LIVEKIT_SERVER_VERSION#v}"; then
  go=""
  for candidate in go /usr/local/go/bin/go; do
    if command -v "$candidate" >/dev/null 2>&1; then go="$(command -v "$candidate")"; break; fi
  done
  have=""
  [ -n "$go" ] && have="$("$go" env GOVERSION | sed 's/^go//')"
  if [ -z "$go" ] || ! printf '%s\n%s\n' "$GO_MIN_VERSION" "$have" | sort -V -C; then
    echo "livekit-server ${LIVEKIT_SERVER_VERSION} needs Go ${GO_MIN_VERSION} or newer (found: ${have:-none})." >&2
    exit 1
  fi
  echo "Building livekit-server ${LIVEKIT_SERVER_VERSION} (a few minutes the first time)"
  mkdir -p "$here/build/tools/bin"
  tmp_bin="$(mktemp -d)"
  GOBIN="$tmp_bin" GOFLAGS=-mod=mod "$go" install "github.com/livekit/livekit-server/cmd/server@${LIVEKIT_SERVER_VERSION}"
  mv "$tmp_bin/server" "$server"
  rmdir "$tmp_bin"
fi

# ---- Python venv with LiveKit's SDKs ----
venv="$here/build/venv"
requirements="$here/tests/support/voice/requirements.txt"
stamp="$venv/.requirements.sha256"
want="$(sha256sum "$requirements" | cut -d' ' -f1)"
if [ ! -x "$venv/bin/python" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "Preparing the Python venv for the voice tests"
  python3 -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r "$requirements"
  echo "$want" >"$stamp"
fi

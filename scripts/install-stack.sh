#!/usr/bin/env bash
# Installs what the local event stack needs beyond the other installers: the Python
# packages of the dev backend and its tests, in the project's venv (build/venv).
# The game server, openssl and livekit-server come from install-deps.sh and
# install-voice.sh. Idempotent: when everything is in place it only checks.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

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

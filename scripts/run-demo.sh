#!/usr/bin/env bash
# Rehearses an event on this machine: installs what is missing, builds the launcher
# against the local dev backend, starts the event stack (game server, media server,
# dev backend), prints the demo event token, and runs the launcher. Closing the
# launcher, or Ctrl-C, stops the stack.
# Extra arguments go to tools/dev-stack/stack.py (for example --config my-event.json).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo opens the launcher's window: run it in a desktop session (or under xvfb-run)." >&2
  exit 1
fi

bash scripts/install-deps.sh

# A bare display (xvfb-run, a remote X server) has no session bus, so no credential store:
# the demo then runs inside a private session of its own, on the same display.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${TWC_DEMO_SESSION:-}" ]; then
  echo "No session bus here: the demo starts a private one, with an unlocked keyring of its own"
  echo "(its settings and secrets live in a temporary home, gone when the demo ends)."
  TWC_DEMO_SESSION=1 TWC_OWN_DISPLAY=0 exec bash scripts/test-session.sh bash "$0" "$@"
fi

# Nor has it a sound server: voice would wait for one. Start a private PulseAudio with a
# virtual microphone and speakers ("Micro test A/B", "Sortie test A/B").
pulse_dir=""
if ! pactl info >/dev/null 2>&1; then
  pulse_dir="$(mktemp -d /tmp/twc-demo-pulse.XXXXXX)"
  echo "No sound server here: the demo starts a private PulseAudio with virtual devices."
  while IFS= read -r line; do
    [ -n "$line" ] && export "$line"
  done < <(PULSE_OWNER_PID=$$ bash tests/support/voice/pulse.sh start "$pulse_dir")
fi
stop_pulse() {
  if [ -n "$pulse_dir" ]; then
    bash tests/support/voice/pulse.sh stop "$pulse_dir" || true
    rm -rf "$pulse_dir"
  fi
}
trap stop_pulse EXIT

python="$here/build/venv/bin/python"
state="$here/build/dev-stack"

# The demo build trusts the dev backend's own CA, made here on the first run.
ca="$("$python" tools/dev-backend/dev_backend.py --state-dir "$state" --init-only | sed -n 's/^CA //p')"
if [ -z "$ca" ] || [ ! -f "$ca" ]; then
  echo "The dev backend's certificate could not be made." >&2
  exit 1
fi

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTWC_BUILD_TESTS=OFF -DTWC_BUILD_BENCH=OFF \
  -DTWC_BACKEND_BASE_URL=https://127.0.0.1:8443 -DTWC_DEFAULT_LUANTI_HOST=127.0.0.1 \
  -DTWC_EXTRA_CA_FILE="$ca" >/dev/null
cmake --build build/demo --target tarnwick-dudevod

luanti="$(command -v minetest || true)"
[ -n "$luanti" ] || luanti=/usr/games/minetest

# The backend port is fixed: the demo build has https://127.0.0.1:8443 built in.
"$python" tools/dev-stack/stack.py --state-dir "$state" --backend-port 8443 "$@" \
  -- env TARNWICK_LUANTI_PATH="$luanti" "$here/build/demo/tarnwick-dudevod"

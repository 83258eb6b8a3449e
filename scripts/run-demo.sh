#!/usr/bin/env bash
# Rehearses an event on this machine: installs what is missing, builds the launcher
# against the local dev backend, starts the event stack (game server, media server,
# dev backend), prints the demo event token, and runs the launcher. Closing the
# launcher, or Ctrl-C, stops the stack.
# Extra arguments go to tools/dev-stack/stack.py (for example --config my-event.json).
#
# The demo build has a product name of its own, so its settings folder and its entries
# in the credential store are never those of an installed launcher.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

state="$here/build/dev-stack"
demo_product="Tarnwick Dudevod (démo)"
# The keyring's password in a private session (scripts/test-session.sh unlocks with it too).
session_keyring_password="twc-test-keyring"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "La démo ouvre la fenêtre du lanceur : lance-la dans une session de bureau (ou sous xvfb-run)." >&2
  exit 1
fi

if [ -z "${TWC_DEMO_SESSION:-}" ]; then
  echo "Vérification de ce qu'il faut installer (paquets Debian, serveur média, moteur vocal, outils Python)."
  echo "La première fois, l'installation prend plusieurs minutes."
  bash scripts/install-deps.sh
fi

# A bare display (xvfb-run, a remote X server) has no session bus, so no credential store:
# the demo then runs inside a private session of its own, on the same display.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${TWC_DEMO_SESSION:-}" ]; then
  echo "Pas de bus de session ici : la démo en démarre un privé, avec un trousseau déverrouillé à elle."
  echo "Ses réglages et son trousseau sont gardés d'une démo à l'autre dans $state/demo-session."
  TWC_DEMO_SESSION=1 TWC_OWN_DISPLAY=0 exec bash scripts/test-session.sh bash "$0" "$@"
fi

if [ -n "${TWC_DEMO_SESSION:-}" ]; then
  # The private session's home goes with it: the settings and the keyring live under the
  # stack's state folder instead, so that an organiser can rehearse a restart.
  demo_home="$state/demo-session"
  mkdir -p "$demo_home/config" "$demo_home/data"
  chmod 0700 "$demo_home"
  export XDG_CONFIG_HOME="$demo_home/config" XDG_DATA_HOME="$demo_home/data"
  # The unique name of the keyring daemon on the bus, or nothing while there is none.
  secrets_owner() {
    { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets 2>/dev/null || true; } \
      | sed -n 's/.*string "\(.*\)"/\1/p'
  }
  before="$(secrets_owner)"
  # A keyring daemon that keeps its keyrings there takes over from the session's.
  printf %s "$session_keyring_password" \
    | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1
  # Clients must not ask before the new daemon owns the name.
  for _ in $(seq 1 100); do
    now="$(secrets_owner)"
    [ -n "$now" ] && [ "$now" != "$before" ] && break
    sleep 0.1
  done
  if [ -z "$now" ] || [ "$now" = "$before" ]; then
    echo "Le trousseau de la démo n'a pas pu être ouvert dans $demo_home/data/keyrings." >&2
    exit 1
  fi
fi

# Nor has it a sound server: voice would wait for one. Start a private PulseAudio with a
# virtual microphone and speakers ("Micro test A/B", "Sortie test A/B").
pulse_dir=""
if ! pactl info >/dev/null 2>&1; then
  pulse_dir="$(mktemp -d /tmp/twc-demo-pulse.XXXXXX)"
  echo "Pas de serveur de son ici : la démo démarre un PulseAudio privé avec des micros et des sorties virtuels."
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

# The demo build trusts the dev backend's own CA, made here on the first run.
ca="$("$python" tools/dev-backend/dev_backend.py --state-dir "$state" --init-only | sed -n 's/^CA //p')"
if [ -z "$ca" ] || [ ! -f "$ca" ]; then
  echo "Le certificat du backend de développement n'a pas pu être créé." >&2
  exit 1
fi

# The compiler's own lines go to a log; the terminal gets the progress, in French.
log="$here/build/demo/compilation.log"
if [ -x build/demo/tarnwick-dudevod ]; then
  echo "Mise à jour du lanceur de démonstration (build/demo)."
else
  echo "Première compilation du lanceur de démonstration (build/demo) : elle prend du temps,"
  echo "jusqu'à un quart d'heure sur une petite machine. L'avancement s'affiche ci-dessous."
fi
mkdir -p build/demo
progress() {
  local shown=-1 line done_steps total tenth
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done_steps=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    tenth=$((done_steps * 10 / total))
    if ((tenth > shown)); then
      shown=$tenth
      echo "  compilation : $((tenth * 10)) % (étape $done_steps sur $total)"
    fi
  done
}
if ! { cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DTWC_BUILD_TESTS=OFF -DTWC_BUILD_BENCH=OFF \
         -DTWC_BACKEND_BASE_URL=https://127.0.0.1:8443 -DTWC_DEFAULT_LUANTI_HOST=127.0.0.1 \
         -DTWC_PRODUCT_NAME="$demo_product" -DTWC_EXTRA_CA_FILE="$ca" \
       && cmake --build build/demo --target tarnwick-dudevod; } 2>&1 | tee "$log" | progress; then
  echo "La compilation a échoué ; fin du journal ($log) :" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "Lanceur de démonstration prêt : build/demo/tarnwick-dudevod"

luanti="$(command -v minetest || true)"
[ -n "$luanti" ] || luanti=/usr/games/minetest

# The backend port is fixed: the demo build has https://127.0.0.1:8443 built in.
"$python" tools/dev-stack/stack.py --state-dir "$state" --backend-port 8443 "$@" \
  -- bash tools/dev-stack/demo-launcher.sh "$luanti" "$here/build/demo/tarnwick-dudevod"

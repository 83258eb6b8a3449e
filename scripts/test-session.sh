#!/usr/bin/env bash
# Runs a command inside a private desktop session: fresh HOME and XDG folders, a private
# D-Bus session bus with gnome-keyring's Secret Service unlocked, and a virtual X display.
# Everything started here is stopped when the command ends.
set -euo pipefail

session="$(mktemp -d /tmp/twc-session.XXXXXX)"
export HOME="$session/home" XDG_CONFIG_HOME="$session/home/.config" XDG_DATA_HOME="$session/home/.local/share"
export XDG_CACHE_HOME="$session/home/.cache" XDG_RUNTIME_DIR="$session/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
unset KDE_FULL_SESSION KDE_SESSION_VERSION QT_NO_GLIB || true

pids=()
# Everything started inside the session carries its marker in the environment, detached
# processes (the game) and those left behind by a crashed test included: end them all.
stray_processes() {
  local marker="TWC_TEST_SESSION=$session" environ pid
  for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"; pid="${pid%/environ}"
    [ "$pid" = "$$" ] && continue
    if grep -qzxF "$marker" "$environ" 2>/dev/null; then echo "$pid"; fi
  done
  return 0
}
cleanup() {
  set +e
  unset TWC_TEST_SESSION
  local strays
  strays="$(stray_processes)"
  if [ -n "$strays" ]; then
    kill $strays 2>/dev/null || true
    sleep 2
    kill -9 $(stray_processes) 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$session"
}
trap cleanup EXIT

# TWC_SESSION_BUS=none: no session bus at all (the caller's DBUS_SESSION_BUS_ADDRESS stays),
# for a test of a desktop without one.
if [ "${TWC_SESSION_BUS:-}" != none ]; then
  read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
  export DBUS_SESSION_BUS_ADDRESS
  pids+=("$bus_pid")

  printf %s "twc-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Clients must not ask before the name has an owner, or D-Bus starts a second, locked daemon.
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    sleep 0.1
  done
fi

if [ -z "${DISPLAY:-}" ] || [ "${TWC_OWN_DISPLAY:-1}" = 1 ]; then
  # Xvfb picks a free display itself and names it once it accepts clients: sessions
  # started side by side (one per test) never race for a number. -noreset: by default the
  # server resets when its last client leaves, and refuses the next one meanwhile (a test
  # whose cases each open and close their own window then failed now and then, on a busy
  # machine); a desktop's server never does.
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$session/display" >"$session/xvfb.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 1 200); do [ -s "$session/display" ] && break; sleep 0.05; done
  [ -s "$session/display" ] || { echo "Xvfb did not start: $(cat "$session/xvfb.log")" >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$session/display")"
fi

export TWC_TEST_SESSION="$session"
# The command runs in the background so that a TERM (an outer time limit) is handled at
# once and the clean-up still ends everything the session started.
"$@" &
child=$!
trap 'kill "$child" 2>/dev/null; exit 143' TERM INT
set +e
wait "$child"
status=$?
set -e
exit "$status"

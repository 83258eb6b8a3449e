#!/usr/bin/env bash
# A private PulseAudio daemon for voice tests: two output sinks and two microphones.
#
#   pulse.sh start DIR   starts the daemon with its runtime folder under DIR and prints
#                        the environment a client needs (KEY=VALUE lines)
#   pulse.sh stop DIR    stops it
# PULSE_OWNER_PID=<pid> ties the daemon's life to that process.
#
# Devices:
#   twc_out_a, twc_out_b   null sinks ("Sortie test A/B"); record "<sink>.monitor" to hear them
#   twc_mic_a, twc_mic_b   microphones ("Micro test A/B"); whatever is played into
#                          twc_feed_a / twc_feed_b comes out of them
# The feed sinks are null sinks too, so they also show as outputs.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[[ -n $cmd && -n $dir ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

runtime=$dir/pulse-runtime
server=unix:$runtime/native

client_env() {
    echo "PULSE_SERVER=$server"
    echo "PULSE_RUNTIME_PATH=$runtime"
    echo "PULSE_CLIENTCONFIG=$dir/pulse-client.conf"
}

case $cmd in
start)
    mkdir -p "$runtime" "$dir/pulse-home"
    chmod 700 "$runtime"
    # Clients must never spawn or find another daemon.
    printf 'autospawn = no\n' >"$dir/pulse-client.conf"
    cat >"$dir/pulse-default.pa" <<PA
load-module module-native-protocol-unix socket=$runtime/native auth-anonymous=1
load-module module-null-sink sink_name=twc_out_a sink_properties=device.description="Sortie\ test\ A"
load-module module-null-sink sink_name=twc_out_b sink_properties=device.description="Sortie\ test\ B"
load-module module-null-sink sink_name=twc_feed_a sink_properties=device.description="Alimentation\ micro\ A"
load-module module-null-sink sink_name=twc_feed_b sink_properties=device.description="Alimentation\ micro\ B"
load-module module-remap-source master=twc_feed_a.monitor source_name=twc_mic_a source_properties=device.description="Micro\ test\ A"
load-module module-remap-source master=twc_feed_b.monitor source_name=twc_mic_b source_properties=device.description="Micro\ test\ B"
set-default-sink twc_out_a
set-default-source twc_mic_a
PA
    if [[ -f $dir/pulse.pid ]] && kill -0 "$(cat "$dir/pulse.pid")" 2>/dev/null; then
        client_env
        exit 0
    fi
    # No session bus: a daemon left by a crashed test keeps the bus name org.PulseAudio1,
    # and a second daemon that tries to take it gives up at start.
    HOME=$dir/pulse-home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$dir/pulse-home \
    PULSE_RUNTIME_PATH=$runtime PULSE_STATE_PATH=$dir/pulse-home \
    DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/no-session-bus \
        pulseaudio -n -F "$dir/pulse-default.pa" --daemonize=no --exit-idle-time=-1 \
        --disallow-exit=yes --use-pid-file=no --system=no --log-target=file:"$dir/pulse.log" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pulse.pid"
    # With PULSE_OWNER_PID set, the daemon ends when that process does (a crashed test).
    if [[ -n ${PULSE_OWNER_PID:-} ]]; then
        daemon=$!
        (while kill -0 "$PULSE_OWNER_PID" 2>/dev/null && kill -0 "$daemon" 2>/dev/null; do sleep 1; done
         kill "$daemon" 2>/dev/null) </dev/null >/dev/null 2>&1 &
    fi
    # Wait until the daemon answers on its socket.
    for _ in $(seq 1 100); do
        if PULSE_SERVER=$server PULSE_CLIENTCONFIG=$dir/pulse-client.conf pactl info >/dev/null 2>&1; then
            client_env
            exit 0
        fi
        kill -0 "$(cat "$dir/pulse.pid")" 2>/dev/null || break
        sleep 0.1
    done
    echo "PulseAudio did not start; log follows:" >&2
    cat "$dir/pulse.log" >&2 || true
    exit 1
    ;;
stop)
    if [[ -f $dir/pulse.pid ]]; then
        pid=$(cat "$dir/pulse.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$dir/pulse.pid"
    fi
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

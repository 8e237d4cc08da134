#!/usr/bin/env bash
# Runs a command against a real Secret Service: a gnome-keyring-daemon with a
# fresh, unlocked login keyring in throw-away folders. Meant to run inside a
# private session bus:  dbus-run-session -- with-keyring.sh COMMAND...
set -euo pipefail
scratch=$(mktemp -d)
finish() {
    if [ -n "${GNOME_KEYRING_PID:-}" ]; then
        kill "$GNOME_KEYRING_PID" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$GNOME_KEYRING_PID" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$scratch"
}
trap finish EXIT
mkdir -m 700 "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch"
mkdir -p "$XDG_DATA_HOME"
eval "$(printf 'kestrova-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"

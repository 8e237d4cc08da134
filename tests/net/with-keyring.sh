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

# The daemon returns before it owns its bus name; asking the service earlier
# would have the bus start a second, locked one.
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do
    owned && break
    sleep 0.05
done
owned || { echo "with-keyring: the Secret Service did not come up" >&2; exit 1; }
"$@"

#!/bin/sh
# Runs a command on a virtual X display of its own; Xvfb picks a free display
# number and tells it, so that tests running side by side don't meet.
set -eu
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIP: no Xvfb (scripts/setup.sh installs it)"
    exit 0
fi
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    kill -0 $server 2>/dev/null || { cat "$dir/log"; exit 1; }
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
"$@"

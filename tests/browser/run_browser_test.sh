#!/usr/bin/env bash
# The browser link in a real browser: the running KestrovaDesk (headless, with
# a profile of its own) and headless Chromium opening two pages served on the
# loopback address, one from an allowed origin and one from another.
#   run_browser_test.sh KESTROVADESK [SCREENSHOT]
# Exit 0 passed, 1 failed, 77 skipped (no chromium or python3 here).
set -euo pipefail
program=$1
screenshot=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v chromium >/dev/null || { echo "SKIP: chromium is not installed (Debian package chromium)"; exit 77; }

work=$(mktemp -d -t kestrova-browser.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Every server binds a free port of its own and says which (a port picked
# here and handed over could be taken by another process in between).
# Waits for the PATTERN's number in a LOG of the process PID and prints it.
port_from() { # LOG PATTERN PID
    local port
    for _ in $(seq 150); do
        port=$(sed -n "s/^$2.*/\1/p" "$1" | head -1)
        [ -n "$port" ] && { echo "$port"; return 0; }
        kill -0 "$3" 2>/dev/null || break
        sleep 0.2
    done
    echo "no port in $1:" >&2
    cat "$1" >&2
    return 1
}

# Both pages are the same file; only their origins differ.
mkdir -p "$work/site" "$work/profile/Resources"
cp "$here/link-page.html" "$work/site/index.html"
serving='Serving HTTP on 127\.0\.0\.1 port \([0-9]*\)'
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/allowed.log" 2>&1 &
pids+=($!)
allowed_port=$(port_from "$work/allowed.log" "$serving" $!)
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/other.log" 2>&1 &
pids+=($!)
other_port=$(port_from "$work/other.log" "$serving" $!)

resources=$(dirname "$program")/Resources
cp "$resources/application.ini" "$work/profile/Resources/application.ini"
cat >>"$work/profile/Resources/application.ini" <<INI

[Ports]
FlashConnection=0
[WebConnector]
AllowedOrigins=http://127.0.0.1:$allowed_port
INI

KESTROVA_PROFILE="$work/profile" QT_QPA_PLATFORM=offscreen "$program" >"$work/program.log" 2>&1 &
pids+=($!)
program_pid=$!
link_port=$(port_from "$work/program.log" 'KestrovaDesk: browser link on port \([0-9]*\)' "$program_pid") ||
    { echo "FAIL: the browser link did not listen"; exit 1; }

# The link answers the alive probe once it listens.
for _ in $(seq 150); do
    if curl -fsS "http://127.0.0.1:$link_port/alive.js?callback=up" 2>/dev/null | grep -q 'up();'; then
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || { echo "KestrovaDesk ended early:"; cat "$work/program.log"; exit 1; }
    sleep 0.2
done

status=0
echo "== a page of the allowed origin http://127.0.0.1:$allowed_port"
if page=$(python3 "$here/chromium_page.py" "http://127.0.0.1:$allowed_port/index.html?port=$link_port" \
        "frame DEST:0" ${screenshot:+--screenshot "$screenshot"}); then
    echo "$page"
    grep -q '^frame HAND:65536' <<<"$page" || { echo "FAIL: no handshake answer"; status=1; }
else
    echo "$page"
    echo "FAIL: the page did not get the device document"
    status=1
fi

echo "== a page of another origin http://127.0.0.1:$other_port"
page=$(python3 "$here/chromium_page.py" "http://127.0.0.1:$other_port/index.html?port=$link_port" "closed" \
    --timeout 10) || true
echo "$page"
if ! grep -q '^closed' <<<"$page" || grep -q '^open' <<<"$page"; then
    echo "FAIL: a page of another origin got through"
    status=1
fi

kill -TERM "$program_pid"
wait "$program_pid" || { echo "FAIL: KestrovaDesk did not end cleanly"; status=1; }
if grep -q "origin that is not allowed: \"http://127.0.0.1:$other_port\"" "$work/profile/Log.txt" 2>/dev/null; then
    echo "refused origin logged"
fi
[ "$status" = 0 ] && echo "PASS"
exit $status

#!/usr/bin/env bash
# Sets up, builds and starts Kestrova Desk against simulated peers on this
# computer: the maker's services and a unit on a USB network link. The program
# runs with a profile of its own that points at them, and the unit is announced
# through the program's test-device endpoint, so its whole road can be followed:
# contacting the maker, items to install, caching, installing, done.
#
# With a display the tray icon appears and the program keeps running until
# Ctrl+C. Without one (or with KESTROVA_HEADLESS=1) it runs on the offscreen
# platform, prints the states as they change and stops after the install.
#
#   KESTROVA_DEMO_DIR  folder for the profile and the peers (default: a new temporary one)
#   BUILD_DIR          build folder (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program, its plug-in and the simulated peers; not the test suite.
cmake --build "$build_dir" --parallel "$(nproc)" \
    --target KestrovaDesk LanUnitBroker kestrova-sim-services kestrova-sim-device
bin="$PWD/$build_dir/bin"

headless=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${KESTROVA_HEADLESS:-0}" = 1 ]; then
    headless=1
fi

work="${KESTROVA_DEMO_DIR:-$(mktemp -d -t kestrova-demo.XXXXXX)}"
mkdir -p "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s\n' "$*"; }

# Waits for a line "WORD PORT" in a log and prints PORT.
wait_port() {
    local log=$1 word=$2 port=""
    for _ in $(seq 100); do
        port=$(sed -n "s/^$word \([0-9]*\)\$/\1/p" "$log" | head -1)
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    echo "no \"$word\" in $log" >&2
    return 1
}

# A port no one listens on right now, for the program's own servers.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

muid=SIMUNIT0001
step "Simulated maker services (folder $work/services)"
mkdir -p "$work/services/content/maps" "$work/services/content/voices"
head -c 6000000 /dev/urandom >"$work/services/content/maps/europe.pkg"
head -c 1500000 /dev/urandom >"$work/services/content/voices/en_GB.voice"
cat >"$work/services/scenario.json" <<EOF
{
  "root": "content",
  "menu": [
    { "name": "1", "qualifier": "kestrova", "title": "Kestrova home", "link": "@BASE@/pages/home" },
    { "name": "2", "qualifier": "account", "title": "My account", "link": "@BASE@/pages/account" },
    { "name": "3", "qualifier": "routes", "title": "Plan a route", "link": "@BASE@/pages/route" }
  ],
  "translations": [ { "locale": "de_DE", "version": "1.0", "file": "$bin/translations/ZorvikSupporter_de_DE.qm" } ],
  "countries": [
    { "locale": "en_GB", "code": "GB", "name": "United Kingdom", "language": "English" },
    { "locale": "de_DE", "code": "DE", "name": "Deutschland", "language": "Deutsch" }
  ],
  "devices": {
    "$muid": { "newItems": 2, "peek": 200,
               "jobs": [ { "file": "maps/europe.pkg" }, { "file": "voices/en_GB.voice" } ] }
  }
}
EOF
"$bin/kestrova-sim-services" --scenario "$work/services/scenario.json" >"$work/services.log" 2>&1 &
pids+=($!)
services_port=$(wait_port "$work/services.log" listening)
base="http://127.0.0.1:$services_port"
echo "listening on $base"

step "Simulated unit $muid on a USB network link"
"$bin/kestrova-sim-device" --muid "$muid" --jobs "$base/ods" --install-ms 6000 >"$work/unit.log" 2>&1 &
pids+=($!)
relay_port=$(wait_port "$work/unit.log" "listening relay")
web_port=$(wait_port "$work/unit.log" "listening web")
echo "relay on port $relay_port, web service on port $web_port"

step "Profile $work/profile"
profile="$work/profile"
test_port=$(free_port)
mkdir -p "$profile/Resources"
version=$(sed -n 's/^Version=//p' "$bin/Resources/application.ini")
cat >"$profile/Resources/application.ini" <<EOF
[App]
Version=$version
ShortIntervalUpdate=60000
CacheEnabled=true
devicestatus=$base/ods
devicetype=$base/devicetypes
update=$base/newitems
[Config]
ConfigurationFeedURL=$base/config/feed.xml
HomePageURL=$base/
[Ports]
FlashConnection=0
ReverseProxy=$relay_port
TestDevice=$test_port
[Notifications]
EnableAlerts=true
ExitMessageInformation=true
ExitMessageInstalling=true
[Environment]
Locale=en_GB
EOF
echo "test-device endpoint on port $test_port"

step "Kestrova Desk"
if [ "$headless" = 1 ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "no display: running headless"
fi
KESTROVA_PROFILE="$profile" "$bin/KestrovaDesk" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
tail -n +1 -f "$work/program.log" --pid "$program" | sed -u -n "s/^KestrovaDesk: //p" &
pids+=($!)

# Announce the unit once the endpoint listens.
announce() {
    local element="<device pnd_muid=\"$muid\" pnd_webserver_ipaddress=\"127.0.0.1\" action=\"$1\""
    element+=" pnd_product_id=\"0x5A56\" pnd_usbid=\"USB#VID_4B44&amp;PID_5A56#1\""
    element+=" pnd_webserver_port=\"$web_port\" pnd_any_ipaddress=\"true\"/>"
    local answer
    for _ in $(seq 100); do
        if { exec 3<>"/dev/tcp/127.0.0.1/$test_port"; } 2>/dev/null; then
            printf '%s' "$element" >&3
            answer=$(timeout 5 cat <&3 || true)
            exec 3<&-
            [ "$answer" = "<ok />" ] && return 0
        fi
        sleep 0.2
    done
    echo "the test-device endpoint did not answer" >&2
    return 1
}
announce connect
echo "unit announced: $muid"

if [ "$headless" = 1 ]; then
    # Follow the road until the install is done.
    for _ in $(seq 600); do
        if grep -q "state InstallCompleted" "$work/program.log"; then
            step "Installed"
            grep -E "^(verified|job|finished)" "$work/unit.log" || true
            kill -TERM "$program"
            wait "$program" || true
            exit 0
        fi
        if ! kill -0 "$program" 2>/dev/null; then
            echo "KestrovaDesk ended early; its output:" >&2
            cat "$work/program.log" >&2
            exit 1
        fi
        sleep 0.5
    done
    echo "no install within 5 minutes; see $work" >&2
    exit 1
fi

echo
echo "The tray icon is up: click it to follow the unit. Ctrl+C stops everything."
wait "$program"

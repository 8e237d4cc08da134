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
# --unit network (the default) plays a unit on a USB network link; --unit
# storage a unit that shows up as a USB drive, whose volume kestrova-sim-disk
# makes (FAT32 where loop devices are allowed, else a folder) and onto which
# the program installs the maker's packages itself.
#
#   KESTROVA_DEMO_DIR  folder for the profile and the peers (default: a new temporary one);
#                      a kept folder keeps its ports too, in DIR/ports
#   BUILD_DIR          build folder (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

unit=network
while [ $# -gt 0 ]; do
    case "$1" in
        --unit) unit="${2:-}"; shift 2 || shift ;;
        --unit=*) unit="${1#--unit=}"; shift ;;
        *) echo "usage: bash scripts/run.sh [--unit network|storage]" >&2; exit 2 ;;
    esac
done
case "$unit" in
    network | storage) ;;
    *) echo "usage: bash scripts/run.sh [--unit network|storage]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
source scripts/peers.sh
if [ "$unit" = storage ]; then
    build_program DiskUnitBroker kestrova-sim-disk kestrova-sim-package
else
    build_program
fi

headless=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${KESTROVA_HEADLESS:-0}" = 1 ]; then
    headless=1
fi

work="${KESTROVA_DEMO_DIR:-$(mktemp -d -t kestrova-demo.XXXXXX)}"
mkdir -p "$work"
pids=()
volume=""
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # A FAT volume is unmounted (and its loop device freed) with the rest.
    if [ -n "$volume" ]; then "$bin/kestrova-sim-disk" remove "$volume" >/dev/null || true; fi
}

# The storage unit: the maker's map as a real content package (GNU tar, then
# kestrova-sim-package), the unit's volume with its identity file, and the
# setting that takes storage units up. Sets $volume.
start_storage_unit() {
    local content="$work/services/content" tree="$work/package-tree"
    if [ ! -f "$content/maps/europe.pkg" ]; then
        mkdir -p "$tree/maps/europe" "$content/maps"
        head -c 4000000 /dev/urandom >"$tree/maps/europe/roads.dat"
        head -c 500000 /dev/urandom >"$tree/maps/europe/names.idx"
        printf 'Europe, simulated\n' >"$tree/maps/readme.txt"
        tar -C "$tree" -cf "$work/europe.tar" maps
        "$bin/kestrova-sim-package" "$work/europe.tar" "$content/maps/europe.pkg"
    fi
    volume="$work/volume"
    "$bin/kestrova-sim-disk" remove "$volume" >/dev/null 2>&1 || true
    "$bin/kestrova-sim-disk" make "$volume" --muid "$muid" | tee "$work/volume.log"
}

# Announces the storage unit: its volume, no MUID (the volume says who it is).
announce_storage() {
    local element="<device pnd_muid=\"\" action=\"$1\" pnd_product_id=\"1\""
    element+=" pnd_usbid=\"USB#VID_4B44&amp;PID_0001#1\" pnd_path=\"$volume\"/>"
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
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Simulated maker services and unit (folder $work)"
if [ "$unit" = storage ]; then
    mkdir -p "$work/services/content"
    start_storage_unit
    start_services
    relay_port=0
    web_port=0
    write_profile
    printf '[Environment]\nMassStorage=true\n' >>"$profile/Resources/application.ini"
else
    start_services
    start_unit --install-ms 6000
    write_profile
fi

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

if [ "$unit" = storage ]; then
    announce_storage connect
    echo "storage unit announced: $muid at $volume"
else
    announce connect
    echo "unit announced: $muid"
fi

if [ "$headless" = 1 ]; then
    # Follow the road until the install is done.
    for _ in $(seq 600); do
        if grep -q "state InstallCompleted" "$work/program.log"; then
            step "Installed"
            if [ "$unit" = storage ]; then
                "$bin/kestrova-sim-disk" check "$volume" "$work/services/content/maps/europe.pkg" \
                    "$work/services/content/voices/en_GB.voice" || true
            else
                grep -E "^(verified|job|finished)" "$work/unit.log" || true
            fi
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
[ "$unit" = storage ] && echo "The unit's volume is $volume; its content arrives in $volume/ZORVIK/Content."
wait "$program"

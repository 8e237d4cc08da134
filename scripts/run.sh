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
#   bash scripts/run.sh [--unit network|storage|card]
#
#   --unit KIND        the simulated unit: network (default), a unit on a USB
#                      network link; storage, a USB drive unit; card, an in-dash
#                      unit's memory card
#   KESTROVA_UNIT      the same as --unit (the option wins)
#   KESTROVA_DEMO_DIR  folder for the profile and the peers (default: a new temporary one);
#                      a kept folder keeps its ports too, in DIR/ports, and its
#                      unit: the card's image in DIR/card, the storage unit's
#                      volume in DIR/volume (a FAT image: DIR/volume.img), so
#                      that the next run finds what was installed
#
# Headless, the script ends at the first end state of the road: 0 for
# InstallCompleted, DeviceIsUpToDate, NewItemsAvailable and UpdateAvailable
# (nothing to install), once the unit's check passes; 1 with the
# reason for InstallFailed, NewItemsFailed, InstallInterrupted,
# DeviceNotResponsing, BusyCachingNoDiskSpace, DeviceZVFSCorrupted,
# CriticalUpdateAvailable and ApplicationError, or when nothing ended within
# 5 minutes.
#   BUILD_DIR          build folder (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: bash scripts/run.sh [--unit network|storage|card]"
}
bad_usage() {
    usage >&2
    exit 2
}

unit="${KESTROVA_UNIT:-network}"
while [ $# -gt 0 ]; do
    case "$1" in
    --unit)
        [ $# -ge 2 ] || bad_usage
        unit=$2
        shift 2
        ;;
    --unit=*)
        unit=${1#--unit=}
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *) bad_usage ;;
    esac
done
case "$unit" in
network | storage | card) ;;
*) bad_usage ;;
esac

bash scripts/setup.sh
source scripts/peers.sh
build_program

headless=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${KESTROVA_HEADLESS:-0}" = 1 ]; then
    headless=1
fi

work="${KESTROVA_DEMO_DIR:-$(mktemp -d -t kestrova-demo.XXXXXX)}"
keep_units=""
[ -n "${KESTROVA_DEMO_DIR:-}" ] && keep_units=1
mkdir -p "$work"
# The program (and the tools it runs) write the desktop's configuration, the
# autostart entry among it, and Qt its caches: in the demo all of it stays in
# the demo's folder, never in the real desktop's.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_STATE_HOME="$work/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    put_away_storage_unit
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Simulated maker services and unit (folder $work)"
start_services
case "$unit" in
network) start_unit --install-ms 6000 ;;
storage) start_storage_unit ;;
card) start_card_unit ;;
esac
write_profile

step "Kestrova Desk"
if [ "$headless" = 1 ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "no display: running headless"
fi
# The log is there (and empty) before tail follows it: the program's own
# redirection may come after tail has looked, which then gives up.
: >"$work/program.log"
KESTROVA_PROFILE="$profile" "$bin/KestrovaDesk" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
tail -n +1 -f "$work/program.log" --pid "$program" | sed -u -n "s/^KestrovaDesk: //p" &
pids+=($!)

announce connect
echo "unit announced: $muid"

if [ "$headless" = 1 ]; then
    # Follow the road until it ends, well or not.
    ok_states="InstallCompleted|DeviceIsUpToDate|NewItemsAvailable|UpdateAvailable"
    failed_states="InstallFailed|NewItemsFailed|InstallInterrupted|DeviceNotResponsing|BusyCachingNoDiskSpace"
    failed_states+="|DeviceZVFSCorrupted|CriticalUpdateAvailable|ApplicationError"
    check_unit() {
        if [ "$unit" = storage ]; then
            check_storage_unit
        elif [ "$unit" = card ]; then
            check_card_unit
        else
            grep -E "^(verified|job|finished)" "$work/unit.log" || true
        fi
    }
    stop_program() {
        kill -TERM "$program" 2>/dev/null || true
        wait "$program" 2>/dev/null || true
    }
    for _ in $(seq 600); do
        ended=$(sed -n -E "s/^KestrovaDesk: state ($ok_states|$failed_states)\$/\1/p" "$work/program.log" |
            head -1)
        case "$ended" in
        InstallCompleted | DeviceIsUpToDate | NewItemsAvailable | UpdateAvailable)
            case "$ended" in
            InstallCompleted) step "Installed" ;;
            DeviceIsUpToDate) step "Up to date: nothing to install" ;;
            *) step "Nothing to install ($ended: the maker offers more on its page)" ;;
            esac
            status=0
            check_unit || status=$?
            stop_program
            [ "$status" = 0 ] || echo "the unit does not hold the maker's files; see $work/unit.log" >&2
            exit "$status"
            ;;
        ?*)
            step "Ended in $ended"
            # Why: the jobs the maker was told failed (with their codes), what
            # the program logged as errors, and what the unit holds.
            sed -n -E "s/^job-result \S+ \S+ error ([0-9]+) (.*)$/job failed with code \1: \2/p" \
                "$work/services.log" >&2 || true
            grep -E "\|(Error|Exception)\|" "$profile/Log.txt" 2>/dev/null | tail -n 5 |
                cut -d"|" -f4- >&2 || true
            check_unit >&2 || true
            echo "the road ended in $ended; see $work/program.log and $profile/Log.txt" >&2
            stop_program
            exit 1
            ;;
        esac
        if ! kill -0 "$program" 2>/dev/null; then
            echo "KestrovaDesk ended early; its output:" >&2
            cat "$work/program.log" >&2
            exit 1
        fi
        sleep 0.5
    done
    echo "no end state within 5 minutes; see $work" >&2
    exit 1
fi

echo
if grep -q "^KestrovaDesk: warning: no system tray available" "$work/program.log"; then
    echo "No tray here: the main dialog opens as a window of its own; start KestrovaDesk again"
    echo "(with KESTROVA_PROFILE=$profile) to bring it back. Ctrl+C stops everything."
else
    echo "The tray icon is up: click it to follow the unit. Ctrl+C stops everything."
fi
if [ "$unit" = storage ]; then
    echo "The unit's volume is $volume: its content arrives in $volume/ZORVIK/Content."
fi
wait "$program"

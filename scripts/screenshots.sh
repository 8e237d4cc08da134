#!/usr/bin/env bash
# Takes screenshots of Kestrova Desk on a virtual display with a tray host:
# the main dialog while the program contacts the maker, with items to install,
# caching, installing and done, every tab of the settings and the exit
# question, and the main dialog once more after the language was switched to
# German in the settings, with the notice that the first Close without Shift
# shows, and once more under a dark palette (qt6ct's "darker"
# colour scheme with the Fusion style, as a user of a dark desktop has it).
# The main dialog while installing is also written on its own, cropped to its
# window, as "screenshot-main-dialog.png": the AppStream screenshot (copy it to
# docs/ and set its size in app/desktop/kestrova-desk.metainfo.xml). The
# simulated peers drive the program through these states. Two shots of
# different names that came out the same fail the script: each shows what its
# name says. Then, without a tray host and on the dark palette, a second run
# with a unit that refuses its first job for want of room: the main dialog
# opens by itself as a window of its own, tells the maker's outage (the
# new-items service answers 503), the download's progress and the failure
# with "Try again"; a second start brings the window back.
#
#   KESTROVA_SCREENSHOTS  folder for the PNG files (default: build/screenshots)
#   KESTROVA_DEMO_DIR     folder for the profile and the peers (default: a new temporary one)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/peers.sh
build_program kestrova-screen-grab

out="${KESTROVA_SCREENSHOTS:-$PWD/${BUILD_DIR:-build}/screenshots}"
mkdir -p "$out"
work="${KESTROVA_DEMO_DIR:-$(mktemp -d -t kestrova-shots.XXXXXX)}"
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
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Virtual display with a tray host"
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    --transparent false --tint 0x2f3b45 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
pids+=($trayer_pid)
echo "display $DISPLAY"

step "Simulated peers"
# Enough content for the cache to be seen at work.
extra_files=60 start_services
start_unit --install-ms 300
update_interval=2000 write_profile known
# The first answers about the unit's items are held until the program has
# been seen contacting the maker.
for path in "/ods/$muid/peek" "/newitems/$muid"; do
    curl -s -d "{\"path\": \"$path\", \"action\": \"hold\", \"times\": 1}" "$base/_control/fault" >/dev/null
done

grab() { # NAME: the top right of the screen, where the tray and the dialogs are
    "$bin/kestrova-screen-grab" "$out/$1.png" 384 0 640 560
    echo "screenshot $out/$1.png"
}

grab_window() { # NAME WINDOW-ID: that window alone, as software centres show a program
    eval "$(xdotool getwindowgeometry --shell "$2")"
    "$bin/kestrova-screen-grab" "$out/$1.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
    echo "screenshot $out/$1.png (${WIDTH}x${HEIGHT})"
}

grab_screen() { # NAME: the whole screen (a window of its own goes where the window system puts it)
    "$bin/kestrova-screen-grab" "$out/$1.png" 0 0 1024 720
    echo "screenshot $out/$1.png"
}

# The visible window with this title, if any (the window system adds the
# program's name after a dash).
window() { xdotool search --onlyvisible --name "^$1( .*)?\$" 2>/dev/null | head -1; }

# Opens the main dialog from the tray icon unless it is open already.
main_dialog() {
    for _ in $(seq 50); do
        [ -n "$(window Kestrova)" ] && return 0
        local tray
        tray=$(xdotool search --class trayer 2>/dev/null | tail -1)
        eval "$(xdotool getwindowgeometry --shell "$tray")"
        xdotool mousemove $((X + WIDTH - 12)) $((Y + HEIGHT / 2)) click 1
        sleep 0.5
        [ -n "$(window Kestrova)" ] && break
    done
    # Keep the pointer out of the dialog, which would fade once it leaves.
    xdotool mousemove 100 650
    sleep 0.5
}

# Clicks at a point given relative to the bottom left (or right) of a window.
click_in() { # WINDOW-ID X-FROM-LEFT (negative: from right) Y-FROM-BOTTOM
    eval "$(xdotool getwindowgeometry --shell "$1")"
    local x=$2
    [ "$x" -lt 0 ] && x=$((WIDTH + x))
    xdotool mousemove $((X + x)) $((Y + HEIGHT - $3)) click 1
}

# Opens the settings from the main dialog; the button is disabled while the
# program contacts the maker, so it tries again until the panel is there.
settings_dialog() {
    for _ in $(seq 30); do
        main_dialog
        click_in "$(window Kestrova)" 60 28
        for _ in $(seq 10); do
            [ -n "$(window Settings)" ] && break 2
            sleep 0.1
        done
        sleep 1
    done
    xdotool mousemove 100 650
    sleep 0.5
}

step "Kestrova Desk"
KESTROVA_PROFILE="$profile" "$bin/KestrovaDesk" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
wait_state ContactingZorvik 30
main_dialog
grab main-contacting
curl -s -X POST "$base/_control/release" >/dev/null

wait_state BusyCaching 60
main_dialog
sleep 0.5
grab main-busy-caching

wait_state ItemsToInstall 120
main_dialog
sleep 0.5
grab main-items-to-install

announce connect

wait_state BusyInstalling 120
main_dialog
sleep 3
grab main-installing
grab_window screenshot-main-dialog "$(window Kestrova)"

wait_state InstallCompleted 120
main_dialog
sleep 0.5
grab main-completed

step "Settings"
settings_dialog
for tab in general connections cache backup about; do
    grab "settings-$tab"
    xdotool key --window "$(window Settings)" ctrl+Tab
    sleep 0.4
done
click_in "$(window Settings)" -135 15 # Cancel
sleep 0.5

step "Exit question"
main_dialog
dialog=$(window Kestrova)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + WIDTH - 50)) $((Y + HEIGHT - 28))
xdotool keydown shift click 1 keyup shift
sleep 1
xdotool mousemove 100 650
sleep 0.3
grab exit-question
# The question is a window of its own, named for what it asks.
question=$(window "Quit Kestrova")
[ -n "$question" ] || question=$(window Kestrova)
click_in "$question" -130 22 # Cancel
sleep 0.5

step "Switching the language to German"
settings_dialog
settings=$(window Settings)
# Through the keyboard: the language list (Alt+L), its next entry, save (Alt+S).
xdotool windowfocus --sync "$settings" 2>/dev/null || true
sleep 0.3
for key in alt+l Down alt+s; do
    xdotool key "$key"
    sleep 0.3
done
xdotool mousemove 100 650
# The support manager restarts, fetches the German file and the main dialog opens again.
for _ in $(seq 100); do
    ls "$profile"/ZorvikSupporter_de_DE.qm >/dev/null 2>&1 && break
    sleep 0.2
done
sleep 5
main_dialog
sleep 0.5
grab main-german

step "Close without Shift, the first time"
# The dialog says that the program serves on in the background, then goes.
click_in "$(window Kestrova)" -50 28
sleep 1
xdotool mousemove 100 650
sleep 0.3
grab main-background-notice

kill -TERM "$program"
wait "$program" || true

step "Under a dark palette"
# Back in English, with qt6ct's dark colour scheme and the Fusion style.
sed -i 's/^Locale=de_DE/Locale=en_GB/' "$profile/prefs.ini"
mkdir -p "$work/config/qt6ct"
printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\nstyle=Fusion\n' \
    >"$work/config/qt6ct/qt6ct.conf"
XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORMTHEME=qt6ct KESTROVA_PROFILE="$profile" "$bin/KestrovaDesk" \
    >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
for _ in $(seq 100); do
    grep -q '^KestrovaDesk: tray shown' "$work/program.log" && break
    sleep 0.1
done
announce connect
wait_state InstallCompleted 60 || true
main_dialog
sleep 2
grab main-dark
kill -TERM "$program"
wait "$program" || true

step "Without a tray host, on the dark palette"
kill "$trayer_pid" 2>/dev/null || true
wait "$trayer_pid" 2>/dev/null || true
dark_config="$work/config"
# A session of its own: new peers, a new profile, a unit without room.
work="$work/no-tray"
mkdir -p "$work"
rm -f "$work/ports"
extra_files=30 start_services
start_unit --install-ms 300 --fail-job 1 --fail-code 20004
update_interval=3000 write_profile known
# The maker's job and new-items services are down for the first questions.
for path in "/ods/$muid/peek" "/newitems/$muid"; do
    curl -s -d "{\"path\": \"$path\", \"status\": 503, \"times\": 4}" "$base/_control/fault" >/dev/null
done
XDG_CONFIG_HOME="$dark_config" QT_QPA_PLATFORMTHEME=qt6ct KESTROVA_PROFILE="$profile" "$bin/KestrovaDesk" \
    >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
for _ in $(seq 50); do [ -n "$(window Kestrova)" ] && break; sleep 0.2; done
xdotool mousemove 1000 10
wait_state NewItemsFailed 60
sleep 0.3
grab_screen no-tray-outage
announce connect
wait_state BusyInstalling 120
sleep 2
grab_screen no-tray-progress
wait_state InstallFailed 180
sleep 1
grab_screen no-tray-install-failed
# Closed, it serves on; a second start (the applications menu) opens it again.
click_in "$(window Kestrova)" -50 28 # Close
sleep 1
[ -z "$(window Kestrova)" ] || echo "the window did not close" >&2
KESTROVA_PROFILE="$profile" "$bin/KestrovaDesk" >"$work/second.log" 2>&1 || true
for _ in $(seq 50); do [ -n "$(window Kestrova)" ] && break; sleep 0.2; done
[ -n "$(window Kestrova)" ] || { echo "a second start did not bring the window back" >&2; exit 1; }
echo "a second start brought the window back"
kill -TERM "$program"
wait "$program" || true

step "Screenshots in $out"
ls "$out"
# Shots of different names that are the same show at least one state wrongly.
duplicates=$(cd "$out" && md5sum ./*.png | sort | uniq -w32 -D)
if [ -n "$duplicates" ]; then
    echo "screenshots that came out the same:" >&2
    echo "$duplicates" >&2
    exit 1
fi

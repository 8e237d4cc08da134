#!/usr/bin/env bash
# Days of plugging in a few minutes: KestrovaDesk headless on the offscreen
# platform against the simulated maker services and unit on loopback, the unit
# plugged in and out CYCLES times through the test-device endpoint. Each cycle
# waits until the unit has been taken up (its relay connected, the maker asked
# for its jobs, the program found it up to date) and until it is let go again
# (its relay closed). Prints the program's VmRSS, open descriptors and threads
# at cycles 50, 100, 500 and CYCLES, and the memory growth per cycle after
# cycle 50.
#   bash bench/run.sh soak       (BUILD_DIR=build, CYCLES=1000, TIME_SCALE=0.05,
#                                 KEEP_LOGS=DIR keeps the peers' and the program's output)
set -euo pipefail

source "$(dirname "$0")/../lib.sh"
bench_setup
# free_port, peer_settings and announce, as the demo uses them.
source "$repo/scripts/peers.sh"
trap bench_keep_logs EXIT
cycles="${CYCLES:-1000}"
[ "$cycles" -ge 51 ] || { echo "CYCLES must be more than 50 (the growth is measured after cycle 50)" >&2; exit 1; }
# The waits of the design, shortened: a cycle then takes a fraction of a
# second, and what a cycle leaves behind does not depend on how long it took.
export KESTROVA_TIME_SCALE_FOR_TESTING="${TIME_SCALE:-0.05}"

quiet() { local out; out="$("$@" 2>&1)" || { echo "$out" >&2; exit 1; }; }
if [ ! -f "$build/build.ninja" ]; then
    quiet cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
quiet cmake --build "$build" --target KestrovaDesk LanUnitBroker kestrova-sim-services kestrova-sim-device
bin="$build/bin"
bench_require "$bin/KestrovaDesk" "$bin/kestrova-sim-services" "$bin/kestrova-sim-device" curl python3

muid=SOAKUNIT0001
# Waits until a file has more than COUNT lines matching an extended regular
# expression; the cycle's figures need no fixed sleeps.
wait_count() { # FILE REGEX COUNT SECONDS
    local limit=$((${4:-30} * 100))
    for _ in $(seq "$limit"); do
        [ "$(grep -Ec "$2" "$1" || true)" -gt "$3" ] && return 0
        kill -0 "$program_pid" 2>/dev/null || { echo "KestrovaDesk ended:" >&2; tail -n 20 "$work/logs/program.err" >&2; exit 1; }
        sleep 0.01
    done
    echo "no line '$2' in $1 within ${4:-30} s (after $3)" >&2
    tail -n 20 "$1" >&2
    exit 1
}

# ------------------------------------------------------------------ the peers
# The demo's menu (scripts/peers.sh): three buttons in the main dialog.
mkdir -p "$work/services/content/maps" "$work/runtime" "$work/profile/Resources"
chmod 700 "$work/runtime"
head -c $((512 * 1024)) /dev/urandom >"$work/services/content/maps/small.pkg"
cat >"$work/services/scenario.json" <<JSON
{
  "root": "content",
  "menu": [
    { "name": "1", "qualifier": "", "title": "Kestrova home", "link": "@BASE@/pages/home" },
    { "name": "2", "qualifier": "", "title": "My account", "link": "@BASE@/pages/account" },
    { "name": "3", "qualifier": "", "title": "Plan a route", "link": "@BASE@/pages/route" }
  ],
  "countries": [ { "locale": "en_GB", "code": "GB", "name": "United Kingdom", "language": "English" } ],
  "devices": { "$muid": { "newItems": 1, "peek": 200, "jobs": [ { "file": "maps/small.pkg" } ] } }
}
JSON
"$bin/kestrova-sim-services" --scenario "$work/services/scenario.json" >"$work/logs/services.out" 2>&1 &
bench_track $!
services_port="$(bench_wait_listening "$work/logs/services.out")"
base="http://127.0.0.1:$services_port"

"$bin/kestrova-sim-device" --muid "$muid" --jobs "$base/ods" --install-ms 200 >"$work/logs/unit.out" 2>&1 &
bench_track $!
relay_port="$(wait_port "$work/logs/unit.out" "listening relay")"
web_port="$(wait_port "$work/logs/unit.out" "listening web")"

# ---------------------------------------------------------------- the program
profile="$work/profile"
test_port="$(free_port)"
{
    cat "$bin/Resources/application.ini"
    printf '\n[App]\n'
    peer_settings "$(free_port)"
    printf '[Environment]\nLocale=en_GB\n'
} >"$profile/Resources/application.ini"
KESTROVA_PROFILE="$profile" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CONFIG_HOME="$work/config" "$bin/KestrovaDesk" >"$work/logs/program.out" 2>"$work/logs/program.err" &
program_pid=$!
bench_track "$program_pid"
wait_count "$work/logs/program.out" "KestrovaDesk: tray shown" 0 20

# The first plug-in installs the unit's content; every later one finds it up
# to date.
announce connect
wait_count "$work/logs/program.out" "KestrovaDesk: state InstallCompleted" 0 120
curl -s -o /dev/null -d '{"newItems": 0, "peek": 204, "jobs": []}' "$base/_control/device/$muid"
announce disconnect
wait_count "$work/logs/unit.out" "^relay closed$" 0 30

# ------------------------------------------------------------------ cycles
# VmRSS (KiB), open descriptors, threads.
figures() {
    local rss threads fds
    rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status")"
    threads="$(awk '/^Threads:/ { print $2 }' "/proc/$program_pid/status")"
    fds="$(find "/proc/$program_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)"
    echo "$rss $fds $threads"
}
: >"$work/samples"
echo "plugging the unit in and out $cycles times..."
t0=$EPOCHREALTIME
for cycle in $(seq "$cycles"); do
    connected="$(grep -c '^relay connected$' "$work/logs/unit.out" || true)"
    asked="$(grep -c '^jobs ' "$work/logs/unit.out" || true)"
    closed="$(grep -c '^relay closed$' "$work/logs/unit.out" || true)"
    current="$(grep -c '^KestrovaDesk: state DeviceIsUpToDate$' "$work/logs/program.out" || true)"
    announce connect
    wait_count "$work/logs/unit.out" '^relay connected$' "$connected" 30
    wait_count "$work/logs/unit.out" '^jobs ' "$asked" 30
    wait_count "$work/logs/program.out" '^KestrovaDesk: state DeviceIsUpToDate$' "$current" 30
    announce disconnect
    wait_count "$work/logs/unit.out" '^relay closed$' "$closed" 30
    case "$cycle" in
    50 | 100 | 500 | "$cycles") echo "$cycle $(figures)" >>"$work/samples" ;;
    esac
done
t1=$EPOCHREALTIME
kill -TERM "$program_pid"
code=0
wait "$program_pid" || code=$?

# ------------------------------------------------------------------ figures
echo
awk -v n="$cycles" -v t0="$t0" -v t1="$t1" -v code="$code" '
    { rss[$1] = $2; fds[$1] = $3; threads[$1] = $4; order[NR] = $1 }
    END {
        printf "%d plug cycles in %.1f s (%.0f ms each), exit code %d after SIGTERM:\n", n, t1 - t0, 1000 * (t1 - t0) / n, code
        printf "  %-7s %12s %12s %8s\n", "cycle", "VmRSS (MiB)", "descriptors", "threads"
        for (i = 1; i <= NR; i++) { c = order[i]; if (c in seen) continue; seen[c] = 1
            printf "  %-7d %12.1f %12d %8d\n", c, rss[c] / 1024, fds[c], threads[c] }
        growth = (rss[n] - rss[50]) / (n - 50)
        printf "  VmRSS growth after cycle 50: %.2f KiB per cycle (goal: under 1 KiB per cycle)\n", growth
        printf "  descriptors %d -> %d, threads %d -> %d after cycle 50 (goal: flat)\n", fds[50], fds[n], threads[50], threads[n]
    }' "$work/samples"

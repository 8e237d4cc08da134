#!/usr/bin/env bash
# The program's own figures, KestrovaDesk headless on the offscreen platform
# against the simulated maker services and unit on loopback:
#   1. start-up: from the process start to the tray icon put up and the
#      browser link listening, the 500 ms start delay included (STARTS runs
#      with a profile that exists, after one first start that makes it);
#   2. memory when idle with a unit attached whose content is installed;
#   3. memory (sampled) and CPU while a JOB_MIB job is cached and served to
#      the unit through the relay and the local proxy, and the throughput.
# Everything lives in a temporary folder removed afterwards.
#   bash bench/run.sh app        (BUILD_DIR=build, STARTS=5, JOB_MIB=1024, IDLE_SECONDS=8,
#                                 KEEP_LOGS=DIR keeps the peers' and the program's output)
set -euo pipefail

source "$(dirname "$0")/../lib.sh"
bench_setup
# free_port, peer_settings and announce, as the demo uses them.
source "$repo/scripts/peers.sh"
trap bench_keep_logs EXIT
starts="${STARTS:-5}"
job_mib="${JOB_MIB:-1024}"
idle_seconds="${IDLE_SECONDS:-8}"
# The figures are the program's own pace: no shortened waits.
unset KESTROVA_TIME_SCALE_FOR_TESTING

# Builds quietly; the build's own output only when it fails.
quiet() { local out; out="$("$@" 2>&1)" || { echo "$out" >&2; exit 1; }; }
if [ ! -f "$build/build.ninja" ]; then
    quiet cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
quiet cmake --build "$build" --target KestrovaDesk LanUnitBroker kestrova-sim-services kestrova-sim-device
bin="$build/bin"
bench_require "$bin/KestrovaDesk" "$bin/kestrova-sim-services" "$bin/kestrova-sim-device" curl md5sum python3

# The content file and the cache's copy of it both land below $work.
need_kib=$((job_mib * 1024 * 2 + 512 * 1024))
free_kib="$(df -Pk "$work" | awk 'NR == 2 {print $4}')"
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "not enough room in $(dirname "$work"): $((free_kib / 1024)) MiB free, $((need_kib / 1024)) MiB needed (TMPDIR picks another folder)" >&2
    exit 1
fi

muid=BENCHUNIT001
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# Each line gets the time it was read at, so that the figures need no polling.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
# The time of the first line matching an extended regular expression, or nothing.
line_time() { grep -E -m1 "^[0-9.]+ $2" "$1" | cut -d' ' -f1 || true; }
wait_line() { # LOG REGEX SECONDS
    local limit=$((${3:-60} * 20))
    for _ in $(seq "$limit"); do
        grep -Eq "^[0-9.]+ $2" "$1" && return 0
        sleep 0.05
    done
    echo "no line '$2' in $1 within ${3:-60} s" >&2
    tail -n 20 "$1" >&2
    return 1
}

# ------------------------------------------------------------------ the peers
mkdir -p "$work/services/content/maps" "$work/runtime" "$work/profile/Resources"
chmod 700 "$work/runtime"
head -c $((4 * 1048576)) /dev/urandom >"$work/services/content/maps/small.pkg"
echo "making a ${job_mib} MiB content file..."
# A 16 MiB random block over and over: fast to make, and nothing on the way
# compresses or dedups it.
head -c $((16 * 1048576)) /dev/urandom >"$work/block"
parts=()
for _ in $(seq $((job_mib / 16))); do parts+=("$work/block"); done
{
    [ ${#parts[@]} -eq 0 ] || cat "${parts[@]}"
    head -c $((job_mib % 16 * 1048576)) "$work/block"
} >"$work/services/content/maps/big.pkg"
rm "$work/block"
# The companions ahead of time, so that the services answer them at once.
for f in small big; do
    md5sum "$work/services/content/maps/$f.pkg" | cut -c1-32 | tr -d '\n' >"$work/services/content/maps/$f.pkg.md5"
done
cat >"$work/services/scenario.json" <<EOF
{
  "root": "content",
  "menu": [ { "name": "1", "qualifier": "", "title": "Home", "link": "@BASE@/pages/home" } ],
  "countries": [ { "locale": "en_GB", "code": "GB", "name": "United Kingdom", "language": "English" } ],
  "devices": { "$muid": { "newItems": 1, "peek": 200, "jobs": [ { "file": "maps/small.pkg" } ] } }
}
EOF
"$bin/kestrova-sim-services" --scenario "$work/services/scenario.json" > >(stamp >"$work/logs/services.out") 2>&1 &
bench_track $!
wait_line "$work/logs/services.out" "listening [0-9]+" 10
services_port="$(sed -n 's/^[0-9.]* listening \([0-9]*\)$/\1/p' "$work/logs/services.out")"
base="http://127.0.0.1:$services_port"

"$bin/kestrova-sim-device" --muid "$muid" --jobs "$base/ods" --install-ms 500 > >(stamp >"$work/logs/unit.out") 2>&1 &
bench_track $!
wait_line "$work/logs/unit.out" "listening web [0-9]+" 10
relay_port="$(sed -n 's/^[0-9.]* listening relay \([0-9]*\)$/\1/p' "$work/logs/unit.out")"
web_port="$(sed -n 's/^[0-9.]* listening web \([0-9]*\)$/\1/p' "$work/logs/unit.out")"

# ---------------------------------------------------------------- the program
profile="$work/profile"
link_port="$(free_port)"
test_port="$(free_port)"
{
    cat "$bin/Resources/application.ini"
    printf '\n[App]\n'
    peer_settings "$link_port"
    printf '[Environment]\nLocale=en_GB\n'
} >"$profile/Resources/application.ini"

program_pid=""
start_program() { # NAME: logs go to $work/logs/NAME.out and .err
    KESTROVA_PROFILE="$profile" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
        XDG_CONFIG_HOME="$work/config" "$bin/KestrovaDesk" \
        > >(stamp >"$work/logs/$1.out") 2>"$work/logs/$1.err" &
    program_pid=$!
    bench_track "$program_pid"
}
stop_program() {
    kill -TERM "$program_pid"
    wait "$program_pid" || true
}

# ------------------------------------------------------------ 1. start-up
# Seconds from the process start to the link accepting a connection, and to
# the line the program prints once it has put up its tray icon.
measure_start() { # NAME
    local t0 link="" tray
    t0=$EPOCHREALTIME
    start_program "$1"
    for _ in $(seq 4000); do
        if { exec 3<>"/dev/tcp/127.0.0.1/$link_port"; } 2>/dev/null; then
            link=$EPOCHREALTIME
            exec 3<&-
            break
        fi
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.005
    done
    [ -n "$link" ] || { echo "the browser link did not listen:" >&2; cat "$work/logs/$1.err" >&2; exit 1; }
    wait_line "$work/logs/$1.out" "KestrovaDesk: tray shown" 20
    tray="$(line_time "$work/logs/$1.out" "KestrovaDesk: tray shown")"
    stop_program
    awk -v s="$t0" -v l="$link" -v t="$tray" 'BEGIN { printf "%.3f %.3f %.3f\n", t - s, l - s, (t > l ? t : l) - s }'
}

echo "start-up: 1 first start and $starts more..."
first="$(measure_start start-0)"
: >"$work/starts"
for i in $(seq "$starts"); do measure_start "start-$i" >>"$work/starts"; done
if grep -q "no system tray available" "$work/logs/start-0.err"; then
    tray_note="no tray host on the offscreen platform: the time the program called show() on its icon"
else
    tray_note="the time the program showed its icon"
fi

# ---------------------------------------- 2. idle with an up-to-date unit
# Memory from /proc: VmRSS; PSS (shared pages split among their users) and
# USS (pages of this process alone) from smaps_rollup, all in KiB.
memory() { # PID: prints "rss pss uss anon"
    local rss=0 pss=0 uss=0 anon=0 key value _
    while read -r key value _; do
        case "$key" in
        Rss:) rss=$value ;;
        Pss:) pss=$value ;;
        Private_Clean: | Private_Dirty:) uss=$((uss + value)) ;;
        Pss_Anon:) anon=$value ;;
        esac
    done <"/proc/$1/smaps_rollup"
    echo "$rss $pss $uss $anon"
}
# Clock ticks of user plus system time.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

echo "idle with a unit: installing its content..."
start_program idle
wait_line "$work/logs/idle.out" "KestrovaDesk: tray shown" 20
announce connect
wait_line "$work/logs/idle.out" "KestrovaDesk: state InstallCompleted" 120
# Nothing waits for the unit any more.
curl -s -o /dev/null -d '{"newItems": 0, "peek": 204, "jobs": []}' "$base/_control/device/$muid"
sleep "$idle_seconds"
read -r idle_rss idle_pss idle_uss idle_anon < <(memory "$program_pid")

# ---------------------------------------------------- 3. a job of JOB_MIB
echo "a ${job_mib} MiB job: cached and served to the unit..."
curl -s -o /dev/null -d '{"newItems": 1, "peek": 200, "jobs": [ { "file": "maps/big.pkg" } ]}' \
    "$base/_control/device/$muid"
big_md5="$(cat "$work/services/content/maps/big.pkg.md5")"
: >"$work/samples"
tick_rate="$(getconf CLK_TCK)"
closed="$(grep -c " relay closed$" "$work/logs/unit.out" || true)"
announce disconnect
for _ in $(seq 200); do
    [ "$(grep -c " relay closed$" "$work/logs/unit.out" || true)" -gt "$closed" ] && break
    sleep 0.05
done
ticks0="$(cpu_ticks "$program_pid")"
t0=$EPOCHREALTIME
announce connect
for _ in $(seq 2400); do # at most 10 minutes
    grep -Eq "^[0-9.]+ (verified|mismatch|failed) \S*/maps/big.pkg" "$work/logs/unit.out" && break
    kill -0 "$program_pid" 2>/dev/null || { echo "KestrovaDesk ended during the job:" >&2; cat "$work/logs/idle.err" >&2; exit 1; }
    echo "$EPOCHREALTIME $(memory "$program_pid")" >>"$work/samples"
    sleep 0.1
done
t1=$EPOCHREALTIME
ticks1="$(cpu_ticks "$program_pid")"
if ! grep -Eq "^[0-9.]+ verified \S*/maps/big.pkg $big_md5" "$work/logs/unit.out"; then
    echo "the unit did not get the ${job_mib} MiB file whole:" >&2
    grep -E "big.pkg" "$work/logs/unit.out" | tail -n 5 >&2
    exit 1
fi
read -r after_rss _ < <(memory "$program_pid")
peak_rss="$(awk '/^VmHWM/ { print $2 }' "/proc/$program_pid/status")"
# Caching: from the state BusyCaching after the connect to the state that
# follows it once the file is in the cache and validated.
read -r cache_from cache_to < <(awk -v t0="$t0" '
    $1 < t0 { next }
    / state BusyCaching$/ && !from { from = $1; next }
    from && / state / { print from, $1; exit }' "$work/logs/idle.out")
# The unit's last fetch of the file: from the relay connection it opened for
# it (the proxy answers 503 while the cache still fetches) to its end.
read -r serve_from serve_to < <(awk '
    / relay open$/ { open = $1 }
    / fetched [^ ]*\/maps\/big.pkg [0-9]+ 200$/ { print open, $1; exit }' "$work/logs/unit.out")
stop_program

# ------------------------------------------------------------------ figures
echo
awk -v first="$first" -v note="$tray_note" '
    { tray[NR] = $1; link[NR] = $2; both[NR] = $3 }
    function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
    function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END {
        n = NR; sort(tray, n); sort(link, n); sort(both, n)
        split(first, f, " ")
        printf "start-up (%d runs, 500 ms start delay included):\n", n
        printf "  tray icon shown:         median %.3f s, max %.3f s\n", median(tray, n), tray[n]
        printf "  browser link listening:  median %.3f s, max %.3f s\n", median(link, n), link[n]
        printf "  both (ready):            median %.3f s, max %.3f s (goal: under 0.7 s)\n", median(both, n), both[n]
        printf "  first start, new profile: %.3f s\n", f[3]
        printf "  tray: %s\n", note
    }' "$work/starts"

printf 'idle with an up-to-date unit attached (%s s after its install):\n' "$idle_seconds"
printf '  VmRSS %s MiB, PSS %s MiB (anonymous %s MiB), USS %s MiB (goal: under 40 MiB)\n' \
    "$(mib "$idle_rss")" "$(mib "$idle_pss")" "$(mib "$idle_anon")" "$(mib "$idle_uss")"
echo "  (the simulated peers are Qt programs too: PSS and USS leave out part of the library pages they share; VmRSS counts them whole)"

awk -v mib="$job_mib" -v t0="$t0" -v t1="$t1" -v cpu=$((ticks1 - ticks0)) -v hz="$tick_rate" \
    -v idle="$idle_rss" -v after="$after_rss" -v peak="$peak_rss" -v from="$serve_from" -v to="$serve_to" \
    -v cfrom="${cache_from:-}" -v cto="${cache_to:-}" '
    NR == 1 || $2 < lo { lo = $2 } NR == 1 || $2 > hi { hi = $2 } { last = $2; n++ }
    NR == 1 || $3 < plo { plo = $3 } NR == 1 || $3 > phi { phi = $3 } { plast = $3 }
    END {
        wall = t1 - t0; sec = cpu / hz
        printf "a %d MiB job, cached and served to the unit through relay and proxy (%d samples):\n", mib, n
        printf "  VmRSS: min %.1f, max %.1f, last %.1f MiB (idle before %.1f, after %.1f MiB)\n", lo / 1024, hi / 1024, last / 1024, idle / 1024, after / 1024
        printf "  VmRSS max above idle: %.1f MiB while %d MiB went through (goal: flat)\n", (hi - idle) / 1024, mib
        printf "  PSS:   min %.1f, max %.1f, last %.1f MiB\n", plo / 1024, phi / 1024, plast / 1024
        # The kernel keeps its high-water mark a little lazily: the samples may top it.
        printf "  peak VmRSS over the whole run (VmHWM or the samples): %.1f MiB\n", (peak > hi ? peak : hi) / 1024
        printf "  CPU: %.2f s user+sys over %.2f s = %.0f%% of one core\n", sec, wall, 100 * sec / wall
        printf "  throughput, connect to the unit verified the file: %.1f MiB/s (%.2f s)\n", mib / wall, wall
        if (cto != "" && cfrom != "")
            printf "  caching alone (download and validation): %.1f MiB/s (%.2f s)\n", mib / (cto - cfrom), cto - cfrom
        if (to != "" && from != "")
            printf "  serving alone (the unit'"'"'s last fetch): %.1f MiB/s (%.2f s)\n", mib / (to - from), to - from
    }' "$work/samples"

#!/usr/bin/env bash
# Local proxy throughput and memory: one 1 GiB file fetched through kestrova-serve
# from a cache folder filled by kestrova-fetch, beside the same file served by
# nginx on loopback; then the peak memory of kestrova-serve while a client reads
# that file slowly; then CLIENTS clients fetching a MANY_MIB file at once through
# each (aggregate throughput, and the peak memory of a fresh kestrova-serve).
# Everything lives in a temporary folder removed afterwards.
#   BUILD_DIR=build bash bench/run.sh serve    (SIZE_MIB=1024, RUNS=3, SLOW_RATE=20M, SLOW_SECONDS=10,
#                                               CLIENTS=200, MANY_MIB=32, CLIENT_PROCS=8,
#                                               PAIRS=5)
set -euo pipefail

source "$(dirname "$0")/../lib.sh"
bench_setup
fetch="$build/bin/kestrova-fetch"
serve="$build/bin/kestrova-serve"
size_mib="${SIZE_MIB:-1024}"
runs="${RUNS:-3}"
slow_rate="${SLOW_RATE:-20M}"
slow_seconds="${SLOW_SECONDS:-10}"
clients="${CLIENTS:-200}"
many_mib="${MANY_MIB:-32}"
client_procs="${CLIENT_PROCS:-8}"
pairs="${PAIRS:-5}"
bench_require "$fetch" "$serve"

mkdir -p "$work/www" "$work/cache"
echo "making a ${size_mib} MiB file..."
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/www/data.bin"
md5sum "$work/www/data.bin" | cut -c1-32 | tr -d '\n' >"$work/www/data.bin.md5"
head -c "$((many_mib * 1048576))" /dev/urandom >"$work/www/many.bin"
md5sum "$work/www/many.bin" | cut -c1-32 | tr -d '\n' >"$work/www/many.bin.md5"

bench_start_nginx "$work/www" 1

url="http://127.0.0.1:$nginx_port/data.bin"
many_url="http://127.0.0.1:$nginx_port/many.bin"
echo "filling the cache with kestrova-fetch..."
"$fetch" --folder "$work/cache" --timeout 1200 "$url" "$many_url" >/dev/null

"$serve" --folder "$work/cache" --port 0 >"$work/serve.out" 2>&1 &
serve_pid=$!
bench_track "$serve_pid"
serve_port="$(bench_wait_listening "$work/serve.out")"

# Bytes per second of one whole download, best of the runs.
best_speed() {
    local best=0 speed
    for _ in $(seq "$runs"); do
        speed="$(curl -s -o /dev/null -w '%{speed_download}' "$@")"
        speed="${speed%.*}"
        [ "$speed" -gt "$best" ] && best="$speed"
    done
    echo "$best"
}

# Warm the page cache for both files so that both runs read from memory.
cat "$work/www/data.bin" "$work/cache/content1" >/dev/null

nginx_speed="$(best_speed "$url")"
proxy_speed="$(best_speed -x "http://127.0.0.1:$serve_port" "$url")"
check="$(curl -s -x "http://127.0.0.1:$serve_port" "$url" | md5sum | cut -c1-32)"
[ "$check" = "$(cat "$work/www/data.bin.md5")" ] || { echo "the proxy served other bytes" >&2; exit 1; }

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$serve_pid/status"; }
hwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$serve_pid/status"; }
rss_before="$(rss_kib)"
peak_slow=0
curl -s -o /dev/null --limit-rate "$slow_rate" --max-time "$slow_seconds" -x "http://127.0.0.1:$serve_port" "$url" &
slow_pid=$!
while kill -0 "$slow_pid" 2>/dev/null; do
    now="$(rss_kib)"
    [ "$now" -gt "$peak_slow" ] && peak_slow="$now"
    sleep 0.2
done
wait "$slow_pid" 2>/dev/null || true

awk -v n="$nginx_speed" -v p="$proxy_speed" -v size="$size_mib" 'BEGIN {
    printf "file size:                 %d MiB\n", size
    printf "nginx (loopback):          %.1f MiB/s\n", n / 1048576
    printf "kestrova-serve (proxy):    %.1f MiB/s\n", p / 1048576
    printf "ratio proxy / nginx:       %.2f\n", p / n
}'
echo "kestrova-serve RSS before slow read:  $((rss_before / 1024)) MiB"
echo "kestrova-serve peak RSS, slow reader: $((peak_slow / 1024)) MiB (client at $slow_rate/s for ${slow_seconds} s)"
echo "kestrova-serve high-water RSS overall: $(($(hwm_kib) / 1024)) MiB"

# Many clients at once: CLIENT_PROCS curl processes share the CLIENTS transfers,
# each process running its share in parallel. Prints the aggregate bytes per
# second over the wall time; fails unless every transfer got the whole file.
many_clients() {
    local per=$(((clients + client_procs - 1) / client_procs)) left="$clients" n i start end pids=()
    rm -f "$work"/many-*.out
    start="$(date +%s.%N)"
    for i in $(seq "$client_procs"); do
        n=$((left < per ? left : per))
        [ "$n" -le 0 ] && break
        left=$((left - n))
        for _ in $(seq "$n"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$many_url"; done >"$work/many-$i.cfg"
        curl -s -Z --parallel-max "$n" -w "%{size_download}\n" "$@" -K "$work/many-$i.cfg" >"$work/many-$i.out" 2>/dev/null &
        pids+=($!)
    done
    wait "${pids[@]}"
    end="$(date +%s.%N)"
    local got
    got="$(cat "$work"/many-*.out | awk '{s += $1} END {printf "%.0f\n", s}')"
    [ "$got" -eq "$((clients * many_mib * 1048576))" ] || { echo "$clients clients got $got bytes" >&2; exit 1; }
    awk -v b="$got" -v s="$start" -v e="$end" 'BEGIN {printf "%.0f\n", b / (e - s)}'
}

# A fresh kestrova-serve, so that its high-water mark is this run's alone.
kill "$serve_pid" 2>/dev/null || true
wait "$serve_pid" 2>/dev/null || true
"$serve" --folder "$work/cache" --port 0 >"$work/serve2.out" 2>&1 &
serve_pid=$!
bench_track "$serve_pid"
serve_port="$(bench_wait_listening "$work/serve2.out")"
check="$(curl -s -x "http://127.0.0.1:$serve_port" "$many_url" | md5sum | cut -c1-32)"
[ "$check" = "$(cat "$work/www/many.bin.md5")" ] || { echo "the proxy served other bytes" >&2; exit 1; }
cat "$work/www/many.bin" "$work"/cache/content* >/dev/null

# Side by side in pairs: nginx, then kestrova-serve, PAIRS times in turns, so
# that neither side gets the quieter moments; the ratio of each pair, and the
# median of those ratios (and of each side's rates).
ratios=()
nginx_rates=()
proxy_rates=()
for i in $(seq "$pairs"); do
    n="$(many_clients)"
    p="$(many_clients -x "http://127.0.0.1:$serve_port")"
    nginx_rates+=("$n")
    proxy_rates+=("$p")
    ratios+=("$(awk -v n="$n" -v p="$p" 'BEGIN {printf "%.3f\n", p / n}')")
    awk -v i="$i" -v n="$n" -v p="$p" 'BEGIN {
        printf "  pair %d: nginx %.1f MiB/s, kestrova-serve %.1f MiB/s, ratio %.2f\n", i, n / 1048576, p / 1048576, p / n
    }'
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
awk -v n="$(median "${nginx_rates[@]}")" -v p="$(median "${proxy_rates[@]}")" -v r="$(median "${ratios[@]}")" \
    -v c="$clients" -v size="$many_mib" -v pairs="$pairs" 'BEGIN {
    printf "%d clients at once, %d MiB each (median of %d pairs, in turns):\n", c, size, pairs
    printf "  nginx (loopback):        %.1f MiB/s aggregate\n", n / 1048576
    printf "  kestrova-serve (proxy):  %.1f MiB/s aggregate\n", p / 1048576
    printf "  ratio proxy / nginx:     %.2f (median of the pairs\047 ratios)\n", r
}'
echo "  kestrova-serve peak RSS:  $(($(hwm_kib) / 1024)) MiB"

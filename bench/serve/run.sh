#!/usr/bin/env bash
# Local proxy throughput and memory: one 1 GiB file fetched through kestrova-serve
# from a cache folder filled by kestrova-fetch, beside the same file served by
# nginx on loopback; then the peak memory of kestrova-serve while a client reads
# that file slowly. Everything lives in a temporary folder removed afterwards.
#   BUILD_DIR=build bash bench/run.sh serve    (SIZE_MIB=1024, RUNS=3, SLOW_RATE=20M, SLOW_SECONDS=10)
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$repo/build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
fetch="$build/bin/kestrova-fetch"
serve="$build/bin/kestrova-serve"
size_mib="${SIZE_MIB:-1024}"
runs="${RUNS:-3}"
slow_rate="${SLOW_RATE:-20M}"
slow_seconds="${SLOW_SECONDS:-10}"

for tool in "$fetch" "$serve"; do
    if [ ! -x "$tool" ]; then
        echo "missing $tool: build first (cmake --build $build)" >&2
        exit 1
    fi
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
if [ ! -x "$nginx_bin" ] || ! command -v curl >/dev/null; then
    echo "nginx and curl are needed (bash scripts/setup.sh)" >&2
    exit 1
fi

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

mkdir -p "$work/www" "$work/logs" "$work/cache"
echo "making a ${size_mib} MiB file..."
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/www/data.bin"
md5sum "$work/www/data.bin" | cut -c1-32 | tr -d '\n' >"$work/www/data.bin.md5"

nginx_port="$(free_port)"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/logs;
    proxy_temp_path $work/logs;
    fastcgi_temp_path $work/logs;
    uwsgi_temp_path $work/logs;
    scgi_temp_path $work/logs;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/data.bin.md5" && break
    sleep 0.1
done

url="http://127.0.0.1:$nginx_port/data.bin"
echo "filling the cache with kestrova-fetch..."
"$fetch" --folder "$work/cache" --timeout 1200 "$url" >/dev/null

serve_port="$(free_port)"
"$serve" --folder "$work/cache" --port "$serve_port" >"$work/serve.out" 2>&1 &
serve_pid=$!
pids+=("$serve_pid")
for _ in $(seq 100); do
    grep -q '^listening' "$work/serve.out" && break
    sleep 0.1
done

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

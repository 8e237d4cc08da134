#!/usr/bin/env bash
# Download cache throughput: kestrova-fetch beside curl on one 1 GiB file from a
# local nginx, and MD5 validation (paced as the cache runs it, and unpaced)
# beside md5sum. Everything lives in a temporary folder that is removed after.
#   BUILD_DIR=build bash bench/run.sh cache       (SIZE_MIB=1024 by default)
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$repo/build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
fetch="$build/bin/kestrova-fetch"
md5bench="$build/bin/kestrova-md5bench"
size_mib="${SIZE_MIB:-1024}"

for tool in "$fetch" "$md5bench"; do
    if [ ! -x "$tool" ]; then
        echo "missing $tool: build first (cmake --build $build)" >&2
        exit 1
    fi
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
if [ ! -x "$nginx_bin" ]; then
    echo "nginx is not installed (bash scripts/setup.sh)" >&2
    exit 1
fi

work="$(mktemp -d)"
chmod 755 "$work"
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs"
echo "making a ${size_mib} MiB file..."
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/www/data.bin"
md5sum "$work/www/data.bin" | cut -c1-32 | tr -d '\n' >"$work/www/data.bin.md5"
cp "$work/www/data.bin" "$work/www/plain.bin" # no checksum: a pure download

# A free loopback port: nginx is started on a random one until it holds.
start_nginx() {
    local port="$1"
    local user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user root;"
    cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 2;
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
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
    "$nginx_bin" -p "$work" -c "$work/nginx.conf" 2>>"$work/logs/start.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        if ! kill -0 "$nginx_pid" 2>/dev/null; then
            nginx_pid=""
            return 1
        fi
        curl -s -o /dev/null "http://127.0.0.1:$port/data.bin.md5" && return 0
        sleep 0.1
    done
    return 1
}
port=""
for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    if start_nginx "$candidate"; then
        port="$candidate"
        break
    fi
done
if [ -z "$port" ]; then
    echo "nginx did not start:" >&2
    cat "$work/logs/start.log" "$work/logs/error.log" >&2 2>/dev/null || true
    exit 1
fi

now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / 1048576 / s }'; }
bytes=$((size_mib * 1048576))

# Warm the page cache so that neither client reads the disk.
cat "$work/www/plain.bin" >/dev/null

t0=$(now)
curl -s -o "$work/curl.out" "http://127.0.0.1:$port/plain.bin"
t1=$(now)
curl_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
rm -f "$work/curl.out"
# The link alone, with no file written: the ceiling for both clients.
t0=$(now)
curl -s -o /dev/null "http://127.0.0.1:$port/plain.bin"
t1=$(now)
null_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

t0=$(now)
"$fetch" --folder "$work/cache" --probe "http://127.0.0.1:$port/" --timeout 600 \
    "http://127.0.0.1:$port/plain.bin" >"$work/fetch.log"
t1=$(now)
fetch_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
if ! cmp -s "$work/www/plain.bin" "$work/cache/content1"; then
    echo "kestrova-fetch: downloaded file differs" >&2
    exit 1
fi
rm -rf "$work/cache"

curl_rate=$(rate "$bytes" "$curl_s")
fetch_rate=$(rate "$bytes" "$fetch_s")
printf 'download %d MiB: curl %.2f s (%s MiB/s), kestrova-fetch %.2f s (%s MiB/s), ratio fetch/curl %s\n' \
    "$size_mib" "$curl_s" "$curl_rate" "$fetch_s" "$fetch_rate" \
    "$(awk -v a="$fetch_rate" -v b="$curl_rate" 'BEGIN { printf "%.2f", a / b }')"
printf 'link alone: curl to /dev/null %.2f s (%s MiB/s)\n' "$null_s" "$(rate "$bytes" "$null_s")"

t0=$(now)
md5sum "$work/www/data.bin" >/dev/null
t1=$(now)
md5_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
paced="$("$md5bench" "$work/www/data.bin" "$work/www/data.bin.md5" 20)"
unpaced="$("$md5bench" "$work/www/data.bin" "$work/www/data.bin.md5" 0)"
printf 'validation %d MiB: md5sum %.2f s (%s MiB/s); paced (20 ms) %s; unpaced %s\n' \
    "$size_mib" "$md5_s" "$(rate "$bytes" "$md5_s")" "$paced" "$unpaced"

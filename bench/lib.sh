# Shared pieces of the benchmark scripts; sourced, not run.
#   bench_setup            sets $repo, $build and $work (a temporary folder removed at exit)
#   bench_require TOOL...  fails unless every program is there
#   bench_track PID        stops that process at exit
#   bench_start_nginx ROOT WORKERS
#                          serves ROOT from nginx on a free loopback port: sets $nginx_port
#   bench_wait_listening LOG
#                          waits for "listening PORT" in LOG: prints PORT
#   bench_keep_logs        an EXIT trap in place of bench_cleanup: first copies
#                          $work/logs, $work/samples and the profile's Log.txt to
#                          $KEEP_LOGS when that is set

bench_pids=()

bench_cleanup() {
    for pid in "${bench_pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    [ -n "${work:-}" ] && rm -rf "$work"
}

bench_keep_logs() {
    if [ -n "${KEEP_LOGS:-}" ]; then
        mkdir -p "$KEEP_LOGS"
        cp -r "$work/logs/." "$KEEP_LOGS/"
        cp "$work/samples" "$work/profile/Log.txt" "$KEEP_LOGS/" 2>/dev/null || true
    fi
    bench_cleanup
}

bench_setup() {
    repo="$(cd "$(dirname "${BASH_SOURCE[1]}")/../.." && pwd)"
    build="${BUILD_DIR:-$repo/build}"
    case "$build" in /*) ;; *) build="$repo/$build" ;; esac
    work="$(mktemp -d)"
    chmod 755 "$work" # nginx's workers read below it
    mkdir -p "$work/logs"
    trap bench_cleanup EXIT
}

bench_require() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "$tool" ]; then
            echo "missing $tool: build first (cmake --build $build) or run bash scripts/setup.sh" >&2
            exit 1
        fi
    done
}

bench_track() {
    bench_pids+=("$1")
}

# nginx as a plain process with a configuration of our own, never as a system
# service. It is started on random ports until one holds.
bench_start_nginx() {
    local root="$1" workers="$2" nginx_bin user_line="" port pid
    nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
    bench_require "$nginx_bin" curl
    [ "$(id -u)" -eq 0 ] && user_line="user root;"
    for _ in $(seq 20); do
        port=$((20000 + RANDOM % 40000))
        cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes $workers;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 1024; }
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
        root $root;
    }
}
CONF
        "$nginx_bin" -p "$work" -c "$work/nginx.conf" 2>>"$work/logs/start.log" &
        pid=$!
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
                bench_track "$pid"
                nginx_port="$port"
                return 0
            fi
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    echo "nginx did not start:" >&2
    cat "$work/logs/start.log" "$work/logs/error.log" >&2 2>/dev/null || true
    exit 1
}

bench_wait_listening() {
    local log="$1" port=""
    for _ in $(seq 100); do
        port="$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$log" | head -1)"
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    echo "no 'listening' line in $log" >&2
    return 1
}

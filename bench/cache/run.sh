#!/usr/bin/env bash
# Download cache throughput: kestrova-fetch beside curl on one 1 GiB file from a
# local nginx, as time ratios beside their goals: the download alone (no ".md5"
# companion) and the whole job (download and validation against the ".md5"
# companion), each against curl's plain download to a file; then MD5
# validation (paced as the cache runs it, and unpaced) beside md5sum.
# Everything lives in a temporary folder that is removed after.
#   BUILD_DIR=build bash bench/run.sh cache       (SIZE_MIB=1024, RUNS=5 by default)
set -euo pipefail

source "$(dirname "$0")/../lib.sh"
bench_setup
fetch="$build/bin/kestrova-fetch"
md5bench="$build/bin/kestrova-md5bench"
size_mib="${SIZE_MIB:-1024}"
bench_require "$fetch" "$md5bench"

mkdir -p "$work/www"
echo "making a ${size_mib} MiB file..."
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/www/data.bin"
md5sum "$work/www/data.bin" | cut -c1-32 | tr -d '\n' >"$work/www/data.bin.md5"
cp "$work/www/data.bin" "$work/www/plain.bin" # no checksum: a pure download

bench_start_nginx "$work/www" 2
port="$nginx_port"

now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / 1048576 / s }'; }
bytes=$((size_mib * 1048576))

# Warm the page cache so that neither client reads the disk, and let the disk
# write out the files just made, so that their writing weighs on no run.
cat "$work/www/plain.bin" >/dev/null
sync

# Each figure is the median of RUNS runs (5 by default), the clients taking
# turns so that a busy moment of the machine weighs on both alike.
runs="${RUNS:-5}"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
curl_times=() null_times=() fetch_times=() job_times=()
for _ in $(seq "$runs"); do
    sync
    t0=$(now)
    curl -s -o "$work/curl.out" "http://127.0.0.1:$port/plain.bin"
    curl_times+=("$(since "$t0")")
    rm -f "$work/curl.out"

    # The link alone, with no file written: the ceiling for both clients.
    t0=$(now)
    curl -s -o /dev/null "http://127.0.0.1:$port/plain.bin"
    null_times+=("$(since "$t0")")

    # The download alone: no ".md5" companion, so nothing to hash.
    sync
    t0=$(now)
    "$fetch" --folder "$work/cache" --probe "http://127.0.0.1:$port/" --timeout 600 \
        "http://127.0.0.1:$port/plain.bin" >"$work/fetch.log"
    fetch_times+=("$(since "$t0")")
    if ! cmp -s "$work/www/plain.bin" "$work/cache/content1"; then
        echo "kestrova-fetch: downloaded file differs" >&2
        exit 1
    fi
    rm -rf "$work/cache"

    # The whole job: the file with its ".md5" companion, downloaded and
    # validated.
    sync
    t0=$(now)
    "$fetch" --folder "$work/cache" --probe "http://127.0.0.1:$port/" --timeout 600 \
        "http://127.0.0.1:$port/data.bin" >"$work/job.log"
    job_times+=("$(since "$t0")")
    if ! grep -q 'status="success"' "$work/job.log" || ! cmp -s "$work/www/data.bin" "$work/cache/content1"; then
        echo "kestrova-fetch: the job with its checksum did not succeed" >&2
        cat "$work/job.log" >&2
        exit 1
    fi
    rm -rf "$work/cache"
done
curl_s=$(printf '%s\n' "${curl_times[@]}" | median)
null_s=$(printf '%s\n' "${null_times[@]}" | median)
fetch_s=$(printf '%s\n' "${fetch_times[@]}" | median)
job_s=$(printf '%s\n' "${job_times[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf 'download alone %d MiB (median of %d): curl %.2f s (%s MiB/s), kestrova-fetch %.2f s (%s MiB/s), time fetch/curl %s (goal: at most 0.6)\n' \
    "$size_mib" "$runs" "$curl_s" "$(rate "$bytes" "$curl_s")" "$fetch_s" "$(rate "$bytes" "$fetch_s")" \
    "$(ratio "$fetch_s" "$curl_s")"
printf 'link alone: curl to /dev/null %.2f s (%s MiB/s)\n' "$null_s" "$(rate "$bytes" "$null_s")"
printf 'whole job %d MiB (download + validation, median of %d): kestrova-fetch %.2f s, curl plain download %.2f s, time job/curl %s (goal: at most 1.3)\n' \
    "$size_mib" "$runs" "$job_s" "$curl_s" "$(ratio "$job_s" "$curl_s")"

t0=$(now)
md5sum "$work/www/data.bin" >/dev/null
t1=$(now)
md5_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
paced="$("$md5bench" "$work/www/data.bin" "$work/www/data.bin.md5" 20)"
unpaced="$("$md5bench" "$work/www/data.bin" "$work/www/data.bin.md5" 0)"
printf 'validation %d MiB: md5sum %.2f s (%s MiB/s); paced (20 ms) %s; unpaced %s\n' \
    "$size_mib" "$md5_s" "$(rate "$bytes" "$md5_s")" "$paced" "$unpaced"

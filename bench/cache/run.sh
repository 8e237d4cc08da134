#!/usr/bin/env bash
# Download cache throughput: kestrova-fetch beside curl on one 1 GiB file from a
# local nginx, the whole job (download and validation against the ".md5"
# companion) beside curl's plain download, and MD5 validation (paced as the cache runs it, and unpaced)
# beside md5sum. Everything lives in a temporary folder that is removed after.
#   BUILD_DIR=build bash bench/run.sh cache       (SIZE_MIB=1024 by default)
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

# The whole job: the file with its ".md5" companion, downloaded and validated,
# against curl's plain download of the same bytes.
t0=$(now)
"$fetch" --folder "$work/cache" --probe "http://127.0.0.1:$port/" --timeout 600 \
    "http://127.0.0.1:$port/data.bin" >"$work/job.log"
t1=$(now)
job_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
if ! grep -q 'status="success"' "$work/job.log" || ! cmp -s "$work/www/data.bin" "$work/cache/content1"; then
    echo "kestrova-fetch: the job with its checksum did not succeed" >&2
    cat "$work/job.log" >&2
    exit 1
fi
rm -rf "$work/cache"
printf 'whole job %d MiB (download + validation): kestrova-fetch %.2f s, curl plain download %.2f s, ratio job/curl %s (goal: at most 1.3)\n' \
    "$size_mib" "$job_s" "$curl_s" "$(awk -v a="$job_s" -v b="$curl_s" 'BEGIN { printf "%.2f", a / b }')"

t0=$(now)
md5sum "$work/www/data.bin" >/dev/null
t1=$(now)
md5_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
paced="$("$md5bench" "$work/www/data.bin" "$work/www/data.bin.md5" 20)"
unpaced="$("$md5bench" "$work/www/data.bin" "$work/www/data.bin.md5" 0)"
printf 'validation %d MiB: md5sum %.2f s (%s MiB/s); paced (20 ms) %s; unpaced %s\n' \
    "$size_mib" "$md5_s" "$(rate "$bytes" "$md5_s")" "$paced" "$unpaced"

#!/usr/bin/env bash
# Times `cargobox unpack` on a 1 GiB package beside `sha1sum` of the same
# bytes plus `tar -x` of the same tar, and prints the ratio (goal: 1.25 or less).
# The commands run in turns, several times (the order changing from run to
# run), each after a `sync` outside its timing, so that no command pays for
# the write-back of another; the figures are the medians of the runs.
# Then the peak memory of `cargobox verify` and `cargobox unpack`, on this
# package and on one of a single block of 2 GiB - 1 byte (goal: under 64 MiB).
#   bash bench/run.sh package        (BUILD_DIR picks the build, default build)
#   PACKAGE_MIB=256 bash bench/run.sh package   for a smaller package
#   RUNS=7 bash bench/run.sh package            for more runs (default 5)
# Last, the program's own peak memory on the storage road (program-memory.sh;
# PROGRAM_MEMORY=0 leaves it out).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
mib="${PACKAGE_MIB:-1024}"
runs="${RUNS:-5}"

if [ ! -x "$build/bin/cargobox" ] || [ ! -x "$build/bin/kestrova-sim-package" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target cargobox kestrova-sim-package >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/cargobox-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Content: three quarters in 16 MiB files, the rest in 64 KiB files.
big=$((mib * 3 / 4 / 16))
small=$(((mib - big * 16) * 16))
mkdir -p "$work/src/Content/big" "$work/src/Content/small"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/random"
offset=0
for i in $(seq 1 "$big"); do
    dd if="$work/random" of="$work/src/Content/big/$i.bin" bs=1M skip=$offset count=16 status=none
    offset=$((offset + 16))
done
split -b 65536 -a 6 --additional-suffix=.bin <(tail -c +$((offset * 1024 * 1024 + 1)) "$work/random") \
    "$work/src/Content/small/"
rm "$work/random"
tar -cf "$work/content.tar" -C "$work/src" Content
rm -rf "$work/src"
"$build/bin/kestrova-sim-package" "$work/content.tar" "$work/content.pkg"

now() { date +%s.%N; }
# Warm the page cache so that every command reads from memory.
cat "$work/content.pkg" "$work/content.tar" > /dev/null

# One run: sha1sum, tar -x and cargobox unpack, in the order given, each into
# an empty folder and after the disk has taken what the one before wrote.
run() {
    rm -rf "$work/tar-out" "$work/cargobox-out"
    mkdir -p "$work/tar-out" "$work/cargobox-out"
    local sha=0 tarx=0 cb=0 t0 t1
    for command in "$@"; do
        sync
        t0=$(now)
        case "$command" in
        sha) sha1sum "$work/content.pkg" > /dev/null ;;
        tar) tar -xf "$work/content.tar" -C "$work/tar-out" ;;
        cargobox) "$build/bin/cargobox" unpack "$work/content.pkg" "$work/cargobox-out" > "$work/report.txt" 2>/dev/null ;;
        esac
        t1=$(now)
        case "$command" in
        sha) sha=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }') ;;
        tar) tarx=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }') ;;
        cargobox) cb=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }') ;;
        esac
    done
    grep -q "^File is valid$" "$work/report.txt" || { echo "cargobox did not accept the package" >&2; cat "$work/report.txt" >&2; exit 1; }
    echo "$sha $tarx $cb"
}

: > "$work/runs.txt"
for i in $(seq 1 "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
        run sha tar cargobox >> "$work/runs.txt"
    else
        run cargobox sha tar >> "$work/runs.txt"
    fi
done
diff -rq "$work/tar-out" "$work/cargobox-out" > /dev/null || { echo "unpacked trees differ"; exit 1; }
sync

# Peak resident memory, in KiB, of a command.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# A package of one block as large as the block size may be (2^31 - 1 bytes):
# the whole archive in it, its digest streamed.
python3 - "$work/content.tar" "$work/one-block.pkg" <<'EOF'
import hashlib, struct, sys
tar, out = sys.argv[1], sys.argv[2]
block = 2**31 - 1
strings = b"format=map\0"
area = struct.pack("<II", 1, len(strings)) + strings
parameter = b"bs=%d\0" % block
digest = hashlib.sha1(area)
with open(tar, "rb") as f:
    for piece in iter(lambda: f.read(1 << 20), b""):
        digest.update(piece)
import os
size = len(area) + os.path.getsize(tar)
with open(out, "wb") as o, open(tar, "rb") as f:
    o.write(b"_unprot_" + struct.pack("<II", 1, len(parameter)) + parameter + struct.pack("<Q", size))
    o.write(digest.digest() + area)
    for piece in iter(lambda: f.read(1 << 20), b""):
        o.write(piece)
EOF
rm -rf "$work/cargobox-out" && mkdir -p "$work/cargobox-out"
verify_kib=$(peak "$build/bin/cargobox" verify "$work/content.pkg")
unpack_kib=$(peak "$build/bin/cargobox" unpack "$work/content.pkg" "$work/cargobox-out")
rm -rf "$work/cargobox-out" && mkdir -p "$work/cargobox-out"
"$build/bin/cargobox" verify "$work/one-block.pkg" 2>/dev/null | grep -q "^File is valid$" ||
    { echo "cargobox did not accept the one-block package"; exit 1; }
block_verify_kib=$(peak "$build/bin/cargobox" verify "$work/one-block.pkg")
block_unpack_kib=$(peak "$build/bin/cargobox" unpack "$work/one-block.pkg" "$work/cargobox-out")

awk -v size="$(stat -c %s "$work/content.pkg")" -v files="$((big + small))" -v runs="$runs" \
    -v vk="$verify_kib" -v uk="$unpack_kib" -v bvk="$block_verify_kib" -v buk="$block_unpack_kib" '
function median(a, n,    i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ n++; sha[n] = $1; tarx[n] = $2; cb[n] = $3; both[n] = $1 + $2; ratio[n] = $3 / ($1 + $2); untar[n] = $3 / $2 }
END {
    printf "package:            %.0f MiB, %d files, %d runs in turns (medians)\n", size / 1048576, files, runs;
    printf "sha1sum:            %.3f s\n", median(sha, n);
    printf "tar -x:             %.3f s\n", median(tarx, n);
    printf "sha1sum + tar -x:   %.3f s\n", median(both, n);
    c = median(cb, n);
    printf "cargobox unpack:    %.3f s (%.0f MiB/s)\n", c, size / 1048576 / c;
    printf "ratio:              %.2f (median of the runs; goal 1.25 or less)\n", median(ratio, n);
    printf "against tar -x:     %.2f (median of the runs)\n", median(untar, n);
    printf "peak memory:        verify %.1f MiB, unpack %.1f MiB (goal under 64 MiB)\n", vk / 1024, uk / 1024;
    printf "one 2 GiB block:    verify %.1f MiB, unpack %.1f MiB (goal under 64 MiB)\n", bvk / 1024, buk / 1024;
}' "$work/runs.txt"

if [ "${PROGRAM_MEMORY:-1}" != 0 ]; then
    BUILD_DIR="$build" bash "$root/bench/package/program-memory.sh"
fi

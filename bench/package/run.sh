#!/usr/bin/env bash
# Times `cargobox unpack` on a 1 GiB package beside `sha1sum` of the same
# bytes plus `tar -x` of the same tar, and prints the ratio (goal: 1.25 or less).
#   bash bench/run.sh package        (BUILD_DIR picks the build, default build)
#   PACKAGE_MIB=256 bash bench/run.sh package   for a smaller package
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
mib="${PACKAGE_MIB:-1024}"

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

mkdir -p "$work/tar-out" "$work/cargobox-out"
t0=$(now); sha1sum "$work/content.pkg" > /dev/null; t1=$(now)
tar -xf "$work/content.tar" -C "$work/tar-out"; t2=$(now)
"$build/bin/cargobox" unpack "$work/content.pkg" "$work/cargobox-out" > "$work/report.txt"; t3=$(now)

grep -q "^File is valid$" "$work/report.txt" || { echo "cargobox did not accept the package"; cat "$work/report.txt"; exit 1; }
diff -rq "$work/tar-out" "$work/cargobox-out" > /dev/null || { echo "unpacked trees differ"; exit 1; }

awk -v s="$t0" -v a="$t1" -v b="$t2" -v c="$t3" -v size="$(stat -c %s "$work/content.pkg")" -v files="$((big + small))" 'BEGIN {
    sha = a - s; tarx = b - a; cb = c - b;
    printf "package:            %.0f MiB, %d files\n", size / 1048576, files;
    printf "sha1sum:            %.3f s\n", sha;
    printf "tar -x:             %.3f s\n", tarx;
    printf "sha1sum + tar -x:   %.3f s\n", sha + tarx;
    printf "cargobox unpack:    %.3f s (%.0f MiB/s)\n", cb, size / 1048576 / cb;
    printf "ratio:              %.2f (goal 1.25 or less)\n", cb / (sha + tarx);
}'

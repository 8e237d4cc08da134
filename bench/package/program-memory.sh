#!/usr/bin/env bash
# The program's peak memory (VmHWM of KestrovaDesk) while it installs one
# content package onto a storage unit, on the whole road (simulated maker
# services, a storage unit's volume as a folder, the real program); goal:
# under 64 MiB for every package:
#   1. one block of 2 040 MiB of tar (bs = 2^31 - 1: the block is held back
#      until its digest matches only up to 16 MiB, larger ones stream);
#   2. 200 000 files of 200-character names: more than the unit's record can
#      name, refused (20006) once the package has been read through;
#   3. 58 000 files of 250-character names: the record (16 MiB) at its bound;
#   4. 200 000 files of 55-character names: the record's file count at its bound.
#   bash bench/package/program-memory.sh     (BUILD_DIR picks the build, default build;
#                                             BLOCK_MIB=256 for a smaller first package)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
block_mib="${BLOCK_MIB:-2040}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kestrova-storage-memory kestrova-sim-package >/dev/null
bench="$build/bin/kestrova-storage-memory"
work="$(mktemp -d "${TMPDIR:-/tmp}/program-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One block: the whole archive in a block whose size is the largest allowed.
mkdir -p "$work/src/big"
files=$(((block_mib + 135) / 136))
for i in $(seq 1 "$files"); do
    head -c $((block_mib / files * 1048576)) /dev/urandom >"$work/src/big/$i.bin"
done
tar -cf "$work/block.tar" -C "$work/src" big
rm -rf "$work/src"
python3 - "$work/block.tar" "$work/block.pkg" <<'PY'
import hashlib, os, struct, sys
tar, out = sys.argv[1], sys.argv[2]
block = 2**31 - 1
strings = b"format=map\0"
area = struct.pack("<II", 1, len(strings)) + strings
parameter = b"bs=%d\0" % block
size = len(area) + os.path.getsize(tar)
assert size <= block
digest = hashlib.sha1(area)
with open(tar, "rb") as f:
    for piece in iter(lambda: f.read(1 << 20), b""):
        digest.update(piece)
with open(out, "wb") as o, open(tar, "rb") as f:
    o.write(b"_unprot_" + struct.pack("<II", 1, len(parameter)) + parameter + struct.pack("<Q", size))
    o.write(digest.digest() + area)
    for piece in iter(lambda: f.read(1 << 20), b""):
        o.write(piece)
PY
rm "$work/block.tar"

# COUNT empty files whose paths are LENGTH characters long, in one folder, by GNU tar.
names() { # NAME COUNT LENGTH
    python3 - "$work/src-$1/names" "$2" "$3" <<'PY'
import os, sys
folder, count, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder)
stem = length - len("names/") - 8
for i in range(count):
    open(os.path.join(folder, "%08d" % i + "n" * stem), "w").close()
PY
    tar -cf "$work/$1.tar" -C "$work/src-$1" names
    rm -rf "$work/src-$1"
    "$build/bin/kestrova-sim-package" "$work/$1.tar" "$work/$1.pkg" >/dev/null
    rm "$work/$1.tar"
}
names refused 200000 200
names long 58000 250
names many 200000 55

run() { # LABEL PACKAGE
    local result
    result="$("$bench" "$2" 2>/dev/null)" || { echo "$1: the road failed"; echo "$result"; exit 1; }
    local state peak job
    state="$(sed -n 's/^state //p' <<<"$result")"
    peak="$(sed -n 's/^peak \([0-9]*\) KiB/\1/p' <<<"$result")"
    job="$(sed -n 's/^job //p' <<<"$result" | sed 's/.*|//' | cut -c1-110)"
    awk -v l="$1" -v s="$state" -v p="$peak" -v j="$job" \
        'BEGIN { printf "%-34s %6.1f MiB  %s\n%-34s %s\n", l, p / 1024, s, "", j }'
}
echo "program peak memory (VmHWM; goal under 64 MiB):"
run "one block of $block_mib MiB:" "$work/block.pkg"
run "200 000 names of 200 characters:" "$work/refused.pkg"
run "58 000 names of 250 characters:" "$work/long.pkg"
run "200 000 names of 55 characters:" "$work/many.pkg"

#!/usr/bin/env bash
# Bytes written into a card's image per file, as the card's installer writes:
# sparse 2 GB and 8 GB ext3 images made by mke2fs, 1000 files of 100 bytes
# and 100 files of 100 KiB in one job (a package), then 100 files of 100
# bytes one per job (plain files). Each line sets the bytes against the
# file's own blocks plus its inode's and its folder's block (goal: under 2x).
#   BUILD_DIR=build bash bench/run.sh card
set -euo pipefail

source "$(dirname "$0")/../lib.sh"
bench_setup
bench="$build/bin/kestrova-cardbench"
bench_require "$bench"
mke2fs="$(command -v mke2fs || echo /usr/sbin/mke2fs)"
bench_require "$mke2fs"

for size in 2G 8G; do
    for run in "1000 100 1000" "100 102400 100" "100 100 1"; do
        image="$work/card-$size.img"
        rm -f "$image"
        truncate -s "$size" "$image"
        "$mke2fs" -q -F -t ext3 "$image"
        printf '%s image: ' "$size"
        # shellcheck disable=SC2086
        "$bench" "$image" $run
        if ! e2fsck -fn "$image" >/dev/null 2>&1 && ! /usr/sbin/e2fsck -fn "$image" >/dev/null 2>&1; then
            echo "the image does not pass e2fsck after the writes" >&2
            exit 1
        fi
    done
    rm -f "$work/card-$size.img"
done

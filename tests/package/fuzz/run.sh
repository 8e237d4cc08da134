#!/usr/bin/env bash
# Builds the package parser's fuzz targets with clang and runs each of them.
#   bash tests/package/fuzz/run.sh [seconds per target, default 60]
# The build goes to build-fuzz/ (or FUZZ_BUILD_DIR); corpora and crashes stay there.
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target fuzz_package fuzz_tarheader fuzz_seeds

out="$build/fuzz"
"$out/fuzz_seeds" "$out/corpus/package" "$out/corpus/tarheader"
status=0
for target in fuzz_package fuzz_tarheader; do
    echo "== $target (${seconds}s)"
    mkdir -p "$out/crashes/$target"
    (cd "$out/crashes/$target" && QT_QPA_PLATFORM=offscreen "../../$target" -max_total_time="$seconds" \
        -max_len=8192 -timeout=10 -print_final_stats=1 "../../corpus/${target#fuzz_}") || status=1
done
exit $status

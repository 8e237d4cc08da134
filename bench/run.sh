#!/usr/bin/env bash
# Prints the benchmark figures: bash bench/run.sh [topic ...]
# Each topic is a folder of bench/ with a run.sh; with no topic, all of them run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
topics=("$@")
if [ ${#topics[@]} -eq 0 ]; then
    for d in "$here"/*/; do [ -f "$d/run.sh" ] && topics+=("$(basename "$d")"); done
fi
for t in "${topics[@]}"; do
    echo "== $t"
    bash "$here/$t/run.sh"
done

#!/usr/bin/env bash
# Configures and builds Kestrova Desk.
#   BUILD_DIR         build folder (default: build, or build-sanitize with KESTROVA_SANITIZE)
#   KESTROVA_SANITIZE sanitizers to build with, for example address,undefined
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="${KESTROVA_SANITIZE:-}"
default_dir=build
[ -n "$sanitize" ] && default_dir=build-sanitize
build_dir="${BUILD_DIR:-$default_dir}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

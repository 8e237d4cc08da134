#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
# Takes the same variables as build.sh (KESTROVA_SANITIZE, BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh

sanitize="${KESTROVA_SANITIZE:-}"
default_dir=build
[ -n "$sanitize" ] && default_dir=build-sanitize
build_dir="${BUILD_DIR:-$default_dir}"

cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)"

#!/usr/bin/env bash
# Sets up, builds and runs the most complete part of Kestrova Desk that exists.
# The tray program itself is not built yet; until it is, this shows the base
# services at work: where the program keeps its files and what it says about
# the system it runs on.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh
exec build/bin/kestrova-info "$@"

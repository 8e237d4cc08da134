#!/usr/bin/env bash
# Builds every libFuzzer target (with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer over all of the program's code) and runs each for
# the given time, starting from corpora made of the tests' fixtures.
#   bash tests/fuzz/run.sh [seconds per target, default 60]
#   FUZZ_SEED  libFuzzer's seed (default 0: a new one each run); a fixed seed
#              makes a run repeat the same inputs (CI uses 1)
# The build goes to build-fuzz/ (or FUZZ_BUILD_DIR); corpora and crashes stay
# there. Exit 1 when a target found a crash: the input is in crashes/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON \
    -DKESTROVA_SANITIZE=address,undefined >/dev/null
targets=(fuzz_browser_link fuzz_ini fuzz_feed fuzz_job_documents fuzz_package fuzz_tarheader)
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}" fuzz_seeds | grep -v '^\[' || true

out="$build/fuzz"
corpus="$out/corpus"
mkdir -p "$corpus"/{browser_link,ini,feed,job_documents}
"$out/fuzz_seeds" "$corpus/package" "$corpus/tarheader"

# Seeds: what the tests feed the same readers.
u32() { # big-endian, written straight out (a NUL can't live in a shell string)
    local v=$1
    printf "\\$(printf %03o $(((v >> 24) & 255)))\\$(printf %03o $(((v >> 16) & 255)))"
    printf "\\$(printf %03o $(((v >> 8) & 255)))\\$(printf %03o $((v & 255)))"
}
frame() { # type id content
    printf 'ZVNC%s' "$1"
    u32 "$2"
    u32 "${#3}"
    printf '%sZVZV' "$3"
}
frame HAND 1 "" >"$corpus/browser_link/hand"
{ frame JOBS 11 '<job-status interval="2000" muid="A1"/>'; frame PING 2 ""; } >"$corpus/browser_link/jobs"
frame TOKN 4 '<login-token muid="A1" level="2" lifetime="60" token="x"/>' >"$corpus/browser_link/token"
printf 'GET /alive.js?callback=cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >"$corpus/browser_link/probe"
printf 'GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n' >"$corpus/browser_link/upgrade"
printf '[App]\nVersion=3.0.0\nCacheEnabled=true\n\n[Environment]\nLocale=en_GB\n[]\nlonely=1\n' \
    >"$corpus/ini/prefs"
for f in tests/core/data/feeds/*.xml tests/core/data/updates/*.xml; do
    cp "$f" "$corpus/feed/$(basename "$(dirname "$f")")-$(basename "$f")"
done
printf '<jobstatus deviceid="A1"><job id="1" status="pending" percentage="4000"/></jobstatus>' \
    >"$corpus/job_documents/status"
printf '<jobprogress muid="A1" progress="5000"><job id="1" status="started"/></jobprogress>' \
    >"$corpus/job_documents/progress"

status=0
for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    echo "== $target (${seconds}s)"
    mkdir -p "$out/crashes/$target"
    (cd "$out/crashes/$target" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "../../$target" \
        -max_total_time="$seconds" -seed="${FUZZ_SEED:-0}" -max_len=8192 -timeout=10 -print_final_stats=1 "../../corpus/$name" \
        2>"../../$target.log") || { status=1; tail -40 "$out/$target.log"; }
    grep -E '^(#[0-9]+|stat::number_of_executed_units)' "$out/$target.log" | tail -1 || true
done
exit $status

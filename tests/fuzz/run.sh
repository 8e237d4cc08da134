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
targets=(fuzz_browser_link fuzz_ini fuzz_feed fuzz_job_documents fuzz_cache_status fuzz_proxy_request
    fuzz_device_documents fuzz_package fuzz_tarheader fuzz_unit_volume)
targets+=(fuzz_card_documents)
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}" fuzz_seeds | grep -v '^\[' || true

out="$build/fuzz"
corpus="$out/corpus"
mkdir -p "$corpus"/{browser_link,ini,feed,job_documents,cache_status,proxy_request,device_documents,unit_volume}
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

printf '<?xml version="1.0"?>\n<urls>\n  <url index="3" href="http://h/a?x=1&amp;y=2" percentage="50" contentLength="8000" cacheLength="5000" statusCode="206" timestamp="1700000000" md5checked="TRUE" computedMd5Hex="0123456789ABCDEF0123456789ABCDEF"><muid>D1</muid><muid>D2</muid></url>\n  <url index="4" href="http://h/static/sa/versions/x.exe" muid="OLD"/>\n  <url index="3" href="http://h/a?x=1&amp;y=2" muid="D3"/>\n</urls>\n' \
    >"$corpus/cache_status/status"
printf '<?xml version="1.0"?>\n<urls>\n  <url index="1" href="http://h/b" cacheLength="5000"><muid>D</muid></url>\n  <url ind' \
    >"$corpus/cache_status/cut-short"
printf '\001GET http://h.example./a/b.bin HTTP/1.1\r\nHost: h.example.\r\nRange: bytes=10-19\r\n\r\n' \
    >"$corpus/proxy_request/get-range"
printf '\002GET /p?u=http://b/ HTTP/1.0\r\nHost: [::1]:8080\r\nRange: bytes=-500\r\nAccept-Encoding: gzip\r\n\r\n' \
    >"$corpus/proxy_request/get-path"
printf '\003CONNECT h.example:443 HTTP/1.1\r\nHost: h.example:443\r\n\r\nhello' >"$corpus/proxy_request/connect"
printf '\004POST http://h/up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4;x=y\r\nabcd\r\n0\r\nT: 1\r\n\r\nGET / HTTP/1.1\r\n\r\n' \
    >"$corpus/proxy_request/chunked"
printf '\005PUT /a HTTP/1.1\r\nHost: h:81\r\nContent-Length: 3\r\nContent-Length: 4\r\nConnection: close\r\n\r\nabc' \
    >"$corpus/proxy_request/lengths"
ns='http://www.zorvik.com/ns/device/'
printf '<?xml version="1.0"?><hello xmlns="%s2.0" deviceid="sim01" rescue="false" pcmi="1"><vehicle make="K&amp;Co"><vin>V1</vin><empty/></vehicle><other/></hello>' \
    "$ns" >"$corpus/device_documents/hello"
job='<job id="1" jobstatus="finished" jobstatuscode="10000" jobstatustext="t" starttime="100" endtime="0" progress="10" eta="5"><context><url a="1">http://h/a.bin</url></context></job>'
printf '<?xml version="1.0"?><progress xmlns="%s2.0" deviceid="SIM01" devicestatuschanged="true" triggerrequested="false" sessionid="18446744073709551615" progress="5000" result="" eta="30" progressstate="busy"><jobs>%s</jobs></progress>' \
    "$ns" "$job" >"$corpus/device_documents/progress"
printf '<progressupdate progress="7000" progressstate="idle"><jobs>%s</jobs></progressupdate>' "$job" \
    >"$corpus/device_documents/update"
printf 'Thu, 24 Dec 2026 01:00:42 GMT' >"$corpus/device_documents/date"
printf 'Thursday, 24-Dec-26 01:00:42 GMT' >"$corpus/device_documents/date-rfc850"
printf 'Thu Dec 24 01:00:42 2026' >"$corpus/device_documents/date-asctime"
printf '<?xml version="1.0"?><unitinfo><muid>abc1</muid><name>Go &amp; more</name><freespace>42</freespace><x><y/></x></unitinfo>' \
    >"$corpus/unit_volume/identity"
printf '<installed><job url="http://h/a.pkg" md5="aa" name="a.pkg" time="t"><file path="maps/a"/><file path="maps/b"/></job></installed>' \
    >"$corpus/unit_volume/record"
printf 'maps/\nmaps/Roads.dat\nmaps/roads.dat\nmaps/what?.dat\nCON\nmaps/readme.\n' >"$corpus/unit_volume/names"
mkdir -p "$corpus/card_documents"
printf 'MUID=0A1B2C\nVersion=3.2\nRSID=R7-2210\n' >"$corpus/card_documents/identity"
printf 'd41d8cd98f00b204e9800998ecf8427e http://h/maps/europe.pkg\n' >"$corpus/card_documents/installed"
printf '<prepare muid="A1" jobs="2"><remove path="maps/old.map"/><remove path="../x"/></prepare>' \
    >"$corpus/card_documents/prepare"

status=0
for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    echo "== $target (${seconds}s)"
    mkdir -p "$out/crashes/$target"
    # A target's dictionary (tests/fuzz/NAME.dict) gives it the words of its format.
    dict=()
    [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="$PWD/tests/fuzz/$name.dict")
    (cd "$out/crashes/$target" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "../../$target" \
        -max_total_time="$seconds" -seed="${FUZZ_SEED:-0}" -max_len=8192 -timeout=10 -print_final_stats=1 \
        "${dict[@]}" "../../corpus/$name" 2>"../../$target.log") || { status=1; tail -40 "$out/$target.log"; }
    grep -E '^(#[0-9]+|stat::number_of_executed_units)' "$out/$target.log" | tail -1 || true
done
exit $status

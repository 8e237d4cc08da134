#!/usr/bin/env bash
# Sets up, builds and runs the most complete part of Kestrova Desk that exists,
# against the bundled simulated maker services on the loopback address.
#
# The tray program itself is not built yet. Until it is, this walks a map the
# way the program will: the maker's content service offers a content package,
# the download cache fetches and validates it, the package is verified block by
# block and unpacked, and a device fetches it through the local HTTP proxy,
# which serves it from the cache.
#
#   KESTROVA_DEMO_DIR  folder for the walk-through (default: a new temporary one)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh
bin="$PWD/${BUILD_DIR:-build}/bin"

work="${KESTROVA_DEMO_DIR:-$(mktemp -d -t kestrova-demo.XXXXXX)}"
mkdir -p "$work"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# Waits for a server's "listening PORT" line in its log and prints PORT.
wait_listening() {
    local port=""
    for _ in $(seq 50); do
        port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$1" | head -1)
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    echo "no server started (see $1)" >&2
    return 1
}

step "The system Kestrova Desk runs on"
"$bin/kestrova-info"

step "The maker's content: a small map package"
rm -rf "$work/content" "$work/src"
mkdir -p "$work/content" "$work/src/Europe/Maps" "$work/src/Europe/Voices"
head -c 3000000 /dev/urandom >"$work/src/Europe/Maps/roads.map"
head -c 700000 /dev/urandom >"$work/src/Europe/Maps/poi.db"
head -c 250000 /dev/urandom >"$work/src/Europe/Voices/en_GB.voice"
tar -C "$work/src" -cf "$work/europe.tar" Europe
"$bin/kestrova-sim-package" "$work/europe.tar" "$work/content/europe-map.pkg"
ls -l "$work/content"

step "Simulated maker services on 127.0.0.1"
"$bin/kestrova-sim-services" --root "$work/content" >"$work/services.log" 2>&1 &
pids+=($!)
port=$(wait_listening "$work/services.log")
echo "listening on port $port"

step "The download cache fetches and validates the package"
url="http://127.0.0.1:$port/europe-map.pkg"
"$bin/kestrova-fetch" --folder "$work/cache" --muid DEMO0001 --probe "http://127.0.0.1:$port/" "$url"

step "The package is verified block by block and unpacked"
# The status file names the cached copy: <url index="N" href="URL" ...> -> contentN
index=$(grep -F "href=\"$url\"" "$work/cache/cache-status.xml" | sed -n 's/.*index="\([0-9]*\)".*/\1/p' | head -1)
content="$work/cache/content$index"
echo "cached copy: $content"
rm -rf "$work/unpacked"
"$bin/cargobox" unpack "$content" "$work/unpacked"
find "$work/unpacked" -type f | sort

step "A device fetches the package through the local HTTP proxy, served from the cache"
"$bin/kestrova-serve" --folder "$work/cache" --port 0 >"$work/serve.log" 2>&1 &
pids+=($!)
proxy=$(wait_listening "$work/serve.log")
before=$(grep -c '^GET /europe-map.pkg$' "$work/services.log" || true)
curl -sS -x "http://127.0.0.1:$proxy" -o "$work/device-copy.pkg" "$url"
after=$(grep -c '^GET /europe-map.pkg$' "$work/services.log" || true)
md5sum "$work/content/europe-map.pkg" "$work/device-copy.pkg"
if [ "$before" = "$after" ]; then
    echo "served from the cache: the maker's service was not asked again"
fi

printf '\nEverything is in %s\n' "$work"

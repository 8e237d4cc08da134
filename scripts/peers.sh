# Shared by run.sh and screenshots.sh (sourced, not run): builds the program
# and the simulated peers, starts the peers on the loopback address, writes a
# profile that points at them and announces the unit through the program's
# test-device endpoint. Expects $work (a folder) and the array pids.

muid=SIMUNIT0001

# The program, its plug-in and the simulated peers; not the test suite.
build_program() {
    build_dir="${BUILD_DIR:-build}"
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --parallel "${KESTROVA_BUILD_JOBS:-$(nproc)}" \
        --target KestrovaDesk LanUnitBroker kestrova-sim-services kestrova-sim-device \
        DiskUnitBroker kestrova-sim-disk kestrova-sim-package \
        DashUnitBroker kestrova-sim-card "$@"
    bin="$PWD/$build_dir/bin"
}

step() { printf '\n== %s\n' "$*"; }

# Waits (TRIES tenths of a second, default 100) for a line "WORD PORT" in a
# log and prints PORT.
wait_port() { # LOG WORD [TRIES]
    local log=$1 word=$2 port=""
    for _ in $(seq "${3:-100}"); do
        port=$(sed -n "s/^$word \([0-9]*\)\$/\1/p" "$log" | head -1)
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    echo "no \"$word\" in $log" >&2
    return 1
}

# A kept folder ($work given by the user) keeps its ports as well: the
# profile's preferences remember the addresses of the services and the
# program's own ports, so a later run must find everything where it was.
kept_port() { # NAME
    if [ -f "$work/ports" ]; then sed -n "s/^$1=\([0-9]*\)\$/\1/p" "$work/ports" | head -1; fi
}
save_ports() {
    printf 'services=%s\nrelay=%s\nweb=%s\ntest=%s\n' \
        "$services_port" "$relay_port" "$web_port" "$test_port" >"$work/ports"
}
# Says which kept port could not be taken again.
port_taken() { # WHAT PORT
    echo "the $1 port $2 that $work keeps is in use; free it or remove $work/ports" >&2
    return 1
}

# A port no one listens on right now, for the program's own servers.
# Another process may take it before it is used: where a server can bind port
# 0 and say which port it got, let it.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The maker services with content waiting for the unit: a map and a voice,
# and $extra_files more maps of 2 MB when set; sets $base.
start_services() {
    mkdir -p "$work/services/content/maps" "$work/services/content/voices"
    # Content that a kept folder already has stays as it is, so that what the
    # program cached before still matches.
    local content="$work/services/content"
    [ -f "$content/maps/europe.pkg" ] || head -c 6000000 /dev/urandom >"$content/maps/europe.pkg"
    [ -f "$content/voices/en_GB.voice" ] || head -c 1500000 /dev/urandom >"$content/voices/en_GB.voice"
    local jobs='{ "file": "maps/europe.pkg" }, { "file": "voices/en_GB.voice" }'
    for n in $(seq "${extra_files:-0}"); do
        [ -f "$content/maps/region-$n.pkg" ] || head -c 2000000 /dev/urandom >"$content/maps/region-$n.pkg"
        jobs+=", { \"file\": \"maps/region-$n.pkg\" }"
    done
    cat >"$work/services/scenario.json" <<EOF
{
  "root": "content",
  "menu": [
    { "name": "1", "qualifier": "", "title": "Kestrova home", "link": "@BASE@/pages/home" },
    { "name": "2", "qualifier": "", "title": "My account", "link": "@BASE@/pages/account" },
    { "name": "3", "qualifier": "", "title": "Plan a route", "link": "@BASE@/pages/route" }
  ],
  "translations": [ { "locale": "de_DE", "version": "1.0", "file": "$bin/translations/ZorvikSupporter_de_DE.qm" } ],
  "countries": [
    { "locale": "en_GB", "code": "GB", "name": "United Kingdom", "language": "English" },
    { "locale": "de_DE", "code": "DE", "name": "Deutschland", "language": "Deutsch" }
  ],
  "devices": {
    "$muid": { "newItems": 2, "peek": 200,
               "jobs": [ $jobs ] }
  }
}
EOF
    local kept
    kept=$(kept_port services)
    "$bin/kestrova-sim-services" --scenario "$work/services/scenario.json" --port "${kept:-0}" \
        >"$work/services.log" 2>&1 &
    pids+=($!)
    services_port=$(wait_port "$work/services.log" listening) || port_taken services "$kept"
    base="http://127.0.0.1:$services_port"
    echo "maker services on $base"
}

# The unit; sets $relay_port and $web_port. Arguments go to the unit.
start_unit() {
    local relay web
    relay=$(kept_port relay)
    web=$(kept_port web)
    "$bin/kestrova-sim-device" --muid "$muid" --jobs "$base/ods" --relay-port "${relay:-0}" \
        --web-port "${web:-0}" "$@" >"$work/unit.log" 2>&1 &
    pids+=($!)
    relay_port=$(wait_port "$work/unit.log" "listening relay") || port_taken "unit's relay" "$relay"
    web_port=$(wait_port "$work/unit.log" "listening web") || port_taken "unit's web" "$web"
    echo "unit $muid: relay on port $relay_port, web service on port $web_port"
}

# The maker's map as a real content package (GNU tar, then
# kestrova-sim-package), unless it is one already. --with-tar: also when the
# bare tar file, which the card's check compares against, is missing.
make_map_package() {
    local content="$work/services/content" tree="$work/package-tree"
    if [ "$(head -c 8 "$content/maps/europe.pkg" 2>/dev/null)" = "_unprot_" ] &&
        { [ "${1:-}" != "--with-tar" ] || [ -f "$work/europe.tar" ]; }; then
        return 0
    fi
    rm -rf "$tree"
    mkdir -p "$tree/maps/europe"
    head -c 4000000 /dev/urandom >"$tree/maps/europe/roads.dat"
    head -c 500000 /dev/urandom >"$tree/maps/europe/names.idx"
    printf 'Europe, simulated\n' >"$tree/maps/readme.txt"
    tar -C "$tree" -cf "$work/europe.tar" maps
    "$bin/kestrova-sim-package" "$work/europe.tar" "$content/maps/europe.pkg"
}

# --unit storage of run.sh: the simulated USB drive unit. The maker's map
# becomes a real content package (GNU tar, then kestrova-sim-package) unless
# it is one already, and kestrova-sim-disk makes the unit's volume (FAT32
# through a loop device where allowed, else a folder) with its identity file.
# Sets $volume; announce then sends the unit's record (pnd_product_id="1",
# pnd_path, no MUID: the volume says who it is).
# With $keep_units set (a kept folder), a volume an earlier run kept is
# plugged in again instead, with what was installed on it.
start_storage_unit() {
    make_map_package
    # No relay and no web service: the program itself installs.
    relay_port=0
    web_port=0
    volume="$work/volume"
    if [ -n "${keep_units:-}" ] && { [ -f "$volume.img" ] || [ -f "$volume/ZORVIK/UnitInfo.xml" ]; } &&
        "$bin/kestrova-sim-disk" plug "$volume" >"$work/unit.log" 2>&1; then
        echo "the storage unit's volume $volume, kept from the last run" | tee -a "$work/unit.log"
        return 0
    fi
    "$bin/kestrova-sim-disk" remove "$volume" >/dev/null 2>&1 || true
    "$bin/kestrova-sim-disk" make "$volume" --muid "$muid" | tee "$work/unit.log"
}

# After the install: the volume against the maker's files, one line per job;
# fails when one does not match.
check_storage_unit() {
    "$bin/kestrova-sim-disk" check "$volume" "$work/services/content/maps/europe.pkg" \
        "$work/services/content/voices/en_GB.voice" | tee -a "$work/unit.log"
}

# At the end: the storage unit's volume, if one was made, is unmounted and
# removed, or with $keep_units set kept (a FAT volume unmounted, its image
# DIR/volume.img staying with what was installed). A card's image is a plain
# file in its folder: it stays with the folder.
put_away_storage_unit() {
    [ -n "${volume:-}" ] && [ "${unit:-network}" = storage ] || return 0
    if [ -n "${keep_units:-}" ]; then
        if "$bin/kestrova-sim-disk" keep "$volume" >/dev/null 2>&1; then
            echo "the storage unit's volume stays in $volume$([ -f "$volume.img" ] && echo " (its image $volume.img)")"
        fi
    else
        "$bin/kestrova-sim-disk" remove "$volume" >/dev/null 2>&1 || true
    fi
}

# --unit card of run.sh: the simulated in-dash unit's memory card. The maker's
# map becomes a real content package (as for --unit storage), and
# kestrova-sim-card makes the card's volume: a folder with an ext3 image
# (mke2fs -d) as "ZORVIK.000" and the card's identity file inside. Sets
# $volume; announce then sends the card's record (pnd_product_id="0x1000",
# pnd_path, no MUID: the image says who it is). KESTROVA_CARD_BACKUP=false
# installs straight onto the card instead of through a backup on the PC.
start_card_unit() {
    make_map_package --with-tar
    relay_port=0
    web_port=0
    volume="$work/card"
    # A kept folder keeps its card: what was installed stays on it.
    if [ ! -f "$volume/ZORVIK.000" ]; then
        "$bin/kestrova-sim-card" make "$volume" --muid "$muid" --size 48M | tee "$work/unit.log"
    fi
}

# After the install: the card's image against the maker's files, one line per
# job; fails when one does not match.
check_card_unit() {
    "$bin/kestrova-sim-card" verify "$volume" --tar "$work/europe.tar" \
        --file "$work/services/content/voices/en_GB.voice" | tee -a "$work/unit.log"
}

# The profile's lines that point the program at the peers, to follow an
# [App] header: the services' endpoints ($base), the unit's relay
# ($relay_port) and the test-device endpoint ($test_port, 0 for any free
# port); LINK_PORT is the browser link's.
peer_settings() { # LINK_PORT
    cat <<EOF
devicestatus=$base/ods
devicetype=$base/devicetypes
update=$base/newitems
[Config]
ConfigurationFeedURL=$base/config/feed.xml
HomePageURL=$base/
[Ports]
FlashConnection=$1
ReverseProxy=$relay_port
TestDevice=${test_port:-0}
EOF
}

# Sets KEY of SECTION to VALUE in the INI file FILE (made when missing),
# leaving every other line as it is.
set_preference() { # FILE SECTION KEY VALUE
    local file=$1 section=$2 key=$3 value=$4
    [ -f "$file" ] || : >"$file"
    awk -v section="[$section]" -v key="$key" -v value="$value" '
        function put() { print key "=" value; done = 1 }
        /^\[/ { if (inside && !done) put(); inside = ($0 == section) }
        inside && index($0, key "=") == 1 { if (!done) put(); next }
        { print }
        END { if (!done) { if (!inside) print section; put() } }
    ' "$file" >"$file.new" && mv "$file.new" "$file"
}

# The program's profile; sets $profile, and $test_port when the folder keeps
# one (else the program binds a free port and announce learns it). With
# "known", the unit is the last connected device already, so its items wait
# before it comes.
write_profile() {
    profile="$work/profile"
    test_port=$(kept_port test)
    any_test_port=""
    [ -n "$test_port" ] || any_test_port=1
    mkdir -p "$profile/Resources"
    local version
    version=$(sed -n 's/^Version=//p' "$bin/Resources/application.ini")
    {
        cat <<EOF
[App]
Version=$version
ShortIntervalUpdate=${update_interval:-60000}
EOF
        peer_settings 0
        cat <<EOF
[Notifications]
EnableAlerts=true
ExitMessageInformation=true
ExitMessageInstalling=true
[Environment]
Locale=en_GB
MassStorage=true
EOF
    } >"$profile/Resources/application.ini"
    if [ "${1:-}" = known ]; then
        printf '[LastConnectedDevice]\nMUID=%s\nProductId=23126\n' "$muid" >"$profile/prefs.ini"
    fi
    # Caching and the card's backup are the user's choices (the settings'
    # Cache and Backup tabs): the shipped file above leaves them alone, so a
    # kept folder keeps what was chosen there. KESTROVA_CARD_BACKUP, when
    # given, is this run's choice and goes into the user's file.
    if [ -n "${KESTROVA_CARD_BACKUP:-}" ]; then
        set_preference "$profile/prefs.ini" App UpdateThroughBackup "$KESTROVA_CARD_BACKUP"
    fi
    save_ports
    echo "profile $profile, test-device endpoint on port ${test_port:-"(any free one)"}"
}

# Sends one action for the unit to the test-device endpoint.
announce() {
    local element="<device pnd_muid=\"$muid\" pnd_webserver_ipaddress=\"127.0.0.1\" action=\"$1\""
    element+=" pnd_product_id=\"0x5A56\" pnd_usbid=\"USB#VID_4B44&amp;PID_5A56#1\""
    element+=" pnd_webserver_port=\"$web_port\" pnd_any_ipaddress=\"true\"/>"
    if [ "${unit:-network}" = storage ]; then
        element="<device pnd_muid=\"\" action=\"$1\" pnd_product_id=\"1\""
        element+=" pnd_usbid=\"USB#VID_4B44&amp;PID_0001#1\" pnd_path=\"$volume\"/>"
    fi
    if [ "${unit:-network}" = card ]; then
        element="<device pnd_muid=\"\" action=\"$1\" pnd_product_id=\"0x1000\""
        element+=" pnd_usbid=\"USB#VID_4B44&amp;PID_1000#1\" pnd_path=\"$volume\"/>"
    fi
    local answer
    # Each start of the program binds a port of its own then.
    if [ -n "${any_test_port:-}" ]; then
        test_port=$(wait_port "$work/program.log" "KestrovaDesk: test device on port" 300) || return 1
    fi
    for _ in $(seq 100); do
        if { exec 3<>"/dev/tcp/127.0.0.1/$test_port"; } 2>/dev/null; then
            printf '%s' "$element" >&3
            answer=$(timeout 5 cat <&3 || true)
            exec 3<&-
            [ "$answer" = "<ok />" ] && return 0
        fi
        sleep 0.2
    done
    echo "the test-device endpoint did not answer" >&2
    return 1
}

# Waits (at most $2 seconds, default 120) for the program to report a state.
wait_state() {
    local state=$1 limit=$((${2:-120} * 10))
    for _ in $(seq "$limit"); do
        grep -q "^KestrovaDesk: state $state\$" "$work/program.log" && return 0
        sleep 0.1
    done
    echo "no state $state; see $work/program.log" >&2
    return 1
}

#!/usr/bin/env bash
# Builds the Debian package, installs it with apt, starts the installed
# KestrovaDesk headless with a profile of its own (every address on the
# loopback address), checks that its browser link answers and that it stops
# cleanly on SIGTERM, then removes the package and checks that its files are
# gone. The package is removed again if any step fails. Before it is
# installed, Debian's tools judge it (scripts/package-lint.sh).
#
# Runs as root (or with sudo). Replaces no installation of its own accord:
# when kestrova-desk is installed already it stops, unless CI=true.
#   BUILD_DIR  build folder (default: build; configured and built when needed)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
package=kestrova-desk
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

step() { printf '\n== package: %s\n' "$*"; }
fail() { echo "package: FAIL: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; }

if installed && [ "${CI:-}" != true ]; then
    echo "package: $package is installed on this machine already; remove it first" \
        "(apt-get remove $package), or run with CI=true to replace it" >&2
    exit 1
fi

bash scripts/setup.sh

step "build and cpack in $build_dir"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)"
rm -f "$build_dir"/${package}_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
debs=("$build_dir"/${package}_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no .deb in $build_dir"
deb=$(realpath "${debs[0]}")
echo "$deb"

# What the package says of itself and what it holds.
info=$(dpkg-deb -I "$deb")
grep -q "^ Package: $package\$" <<<"$info" || fail "not named $package"
grep -q '^ Depends:.*libqt6core6' <<<"$info" || fail "no Qt dependency worked out: $info"
contents=$(dpkg-deb -c "$deb")
for path in usr/bin/KestrovaDesk usr/lib/kestrova-desk/plugins/LanUnitBroker.so \
    usr/lib/kestrova-desk/plugins/DiskUnitBroker.so usr/lib/kestrova-desk/libCargobox.so \
    usr/lib/kestrova-desk/plugins/DashUnitBroker.so \
    usr/share/kestrova-desk/Resources/application.ini usr/share/applications/KestrovaDesk.desktop \
    usr/share/icons/hicolor/48x48/apps/kestrova-desk.png usr/share/kestrova-desk/autostart/KestrovaDesk.desktop \
    usr/share/doc/kestrova-desk/copyright usr/share/doc/kestrova-desk/changelog.gz \
    usr/share/metainfo/kestrova-desk.metainfo.xml; do
    grep -q " \./$path\$" <<<"$contents" || fail "no $path in the package"
done
# A manual page for every program in /usr/bin.
for program in $(sed -n 's|.* \./usr/bin/\([^/]*\)$|\1|p' <<<"$contents"); do
    grep -q " \./usr/share/man/man1/$program\.1\.gz\$" <<<"$contents" || fail "no manual page for $program"
done
# The private libraries need no ldconfig, so the package has no maintainer scripts.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
if grep -Eq '(^|/)(preinst|postinst|prerm|postrm)$' <<<"$control"; then
    fail "maintainer scripts in the package: $control"
fi

step "lintian, appstreamcli and desktop-file-validate"
bash scripts/package-lint.sh "$deb"

work=$(mktemp -d -t kestrova-package.XXXXXX)
program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    if installed; then
        $SUDO apt-get remove -y -qq "$package" >/dev/null 2>&1 || true
    fi
    # Removed, dpkg still remembers the package until it is purged.
    if dpkg-query -W "$package" >/dev/null 2>&1; then
        $SUDO dpkg --purge "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step "apt-get install $deb"
$SUDO apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt-install.log" 2>&1 ||
    { cat "$work/apt-install.log" >&2; fail "apt-get install"; }
installed || fail "$package is not installed after apt-get install"
dpkg-query -L "$package" >"$work/files"

# Every installed program and library finds the libraries it needs.
while read -r file; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    head -c 4 "$file" | grep -q 'ELF' || continue
    if ldd "$file" | grep -q 'not found'; then
        ldd "$file" >&2
        fail "$file misses libraries"
    fi
done <"$work/files"

# The installed layout as the program sees it.
where=$(HOME="$work/home" /usr/bin/kestrova-info)
grep -q '^resources: */usr/share/kestrova-desk/Resources$' <<<"$where" || fail "resources: $where"
grep -q '^plug-ins: */usr/lib/kestrova-desk/plugins$' <<<"$where" || fail "plug-ins: $where"

step "start /usr/bin/KestrovaDesk headless"
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
feed_port=$(free_port) # no one answers there: the program carries on without its feed
profile="$work/profile"
mkdir -p "$profile/Resources" "$work/home"
sed -e "s|^ConfigurationFeedURL=.*|ConfigurationFeedURL=http://127.0.0.1:$feed_port/config/feed.xml|" \
    -e "s|^HomePageURL=.*|HomePageURL=http://127.0.0.1:$feed_port/|" \
    -e "s|^FlashConnection=.*|FlashConnection=0|" \
    /usr/share/kestrova-desk/Resources/application.ini >"$profile/Resources/application.ini"
grep -q "^FlashConnection=0\$" "$profile/Resources/application.ini" ||
    fail "the installed application.ini has no [Ports] FlashConnection"

HOME="$work/home" KESTROVA_PROFILE="$profile" QT_QPA_PLATFORM=offscreen \
    /usr/bin/KestrovaDesk >"$work/program.log" 2>&1 &
program_pid=$!

# With port 0 the program binds a free one and says which: a port picked here
# first could be taken by another process before the program listens.
link_port=""
for _ in $(seq 300); do
    link_port=$(sed -n 's/^KestrovaDesk: browser link on port \([0-9]*\)$/\1/p' "$work/program.log" | head -1)
    [ -n "$link_port" ] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "KestrovaDesk ended early"; }
    sleep 0.2
done
[ -n "$link_port" ] || { cat "$work/program.log" >&2; fail "the browser link did not listen"; }

answered=0
for _ in $(seq 300); do
    if curl -fsS --max-time 2 "http://127.0.0.1:$link_port/alive.js?callback=cb" 2>/dev/null | grep -q 'cb();'; then
        answered=1
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "KestrovaDesk ended early"; }
    sleep 0.2
done
[ "$answered" = 1 ] || { cat "$work/program.log" >&2; fail "the browser link on port $link_port did not answer"; }
echo "the browser link answers on 127.0.0.1:$link_port"
# The shipped resources were copied into the fresh profile.
[ -f "$profile/Resources/Configuration.xml" ] || fail "the profile got no Configuration.xml"

kill -TERM "$program_pid"
code=0
for _ in $(seq 150); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid"
    fail "KestrovaDesk did not stop within 30 s of SIGTERM"
fi
wait "$program_pid" || code=$?
program_pid=""
[ "$code" = 0 ] || { cat "$work/program.log" >&2; fail "KestrovaDesk ended with $code after SIGTERM"; }
echo "stopped on SIGTERM with exit code 0"

step "apt-get remove $package"
$SUDO apt-get remove -y -qq "$package" >"$work/apt-remove.log" 2>&1 ||
    { cat "$work/apt-remove.log" >&2; fail "apt-get remove"; }
installed && fail "$package is still installed"
left=()
while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <"$work/files"
for folder in /usr/lib/kestrova-desk /usr/share/kestrova-desk; do
    if [ -e "$folder" ]; then
        left+=("$folder")
    fi
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "package: PASS"

#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kestrova Desk
# needs. Idempotent: quiet and quick when everything is already present.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
    # Qt 6
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools libqt6opengl6-dev
    qt6-qpa-plugins qt6-websockets-dev
    # the user's secret store
    libsecret-1-dev gnome-keyring dbus dbus-x11
    # USB units (udev), and the mock udev of its tests
    libudev-dev umockdev libumockdev-dev
    # tests and benchmarks
    xvfb xauth nginx-light curl procps squid
    # the network-namespace test of the USB-network unit manager
    iproute2
    # the program's artwork, and the tray host of its screenshots
    librsvg2-bin trayer xdotool
    # the dark palette of the screenshots (its "darker" colour scheme with Fusion)
    qt6ct
    # the browser link in a real browser
    chromium
    # archives made by real tools in the package tests
    tar python3
    # libcrypto (also the download cache's MD5)
    openssl libssl-dev
    # in-dash cards: their ext3 images read and written without mounting, and checked
    libext2fs-dev e2fsprogs
    # the Debian package (cpack's dependency list)
    dpkg-dev
    # what judges the package: Debian's checker, AppStream's and the desktop entries'
    lintian appstream desktop-file-utils
    # the simulated storage unit's FAT volume
    dosfstools
    # ... mounted through FUSE where the kernel has no vfat (and mtools to
    # read its free space before it is mounted)
    fusefat mtools
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Judges a built Debian package with Debian's own tools, as a distribution
# would: lintian (errors and warnings fail, except the tags accepted below),
# appstreamcli on its AppStream metainfo and desktop-file-validate on its
# desktop entries. Prints every verdict. Needs no root.
#   bash scripts/package-lint.sh PACKAGE.deb     (scripts/package-test.sh calls it)
set -euo pipefail

deb="${1:?usage: package-lint.sh PACKAGE.deb}"
[ -f "$deb" ] || { echo "package-lint: no $deb" >&2; exit 1; }
for tool in lintian appstreamcli desktop-file-validate dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "package-lint: $tool is missing: run bash scripts/setup.sh" >&2; exit 1; }
done

# Tags we accept, each with its reason. Keep this short: a new tag is mended,
# not added here, unless the package cannot do otherwise.
accepted=(
    # None at present: lintian reports only infos (hardening-no-bindnow,
    # hardening-no-fortify-functions, binary-has-unneeded-section), which do
    # not fail the check.
)

fail() { echo "package-lint: FAIL: $*" >&2; exit 1; }

echo "lintian $(lintian --version | awk '{print $2}'):"
suppress=()
if [ ${#accepted[@]} -gt 0 ]; then
    suppress=(--suppress-tags "$(IFS=,; echo "${accepted[*]}")")
fi
# lintian says once that it should not run as root; CI runs as root.
if ! lintian --display-info --fail-on error,warning "${suppress[@]}" "$deb" 2> >(grep -v 'running with root privileges' >&2); then
    fail "lintian reports errors or warnings (above)"
fi
echo "lintian: no errors or warnings"

tree=$(mktemp -d -t kestrova-package-lint.XXXXXX)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"

metainfo="$tree/usr/share/metainfo/kestrova-desk.metainfo.xml"
[ -f "$metainfo" ] || fail "no usr/share/metainfo/kestrova-desk.metainfo.xml in the package"
echo "appstreamcli $(appstreamcli --version | awk '{print $NF}'):"
# --no-net: the screenshot's and home page's addresses are not fetched.
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate"

for entry in usr/share/applications/KestrovaDesk.desktop usr/share/kestrova-desk/autostart/KestrovaDesk.desktop; do
    [ -f "$tree/$entry" ] || fail "no $entry in the package"
    verdict=$(desktop-file-validate "$tree/$entry" 2>&1) || fail "desktop-file-validate $entry: $verdict"
    [ -z "$verdict" ] || fail "desktop-file-validate $entry: $verdict"
    echo "desktop-file-validate: $entry passes"
done
# The entries name the icon that the package installs.
[ -f "$tree/usr/share/icons/hicolor/scalable/apps/kestrova-desk.svg" ] || fail "no icon kestrova-desk.svg"
echo "package-lint: PASS"

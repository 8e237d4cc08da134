#!/bin/sh
# Runs a command in a network namespace of its own (unprivileged, through a
# user namespace) in which this computer has one public-looking address of
# its own, 198.51.100.7 on the loopback interface, so that a test can show
# that the PC's own addresses are no target for a unit without touching this
# computer's network. Where namespaces are not allowed the command runs as it
# is (and the test uses this computer's own first address, if it has one).
if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up && ip addr add 198.51.100.7/32 dev lo && exec "$@"' sh "$@"
fi
echo "in-own-address-namespace.sh: no network namespace here; running without 198.51.100.7" >&2
exec "$@"

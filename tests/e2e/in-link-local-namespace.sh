#!/bin/sh
# Runs a command in a network namespace of its own (unprivileged, through a
# user namespace) whose loopback interface also carries 169.254.255.1, the
# address a unit on a USB network link answers on, so that a simulated unit can
# sit there without touching this computer's network. Where namespaces are not
# allowed the command runs as it is (and a test that needs the address skips).
if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up && ip addr add 169.254.255.1/32 dev lo && exec "$@"' sh "$@"
fi
echo "in-link-local-namespace.sh: no network namespace here; running without 169.254.255.1" >&2
exec "$@"

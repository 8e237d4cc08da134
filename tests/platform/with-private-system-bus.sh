#!/bin/sh
# Runs a command inside dbus-run-session with the private session bus standing
# in for the system bus, so that a fake logind can be registered on it.
DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
export DBUS_SYSTEM_BUS_ADDRESS
exec "$@"

#!/bin/sh
# The credential-store tests against the real Secret Service: gnome-keyring-daemon, unlocked with
# a non-empty password (an empty one creates no login keyring), on a private session bus, its
# keyrings in a fresh home. Then the same binary with no session bus at all.
set -eu
binary="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"

dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$1" --gtest_filter="SecretService.*"' sh "$binary"

env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" DIVER_TEST_HOME="$home" \
  "$binary" --gtest_filter="NoSecretService.*"

#!/usr/bin/env bash
# Runs a command on a private D-Bus session with an unlocked GNOME keyring, in fresh home and XDG
# folders that are removed afterwards. Usage: run-in-session.sh COMMAND [ARG...]
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

root="$(mktemp -d "${TMPDIR:-/tmp}/korvan-session.XXXXXX")"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/cache" "$root/config" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime"
unset DBUS_SESSION_BUS_ADDRESS

# Without --unlock the keyring would have no unlocked default collection (and might prompt).
status=0
dbus-run-session -- bash -c \
  'echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
  run-in-session "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Runs a command with a private X display (Xvfb), a private D-Bus session and Debian's
# notification-daemon serving org.freedesktop.Notifications on it, in fresh home and XDG folders
# that are removed afterwards. Exits 77 when the machine lacks one of them.
# Usage: run-notify-session.sh COMMAND [ARG...]
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

daemon=/usr/lib/notification-daemon/notification-daemon
for tool in Xvfb dbus-run-session gdbus xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
[[ -x "$daemon" ]] || { echo "skipped: $daemon is not installed" >&2; exit 77; }

root="$(mktemp -d "${TMPDIR:-/tmp}/korvan-notify.XXXXXX")"
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/data" "$root/cache" "$root/config" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime"
unset DBUS_SESSION_BUS_ADDRESS

# Xvfb picks a free display and writes its number to descriptor 3 once it accepts connections;
# a pipe hands it over, and its end without a number means Xvfb did not start.
mkfifo "$root/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
display_number=""
read -r display_number <"$root/display" || true
[[ -n "$display_number" ]] || { echo "Xvfb did not start:" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"

export NOTIFY_DAEMON="$daemon" NOTIFY_DAEMON_LOG="$root/daemon.log"
status=0
dbus-run-session -- bash -c '
  "$NOTIFY_DAEMON" >"$NOTIFY_DAEMON_LOG" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 600); do
    gdbus call --session --dest org.freedesktop.Notifications \
      --object-path /org/freedesktop/Notifications \
      --method org.freedesktop.Notifications.GetServerInformation >/dev/null 2>&1 && break
    sleep 0.1
  done
  code=0
  "$@" || code=$?
  kill "$daemon_pid" 2>/dev/null || true
  exit "$code"' run-notify-session "$@" || status=$?
exit "$status"

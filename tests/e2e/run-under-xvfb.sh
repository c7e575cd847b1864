#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb) with the openbox window manager, inside a private
# D-Bus session, in fresh home and XDG folders that are removed afterwards.
# Usage: run-under-xvfb.sh COMMAND [ARG...]
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

root="$(mktemp -d "${TMPDIR:-/tmp}/korvan-xvfb.XXXXXX")"
mkdir -p "$root/home" "$root/data" "$root/cache" "$root/config" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# Xvfb picks a free display itself (its lock file decides, so suites started together never
# share one) and writes the number to descriptor 3 once it accepts connections; a pipe hands it
# over, and its end without a number means Xvfb did not start.
mkfifo "$root/display"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
display_number=""
read -r display_number <"$root/display" || true
[[ -n "$display_number" ]] || { echo "Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"

status=0
KORVAN_XVFB_ROOT="$root" dbus-run-session -- bash -c '
  # An unlocked keyring: a locked one could prompt and block the settings load.
  echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The window manager is started again if it ends before it manages the display (it was seen
  # to end at once on a loaded machine); without one no test of the window can pass.
  wm=""
  for attempt in 1 2 3; do
    openbox --sm-disable >"$KORVAN_XVFB_ROOT/openbox.log" 2>&1 &
    wm=$!
    while kill -0 "$wm" 2>/dev/null && ! wmctrl -m >/dev/null 2>&1; do sleep 0.1; done
    wmctrl -m >/dev/null 2>&1 && break
    echo "run-under-xvfb: openbox ended before it managed the display (try $attempt):" >&2
    cat "$KORVAN_XVFB_ROOT/openbox.log" >&2
  done
  wmctrl -m >/dev/null 2>&1 || { echo "run-under-xvfb: no window manager" >&2; exit 1; }
  "$@"; code=$?
  kill "$wm" 2>/dev/null
  exit $code' run-under-xvfb "$@" || status=$?
exit "$status"

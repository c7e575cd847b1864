#!/usr/bin/env bash
# The layering check passes on the real tree and fails on copies with an include that points up,
# one between peers of the same layer, a folder that is in no layer, and modules of one folder
# that include each other in a circle.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
check="$repo/scripts/check-layers"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvan-layers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect NAME WANTED_EXIT WANTED_TEXT TREE
  local name="$1" wanted="$2" text="$3" tree="$4" status=0 output
  output="$("$check" "$tree" 2>&1)" || status=$?
  if [[ "$status" != "$wanted" || "$output" != *"$text"* ]]; then
    echo "FAIL $name: exit $status, output:" >&2
    echo "$output" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

copy_of_src() {
  local tree="$work/$1"
  cp -r "$repo/src" "$tree"
  echo "$tree"
}

expect "real tree" 0 "every include points down" "$repo/src"

tree="$(copy_of_src upward)"
printf '#include "bridge/webview_api.h"\n' >>"$tree/support/values.cpp"
expect "upward include" 1 "support/values.cpp:" "$tree"

tree="$(copy_of_src peer)"
printf '#include "window/window_state.h"\n' >>"$tree/server/api_client.cpp"
expect "peer include" 1 "server includes window" "$tree"

tree="$(copy_of_src unknown)"
mkdir -p "$tree/extras" && printf '#include "support/values.h"\n' >"$tree/extras/x.cpp"
expect "folder in no layer" 1 "src/extras is in no layer" "$tree"

tree="$(copy_of_src circle)"
printf '#include "notify/desktop_notify.h"\n' >>"$tree/notify/notify_ipc.h"
expect "circle inside a folder" 1 "src/notify: include circle among desktop_notify notify_ipc" "$tree"

tree="$(copy_of_src nested_circle)"
printf '#include "platform/linux/sound_gstreamer.h"\n' >>"$tree/platform/sound.h"
expect "circle with a subfolder's module" 1 \
  "src/platform: include circle among linux/sound_gstreamer sound" "$tree"

exit $((failures > 0))

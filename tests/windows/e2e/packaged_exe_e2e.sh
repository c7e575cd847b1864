#!/usr/bin/env bash
# The packaged Windows program under Wine, driven from outside as a user would start it: the
# folder build and the single-file build each run their start-up sequence, find no WebView2
# runtime, show the box that says so and end with exit code 1 once it is dismissed, leaving no
# window and no unpacked folder behind; a second start while the first waits at its box shows the
# single-instance box and ends with 0.
#
# Usage: packaged_exe_e2e.sh <setup|cleanup|folder|onefile|second-instance> <Windows build folder>
# Runs inside scripts/test-windows's session (DISPLAY, xdotool). The scenarios share a Wine prefix
# of their own, made by `setup` and removed by `cleanup`, so the program's single-instance mutex
# never meets the test program's own runs of the panel in the suite's prefix.
set -euo pipefail
mode="${1:?mode}"
build="$(cd "${2:?Windows build folder}" && pwd)"
source_dir="$(cd "$(dirname "$0")/../../.." && pwd)"
name="KORVAN Tavro Veltrin"
caption="KORVAN Tavro Veltrin"
state="${KORVAN_WINE_TEST_DIR:-$build}/packaged-e2e"

export WINEPREFIX="$state/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe="
wine_bin="$(command -v wine || command -v wine-stable)"
wineserver_bin="$(command -v wineserver || command -v wineserver-stable || echo /usr/lib/wine/wineserver)"

started_pids=()
# A failed scenario leaves no program behind: the next one would meet it as a second instance.
fail() {
  echo "FAIL: $*" >&2
  for pid in "${started_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  exit 1
}

# The prefix's %TEMP%, as a POSIX path.
temp_dir() {
  local windows_path found
  windows_path="$("$wine_bin" cmd /c 'echo %TEMP%' < /dev/null 2> /dev/null | tr -d '\r')"
  found="$("$wine_bin" winepath -u "$windows_path" < /dev/null 2> /dev/null)"
  [[ -n "$windows_path" && -d "$found" ]] || fail "no %TEMP% in the prefix ($windows_path)"
  echo "${found%/}"
}

# Starts the program in the background; sets $started_pid. Its standard error (the program's log)
# goes to $1.
start_program() {
  local exe="$1" log="$2"
  (cd "$(dirname "$exe")" && exec "$wine_bin" "$exe" < /dev/null > "$log.out" 2> "$log") &
  started_pid=$!
  started_pids+=("$started_pid")
}

# The program's visible windows named $caption; one id per line.
windows_of() {
  xdotool search --all --onlyvisible --pid "$1" --name "^${caption}\$" 2> /dev/null || true
}

# Waits until the process shows a window named $caption; prints its id. Returns 3 when the
# process ended first.
wait_for_box() {
  local pid="$1" deadline=$((SECONDS + 150)) found
  while ((SECONDS < deadline)); do
    kill -0 "$pid" 2> /dev/null || return 3
    found="$(windows_of "$pid")"
    if [[ -n "$found" ]]; then
      echo "$found"
      return 0
    fi
    sleep 0.5
  done
  fail "no box from process $pid within 150 s"
}

# Starts the program and waits for its box; sets $started_pid and $box. Now and then Wine fails
# to start a program at all: it ends at once, before the program has logged its start. Such a
# start is tried once more, and said so; a program that ends before its box otherwise fails.
start_to_box() {
  local exe="$1" log="$2" attempt status code
  for attempt in 1 2; do
    start_program "$exe" "$log"
    status=0
    box="$(wait_for_box "$started_pid")" || status=$?
    ((status == 0)) && return 0
    ((status == 3)) || exit "$status"
    code=0
    wait "$started_pid" || code=$?
    if ((attempt == 1)) && [[ ! -s "$log" ]]; then
      echo "Wine ended $(basename "$exe") with $code before it logged anything; starting it once more" >&2
      sleep 1
      continue
    fi
    fail "process $started_pid ended with $code before showing its box (log: $(cat "$log"))"
  done
}

dismiss() {
  local window="$1"
  xdotool windowfocus "$window" 2> /dev/null || true
  xdotool key --window "$window" Return 2> /dev/null || true
  xdotool key Return 2> /dev/null || true
}

# Dismisses the box (again while it stays) and waits for the process; sets $exit_code.
dismiss_and_wait() {
  local pid="$1" window="$2" deadline=$((SECONDS + 60))
  exit_code=0
  dismiss "$window"
  while kill -0 "$pid" 2> /dev/null && ((SECONDS < deadline)); do
    sleep 0.5
    if [[ -n "$(windows_of "$pid")" ]]; then dismiss "$window"; fi
  done
  if kill -0 "$pid" 2> /dev/null; then
    kill "$pid" 2> /dev/null || true
    fail "process $pid still runs 60 s after its box was dismissed"
  fi
  wait "$pid" || exit_code=$?
}

# The box is the program's only window: no panel window was made behind it.
expect_only_the_box() {
  local pid="$1" windows count title
  windows="$(xdotool search --all --pid "$pid" --name "^${caption}\$" 2> /dev/null || true)"
  count=$(grep -c . <<< "$windows" || true)
  ((count == 1)) || fail "expected the box as the only window named \"$caption\", found $count"
  title="$(xdotool getwindowname "$windows")"
  [[ "$title" == "$caption" ]] || fail "box title \"$title\""
}

expect_runtime_missing_logged() {
  local log="$1"
  grep -q '"Microsoft Edge WebView2 Runtime"' "$log" ||
    fail "the log does not name the missing runtime: $(cat "$log")"
  grep -q 'https://developer.microsoft.com/microsoft-edge/webview2/' "$log" ||
    fail "the log does not say where to get the runtime"
  # The tray starts only once the page has loaded: nothing of it may appear.
  if grep -qi 'tray' "$log"; then fail "the tray was reached: $(cat "$log")"; fi
}

expect_gone() {
  local pid="$1"
  [[ -z "$(xdotool search --all --pid "$pid" 2> /dev/null || true)" ]] ||
    fail "windows of process $pid are left"
}

# Runs one packaged exe to its runtime-missing box and back; $2 is a work folder.
runtime_missing_run() {
  local exe="$1" work="$2" box
  start_to_box "$exe" "$work/first.log"
  local pid=$started_pid
  expect_only_the_box "$pid"
  after_box_shown "$pid"
  dismiss_and_wait "$pid" "$box"
  ((exit_code == 1)) || fail "exit code $exit_code, expected 1 (log: $(cat "$work/first.log"))"
  expect_gone "$pid"
  expect_runtime_missing_logged "$work/first.log"
}

after_box_shown() { :; }

case "$mode" in
  setup)
    rm -rf "$state"
    mkdir -p "$state"
    "$wine_bin" wineboot -i < /dev/null > "$state/wineboot.log" 2>&1
    "$wineserver_bin" -p30 < /dev/null > /dev/null 2>&1 || true
    "$wine_bin" cmd /c exit 0 < /dev/null > /dev/null 2>&1
    ;;

  cleanup)
    "$wineserver_bin" -k 2> /dev/null || true
    "$wineserver_bin" -w 2> /dev/null || true
    rm -rf "$state"
    ;;

  folder)
    work="$state/folder"
    rm -rf "$work"
    mkdir -p "$work"
    bash "$source_dir/scripts/package-folder" "$build" "$work/dist" > /dev/null
    runtime_missing_run "$work/dist/$name/$name.exe" "$work"
    echo "folder build: box \"$caption\", exit code 1, nothing left"
    ;;

  onefile)
    work="$state/onefile"
    rm -rf "$work"
    mkdir -p "$work"
    bash "$source_dir/scripts/package-onefile" "$build" "$work/dist" > /dev/null
    exe="$work/dist/onefile/$name.exe"
    [[ ! -e "$work/dist/onefile/_internal" ]] || fail "a single-file build has no _internal"
    temp="$(temp_dir)"
    # A folder of an earlier run that died without removing it: swept at the next start.
    mkdir -p "$temp/korvan-panel-stale1"
    echo 99996 > "$temp/korvan-panel-stale1/owner.pid"
    # A TMPDIR inherited from the POSIX side names no Windows folder: %TEMP% is used all the same.
    export TMPDIR=/tmp
    after_box_shown() {
      local unpacked
      unpacked="$(find "$temp" -maxdepth 1 -name 'korvan-panel-*' ! -name 'korvan-panel-stale1')"
      [[ $(grep -c . <<< "$unpacked") == 1 ]] || fail "expected one unpacked folder: $unpacked"
      [[ -f "$unpacked/ui/index.html" && -f "$unpacked/assets/korvan.ico" ]] ||
        fail "the payload is not unpacked in $unpacked"
      [[ -f "$unpacked/owner.pid" ]] || fail "no owner record in $unpacked"
      [[ ! -e "$temp/korvan-panel-stale1" ]] || fail "the stale folder was not swept"
      echo "$unpacked" > "$work/unpacked"
    }
    runtime_missing_run "$exe" "$work"
    [[ -s "$work/unpacked" ]] || fail "the unpacked folder was not seen"
    unpacked="$(cat "$work/unpacked")"
    [[ ! -e "$unpacked" ]] || fail "the unpacked folder is left: $unpacked ($(ls -A "$unpacked"))"
    echo "single-file build: unpacked into %TEMP%, box \"$caption\", exit code 1, folder removed"
    ;;

  second-instance)
    work="$state/second"
    rm -rf "$work"
    mkdir -p "$work"
    bash "$source_dir/scripts/package-folder" "$build" "$work/dist" > /dev/null
    exe="$work/dist/$name/$name.exe"
    start_to_box "$exe" "$work/first.log"
    first=$started_pid
    first_box="$box"
    # The first process waits at its box holding the single-instance mutex.
    start_to_box "$exe" "$work/second.log"
    second=$started_pid
    second_box="$box"
    expect_only_the_box "$second"
    dismiss_and_wait "$second" "$second_box"
    ((exit_code == 0)) || fail "second instance: exit code $exit_code, expected 0"
    expect_gone "$second"
    # The start record names the runtime too; any other line about it is the window host's.
    if grep -v '\[panel\] start: ' "$work/second.log" | grep -q 'WebView2'; then
      fail "the second instance went on to the window host: $(cat "$work/second.log")"
    fi
    kill -0 "$first" 2> /dev/null || fail "the first instance ended with the second"
    dismiss_and_wait "$first" "$first_box"
    ((exit_code == 1)) || fail "first instance: exit code $exit_code, expected 1"
    expect_gone "$first"
    echo "second instance: its own box \"$caption\", exit code 0; the first one ended with 1"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac

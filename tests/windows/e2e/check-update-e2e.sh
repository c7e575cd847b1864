#!/usr/bin/env bash
# `--check-update` of a packaged Windows build under Wine, against the loopback https site of
# scripts/test-windows (whose certificate authority the test build puts into the prefix's Root
# store): the offer's message box is found with xdotool, read and answered, and the exit codes
# and the skipped version are checked. Exit code 77 (skipped) outside that harness.
# Usage: check-update-e2e.sh <test panel .exe> <message box reader .exe> <the panel's version>
set -euo pipefail
panel="$1"
reader="$2"
current="$3"

if [[ -z "${KORVAN_WINE_HTTPS_PORT:-}" || -z "${WINEPREFIX:-}" || -z "${DISPLAY:-}" ]]; then
  echo "skipped: needs the Wine prefix, display and https sites of scripts/test-windows"
  exit 77
fi
wine_bin="$(command -v wine || command -v wine-stable)"
work="$(mktemp -d "${KORVAN_WINE_TEST_DIR:-/tmp}/check-update-XXXXXX")"
trap 'rm -rf "$work" "$site_dir"' EXIT
# This test's own folder on the site, so that nothing else on it is touched.
site_name="$(basename "$work")"
site_dir="$KORVAN_WINE_HTTPS_ROOT_UNIX/$site_name"
mkdir -p "$site_dir/downloads"
trusted_site="https://localhost:$KORVAN_WINE_HTTPS_PORT/$site_name"
untrusted_site="https://localhost:$KORVAN_WINE_HTTPS_UNTRUSTED_PORT/$site_name"
caption="KORVAN Tavro Veltrin — обновление"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

winpath() { "$wine_bin" winepath -w "$1" 2>/dev/null; }

# Wine sets APPDATA itself, so the panel gets a data folder of its own from a batch file; a
# batch file also waits for a window program and hands its exit code back.
cat > "$work/run.bat" <<'EOF'
@echo off
set "APPDATA=%~1"
"%~2" --check-update
exit /b %ERRORLEVEL%
EOF
panel_win="$(winpath "$panel")"
run_bat="$(winpath "$work/run.bat")"

write_manifest() {  # <version> <download address>
  printf '{"version": "%s", "download_url": "%s", "notes": "e2e"}' "$1" "$2" \
    > "$site_dir/downloads/veltrin-panel-version.json"
}

# Starts the check in the background: <site address> <data folder> <log file>.
start_check() {
  mkdir -p "$2"
  KORVAN_E2E_UPDATE_SITE="$1" KORVAN_E2E_UPDATE_CA="$KORVAN_WINE_HTTPS_CA" \
    "$wine_bin" cmd /c "$run_bat" "$(winpath "$2")" "$panel_win" > "$3" 2>&1 &
  check_pid=$!
}

# The check's exit code, or 124 when it has not ended within <seconds>.
wait_check() {  # <seconds>
  local waited=0
  while kill -0 "$check_pid" 2>/dev/null; do
    if ((waited >= $1 * 10)); then
      kill "$check_pid" 2>/dev/null || true
      wait "$check_pid" 2>/dev/null || true
      return 124
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  local code=0
  wait "$check_pid" || code=$?
  return "$code"
}

# The X window of the update offer, waited for up to <seconds>; empty when none came.
find_box() {  # <seconds>
  local found=""
  for _ in $(seq $(($1 * 4))); do
    found="$(xdotool search --name "обновление" 2>/dev/null | head -n 1 || true)"
    [[ -n "$found" ]] && break
    kill -0 "$check_pid" 2>/dev/null || break
    sleep 0.25
  done
  echo "$found"
}

# Answers the box with a key (Return: OK, the default button; Escape: Cancel).
answer_box() {  # <window> <key>
  for _ in 1 2 3 4 5; do
    xdotool windowfocus "$1" 2>/dev/null || true
    xdotool key --window "$1" "$2" 2>/dev/null || true
    sleep 1
    kill -0 "$check_pid" 2>/dev/null || return 0
    xdotool search --name "обновление" 2>/dev/null | grep -qx "$1" || return 0
    xdotool key "$2" 2>/dev/null || true
    sleep 1
    kill -0 "$check_pid" 2>/dev/null || return 0
  done
}

skipped_version() {  # <data folder>
  local state="$1/KORVAN-Tavro-Veltrin/update_state.json"
  [[ -f "$state" ]] || return 0
  sed -n 's/.*"skipped_version": *"\([^"]*\)".*/\1/p' "$state"
}

expect_exit() {  # <what> <expected> <seconds>
  local code=0
  wait_check "$3" || code=$?
  [[ "$code" == "$2" ]] || fail "$1: exit code $code, expected $2 (log: $(tr '\n' ' ' < "$log"))"
}

data="$work/appdata"

echo "== a newer version is offered; Cancel skips it"
write_manifest 2.9.23 "$trusted_site/downloads/KORVAN%20Tavro%20Veltrin.exe"
log="$work/cancel.log"
start_check "$trusted_site" "$data" "$log"
box="$(find_box 90)"
if [[ -z "$box" ]]; then
  fail "no message box appeared (log: $(tr '\n' ' ' < "$log"))"
else
  shown="$("$wine_bin" "$(winpath "$reader")" 2>/dev/null | tr -d '\r' || true)"
  grep -qxF "caption: $caption" <<< "$shown" || fail "caption not found in: $shown"
  for line in "Доступна новая версия KORVAN Tavro Veltrin." "Сейчас: $current" "Новая: 2.9.23" \
    "Рекомендуем обновить. Панель перезапустится."; do
    grep -qF "$line" <<< "$shown" || fail "the box lacks \"$line\": $shown"
  done
  answer_box "$box" Escape
fi
expect_exit "cancelled offer" 0 60
[[ "$(skipped_version "$data")" == "2.9.23" ]] || fail "2.9.23 was not skipped"
grep -q "^GET /$site_name/downloads/veltrin-panel-version.json 200$" "$KORVAN_WINE_HTTPS_LOG_UNIX" ||
  fail "the site never served the manifest"

echo "== the skipped version is not offered again"
log="$work/skipped.log"
start_check "$trusted_site" "$data" "$log"
expect_exit "skipped version" 0 90

echo "== the running version itself is no update"
write_manifest "$current" "$trusted_site/downloads/KORVAN%20Tavro%20Veltrin.exe"
log="$work/same.log"
start_check "$trusted_site" "$data" "$log"
expect_exit "same version" 0 90

echo "== a site whose certificate is not trusted offers nothing"
write_manifest 2.9.24 "$untrusted_site/downloads/KORVAN%20Tavro%20Veltrin.exe"
log="$work/untrusted.log"
start_check "$untrusted_site" "$work/appdata-untrusted" "$log"
expect_exit "untrusted site" 0 90
if grep -q "^GET /$site_name/" "$KORVAN_WINE_HTTPS_UNTRUSTED_LOG_UNIX" 2>/dev/null; then
  fail "a request reached the untrusted site"
fi

echo "== OK while the download fails: exit code 1, nothing else shown"
write_manifest 2.9.24 "$trusted_site/downloads/missing.exe"
log="$work/ok.log"
start_check "$trusted_site" "$data" "$log"
box="$(find_box 90)"
if [[ -z "$box" ]]; then
  fail "no message box appeared for 2.9.24 (log: $(tr '\n' ' ' < "$log"))"
else
  answer_box "$box" Return
fi
expect_exit "accepted offer with a failing download" 1 120
grep -q "cli_check_update: .*404" "$log" || fail "no warning naming the failed download: $(cat "$log")"
[[ "$(skipped_version "$data")" == "2.9.23" ]] || fail "accepting changed the skipped version"
[[ ! -e "$data/KORVAN-Tavro-Veltrin/updates/KORVAN Tavro Veltrin.exe" ]] ||
  fail "a failed download left a package"

if ((failures > 0)); then
  echo "check-update e2e: $failures failure(s)" >&2
  exit 1
fi
echo "check-update e2e: all cases passed"

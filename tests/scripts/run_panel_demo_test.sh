#!/usr/bin/env bash
# `make run`'s start script with the real demo bot server and a stand-in panel: the source run's
# settings point at the demo only when this run started it and no connection is set yet, and the
# demo server ends with the panel. The scripts run from a copy of the repository's scripts/, so
# the settings file they touch is the copy's.
# Usage: run_panel_demo_test.sh <demo-bot-server>
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
server="${1:?usage: run_panel_demo_test.sh <demo-bot-server>}"
work="$(mktemp -d)"
foreign=""
trap '[[ -n "$foreign" ]] && kill "$foreign" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $case_name: $*"; failures=$((failures + 1)); }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
port=0
for _ in $(seq 1 50); do
  port=$((20000 + RANDOM % 40000))
  listening || break
done
export DEMO_PORT=$port

root="$work/repo"
mkdir -p "$root/scripts" "$root/build/tools" "$work/bin"
cp "$repo/scripts/run-panel" "$repo/scripts/start-demo-server" "$root/scripts/"
ln -s "$server" "$root/build/tools/demo-bot-server"
# The stand-in panel keeps the settings it starts with and whether the demo answered.
cat >"$root/build/korvan-panel" <<PANEL
#!/usr/bin/env bash
cp "$root/panel_config.json" "$work/seen" 2>/dev/null || rm -f "$work/seen"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo up; else echo down; fi >"$work/demo"
exit 7
PANEL
chmod +x "$root/build/korvan-panel"

stored_token() {  # the protected storage as secret-tool reports it: a token, or none
  if [[ -n "$1" ]]; then
    printf '#!/bin/sh\nprintf %%s %s\n' "$1" >"$work/bin/secret-tool"
  else
    printf '#!/bin/sh\nexit 1\n' >"$work/bin/secret-tool"
  fi
  chmod +x "$work/bin/secret-tool"
}

settings() {  # settings HOST PORT TOKEN: a file as the panel writes it
  printf '{\n  "host": "%s",\n  "port": %s,\n  "token": "%s",\n  "veltrin_session": "",\n  "guest_device_id": "0123456789abcdef",\n  "telegram_bot_username": "",\n  "notify_sound_enabled": false,\n  "admin_capable": false\n}' "$@"
}

field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }

# case               settings file             stored token  another server  expected token
while read -r case_name file stored other want; do
  rm -f "$root/panel_config.json"
  case "$file" in
    none) ;;
    demo-empty) settings 127.0.0.1 "$port" "" >"$root/panel_config.json" ;;
    demo-mine) settings 127.0.0.1 "$port" mine >"$root/panel_config.json" ;;
    bot-empty) settings bot.example 8765 "" >"$root/panel_config.json" ;;
  esac
  before=$(cat "$root/panel_config.json" 2>/dev/null || echo none)
  stored_token "$([[ "$stored" == - ]] || echo "$stored")"
  if [[ "$other" == yes ]]; then
    "$server" --host 127.0.0.1 --port "$port" >/dev/null 2>&1 &
    foreign=$!
    until listening; do
      kill -0 "$foreign" 2>/dev/null || { fail "no server"; break; }
      sleep 0.05
    done
  fi

  out=$(PATH="$work/bin:$PATH" bash "$root/scripts/run-panel" 2>&1)
  rc=$?
  ((rc == 7)) || fail "exit code $rc, not the panel's 7: $out"
  [[ "$(cat "$work/demo")" == up ]] || fail "the demo server did not answer the panel: $out"
  if [[ "$want" == same ]]; then
    [[ "$(cat "$root/panel_config.json" 2>/dev/null || echo none)" == "$before" ]] ||
      fail "settings changed: $(cat "$root/panel_config.json")"
  else
    [[ -f "$work/seen" ]] || fail "the panel started without settings: $out"
    [[ "$(field "$work/seen" token)" == "$want" ]] || fail "token: $(cat "$work/seen")"
    [[ "$(field "$work/seen" host)" == 127.0.0.1 && "$(field "$work/seen" port)" == "$port" ]] ||
      fail "address: $(cat "$work/seen")"
    [[ "$(field "$work/seen" guest_device_id)" =~ ^[0-9a-f]{16}$ ]] || fail "device id: $(cat "$work/seen")"
  fi
  if [[ "$other" == yes ]]; then
    listening || fail "a server this run did not start was stopped"
    kill "$foreign"; wait "$foreign" 2>/dev/null; foreign=""
  fi
  # The demo server started for the panel ends with it.
  # The demo server started for the panel ends with it (the test's time-out catches one that
  # does not).
  while listening; do sleep 0.05; done
  ((failures)) || echo "ok   $case_name"
done <<'CASES'
fresh-clone            none        -       no   demo
empty-token-default    demo-empty  -       no   demo
own-token              demo-mine   -       no   same
another-server         bot-empty   -       no   same
token-in-keyring       demo-empty  stored  no   same
demo-already-running   none        -       yes  same
CASES
exit $((failures > 0))

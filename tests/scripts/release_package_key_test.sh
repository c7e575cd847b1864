#!/usr/bin/env bash
# A release package is signed unless unsigned updates are asked for by name: the configure step
# that `make package*` runs stops without PANEL_UPDATE_PUBLIC_KEY, and goes on with
# PANEL_UNSIGNED_UPDATES=1. Only configure steps run here, never a build: the Linux package's
# configure line, exactly as the Makefile prints it, into a build folder of the test's own; the
# Windows targets' lines must carry the same settings.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The cmake configure line a target would run, with the test's build folders.
configure_line() {  # configure_line TARGET [VAR=VALUE...]
  local target="$1"
  shift
  env -u PANEL_UNSIGNED_UPDATES -u PANEL_UPDATE_PUBLIC_KEY make -s -n -C "$root" "$target" PACKAGE_DIR="$work/build-$target" \
    WINDOWS_PACKAGE_DIR="$work/build-$target" PANEL_UPDATE_PUBLIC_KEY= "$@" |
    grep -E '^cmake -S \. -B ' | head -1
}

# Every release target passes both settings; only 1 asks for unsigned updates.
# target                    unsigned-setting            expected
while read -r target setting want; do
  if [[ "$setting" == - ]]; then line=$(configure_line "$target")
  else line=$(configure_line "$target" "$setting")
  fi
  if [[ "$line" != *"-DKORVAN_RELEASE_PACKAGE=ON"* || "$line" != *"-DPANEL_UNSIGNED_UPDATES=$want"* ]]; then
    fail "$target $setting: configure line lacks the release settings: $line"
  else
    echo "ok   $target $setting: PANEL_UNSIGNED_UPDATES=$want"
  fi
done <<'CASES'
package                  -                          OFF
package                  PANEL_UNSIGNED_UPDATES=0   OFF
package                  PANEL_UNSIGNED_UPDATES=1   ON
package-onefile          -                          OFF
package-deb              PANEL_UNSIGNED_UPDATES=1   ON
package-windows          -                          OFF
package-windows-onefile  PANEL_UNSIGNED_UPDATES=1   ON
CASES

# The Linux package's configure, run: refused without a key, with the reason; made on purpose
# with PANEL_UNSIGNED_UPDATES=1, its build settings holding no key.
line=$(configure_line package)
if out=$(cd "$root" && bash -c "$line" 2>&1); then
  fail "a release package configured without a key"
elif [[ "$out" != *"A release package needs PANEL_UPDATE_PUBLIC_KEY"*"PANEL_UNSIGNED_UPDATES=1"* ]]; then
  fail "no reason given for the refusal:"; echo "$out"
elif [[ -e "$work/build-package/generated/panel_build_config.h" ]]; then
  fail "the refused configure wrote the build settings"
else
  echo "ok   configure without a key: refused"
fi
rm -rf "$work/build-package"
line=$(configure_line package PANEL_UNSIGNED_UPDATES=1)
if ! out=$(cd "$root" && bash -c "$line" 2>&1); then
  fail "PANEL_UNSIGNED_UPDATES=1 refused:"; echo "$out"
elif ! grep -q '^#define KORVAN_PANEL_UPDATE_PUBLIC_KEY ""$' "$work/build-package/generated/panel_build_config.h"; then
  fail "the unsigned build's settings hold a key"
else
  echo "ok   configure with PANEL_UNSIGNED_UPDATES=1: made, without a key"
fi
exit $((failures > 0))

#!/usr/bin/env bash
# The packaging scripts refuse a package that the panels of its own build would turn away as too
# small, and leave nothing behind then; a package at or over the floor is made. A fake build
# folder holds the floors (in the generated header, as the build writes them) and the program.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fake_build() {  # fake_build DIR MIN_ZIP MIN_EXE
  mkdir -p "$1/generated"
  printf '#define KORVAN_EXE_NAME "korvan-tavro-veltrin"\n#define KORVAN_MIN_EXE_BYTES %s\n#define KORVAN_MIN_ZIP_BYTES %s\n' \
    "$3" "$2" >"$1/generated/panel_build_config.h"
  head -c 300000 /dev/urandom >"$1/korvan-tavro-veltrin"
}

expect() {  # expect NAME WANT(made|refused) FILE COMMAND...
  local name="$1" want="$2" file="$3"
  shift 3
  local out rc got
  out=$("$@" 2>&1)
  rc=$?
  if ((rc == 0)) && [[ -f "$file" ]]; then got=made
  elif ((rc != 0)) && [[ ! -e "$file" ]]; then got=refused
  else got="exit $rc, file present: $([[ -e "$file" ]] && echo yes || echo no)"
  fi
  if [[ "$got" != "$want" ]]; then
    echo "FAIL $name: want $want, got $got"; echo "$out"; failures=$((failures + 1))
  elif [[ "$want" == refused && "$out" != *"its own panels would refuse it"* ]]; then
    echo "FAIL $name: no reason given"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# name                     zip floor  exe floor  script          made file          want
while read -r name zip_floor exe_floor script made want; do
  build="$work/$name/build"
  dist="$work/$name/dist"
  fake_build "$build" "$zip_floor" "$exe_floor"
  expect "$name" "$want" "$dist/$made" bash "$root/scripts/$script" "$build" "$dist"
done <<'CASES'
zip-under-floor    99999999  1          package-folder   korvan-tavro-veltrin.zip           refused
zip-over-floor     262144    99999999   package-folder   korvan-tavro-veltrin.zip           made
exe-under-floor    1         99999999   package-onefile  onefile/korvan-tavro-veltrin       refused
exe-over-floor     99999999  300000     package-onefile  onefile/korvan-tavro-veltrin       made
CASES
exit $((failures > 0))

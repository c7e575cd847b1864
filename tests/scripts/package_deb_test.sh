#!/usr/bin/env bash
# `make package-deb`'s script on this build's packaged program: lintian finds no error (the
# script runs it), the control fields and Depends name the real libraries, the files stand where
# a desktop looks for them, and the program unpacked from the package starts through the Exec
# line of its launcher entry and opens its window. Run under tests/e2e/run-under-xvfb.sh.
# Usage: package_deb_test.sh BUILD_DIR
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:?usage: package_deb_test.sh BUILD_DIR}"
work="$(mktemp -d)"
panel=""
trap '[[ -n "$panel" ]] && kill -KILL "$panel" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
name=korvan-tavro-veltrin

if ! out=$(bash "$repo/scripts/package-deb" "$build" "$work/dist" 2>&1); then
  echo "FAIL package-deb (lintian included):"; echo "$out"; exit 1
fi
echo "$out" | grep -v '^package-deb:' || true
deb=$(ls "$work/dist"/${name}_*_"$(dpkg --print-architecture)".deb 2>/dev/null | head -1)
[[ -f "$deb" ]] || { echo "FAIL no .deb in $work/dist"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == "$name" ]] || fail "Package: $(field Package)"
version=$(sed -n 's/^#define KORVAN_PANEL_APP_VERSION "\(.*\)"$/\1/p' "$build/generated/panel_build_config.h")
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), the build's is $version"
[[ "$(basename "$deb")" == "${name}_${version}_$(dpkg --print-architecture).deb" ]] || fail "file name $deb"
[[ -n "$(field Maintainer)" && -n "$(field Description)" ]] || fail "Maintainer or Description missing"
depends=$(field Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libsecret-1-0 \
  libnotify4 libgstreamer1.0-0 libcurl4 libzip4 gstreamer1.0-plugins-good; do
  [[ ",$depends," =~ [,\ ]${library}[\ ,\(] ]] || fail "Depends does not name $library: $depends"
done

contents=$(dpkg-deb -c "$deb")
for path in "./opt/$name/$name" "./opt/$name/_internal/ui/index.html" \
  "./opt/$name/_internal/assets/korvan.png" "./opt/$name/_internal/package-install" \
  "./usr/share/applications/$name.desktop" "./usr/share/doc/$name/copyright" \
  "./usr/share/doc/$name/changelog.gz" "./usr/share/icons/hicolor/48x48/apps/$name.png" \
  "./usr/share/icons/hicolor/256x256/apps/$name.png"; do
  grep -q " $path\$" <<<"$contents" || grep -q " $path -> " <<<"$contents" || fail "no $path"
done
grep -q " ./usr/bin/$name -> /opt/$name/$name\$" <<<"$contents" || fail "no /usr/bin command"
grep -q 'KORVAN Tavro Veltrin.exe' <<<"$contents" && fail "the Windows name in a Linux package"
grep -q "^-rwxr-xr-x root/root .* ./opt/$name/$name\$" <<<"$contents" || fail "program mode or owner"

# The package unpacked: its launcher entry's Exec line, its command resolved inside the unpacked
# tree (the /usr/bin link points at /opt), opens the panel's window.
root="$work/root"
dpkg-deb -x "$deb" "$root"
entry="$root/usr/share/applications/$name.desktop"
grep -qx "MimeType=x-scheme-handler/$name;" "$entry" || fail "no scheme handler in the entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ "$exec_line" == "$name %u" ]] || fail "Exec=$exec_line"
mkdir -p "$work/bin"
ln -s "$root$(readlink "$root/usr/bin/$name")" "$work/bin/$name"
command_line=${exec_line// %u/}
PATH="$work/bin:$PATH" sh -c "exec $command_line" >"$work/panel.log" 2>&1 &
panel=$!
if ! timeout 120 xdotool search --sync --name '^KORVAN Tavro Veltrin$' >/dev/null; then
  fail "no window: $(cat "$work/panel.log")"
fi
[[ "$(readlink "/proc/$panel/exe")" == "$root/opt/$name/$name" ]] ||
  fail "running $(readlink "/proc/$panel/exe")"
grep -q "auto migrate" "$work/panel.log" && fail "a package install tried to move: $(cat "$work/panel.log")"
kill -TERM "$panel"
wait "$panel" || true
panel=""
((failures)) || echo "ok   package-deb: $(basename "$deb")"
exit $((failures > 0))

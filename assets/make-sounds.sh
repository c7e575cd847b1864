#!/usr/bin/env bash
# Synthesise the panel's notification sounds with SoX.
#
#   notify-signal.mp3    bright two-note chime (B5 -> E6), ~0.8 s
#   notify-analyzer.mp3  softer rising C-major arpeggio (C5 E5 G5), ~1.2 s
#
# Both are mono, 44.1 kHz, 128 kbit/s MP3, peak-normalised, with short fades so
# nothing clicks. Each note is a sine with a few quiet harmonics and an
# exponential (bell-like) decay.
#
# Usage: assets/make-sounds.sh        (run from anywhere; writes next to this script)
# Needs sox + libsox-fmt-mp3; installs them with apt-get when missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rate=44100

# --- tools -------------------------------------------------------------------
need_pkgs=()
for pkg in sox libsox-fmt-mp3; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        need_pkgs+=("$pkg")
    fi
done
if [ "${#need_pkgs[@]}" -gt 0 ]; then
    echo "installing: ${need_pkgs[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${need_pkgs[@]}"
fi
sox=(/usr/bin/sox -R -V1)   # -R: repeatable output (no random dither seed)

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# note OUT FREQ START LEN ATTACK RING H2 H3
#   One note starting START s into the sound, LEN s long. ATTACK is the fade-in,
#   RING the time the exponential decay needs to fall by 100 dB (longer = rings
#   longer), H2/H3 the levels of the 2nd/3rd harmonic relative to the fundamental.
note() {
    local out=$1 f=$2 start=$3 len=$4 attack=$5 ring=$6 h2=$7 h3=$8
    local f2 f3
    f2=$(awk -v f="$f" 'BEGIN{printf "%.2f", 2*f}')
    f3=$(awk -v f="$f" 'BEGIN{printf "%.2f", 3*f}')
    # three sine channels (fundamental + 2 harmonics) mixed down to one
    "${sox[@]}" -r "$rate" -c 3 -n -c 1 -t sox "$out" \
        synth "$ring" sine "$f" sine "$f2" sine "$f3" \
        remix "1v1,2v$h2,3v$h3" \
        fade q "$attack" \
        fade l 0 "$ring" "$ring" \
        trim 0 "$len" \
        fade t 0 "$len" 0.04 \
        pad "$start"
}

# finish OUT PEAK_DB REVERB NOTES...  - mix notes, add a little room, normalise, fade, encode
finish() {
    local out=$1 peak=$2 reverb=$3; shift 3
    local mixed="$tmp/mixed.sox"
    if [ "$#" -gt 1 ]; then "${sox[@]}" -m "$@" "$mixed"; else cp "$1" "$mixed"; fi
    local len fx=()
    len=$(soxi -D "$mixed")   # explicit end: "-0" is unreliable after reverb
    [ "$reverb" = 0 ] || fx+=(reverb "$reverb" 50 60 100 10)
    "${sox[@]}" "$mixed" -r "$rate" -c 1 -C 128 "$out" \
        "${fx[@]}" \
        norm "$peak" \
        fade q 0.003 "$len" 0.05
}

# --- notify-signal: bright, quick two-note chime (perfect fourth up) ------------
note "$tmp/s1.sox"  987.77 0.00 0.45 0.004 1.6 0.30 0.10   # B5
note "$tmp/s2.sox" 1318.51 0.11 0.70 0.004 1.6 0.30 0.10   # E6
finish "$here/notify-signal.mp3" -4 0 "$tmp/s1.sox" "$tmp/s2.sox"

# --- notify-analyzer: softer, rounder rising arpeggio ----------------------------
note "$tmp/a1.sox" 523.25 0.00 0.90 0.015 2.6 0.12 0.03     # C5
note "$tmp/a2.sox" 659.26 0.15 0.90 0.015 2.6 0.12 0.03     # E5
note "$tmp/a3.sox" 783.99 0.30 0.92 0.015 2.6 0.12 0.03     # G5
finish "$here/notify-analyzer.mp3" -7 25 "$tmp/a1.sox" "$tmp/a2.sox" "$tmp/a3.sox"

# --- check -----------------------------------------------------------------------
check() {  # check FILE MAX_SECONDS
    local f=$1 max=$2 r c d
    r=$(soxi -r "$f"); c=$(soxi -c "$f"); d=$(soxi -D "$f")
    echo "$(basename "$f"): ${r} Hz, ${c} ch, ${d} s"
    [ "$r" = "$rate" ] || { echo "$f: rate $r" >&2; exit 1; }
    [ "$c" = 1 ]       || { echo "$f: $c channels" >&2; exit 1; }
    awk -v d="$d" -v m="$max" 'BEGIN{exit !(d > 0.2 && d < m)}' || { echo "$f: length $d s" >&2; exit 1; }
}
check "$here/notify-signal.mp3" 1.0
check "$here/notify-analyzer.mp3" 1.5
echo "sounds written to $here"

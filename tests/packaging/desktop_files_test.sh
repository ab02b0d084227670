#!/usr/bin/env bash
# desktop_files_test.sh BUILD SOURCE WITH_WINDOW: the files the build makes for the desktop are
# valid: the desktop entry and the AppStream file (with a modalias per supported id), the
# icons, the manual pages (rendered by man without a warning), the bash completion, and the
# autostart entry zepho7ctl writes.
set -euo pipefail
build=$1 source=$2 with_window=$3
ctl=$build/cli/zepho7ctl
work=$(mktemp -d /tmp/zepho7-desktop-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

if [[ $with_window == ON ]]; then
  desktop-file-validate "$source/packaging/org.zepho7.Zepho7.desktop" || fail "desktop entry"
  meta=$build/org.zepho7.Zepho7.metainfo.xml
  appstreamcli validate --no-net --pedantic "$meta" >"$work/validate" 2>&1 \
    || { cat "$work/validate"; fail "AppStream file"; }
  # Every supported id, and nothing else.
  diff <("$ctl" udev-rules --modaliases) <(sed -n 's|.*<modalias>\(.*\)</modalias>|\1|p' "$meta") \
    || fail "modaliases"
  grep -q "<modalias>usb:v320Fp223Cd\*</modalias>" "$meta" || fail "mouse modalias"
  for size in 16 32 48 256; do
    file "$build/icons/${size}x${size}/apps/zepho7.png" | grep -q "PNG image data, $size x $size" \
      || fail "icon ${size}"
  done
fi

# Manual pages: each renders without a warning and names the options of its --help.
for page in "$build"/man/*.1; do
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/page" 2>"$work/warnings" \
    || fail "man $page"
  [[ ! -s $work/warnings ]] || { cat "$work/warnings"; fail "warnings in $page"; }
  grep -q -- "--version" "$work/page" || fail "$page lacks --version"
done
[[ -f $build/man/zepho7ctl.1 && -f $build/man/zepho7-sim.1 ]] || fail "manual pages missing"
MANWIDTH=80 man -l "$build/man/zepho7ctl.1" 2>/dev/null | grep -q "hid describe FILE|NODE" \
  || fail "zepho7ctl.1 lacks the commands' help"

# Completion: commands, sub-commands and the function names of 'set key'.
complete_words() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _zepho7ctl
    printf "%s\n" "${COMPREPLY[@]}"' _ "$source/packaging/zepho7ctl.bash" "$@"
}
export PATH=$build/cli:$PATH
# WORDS... EXPECTED: the completion of WORDS offers EXPECTED.
offers() {
  local want=${*: -1} got
  got=$(complete_words "${@:1:$#-1}")
  grep -qx -- "$want" <<<"$got" || fail "completing '${*:1:$#-1}' does not offer $want: $got"
}
offers zepho7ctl pro profile
offers zepho7ctl ud udev-rules
offers zepho7ctl --json set "" dpi
offers zepho7ctl set key 0 "" mouse_key_left
offers zepho7ctl --device "" headset
offers zepho7ctl hid "" describe

# Autostart: written where the desktop looks, starting minimised, and removed again.
export XDG_CONFIG_HOME=$work/config
"$ctl" autostart status | grep -q "^autostart off" || fail "autostart status"
"$ctl" autostart on >/dev/null
entry=$work/config/autostart/zepho7.desktop
grep -qx "Exec=zepho7 --minimized" "$entry" || fail "autostart entry"
desktop-file-validate "$entry" || fail "autostart entry not valid"
"$ctl" --json autostart status | grep -q '"autostart" : true' || fail "autostart on"
"$ctl" autostart off >/dev/null
[[ ! -e $entry ]] || fail "autostart off left the entry"
# A folder that cannot be written is an error, not a success.
mkdir -p "$work/ro/autostart" && chmod 500 "$work/ro/autostart"
if [[ $(id -u) != 0 ]]; then
  XDG_CONFIG_HOME=$work/ro "$ctl" autostart on >/dev/null 2>&1 && fail "autostart into a read-only folder"
fi
echo "desktop files OK"

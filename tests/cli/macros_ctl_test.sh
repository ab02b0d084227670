#!/usr/bin/env bash
# macros_ctl_test.sh ZEPHO7CTL ZEPHO7_SIM DEFAULT_DATA: the macro library and event editing of
# zepho7ctl, and `set key` with the key assignment panel's functions, against a simulated mouse
# in its own process. Checks the macro files, the profile and the mouse's key table.
set -euo pipefail
ctl=$1 simtool=$2
export ZEPHO7_DATA_DIR=$3
work=$(mktemp -d /tmp/zepho7ctl-macros-XXXXXX)
mkdir -m 700 "$work/runtime"
export ZEPHO7_SIM_DIR=$work/sim XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
dump() { "$simtool" --send "dump $1" | sed 's/^[0-9a-f]*: //' | tr -s ' \n' ' ' | sed 's/ $//'; }
rc_of() { set +e; "$@" 2>"$work/err" >/dev/null; local rc=$?; set -e; echo $rc; }

"$simtool" --no-stdin mouse >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the simulator did not start"

# The library.
"$ctl" macros add | grep -q "added macro 0 macro_1" || fail "add"
"$ctl" macros add Burst | grep -q "added macro 1 Burst" || fail "add with a name"
[[ $(rc_of "$ctl" macros rename 1 MACRO_1) == 1 ]] && grep -q "already named" "$work/err" \
  || fail "a taken name (any case) is refused"
[[ $(rc_of "$ctl" macros rename 1 "  ") == 1 ]] || fail "a blank name is refused"

# Editing steps, each saved: A pressed and released 120 ms later, a left click, a move.
"$ctl" macros edit 0 insert 0 key:keyboard_key_A:down >/dev/null
"$ctl" macros edit 0 insert 0 key:keyboard_key_A:up >/dev/null
"$ctl" macros edit 0 delay 0 120 >/dev/null
"$ctl" macros edit 0 insert 1 left_click >/dev/null
"$ctl" macros edit 0 insert 3 move:left:20 >/dev/null
"$ctl" macros edit 0 insert 0 key:keyboard_key_LShift:down >/dev/null
"$ctl" macros show 0 >"$work/show"
expected="0  down  keyboard_key_A  120 ms
1  down  keyboard_key_LShift  50 ms
2  up  keyboard_key_A  50 ms
3  down  mouse_key_left  50 ms
4  up  mouse_key_left  50 ms
5  down  mouse_move_to_left_text  50 ms"
[[ $(cat "$work/show") == "$expected" ]] || fail "events: $(cat "$work/show")"
"$ctl" macros edit 0 move 1 bottom >/dev/null
"$ctl" macros edit 0 delete 4 >/dev/null
"$ctl" macros show 0 | tail -1 | grep -q "keyboard_key_LShift" || fail "moved to the bottom"
[[ $("$ctl" macros show 0 | wc -l) == 5 ]] || fail "deleted"
[[ $(rc_of "$ctl" macros edit 0 move 0 up) == 1 ]] || fail "the first row cannot move up"
python3 - "$XDG_RUNTIME_DIR/zepho7-sim-data/Zepho7/mouse" <<'PY' || fail "macro file"
import json, sys
folder = sys.argv[1]
guid = json.load(open(folder + "/macro.config"))["MacroInfo"][0]["Guid"]
doc = json.load(open("%s/%s.mac" % (folder, guid)))
assert doc["Version"] == 64 and doc["MacroName"] == "macro_1", doc
assert all(isinstance(e["Delay"], str) for e in doc["Events"]), doc
assert doc["Events"][0] == {"Action": "down", "Type": 10, "Button": 4, "Delay": "120"}, doc
PY

# Export and import back, byte for byte.
"$ctl" macros export 0 "$work/out.mac" >/dev/null
"$ctl" macros import "$work/out.mac" | grep -q "imported as macro 2" || fail "import"
[[ $("$ctl" macros show 2) == $("$ctl" macros show 0) ]] || fail "imported events"
echo "not json" >"$work/bad.mac"
[[ $(rc_of "$ctl" macros import "$work/bad.mac") == 6 ]] || fail "a broken file is refused"

# `set key` with the panel's functions, on key 4 (device key 4 at byte 12).
check_key() {
  "$ctl" set key 4 "$1" >/dev/null
  [[ $(dump "mouse keys 12 3") == "$2" ]] || fail "$1 gave $(dump "mouse keys 12 3"), not $2"
}
check_key macro:0:cycle:5 "71 00 05"
check_key shift+keyboard_key_A "20 02 04"
check_key swing:right:3:4:5 "11 45 83"
check_key wheel:down:3 "12 00 fd"
check_key fire:30:4 "14 1e 04"
check_key gun:2 "72 02 00"
[[ $(rc_of "$ctl" set key 4 hyper+keyboard_key_A) == 1 ]] || fail "an unknown modifier"
[[ $(rc_of "$ctl" set key 4 swing:right:3:16) == 1 ]] || fail "a delay above 15"

# Deleting a macro the current keys use needs --force; later macros move down everywhere.
"$ctl" set key 4 macro:1 >/dev/null
"$ctl" set key 3 macro:2 >/dev/null
[[ $(rc_of "$ctl" macros delete 1) == 1 ]] && grep -q -- "--force" "$work/err" || fail "refused delete"
"$ctl" macros delete 1 --force >/dev/null
"$ctl" macros list | grep -q "^1  macro_2" || fail "library after delete: $("$ctl" macros list)"
"$ctl" get keys >"$work/keys"
grep "^key 3 " "$work/keys" | grep -q "macro:1" || fail "key 3 renumbered: $(cat "$work/keys")"
if grep "^key 4 " "$work/keys" | grep -q "macro"; then fail "key 4 back to its own function"; fi
echo "zepho7ctl macros session passed"

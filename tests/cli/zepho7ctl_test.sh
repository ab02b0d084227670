#!/usr/bin/env bash
# zepho7ctl_test.sh ZEPHO7CTL ZEPHO7_SIM DEFAULT_DATA: a scripted session of zepho7ctl against a
# simulated mouse in its own process. Checks what the simulated firmware holds (its memory
# dumps), what the profile files hold, and that failures exit non-zero with a message.
set -euo pipefail
ctl=$1 simtool=$2
export ZEPHO7_DATA_DIR=$3
work=$(mktemp -d /tmp/zepho7ctl-test-XXXXXX)
# With a simulator's devices the profiles live in the runtime folder, never in XDG_DATA_HOME.
mkdir -m 700 "$work/runtime"
export ZEPHO7_SIM_DIR=$work/sim XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
data=$XDG_RUNTIME_DIR/zepho7-sim-data
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
send() { "$simtool" --send "$1"; }
# The hex bytes of a dump, one per word, without the addresses.
dump() { send "dump $1" | sed 's/^[0-9a-f]*: //' | tr -s ' \n' ' ' | sed 's/ $//'; }

"$simtool" --no-stdin mouse mouse:receiver >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the simulator did not start"

# Help for every command.
"$ctl" --help | grep -q "profile list" || fail "--help"
for c in list info get set functions macros recoil apply profile; do
  "$ctl" "$c" --help | grep -q "usage:" || fail "$c --help"
done

"$ctl" list | grep -q "^mouse *cable *reachable *80%" || fail "list"
"$ctl" --json info | grep -q '"dpi_max" : 26000' || fail "info"

# A DPI stage: stored as a slider position ((3200 - 100) / 50 = 62 = 0x3e) at 14 + 9 × 2.
"$ctl" set dpi 2 --dpi 3200 --colour 00ff80 >/dev/null
[[ $(dump "mouse light 32 9") == "01 00 3e 00 0f 00 00 ff 80" ]] || fail "stage bytes: $(dump "mouse light 32 9")"
"$ctl" get dpi | grep -q "stage 2  enabled *3200 DPI  colour 00ff80" || fail "get dpi"
"$ctl" --json get dpi | grep -q '"dpi" : 3200' || fail "get --json"
grep -q '"StageDPIX" : 62' "$data"/Zepho7/mouse/*.Json || fail "profile file"
"$ctl" set rate 1 >/dev/null
[[ $(dump "mouse light 11 1") == "01" ]] || fail "report rate"
# The settings block keeps the screen size the mouse holds (2560 × 1440 at 69..72).
send "poke mouse light 69 00 0a a0 05" >/dev/null
"$ctl" set light --mode 3 --speed 4 --colour 102030 >/dev/null
[[ $(dump "mouse light 1 8") == "03 04 00 01 00 10 20 30" ]] || fail "light: $(dump "mouse light 1 8")"
[[ $(dump "mouse light 69 4") == "00 0a a0 05" ]] || fail "screen size: $(dump "mouse light 69 4")"
# The music colours go into the profile; same mode gives steady (3) its shared mode, itself.
"$ctl" set light --audio-mode 3 --audio-colour fg 00ff00 --audio-colour bg 112233 \
  --audio-seven 0 >/dev/null
grep -q '"AudioMode" : 3' "$data"/Zepho7/mouse/*.Json || fail "audio mode"
grep -q '"FgColorG" : 255' "$data"/Zepho7/mouse/*.Json || fail "audio foreground"
grep -q '"BkColorB" : 51' "$data"/Zepho7/mouse/*.Json || fail "audio background"
"$ctl" set light --audio-colour fg >/dev/null 2>&1 && fail "audio colour without a colour"
"$ctl" light same-mode >/dev/null || fail "same mode"
[[ $(dump "mouse light 1 1") == "03" ]] || fail "same mode: $(dump "mouse light 1 1")"
"$ctl" set light --mode 0 >/dev/null
"$ctl" light same-mode >/dev/null 2>&1 && fail "same mode of wave"
[[ $(dump "mouse light 1 1") == "00" ]] || fail "same mode of wave changed the mouse"

# A key: left Shift + A on key 3 (device key 3 at byte 9).
"$ctl" set key mouse_key_forward keyboard_key_A >/dev/null
[[ $(dump "mouse keys 9 3") == "20 00 04" ]] || fail "key bytes"
"$ctl" get keys | grep -q "key 3 .*keyboard_key_A" || fail "get keys"
"$ctl" set key 3 default >/dev/null
[[ $(dump "mouse keys 9 3") == "10 10 00" ]] || fail "key back to its default"

# Macros: two macros in the library; key 4 on macro 0 and key 0 on macro 1, so the device numbers
# them in key order: macro 1 becomes device macro 0.
mdir=$data/Zepho7/mouse
cat >"$mdir/macro.config" <<'JSON'
{ "MacroInfo" : [ { "MacroName" : "first", "Guid" : "g0" }, { "MacroName" : "second", "Guid" : "g1" } ] }
JSON
echo '{ "Events" : [ { "Action" : "down", "Type" : 10, "Button" : 4, "Delay" : "300" },
                     { "Action" : "up", "Type" : 10, "Button" : 4, "Delay" : "20" } ] }' >"$mdir/g0.mac"
echo '{ "Events" : [ { "Action" : "down", "Type" : 1, "Button" : 1, "Delay" : "5" } ] }' >"$mdir/g1.mac"
"$ctl" set key 4 macro:0 >/dev/null
"$ctl" set key 0 macro:1 >/dev/null
[[ $(dump "mouse keys 0 3") == "70 00 00" && $(dump "mouse keys 12 3") == "70 01 00" ]] \
  || fail "macro keys: $(dump "mouse keys 0 15")"
# Image: AA 55, length 16 + 12 + 12 = 40, two macros, records at 20 (macro 1) and 28 (macro 0).
[[ $(dump "mouse macro 0 40") == "aa 55 28 00 02 00 00 00 00 00 00 00 00 00 00 00 14 00 1c 00 01 00 00 00 05 00 81 01 02 00 00 00 2c 01 8a 04 14 00 0a 04" ]] \
  || fail "macro image: $(dump "mouse macro 0 40")"
"$ctl" macros list | grep -q "1  second  1 events" || fail "macros list"
"$ctl" recoil write >/dev/null
[[ $(dump "mouse recoil 0 6") == "aa 55 68 0b 04 00" ]] || fail "recoil image"

# Too many events for the 4096-byte macro memory: five macros of 250 events need
# 16 + 30 + 5000 bytes, 950 too many, so 238 events must go and nothing is written.
python3 - "$mdir" <<'PY'
import json, sys
info = []
for i in range(5):
    info.append({"MacroName": "big%d" % i, "Guid": "b%d" % i})
    json.dump({"Events": [{"Action": "down", "Type": 1, "Button": 1, "Delay": "1"}] * 250},
              open("%s/b%d.mac" % (sys.argv[1], i), "w"))
json.dump({"MacroInfo": info}, open(sys.argv[1] + "/macro.config", "w"))
PY
for k in 0 1 2 3; do "$ctl" set key $k macro:$k >/dev/null; done
before=$(dump "mouse macro 0 64")
keys_before=$(dump "mouse keys 0 33")
set +e
"$ctl" set key 4 macro:4 2>"$work/err"; rc=$?
set -e
[[ $rc == 5 ]] && grep -q "remove 238 events" "$work/err" || fail "macros too large (rc $rc)"
[[ $(dump "mouse macro 0 64") == "$before" ]] || fail "macro memory changed"
# Refused macros leave the key table and the profile as they were.
[[ $(dump "mouse keys 0 33") == "$keys_before" ]] || fail "refused macros wrote the key table"
if "$ctl" get keys | grep -q "^key 4 .*macro:4"; then fail "refused macros changed the profile"; fi
echo '{ "Events" : [] }' >"$mdir/b4.mac"
python3 -c "import json; json.dump({'Events': [{'Action': 'up', 'Type': 1, 'Button': 1, 'Delay': '1'}] * 251}, open('$mdir/b0.mac', 'w'))"
set +e
"$ctl" macros write 2>"$work/err"; rc=$?
set -e
[[ $rc == 5 ]] && grep -q "more than 250 events" "$work/err" || fail "long macro (rc $rc)"
set +e
"$ctl" set key 7 macro:0 2>"$work/err"; rc=$?
set -e
[[ $rc == 5 ]] && grep -q "more than 250 events; nothing was written" "$work/err" \
  || fail "long macro on a key (rc $rc)"
[[ $(dump "mouse keys 21 3") == "13 03 00" ]] || fail "a refused macro wrote the key table"

# Profiles.
"$ctl" profile add >/dev/null
"$ctl" profile rename 1 Game >/dev/null
"$ctl" profile select 1 >/dev/null
"$ctl" profile list | grep -q "^\* 1  Game" || fail "profile select"
[[ $(dump "mouse light 32 3") == "01 00 0f" ]] || fail "selecting writes the profile: $(dump "mouse light 32 3")"
"$ctl" profile export 1 "$work/game.json" >/dev/null
"$ctl" profile import "$work/game.json" | grep -q "imported as profile 2" || fail "import"
"$ctl" --json profile list | grep -q '"name" : "game(1)"' || fail "imported name (names compare without case)"
set +e
"$ctl" profile delete 7 2>"$work/err"; rc=$?
set -e
[[ $rc == 1 ]] || fail "bad profile number (rc $rc)"

# A profile that cannot be saved, or default data that cannot be found: a clear message, a file
# error, and nothing written to the mouse.
cp "$mdir/ProfileList.ini" "$work/list"
python3 - "$mdir/ProfileList.ini" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["profilelist"][d["profileselect"]]["profileUUID"] = "../../x"
json.dump(d, open(sys.argv[1], "w"))
PY
before=$(dump "mouse light 0 80")
set +e
"$ctl" set dpi 2 --dpi 4000 2>"$work/err"; rc=$?
set -e
[[ $rc == 6 ]] && grep -q "cannot save profile: invalid identifier '../../x' in $mdir/ProfileList.ini" "$work/err" \
  || fail "invalid identifier (rc $rc): $(cat "$work/err")"
cp "$work/list" "$mdir/ProfileList.ini"
set +e
ZEPHO7_DATA_DIR=$work/nowhere "$ctl" set dpi 2 --dpi 4000 2>"$work/err"; rc=$?
set -e
[[ $rc == 6 ]] && grep -q "default data cannot be found.*nothing was written" "$work/err" \
  || fail "no default data (rc $rc): $(cat "$work/err")"
[[ $(dump "mouse light 0 80") == "$before" ]] || fail "the mouse was written"

# Failures: the receiver without the mouse, then no mouse at all.
send "link off" >/dev/null
set +e
"$ctl" --link receiver get dpi 2>"$work/err"; rc=$?
set -e
[[ $rc == 3 ]] && grep -q "receiver cannot reach the mouse" "$work/err" || fail "unreachable (rc $rc)"
"$ctl" list | grep -q "^mouse *receiver *away" || fail "list: receiver without the mouse"
send "link on" >/dev/null
# A status through the receiver is named as by cable, not taken for a mouse that is away.
send "fault mouse rejected link=receiver" >/dev/null
set +e
"$ctl" --link receiver get dpi 2>"$work/err"; rc=$?
set -e
[[ $rc == 4 ]] && grep -q "status 0xFF" "$work/err" || fail "status through the receiver (rc $rc)"
send "fault mouse rejected skip=1" >/dev/null
set +e
"$ctl" set rate 2 2>"$work/err"; rc=$?
set -e
[[ $rc == 4 ]] && grep -q "rejected" "$work/err" || fail "device status error (rc $rc)"
# A mouse unplugged in the middle is named as such, a silent one as a time-out.
send "fault mouse unplug skip=1 link=cable" >/dev/null
set +e
"$ctl" --link cable get dpi 2>"$work/err"; rc=$?
set -e
[[ $rc == 4 ]] && grep -q "the mouse was unplugged" "$work/err" || fail "unplug named (rc $rc): $(cat "$work/err")"
send "clear mouse" >/dev/null
send "plug mouse" >/dev/null
send "fault mouse silence link=cable" >/dev/null
set +e
"$ctl" --link cable get dpi 2>"$work/err"; rc=$?
set -e
[[ $rc == 4 ]] && grep -q "no answer within the time-out" "$work/err" || fail "silence named (rc $rc): $(cat "$work/err")"
send "clear mouse" >/dev/null
send "unplug mouse" >/dev/null
send "unplug mouse:receiver" >/dev/null
set +e
"$ctl" get dpi 2>"$work/err"; rc=$?
set -e
[[ $rc == 2 ]] && grep -q "no mouse is attached" "$work/err" || fail "unplugged (rc $rc)"
# The simulated mouse's profiles never reached the user's own data folder.
[[ -z $(find "$XDG_DATA_HOME" -type f 2>/dev/null) ]] || fail "files in XDG_DATA_HOME: $(find "$XDG_DATA_HOME" -type f)"
echo "zepho7ctl session passed"

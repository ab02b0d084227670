#!/usr/bin/env bash
# keyboard_ctl_test.sh ZEPHO7CTL ZEPHO7_SIM DEFAULT_DATA: zepho7ctl and the simulated keyboard in
# its own process. Checks what the simulated firmware holds and that refusals exit non-zero with
# a message.
set -euo pipefail
ctl=$1 simtool=$2
export ZEPHO7_DATA_DIR=$3
work=$(mktemp -d /tmp/zepho7ctl-kbd-test-XXXXXX)
mkdir -m 700 "$work/runtime"
export ZEPHO7_SIM_DIR=$work/sim XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
# No window may be found on a session bus of the machine.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
send() { "$simtool" --send "$1"; }
dump() { send "dump $1" | sed 's/^[0-9a-f]*: //' | tr -s ' \n' ' ' | sed 's/ $//'; }
kbd() { "$ctl" --device keyboard "$@"; }

"$simtool" --no-stdin keyboard >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the simulator did not start"

# The keyboard alone attached is chosen without --device.
"$ctl" --json info | grep -q '"keys" : 126' || fail "info"
"$ctl" get light | grep -q "^effect 1 " || fail "get light: $("$ctl" get light)"

# The light record: effect 5, speed 1 (stored 3), colour; the preset colour at byte 19.
kbd set light --effect 5 --speed 1 --brightness 2 --colour 102030 --preset 2 >/dev/null
[[ $(dump "keyboard light 1 8") == "05 02 03 00 00 10 20 30" ]] || fail "light: $(dump "keyboard light 1 8")"
[[ $(dump "keyboard light 19 1") == "02" ]] || fail "preset: $(dump "keyboard light 19 1")"
# The settings travel in the same record (W flag, six-key, Win lock, polling).
kbd set settings --polling 1 --win-lock 1 --w-flag 1 --six-key 0 >/dev/null
[[ $(dump "keyboard light 20 4") == "01 00 01 01" ]] || fail "settings: $(dump "keyboard light 20 4")"
kbd get settings | grep -q "polling 1  win-lock 1  w-flag 1" || fail "get settings"

# A key: UI key 22 (position 22) becomes A.
kbd set key 22 keyboard_key_A >/dev/null
[[ $(dump "keyboard keys 66 3") == "20 00 04" ]] || fail "key bytes: $(dump "keyboard keys 66 3")"
kbd get keys >"$work/keys"  # whole, before grep reads it
grep -q "^22 .*keyboard_key_A" "$work/keys" || fail "get keys"

# Colours: refused outside effect 20, then scaled (fill) and raw (set).
if kbd colours set 0 2>"$work/err"; then fail "colours set outside effect 20"; fi
grep -q "effect 20" "$work/err" || fail "colours set message: $(cat "$work/err")"
kbd set light --effect 20 --brightness 1 --colour ff8000 >/dev/null
kbd colours group 1 >/dev/null
kbd colours fill on >/dev/null
[[ $(dump "keyboard frame 512 3") == "4f 28 00" ]] || fail "fill: $(dump "keyboard frame 512 3")"
kbd colours fill off >/dev/null
kbd colours set keyboard_key_Esc >/dev/null
[[ $(dump "keyboard frame 512 6") == "ff 80 00 00 00 00" ]] || fail "set: $(dump "keyboard frame 512 6")"
if kbd colours group 4 2>/dev/null; then fail "colour group 4"; fi

# The music effect streamed for a second from levels arriving on standard input every 20 ms
# (the frame after a line is silent again, so the bars fall between lines).
loud="2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000"
{ for _ in $(seq 80); do echo "$loud" || break; sleep 0.02; done; } 2>/dev/null |
  kbd animate --effect 29 --seconds 1 >"$work/out" || true
grep -q "streamed [1-9][0-9]* frames" "$work/out" || fail "animate: $(cat "$work/out")"
[[ $(dump "keyboard stream 0 3") != "00 00 00" ]] || fail "nothing streamed"

# Light control without a window: the keyboard gets the notice itself.
kbd light-control on >/dev/null
if kbd light-control off 2>/dev/null; then fail "light-control off without a window"; fi

# The keyboard profile list is its own.
kbd profile add >/dev/null
[[ $(kbd profile list | wc -l) -ge 2 ]] || fail "keyboard profiles"
echo "keyboard zepho7ctl test passed"

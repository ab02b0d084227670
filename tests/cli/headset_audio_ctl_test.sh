#!/usr/bin/env bash
# headset_audio_ctl_test.sh ZEPHO7CTL ZEPHO7_SIM DEFAULT_DATA: zepho7ctl's headset audio commands
# against the simulated headset (its own process) and a private PulseAudio daemon carrying the
# headset's sound devices. Checks the chip block in the simulator, the levels in the sound
# server, and the exit codes without the library and without the sound devices.
set -euo pipefail
ctl=$1 simtool=$2
export ZEPHO7_DATA_DIR=$3
work=$(mktemp -d /tmp/zepho7ctl-headset-test-XXXXXX)
mkdir -m 700 "$work/runtime"
export ZEPHO7_SIM_DIR=$work/sim XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime HOME=$work
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
export PULSE_RUNTIME_PATH=$work/pulse PULSE_SERVER=unix:$work/pulse/native
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
send() { "$simtool" --send "$1"; }
dump() { send "dump $1" | sed 's/^[0-9a-f]*: //' | tr -s ' \n' ' ' | sed 's/ $//'; }
hs() { "$ctl" --device headset "$@"; }

ids="device.bus=usb device.vendor.id=0c76 device.product.id=1630"
start_pulse() {
  mkdir -p "$work/pulse"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --log-target=file:"$work/pulse/log" \
    -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=speakers" \
    -L "module-null-sink sink_name=headset_out sink_properties='$ids'" \
    -L "module-null-source source_name=headset_raw" \
    -L "module-remap-source source_name=headset_mic master=headset_raw source_properties='$ids'" &
  pulse_pid=$!
  pids+=($pulse_pid)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return; sleep 0.05; done
  fail "pulseaudio did not start"
}
start_pulse

"$simtool" --no-stdin headset >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the simulator did not start"

hs get audio >"$work/out"
grep -q "^output *found" "$work/out" && grep -q "^microphone *found" "$work/out" \
  || fail "get audio: $(cat "$work/out")"

# The equaliser: preset 5 switches it on with ten zero bands; a band makes it custom.
send "poke headset chip 4 09 09 09 09" >/dev/null
hs set eq 5 >/dev/null
[[ $(dump "headset chip 0 8") == "01 00 00 00 00 00 00 00" ]] || fail "eq 5: $(dump "headset chip 0 8")"
hs set eq-band 3 -7 >/dev/null
[[ $(dump "headset chip 12 4") == "f9 ff ff ff" ]] || fail "band 3: $(dump "headset chip 12 4")"
hs --json get audio | grep -q '"eq" : 13' || fail "custom after a band"
if hs set eq 13 2>/dev/null; then fail "preset 13 by number"; fi

# Own curves: saved under a name, the same name in other letters refused, deleted.
hs eq save Warm >/dev/null
hs get audio | grep -q "^custom *Warm" || fail "saved curve: $(hs get audio)"
if hs eq save WARM 2>"$work/err"; then fail "duplicate name"; fi
grep -q "exists" "$work/err" || fail "duplicate message: $(cat "$work/err")"
hs set eq 2 >/dev/null
hs set eq custom warm >/dev/null
[[ $(dump "headset chip 12 4") == "f9 ff ff ff" ]] || fail "curve back: $(dump "headset chip 12 4")"
hs eq delete Warm >/dev/null
hs get audio | grep -q "^custom *none" || fail "deleted curve"

# The microphone and the monitor in the sound server.
hs set mic 42 >/dev/null
pactl get-source-volume headset_mic | grep -q " 42% " || fail "mic level: $(pactl get-source-volume headset_mic)"
hs set mic mute >/dev/null
pactl get-source-mute headset_mic | grep -q yes || fail "mic mute"
hs set monitor 25 >/dev/null
hs set monitor unmute >/dev/null
pactl list sink-inputs | grep -q 'zepho7.role = "monitor"' || fail "no monitor loopback"
hs get audio | grep -q "^monitor *25$" || fail "monitor: $(hs get audio)"

# The voice changer: on switches the echo off.
send "poke headset chip 52 01" >/dev/null
hs set voice on >/dev/null
hs set voice 3 >/dev/null
[[ $(dump "headset chip 44 12") == "01 00 00 00 02 00 00 00 00 00 00 00" ]] \
  || fail "voice: $(dump "headset chip 44 12")"

# A headset firmware that does not know the chip commands: exit 4, nothing stored.
send "fault headset rejected count=-1" >/dev/null
code=0; hs set eq 3 2>/dev/null || code=$?
[[ $code == 4 ]] || fail "rejected chip write: exit $code"
send "clear headset" >/dev/null

# Without the library beside the program: exit 9.
mkdir "$work/bin" && cp "$ctl" "$work/bin/zepho7ctl"
code=0; "$work/bin/zepho7ctl" --device headset get audio 2>"$work/err" || code=$?
[[ $code == 9 ]] && grep -q "libosconf.so" "$work/err" || fail "no library: exit $code, $(cat "$work/err")"

# Without the sound server: no sound device of the headset, exit 10.
kill "$pulse_pid"; wait "$pulse_pid" 2>/dev/null || true
code=0; hs set mic 10 2>"$work/err" || code=$?
[[ $code == 10 ]] || fail "no sound server: exit $code, $(cat "$work/err")"
echo "headset audio commands OK"

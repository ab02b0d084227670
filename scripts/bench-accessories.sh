#!/usr/bin/env bash
# bench-accessories.sh [SECONDS]: whole-process figures of the zepho7 program with the mousepad
# and the headset in a separate zepho7-sim, each run under an Xvfb of its own, printed next to
# their goals:
#   - CPU with the headset streaming its animation (the wave, set with zepho7ctl before the
#     start), window shown, over SECONDS (default 20), with the headset's reports per second;
#   - CPU with the mousepad and the headset on a static effect and the window hidden to the tray;
#   - resident memory with the mouse, the mousepad and the headset attached.
# Each session has a private PulseAudio daemon with the headset's sound devices, so the headset's
# audio library starts as with a real headset.
# CPU comes from /proc/<pid>/stat (user + system), memory from /proc/<pid>/status.
set -euo pipefail
seconds=${1:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHO7_BUILD:-$top/build/release}
for tool in app/zepho7 sim/zepho7-sim cli/zepho7ctl bench/tools/winwatch bench/tools/xclick; do
  [ -x "$build/$tool" ] || { echo "bench-accessories: $build/$tool is missing (build it first)" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
clk=$(getconf CLK_TCK)
n=0

# session DEVICES...: a fresh Xvfb, user-data folder and simulator with those devices.
session() {
  n=$((n + 1))
  local dir="$work/$n"
  mkdir -p -m 700 "$dir"
  Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$dir/display")" XDG_RUNTIME_DIR="$dir" XDG_DATA_HOME="$dir/data"
  export ZEPHO7_SIM_DIR="$dir/sim"
  # A private sound server with the headset's sound devices: its audio library works as with a
  # real headset.
  export PULSE_RUNTIME_PATH="$dir/pulse" PULSE_SERVER="unix:$dir/pulse/native"
  local ids="device.bus=usb device.vendor.id=0c76 device.product.id=1630"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=headset_out sink_properties='$ids'" \
    -L "module-null-source source_name=headset_raw" \
    -L "module-remap-source source_name=headset_mic master=headset_raw source_properties='$ids'" \
    >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  "$build/sim/zepho7-sim" --no-stdin mouse >/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$ZEPHO7_SIM_DIR/control" ] && break; sleep 0.05; done
  sim "unplug mouse"
  for device in "$@"; do sim "plug $device"; done
}
sim() { "$build/sim/zepho7-sim" --send "$1" >/dev/null; }
ctl() { "$build/cli/zepho7ctl" "$@" >/dev/null; }
start() {
  dbus-run-session -- "$build/bench/tools/winwatch" "Zepho7 Gaming Mouse" 15000 \
    "$build/app/zepho7" >"$work/watch" 2>"$work/app.err" </dev/null || true
  local line
  line=$(tail -n 1 "$work/watch")
  pid=$(sed -n 's/.*pid=\([0-9]*\).*/\1/p' <<<"$line")
  wid=$(sed -n 's/.*wid=\(0x[0-9a-f]*\).*/\1/p' <<<"$line")
  [ -n "$pid" ] && [ -n "$wid" ] || { echo "bench-accessories: no window ($line)" >&2; exit 1; }
  pids+=("$pid")
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_over() {
  local t0 t1
  t0=$(ticks "$pid")
  sleep "$seconds"
  t1=$(ticks "$pid")
  awk -v d=$((t1 - t0)) -v hz="$clk" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * d / hz / s}'
}

# 1. The headset streaming its wave, window shown.
session headset
ctl --device headset set light --effect 0 --speed 4 --colour-cycle 1
start
sleep 3
cpu_stream=$(cpu_over)
kill -TERM "$pid"

# 2. The mousepad and the headset, static, window hidden to the tray.
session mousepad headset
ctl --device headset set light --effect 3
ctl --device mousepad set light --effect 3
trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
  >/dev/null 2>&1 &
pids+=($!)
sleep 1
start
sleep 2
"$build/bench/tools/xclick" "$wid" $((1000 - 28)) 28  # closebtn
sleep 1
cpu_hidden=$(cpu_over)
kill -TERM "$pid"

# 3. Memory with the mouse, the mousepad and the headset.
session mouse mousepad headset
start
sleep 4
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
kill -TERM "$pid"

printf '%-62s %8s   goal\n' "figure" "measured"
printf '%-62s %7s%%   <= 3 %%\n' "CPU, headset streaming its animation, window shown" "$cpu_stream"
printf '%-62s %7s%%   <= 0.5 %%\n' "CPU, mousepad and headset static, window hidden" "$cpu_hidden"
printf '%-62s %5s MB   <= 55 MB\n' "resident memory, mouse, mousepad and headset" \
  "$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')"

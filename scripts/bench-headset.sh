#!/usr/bin/env bash
# bench-headset.sh [BUILD_DIR]: the headset's audio figures (bench/headset_bench) against a
# private PulseAudio daemon with the headset's sound devices as null devices carrying its USB
# ids, and the in-process simulated headset without reply delay. Prints each beside its goal.
set -euo pipefail
build=${1:-build/release}
top=$(cd "$(dirname "$0")/.." && pwd)
[[ $build = /* ]] || build=$top/$build
work=$(mktemp -d /tmp/zepho7-bench-headset-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work HOME=$work PULSE_RUNTIME_PATH=$work/pulse
export PULSE_SERVER=unix:$work/native
ids="device.bus=usb device.vendor.id=0c76 device.product.id=1630"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
  -L "module-null-sink sink_name=speakers" \
  -L "module-null-sink sink_name=headset_out sink_properties='$ids'" \
  -L "module-null-source source_name=headset_raw" \
  -L "module-remap-source source_name=headset_mic master=headset_raw source_properties='$ids'" \
  >"$work/pa.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
"$build/bench/headset_bench"

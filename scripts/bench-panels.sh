#!/usr/bin/env bash
# bench-panels.sh [CLICKS]: the device page's panels measured in the real window, printed next
# to their goals (bench/panels_bench.cpp; the window on an Xvfb of its own, the simulated mouse
# in a separate zepho7-sim whose time-stamped watch of a memory region tells when the bytes
# changed, clicks by XTest):
#   - click -> device bytes for each (control, memory region) row of kClickRows, CLICKS clicks
#     each (default 40): median and p95, with the split X server -> handler, profile save,
#     device write;
#   - the whole process's CPU share with the lighting panel shown and a colour-cycling effect,
#     the same with the window hidden, and with the palette window open over it;
#   - a 2 s palette drag at 60 events/s: the longest UI stall and when the final colour reached
#     the simulator after the release;
#   - a 4000-row macro loaded into the macro panel and saved (times, memory growth), a key
#     press (XTest) while recording to its row in the action list, and "key_butt_prosave" with three macros on the keys (click -> key table bytes).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHO7_BUILD:-$top/build/release}
for tool in bench/panels_bench sim/zepho7-sim; do
  if [ ! -x "$build/$tool" ]; then
    echo "bench-panels: $build/$tool is missing (build the release folder first)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Its own runtime and data folders: nothing of the user's is read or written.
XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data" \
  "$build/bench/panels_bench" "$build/sim/zepho7-sim" "${1:-40}" 2>/dev/null

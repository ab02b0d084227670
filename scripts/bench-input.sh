#!/usr/bin/env bash
# bench-input.sh: the input hook measured on an Xvfb of its own (bench/input_bench.cpp), printed
# beside the goals: key press (XTest) -> event on the UI thread, median and p99, next to a bare
# XInput2 client's receipt of the same presses; the CPU share with the hook installed and idle.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHO7_BUILD:-$top/build/release}
if [ ! -x "$build/bench/input_bench" ]; then
  echo "bench-input: $build/bench/input_bench is missing (build the release folder first)" >&2
  exit 1
fi
"$build/bench/input_bench" 2>/dev/null

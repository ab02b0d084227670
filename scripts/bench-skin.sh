#!/usr/bin/env bash
# bench-skin.sh: the language switch, the settings and about windows and the background change
# measured in the main window with a simulated mouse (bench/skin_bench.cpp), printed next to
# their goals. The window is on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise;
# the program's private fonts come from the build's program folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHO7_BUILD:-$top/build/release}
if [ ! -x "$build/bench/skin_bench" ]; then
  echo "bench-skin: $build/bench/skin_bench is missing (build the release folder first)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data" "$build/bench/skin_bench" "$build/app" 2>/dev/null

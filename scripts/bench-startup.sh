#!/usr/bin/env bash
# bench-startup.sh [RUNS]: whole-process figures of the zepho7 program under its own Xvfb, each
# beside the floor measured in the same run (bench/tools/floorwin: the smallest Qt Widgets
# program with a window of the same size) as a ratio, and beside its goal; medians of RUNS
# (default 7) starts of each:
#   - start to the window mapped, and start to its last paint: the page read and drawn, taken
#     as the last X damage before the window stays unchanged for ZEPHO7_QUIET_MS (default 700);
#   - resident memory with the window shown, one second after it was complete;
#   - SIGTERM (the same path as "Exit") to process end, waited for with a pidfd;
# once with no device and once with the mouse, keyboard, mousepad and headset attached in a
# separate zepho7-sim (steady effects set first, so the pages come to rest); and the idle CPU
# with no device over ZEPHO7_IDLE_SECONDS (default 30).
# ZEPHO7_INSTALLED=PROGRAM (an installed zepho7, e.g. /usr/bin/zepho7) measures it too, with no
# device, and prints its figures beside the build tree's.
set -euo pipefail
runs=${1:-7}
idle_seconds=${ZEPHO7_IDLE_SECONDS:-30}
quiet_ms=${ZEPHO7_QUIET_MS:-700}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHO7_BUILD:-$top/build/release}
for tool in app/zepho7 sim/zepho7-sim cli/zepho7ctl bench/tools/winwatch bench/tools/floorwin; do
  if [ ! -x "$build/$tool" ]; then
    "$top/scripts/install-deps.sh"
    "$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    break
  fi
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
# Nothing of the user's is read or written.
export DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config"
clk=$(getconf CLK_TCK)

quit_ms() {
  python3 - "$1" <<'PY'
import os, select, signal, sys, time
pid = int(sys.argv[1])
fd = os.pidfd_open(pid)
t = time.monotonic()
os.kill(pid, signal.SIGTERM)
select.select([fd], [], [], 10)
print(f"{(time.monotonic() - t) * 1000:.1f}")
PY
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# measure NAME TITLE CMD...: RUNS starts; NAME.map, NAME.done, NAME.rss (kB), NAME.quit hold the
# medians. The first start of "bare" also measures the idle CPU.
measure() {
  local name=$1 title=$2 map=() done=() rss=() quit=()
  shift 2
  for run in $(seq "$runs"); do
    WW_LINGER=$quiet_ms WW_QUIET=1 "$build/bench/tools/winwatch" "$title" 15000 "$@" \
      >"$work/watch" 2>/dev/null </dev/null || { cat "$work/watch"; exit 1; }
    local line pid
    line=$(tail -n 1 "$work/watch")
    pid=$(sed -n 's/.*pid=\([0-9]*\).*/\1/p' <<<"$line")
    pids+=("$pid")
    map+=("$(sed -n 's/.*map_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
    done+=("$(sed -n 's/.*lastdmg_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
    sleep 1
    rss+=("$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")")
    if [ "$name" = bare ] && [ "$run" = 1 ]; then
      local t0 t1
      t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
      sleep "$idle_seconds"
      t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
      awk -v d=$((t1 - t0)) -v hz="$clk" -v s="$idle_seconds" \
        'BEGIN {printf "%.2f", 100 * d / hz / s}' >"$work/idle"
    fi
    quit+=("$(quit_ms "$pid")")
  done
  median "${map[@]}" >"$work/$name.map"
  median "${done[@]}" >"$work/$name.done"
  median "${rss[@]}" >"$work/$name.rss"
  median "${quit[@]}" >"$work/$name.quit"
}

measure floor "Zepho7 floor window" "$build/bench/tools/floorwin" 1000 640
measure bare "Zepho7 Gaming Mouse" "$build/app/zepho7"
installed=${ZEPHO7_INSTALLED:-}
[ -n "$installed" ] && measure installed "Zepho7 Gaming Mouse" "$installed"

# The four devices in a simulator of their own, each with a steady effect.
export ZEPHO7_SIM_DIR="$work/sim"
"$build/sim/zepho7-sim" --no-stdin mouse >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -S "$ZEPHO7_SIM_DIR/control" ] && break; sleep 0.05; done
for device in keyboard mousepad headset; do
  "$build/sim/zepho7-sim" --send "plug $device" >/dev/null
done
"$build/cli/zepho7ctl" set light --mode 3 >/dev/null
"$build/cli/zepho7ctl" --device keyboard set light --effect 6 >/dev/null
for device in mousepad headset; do
  "$build/cli/zepho7ctl" --device "$device" set light --effect 3 >/dev/null
done
measure four "Zepho7 Gaming Mouse" "$build/app/zepho7"

value() { cat "$work/$1"; }
ratio() { awk -v a="$(value "$1")" -v b="$(value "$2")" 'BEGIN {printf "%.2fx", a / b}'; }
mb() { awk -v k="$(value "$1")" 'BEGIN {printf "%.1f MB", k / 1024}'; }
row() { printf '%-44s %11s %11s %8s   %s\n' "$@"; }
echo "start-up, memory and exit, medians of $runs starts each; floor: an empty Qt window"
row figure measured floor ratio goal
row "start to window mapped, no device" "$(value bare.map) ms" "$(value floor.map) ms" \
  "$(ratio bare.map floor.map)" "<= 2.0x"
row "start to window mapped, four devices" "$(value four.map) ms" "$(value floor.map) ms" \
  "$(ratio four.map floor.map)" "<= 2.0x"
row "start to last paint (page complete), no device" "$(value bare.done) ms" \
  "$(value floor.done) ms" "$(ratio bare.done floor.done)" "<= 3.0x"
row "start to last paint, four devices" "$(value four.done) ms" "$(value floor.done) ms" \
  "$(ratio four.done floor.done)" "<= 3.0x"
row "resident memory, no device" "$(mb bare.rss)" "$(mb floor.rss)" \
  "$(ratio bare.rss floor.rss)" ""
row "resident memory, four devices" "$(mb four.rss)" "$(mb floor.rss)" \
  "$(ratio four.rss floor.rss)" "<= 1.5x"
row "SIGTERM to process end, no device" "$(value bare.quit) ms" "$(value floor.quit) ms" "" ""
row "SIGTERM to process end, four devices" "$(value four.quit) ms" "$(value floor.quit) ms" "" \
  "<= 20 ms"
row "idle CPU over ${idle_seconds} s, no device" "$(value idle) %" "" "" "0 %"
if [ -n "$installed" ]; then
  echo "the installed program ($installed) beside the build tree's, no device"
  row figure installed "build tree" ratio goal
  row "start to window mapped" "$(value installed.map) ms" "$(value bare.map) ms" \
    "$(ratio installed.map bare.map)" "<= 1.05x"
  row "resident memory" "$(mb installed.rss)" "$(mb bare.rss)" \
    "$(ratio installed.rss bare.rss)" "<= 1.05x"
fi

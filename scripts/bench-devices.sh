#!/usr/bin/env bash
# bench-devices.sh [stall | cpu | keyboard] [SECONDS]: whole-process figures of the zepho7 program with simulated devices
# in a separate zepho7-sim, each run under an Xvfb of its own, printed next to their goals:
#   - CPU with the mouse by cable streaming host frames every 5 ms (light mode 11, set with
#     zepho7ctl before the start), window shown, over SECONDS (default 20);
#   - CPU with the window hidden to the tray (trayer) and a static effect (mode 3);
#   each CPU figure is the median of ZEPHO7_CPU_RUNS runs (default 3; a machine shared with other
#   work scatters them), and the split of its median run by thread (CPU share and wake-ups per
#   second, from /proc/PID/task, scripts/thread-split) is printed under it;
#   - resident memory with two simulated devices attached (the mouse by cable and through its
#     receiver, and the keyboard);
#   - arrival (the simulator plugs the mouse) to the page read, median of 5, from the program's
#     trace (ZEPHO7_TRACE=1; only in that run);
#   - SIGTERM (the same path as "Exit") to process end with two devices, median of 5;
#   - the UI thread's longest stall (the longest time between two turns of its event loop, from
#     the program's own stall meter, ZEPHO7_STALL_METER) while the mouse behind its receiver is
#     silent for STALL seconds (default 30) and the 12 s after it answers again, while it answers
#     every request after 300 ms for STALL seconds (ZEPHO7_STALL_SECONDS shortens it), and, for
#     comparison, while it answers at once: the time the program held the thread (the goal's
#     figure), and the whole gap, which on a loaded or virtual machine also holds the event
#     loop's waits that ended late and the waits for a processor.
#   - the keyboard: CPU with its music effect (29) streamed by cable every 5 ms and the spectrum
#     posted over D-Bus at 50 Hz (AudioLevels), window shown and hidden to the tray, beside the
#     static effect 6 as the baseline; and an XTest click on a key in the custom colours effect
#     (20) to the bytes in the simulated keyboard's memory, median of 20, from the simulator's
#     time-stamped watch lines (tests/app/app_keyboard_x_tests).
# "stall" as the argument measures only the stalls, "cpu" only the mouse's two CPU figures,
# "keyboard" only the keyboard.
# CPU comes from /proc/<pid>/stat (user + system), memory from /proc/<pid>/status.
set -euo pipefail
only_stall=false
only_cpu=false
only_keyboard=false
[ "${1:-}" = stall ] && { only_stall=true; shift; }
[ "${1:-}" = cpu ] && { only_cpu=true; shift; }
[ "${1:-}" = keyboard ] && { only_keyboard=true; shift; }
seconds=${1:-20}
cpu_runs=${ZEPHO7_CPU_RUNS:-3}
stall_seconds=${ZEPHO7_STALL_SECONDS:-30}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHO7_BUILD:-$top/build/release}
tools=(app/zepho7 sim/zepho7-sim cli/zepho7ctl bench/tools/winwatch bench/tools/xclick)
for tool in "${tools[@]}"; do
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
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
n=0

# session SIZE DEVICES...: a fresh Xvfb, user-data folder and simulator with those devices
# (none when empty).
session() {
  # The previous session's server and simulator go first: they would compete for the processors.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pids=()
  n=$((n + 1))
  local dir="$work/$n"
  mkdir -p -m 700 "$dir"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$dir/display" 2>/dev/null &
  pids+=($!)
  shift
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$dir/display")" XDG_RUNTIME_DIR="$dir" XDG_DATA_HOME="$dir/data"
  export ZEPHO7_SIM_DIR="$dir/sim"
  "$build/sim/zepho7-sim" --no-stdin mouse >/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$ZEPHO7_SIM_DIR/control" ] && break; sleep 0.05; done
  sim "unplug mouse"
  for device in "$@"; do sim "plug $device"; done
}
sim() { "$build/sim/zepho7-sim" --send "$1" >/dev/null; }
stat_of() { "$build/sim/zepho7-sim" --send stats | sed -n "s/^mouse  *plugged.* $1=\([0-9]*\).*/\1/p"; }
# start [ENV...]: the program; sets pid and wid once its window is shown.
start() {
  env "$@" dbus-run-session -- "$build/bench/tools/winwatch" "Zepho7 Gaming Mouse" 15000 \
    "$build/app/zepho7" >"$work/watch" 2>"$work/app.err" </dev/null || true
  local line
  line=$(tail -n 1 "$work/watch")
  pid=$(sed -n 's/.*pid=\([0-9]*\).*/\1/p' <<<"$line")
  wid=$(sed -n 's/.*wid=\(0x[0-9a-f]*\).*/\1/p' <<<"$line")
  [ -n "$pid" ] && [ -n "$wid" ] || { echo "bench-devices: no window ($line)" >&2; exit 1; }
  pids+=("$pid")
}
# cpu_over FILE: the whole process's CPU share over SECONDS, then its split by thread, into FILE.
cpu_over() { "$top/scripts/thread-split" "$pid" "$seconds" >"$1"; }
cpu_of() { sed -n 's/^  whole process  *\([0-9.]*\) %.*/\1/p' "$1"; }
# median_run PREFIX: the file PREFIX.N of the run with the median CPU share.
median_run() {
  local m
  m=$(median $(for f in "$1".*; do cpu_of "$f"; done))
  for f in "$1".*; do [ "$(cpu_of "$f")" = "$m" ] && { echo "$f"; return; }; done
}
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

if ! $only_stall && ! $only_keyboard; then
# 1. Streaming by cable, window shown.
for run in $(seq "$cpu_runs"); do
  session 1366x768 mouse
  "$build/cli/zepho7ctl" set light --mode 11 >/dev/null
  start
  sleep 3
  f0=$(stat_of frames)
  cpu_over "$work/stream.$run"
  f1=$(stat_of frames)
  fps=$(awk -v f=$((f1 - f0)) -v s="$seconds" 'BEGIN {printf "%.0f", f / s}')
  [ "$run" = 1 ] && rss_one=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"
done
stream_run=$(median_run "$work/stream")
cpu_stream=$(cpu_of "$stream_run")

# 2. Hidden to the tray, static effect.
for run in $(seq "$cpu_runs"); do
  session 1366x768 mouse
  "$build/cli/zepho7ctl" set light --mode 3 >/dev/null
  trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
    >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  start
  sleep 2
  "$build/bench/tools/xclick" "$wid" $((1000 - 28)) 28  # closebtn
  sleep 1
  state=$("$build/bench/tools/xclick" "$wid" --state)
  cpu_over "$work/hidden.$run"
  kill -TERM "$pid"
done
hidden_run=$(median_run "$work/hidden")
cpu_hidden=$(cpu_of "$hidden_run")

if ! $only_cpu; then
# 3. and 5. Two devices: memory, then the way out.
quit=()
for run in 1 2 3 4 5; do
  session 1366x768 mouse mouse:receiver keyboard
  start
  sleep 3
  [ "$run" = 1 ] && rss_two=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  quit+=("$(quit_ms "$pid")")
done

# 4. Arrival to the page read.
session 1366x768
start ZEPHO7_TRACE=1
sleep 1
arrival=()
for run in 1 2 3 4 5; do
  arrival+=("$(python3 - "$work/app.err" "$build/sim/zepho7-sim" "$run" <<'PY'
import subprocess, sys, time
trace, tool, run = sys.argv[1], sys.argv[2], int(sys.argv[3])
def count(text):
    with open(trace, errors="replace") as f:
        return sum(text in line for line in f)
t = time.monotonic()
subprocess.run([tool, "--send", "plug mouse"], stdout=subprocess.DEVNULL, check=True)
while count("key information, 11 rows shown") < run and time.monotonic() - t < 10:
    time.sleep(0.002)
print(f"{(time.monotonic() - t) * 1000:.0f}")
subprocess.run([tool, "--send", "unplug mouse"], stdout=subprocess.DEVNULL, check=True)
while count("window: entry mouse hidden") < run and time.monotonic() - t < 20:
    time.sleep(0.01)
PY
)")
  sleep 0.5
done
kill -TERM "$pid"
fi
fi

# 7. The keyboard. The program gets a session bus of its own that outlives its start, so that
# the spectrum can be posted to it.
kstat() { "$build/sim/zepho7-sim" --send stats | sed -n "s/^keyboard  *plugged.* $1=\([0-9]*\).*/\1/p"; }
kbd_start() {
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  pids+=("$(sed -n 2p <<<"$bus")")
  "$build/bench/tools/winwatch" "Zepho7 Gaming Mouse" 15000 "$build/app/zepho7" \
    >"$work/watch" 2>"$work/app.err" </dev/null || true
  local line
  line=$(tail -n 1 "$work/watch")
  pid=$(sed -n 's/.*pid=\([0-9]*\).*/\1/p' <<<"$line")
  wid=$(sed -n 's/.*wid=\(0x[0-9a-f]*\).*/\1/p' <<<"$line")
  [ -n "$pid" ] && [ -n "$wid" ] || { echo "bench-devices: no window ($line)" >&2; exit 1; }
  pids+=("$pid")
}
# feed_spectrum: 25 changing levels every 20 ms until killed; counts its posts in $work/posts.
feed_spectrum() {
  python3 - "$work/posts" <<'PY' &
import math, subprocess, sys, time
out, n, t = sys.argv[1], 0, time.monotonic()
while True:
    levels = ",".join(str(int(1000 + 900 * math.sin(n / 7 + b / 3))) for b in range(25))
    # A method call: without --type (or --print-reply) dbus-send sends a signal, which the
    # program never receives.
    subprocess.run(["dbus-send", "--session", "--type=method_call", "--dest=io.zepho7.Zepho7",
                    "/io/zepho7/Zepho7", "io.zepho7.Zepho7.AudioLevels", "array:int32:" + levels,
                    "int32:0"])
    n += 1
    with open(out, "w") as f:
        f.write(str(n))
    t += 0.02
    time.sleep(max(0.0, t - time.monotonic()))
PY
  feeder=$!
  pids+=("$feeder")
}
keyboard_cpu() {  # EFFECT HIDDEN(true|false) FEED(true|false): sets kcpu, ksplit, kfps, krate
  session 1366x768 keyboard
  "$build/cli/zepho7ctl" --device keyboard set light --effect "$1" >/dev/null
  if $2; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
      >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
  fi
  kbd_start
  sleep 3
  $3 && feed_spectrum
  if $2; then
    "$build/bench/tools/xclick" "$wid" $((1000 - 28)) 28  # closebtn
    sleep 1
  fi
  local f0 f1 p0 p1
  f0=$(kstat frames)
  p0=$(cat "$work/posts" 2>/dev/null || echo 0)
  ksplit="$work/keyboard.$1.$2"
  cpu_over "$ksplit"
  kcpu=$(cpu_of "$ksplit")
  f1=$(kstat frames)
  p1=$(cat "$work/posts" 2>/dev/null || echo 0)
  kfps=$(awk -v f=$((f1 - f0)) -v s="$seconds" 'BEGIN {printf "%.0f", f / s}')
  krate=$(awk -v f=$((p1 - p0)) -v s="$seconds" 'BEGIN {printf "%.0f", f / s}')
  $3 && { kill "$feeder" 2>/dev/null || true; }
  rm -f "$work/posts"
  kill -TERM "$pid"
}
if ! $only_stall && ! $only_cpu; then
keyboard_cpu 6 false false
kcpu_static=$kcpu
keyboard_cpu 29 false true
kcpu_music=$kcpu ksplit_music=$ksplit kfps_music=$kfps krate_music=$krate
keyboard_cpu 29 true true
kcpu_hidden=$kcpu ksplit_hidden=$ksplit kfps_hidden=$kfps krate_hidden=$krate
kclick=n/a
if [ -x "$build/tests/app/app_keyboard_x_tests" ]; then
  kclick=$(dbus-run-session -- "$build/tests/app/app_keyboard_x_tests" \
    --gtest_filter='*BenchClickToBytes' --gtest_also_run_disabled_tests 2>/dev/null |
    sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')
fi
fi

if ! $only_cpu && ! $only_keyboard; then
# 6. The UI thread's longest stall while the mouse behind its receiver is slow or silent.
now_ms() { python3 -c 'import time; print(int(time.monotonic() * 1000))'; }
# stall FAULT RECOVERY: sets stall_ms (the program's own) and stall_gap_ms (the whole gap) to the
# longest of the stall meter's seconds from the fault to RECOVERY seconds after it was cleared
# (the page is read first; start-up is not counted).
stall() {
  session 1366x768 mouse:receiver
  rm -f "$work/stall.log"
  start ZEPHO7_STALL_METER="$work/stall.log"
  sleep 3
  local t0 t1
  t0=$(now_ms)
  [ -n "$1" ] && sim "fault mouse $1 count=-1 link=receiver"
  sleep "$stall_seconds"
  sim "clear mouse"
  sleep "$2"
  t1=$(now_ms)
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  stall_ms=$(awk -v a="$t0" -v b="$t1" '$1 >= a && $1 <= b && $3 > m {m = $3}
    END {printf "%.1f", m}' "$work/stall.log")
  stall_gap_ms=$(awk -v a="$t0" -v b="$t1" '$1 >= a && $1 <= b && $2 > m {m = $2}
    END {printf "%.1f", m}' "$work/stall.log")
}
stall silence 12
stall_silent=$stall_ms
gap_silent=$stall_gap_ms
stall "delay delay=300" 0
stall_slow=$stall_ms
gap_slow=$stall_gap_ms
stall "" 0
stall_none=$stall_ms
gap_none=$stall_gap_ms
fi

printf '%-52s %12s %12s\n' "figure" measured goal
if ! $only_stall && ! $only_keyboard; then
printf '%-52s %10s %% %11s\n' "CPU, mouse by cable streaming ($fps frames/s), shown" "$cpu_stream" "<= 2 %"
cat "$stream_run"
printf '%-52s %10s %% %11s\n' "CPU, window hidden ($state), static effect" "$cpu_hidden" "<= 0.3 %"
cat "$hidden_run"
printf '  (median of %s runs of %s s each; the machine may be shared with other work)\n' "$cpu_runs" "$seconds"
if ! $only_cpu; then
printf '%-52s %9s MB %12s\n' "resident memory, one mouse" "$(awk -v k="$rss_one" 'BEGIN {printf "%.1f", k / 1024}')" ""
printf '%-52s %9s MB %9s MB\n' "resident memory, mouse (cable and receiver), keyboard" "$(awk -v k="$rss_two" 'BEGIN {printf "%.1f", k / 1024}')" "<= 50"
printf '%-52s %9s ms %9s ms\n' "arrival to page read (median of 5, traced)" "$(median "${arrival[@]}")" "<= 700"
printf '%-52s %9s ms %9s ms\n' "SIGTERM to process end, two devices (median of 5)" "$(median "${quit[@]}")" "<= 200"
fi
fi
if ! $only_stall && ! $only_cpu; then
printf '%-52s %10s %% %11s\n' "CPU, keyboard effect 6 (baseline, window shown)" "$kcpu_static" ""
printf '%-52s %10s %% %11s\n' "CPU, keyboard effect 29 streamed ($kfps_music/s), spectrum $krate_music/s" "$kcpu_music" "<= 6 %"
cat "$ksplit_music"
printf '%-52s %10s %% %11s\n' "CPU, the same, window hidden ($kfps_hidden/s, $krate_hidden/s)" "$kcpu_hidden" "<= 3 %"
cat "$ksplit_hidden"
printf '%-52s %9s ms %9s ms\n' "click on a key (effect 20) to its bytes (median of 20)" "$kclick" "<= 15"
fi
if ! $only_cpu && ! $only_keyboard; then
printf '%-52s %9s ms %9s ms\n' "UI stall, mouse silent behind its receiver (${stall_seconds} s)" "$stall_silent" "<= 16"
printf '%-52s %9s ms %12s\n' "  whole gap, with late wake-ups and processor waits" "$gap_silent" ""
printf '%-52s %9s ms %9s ms\n' "UI stall, mouse answers after 300 ms (${stall_seconds} s)" "$stall_slow" "<= 16"
printf '%-52s %9s ms %12s\n' "  whole gap, with late wake-ups and processor waits" "$gap_slow" ""
printf '%-52s %9s ms %12s\n' "UI stall, mouse answers at once (${stall_seconds} s)" "$stall_none" ""
printf '%-52s %9s ms %12s\n' "  whole gap, with late wake-ups and processor waits" "$gap_none" ""
fi
if ! $only_stall && ! $only_cpu && [ -x "$build/bench/keyboard_bench" ]; then
  printf '\nkeyboard host figures (bench/keyboard_bench):\n'
  "$build/bench/keyboard_bench"
fi

#!/usr/bin/env bash
# macro_record_test.sh ZEPHO7CTL: `zepho7ctl macros record` on an Xvfb of its own, keys and
# buttons injected with xdotool: the events, their timing under each rule, the stop key left
# out, SIGTERM still saving, and a clear refusal without a display.
set -euo pipefail
ctl=$1
work=$(mktemp -d /tmp/zepho7ctl-record-XXXXXX)
export XDG_DATA_HOME=$work/data
unset DISPLAY
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
macro_file() {  # the .mac file of macro NAME
  python3 - "$XDG_DATA_HOME/Zepho7/mouse" "$1" <<'PY'
import json, sys, os
folder, name = sys.argv[1], sys.argv[2]
for info in json.load(open(os.path.join(folder, "macro.config")))["MacroInfo"]:
    if info["MacroName"] == name:
        print(os.path.join(folder, info["Guid"] + ".mac"))
PY
}
# "Action Type Button Delay" per event.
events() { python3 -c '
import json, sys
for e in json.load(open(sys.argv[1]))["Events"]:
    print(e["Action"], e["Type"], e["Button"], e["Delay"])' "$(macro_file "$1")"; }

# No display: refused, nothing made.
set +e
"$ctl" macros record nodisplay --seconds 1 2>"$work/err"; rc=$?
set -e
[[ $rc -ne 0 ]] || fail "recorded without a display"
grep -q "needs an X display" "$work/err" || fail "no-display message: $(cat "$work/err")"
[[ ! -e $XDG_DATA_HOME/Zepho7/mouse/macro.config ]] || fail "a macro was made without a display"
# Without an end it is refused, as Ctrl+C could not stop it.
if "$ctl" macros record noend 2>/dev/null; then fail "recording without an end"; fi

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")

# Recorded timing: A down, 120 ms, A up, 180 ms, B down, 80 ms, B up, a right click, Esc stops.
(sleep 0.5; xdotool keydown a sleep 0.12 keyup a sleep 0.18 keydown b sleep 0.08 keyup b \
   click 3 key Escape) &
"$ctl" macros record "Rule one" --until-key Esc >"$work/out"
grep -q "recorded 6 events into macro 0 'Rule one'" "$work/out" || fail "record: $(cat "$work/out")"
mapfile -t got < <(events "Rule one")
want=("down 10 4" "up 10 4" "down 10 5" "up 10 5" "down 1 2" "up 1 2")
gaps=(120 180 80)
for i in "${!want[@]}"; do
  [[ ${got[$i]% *} == "${want[$i]}" ]] || fail "event $i: ${got[$i]} (want ${want[$i]})"
done
for i in 0 1 2; do
  (( ${got[$i]##* } >= ${gaps[$i]} )) || fail "delay $i: ${got[$i]##* } < ${gaps[$i]}"
done
[[ ${got[5]##* } == 0 ]] || fail "the last delay is ${got[5]##* }"

# Constant time above 65535 becomes 65535; ignore gives 0. A held key counts once.
(sleep 0.5; xdotool key a key b; sleep 0.2; xdotool key Escape) &
"$ctl" macros record constant --timing constant=70000 --until-key keyboard_key_Esc >/dev/null
[[ $(events constant | awk '{print $4}' | sort -u) == 65535 ]] || fail "constant: $(events constant)"
(sleep 0.5; xdotool keydown a sleep 0.8 keyup a; sleep 0.2; xdotool key Escape) &
"$ctl" macros record ignore --timing ignore --until-key esc >/dev/null
[[ $(events ignore | tr '\n' ',') == "down 10 4 0,up 10 4 0," ]] || fail "ignore: $(events ignore)"

# A duration ends it; SIGTERM ends it early and still saves.
start=$(date +%s%N)
"$ctl" macros record timed --seconds 1 >/dev/null
(( ($(date +%s%N) - start) / 1000000 < 3000 )) || fail "--seconds 1 took too long"
"$ctl" macros record stopped --seconds 60 >"$work/out" &
rec=$!
sleep 0.5
xdotool key a
kill -TERM $rec
wait $rec || fail "SIGTERM: exit $?"
grep -q "recorded 2 events into macro 4 'stopped' (interrupted)" "$work/out" \
  || fail "SIGTERM: $(cat "$work/out")"
# The keyboard is free again: another program can take it.
python3 - <<'PY' || fail "the keyboard was left grabbed"
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
sys.exit(0 if x.XGrabKeyboard(d, x.XDefaultRootWindow(d), 0, 1, 1, 0) == 0 else 1)
PY
# A name in use is refused before anything is recorded.
if "$ctl" macros record "rule ONE" --seconds 1 2>/dev/null; then fail "duplicate name"; fi
echo "macro record: all checks passed"

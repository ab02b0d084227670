#!/usr/bin/env bash
# pointer_test.sh ZEPHO7CTL ZEPHO7_SIM DEFAULT_DATA: `zepho7ctl get|set pointer` against a
# simulated mouse: the settings are kept in the profile, bad words are
# refused, and --apply hands them to an X server (an Xvfb of the test's own) or refuses clearly
# without one.
set -euo pipefail
ctl=$1 simtool=$2
export ZEPHO7_DATA_DIR=$3
work=$(mktemp -d /tmp/zepho7ctl-pointer-XXXXXX)
mkdir -m 700 "$work/runtime"
export ZEPHO7_SIM_DIR=$work/sim XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
unset DISPLAY
# GSettings in memory: the double-click time never reaches the desktop the test runs in.
export GSETTINGS_BACKEND=memory
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

"$simtool" --no-stdin mouse >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the simulator did not start"

"$ctl" get pointer >/dev/null
"$ctl" set pointer --speed 9 --precision off --scroll-lines 5 --double-click 3 >/dev/null
"$ctl" get pointer | grep -q "pointer speed 9 (desktop 20 of 20), precision off, 5 lines per notch, double-click 3 (700 ms)" \
  || fail "get pointer: $("$ctl" get pointer)"
grep -q '"MouseSpeed" : 9' "$XDG_RUNTIME_DIR"/zepho7-sim-data/Zepho7/mouse/*.Json || fail "profile file"
"$ctl" set pointer --scroll-page >/dev/null
"$ctl" --json get pointer | grep -q '"scroll_page" : true' || fail "scroll page"

# Refused: nothing changes.
for words in "--speed 10" "--precision maybe" "--scroll-lines 0" "--scroll-lines 3 --scroll-page" \
             "--double-click x" "--speed 2 --apply"; do
  set +e
  # shellcheck disable=SC2086
  "$ctl" set pointer $words 2>"$work/err"; rc=$?
  set -e
  [[ $rc == 1 ]] || fail "set pointer $words: rc $rc"
done
grep -q "DISPLAY is not set" "$work/err" || fail "--apply without a display: $(cat "$work/err")"
"$ctl" get pointer | grep -q "pointer speed 9" || fail "a refused command changed the profile"

# --apply on an X server.
# -noreset: the settings outlive the connection that made them, as on a desktop.
Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
"$ctl" set pointer --speed 4 --precision on --apply >/dev/null 2>"$work/err" || fail "apply: $(cat "$work/err")"
pointer=$(python3 - <<'PY'
import ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
n, m, t = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
x.XGetPointerControl(d, ctypes.byref(n), ctypes.byref(m), ctypes.byref(t))
print(n.value, m.value, t.value)
PY
)
# Speed 4 is 2 × 4 + 2 = 10 of 20: acceleration 10/10 above 4 pixels.
[[ $pointer == "10 10 4" ]] || fail "X pointer control: $pointer $(grep desktop "$work/err")"
echo "zepho7ctl pointer passed"

#!/usr/bin/env bash
# install_test.sh BUILD VERSION WITH_WINDOW: installs the build into a temporary DESTDIR, moves
# the installed tree elsewhere and runs the installed programs from there against the installed
# simulator: nothing of the build or source tree may be needed. WITH_WINDOW=ON also starts the
# installed zepho7 on an Xvfb of its own until its window maps, and checks that a missing skin
# or default data ends it with a message and exit code 3.
set -euo pipefail
build=$1 version=$2 with_window=$3
work=$(mktemp -d /tmp/zepho7-install-test-XXXXXX)
sim_pid= xvfb_pid= app_pid=
cleanup() {
  for pid in $app_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A prefix that exists nowhere, so the programs can only find their files relative to themselves.
prefix=/opt/zepho7-install-test
DESTDIR=$work/stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" \
  || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/stage$prefix" "$work/moved"
root=$work/moved
unset ZEPHO7_DATA_DIR ZEPHO7_SKIN_DIR
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export HOME=$work/home ZEPHO7_SIM_DIR=$work/sim

for f in bin/zepho7ctl bin/zepho7-sim libexec/zepho7/zepho7-audio libexec/zepho7/SDK/libosconf.so \
  share/zepho7/DefaultData/mouse.Json lib/udev/rules.d/70-zepho7.rules; do
  [[ -e $root/$f ]] || fail "$f is not installed"
done
if [[ $with_window == ON ]]; then
  for f in bin/zepho7 share/zepho7/skin/res.xml share/zepho7/Font/LeagueSpartan-Regular.otf; do
    [[ -e $root/$f ]] || fail "$f is not installed"
  done
fi

# One version everywhere.
for p in zepho7ctl zepho7-sim $([[ $with_window == ON ]] && echo zepho7); do
  [[ $("$root/bin/$p" --version) == "$p $version" ]] || fail "$p --version: $("$root/bin/$p" --version)"
done
# The installed rule is what the installed zepho7ctl writes.
diff <("$root/bin/zepho7ctl" udev-rules) "$root/lib/udev/rules.d/70-zepho7.rules" \
  || fail "installed udev rule"

# The installed tools against the installed simulator; 'get' needs the default data.
"$root/bin/zepho7-sim" --no-stdin mouse >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the simulator did not start"
"$root/bin/zepho7ctl" list | grep -q "^mouse *cable *reachable" || fail "list"
"$root/bin/zepho7ctl" get dpi | grep -q "stage 1" || fail "get dpi"
"$root/bin/zepho7ctl" list --all | grep -q "supported: mouse *opens" || fail "list --all"
sock=$(ls "$ZEPHO7_SIM_DIR"/mouse-cable-if1.sock)
"$root/bin/zepho7ctl" hid describe "$sock" | grep -q "usage page 0xff1c" || fail "hid describe"

# Without its default data zepho7ctl says where it looked and writes nothing.
mv "$root/share/zepho7/DefaultData" "$work/DefaultData.away"
if "$root/bin/zepho7ctl" get dpi >"$work/out" 2>&1; then fail "get dpi without default data"; fi
grep -q "DefaultData" "$work/out" || fail "no default data: $(cat "$work/out")"

if [[ $with_window == ON ]]; then
  # Missing default data, then a missing skin: a message and exit code 3, not an empty window.
  code=0
  QT_QPA_PLATFORM=offscreen "$root/bin/zepho7" >"$work/out" 2>&1 || code=$?
  [[ $code == 3 ]] && grep -q "default data folder is missing" "$work/out" \
    || fail "zepho7 without default data: exit $code, $(cat "$work/out")"
  mv "$work/DefaultData.away" "$root/share/zepho7/DefaultData"
  mv "$root/share/zepho7/skin" "$work/skin.away"
  code=0
  QT_QPA_PLATFORM=offscreen "$root/bin/zepho7" >"$work/out" 2>&1 || code=$?
  [[ $code == 3 ]] && grep -q "skin is missing" "$work/out" \
    || fail "zepho7 without skin: exit $code, $(cat "$work/out")"
  mv "$work/skin.away" "$root/share/zepho7/skin"

  # The installed window against the installed simulator, until it maps.
  Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$work/display")"
  "$root/bin/zepho7" >"$work/app.log" 2>&1 &
  app_pid=$!
  timeout 30 xdotool search --sync --onlyvisible --name "^Zepho7" >/dev/null \
    || fail "the installed zepho7's window did not map: $(cat "$work/app.log")"
  kill -TERM "$app_pid"
  wait "$app_pid" || fail "zepho7 did not end cleanly on SIGTERM"
  app_pid=
fi
echo "installed tree OK"

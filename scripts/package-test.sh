#!/usr/bin/env bash
# package-test.sh [DIR]: installs the packages of DIR (default build/packages) on this machine
# (as root), checks that dpkg -L holds the installed files, runs the installed zepho7ctl and
# the installed zepho7 on an Xvfb of its own against the installed zepho7-sim until its window
# maps, then purges the packages and checks that nothing is left behind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$top/build/packages}" && pwd)
as_root=()
[[ $(id -u) == 0 ]] || as_root=(sudo)
version=$(sed -n 's/^project(Zepho7 VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
work=$(mktemp -d /tmp/zepho7-package-test-XXXXXX)
sim_pid= xvfb_pid= app_pid=
purge() { "${as_root[@]}" dpkg --purge zepho7 zepho7-sim >/dev/null 2>&1 || true; }
cleanup() {
  for pid in $app_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  purge
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The package's dependencies come from Debian (apt-get resolves them for a local .deb).
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get install -y --no-install-recommends \
  "$dir"/zepho7_"$version"_*.deb "$dir"/zepho7-sim_"$version"_*.deb >"$work/apt.log" 2>&1 \
  || { tail -n 30 "$work/apt.log"; fail "installing the packages"; }

dpkg -L zepho7 >"$work/files"
dpkg -L zepho7-sim >>"$work/files"
for f in /usr/bin/zepho7 /usr/bin/zepho7ctl /usr/bin/zepho7-sim /usr/libexec/zepho7/zepho7-audio \
  /usr/share/zepho7/skin/res.xml /usr/share/zepho7/DefaultData/mouse.Json \
  /usr/share/zepho7/Font/LeagueSpartan-Regular.otf /usr/lib/udev/rules.d/70-zepho7.rules \
  /usr/share/applications/org.zepho7.Zepho7.desktop \
  /usr/share/metainfo/org.zepho7.Zepho7.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/zepho7.svg /usr/share/icons/hicolor/48x48/apps/zepho7.png \
  /usr/share/man/man1/zepho7.1.gz /usr/share/man/man1/zepho7ctl.1.gz \
  /usr/share/man/man1/zepho7-sim.1.gz /usr/share/bash-completion/completions/zepho7ctl; do
  grep -qx "$f" "$work/files" || fail "dpkg -L lacks $f"
  [[ -e $f ]] || fail "$f is listed but missing"
done
# The fonts are the font packages' own files.
[[ -f $(readlink -f /usr/share/zepho7/Font/wqy-microhei.ttc) ]] || fail "font link"

[[ $(/usr/bin/zepho7ctl --version) == "zepho7ctl $version" ]] || fail "zepho7ctl --version"
diff <(/usr/bin/zepho7ctl udev-rules) /usr/lib/udev/rules.d/70-zepho7.rules || fail "udev rule"

# The installed window against the installed simulator, as a user would try it.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home ZEPHO7_SIM_DIR=$work/sim
unset ZEPHO7_DATA_DIR ZEPHO7_SKIN_DIR
/usr/bin/zepho7-sim --no-stdin mouse >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the installed simulator did not start"
/usr/bin/zepho7ctl list | grep -q "^mouse *cable *reachable" || fail "zepho7ctl list"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
/usr/bin/zepho7 >"$work/app.log" 2>&1 &
app_pid=$!
timeout 30 xdotool search --sync --onlyvisible --name "^Zepho7" >/dev/null \
  || fail "the installed zepho7's window did not map: $(cat "$work/app.log")"
kill -TERM "$app_pid"
wait "$app_pid" || fail "zepho7 did not end cleanly"
app_pid=
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=

# Purged, nothing of the packages is left.
"${as_root[@]}" dpkg --purge zepho7 zepho7-sim >/dev/null
for f in $(cat "$work/files"); do
  [[ $f == /. || -d $f ]] && continue
  [[ ! -e $f && ! -L $f ]] || fail "$f is left after the purge"
done
[[ ! -e /usr/share/zepho7 ]] || fail "/usr/share/zepho7 is left after the purge"
echo "package test OK"

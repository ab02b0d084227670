#!/usr/bin/env bash
# music_test.sh ZEPHO7CTL: `zepho7ctl music get|set` on AudioFile.json of a data folder of its
# own: the file comes from the defaults, a set is kept, bad levels are refused.
set -euo pipefail
ctl=$1
work=$(mktemp -d /tmp/zepho7ctl-music-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
unset ZEPHO7_SIM_DIR
fail() { echo "FAILED: $*" >&2; exit 1; }

out=$("$ctl" music get)
grep -q '^\* 1 5 5 5  Balanced$' <<<"$out" || fail "defaults: $out"
[[ -f $work/data/Zepho7/AudioFile.json ]] || fail "the user file was not made"

"$ctl" music set 2 --levels 8 0 5 --name "Late night" --current >/dev/null
out=$("$ctl" --json music get)
python3 - "$out" <<'PY' || fail "after set: $out"
import json, sys
v = json.loads(sys.argv[1])
assert v["current"] == 2, v
assert v["styles"][1]["name"] == "Late night", v
assert v["styles"][1]["levels"] == [8, 0, 5], v
PY

set +e
"$ctl" music set 2 --levels 8 10 5 2>"$work/err"; code=$?
set -e
[[ $code -eq 1 ]] || fail "a level of 10 gave exit code $code"
grep -q "0 to 9" "$work/err" || fail "no reason given: $(cat "$work/err")"
echo "music: ok"

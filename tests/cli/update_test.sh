#!/usr/bin/env bash
# update_test.sh ZEPHO7CTL ZEPHO7_SIM SOURCE_DIR: `zepho7ctl update` against the local update
# server and a simulated mouse (release number 0x0102), each in its own process: the table and
# JSON outputs, and the exit code when no target gets an answer.
set -euo pipefail
ctl=$1 simtool=$2 top=$3
work=$(mktemp -d /tmp/zepho7ctl-update-test-XXXXXX)
mkdir -m 700 "$work/runtime"
export ZEPHO7_SIM_DIR=$work/sim XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export XDG_CACHE_HOME=$work/cache
sim_pid= server_pid=
cleanup() {
  exec 4>&- || true
  for pid in $sim_pid $server_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cat >"$work/replies.json" <<'JSON'
{"Zepho7_1_ZM-223C_mouse_1": {"name": "fw.bin", "version": "0104", "path": "https://example.org/fw"},
 "Zepho7_0_Zepho7-App_application_1": {"name": "app.run", "version": "1", "version_name": "V0.0.1"}}
JSON
# The server runs until its input closes; no helper process may hold ctest's output open.
mkfifo "$work/ports" "$work/input"
python3 "$top/tests/update/update_server.py" --certs "$work/certs" --replies "$work/replies.json" \
  >"$work/ports" 2>/dev/null <"$work/input" &
server_pid=$!
exec 4<>"$work/input"  # read-write: opening never blocks
read -r ports <"$work/ports"
port=$(sed -E 's/.*plain=([0-9]+).*/\1/' <<<"$ports")
"$simtool" --no-stdin mouse >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [[ -S $ZEPHO7_SIM_DIR/control ]] && break; sleep 0.05; done
[[ -S $ZEPHO7_SIM_DIR/control ]] || fail "the simulator did not start"

export ZEPHO7_UPDATE_URL=http://127.0.0.1:$port/svc/api/
out=$("$ctl" update) || fail "update exited $?"
grep -q "^Mouse *V0102 *V0104 *update available$" <<<"$out" || fail "mouse row: $out"
grep -q "^AP *V[0-9]* *V0.0.1 *up to date$" <<<"$out" || fail "application row: $out"
"$ctl" --json update | python3 -c '
import json, sys
rows = {r["name"]: r for r in json.load(sys.stdin)}
assert rows["Mouse"]["state"] == 1 and rows["Mouse"]["download_path"] == "https://example.org/fw", rows
assert rows["AP"]["state"] == 7 and rows["AP"]["offered"] == "V0.0.1", rows
' || fail "json"

# Only broken answers, or no service at all: exit 8, each row saying why.
for case in "http://127.0.0.1:$port/500/api/|no answer" "|unreachable"; do
  url=${case%%|*} code=0
  ZEPHO7_UPDATE_URL=$url "$ctl" update >"$work/out" 2>&1 || code=$?
  [[ $code -eq 8 ]] || fail "'$url' exited $code"
  grep -q "${case#*|}" "$work/out" || fail "'$url': $(cat "$work/out")"
done
echo "zepho7ctl update: ok"

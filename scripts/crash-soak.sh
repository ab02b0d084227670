#!/usr/bin/env bash
# crash-soak.sh BUILD_DIR [OPERATIONS]: random profile operations of zepho7ctl (150 unless
# given), each killed with SIGKILL at a random moment, in a data folder of its own; then the
# folder must be consistent: every file parses, every entry has its file and every profile file
# its entry, no temporary file is left, and the profiles made before the soak keep their content.
# ZEPHO7_SOAK_SEED repeats a run (the seed is printed).
set -euo pipefail
build=$1
operations=${2:-150}
top=$(cd "$(dirname "$0")/.." && pwd)
ctl=$build/cli/zepho7ctl
work=$(mktemp -d /tmp/zepho7-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data ZEPHO7_DATA_DIR=$top/DefaultData
unset ZEPHO7_SIM_DIR ZEPHO7_TRACE
dir=$XDG_DATA_HOME/Zepho7/mouse
seed=${ZEPHO7_SOAK_SEED:-$((($$ + $(date +%s)) % 32768))}
RANDOM=$seed
echo "crash soak: $operations operations, seed $seed"

# Three profiles whose content must survive, at positions 1 to 3 (nothing there is deleted or
# reset; positions before a deleted entry never move, and adopted files come at the end).
"$ctl" profile list >/dev/null
for m in 1 2 3; do
  python3 - "$ZEPHO7_DATA_DIR/mouse.Json" "$work/kept-$m.json" "$m" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["Device"][0]["SoakMarker"] = sys.argv[3]
json.dump(doc, open(sys.argv[2], "w"))
PY
  "$ctl" profile import "$work/kept-$m.json" >/dev/null
done
cp "$work/kept-1.json" "$work/import.json"

killed=0 finished=0
for ((i = 0; i < operations; i++)); do
  count=$(grep -c '"profileUUID"' "$dir/ProfileList.ini" || true)
  any=$((RANDOM % count))
  later=$((4 + RANDOM % (count > 4 ? count - 4 : 1)))
  case $((RANDOM % 8)) in
    0) args=(profile add) ;;
    1) args=(profile copy "$any") ;;
    2) args=(profile rename "$any" "name-$i") ;;
    3) args=(profile select "$any") ;;
    4) args=(profile import "$work/import.json") ;;
    5) args=(profile export "$any" "$work/export.json") ;;
    6) ((count > 4)) && args=(profile delete "$later") || args=(profile add) ;;
    7) ((count > 4)) && args=(profile reset "$later") || args=(profile copy 1) ;;
  esac
  # Past 50 profiles "add" is refused; deletions keep the list from growing without end.
  ((count > 40)) && [[ ${args[1]} == add || ${args[1]} == copy || ${args[1]} == import ]] \
    && args=(profile delete "$later")
  "$ctl" "${args[@]}" >/dev/null 2>"$work/err" &
  pid=$!
  sleep "0.00$((RANDOM % 10))"
  kill -KILL "$pid" 2>/dev/null || true
  if wait "$pid" 2>/dev/null; then
    finished=$((finished + 1))
  else
    rc=$?
    if ((rc == 137)); then
      killed=$((killed + 1))
    else
      echo "crash soak: '${args[*]}' failed ($rc): $(cat "$work/err")" >&2
      exit 1
    fi
  fi
done
echo "crash soak: $killed operations killed, $finished finished"

# Temporary files are removed once they are a minute old (a live writer may still own a young
# one); the soak's are a few seconds old, so they are made older instead of waiting.
find "$dir" -name '*.tmp-*' -exec touch -d '2 minutes ago' {} +
"$ctl" profile list >/dev/null
python3 "$top/tests/cli/check_profiles.py" "$dir" 1 2 3

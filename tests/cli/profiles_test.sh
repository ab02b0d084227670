#!/usr/bin/env bash
# profiles_test.sh ZEPHO7CTL DEFAULT_DATA: zepho7ctl's profile commands against a hostile data
# folder, without a device: two programs at once, damaged lists, what crashes leave behind,
# messages that name the file and the reason, and missing default data.
set -euo pipefail
ctl=$1
export ZEPHO7_DATA_DIR=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/zepho7-profiles-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset ZEPHO7_SIM_DIR
# KEEP_GOING=1 reports every failure instead of stopping at the first.
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); [[ -n ${KEEP_GOING:-} ]] || exit 1; }
# A fresh data folder for one case; $dir is its mouse folder.
fresh() { export XDG_DATA_HOME=$work/$1; dir=$XDG_DATA_HOME/Zepho7/mouse; }
entries() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["profilelist"]))' "$dir/ProfileList.ini"; }
files() { find "$dir" -maxdepth 1 -name '*.Json' | wc -l; }
check() { python3 "$here/check_profiles.py" "$dir" "$@" >"$work/check" || { cat "$work/check" >&2; fail "$case_name: inconsistent folder"; }; }
# Runs zepho7ctl; its exit code in $rc, its error output in $work/err.
run() { set +e; "$ctl" "$@" >"$work/out" 2>"$work/err"; rc=$?; set -e; }

# ---- Two programs at once: every change of both is kept. ----
case_name="two writers"
fresh writers
"$ctl" profile list >/dev/null
before_entries=$(entries) before_files=$(files)
for _ in $(seq 20); do
  "$ctl" profile add >/dev/null & "$ctl" profile copy 0 >/dev/null & wait
done
[[ $(entries) == $((before_entries + 40)) ]] || fail "$case_name: $(entries) entries, expected $((before_entries + 40))"
[[ $(files) == $((before_files + 40)) ]] || fail "$case_name: $(files) files, expected $((before_files + 40))"
check

# ---- Adding a profile keeps the one in use selected, as the window does. ----
case_name="add keeps the selection"
"$ctl" profile select 1 >/dev/null
"$ctl" profile add >/dev/null
"$ctl" profile list | grep -q '^\* 1 ' || fail "$case_name: $("$ctl" profile list | grep '^\*')"

# ---- A damaged list is set aside and rebuilt from the profile files, and the user is told. ----
for damage in truncated empty garbage huge fifo; do
  case_name="$damage list"
  fresh "list-$damage"
  "$ctl" profile list >/dev/null
  "$ctl" profile add >/dev/null
  "$ctl" profile rename 1 Second >/dev/null
  "$ctl" profile copy 1 >/dev/null
  list=$dir/ProfileList.ini
  case $damage in
    truncated) head -c 60 "$list" >"$work/part"; mv "$work/part" "$list" ;;
    empty) : >"$list" ;;
    garbage) printf '\x00\x13garbage\xff' >"$list" ;;
    huge) rm "$list"; truncate -s 100M "$list" ;;
    fifo) rm "$list"; mkfifo "$list" ;;
  esac
  run profile list
  [[ $rc == 0 ]] || fail "$case_name: exit $rc"
  [[ $(grep -c . "$work/out") == 3 ]] || fail "$case_name: $(cat "$work/out")"
  grep -q "0  profile1" "$work/out" && grep -q "1  Second\$" "$work/out" && grep -q "2  Second copy" "$work/out" \
    || fail "$case_name: order or names: $(cat "$work/out")"
  grep -q "ProfileList.ini was damaged .* rebuilt from 3 profiles; the damaged file is kept as .*ProfileList.ini.broken-" "$work/err" \
    || fail "$case_name: message: $(cat "$work/err")"
  ls "$dir"/ProfileList.ini.broken-* >/dev/null || fail "$case_name: damaged file not kept"
  run profile list
  [[ ! -s $work/err ]] || fail "$case_name: told twice: $(cat "$work/err")"
  check
done

# ---- What crashes leave behind is repaired on load. ----
case_name="crash leftovers"
fresh leftovers
"$ctl" profile list >/dev/null
"$ctl" profile add >/dev/null
"$ctl" profile add >/dev/null
uuid() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["profilelist"][int(sys.argv[2])]["profileUUID"])' "$dir/ProfileList.ini" "$1"; }
# A killed add: the entry's file is missing. A killed import: a file no entry names.
rm "$dir/$(uuid 1).Json"
sed -e 's/"profilename" : "profile3"/"profilename" : "Orphan"/' -e 's/"profileUUID" : "[^"]*"/"profileUUID" : "2001_01_01_00_00_00_000"/' \
  "$dir/$(uuid 2).Json" >"$dir/2001_01_01_00_00_00_000.Json"
# Interrupted writes: an old temporary file, a fresh one, and an old one a live writer holds.
echo '{"half' >"$dir/ProfileList.ini.tmp-AbC123"; touch -d '2 minutes ago' "$dir/ProfileList.ini.tmp-AbC123"
echo '{"half' >"$dir/ProfileList.ini.tmp-fresh1"
echo '{"half' >"$dir/ProfileList.ini.tmp-held12"; touch -d '2 minutes ago' "$dir/ProfileList.ini.tmp-held12"
python3 -c 'import fcntl, sys, time
f = open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_EX); print(flush=True); time.sleep(30)' \
  "$dir/ProfileList.ini.tmp-held12" >"$work/held" 2>&1 & holder=$!
for _ in $(seq 100); do [[ -s $work/held ]] && break; sleep 0.05; done
run profile list
kill $holder; wait $holder 2>/dev/null || true
[[ $rc == 0 ]] || fail "$case_name: exit $rc"
[[ ! -e $dir/ProfileList.ini.tmp-AbC123 ]] || fail "$case_name: old temporary file kept"
[[ -e $dir/ProfileList.ini.tmp-fresh1 && -e $dir/ProfileList.ini.tmp-held12 ]] || fail "$case_name: a live temporary file removed"
grep -q "3  Orphan" "$work/out" || fail "$case_name: unlisted file not adopted: $(cat "$work/out")"
python3 - "$dir/$(uuid 1).Json" "$ZEPHO7_DATA_DIR/mouse.Json" <<'PY' || fail "$case_name: missing file not given the default content"
import json, sys
made, default = (json.load(open(p)) for p in sys.argv[1:])
sys.exit(made["Device"] != default["Device"])
PY
rm "$dir"/ProfileList.ini.tmp-*
check
# A duplicate identifier (an old crash, a hand edit) is made unique: deleting one keeps the other.
python3 - "$dir/ProfileList.ini" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["profilelist"][2]["profileUUID"] = d["profilelist"][1]["profileUUID"]
json.dump(d, open(sys.argv[1], "w"))
PY
"$ctl" profile list >/dev/null
[[ $(uuid 1) != "$(uuid 2)" ]] || fail "$case_name: duplicate identifier kept"
kept=$(uuid 1)
"$ctl" profile delete 2 >/dev/null
[[ -e $dir/$kept.Json ]] || fail "$case_name: deleting the second deleted the first's file"
check

# ---- Messages that concern a file name the file and the reason. ----
case_name="messages"
fresh messages
"$ctl" profile list >/dev/null
echo '{"MacroInfo": [' >"$dir/macro.config"
while IFS='|' read -r expected_rc expected args; do
  read -ra argv <<<"$args"
  run "${argv[@]}"
  [[ $rc == "$expected_rc" ]] || fail "$case_name: '$args' exit $rc"
  grep -q -- "$expected" "$work/err" || fail "$case_name: '$args': $(cat "$work/err")"
done <<EOF
6|cannot export the profile: $work/none/x.json: No such file or directory|profile export 0 $work/none/x.json
6|cannot import: $work/absent.json: No such file or directory|profile import $work/absent.json
6|cannot import: $work/messages: not a regular file|profile import $work/messages
6|cannot read the macro library: $dir/macro.config: not valid JSON|macros list
EOF

# ---- Without default data nothing that writes a profile or the device runs. ----
case_name="no default data"
fresh nodata
for args in "profile add" "profile list" "set dpi 2 --dpi 3200" "get dpi" "apply"; do
  read -ra argv <<<"$args"
  ZEPHO7_DATA_DIR=$work/nowhere run "${argv[@]}"
  [[ $rc == 6 ]] || fail "$case_name: '$args' exit $rc"
  grep -q "default data cannot be found\|cannot load the profile list" "$work/err" || fail "$case_name: '$args': $(cat "$work/err")"
done
[[ -z $(find "$XDG_DATA_HOME" -type f ! -name .lock 2>/dev/null) ]] || fail "$case_name: files written: $(find "$XDG_DATA_HOME" -type f)"

# ---- Every 'set' and 'profile' action the help names is accepted and in the manual page, and
# the manual page names no 'set' action the help leaves out. ----
case_name="help and actions"
fresh help
docs=$here/../../docs/zepho7ctl.md
set_words=$("$ctl" set --help | sed -n 's/^  set \([a-z-]*\) .*/\1/p' | sort -u)
[[ $(wc -w <<<"$set_words") -ge 5 ]] || fail "$case_name: set --help names: $set_words"
for w in $set_words; do
  run set "$w"  # without a device an accepted action stops at its arguments or at the mouse
  grep -q "missing argument\|no mouse is attached\|no keyboard is attached\|no headset is attached" "$work/err" || fail "$case_name: 'set $w': $(cat "$work/err")"
  grep -qF "| \`set $w " "$docs" || fail "$case_name: 'set $w' is not in $docs"
done
for w in $(sed -n 's/^| `set \([a-z-]*\) .*/\1/p' "$docs"); do
  grep -qx "$w" <<<"$set_words" || fail "$case_name: the manual's 'set $w' is not in set --help"
done
actions=0
while read -r usage; do
  [[ -n $usage ]] || continue
  run profile ${usage%% *}
  [[ $rc == 0 || $rc == 1 ]] && ! grep -q "unknown profile command" "$work/err" || fail "$case_name: 'profile $usage': $(cat "$work/err")"
  grep -qE "\`(profile )?$usage\`" "$docs" || fail "$case_name: 'profile $usage' is not in $docs"
  actions=$((actions + 1))
done < <("$ctl" profile --help | sed '/^$/q' | sed 's/^usage: zepho7ctl profile //' | tr '|' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$')
[[ $actions -ge 9 ]] || fail "$case_name: profile --help names $actions actions"
[[ $failures == 0 ]] || exit 1
echo "profile files test passed"

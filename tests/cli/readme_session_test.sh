#!/usr/bin/env bash
# readme_session_test.sh README BUILD_DIR: runs the zepho7ctl session of the README exactly as
# written (from a folder whose build/release is this build, with zepho7ctl on the PATH and no
# ZEPHO7_DATA_DIR, so the programs must find their default data themselves) and compares every
# output the README shows; "…" stands for any text.
set -euo pipefail
readme=$1 build=$2
work=$(mktemp -d /tmp/zepho7-readme-test-XXXXXX)
mkdir -p "$work/top/build" "$work/runtime" "$work/data"
ln -s "$build" "$work/top/build/release"
chmod 700 "$work/runtime"
cleanup() {
  [[ -f $work/sim.pid ]] && kill "$(cat "$work/sim.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The session: the shell block after "A short session against the simulator".
python3 - "$readme" "$work" <<'PY'
import json, sys
readme, work = sys.argv[1], sys.argv[2]
lines = open(readme, encoding="utf-8").read().splitlines()
start = next(i for i, l in enumerate(lines) if "A short session against the simulator" in l)
opening = next(i for i in range(start, len(lines)) if lines[i].startswith("```"))
block = []
for l in lines[opening + 1:]:
    if l.startswith("```"):
        break
    block.append(l)
steps = []
for l in block:
    if l.startswith("$ "):
        steps.append({"command": l[2:], "expected": []})
    else:
        steps[-1]["expected"].append(l)
json.dump(steps, open(work + "/steps.json", "w"))
with open(work + "/session.sh", "w") as script:
    script.write("set -u\n")
    for n, s in enumerate(steps):
        command = s["command"]
        if command.endswith("&"):
            script.write("%s\necho $! > %s/sim.pid\n" % (command, work))
            script.write("for _ in $(seq 200); do [[ -S $XDG_RUNTIME_DIR/zepho7-sim/control ]] "
                         "&& break; sleep 0.05; done\n")
            continue
        script.write("{ %s ; } > %s/out%d 2>&1; echo $? > %s/rc%d\n" % (command, work, n, work, n))
PY

(
  cd "$work/top"
  unset ZEPHO7_DATA_DIR ZEPHO7_SIM_DIR
  export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data PATH=$build/cli:$PATH
  bash "$work/session.sh"
)

python3 - "$work" <<'PY'
import json, os, re, sys
work = sys.argv[1]
steps = json.load(open(work + "/steps.json"))
failed = False
for n, s in enumerate(steps):
    if not os.path.exists("%s/rc%d" % (work, n)):
        continue  # the background simulator
    rc = open("%s/rc%d" % (work, n)).read().strip()
    out = open("%s/out%d" % (work, n), encoding="utf-8", errors="replace").read().splitlines()
    problem = None
    if rc != "0":
        problem = "exit %s" % rc
    elif s["expected"]:
        patterns = [re.escape(e).replace(re.escape("…"), ".*") for e in s["expected"]]
        if len(out) != len(patterns) or not all(re.fullmatch(p, o) for p, o in zip(patterns, out)):
            problem = "expected\n  %s" % "\n  ".join(s["expected"])
    if problem:
        failed = True
        print("FAILED: $ %s: %s\ngot\n  %s" % (s["command"], problem, "\n  ".join(out)))
if failed:
    sys.exit(1)
print("README session passed: %d commands" % sum(1 for s in steps if not s["command"].endswith("&")))
PY

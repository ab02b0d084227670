#!/usr/bin/env python3
"""The text check on small trees: each fault is reported with its file and id."""
import json
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]

EN = '<Language name="lan_en"><Text id="title">Title</Text><Text id="message_n">%d left</Text></Language>'
CN = '<Language name="lan_cn"><Text id="title">标题</Text><Text id="message_n">剩余 %d 个</Text></Language>'


def run(en=EN, cn=CN, layout='<Window><Label textid="title"/></Window>', code_ids="message_n\n",
        code='', light=None):
    with tempfile.TemporaryDirectory() as top:
        for folder in ("DefaultData", "skin/Language", "skin/XML", "app"):
            os.makedirs(os.path.join(top, folder))
        entries = [{"Language_name": "cn", "Language_file": "lan_cn.xml", "Language_ID": 520},
                   {"Language_name": "en", "Language_file": "lan_en.xml", "Language_ID": 1033}]
        files = {
            "DefaultData/Language.config": json.dumps({"Language": entries}),
            "DefaultData/default_light.json": json.dumps({"DefaultLightName": light or []}),
            "skin/Language/lan_en.xml": en,
            "skin/Language/lan_cn.xml": cn,
            "skin/Language/code_ids.txt": code_ids,
            "skin/XML/main.xml": layout,
            "app/a.cpp": code,
        }
        for name, text in files.items():
            with open(os.path.join(top, name), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, top], capture_output=True, text=True)
        return done.returncode, done.stdout


CASES = [
    # (what, arguments, exit code, a line the output must hold)
    ("sound tree", {}, 0, "0 errors"),
    ("layout id missing in one file", {"cn": CN.replace('<Text id="title">标题</Text>', "")}, 1,
     "error: skin/Language/lan_cn.xml: title: missing"),
    ("conversion dropped", {"cn": CN.replace("%d", "")}, 1,
     "error: skin/Language/lan_cn.xml: message_n: conversions"),
    ("broken file", {"cn": CN[:-5]}, 1, "error: skin/Language/lan_cn.xml: not a well-formed"),
    ("code id not listed", {"code": 'Show("message_other");'}, 1,
     "error: app/a.cpp: message_other: used by the code but not listed"),
    ("effect name missing", {"light": [[{"LightName": "kb_light_x"}]]}, 1,
     "error: skin/Language/lan_cn.xml: kb_light_x: missing"),
    ("tooltip id missing", {"layout": '<Window><Button tooltipid="tip_x"/></Window>'}, 1,
     "error: skin/Language/lan_en.xml: tip_x: missing"),
    ("unused id", {"en": EN.replace("</Language>", '<Text id="spare">S</Text></Language>'),
                   "cn": CN.replace("</Language>", '<Text id="spare">备</Text></Language>')}, 0,
     "warning: skin/Language/lan_en.xml: spare: used by no"),
]

failed = 0
for what, arguments, code, line in CASES:
    got_code, output = run(**arguments)
    if got_code != code or line not in output:
        failed += 1
        print(f"FAIL {what}: exit {got_code} (wanted {code}), output:\n{output}")
print(f"{len(CASES) - failed}/{len(CASES)} cases pass")
sys.exit(1 if failed else 0)

#!/usr/bin/env python3
"""check-texts.py [TOP]: checks the language files of the skin.

Every language file that DefaultData/Language.config lists must be well-formed and define every
text id that the layouts (textid, tooltipid), the menu, the default data (the effect names of
default_light.json) and the code (skin/Language/code_ids.txt) use; each text must carry the
same printf conversions in every language. Code literals that look like message ids must be
listed in code_ids.txt, so that the list cannot fall behind the code. Failures name the file
and the id and end with exit code 1; ids nothing uses are listed as warnings.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

CONVERSION = re.compile(r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcsp])")
# String literals of the code that name language texts.
CODE_ID = re.compile(r'"(message_[A-Za-z0-9_]+)"')
CODE_FOLDERS = ("app", "appearance", "panels", "devices", "ui", "update", "storage")


def conversions(text):
    return [c for c in CONVERSION.findall(text or "") if c != "%%"]


def read_language(path, shown, failures):
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as error:
        failures.append(f"{shown}: not a well-formed language file: {error}")
        return None
    if root.tag != "Language":
        failures.append(f"{shown}: the root element is <{root.tag}>, not <Language>")
        return None
    texts = {}
    for element in root.iter("Text"):
        text_id = element.get("id")
        if not text_id:
            failures.append(f"{shown}: a <Text> without an id")
        elif text_id in texts:
            failures.append(f"{shown}: {text_id}: defined twice")
        else:
            texts[text_id] = element.text or ""
    return texts


def used_ids(top, failures):
    """id -> where it is used (first place found)."""
    used = {}
    skin = os.path.join(top, "skin")
    for folder, _, files in os.walk(skin):
        if os.path.basename(folder) == "Language":
            continue
        for name in sorted(files):
            if not name.endswith(".xml"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                content = f.read()
            for attribute in ("textid", "tooltipid"):
                for text_id in re.findall(attribute + r'="([^"]+)"', content):
                    used.setdefault(text_id, os.path.relpath(path, top))
    light = os.path.join(top, "DefaultData", "default_light.json")
    with open(light, encoding="utf-8") as f:
        document = json.load(f)
    for row in document.get("DefaultLightName", []):
        for entry in row:
            name = entry.get("LightName")
            if name:
                used.setdefault(name, "DefaultData/default_light.json")
    listed = set()
    code_list = os.path.join(skin, "Language", "code_ids.txt")
    with open(code_list, encoding="utf-8") as f:
        for line in f:
            text_id = line.split("#", 1)[0].strip()
            if text_id:
                listed.add(text_id)
                used.setdefault(text_id, "skin/Language/code_ids.txt")
    for folder in CODE_FOLDERS:
        for base, _, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    for text_id in CODE_ID.findall(f.read()):
                        if text_id not in listed:
                            failures.append(f"{os.path.relpath(path, top)}: {text_id}: used by the "
                                            "code but not listed in skin/Language/code_ids.txt")
    return used


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    top = os.path.abspath(top)
    failures = []
    warnings = []
    config = os.path.join(top, "DefaultData", "Language.config")
    with open(config, encoding="utf-8") as f:
        entries = json.load(f).get("Language", [])
    languages = {}
    for entry in entries:
        name = entry.get("Language_file", "")
        path = os.path.join(top, "skin", "Language", name)
        if not name or not os.path.exists(path):
            failures.append(f"DefaultData/Language.config: {name or '(no file)'}: file missing")
            continue
        shown = f"skin/Language/{name}"
        texts = read_language(path, shown, failures)
        if texts is not None:
            languages[shown] = texts
    used = used_ids(top, failures)
    reference_name = next((n for n in languages if n.endswith("lan_en.xml")), None)
    reference = languages.get(reference_name, {})
    for file_name, texts in languages.items():
        for text_id, where in sorted(used.items()):
            if text_id not in texts:
                failures.append(f"{file_name}: {text_id}: missing (used by {where})")
        for text_id, text in sorted(texts.items()):
            if text_id in reference and conversions(text) != conversions(reference[text_id]):
                failures.append(f"{file_name}: {text_id}: conversions {conversions(text)} differ "
                                f"from {reference_name}'s {conversions(reference[text_id])}")
        for text_id in sorted(set(reference) - set(texts)):
            failures.append(f"{file_name}: {text_id}: missing (defined in {reference_name})")
    for text_id in sorted(set(reference) - set(used)):
        warnings.append(f"{reference_name}: {text_id}: used by no layout, menu, data or listed code")
    for line in warnings:
        print("warning: " + line)
    for line in failures:
        print("error: " + line)
    print(f"check-texts: {len(languages)} language files, {len(used)} ids used, "
          f"{len(failures)} errors, {len(warnings)} warnings")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

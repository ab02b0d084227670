#!/usr/bin/env python3
"""check_profiles.py FOLDER [MARKER...]: the consistency of one device folder of profiles.

Every file parses, the list names each profile once, every entry has its file and every profile
file has its entry, no temporary file of an interrupted write is left, and each MARKER (a value
of "Device"[0]."SoakMarker" written into a profile before) is still held by a listed profile.
Prints what is wrong and exits 1, or prints a summary and exits 0.
"""
import json
import os
import re
import sys

TEMP = re.compile(r"\.tmp-[A-Za-z0-9]{6}$")


def load(path, problems):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        problems.append("%s does not parse: %s" % (path, e))
        return None


def main():
    folder = sys.argv[1]
    markers = set(sys.argv[2:])
    problems = []
    names = sorted(os.listdir(folder))
    for name in names:
        if TEMP.search(name):
            problems.append("temporary file left: " + name)
    listing = load(os.path.join(folder, "ProfileList.ini"), problems)
    entries = listing.get("profilelist") if isinstance(listing, dict) else None
    if not isinstance(entries, list):
        problems.append("ProfileList.ini has no profile list")
        entries = []
    uuids = []
    found = set()
    for i, e in enumerate(entries):
        uuid = e.get("profileUUID") if isinstance(e, dict) else None
        if not isinstance(uuid, str) or not uuid or "/" in uuid:
            problems.append("entry %d has no usable identifier" % i)
            continue
        uuids.append(uuid)
        path = os.path.join(folder, uuid + ".Json")
        if not os.path.isfile(path):
            problems.append("entry %d (%s) has no file" % (i, uuid))
            continue
        doc = load(path, problems)
        if not isinstance(doc, dict):
            continue
        device = doc.get("Device")
        section = device[0] if isinstance(device, list) and device else None
        if not isinstance(section, dict) or "DPIStages" not in section:
            problems.append("%s.Json has no device section" % uuid)
            continue
        if doc.get("profileUUID") != uuid:
            problems.append("%s.Json names itself %r" % (uuid, doc.get("profileUUID")))
        if "SoakMarker" in section:
            found.add(str(section["SoakMarker"]))
    if len(set(uuids)) != len(uuids):
        problems.append("an identifier is listed twice")
    for name in names:
        if name.endswith(".Json") and name[: -len(".Json")] not in uuids:
            problems.append("profile file %s has no entry" % name)
    for m in sorted(markers - found):
        problems.append("marker %s is lost" % m)
    for p in problems:
        print("inconsistent: " + p)
    if problems:
        return 1
    print("consistent: %d profiles, %d markers kept" % (len(uuids), len(markers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

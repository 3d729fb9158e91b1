#!/usr/bin/env python3
"""presets_test.py PRESETS - every test preset of CMakePresets.json holds each test to a time limit,
so that a test that hangs ends, with its name, instead of holding CI for CI's own limit. Shown to
fail on copies of the file with one preset's limit taken out, set to nothing, or with no execution
block at all."""
import copy
import json
import sys


def unlimited(presets):
    """The test presets that set no positive timeout of their own."""
    return [p["name"] for p in presets.get("testPresets", [])
            if not (isinstance(p.get("execution", {}).get("timeout"), int) and p["execution"]["timeout"] > 0)]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        presets = json.load(f)
    failed = False
    missing = unlimited(presets)
    if missing or not presets.get("testPresets"):
        print(f"FAILED: test presets without a timeout: {', '.join(missing) or '(no test presets)'}")
        failed = True
    else:
        print(f"ok: {len(presets['testPresets'])} test presets, each with a timeout")
    # The rule refuses each way a limit can be missing, naming the preset.
    name = presets["testPresets"][0]["name"]
    for plant, broken in [("no timeout", lambda p: p["execution"].pop("timeout", None)),
                          ("timeout 0", lambda p: p["execution"].update(timeout=0)),
                          ("no execution", lambda p: p.pop("execution", None))]:
        planted = copy.deepcopy(presets)
        broken(planted["testPresets"][0])
        if unlimited(planted) == [name]:
            print(f"ok: {plant} in {name} is refused")
        else:
            print(f"FAILED: {plant} in {name} is not refused: {unlimited(planted)}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

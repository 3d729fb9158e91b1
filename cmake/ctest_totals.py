#!/usr/bin/env python3
# ctest_totals.py LOG PRESET... - the closing line of ./check: N passed, N failed[, N skipped] over
# every preset's tests, read from LOG/PRESET.xml, the record ctest --output-junit wrote for each.
# A test ctest skipped (its skip code or words: Wine that cannot run here) counts as skipped; one it
# did not run for any other reason (a failed fixture), as failed; a preset with no record, or none
# of its tests in it, never reached them (it did not configure or build): one failure.
import os, sys
import xml.etree.ElementTree as tree
log, presets = sys.argv[1], sys.argv[2:]
passed = failed = skipped = 0
for preset in presets:
    try:
        cases = list(tree.parse(os.path.join(log, preset + ".xml")).getroot().iter("testcase"))
    except (OSError, tree.ParseError):
        cases = None
    if not cases:  # no record, or no tests in it: the preset's tests did not run
        failed += 1
        continue
    for case in cases:
        status, why = case.get("status"), case.find("skipped")
        if status == "run":
            passed += 1
        elif status == "disabled" or (status == "notrun" and why is not None
                                      and why.get("message", "").startswith("SKIP_")):
            skipped += 1
        else:
            failed += 1
print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))

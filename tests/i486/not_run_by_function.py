#!/usr/bin/env python3
"""not_run_by_function.py NOT_RUN LIST [--bless] - holds not_run.py's lines (FUNCTION+OFFSET: ...) to a
short list of `FUNCTION: N instructions  # reason`, keyed by function so that each reason outlives a
rebuild: it fails where a function's count differs or a function lacks a reason. --bless rewrites the
counts, keeping each function's reason; a function new to the list gets none, so it fails until given one."""
import collections
import re
import sys

not_run, list_path, bless = sys.argv[1], sys.argv[2], "--bless" in sys.argv[3:]
counts = collections.OrderedDict()
for line in open(not_run):
    m = re.match(r"(.*?)(?:\+0x[0-9a-f]+: .*|: none of its (\d+) instructions)$", line.rstrip("\n"))
    if m:
        counts[m.group(1)] = counts.get(m.group(1), 0) + (int(m.group(2)) if m.group(2) else 1)

head, listed = [], collections.OrderedDict()  # function: (count, reason)
for line in open(list_path):
    m = re.match(r"(\S.*?): (\d+) instructions?\s+#\s*(.*)$", line.rstrip("\n"))
    if m:
        listed[m.group(1)] = (int(m.group(2)), m.group(3).strip())
    elif not listed:
        head.append(line)

if bless:
    with open(list_path, "w") as out:
        out.writelines(head)
        for function, count in counts.items():
            out.write(f"{function}: {count} instructions  # {listed.get(function, (0, ''))[1]}\n")
    sys.exit(0)

wrong = 0
for function in list(counts) + [f for f in listed if f not in counts]:
    want, reason = listed.get(function, (0, ""))
    got = counts.get(function, 0)
    if got != want:
        print(f"{function}: {got} instructions did not run, where the list says {want}")
        wrong += 1
    elif not reason:
        print(f"{function}: {got} instructions did not run, with no reason in the list")
        wrong += 1
sys.exit(1 if wrong else 0)

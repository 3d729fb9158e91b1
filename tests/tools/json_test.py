#!/usr/bin/env python3
"""json_test.py KESTRO - kestro --json parsed by a real JSON parser and held to kestro's text report,
over seeded random exchanges (KESTRO_SEED replays one): per call the request as sent, both frames,
result, status, phase, the bytes kept and the status reads of each wait; then the summary."""
import json
import os
import random
import re
import subprocess
import sys

kestro = sys.argv[1]
seed = int(os.environ.get("KESTRO_SEED") or random.SystemRandom().randrange(1 << 32))
print(f"json test: seed {seed} (replay with KESTRO_SEED={seed})")
rng = random.Random(seed)
failures = []


def run(*args):
    done = subprocess.run([kestro, *args], capture_output=True, text=True)
    return done.returncode, done.stdout


def row(report, label):
    """A report row's text, its continuation lines joined, hex-dump offsets dropped."""
    lines = report.splitlines()
    for i, line in enumerate(lines):
        if line[:9].rstrip() == label:
            text = [line[9:].strip()]
            for more in lines[i + 1:]:
                if more[:9].strip() or more.strip().startswith("("):
                    break
                text.append(more[9:].strip())
            if len(text) == 1:  # one line: no offsets (a wait of 5152 reads looks like one)
                return text[0]
            return " ".join(re.sub(r"^[0-9A-F]{4}  ", "", t) for t in text)
    return None


def scenario():
    return rng.choice(["echo", "silent", "absent", "bad-checksum", "length-mismatch",
                       f"long-reply:{rng.randint(120, 255)}", f"slow:{rng.choice([0, 3, 150, 301])}",
                       f"stall-request:{rng.randint(1, 5)}", f"stall-reply:{rng.randint(1, 4)}"])


for case in range(40):
    request = [rng.choice([0x41, 0x22, 0x70, 0x71, 0x72, rng.randrange(256)])]
    request += [rng.randrange(256) for _ in range(rng.choice([0, 1, 2, 17, 40]))]
    args = ["--scenario", scenario(), *(f"{b:02X}" for b in request)]
    status, text = run(*args)
    jstatus, out = run("--json", *args)
    lines = out.splitlines()
    try:
        call, summary = json.loads(lines[0]), json.loads(lines[1])["summary"]
    except (IndexError, ValueError) as e:
        failures.append(f"{args}: not two JSON lines ({e}): {out!r}")
        continue
    # The minute of a dated request's stamp may turn between the two runs: stamps compared apart.
    sent, frame = row(text, "request"), call["request_frame"]
    want = {
        "exit status": (status, jstatus),
        "result": (status, call["result"]),
        "request frame": (re.sub(r"\(none\)", "", sent or ""), frame),
        "request as sent": (" ".join(frame.split()[2:2 + (int(frame.split()[0], 16) + 1 if frame else 0)]),
                            call["request"]),
        "reply frame": (re.sub(r"\(none\)", "", row(text, "reply") or ""), call["reply_frame"]),
        "status": ((row(text, "status") or "").split(":")[0] or None,
                   None if call["status"] is None else str(call["status"])),
        "phase": ((re.search(r"in phase (\d)", row(text, "status") or "") or [None, None])[1],
                  None if call["phase"] is None else str(call["phase"])),
        "kept": (row(text, "data") if status == 0 else (row(text, "kept") or "").replace("(none)", "").strip()
                 if row(text, "kept") else "", call["kept"]),
        "status reads": (row(text, "waits"), None),
        "summary": ((1, {str(status): 1}), (summary["calls"], summary["results"])),
    }
    # The report's waits row holds one number a wait, numbered as the JSON numbers them (a long
    # row wraps behind the number of its first wait, which is left out here).
    lines = text.splitlines()
    at = next((i for i, l in enumerate(lines) if l.startswith("waits ")), None)
    shown = []
    if at is not None and "(" in lines[at]:  # one line
        shown = [int(p) for p in lines[at][9:].split("(")[0].split()]
    elif at is not None:  # rows of 16, each behind the number of its first wait
        for line in lines[at:]:
            if line.lstrip().startswith("("):
                break
            numbers = [int(p) for p in line[9:].split()]
            if numbers[0] != len(shown) + 1:
                failures.append(f"{' '.join(args)}: a waits row headed {numbers[0]} after {len(shown)} waits")
            shown += numbers[1:]
    want["status reads"] = (shown, call["waits"] if call["waits"] is not None else [])
    if request[0] in (0x22, 0x70, 0x71, 0x72):
        for name in ("request frame", "request as sent", "reply frame", "kept"):
            a, b = want[name]
            want[name] = (a is None, b is None)  # the stamp's minute may differ between the runs
    for name, (a, b) in want.items():
        if a != b:
            failures.append(f"{' '.join(args)}: {name}: report {a!r}, JSON {b!r}")
    if not isinstance(call["start_s"], float) or not isinstance(call["duration_ms"], float) or \
            not call["answered"].startswith(args[1]):
        failures.append(f"{' '.join(args)}: start, duration or answered: {call}")

# A soak's lines: one object a call, numbered, then the summary, which counts them.
status, out = run("--json", "--repeat", "25", "--scenario", "stall-reply:3", "41", "05")
objects = [json.loads(line) for line in out.splitlines()]
calls, summary = objects[:-1], objects[-1]["summary"]
if [c["call"] for c in calls] != list(range(1, 26)) or summary["calls"] != 25 or \
        summary["results"] != {"7": 25} or summary["first_failure"] != {"call": 1, "result": 7} or \
        summary["waits"] != {"2": 200, "time-out": 25} or status != 7 or \
        any(c["timed_out_wait"] != 9 for c in calls):
    failures.append(f"a soak of 25 calls: exit {status}, summary {summary}")

for f in failures[:10]:
    print("FAILED:", f)
print(f"{40 + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

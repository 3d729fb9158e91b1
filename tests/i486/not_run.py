#!/usr/bin/env python3
"""not_run.py OBJDUMP DLL BASE LOG... - the instructions of DLL's .text that no LOG (qemu -d in_asm,
the DLL mapped at BASE) shows translated, one a line as `FUNCTION+OFFSET: instruction`, or
`FUNCTION: none of its N instructions`. Alignment
padding that nothing reaches (no-op forms after a ret or jmp) is left out: it never runs anywhere."""
import re
import subprocess
import sys

objdump, dll, base, logs = sys.argv[1], sys.argv[2], int(sys.argv[3], 16), sys.argv[4:]
listing = subprocess.run([objdump, "-d", "-j", ".text", "--insn-width=16", dll], check=True, capture_output=True,
                         text=True).stdout
image_base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", subprocess.run([objdump, "-p", dll], check=True,
                           capture_output=True, text=True).stdout, re.M).group(1), 16)

ran = set()
for log in logs:
    for line in open(log, errors="replace"):
        m = re.match(r"0x([0-9a-f]+):", line)
        if m:
            ran.add(int(m.group(1), 16) - base + image_base)

PADDING = re.compile(r"^(nop[wl]?\b.*|xchg\s+%ax,%ax|lea\s+0x0\(%e[sd]i(,%eiz,1)?\),%e[sd]i|lea\s+%cs:0x0\(.*|int3|(data16\s+)*cs nopw.*)$")
missed = {}  # function: (instructions, those not run)
function, start, reachable = "?", 0, True
for line in listing.splitlines():
    m = re.match(r"([0-9a-f]+) <(.*)>:$", line)
    if m:
        function, start, reachable = m.group(2), int(m.group(1), 16), True
        continue
    m = re.match(r"\s*([0-9a-f]+):\t(?:[0-9a-f]{2} )+\s*\t(.*)$", line)
    if not m:
        continue
    address, instruction = int(m.group(1), 16), re.sub(r"\s+", " ", m.group(2).split("#")[0]).strip()
    if not reachable and PADDING.match(instruction):
        continue
    # After an unconditional transfer only a jump target continues the code; padding may follow.
    reachable = not re.match(r"(ret|jmp)", instruction)
    total, lines = missed.setdefault(function, (0, []))
    if address not in ran:
        lines.append(f"{function}+{address - start:#x}: {instruction}")
    missed[function] = (total + 1, lines)
# A function none of whose instructions ran is one line.
for function, (total, lines) in missed.items():
    if lines and len(lines) == total:
        print(f"{function}: none of its {total} instructions")
    else:
        print("\n".join(lines)) if lines else None

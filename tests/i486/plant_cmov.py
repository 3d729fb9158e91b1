#!/usr/bin/env python3
"""plant_cmov.py OBJDUMP DLL SYMBOL OUT - a copy of DLL whose function SYMBOL first runs a cmove
%eax,%eax (0f 44 c0), which changes nothing but exists only from the Pentium Pro on. The function's
first instructions move into the slack at the end of .text behind the cmov, and a jump there takes
their place; prints the cmov's RVA."""
import re
import struct
import subprocess
import sys

objdump, dll, symbol, out = sys.argv[1:]
data = bytearray(open(dll, "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
opt = pe + 24
base = struct.unpack_from("<I", data, opt + 28)[0]
sections = struct.unpack_from("<H", data, pe + 6)[0]
table = opt + struct.unpack_from("<H", data, pe + 20)[0]
text = next(table + 40 * s for s in range(sections) if data[table + 40 * s:table + 40 * s + 8].rstrip(b"\0") == b".text")
vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, text + 8)

# The function's first instructions, whole, until five bytes can take a jump.
listing = subprocess.run([objdump, "-d", "-j", ".text", dll], check=True, capture_output=True, text=True).stdout
lines = listing.split(f"<{symbol}>:\n", 1)
if len(lines) != 2:
    sys.exit(f"{dll} has no function {symbol}")
entry, moved = None, b""
for line in lines[1].splitlines():
    m = re.match(r"\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)", line)
    if not m:
        break
    address, code = int(m.group(1), 16), bytes.fromhex(m.group(2))
    entry = address if entry is None else entry
    if code[0] in (0xE8, 0xE9, 0xEB) or 0x70 <= code[0] <= 0x7F or 0xE0 <= code[0] <= 0xE3 or code[:1] == b"\x0f" and 0x80 <= code[1] <= 0x8F:
        sys.exit(f"{symbol} begins with a relative jump or call, which cannot move")
    moved += code
    if len(moved) >= 5:
        break
entry_rva = entry - base

# Nothing the loader relocates may lie in the moved bytes.
reloc_rva, reloc_size = struct.unpack_from("<II", data, opt + 96 + 5 * 8)
def file_of(r):
    for s in range(sections):
        v, at, size, raw = struct.unpack_from("<IIII", data, table + 40 * s + 8)
        if at <= r < at + size:
            return raw + r - at
    sys.exit(f"RVA {r:#x} is in no section")
block = reloc_rva
while reloc_size and block < reloc_rva + reloc_size:
    page, size = struct.unpack_from("<II", data, file_of(block))
    for k in range(8, size, 2):
        e = struct.unpack_from("<H", data, file_of(block + k))[0]
        if e >> 12 and entry_rva - 3 < page + (e & 0xFFF) < entry_rva + len(moved):
            sys.exit(f"{symbol}'s first bytes hold a relocated address")
    block += size

cmov = rva + (vsize + 3) // 4 * 4
back = entry_rva + len(moved)
tail = cmov + 3 + len(moved)
trampoline = b"\x0f\x44\xc0" + moved + b"\xe9" + struct.pack("<i", back - (tail + 5))
if cmov + len(trampoline) > rva + raw_size:
    sys.exit(f".text has {raw_size - vsize} bytes of slack, fewer than the {len(trampoline)} the trampoline needs")
data[raw_at + cmov - rva:raw_at + cmov - rva + len(trampoline)] = trampoline
struct.pack_into("<I", data, text + 8, cmov + len(trampoline) - rva)
jump = b"\xe9" + struct.pack("<i", cmov - (entry_rva + 5))
data[file_of(entry_rva):file_of(entry_rva) + len(moved)] = jump + b"\x90" * (len(moved) - 5)
open(out, "wb").write(data)
print(f"{cmov:#x}")

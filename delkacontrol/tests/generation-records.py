#!/usr/bin/env python3
"""Writes the generator records (.dds) that only the board generation tests
load, under codes that the library's own records do not use.

Also writes gen-test/pgl553x.xml: the shipped map of version 0x553 without
its "w_TimeI" fields, with the shipped init map.

Usage: generation-records.py OUTDIR PGLDIR
"""

import os
import struct
import sys

MAGIC = bytes([0x0F, 0x0F, 0xAA, 0x55, 0xAC, 0xCA, 0x00, 0xFF])

CODE_BLOCK = struct.pack("<IIIIB", 3436998, 25000, 0, 0, 1)

# code: (mode, flags, time_r, time_i, duration s, rate Hz, selector, data)
RECORDS = {
    # Mode 6 with a single code block: refused.
    9101: (6, 0, 32, 16, 0.0002, 25000.0, 0, CODE_BLOCK),
    # Mode 4 with 10 of the 17 bytes of a code block: refused.
    9102: (4, 0, 32, 16, 0.0002, 25000.0, 0, CODE_BLOCK[:10]),
    # A sample table of three samples.
    9103: (0, 0, 40, 20, 0.001, 25000.0, 0, struct.pack("<HHH", 1, 2, 65535)),
    # Mode 4 with a sampling rate of 0.
    9104: (4, 0, 32, 16, 0.0002, 0.0, 0, CODE_BLOCK),
}


def record(code, mode, flags, time_r, time_i, duration, rate, selector, data):
    width = 1 if mode in (4, 6) else 2
    block = bytearray(144)
    struct.pack_into("<HBB", block, 0, code, mode, flags)
    struct.pack_into("<HH", block, 10, time_r, time_i)
    struct.pack_into("<dd", block, 122, duration, rate)
    struct.pack_into("<BBH", block, 138, selector, 0, len(data) // width)
    head = MAGIC + struct.pack("<HHI", 0x100, 0x201, 144 + len(data))
    return head + bytes(block) + data


def main():
    out, pgl = sys.argv[1], sys.argv[2]
    for code, fields in RECORDS.items():
        with open(os.path.join(out, "%05d.dds" % code), "wb") as f:
            f.write(record(code, *fields))
    with open(os.path.join(pgl, "pgl553x.xml")) as f:
        lines = [line for line in f if 'name="w_TimeI"' not in line]
    with open(os.path.join(out, "pgl553x.xml"), "w") as f:
        f.writelines(lines)
    with open(os.path.join(pgl, "pgl553x_init.xml")) as f, \
         open(os.path.join(out, "pgl553x_init.xml"), "w") as g:
        g.write(f.read())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the register maps and init maps of every PGL version.

The layouts are synthetic: the real register layouts of the controllers are
not known here.  Each map family below is one reviewed table; every version
of a family gets the same map.  The families follow what the library code
tells apart:

  GEN4     4th-generation heads.  Laid out on the 18 register addresses that
           the sonar emulator keeps (0x00, 0x10, 0x1F, 0x20, 0x21, 0x23,
           0x2A, 0x30-0x33, 0x3B, 0x60-0x62, 0x70-0x72), with the bits its
           side effects read: 0x20 bit 31 (common enable), 0x21/0x23 bits
           15-0 and 30 (string length and enable of boards 0/1), 0x30/0x32
           bits 15-0 (signal codes), 0x60/0x70 bit 4 (accumulation).
  GEN5     5th-generation heads whose synchronisation has no direction mode
           register (sync mode, direction and one pulse time).
  GEN5_DIR 5th-generation heads with "/PGL/IO/w_SYN_DirMode": pulse windows
           in microseconds, passed-on pulses and external blanking.

Usage: gen-register-maps.py RESDIR          write the files
       gen-register-maps.py --check RESDIR  fail when a file differs

The maps go to RESDIR/pgl/, their resource list to RESDIR/delka-pgl.gresource.xml.
"""

import os
import sys

R, W, RW, WS = "r", "w", "rw", "ws"

# One row per register field: (block, field name, address, bits, mode).


def receiver(n, base):
    """The fields of receiver AR<n> on four registers from `base`."""
    b = "AR%d" % n
    return [
        (b, "w_ModeRU",       base + 0, "0",     W),
        (b, "w_TVG_SetMode",  base + 0, "1",     W),
        (b, "w_OnlyRDAC2",    base + 0, "2",     W),
        (b, "w_ModeOPT",      base + 0, "3",     W),
        (b, "w_ModeAc",       base + 0, "5-4",   W),
        (b, "w_OPT_MP",       base + 0, "6",     W),
        (b, "w_SelRAM",       base + 0, "9-8",   W),
        (b, "w_StartAddrRAM", base + 1, "9-0",   W),
        (b, "w_TVG_BegCode1", base + 1, "15-10", W),
        (b, "w_BegKU",        base + 1, "22-16", W),
        (b, "w_TVG_BegCode2", base + 1, "29-24", W),
        (b, "c_DataRAM_W",    base + 2, "31-0",  WS),
    ]


def receiver5(n):
    """A 5th-generation receiver: the common fields plus timing and status."""
    base = 0x50 + 0x10 * (n - 1)
    b = "AR%d" % n
    return receiver(n, base) + [
        (b, "w_DFD",       base + 0, "7",     W),
        (b, "w_NumSample", base + 3, "23-0",  W),
        (b, "w_TimeR",     base + 4, "15-0",  W),
        (b, "w_TimeI",     base + 4, "31-16", W),
        (b, "r_Status",    base + 5, "31-0",  R),
    ]


GEN4 = [
    ("IO",   "r_Version",          0x00, "31-0",  R),
    ("IO",   "w_SYN_Dir",          0x1F, "0",     W),
    ("IO",   "w_SYN_Inv",          0x1F, "1",     W),
    ("IO",   "w_SYN_SelOut",       0x1F, "8-4",   W),
    ("IO",   "w_Fout1_Disable",    0x1F, "12",    W),
    ("IO",   "w_Fout2_Disable",    0x1F, "13",    W),
    ("IO",   "w_Fout3_Disable",    0x1F, "14",    W),
    ("IO",   "w_Fout4_Disable",    0x1F, "15",    W),
    ("IO",   "w_SYN_Out_TimeForm", 0x2A, "19-0",  W),
    ("IO",   "w_SYN_Out_TimeDel",  0x2A, "31-20", W),
    ("SIN",  "w_PrdStZI",          0x21, "15-0",  W),
    ("SIN",  "w_EnaStZI1",         0x21, "30",    W),
    ("SIN",  "w_EnaStZI2",         0x23, "30",    W),
    ("SIN",  "w_SelSyn",           0x3B, "0",     W),
    ("GZI",  "c_ResErrPrmZI",      0x20, "31",    WS),
    ("GZI",  "w_CodeZI1",          0x30, "15-0",  W),
    ("GZI",  "w_DelZI1",           0x31, "15-0",  W),
    ("GZI",  "w_CodeZI2",          0x32, "15-0",  W),
    ("GZI",  "w_DelZI2",           0x33, "15-0",  W),
    ("GZI",  "w_EnaDisableZI",     0x3B, "1",     W),
    ("GZI",  "w_PrdDisableZI",     0x3B, "23-8",  W),
] + receiver(1, 0x60) + receiver(2, 0x70) + [
    ("CALC", "r_Tmr",              0x10, "31-0",  R),
    ("CALC", "c_SetTmr",           0x10, "31-0",  WS),
]


def generator5(g):
    """Code registers of 5th-generation generator channel g (1 to 4)."""
    base = 0x30 + 5 * (g - 1)
    return [
        ("GZI", "w_Mode%d" % g,  base + 0, "7-0",  W),
        ("GZI", "w_CodeM%d" % g, base + 1, "31-0", W),
        ("GZI", "w_CodeN%d" % g, base + 2, "31-0", W),
        ("GZI", "w_CodeP%d" % g, base + 3, "31-0", W),
        ("GZI", "w_CodeZ%d" % g, base + 4, "31-0", W),
    ]


GEN5 = [
    ("IO",   "r_Version",        0x00, "31-0",  R),
    ("IO",   "w_SYN_Dir",        0x01, "0",     W),
    ("IO",   "w_SYN_Inv",        0x01, "1",     W),
    ("IO",   "w_SYN_SelOut",     0x01, "8-4",   W),
    ("IO",   "w_Fout1_Disable",  0x01, "16",    W),
    ("IO",   "w_Fout2_Disable",  0x01, "17",    W),
    ("IO",   "w_Fout3_Disable",  0x01, "18",    W),
    ("IO",   "w_Fout4_Disable",  0x01, "19",    W),
    ("IO",   "w_TimeSyn",        0x02, "23-0",  W),
    ("IO",   "w_CodeDP",         0x06, "7-0",   W),
    ("IO",   "w_CodeCLKF1",      0x06, "15-8",  W),
    ("IO",   "w_CodeCLKF2",      0x06, "23-16", W),
    ("SIN",  "w_PrdStZI",        0x10, "15-0",  W),
    ("SIN",  "w_SelSyn",         0x10, "16",    W),
    ("SIN",  "w_EnaStZI1",       0x11, "0",     W),
    ("SIN",  "w_EnaStZI2",       0x11, "1",     W),
    ("SIN",  "w_EnaStZI3",       0x11, "2",     W),
    ("SIN",  "w_EnaStZI4",       0x11, "3",     W),
    ("SIN",  "c_ChgActivePage1", 0x12, "0",     WS),
    ("SIN",  "c_ChgActivePage2", 0x12, "1",     WS),
    ("SIN",  "c_ChgActivePage3", 0x12, "2",     WS),
    ("SIN",  "c_ChgActivePage4", 0x12, "3",     WS),
    ("SIN",  "c_ChgActivePage",  0x12, "4",     WS),
    ("CALC", "r_Tmr",            0x18, "31-0",  R),
    ("CALC", "c_SetTmr",         0x18, "31-0",  WS),
    ("GZI",  "w_CodeZI",         0x20, "15-0",  W),
    ("GZI",  "w_CodeZI1",        0x21, "15-0",  W),
    ("GZI",  "w_CodeZI2",        0x22, "15-0",  W),
    ("GZI",  "w_CodeZI3",        0x23, "15-0",  W),
    ("GZI",  "w_CodeZI4",        0x24, "15-0",  W),
    ("GZI",  "w_EnaDisableZI",   0x25, "0",     W),
    ("GZI",  "w_PrdDisableZI",   0x25, "23-8",  W),
    ("GZI",  "w_SelRAM",         0x26, "1-0",   W),
    ("GZI",  "w_StartAddrRAM",   0x27, "11-0",  W),
    ("GZI",  "c_DataRAM_W",      0x28, "31-0",  WS),
] + generator5(1) + generator5(2) + generator5(3) + generator5(4) + [
    ("DFD1", "w_SelRAM",         0x48, "1-0",   W),
    ("DFD1", "w_StartAddrRAM",   0x49, "11-0",  W),
    ("DFD1", "c_DataRAM_W",      0x4A, "31-0",  WS),
    ("DFD1", "w_CodeH",          0x4B, "15-0",  W),
    ("DFD1", "w_CodeD",          0x4C, "15-0",  W),
    ("DFD1", "w_CodeW",          0x4C, "31-16", W),
] + [row for n in range(1, 8) for row in receiver5(n)] + [
    ("TST0", "w_Test",           0xE0, "31-0",  RW),
    ("TST1", "r_Test",           0xF0, "31-0",  R),
    ("TST1", "r_Errors",         0xF3, "15-0",  R),
]

# The direction-mode family replaces the single pulse time by microsecond
# windows (each at most 10000 us, so 14 bits).
GEN5_DIR = [row for row in GEN5 if row[1] != "w_TimeSyn"] + [
    ("IO",  "w_SYN_DirMode",   0x01, "12",    W),
    ("IO",  "w_DetectSynMode", 0x01, "13",    W),
    ("IO",  "w_TimeSynOut",    0x02, "13-0",  W),
    ("IO",  "w_TimeSynOutN",   0x02, "29-16", W),
    ("IO",  "w_TimeSynInL",    0x03, "13-0",  W),
    ("IO",  "w_TimeSynInH",    0x03, "29-16", W),
    ("IO",  "w_TimeSynInNL",   0x04, "13-0",  W),
    ("IO",  "w_TimeSynInNH",   0x04, "29-16", W),
    ("SIN", "w_ExtBlankMode",  0x10, "17",    W),
]

# Init maps: (key, value), written in this order when a control is made.
INIT4 = [("/PGL/SIN/w_SelSyn", 0), ("/PGL/IO/w_SYN_Dir", 0)]
INIT5 = INIT4 + [("/PGL/GZI/w_EnaDisableZI", 0)]
INIT5_DIR = INIT5 + [("/PGL/IO/w_SYN_DirMode", 0)]

FAMILIES = {
    "GEN4": (GEN4, INIT4),
    "GEN5": (GEN5, INIT5),
    "GEN5_DIR": (GEN5_DIR, INIT5_DIR),
}

VERSIONS = {
    "GEN4": [0x11, 0x21, 0x31, 0x463, 0x474, 0x475, 0x476],
    "GEN5": [0x506, 0x509, 0x50A, 0x50B, 0x50F, 0x510, 0x511, 0x516,
             0x519, 0x51A, 0x51C, 0x51F, 0x520, 0x521, 0x524, 0x52A],
    "GEN5_DIR": [0x533, 0x534, 0x536, 0x53A, 0x53F, 0x546, 0x547, 0x551,
                 0x553, 0x554, 0x570, 0x571, 0x590, 0x5A0, 0x5F6, 0x5FF,
                 0x601],
}

BLOCKS = ["IO", "SIN", "GZI"] + ["AR%d" % n for n in range(1, 8)] + \
         ["DFD1", "CALC", "TST0", "TST1"]

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        "<!-- Generated by tools/gen-register-maps.py (family %s). -->\n"
        "<!-- Synthetic layout: not the hardware's own. -->\n")


def bit_range(bits):
    parts = [int(p) for p in bits.split("-")]
    return (parts[0], parts[-1])


def check_family(name, rows, init):
    """Refuses overlapping fields and addresses outside 0x00..0xF3."""
    keys = set()
    used = {}
    for block, field, addr, bits, mode in rows:
        key = "/PGL/%s/%s" % (block, field)
        assert block in BLOCKS, key
        assert key not in keys, "%s: duplicated %s" % (name, key)
        keys.add(key)
        assert 0 <= addr <= 0xF3, key
        hi, lo = bit_range(bits)
        assert 31 >= hi >= lo >= 0, key
        mask = ((1 << (hi + 1)) - 1) & ~((1 << lo) - 1)
        for other, other_mask, other_mode in used.get(addr, []):
            # A read-only register may sit beside its own set strobe.
            same = other_mask == mask and {mode, other_mode} == {R, WS}
            assert same or not (other_mask & mask), \
                "%s: %s overlaps %s" % (name, key, other)
        used.setdefault(addr, []).append((key, mask, mode))
    for key, _ in init:
        assert key in keys, "%s: init key %s not in map" % (name, key)


def render_map(family, rows):
    out = [HEAD % family, '<struct name="PGL">\n']
    for block in BLOCKS:
        fields = [r for r in rows if r[0] == block]
        if not fields:
            continue
        out.append('  <struct name="%s">\n' % block)
        for _, field, addr, bits, mode in sorted(fields, key=lambda r: (r[2], -bit_range(r[3])[1])):
            out.append('    <prm name="%s" addr="0x%02X" bits="%s" mode="%s"/>\n'
                       % (field, addr, bits, mode))
        out.append("  </struct>\n")
    out.append("</struct>\n")
    return "".join(out)


def render_init(family, init):
    out = [HEAD % family, '<struct name="init">\n']
    for key, value in init:
        out.append('  <prm name="%s" val="%d"/>\n' % (key, value))
    out.append("</struct>\n")
    return "".join(out)


def outputs():
    files = {}
    for family, (rows, init) in FAMILIES.items():
        check_family(family, rows, init)
        for version in VERSIONS[family]:
            stem = "pgl/pgl%xx" % version
            files[stem + ".xml"] = render_map(family, rows)
            files[stem + "_init.xml"] = render_init(family, init)
    listing = ['<?xml version="1.0" encoding="UTF-8"?>\n',
               "<!-- Generated by tools/gen-register-maps.py. -->\n",
               "<gresources>\n", '  <gresource prefix="/org/nauvix/pgl">\n']
    for name in sorted(files):
        listing.append('    <file alias="%s">%s</file>\n' % (os.path.basename(name), name))
    listing.append("  </gresource>\n</gresources>\n")
    files["delka-pgl.gresource.xml"] = "".join(listing)
    return files


def main(argv):
    check = len(argv) == 3 and argv[1] == "--check"
    if len(argv) != 2 and not check:
        sys.stderr.write(__doc__)
        return 2
    outdir = argv[-1]
    stale = []
    for name, text in sorted(outputs().items()):
        path = os.path.join(outdir, name)
        if check:
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(name)
            except FileNotFoundError:
                stale.append(name)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if stale:
        sys.stderr.write("out of date: %s\n" % " ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

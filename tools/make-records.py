#!/usr/bin/env python3
"""Write the synthetic signal (.ppi), generator (.dds) and filter (.dfd)
records of delkacontrol-4 from the table records.table.

Usage: make-records.py [--check] DIRECTORY
Reads DIRECTORY/records.table and writes DIRECTORY/ppi/NNNNN.ppi,
DIRECTORY/dds/NNNNN.dds, DIRECTORY/dfd/NNNNN.dfd and the resource bundle
description DIRECTORY/delka-records.gresource.xml.  The output depends on
the table only, so running it twice gives the same bytes.  With --check
nothing is written: the exit status tells whether the files match the table.
"""

import math
import os
import struct
import sys

MAGIC = bytes([0x0F, 0x0F, 0xAA, 0x55, 0xAC, 0xCA, 0x00, 0xFF])
VERSION = 0x0100
TYPE_PPI, TYPE_DDS = 0x200, 0x201
TYPE_HET, TYPE_FIR, TYPE_HW = 0x208, 0x209, 0x20A
TYPE_SKIPPED = 0x20F           # a header of another type, stepped over
CLOCK_HZ = 125e6               # controller clock of the generator codes
FORMS = {"tone": 0, "lfm": 1, "form2": 2}


def header(kind, length):
    return MAGIC + struct.pack("<HHI", VERSION, kind, length)


def utf16_name(text):
    units = text.encode("utf-16-le")
    assert len(units) <= 40, text
    return units + bytes(40 - len(units))


# -- the table ---------------------------------------------------------------

def read_table(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]"), [])
                continue
            current.append(line.split())
    return sections


def parse_signal(row):
    code, form, kind, image, flags, f1, f2, dur, fs, fs2, power = row
    return {
        "code": int(code), "form": form, "kind": int(kind), "image": image,
        "flags": int(flags, 16), "f1": float(f1), "f2": float(f2),
        "duration": float(dur) * 1e-6, "fs": float(fs), "fs2": float(fs2),
        "power": int(power),
    }


# -- signal records ----------------------------------------------------------

def signal_names(s):
    fk = round(s["f1"] / 1000)
    if s["form"] == "tone":
        periods = round(s["f1"] * s["duration"])
        return ("Тон %d кГц" % fk, "TONE_%d_%d_%d" % (fk, periods, s["fs"]))
    dur_us = round(s["duration"] * 1e6)
    if s["form"] == "lfm":
        f2k = round(s["f2"] / 1000)
        return ("ЛЧМ %d-%d кГц" % (fk, f2k), "LFM_%d_%d_%d" % (fk, f2k, dur_us))
    return ("Сигнал %d кГц" % fk, "FORM2_%d_%d" % (fk, dur_us))


def signal_image(s):
    """Complex envelope of the pulse at the sampling rate, about the band
    centre when the spectrum is shifted (flag bit 31), about 0 Hz otherwise."""
    centre = (s["f1"] + s["f2"]) / 2
    het = centre if s["flags"] & 0x80000000 else 0.0
    sweep = (s["f2"] - s["f1"]) / s["duration"]
    count = max(1, round(s["duration"] * s["fs"]))
    out = bytearray()
    for k in range(count):
        t = k / s["fs"]
        phase = 2 * math.pi * ((s["f1"] - het) * t + sweep * t * t / 2)
        for x in (math.cos(phase), math.sin(phase)):
            out += struct.pack("<H", min(65535, max(0, round((x + 1) * 32768))))
    return bytes(out)


def ppi_record(s):
    national, latin = signal_names(s)
    periods = round((s["f1"] + s["f2"]) / 2 * s["duration"])
    block = struct.pack("<HIIBB", s["code"], s["flags"], 0, s["kind"],
                        FORMS[s["form"]])
    block += utf16_name(national) + utf16_name(latin)
    block += struct.pack("<dddddIIddIBBBB",
                         10.0 if s["kind"] == 2 else 8.0,  # record constant
                         s["f1"], s["f2"], s["duration"],
                         1.0,                               # record constant
                         periods, periods, s["fs"], s["fs2"],
                         0, 0, 0, s["power"], 0)
    assert len(block) == 164
    if s["kind"] == 2:
        centre = (s["f1"] + s["f2"]) / 2
        block += struct.pack("<dd", centre, s["f2"] - s["f1"]) + bytes(76)
    image = signal_image(s) if s["image"] in ("yes", "hdr") else b""
    length = len(block) + len(image)
    if s["image"] == "hdr":
        length += 16                # the length field counts the header too
    return header(TYPE_PPI, length) + block + image


# -- generator records -------------------------------------------------------

def code_block(s):
    """M: start frequency tuning word, N: pulse duration in clock ticks,
    P: start phase, Z: frequency step per tick; mode byte 1 tone, 2 LFM."""
    word = lambda f: round(f * 2 ** 32 / CLOCK_HZ)
    ticks = round(s["duration"] * CLOCK_HZ)
    step = round(word(s["f2"] - s["f1"]) / ticks)
    return struct.pack("<IIIIB", word(s["f1"]), ticks, 0, step,
                       1 if s["form"] == "tone" else 2)


def sample_table(s, count):
    """The real pulse at count / duration samples per second, offset binary."""
    rate = count / s["duration"]
    sweep = (s["f2"] - s["f1"]) / s["duration"]
    out = bytearray()
    for k in range(count):
        t = k / rate
        x = math.cos(2 * math.pi * (s["f1"] * t + sweep * t * t / 2))
        out += struct.pack("<H", round((x + 1) * 32767.5))
    return bytes(out)


def dds_record(row, signals):
    code, mode, dfd, time_r, time_i, sel, count, second = row
    s = signals[int(code)]
    mode, count = int(mode), int(count)
    if mode == 4:
        data = code_block(s)
    elif mode == 6:
        data = code_block(s) + code_block(signals[int(second)])
    else:
        data = sample_table(s, count)
    assert len(data) == count * (1 if mode in (4, 6) else 2)
    block = bytearray(144)
    struct.pack_into("<HBB", block, 0, s["code"], mode, int(dfd))
    struct.pack_into("<HH", block, 10, int(time_r), int(time_i))
    struct.pack_into("<ddBBH", block, 122, s["duration"], s["fs"], int(sel),
                     0, count)
    return header(TYPE_DDS, len(block) + len(data)) + bytes(block) + data


# -- filter records ----------------------------------------------------------

def heterodyne_part(n):
    """One period of sine, then of cosine, amplitude 131071."""
    sines = [round(131071 * math.sin(2 * math.pi * k / n)) for k in range(n)]
    cosines = [round(131071 * math.cos(2 * math.pi * k / n)) for k in range(n)]
    area = bytearray(64)
    struct.pack_into("<HB", area, 0, n, 18)
    table = struct.pack("<%di" % (2 * n), *(sines + cosines))
    return header(TYPE_HET, 64 + len(table)) + bytes(area) + table


def filter_part(n, code_d, code_w):
    """Low-pass windowed sinc, cut-off at 1 / code_d of the input rate."""
    coefs = []
    for k in range(n):
        x = k - (n - 1) / 2
        sinc = 1.0 if x == 0 else math.sin(math.pi * x / code_d) / (math.pi * x / code_d)
        window = 0.54 - 0.46 * math.cos(2 * math.pi * k / (n - 1))
        coefs.append(round(65535 * sinc * window / code_d))
    area = bytearray(64)
    struct.pack_into("<B", area, 2, 27)
    struct.pack_into("<HxxHH", area, 28, n, code_d, code_w)
    table = struct.pack("<%di" % n, *coefs)
    return header(TYPE_FIR, 64 + len(table)) + bytes(area) + table


def hw_part(f1, f2):
    # The shipped hardware filter parts leave their length field at 0.
    return header(TYPE_HW, 0) + struct.pack("<dd", f1, f2) + bytes(48)


def dfd_record(row):
    code, parts, het_n, fir_n, code_d, code_w, f1, f2 = row
    out = b""
    for part in parts.split(","):
        if part == "het":
            out += heterodyne_part(int(het_n))
        elif part == "fir":
            out += filter_part(int(fir_n), int(code_d), int(code_w))
        elif part == "hw":
            out += hw_part(float(f1), float(f2))
        elif part == "skip":
            out += header(TYPE_SKIPPED, 0)
        else:
            raise ValueError("unknown filter part " + part)
    return out


# -- output ------------------------------------------------------------------

def bundle(names):
    """The resource bundle description that lists every record."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- Written by tools/make-records.py from records.table. -->",
             "<gresources>", '  <gresource prefix="/org/nauvix">']
    lines += ["    <file>%s</file>" % name for name in names]
    lines += ["  </gresource>", "</gresources>", ""]
    return "\n".join(lines).encode("utf-8")


def build(table):
    """All output files: relative name -> bytes."""
    out = {}
    signals = {}
    for row in table["signals"]:
        s = parse_signal(row)
        signals[s["code"]] = s
        out["ppi/%05d.ppi" % s["code"]] = ppi_record(s)
    for row in table["generators"]:
        out["dds/%05d.dds" % int(row[0])] = dds_record(row, signals)
    for row in table["filters"]:
        out["dfd/%05d.dfd" % int(row[0])] = dfd_record(row)
    out["delka-records.gresource.xml"] = bundle(list(out))
    return out


def main():
    args = sys.argv[1:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    directory = args[0]
    files = build(read_table(os.path.join(directory, "records.table")))
    stale = []
    for name, data in files.items():
        path = os.path.join(directory, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() == data:
                        continue
            except OSError:
                pass
            stale.append(name)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        sys.exit("records differ from records.table: " + ", ".join(stale))


if __name__ == "__main__":
    main()

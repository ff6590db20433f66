#!/usr/bin/env python3
"""Writes the line-data fixtures of this folder.

Each document comes with the application parameter text that describes it
(NAME.parms beside it), which the tests turn into the document's view
description. EBCDIC 037 text comes from Python's codec; code page 939 (which
Python lacks) from ICU's converter through `uconv`, which ICU's tools
package installs.

Run from anywhere: python3 tests/data/linedata/make_fixtures.py
The output is deterministic, so the files in the repository are exactly what
this script writes.
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def parms(name, fixed, views=None):
    """The parameter text: the "@_FIXED_@" keys, then one section per view."""
    text = "[@_FIXED_@]\n" + "".join(f"{k}={v}\n" for k, v in fixed)
    for view, keys in (views or {}).items():
        text += f"[{view}]\n" + "".join(f"{k}={v}\n" for k, v in keys)
    write(name, text.encode("ascii"))


def e037(text):
    return text.encode("cp037")


def fixed(records, length, pad):
    out = b""
    for r in records:
        assert len(r) <= length
        out += r + pad * (length - len(r))
    return out


def varrec(records):
    return b"".join(len(r).to_bytes(2, "big") + r for r in records)


def cp939(text):
    if shutil.which("uconv") is None:
        sys.exit("uconv (ICU's tools) is needed for code page 939")
    return subprocess.run(["uconv", "-f", "utf-8", "-t", "cp939"], input=text.encode("utf-8"),
                          capture_output=True, check=True).stdout


# ANSI carriage control: two pages, blank lines before "0" and "-", an
# overprinting "+" record, a NUL byte.
ANSI = ["1PAGE ONE", " line a", "0line b", "-AB  -", "+  CD9", "1PAGE TWO", " x\0y"]

write("ansi_ascii.txt", "".join(r + "\n" for r in ANSI).encode("ascii"))
parms("ansi_ascii.parms", [("RECFM", "D"), ("RECDELIM", "0A"), ("CC", "ANSI"), ("CDPG", "850")])

write("ansi_cp037_F133.bin", fixed([e037(r) for r in ANSI], 133, b"\x40"))
parms("ansi_cp037_F133.parms", [("RECFM", "F"), ("LRECL", "133"), ("CC", "ANSI"), ("CDPG", "37")])

# A code-page table for 037 as the table callback hands it out: every byte
# to its 850 code, except that "A" (C1) becomes "a"; a later line for "B" (C2)
# with target 00 is not stored.
lines = ["; code-page table 037 to 850", ";  index source arrow target"]
for b in range(256):
    try:
        target = bytes([b]).decode("cp037").encode("cp850")[0]
    except UnicodeEncodeError:
        continue
    if b == 0xC1:
        target = 0x61
    if target != 0:
        lines.append(f"{b:03d} {b:02X} -> {target:02X}")
lines.append("999 C2 -> 00")
write("cp037_table.txt", "".join(l + "\n" for l in lines).encode("ascii"))

# Machine carriage control, EBCDIC text in length-prefixed records.
MACHINE = [
    (0x09, "FIRST"),
    (0x11, "ONE AFTER"),
    (0x19, "TWO AFTER"),
    (0x0B, "HIDDEN"),
    (0x03, "COMMENT"),
    (0x01, "BASE  -"),
    (0x09, "  OVER9"),
    (0x89, "EJECT AFTER"),
    (0x09, "PAGE TWO"),
    (0x8B, None),
    (0x09, "PAGE THREE"),
]
write("machine_V.bin", varrec([bytes([c]) + (e037(t) if t else b"") for c, t in MACHINE]))
parms("machine_V.parms", [("RECFM", "V"), ("CC", "MACH"), ("CDPG", "37")])

# Delimited records: an explicitly empty delimiter (carriage return and line
# feed) with a last record without one; no delimiter key at all (line feed);
# a line longer than a read block between two short ones.
write("stream_crlf.txt", b"alpha\r\nbeta\r\ngamma")
parms("stream_crlf.parms", [("RECFM", "D"), ("RECDELIM", ""), ("CDPG", "850")])
write("stream_lf_nodelimkey.txt", b"alpha\nbeta\ngamma\n")
parms("stream_lf_nodelimkey.parms", [("RECFM", "D"), ("CDPG", "850")])
write("stream_longline.txt", b"before\n" + b"x" * 40000 + b"\nafter\n")
parms("stream_longline.parms", [("RECFM", "D"), ("RECDELIM", "0A"), ("CDPG", "850")])

# Pages without carriage control: form feeds, and a line count.
write("nocc_ff.txt", b"a1\nb1\n\fa2\nb2\n\fa3\n")
parms("nocc_ff.parms", [("RECFM", "D"), ("RECDELIM", "0A"), ("CC", "NONE"), ("CDPG", "850")])
write("lnct60.txt", "".join(f"line {i:03d}\n" for i in range(1, 151)).encode("ascii"))
parms("lnct60.parms", [("RECFM", "D"), ("RECDELIM", "0A"), ("LNCT", "60"), ("CDPG", "850")])
write("ten_pages.txt", "".join(("1" if i % 5 == 0 else " ") + f"page {i // 5 + 1} line {i % 5 + 1}\n"
                               for i in range(50)).encode("ascii"))
parms("ten_pages.parms", [("RECFM", "D"), ("RECDELIM", "0A"), ("CC", "ANSI"), ("CDPG", "850")])

# Carriage control plus a table-reference byte (data start column 2).
write("trc.bin", b"10TITLE\n 1DATA ONE\n02DATA TWO\n")
parms("trc.parms", [("RECFM", "D"), ("RECDELIM", "0A"), ("CC", "ANSI"), ("TRC", "1"),
                    ("CDPG", "850")])

# The fixed view: fields Acct (columns 2-11) and Name (12-21), one page-header
# and one field-header row, validation text REPORT01 in row 1 from column 2
# on page 1 and another text on page 2; view Main shows Name first, locked.
FIXED = [
    "1REPORT01 monthly accounts",
    " ACCOUNT   NAME",
    " 0123456789ABCDEFGHIJ",
    " 0123456789ABCDE",
    "0short",
    "1OTHER--- second page",
    " ACCOUNT   NAME",
    " 9876543210KLMNOPQRST",
]
write("fixedview.txt", "".join(r + "\n" for r in FIXED).encode("ascii"))
BASE = [("RECFM", "D"), ("RECDELIM", "0A"), ("CC", "ANSI"), ("CDPG", "850")]
HEADERS = [("PAGEHDRROWS", "1"), ("FLDHDRROWS", "1"), ("VALROW", "1"), ("VALCOL", "2")]
parms("fixedview.parms",
      BASE + [("FLD01", "2,11,,Acct"), ("FLD02", "12,21,,Name")] + HEADERS +
      [("VALVALUE", "REPORT01"), ("VIEWS", "Main"), ("DEFVIEW", "Main")],
      {"Main": [("FLDDISPORD", "2,1"), ("LOCKEDFLDS", "1")]})
parms("fixedview_emptyval.parms",
      BASE + [("FLD01", "2,11,,Acct"), ("FLD02", "12,21,,Name")] + HEADERS +
      [("VIEWS", "Main"), ("DEFVIEW", "Main")],
      {"Main": [("FLDDISPORD", "2,1")]})
# Hostile values: a field in the control byte, one ending before it begins, a
# display order naming a field that does not exist, more locked fields than
# the order holds, a validation column inside the control bytes.
parms("fixedview_hostile.parms",
      [("RECFM", "D"), ("RECDELIM", "0A"), ("CC", "ANSI"), ("TRC", "1"), ("CDPG", "850"),
       ("FLD01", "1,10,,InCC"), ("FLD02", "10,2,,Backward"), ("FLD03", "12,2000000000,,Huge")] +
      [("PAGEHDRROWS", "1"), ("FLDHDRROWS", "1"), ("VALROW", "1"), ("VALCOL", "1"),
       ("VALVALUE", "R"), ("VIEWS", "Main"), ("DEFVIEW", "Main")],
      {"Main": [("FLDDISPORD", "7,3,1,2,0,-4"), ("LOCKEDFLDS", "9"), ("LOCKHDR", "1")]})

# Combined code page 939: single bytes, a shift-out, two double-byte
# characters, a shift-in, single bytes.
write("dbcs_939.bin", varrec([cp939("AB日本CD"), cp939("XY")]))
parms("dbcs_939.parms", [("RECFM", "V"), ("CC", "NONE"), ("CDPG", "939"), ("PR", "SOSI1")])

# One 33,000-byte record of a-umlaut (0x43 in 037): twice as long in UTF-8.
write("expand_cp037.bin", b"\x43" * 33000)
parms("expand_cp037.parms", [("RECFM", "F"), ("LRECL", "33000"), ("CDPG", "37")])

# The search set: 40,000 bytes of 133-byte records; a delimited record that
# crosses offset 16,384 and holds the search text; a 20,000-byte
# length-prefixed record; record lengths 40,000 and 0.
recs = [e037(f" RECORD {i:05d}") for i in range(301)]
recs[200] = e037(" RECORD 00200 TOTAL DUE")
write("F133_40000.bin", fixed(recs, 133, b"\x40")[:40000])
parms("F133_40000.parms", [("RECFM", "F"), ("LRECL", "133"), ("CC", "ANSI"), ("CDPG", "37")])
prefix = "".join(f"line {i:05d} of filler text\n" for i in range(700)).encode("ascii")
prefix = prefix[:16370]
write("stream_cross16k.txt", prefix + b"\nTHE GRAND TOTAL IS HERE\nlast\n")
parms("stream_cross16k.parms", [("RECFM", "D"), ("RECDELIM", "0A"), ("CDPG", "850")])
write("v_20000.bin", varrec([e037("SHORT"), e037("W") * 19990 + e037("TOTAL DUE!"),
                             e037("AFTER")]))
parms("v_20000.parms", [("RECFM", "V"), ("CDPG", "37")])
parms("f_lrecl40000.parms", [("RECFM", "F"), ("LRECL", "40000"), ("CDPG", "37")])
parms("f_lrecl0.parms", [("RECFM", "F"), ("LRECL", "0"), ("CDPG", "37")])

# Documents for the stand-ins of the viewer and PDF programs: three pages
# split at form feeds behind a structured-field introducer, and a one-page
# PDF whose content stream is not compressed.
write("afp_dummy.afp", b"\x5a\x00\x10PAGE 1 INVOICE 4711\n\fPAGE 2 TOTALS\n\fPAGE 3 END\n")
content = b"BT /F1 12 Tf 72 720 Td (INVOICE 4711) Tj ET\n"
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
    b"/Resources << /Font << /F1 5 0 R >> >> >>",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
pdf = b"%PDF-1.4\n"
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
write("plain.pdf", pdf)

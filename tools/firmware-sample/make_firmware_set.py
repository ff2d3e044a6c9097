#!/usr/bin/env python3
"""Writes a small firmware file set of our own for tests and demonstrations.

The set has S-record files (records S0, S1 and S9; an S0 record's fourth address
digit selects the memory type of the S1 records that follow; an S9 record of
count 0x0B carries the version words w1..w4) and binary files (the last 15
bytes "Version" and w1..w4 as 16-bit little-endian values, or no tag at all),
plus a prefix image for one S-record file and a manifest, fileset.json, that
lists every file with its letter, kind, prefix and expected version.

Every file is generated from a fixed seed, so the output is the same on every
run. With --check, each S-record file is read back with srec_cat (from the
srecord package) and the bytes it finds are compared with what was written.

Usage: make_firmware_set.py [--check] [output directory]
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile


def record(kind, payload):
    """One record: type, count, address and data bytes, checksum."""
    count = len(payload) + 1
    checksum = 255 - ((count + sum(payload)) & 0xFF)
    return "S%s%02X%s%02X" % (kind, count, "".join("%02X" % b for b in payload), checksum)


def s0(memory_type, name=b""):
    # The address field is 0x000t: its fourth digit is the memory type.
    return record("0", [0x00, memory_type] + list(name))


def s1(address, data):
    return record("1", [address >> 8, address & 0xFF] + list(data))


def s9(version=None):
    if version is None:
        return record("9", [0, 0])
    payload = [0, 0]
    for word in version:
        payload += [word >> 8, word & 0xFF]
    return record("9", payload)


class SRecordFile:
    """S-record text and the byte memory it describes (address -> byte)."""

    def __init__(self, line_end="\r\n"):
        self.lines = []
        self.memory = {}
        self.line_end = line_end

    def section(self, memory_type, base, words, rng, words_per_record=8):
        # Each memory type gets its own address range, so the whole file has
        # one byte per address and other S-record readers agree on its content.
        self.lines.append(s0(memory_type))
        data = bytes(rng.randrange(256) for _ in range(3 * words))
        step = 3 * words_per_record
        for offset in range(0, len(data), step):
            chunk = data[offset:offset + step]
            self.lines.append(s1(base + offset, chunk))
            for k, b in enumerate(chunk):
                self.memory[base + offset + k] = b

    def text(self):
        return self.line_end.join(self.lines) + self.line_end


def tagged_binary(length, rng, version):
    body = bytes(rng.randrange(256) for _ in range(length - 15))
    tag = b"Version" + b"".join(w.to_bytes(2, "little") for w in version)
    return body + tag


def build(out_dir):
    rng = random.Random(0x5EC0)
    os.makedirs(out_dir, exist_ok=True)
    files = []
    srecord_files = {}

    # The system program: all four memory types, a prefix of four
    # big-endian 24-bit words, and a version.
    system = SRecordFile()
    system.lines.append("; sample system program")  # stray text is skipped
    system.section(1, 0x0000, 200, rng)
    system.section(2, 0x4000, 64, rng, words_per_record=5)
    system.section(3, 0x8000, 96, rng, words_per_record=10)
    system.section(4, 0xC000, 40, rng)
    system.lines.append(s9((1, 2, 3, 4)))
    prefix = bytes([0x0A, 0x00, 0x01, 0x00, 0x00, 0x02, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFE])
    srecord_files["system.srec"] = system
    files.append({"letter": "P", "image": "system.srec", "prefix": "system.pre",
                  "isSRecord": 1, "version": [1, 2, 3, 4]})

    # A boot loader whose first S9 carries a version and whose last one does
    # not: the last S9 decides, so its version is 0, 0, 0, 0.
    boot = SRecordFile(line_end="\n")
    boot.section(1, 0x0100, 48, rng)
    boot.lines.append(s9((9, 9, 9, 9)))
    boot.lines.append(s9())
    srecord_files["boot.srec"] = boot
    files.append({"letter": "B", "image": "boot.srec", "isSRecord": 1, "version": [0, 0, 0, 0]})

    # A signal-processor image with a version.
    dsp = SRecordFile()
    dsp.section(2, 0x0000, 150, rng, words_per_record=7)
    dsp.lines.append(s9((0x0002, 0x0010, 0x0100, 0x2005)))
    srecord_files["dsp.srec"] = dsp
    files.append({"letter": "D", "image": "dsp.srec", "isSRecord": 1,
                  "version": [0x0002, 0x0010, 0x0100, 0x2005]})

    # Binary files: one tagged (several 510-byte sectors), one untagged of
    # exactly one sector plus one byte, one shorter than a tag.
    font = tagged_binary(3000, rng, (1, 0, 0, 7))
    menu = bytes(rng.randrange(256) for _ in range(511))
    logo = b"LOGO\x00\x01\x02\x03\x04"
    files.append({"letter": "F", "image": "font.bin", "isSRecord": 0, "version": [1, 0, 0, 7]})
    files.append({"letter": "M", "image": "menu.bin", "isSRecord": 0, "version": [0, 0, 0, 0]})
    files.append({"letter": "L", "image": "logo.bin", "isSRecord": 0, "version": [0, 0, 0, 0]})

    for name, f in srecord_files.items():
        with open(os.path.join(out_dir, name), "w", newline="") as out:
            out.write(f.text())
    for name, data in (("system.pre", prefix), ("font.bin", font), ("menu.bin", menu),
                       ("logo.bin", logo)):
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(data)
    manifest = {"bootFileNumber": 1, "files": files}
    with open(os.path.join(out_dir, "fileset.json"), "w") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")
    return srecord_files


def check(out_dir, srecord_files):
    """Reads every S-record file with srec_cat and compares the bytes."""
    if shutil.which("srec_cat") is None:
        print("srec_cat not found; nothing checked", file=sys.stderr)
        return False
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for name, f in srecord_files.items():
            path = os.path.join(out_dir, name)
            binary = os.path.join(tmp, name + ".bin")
            # srec_cat warns about the S0 address and the S9 data it ignores;
            # it fails on checksum errors and contradictory bytes.
            run = subprocess.run(["srec_cat", path, "-o", binary, "-binary"],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                print("%s: srec_cat failed:\n%s" % (name, run.stderr), file=sys.stderr)
                ok = False
                continue
            with open(binary, "rb") as got_file:
                got = got_file.read()
            expected = bytearray(max(f.memory) + 1)
            for address, b in f.memory.items():
                expected[address] = b
            if bytes(expected) != got:
                print("%s: srec_cat reads different bytes" % name, file=sys.stderr)
                ok = False
            else:
                print("%s: %d records, %d data bytes agree with srec_cat"
                      % (name, len(f.lines), len(f.memory)))
    return ok


def main(argv):
    args = [a for a in argv if a != "--check"]
    out_dir = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "set")
    srecord_files = build(out_dir)
    if "--check" in argv and not check(out_dir, srecord_files):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

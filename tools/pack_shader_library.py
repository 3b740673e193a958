#!/usr/bin/env python3
"""Packs SPIR-V modules into the GPU interface's shader library container:
pack_shader_library.py OUT NAME=FILE.spv... Little-endian: b"BTSL", version
1, the entry count, then per entry the name's length and bytes and the
code's length and bytes (a whole number of 32-bit words)."""
import struct
import sys


def main():
    out, pairs = sys.argv[1], sys.argv[2:]
    blob = bytearray(b"BTSL") + struct.pack("<II", 1, len(pairs))
    for pair in pairs:
        name, path = pair.split("=", 1)
        code = open(path, "rb").read()
        assert len(code) % 4 == 0, path
        blob += struct.pack("<I", len(name)) + name.encode() + struct.pack("<I", len(code)) + code
    open(out, "wb").write(blob)


if __name__ == "__main__":
    main()

# A ZIP of a few large stored entries (1 GiB, 700 MiB, 300 MiB of zeros), sparse on disk.
# Usage: python3 zip-2gb.py OUT.zip
import struct, sys, zlib


def crc_of(n):
    c, z = 0, bytes(1 << 24)
    while n > 0:
        c = zlib.crc32(z[: min(n, len(z))], c)
        n -= len(z)
    return c


entries = [("large-1.bin", 1 << 30), ("large-2.bin", 700 << 20), ("large-3.bin", 300 << 20)]
central = b""
with open(sys.argv[1], "wb") as f:
    for name, n in entries:
        c, offset, raw = crc_of(n), f.tell(), name.encode()
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, c, n, n, len(raw), 0) + raw)
        f.seek(n, 1)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, c, n, n, len(raw), 0, 0, 0, 0, 0, offset) + raw
    start = f.tell()
    f.write(central)
    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0))

# A ZIP of large stored entries of zeros, sparse on disk, with small text entries beside them.
# Usage: python3 zip-2gb.py OUT.zip [--names ENCODING] [NAME=MIB | NAME:TEXT ...]
#   NAME=MIB   an entry of MIB MiB of zeros       NAME:TEXT   an entry holding TEXT
#   --names    how names are stored (e.g. cp949, without the UTF-8 flag); default UTF-8
#   no entries: 1 GiB, 700 MiB and 300 MiB of zeros (the extraction benchmark's archive)
import struct, sys, zlib

args = sys.argv[1:]
out, encoding = args.pop(0), "utf-8"
if args[:1] == ["--names"]:
    encoding = args[1]
    args = args[2:]
specs = args or ["large-1.bin=1024", "large-2.bin=700", "large-3.bin=300"]


def crc_of_zeros(n, known={}):
    if n not in known:
        c, z, left = 0, bytes(1 << 24), n
        while left > 0:
            c = zlib.crc32(z[: min(left, len(z))], c)
            left -= len(z)
        known[n] = c
    return known[n]


central = b""
with open(out, "wb") as f:
    for spec in specs:
        if "=" in spec:
            name, mib = spec.split("=", 1)
            n, data = int(mib) << 20, None
            c = crc_of_zeros(n)
        else:
            name, text = spec.split(":", 1)
            data = text.encode()
            n, c = len(data), zlib.crc32(data)
        raw = name.encode(encoding)
        # The UTF-8 flag only where a name needs it: a CP949 name must look like a legacy one.
        flags = 0x800 if encoding == "utf-8" and not name.isascii() else 0
        offset = f.tell()
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0, c, n, n, len(raw), 0) + raw)
        if data is None:
            f.seek(n, 1)
        else:
            f.write(data)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 0, 0, 0, c, n, n, len(raw), 0, 0, 0, 0, 0, offset) + raw
    start = f.tell()
    f.write(central)
    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(specs), len(specs), len(central), start, 0))

"""Makes and reads ZIPs with python's zipfile for the repair tests.

make OUT  (JSON spec on stdin): {"entries": [{"name": hex bytes, "data": base64,
    "deflate": bool, "utf8": bool}], "comment": hex, "stream": bool, "zip64": bool}
    Names are written exactly as the given bytes; bit 11 only when "utf8" is set.
    "stream" writes through an unseekable file (data descriptors); "zip64" forces ZIP64 local fields.
read PATH [ENCODING]: JSON with the names (decoded with metadata_encoding), testzip's answer,
    and for each entry its CRC, sizes and the SHA-256 of its stored (compressed) bytes.
"""
import base64, hashlib, json, struct, sys, zipfile


class RawNameInfo(zipfile.ZipInfo):
    utf8 = False

    def _encodeFilenameFlags(self):
        # zipfile resets flag_bits when it opens an entry, so bit 11 is added here.
        return self.raw_name, self.flag_bits | (0x800 if self.utf8 else 0)


class Unseekable:
    def __init__(self, f):
        self.f = f
    def write(self, b):
        return self.f.write(b)
    def flush(self):
        self.f.flush()
    def tell(self):
        raise OSError("unseekable")
    def seek(self, *a):
        raise OSError("unseekable")


def make(out, spec):
    with open(out, "wb") as raw:
        target = Unseekable(raw) if spec.get("stream") else raw
        with zipfile.ZipFile(target, "w") as zf:
            if spec.get("comment"):
                zf.comment = bytes.fromhex(spec["comment"])
            for e in spec["entries"]:
                name = bytes.fromhex(e["name"])
                info = RawNameInfo(name.decode("latin-1"), date_time=(2024, 5, 17, 12, 30, 0))
                info.raw_name = name
                info.compress_type = zipfile.ZIP_DEFLATED if e.get("deflate") else zipfile.ZIP_STORED
                info.utf8 = bool(e.get("utf8"))
                info.external_attr = 0o644 << 16
                with zf.open(info, "w", force_zip64=bool(spec.get("zip64"))) as w:
                    w.write(base64.b64decode(e.get("data", "")))


def read(path, encoding=None):
    result = {"names": [], "entries": []}
    with zipfile.ZipFile(path, metadata_encoding=encoding) as zf:
        result["testzip"] = zf.testzip()
        with open(path, "rb") as f:
            for info in zf.infolist():
                f.seek(info.header_offset)
                head = f.read(30)
                name_len, extra_len = struct.unpack("<HH", head[26:30])
                f.seek(info.header_offset + 30 + name_len + extra_len)
                stored = f.read(info.compress_size)
                result["names"].append(info.filename)
                result["entries"].append({
                    "name": info.filename, "crc": info.CRC, "compress_size": info.compress_size,
                    "file_size": info.file_size, "flag_utf8": bool(info.flag_bits & 0x800),
                    "stored_sha256": hashlib.sha256(stored).hexdigest(),
                })
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], json.load(sys.stdin))
    elif sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        sys.exit("usage: ziptool.py make OUT < spec | read PATH [ENCODING]")

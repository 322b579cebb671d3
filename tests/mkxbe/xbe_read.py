"""Reads XBE files the way the runtime's loader does, written apart from
mkxbe so that the tests check its output against an independent reading.

Also reads the few ELF32 facts the tests compare with (sections, entry)."""

import struct

KEYS = [  # name, entry-point key, kernel-thunk key; tried in this order
    ("retail", 0xA8FC57AB, 0x5B6D40B6),
    ("debug", 0x94859D4B, 0xEFB1F152),
    ("sega", 0x40B5C16E, 0x2290059D),
]

HEADER_FIELDS = {  # offset: name
    0x104: "base", 0x108: "size_of_headers", 0x10C: "size_of_image",
    0x110: "size_of_image_header", 0x118: "certificate", 0x11C: "section_count",
    0x120: "section_headers", 0x124: "init_flags", 0x128: "entry_encoded",
    0x12C: "tls", 0x130: "stack_commit", 0x134: "heap_reserve",
    0x138: "heap_commit", 0x158: "thunk_encoded",
}


def u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


class Xbe:
    def __init__(self, data):
        self.data = data
        if len(data) < 376 or data[:4] != b"XBEH":
            raise ValueError("not an XBE")
        self.h = {name: u32(data, off) for off, name in HEADER_FIELDS.items()}
        self.base = self.h["base"]
        self.sections = []
        if self.h["section_count"] > 64:
            raise ValueError("too many sections")
        for i in range(self.h["section_count"]):
            off = self.h["section_headers"] - self.base + 56 * i
            if off + 56 > len(data):
                raise ValueError("section header out of file")
            flags, va, vs, ra, rs, name_addr = struct.unpack_from("<6I", data, off)
            name = self.cstr(name_addr)
            self.sections.append(dict(name=name, flags=flags, vaddr=va, vsize=vs,
                                      raw_address=ra, raw_size=rs, name_address=name_addr))

    def cstr(self, addr, limit=31):
        off = addr - self.base
        if not 0 <= off < len(self.data):
            return ""
        end = self.data.find(b"\0", off)
        return self.data[off:end if end >= 0 else len(self.data)][:limit].decode("latin-1")

    def decode(self):
        """(key name, entry, thunk table) of the first pair that decodes both
        inside the image, or None."""
        lo, hi = self.base, self.base + self.h["size_of_image"]
        for name, ek, tk in KEYS:
            e = self.h["entry_encoded"] ^ ek
            t = self.h["thunk_encoded"] ^ tk
            if lo <= e < hi and lo <= t < hi:
                return name, e, t
        return None

    def certificate(self):
        off = self.h["certificate"] - self.base
        size, _stamp, title_id = struct.unpack_from("<3I", self.data, off)
        units = struct.unpack_from("<40H", self.data, off + 0x0C)
        raw = b"".join(struct.pack("<H", u) for u in units)
        title = raw.decode("utf-16-le").split("\0", 1)[0]
        return dict(size=size, title_id=title_id, title=title, units=units)

    def image(self):
        """The mapped image as the loader makes it: {address: byte array} of
        one block from the base, zero-filled, headers then each section's
        first min(raw, virtual) bytes."""
        end = self.base + self.h["size_of_image"]
        for s in self.sections:
            end = max(end, s["vaddr"] + s["vsize"])
        size = (end - self.base + 0xFFF) & ~0xFFF
        img = bytearray(size)
        n = self.h["size_of_headers"]
        img[:n] = self.data[:n]
        for s in self.sections:
            n = min(s["raw_size"], s["vsize"])
            chunk = self.data[s["raw_address"]:s["raw_address"] + n]
            if len(chunk) != n:
                raise ValueError("raw data of %s past the end of the file" % s["name"])
            off = s["vaddr"] - self.base
            img[off:off + n] = chunk
        return Image(self.base, img)

    def section(self, name):
        found = [s for s in self.sections if s["name"] == name]
        if len(found) != 1:
            raise KeyError(name)
        return found[0]


class Image:
    def __init__(self, base, data):
        self.base = base
        self.data = data

    def read(self, addr, n):
        off = addr - self.base
        if off < 0 or off + n > len(self.data):
            raise IndexError("%08x+%d outside the image" % (addr, n))
        return bytes(self.data[off:off + n])

    def dword(self, addr):
        return u32(self.read(addr, 4), 0)


def read_elf(path):
    """{'entry': e_entry, 'sections': {name: (addr, size, type, flags, bytes)}}"""
    data = open(path, "rb").read()
    assert data[:4] == b"\x7fELF" and data[4] == 1 and data[5] == 1
    entry = u32(data, 24)
    shoff = u32(data, 32)
    shnum, shstrndx = struct.unpack_from("<HH", data, 48)
    hdrs = [struct.unpack_from("<10I", data, shoff + 40 * i) for i in range(shnum)]
    stroff = hdrs[shstrndx][4]
    sections = {}
    for h in hdrs[1:]:
        name_off, typ, flags, addr, off, size = h[:6]
        end = data.find(b"\0", stroff + name_off)
        name = data[stroff + name_off:end].decode()
        body = data[off:off + size] if typ != 8 else b""
        sections[name] = (addr, size, typ, flags, body)
    return dict(entry=entry, sections=sections)

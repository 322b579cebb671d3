"""Checks the texture-format decoders against tools and references outside them.

  texfmt_check.py VECTORS dds      DXT1/3/5 against Pillow and ImageMagick reading DDS files
  texfmt_check.py VECTORS texels   texel conversions against a bit-replicating reference
  texfmt_check.py VECTORS hash     the texture key against an FNV-1a written here
  texfmt_check.py VECTORS movie    the movie quad against a reference over three 8x8 planes

VECTORS is the texfmt_vectors program. Exit 0 when every case matches. With
TEXFMT_KEEP set the work folder (with a decoded DXT5 texture as PNG) is kept.
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from texture_reference import (REFERENCE_8, REFERENCE_16, REFERENCE_32, argb, argb_to_rgba, dds_file, e5,  # noqa: E402
                               e6)

VECTORS = sys.argv[1]
TMP = tempfile.mkdtemp(prefix="texfmt-check-")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([VECTORS] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout


def path(name):
    return os.path.join(TMP, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


# ---- DXT against Pillow and ImageMagick ----

DXT = {0x0C: (b"DXT1", 8), 0x0E: (b"DXT3", 16), 0x0F: (b"DXT5", 16)}


def random_colour_block(rng, three_colour):
    c0, c1 = rng.randrange(65536), rng.randrange(65536)
    if three_colour != (c0 <= c1):
        c0, c1 = c1, c0
    if three_colour and rng.random() < 0.1:
        c1 = c0  # equal end points: the three-colour mode too
    return struct.pack("<HHI", c0, c1, rng.getrandbits(32))


def random_alpha_block(rng, code, eight):
    if code == 0x0E:
        return rng.getrandbits(64).to_bytes(8, "little")
    a0, a1 = rng.randrange(256), rng.randrange(256)
    if eight != (a0 > a1):
        a0, a1 = a1, a0
    if eight and a0 == a1:
        a0, a1 = 255, 0
    return bytes([a0, a1]) + rng.getrandbits(48).to_bytes(6, "little")


def random_blocks(rng, code, count):
    """Blocks that alternate the colour mode (DXT1) and the alpha mode (DXT5)."""
    out = []
    for i in range(count):
        if code == 0x0C:
            out.append(random_colour_block(rng, i % 2 == 1))
        else:
            out.append(random_alpha_block(rng, code, i % 2 == 0) + random_colour_block(rng, i % 4 >= 2))
    return out


def check_dds():
    import PIL
    from PIL import Image
    rng = random.Random(4110)
    for code, (fourcc, block_bytes) in DXT.items():
        for width, height in ((1, 1), (5, 3), (13, 7), (64, 64)):
            bw, bh = (width + 3) // 4, (height + 3) // 4
            blocks = random_blocks(rng, code, bw * bh)
            name = f"{fourcc.decode()}-{width}x{height}"
            if width & (width - 1) or height & (height - 1):
                # A linear resource: rows of blocks at the pitch of its size word.
                pitch_field = (bw * block_bytes + 63) // 64 - 1
                size_word = (width - 1) | (height - 1) << 12 | pitch_field << 24
                pitch = (pitch_field + 1) * 64
                fmt_word = code << 8 | 0x10029  # one level, 2-D, DMA context 1, border
                guest = b"".join(b"".join(blocks[r * bw:(r + 1) * bw]).ljust(pitch, b"\xee") for r in range(bh))
            else:
                size_word = 0
                fmt_word = code << 8 | (width.bit_length() - 1) << 20 | (height.bit_length() - 1) << 24 | 0x10020
                guest = b"".join(blocks)
            run("decode", hex(fmt_word), hex(size_word), write(name + ".bin", guest), path(name + ".out"))
            ours = argb_to_rgba(read(name + ".out"))
            dds = write(name + ".dds", dds_file(fourcc, width, height, b"".join(blocks)))

            with Image.open(dds) as im:
                pil = im.convert("RGBA").tobytes()
            check(pil == ours, f"{name}: Pillow {PIL.__version__} differs")
            magick = subprocess.run(["/usr/bin/convert", dds, "-depth", "8", "rgba:-"], check=True,
                                    capture_output=True).stdout
            check(magick == ours, f"{name}: ImageMagick differs")
            # Both modes were really reached.
            if code == 0x0C and width * height >= 4:
                check(any(ours[i + 3] == 0 for i in range(0, len(ours), 4)), f"{name}: no transparent texel")
            print(f"{name}: {width * height} texels equal to Pillow and ImageMagick")
    # A picture compressed by ImageMagick's own encoder, decoded here, to look at.
    for fourcc, code in ((b"DXT1", 0x0C), (b"DXT5", 0x0F)):
        name = f"rose-{fourcc.decode()}"
        subprocess.run(["/usr/bin/convert", "rose:", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel",
                        "-define", f"dds:compression={fourcc.decode().lower()}", "-define", "dds:mipmaps=0",
                        path(name + ".dds")], check=True)
        with open(path(name + ".dds"), "rb") as f:
            dds = f.read()
        height, width = struct.unpack_from("<II", dds, 12)
        check(dds[84:88] == fourcc, f"{name}: ImageMagick wrote {dds[84:88]}")
        block_bytes = DXT[code][1]
        bw, bh = (width + 3) // 4, (height + 3) // 4
        blocks = dds[128:128 + bw * bh * block_bytes]
        pitch_field = (bw * block_bytes + 63) // 64 - 1
        guest = b"".join(blocks[r * bw * block_bytes:(r + 1) * bw * block_bytes].ljust((pitch_field + 1) * 64, b"\0")
                         for r in range(bh))
        size_word = (width - 1) | (height - 1) << 12 | pitch_field << 24
        run("decode", hex(code << 8 | 0x10020), hex(size_word), write(name + ".bin", guest), path(name + ".out"))
        ours = argb_to_rgba(read(name + ".out"))
        with Image.open(path(name + ".dds")) as im:
            check(im.convert("RGBA").tobytes() == ours, f"{name}: Pillow differs")
        Image.frombytes("RGBA", (width, height), ours).save(path(name + ".png"))
        print(f"{name}: {width}x{height} equal to Pillow; picture {path(name + '.png')}")


# ---- texel conversions ----

def check_conversion(code, size, ref, values):
    """Every value through the texel decoder and through the level decoder."""
    fmt = {1: "B", 2: "H", 4: "I"}[size]
    raw = struct.pack(f"<{len(values)}{fmt}", *values)
    run("texels", hex(code), write("t.in", raw), path("t.one"), path("t.level"))
    for output in ("t.one", "t.level"):
        got = struct.unpack(f"<{len(values)}I", read(output))
        bad = [v for v, g in zip(values, got) if g != ref(v)]
        check(not bad, f"format {code:#04x} ({output}): {len(bad)} of {len(values)} differ, first {bad[:1]}")
    return struct.unpack(f"<{len(values)}I", read("t.level"))


def check_texels():
    # The bit replication itself: a 5-bit 4 is 33, a 6-bit 4 is 16, a 4-bit 4 is 68.
    check(e5(4) == 33 and e6(4) == 16 and REFERENCE_16[0x04](0x4444) == argb(68, 68, 68, 68), "reference")
    for code, ref in sorted(REFERENCE_16.items()):
        got = check_conversion(code, 2, ref, list(range(65536)))
        # The texel whose 5-bit channels are all 4 (x1r5g5b5 and r5g6b5 layouts).
        four = {0x02: 4 << 10 | 4 << 5 | 4, 0x03: 4 << 10 | 4 << 5 | 4, 0x10: 4 << 10 | 4 << 5 | 4,
                0x1C: 4 << 10 | 4 << 5 | 4, 0x05: 4 << 11 | 8 << 5 | 4, 0x11: 4 << 11 | 8 << 5 | 4}.get(code)
        if four is not None:
            check(got[four] >> 16 & 255 == 33 and got[four] & 255 == 33, f"format {code:#04x}: v=4 is not 33")
        print(f"format {code:#04x}: 65536 texels equal to the reference, alone and as a level")
    for code, ref in sorted(REFERENCE_8.items()):
        check_conversion(code, 1, ref, list(range(256)))
    print("8-bit formats: 256 texels each equal to the reference")
    rng = random.Random(32)
    for code, ref in sorted(REFERENCE_32.items()):
        check_conversion(code, 4, ref, [rng.getrandbits(32) for _ in range(4096)])
    print("32-bit formats: 4096 random texels each equal to the reference")


# ---- texture key ----

def fnv1a64(data, h=0xCBF29CE484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def texture_key(address, fmt, size, data):
    h = fnv1a64(struct.pack("<III", address, fmt, size))
    n = len(data)
    if n:
        edge = min(n, 16)
        h = fnv1a64(data[:edge], h)
        h = fnv1a64(data[n - edge:], h)
        if n >= 256:
            step = (n >> 6) & ~3
            for k in range(64):
                h = fnv1a64(data[k * step:k * step + 4], h)
    return h


def check_hash():
    rng = random.Random(7)
    for n in (10, 300, 0, 16, 31, 255, 256, 4099):
        data = bytes(rng.randrange(256) for _ in range(n))
        address, fmt, size = 0x80000000 | rng.getrandbits(27), rng.getrandbits(32), rng.getrandbits(32)
        got = int(run("hash", hex(address), hex(fmt), hex(size), write(f"h{n}.bin", data)), 16)
        want = texture_key(address, fmt, size, data)
        check(got == want, f"key of {n} bytes: {got:016x}, expected {want:016x}")
        print(f"key of {n} bytes: {got:016x}")


# ---- movie quad ----

MOVIE_RGB_INPUTS = [0xC8C1C9C2, 0xCAC1C821, 0xC820E120, 0xC8C1C8C2, 0xC841C0C0, 0xCCC1C9C2, 0xCAC1CC21]
MOVIE_RGB_OUTPUTS = [0x800, 0x800, 0x800, 0xE30CA, 0x92090, 0xC00, 0xC00]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def movie_definition(rng):
    d = [rng.getrandbits(32) for _ in range(60)]  # words the match must ignore stay random
    d[8], d[9] = 0xF00, 0x0C040000 + rng.randrange(256)
    d[34:41], d[45:52] = MOVIE_RGB_INPUTS, MOVIE_RGB_OUTPUTS
    d[53] = 0x11007 | (rng.getrandbits(32) & ~0x110FF)
    d[54] = 0x421
    return d


def movie_matrix(d):
    def channels(word):
        return [(word >> 16) & 255, (word >> 8) & 255, word & 255]
    m = [c / 255 for c in channels(d[12])]
    m += [c / 255 * 4 for c in channels(d[13])]
    m += [(2 * (c / 255) - 1) * 2 for c in channels(d[14])]
    m += [c / 255 * 4 for c in channels(d[21])]
    return [f32(v) for v in m]


def movie_reference(planes, m, w, h, x0, y0, x1, y1):
    def texel(d, d0, d1, t0, t1, size):
        t = math.floor((d + 0.5 - d0) / (d1 - d0) * (t1 - t0) + t0 + 0.5)
        return 0 if not t > 0 else min(t, size - 1)

    def channel(v):
        return 0 if not v > 0 else 255 if v >= 1 else int(255 * v + 0.5)

    out = {}
    for y in range(max(y0, 0), min(y1, h)):
        for x in range(max(x0, 0), min(x1, w)):
            s = []
            for p, (data, pw, ph, pitch, u0, v0, u1, v1) in enumerate(planes):
                col = texel(x, x0, x1, u0, u1, pw)
                row = texel(y, y0, y1, v0, v1, ph)
                s.append(data[row * pitch + col] / 255 - m[p])
            r = m[3] * s[0] + m[4] * s[1] + m[5] * s[2]
            g = m[6] * s[0] + m[7] * s[1] + m[8] * s[2]
            b = m[9] * s[0] + m[10] * s[1] + m[11] * s[2]
            out[(x, y)] = channel(r) << 16 | channel(g) << 8 | channel(b)
    return out


def check_movie():
    rng = random.Random(3111)
    # The game's matrix (BT.601 as the shader's constants hold it), then random ones.
    cases = [(0x00102020, 0x00495A00, 0x00A5B800, 0x000074B0, (-3, -2, 19, 14), (16, 12))]
    for _ in range(3):
        cases.append((rng.getrandbits(24), rng.getrandbits(24), rng.getrandbits(24), rng.getrandbits(24),
                      (rng.randrange(-6, 4), rng.randrange(-6, 4), rng.randrange(8, 24), rng.randrange(6, 20)),
                      (rng.randrange(8, 20), rng.randrange(6, 16))))
    for i, (offsets, red, green, blue, (x0, y0, x1, y1), (w, h)) in enumerate(cases):
        d = movie_definition(rng)
        d[12], d[13], d[14], d[21] = offsets | 0xFF000000, red, green, blue
        planes, lines = [], ["def " + " ".join(f"{v:08x}" for v in d)]
        for p in range(3):
            pitch = 8 + rng.randrange(0, 9)
            data = bytes(rng.randrange(256) for _ in range(pitch * 8))
            # Corners in texels: the whole plane, a part of it, or past its edges.
            u0, v0, u1, v1 = (f32(rng.uniform(-2, 3)), f32(rng.uniform(-2, 3)), f32(rng.uniform(4, 10)),
                              f32(rng.uniform(4, 10)))
            planes.append((data, 8, 8, pitch, u0, v0, u1, v1))
            lines.append(f"plane {write(f'movie{i}-{p}.bin', data)} 8 8 {pitch} {u0.hex()} {v0.hex()} "
                         f"{u1.hex()} {v1.hex()}")
        pitch = w * 4 + 8
        lines.append(f"draw {w} {h} {pitch} {x0} {y0} {x1} {y1}")
        with open(path(f"movie{i}.job"), "w") as f:
            f.write("\n".join(lines) + "\n")
        out = run("movie", path(f"movie{i}.job"), path(f"movie{i}.out")).split()
        check(out[0] == "match", f"movie {i}: the shader was not recognised")
        if out[0] != "match":
            continue
        m = [float.fromhex(v) for v in out[1:]]
        want_m = movie_matrix(d)
        check(m == want_m, f"movie {i}: matrix {m}, expected {want_m}")
        want = movie_reference(planes, want_m, w, h, x0, y0, x1, y1)
        target = read(f"movie{i}.out")
        bad = 0
        for y in range(h):
            for x in range(pitch // 4):
                got = struct.unpack_from("<I", target, y * pitch + x * 4)[0]
                bad += got != want.get((x, y), 0xDEADBEEF)
        check(bad == 0, f"movie {i}: {bad} pixels differ")
        print(f"movie {i}: {len(want)} pixels drawn as the reference, the rest untouched")


CHECKS = {"dds": check_dds, "texels": check_texels, "hash": check_hash, "movie": check_movie}
CHECKS[sys.argv[2]]()
if os.environ.get("TEXFMT_KEEP"):
    print("files kept in", TMP)
else:
    shutil.rmtree(TMP)
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)

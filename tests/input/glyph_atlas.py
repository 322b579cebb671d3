#!/usr/bin/python3
"""The icon atlas of the glyph-atlas title (titles/glyph_atlas.c) and its
glyph rects, written at build time:

    glyph_atlas.py OUT_DIR

OUT_DIR/glyph_atlas.bin   the atlas as the title puts it into its texture:
                          256 x 256 A8R8G8B8, swizzled, 262144 bytes
OUT_DIR/glyph_atlas.png   the same picture, rows top to bottom (RGBA)
OUT_DIR/glyph_rects.bin   the 300 rects of its glyph-rect table (float32 u0 v0 u1 v1)

The 24 small icons of the runtime's table have 32 x 32 cells, eight a row
from the top; the four large ones 64 x 64 cells below them, from y 128. Each
glyph is a coloured disc on a transparent ground; every other glyph of the
table has an empty rect. The runtime knows the game's atlas by its content
hash, FNV-1a 64 over the format, width, height and a zero word, then the
texels: the last 48 bytes of the texels (the bottom-right corner, which no
cell covers) are chosen so that the atlas has the game's atlas's hash.

Choosing them: with b the free bytes and s the state before each, FNV-1a's
step (s ^ b) * p is (s + d) * p with d = (s & 0xFF ^ b) - (s & 0xFF), so the
final state is s0 p^n + sum(d_i p^(n - i + 1)) mod 2^64. Small d_i meeting
that sum are found with the generalised birthday method (16 lists of random
three-byte groups, merged on 14, 28, 42 and 64 low bits); a solution whose
every d_i fits its byte (0 <= (s & 0xFF) + d_i <= 255) gives the bytes."""

import os
import random
import struct
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glyphs_reference as ref  # noqa: E402

SIDE = 256
FORMAT = 0x06                  # A8R8G8B8, swizzled
ATLAS_HASH = 0x886A4C14094E9597
PRIME = 0x100000001B3
BASIS = 0xCBF29CE484222325
MASK = (1 << 64) - 1
FREE = 48
RECTS = 300


def fnv(h, data):
    for b in data:
        h = ((h ^ b) * PRIME) & MASK
    return h


def swizzle_index(side):
    """Memory index of each texel (y, x) of a square power-of-two level: x and
    y bits alternate from bit 0, x first."""
    y, x = np.mgrid[0:side, 0:side]
    at = np.zeros((side, side), np.int64)
    bit = 0
    m = 1
    while m < side:
        at |= ((x & m) != 0).astype(np.int64) << bit
        at |= ((y & m) != 0).astype(np.int64) << (bit + 1)
        bit += 2
        m <<= 1
    return at


def cells():
    """The cell (x0, y0, size) of each of the 28 icons."""
    out = [(32 * (i % 8), 32 * (i // 8), 32) for i in range(24)]
    return out + [(64 * i, 128, 64) for i in range(4)]


def picture():
    img = np.zeros((SIDE, SIDE), np.uint32)
    rng = random.Random(11)
    for x0, y0, size in cells():
        c = (rng.randint(60, 255) << 16) | (rng.randint(60, 255) << 8) | rng.randint(60, 255)
        y, x = np.mgrid[0:size, 0:size]
        r = size * 11 / 32
        disc = (x + 0.5 - size / 2) ** 2 + (y + 0.5 - size / 2) ** 2 <= r * r
        img[y0:y0 + size, x0:x0 + size] = np.where(disc, np.uint32(0xFF000000 | c), img[y0:y0 + size, x0:x0 + size])
    return img


def rects():
    out = np.zeros((RECTS, 4), np.float32)
    for (glyph, _, _), (x0, y0, size) in zip(ref.ICONS, cells()):
        out[glyph] = [x0 / SIDE, y0 / SIDE, (x0 + size) / SIDE, (y0 + size) / SIDE]
    return out


def steer(state, target, seed):
    """FREE bytes that take the FNV-1a state to target, or None."""
    rng = random.Random(seed)
    coeff = [pow(PRIME, FREE - i, 1 << 64) for i in range(FREE)]   # of byte i (0-based)
    want = (target - state * pow(PRIME, FREE, 1 << 64)) & MASK
    size, spread = 1 << 14, 13
    groups = [(a, b, c) for a in range(-spread, spread + 1) for b in range(-spread, spread + 1)
              for c in range(-spread, spread + 1)]
    lists = []
    for g in range(16):
        rng.shuffle(groups)
        shift = want if g == 0 else 0
        lists.append([((sum(di * ci for di, ci in zip(d, coeff[3 * g:3 * g + 3])) - shift) & MASK, d)
                      for d in groups[:size]])
    for bits in (14, 28, 42, 64):
        mask = (1 << bits) - 1
        merged = []
        for a, b in zip(lists[0::2], lists[1::2]):
            by_low = {}
            for v, t in b:
                by_low.setdefault((-v) & mask, []).append((v, t))
            out = []
            for v, t in a:
                for w, u in by_low.get(v & mask, ()):
                    out.append(((v + w) & MASK, (t, u)))
            merged.append(out[:2 * size])
        lists = merged
    for _, tree in lists[0]:
        d = []

        def flatten(t):
            if len(t) == 2 and isinstance(t[0], tuple):
                flatten(t[0])
                flatten(t[1])
            else:
                d.extend(t)
        flatten(tree)
        out, s = [], state
        for di in d:
            low = s & 0xFF
            if not 0 <= low + di <= 255:
                break
            b = (low + di) ^ low
            out.append(b)
            s = ((s ^ b) * PRIME) & MASK
        else:
            if s == target:
                return bytes(out)
    return None


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    img = picture()
    memory = np.zeros(SIDE * SIDE, np.uint32)
    memory[swizzle_index(SIDE).ravel()] = img.ravel()
    data = bytearray(memory.astype("<u4").tobytes())
    state = fnv(BASIS, struct.pack("<4I", FORMAT, SIDE, SIDE, 0) + bytes(data[:-FREE]))
    for seed in range(1, 40):
        free = steer(state, ATLAS_HASH, seed)
        if free:
            break
    else:
        sys.exit("glyph_atlas.py: no bytes found for the atlas's hash")
    data[-FREE:] = free
    assert fnv(BASIS, struct.pack("<4I", FORMAT, SIDE, SIDE, 0) + bytes(data)) == ATLAS_HASH
    with open(os.path.join(out_dir, "glyph_atlas.bin"), "wb") as f:
        f.write(data)
    # The picture again with the steered corner, rows top to bottom.
    memory = np.frombuffer(bytes(data), "<u4")
    img = memory[swizzle_index(SIDE)]
    rgba = np.stack([(img >> 16) & 255, (img >> 8) & 255, img & 255, img >> 24], -1).astype(np.uint8)
    Image.fromarray(rgba, "RGBA").save(os.path.join(out_dir, "glyph_atlas.png"))
    rects().tofile(os.path.join(out_dir, "glyph_rects.bin"))


if __name__ == "__main__":
    main()

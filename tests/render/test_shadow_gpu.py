#!/usr/bin/python3
"""Shadow-map lookups on the GPU against a python reference of the tap rule.

shadow_driver draws three depth rectangles into a 64 x 64 surface of 24-bit
depth (the rest keeps its clear, 1.0) and samples it in the same frame with
every compare function, in mode 1 (reference 0) and mode 2 (references equal
to a stored depth, between two, and the largest), and once with q = 2. The
sampled coordinates run past the map on every side. The reference: integer
depth = round(z x 16777215); one tap gathers the four texels around
p x 64 - 0.5 (outside the map: the opaque white border, depth 16777215),
compares each (texel as the left operand) and weights the results
bilinearly; soft shadows average nine taps one texel apart. Every pixel must
match within 1 in R, G and B. The coordinates are laid out so that no
sample falls within an eighth of a texel of a texel boundary, where the
device's choice of texels could differ from the reference's.

usage: test_shadow_gpu.py SHADOW_DRIVER OUT_DIR hard|soft
"""
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

SIDE, TILE, FRAME_W, FRAME_H = 64, 96, 576, 384
MAXD = 16777215
RECTS = [(8, 8, 40, 36, 3.0 / 16), (24, 20, 56, 48, 1.0 / 16), (4, 40, 20, 60, 1.0 / 8)]
# 0.75 texel a pixel, from 4 texels before the map to 4 past it.
U0, U1 = -4.0 / SIDE, 68.0 / SIDE


def depth_map():
    d = np.full((SIDE, SIDE), MAXD, dtype=np.int64)
    for x0, y0, x1, y1, z in RECTS:
        value = int(np.rint(np.float32(z) * np.float32(MAXD)))
        d[y0:y1, x0:x1] = np.minimum(d[y0:y1, x0:x1], value)
    return d


def compare(func, texel, ref):
    return {0: np.zeros_like(texel, dtype=bool), 1: texel < ref, 2: texel == ref, 3: texel <= ref, 4: texel > ref,
            5: texel != ref, 6: texel >= ref, 7: np.ones_like(texel, dtype=bool)}[func].astype(np.float64)


def tap(d, func, ref, px, py):
    tx, ty = px * SIDE - 0.5, py * SIDE - 0.5
    i0, j0 = np.floor(tx).astype(np.int64), np.floor(ty).astype(np.int64)
    fx, fy = tx - i0, ty - j0

    def texel(i, j):
        inside = (i >= 0) & (i < SIDE) & (j >= 0) & (j < SIDE)
        return np.where(inside, d[np.clip(j, 0, SIDE - 1), np.clip(i, 0, SIDE - 1)], MAXD)

    c00, c10 = compare(func, texel(i0, j0), ref), compare(func, texel(i0 + 1, j0), ref)
    c01, c11 = compare(func, texel(i0, j0 + 1), ref), compare(func, texel(i0 + 1, j0 + 1), ref)
    return (c00 * (1 - fx) + c10 * fx) * (1 - fy) + (c01 * (1 - fx) + c11 * fx) * fy, np.minimum(
        np.minimum(fx, 1 - fx), np.minimum(fy, 1 - fy))


def reference(d, case, soft):
    func, mode, r, q = case
    k = (np.arange(TILE) + 0.5) / TILE
    u = U0 + k * (U1 - U0)
    px, py = np.meshgrid(u, u)   # rows are v, as the tile's rows go down
    ref = min(max(r, 0.0), MAXD) if mode == 2 else 0.0
    offsets = [(dx, dy) for dy in (-1, 0, 1) for dx in (-1, 0, 1)] if soft else [(0, 0)]
    total, margin = 0.0, 1.0
    for dx, dy in offsets:
        v, m = tap(d, func, ref, px + dx / SIDE, py + dy / SIDE)
        total = total + v
        margin = np.minimum(margin, m)
    return total / len(offsets), margin


def cases():
    out = []
    for func in range(8):
        out.append((func, 1, 0.0, 1.0))
        for r in (2097152.0, 2500000.0, float(MAXD)):
            out.append((func, 2, r, 1.0))
    out.append((3, 2, 1048576.0, 2.0))   # projective: (s, t, r) / q
    return out


def main():
    driver, out_dir, which = sys.argv[1:4]
    soft = which == "soft"
    os.makedirs(out_dir, exist_ok=True)
    all_cases = cases()
    blob = struct.pack("<8I", 0x57444853, SIDE, TILE, TILE, FRAME_W, FRAME_H, int(soft), len(RECTS))
    for x0, y0, x1, y1, z in RECTS:
        blob += struct.pack("<4If", x0, y0, x1, y1, z)
    blob += struct.pack("<I", len(all_cases))
    for func, mode, r, q in all_cases:
        blob += struct.pack("<2I6f", func, mode, r, q, U0, U0, U1, U1)
    case_path, frame_path = os.path.join(out_dir, "cases.bin"), os.path.join(out_dir, "frames.bin")
    with open(case_path, "wb") as f:
        f.write(blob)
    subprocess.run([driver, case_path, frame_path], check=True)
    raw = np.fromfile(frame_path, dtype="<u4")
    per_row, per_frame = FRAME_W // TILE, (FRAME_W // TILE) * (FRAME_H // TILE)
    frames = raw.reshape(-1, FRAME_H, FRAME_W)
    for n, frame in enumerate(frames):
        rgb = np.stack([(frame >> 16) & 255, (frame >> 8) & 255, frame & 255], axis=-1).astype(np.uint8)
        Image.fromarray(rgb).save(os.path.join(out_dir, "frame%d.png" % n))

    d = depth_map()
    bad, outside_checked = 0, 0
    for i, case in enumerate(all_cases):
        frame, slot = frames[i // per_frame], i % per_frame
        x, y = slot % per_row * TILE, slot // per_row * TILE
        tile = frame[y:y + TILE, x:x + TILE]
        want, margin = reference(d, case, soft)
        assert margin.min() > 0.1, "a sample too near a texel boundary: %f" % margin.min()
        want8 = np.rint(want * 255).astype(np.int64)
        worst = 0
        for shift in (16, 8, 0):
            got = ((tile >> shift) & 255).astype(np.int64)
            worst = max(worst, int(np.abs(got - want8).max()))
        if worst > 1:
            bad += 1
            print("case %s: largest difference %d" % (case, worst))
        # Columns and rows wholly past the map (taps included) read depth 1.0.
        k = U0 + (np.arange(TILE) + 0.5) / TILE * (U1 - U0)
        reach = (2 if soft else 1) / SIDE
        away = (k < -reach) | (k > 1 + reach)
        far = away[None, :] | away[:, None]
        if case[0] in (2, 6) and case[1] == 2 and case[2] == MAXD:
            outside_checked += int(far.sum())
            if not np.all(((tile[far] >> 16) & 255) == 255):
                bad += 1
                print("case %s: outside the map does not read depth 1.0" % (case,))
    print("%d cases, %s shadows: %d differ from the reference by more than 1; %d samples past the map read 1.0"
          % (len(all_cases), which, bad, outside_checked))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Combiner programs on the GPU against the CPU reference.

Seeded random programs (every register, input and output mapping, mux
select, dot product, blue-to-alpha bit, combiner counts 0, 1, 8 and 12, with
and without the final combiner, every texture mode and alpha function) are
drawn as flat tiles by tile_driver through the renderer and read back; each
tile must equal the reference within 1 in R, G and B. Near a threshold either
side is accepted. Two programs that differ only in c0 must give two colours.

usage: test_combiner_gpu.py TILE_DRIVER OUT_DIR [SEED]
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import combiner_reference as ref  # noqa: E402

TILE, FRAME_W, FRAME_H = 32, 640, 240
CLEAR = 0xFF406080
WRITE_DESTS = [0, 4, 5, 8, 9, 10, 11, 12, 12, 12, 13, 13, 2, 14, 15]


def colour(rng):
    return rng.getrandbits(32)


def input_byte(rng, final=False):
    reg = rng.randrange(16)
    mapping = rng.randrange(8)
    if final and rng.random() < 0.5:
        mapping = rng.choice([0, 1])
    return reg | (rng.getrandbits(1) << 4) | (mapping << 5)


def four(rng, final=False):
    w = 0
    for _ in range(4):
        w = (w << 8) | input_byte(rng, final)
    return w


def random_program(rng, combiners):
    p = {"combiners": combiners | (rng.getrandbits(1) << 8)}
    p["rgb_in"] = [four(rng) for _ in range(8)]
    p["alpha_in"] = [four(rng) for _ in range(8)]
    p["rgb_out"] = [rng.choice(WRITE_DESTS) | rng.choice(WRITE_DESTS) << 4 | rng.choice(WRITE_DESTS) << 8 |
                    rng.getrandbits(3) << 12 | rng.randrange(8) << 15 | rng.getrandbits(2) << 18 for _ in range(8)]
    p["alpha_out"] = [rng.choice(WRITE_DESTS) | rng.choice(WRITE_DESTS) << 4 | rng.choice(WRITE_DESTS) << 8 |
                      rng.getrandbits(1) << 14 | rng.randrange(8) << 15 for _ in range(8)]
    p["c0"] = [colour(rng) for _ in range(8)]
    p["c1"] = [colour(rng) for _ in range(8)]
    if rng.random() < 0.5:
        p["final_abcd"] = four(rng, True)
        p["final_efg"] = (four(rng, True) & 0xFFFFFF00) | (rng.getrandbits(3) << 5)
    else:
        p["final_abcd"] = p["final_efg"] = 0
    p["final_c0"], p["final_c1"] = colour(rng), colour(rng)
    modes = [rng.choice([0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 5, 7, 31]) for _ in range(4)]
    p["tex_modes"] = sum(m << (5 * i) for i, m in enumerate(modes))
    p["fog"] = colour(rng)
    p["shadow_func"] = 0
    return p


def default_program():
    p = {k: [0] * 8 for k in ("rgb_in", "alpha_in", "rgb_out", "alpha_out", "c0", "c1")}
    p.update(combiners=1, final_abcd=0, final_efg=0, final_c0=0, final_c1=0, tex_modes=1, fog=0xFF000000,
             shadow_func=0)
    p["rgb_in"][0], p["alpha_in"][0], p["rgb_out"][0], p["alpha_out"][0] = 0x08040000, 0x18141010, 0xC0, 0xC0
    return p


def random_case(rng, program):
    # Clip-plane stages discard on a negative component: mostly keep them.
    tex = [[rng.uniform(-0.25, 1.25) for _ in range(4)] for _ in range(4)]
    for i in range(4):
        if (program["tex_modes"] >> (5 * i)) & 31 == 5 and rng.random() < 0.8:
            tex[i] = [abs(x) for x in tex[i]]
    return {"program": program, "diffuse": colour(rng), "specular": colour(rng), "tex": tex,
            "fog": rng.uniform(-0.5, 1.5), "alpha_func": rng.choice([0, 0, 0, 0, 0] + list(range(1, 10))),
            "alpha_ref": rng.randrange(256)}


def program_words(p):
    w = [p["combiners"]] + p["rgb_in"] + p["alpha_in"] + p["rgb_out"] + p["alpha_out"] + p["c0"] + p["c1"]
    w += [p["final_abcd"], p["final_efg"], p["final_c0"], p["final_c1"], p["tex_modes"], p["fog"], p["shadow_func"]]
    assert len(w) == 56
    return w


def case_bytes(c):
    b = struct.pack("<56I", *program_words(c["program"]))
    b += struct.pack("<II", c["diffuse"], c["specular"])
    b += struct.pack("<16f", *[x for stage in c["tex"] for x in stage])
    b += struct.pack("<fII", c["fog"], c["alpha_func"], c["alpha_ref"])
    return b


def make_cases(seed):
    rng = random.Random(seed)
    cases = []
    # Combiner counts 0, 1, 8 and 12 on purpose, the rest at random.
    counts = [0, 1, 8, 12] * 4 + [rng.randrange(2, 8) for _ in range(56)]
    for n in counts:
        program = random_program(rng, n)
        for _ in range(4):   # the same shape with other constants and inputs
            c = random_case(rng, dict(program))
            c["program"]["c0"] = [colour(rng) for _ in range(8)]
            c["program"]["final_c0"] = colour(rng)
            cases.append(c)
    # The pass-through default: white texture times the diffuse colour.
    base = random_case(rng, default_program())
    base["alpha_func"] = 0
    cases.append(base)
    # Alpha equal to the reference passes, one off is discarded.
    for ref_value in (128, 127):
        c = random_case(rng, default_program())
        c["diffuse"] = (c["diffuse"] & 0x00FFFFFF) | 0x80000000
        c["alpha_func"], c["alpha_ref"] = 3, ref_value
        cases.append(c)
    # Two programs that differ only in c0: R0 = C0 of stage 0 (the last two).
    for c0 in (0xFF10E020, 0xFFE02010):
        p = default_program()
        p["rgb_in"][0] = 0x01200000   # A = C0, B = 1 - clamp(zero)
        p["alpha_in"][0] = 0x11300000
        p["c0"][0] = c0
        c = random_case(rng, p)
        c["alpha_func"] = 0
        cases.append(c)
    return cases


def coverage(c, seen):
    """Marks what a drawn case exercised."""
    p = c["program"]
    n = p["combiners"] & 0xFF
    seen.add(("count", n if n in (0, 1, 8, 12) else "other"))
    seen.add(("final", bool(p["final_abcd"] or p["final_efg"])))
    for i in range(4):
        m = (p["tex_modes"] >> (5 * i)) & 31
        seen.add(("tex_mode", m if m <= 5 else "other"))
    for st in range(min(n, 8)):
        for word in (p["rgb_in"][st], p["alpha_in"][st]):
            for k in range(4):
                b = (word >> (8 * k)) & 255
                seen.add(("register", b & 15))
                seen.add(("input_map", b >> 5))
        ro, ao = p["rgb_out"][st], p["alpha_out"][st]
        seen.add(("output_map", (ro >> 15) & 7))
        seen.add(("output_map", (ao >> 15) & 7))
        for bit in (12, 13, 18, 19):
            if ro & (1 << bit):
                seen.add(("rgb_out bit", bit))
        if (ro | ao) & (1 << 14):
            seen.add(("mux select", p["combiners"] >> 8 & 1))


WANTED = ({("count", n) for n in (0, 1, 8, 12)} | {("final", f) for f in (False, True)} |
          {("tex_mode", m) for m in (0, 1, 2, 3, 4, 5, "other")} | {("alpha_func", f) for f in range(9)} |
          {("register", r) for r in range(16)} | {("input_map", m) for m in range(8)} |
          {("output_map", m) for m in range(8)} | {("rgb_out bit", b) for b in (12, 13, 18, 19)} |
          {("mux select", m) for m in (0, 1)})


def main():
    driver, out_dir = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20240617
    cases = make_cases(seed)
    per_row, per_frame = FRAME_W // TILE, (FRAME_W // TILE) * (FRAME_H // TILE)
    with tempfile.TemporaryDirectory() as tmp:
        case_file, frame_file = os.path.join(tmp, "cases.bin"), os.path.join(tmp, "frames.bin")
        with open(case_file, "wb") as f:
            f.write(struct.pack("<7I", 0x454C4954, len(cases), TILE, TILE, FRAME_W, FRAME_H, CLEAR))
            for c in cases:
                f.write(case_bytes(c))
        proc = subprocess.run([driver, case_file, frame_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        sys.stdout.write(proc.stdout.decode("utf-8", "replace"))
        if proc.returncode != 0:
            print("tile_driver failed with %d" % proc.returncode)
            return 1
        frames = np.fromfile(frame_file, dtype="<u4").reshape(-1, FRAME_H, FRAME_W)

    os.makedirs(out_dir, exist_ok=True)
    rgb = np.stack([(frames[0] >> s) & 255 for s in (16, 8, 0)], axis=-1).astype(np.uint8)
    Image.fromarray(rgb, "RGB").save(os.path.join(out_dir, "combiner_tiles.png"))

    clear = np.array([(CLEAR >> 16) & 255, (CLEAR >> 8) & 255, CLEAR & 255])
    bad, near, discarded, seen, covered = 0, 0, 0, [], set()
    for i, c in enumerate(cases):
        frame, slot = divmod(i, per_frame)
        y0, x0 = (slot // per_row) * TILE, (slot % per_row) * TILE
        tile = frames[frame, y0:y0 + TILE, x0:x0 + TILE]
        got = np.stack([(tile >> s) & 255 for s in (16, 8, 0)], axis=-1).astype(int)
        outcomes = ref.evaluate(c)
        near += len(outcomes) > 1
        ok = False
        for o in outcomes:
            want = clear if o is None else np.array([round(x * 255.0) for x in o])
            if np.all(np.abs(got - want) <= 1):
                ok = True
                covered.add(("alpha_func", c["alpha_func"] if c["alpha_func"] < 9 else 0))
                discarded += o is None
                if o is not None:
                    coverage(c, covered)
                break
        seen.append(tuple(got[TILE // 2, TILE // 2]))
        if not ok:
            bad += 1
            if bad <= 10:
                print("case %d (frame %d, tile at %d,%d): got %s..%s, reference %s" %
                      (i, frame, x0, y0, got.min(axis=(0, 1)), got.max(axis=(0, 1)), outcomes))
                print("  program %s" % ["%08x" % w for w in program_words(c["program"])])
    assert (len(cases) - 2) // per_frame == (len(cases) - 1) // per_frame, "the c0 pair must share a frame"
    a, b = seen[-2], seen[-1]
    two_colours = a != b and a != tuple(clear) and b != tuple(clear)
    if not two_colours:
        print("programs differing only in c0 gave %s and %s" % (a, b))
    missing = sorted(WANTED - covered, key=str)
    if missing:
        print("not exercised by a drawn tile: %s" % missing)
    print("%d cases, %d frames: %d differ, %d near a threshold, %d discarded" %
          (len(cases), len(frames), bad, near, discarded))
    failed = bad + (0 if two_colours else 1) + (1 if missing else 0)
    print("%d passed, %d failed" % (len(cases) - bad + 2 - (0 if two_colours else 1) - (1 if missing else 0), failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

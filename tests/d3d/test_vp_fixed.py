#!/usr/bin/python3
"""The attribute fetches against Python's struct, and the CPU vertex
operations (transforms, matrix products, screen to clip, skinning, whole
vertices) against numpy in float64, through vp_fixed_tool.

    test_vp_fixed.py TOOL fetch|numpy
"""
import math
import random
import struct
import subprocess
import sys

import numpy as np

EPS = 2.0 ** -24
f32 = np.float32


def hexf(v):
    return float(f32(v)).hex()


def run(tool, lines):
    out = subprocess.run([tool], input="".join(line + "\n" for line in lines), capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert len(out) == len(lines), f"{len(out)} answers to {len(lines)} commands"
    return [[] if line == "ok" else [float.fromhex(w) for w in line.split()] for line in out]


def same32(a, b):
    return (math.isnan(a) and math.isnan(b)) or struct.pack("<f", a) == struct.pack("<f", b)


# ---- fetches ----

def expected_fetch(t, b):
    """What the Xbox type gives for the bytes, from struct alone."""
    out = [0.0, 0.0, 0.0, 1.0]
    if t == 0x02:
        return out
    if t == 0x16:
        (w,) = struct.unpack("<I", b[:4])

        def field(shift, bits):
            v = (w >> shift) & ((1 << bits) - 1)
            return v - (1 << bits) if v >> (bits - 1) else v
        return [float(f32(field(0, 11)) / f32(1023)), float(f32(field(11, 11)) / f32(1023)),
                float(f32(field(22, 10)) / f32(511)), 1.0]
    if t == 0x40:
        return [float(f32(b[i]) / f32(255)) for i in (2, 1, 0, 3)]
    if t == 0x72:
        x, y, w = struct.unpack("<3f", b[:12])
        return [x, y, 0.0, w]
    count, kind = t >> 4, t & 15
    if not 1 <= count <= 4 or kind not in (1, 2, 4, 5):
        return out   # invalid: the defaults
    for i in range(count):
        if kind == 1:
            out[i] = float(f32(struct.unpack_from("<h", b, 2 * i)[0]) / f32(32767))
        elif kind == 5:
            out[i] = float(struct.unpack_from("<h", b, 2 * i)[0])
        elif kind == 2:
            out[i] = struct.unpack_from("<f", b, 4 * i)[0]
        else:
            out[i] = float(f32(b[i]) / f32(255))
    return out


def check_fetch(tool):
    rnd = random.Random(3105)
    valid = [0x02, 0x16, 0x40, 0x72] + [c << 4 | k for k in (1, 2, 4, 5) for c in (1, 2, 3, 4)]
    invalid = [0x00, 0x01, 0x03, 0x06, 0x13, 0x27, 0x52, 0x62, 0xF2, 0x0F]
    cases = []
    for t in valid + invalid:
        for _ in range(200):
            b = bytes(rnd.getrandbits(8) for _ in range(16))
            cases.append((t, b))
        # The ends of each field: all ones, all zeros, the sign bits alone.
        for word in (0xFFFFFFFF, 0, 0x80000000 | 1 << 21 | 1 << 10, 0x7FFFFFFF, 0x3FF | 0x3FF << 11 | 0x1FF << 22):
            cases.append((t, struct.pack("<IIII", word, word, word, word)))
    for v in (-32768, -32767, 32767, 0, -1):
        cases.append((0x41, struct.pack("<4h", v, v, v, v)))
        cases.append((0x45, struct.pack("<4h", v, v, v, v)))
    answers = run(tool, [f"fetch {t:x} {b.hex()}" for t, b in cases])
    for (t, b), got in zip(cases, answers):
        want = expected_fetch(t, b)
        assert all(same32(g, w) for g, w in zip(got, want)), f"type {t:#x} bytes {b.hex()}: {got} != {want}"
    print(f"[fetch] {len(cases)} attributes of {len(valid)} valid and {len(invalid)} invalid types agree with struct")


# ---- transforms against numpy ----

def values(rnd, n, scale=8.0):
    return [float(f32(rnd.uniform(-scale, scale))) for _ in range(n)]


class Checker:
    def __init__(self):
        self.worst = 0.0
        self.compared = 0

    def near(self, what, got, want, bound, ulps=8):
        """got (float32 results) within ulps x 2^-24 x bound of the exact want."""
        for k, (g, w, b) in enumerate(zip(got, want, bound)):
            tol = ulps * EPS * max(b, 1e-30)
            err = abs(g - w)
            self.worst = max(self.worst, err / tol)
            self.compared += 1
            assert err <= tol, f"{what} [{k}]: ours {g!r}, numpy {w!r} (tolerance {tol:.3g})"


def skin_expected(p, w, idx, bank, base):
    """vp_skin in float64: three matrices of three constant rows each."""
    rows = np.zeros((3, 4))
    bound_rows = np.zeros((3, 4))
    for k in range(3):
        if math.isnan(idx[k]) or math.isinf(idx[k]):
            continue
        i = base + np.rint(idx[k])    # ties to even
        if not 0 <= i < 190:
            continue
        i = int(i)
        rows += w[k] * bank[i:i + 3]
        bound_rows += abs(w[k]) * np.abs(bank[i:i + 3])
    p = np.array(p)
    return list(rows @ p) + [1.0], list(bound_rows @ np.abs(p)) + [1.0]


def check_numpy(tool):
    rnd = random.Random(3107)
    c = Checker()
    lines, checks = [], []

    for _ in range(300):
        p, m = values(rnd, 4), values(rnd, 16)
        P, M = np.array(p), np.array(m).reshape(4, 4)
        lines.append("transform " + " ".join(map(hexf, p + m)))
        checks.append(("transform", list(P @ M), list(np.abs(P) @ np.abs(M))))
        lines.append("transposed " + " ".join(map(hexf, p + m)))
        checks.append(("transposed", list(M @ P), list(np.abs(M) @ np.abs(P))))
    for _ in range(200):
        a, b = values(rnd, 16), values(rnd, 16)
        A, B = np.array(a).reshape(4, 4), np.array(b).reshape(4, 4)
        lines.append("multiply " + " ".join(map(hexf, a + b)))
        checks.append(("multiply", list((A @ B).ravel()), list((np.abs(A) @ np.abs(B)).ravel())))
    for i in range(300):
        x, y = float(f32(rnd.uniform(0, 100))), float(f32(rnd.uniform(0, 100)))
        w, h = float(f32(rnd.uniform(64, 1920))), float(f32(rnd.uniform(48, 1080)))
        pw = [0.0, -1.0, float(f32(rnd.uniform(0.01, 4)))][i % 3]
        p = [float(f32(rnd.uniform(-50, 2000))), float(f32(rnd.uniform(-50, 1200))), float(f32(rnd.uniform(0, 1))), pw]
        f = 1.0 / pw if pw > 0 else 1.0
        want = [((p[0] - x) * 2 / w - 1) * f, (1 - (p[1] - y) * 2 / h) * f, p[2] * f, f]
        bound = [((abs(p[0]) + x) * 2 / w + 1) * f * 2, ((abs(p[1]) + y) * 2 / h + 1) * f * 2, abs(p[2]) * f, f]
        lines.append("screen " + " ".join(map(hexf, p + [x, y, w, h])))
        checks.append(("screen", want, bound))

    # Skinning: the bank once, then indices that are integers, ties of both
    # parities, the last registers (129, 130 with base 60), negative, NaN,
    # infinite and huge values, and other bases.
    bank = np.array(values(rnd, 192 * 4, 4.0)).reshape(192, 4)
    lines.append("bank " + " ".join(map(hexf, bank.ravel())))
    checks.append(None)

    def index(r):
        kind = r.randrange(10)
        if kind == 0:
            return r.choice([129.0, 130.0, 129.4, 129.5, 128.5, 127.5, 130.5])
        if kind == 1:
            return r.choice([-60.0, -61.0, -60.5, -59.5, -0.5, 0.5, 1.5, 2.5])
        if kind == 2:
            return r.choice([math.nan, math.inf, -math.inf, 3e38, -3e38, 2.0 ** 31, 1e10])
        if kind == 3:
            return float(r.randrange(0, 130)) + 0.5
        if kind == 4:
            return float(f32(r.uniform(-10, 140)))
        return float(3 * r.randrange(0, 44))

    for i in range(600):
        p = values(rnd, 3, 100.0) + [1.0 if i % 4 else float(f32(rnd.uniform(-2, 2)))]
        w = values(rnd, 3, 1.0) + [float(f32(rnd.uniform(-1, 1)))]
        idx = [index(rnd) for _ in range(3)] + [float(f32(rnd.uniform(0, 190)))]
        base = rnd.choice([60, 60, 60, 0, 1, 100, 189, 190])
        want, bound = skin_expected(p, w, idx, bank, base)
        lines.append("skin " + " ".join(map(hexf, p + w + idx + [base])))
        checks.append((f"skin {idx[:3]} base {base}", want, bound))

    # Whole vertices: an FVF vertex through (world x view) x projection, a
    # skinned shader vertex through constants 165-168, with the fog of their
    # view-space depth or distance (linear fog from 0 to end).
    for i in range(300):
        world, view, proj = (np.array(values(rnd, 16, 2.0)).reshape(4, 4) for _ in range(3))
        shader = i % 2
        p = values(rnd, 3, 10.0) + [1.0]
        w = values(rnd, 3, 1.0) + [0.0]
        idx = [float(3 * rnd.randrange(0, 43)) for _ in range(3)] + [0.0]
        range_fog = rnd.randrange(2)
        P = np.array(p)
        bound_p = np.abs(P)
        if shader:
            skinned, sbound = skin_expected(p, w, idx, bank, 60)
            P, bound_p = np.array(skinned), np.array(sbound)
            clip = bank[165:169] @ P
            clip_bound = np.abs(bank[165:169]) @ bound_p
        else:
            clip = P @ world @ view @ proj
            clip_bound = bound_p @ np.abs(world) @ np.abs(view) @ np.abs(proj)
        e = P @ world @ view
        e_bound = bound_p @ np.abs(world) @ np.abs(view)
        dist = float(np.linalg.norm(e[:3])) if range_fog else abs(e[2])
        dist_bound = float(np.linalg.norm(e_bound[:3])) if range_fog else e_bound[2]
        end = float(f32(2 * dist_bound + 1))
        fog = 1 - (end - dist) / end
        head = [2.0 if shader else 0.0, float(shader), float(range_fog), end]
        lines.append("vertex " + " ".join(map(hexf, head + list(world.ravel()) + list(view.ravel()) +
                                               list(proj.ravel()) + p + w + idx)))
        checks.append(("vertex", list(clip) + [fog], list(4 * clip_bound) + [4 * dist_bound / end + 1]))

    answers = run(tool, lines)
    for check, got in zip(checks, answers):
        if check is None:
            assert got == [], got
            continue
        what, want, bound = check
        c.near(what, got, want, bound, ulps=16)
    print(f"[numpy] {c.compared} values compared, worst error {c.worst:.3f} of the tolerance")


def main():
    tool, what = sys.argv[1], sys.argv[2]
    {"fetch": check_fetch, "numpy": check_numpy}[what](tool)


if __name__ == "__main__":
    main()

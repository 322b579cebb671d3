"""CPU evaluation of an NV2A register-combiner program for one fragment with
flat inputs, as the renderer's combiner program record defines it.

A case names the program (its fields as lists and words), the flat diffuse
and specular colours, fog, alpha test, texture coordinates and, optionally,
"texels": per stage the texel that its 2-D sampling reads (r, g, b, a in
0..1; None or no entry for the white default texture).

evaluate(case) returns every outcome the fragment may have: a list of
(r, g, b) tuples of floats in 0..1, or None for a discarded fragment. There
is more than one only where the result turns on a threshold (the mux bit,
the alpha test) and the inputs sit within rounding of it; either side is
then right.
"""
import itertools
import math

REG_ZERO, REG_C0, REG_C1, REG_FOG, REG_V0, REG_V1 = 0, 1, 2, 3, 4, 5
REG_T0, REG_R0, REG_R1, REG_SUM, REG_EF = 8, 12, 13, 14, 15
WRITABLE = {4, 5, 8, 9, 10, 11, 12, 13}
NEAR = 2e-3   # in units of 1/255


def unpack(c):
    """Packed colour (A R G B from the top byte) to [r, g, b, a]."""
    return [((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, ((c >> 24) & 255) / 255.0]


def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def input_map(x, m):
    p = max(x, 0.0)
    return [p, 1.0 - clamp(x, 0.0, 1.0), 2.0 * p - 1.0, -2.0 * p + 1.0, p - 0.5, -p + 0.5, x, -x][m]


def output_map(x, m):
    if m == 1:
        x = x - 0.5
    elif m == 2:
        x = x * 2.0
    elif m == 3:
        x = (x - 0.5) * 2.0
    elif m == 4:
        x = x * 4.0
    elif m == 6:
        x = x * 0.5
    return clamp(x, -1.0, 1.0)


class Threshold(Exception):
    pass


class Decisions:
    """Answers threshold questions: exactly, or from a forced list where the
    exact answer sits within rounding."""

    def __init__(self, forced=None):
        self.forced = list(forced or [])
        self.near = 0

    def decide(self, exact, near):
        if not near:
            return exact
        self.near += 1
        if self.forced:
            return self.forced.pop(0)
        return exact


def integer_part(x):
    return math.trunc(x)


def near_half_step(x):
    """x = value*255 + 0.5: is it within rounding of an integer?"""
    return abs(x - round(x)) < NEAR


def texture_stage(mode, coord, texel=None):
    """(value, discard) of a texture stage: the texel sampled (r, g, b, a in
    0..1) for the 2-D modes, the white default texture without one."""
    if mode in (1, 2):
        return (list(texel) if texel is not None else [1.0, 1.0, 1.0, 1.0]), False
    if mode == 3:
        return [1.0, 1.0, 1.0, 1.0], False
    if mode == 4:
        return [clamp(x, 0.0, 1.0) for x in coord], False
    if mode == 5:
        return [0.0, 0.0, 0.0, 0.0], any(x < 0.0 for x in coord)
    return [0.0, 0.0, 0.0, 0.0], False


def run(case, d):
    p = case["program"]
    regs = [[0.0, 0.0, 0.0, 0.0] for _ in range(16)]
    discard = False
    for i in range(4):
        mode = (p["tex_modes"] >> (5 * i)) & 31
        value, clip = texture_stage(mode, case["tex"][i], case.get("texels", [None] * 4)[i])
        regs[REG_T0 + i] = value
        discard = discard or clip
    if discard:
        return None
    fog = unpack(p["fog"])
    fog[3] *= 1.0 - clamp(case["fog"], 0.0, 1.0)
    regs[REG_FOG] = fog
    regs[REG_V0] = [clamp(x, 0.0, 1.0) for x in unpack(case["diffuse"])]
    regs[REG_V1] = [clamp(x, 0.0, 1.0) for x in unpack(case["specular"])]
    regs[REG_R0] = [0.0, 0.0, 0.0, regs[REG_T0][3]]

    def rgb_input(byte):
        r = regs[byte & 15]
        src = [r[3]] * 3 if byte & 16 else r[:3]
        return [input_map(x, (byte >> 5) & 7) for x in src]

    def alpha_input(byte):
        r = regs[byte & 15]
        return input_map(r[3] if byte & 16 else r[2], (byte >> 5) & 7)

    def four(word):
        return (word >> 24) & 255, (word >> 16) & 255, (word >> 8) & 255, word & 255

    stages = min(p["combiners"] & 0xFF, 8)
    for s in range(stages):
        regs[REG_C0] = unpack(p["c0"][s])
        regs[REG_C1] = unpack(p["c1"][s])
        r0a = regs[REG_R0][3]
        if p["combiners"] & 0x100:
            mux = d.decide(r0a >= 0.5, abs(r0a - 0.5) * 255.0 < NEAR)
        else:
            x = r0a * 255.0 + 0.5
            mux = d.decide(integer_part(x) % 2 != 0, near_half_step(x))

        ro = p["rgb_out"][s]
        a, b, c, dd = (rgb_input(x) for x in four(p["rgb_in"][s]))
        if ro & (1 << 13):
            ab = [sum(a[k] * b[k] for k in range(3))] * 3
        else:
            ab = [a[k] * b[k] for k in range(3)]
        if ro & (1 << 12):
            cd = [sum(c[k] * dd[k] for k in range(3))] * 3
        else:
            cd = [c[k] * dd[k] for k in range(3)]
        if ro & (1 << 14):
            total = list(cd) if mux else list(ab)
        else:
            total = [ab[k] + cd[k] for k in range(3)]
        m = (ro >> 15) & 7
        ab = [output_map(x, m) for x in ab]
        cd = [output_map(x, m) for x in cd]
        total = [output_map(x, m) for x in total]

        ao = p["alpha_out"][s]
        aa, ba, ca, da = (alpha_input(x) for x in four(p["alpha_in"][s]))
        aab, acd = aa * ba, ca * da
        if ao & (1 << 14):
            asum = acd if mux else aab
        else:
            asum = aab + acd
        am = (ao >> 15) & 7
        aab, acd, asum = output_map(aab, am), output_map(acd, am), output_map(asum, am)

        def put_rgb(dest, v):
            if dest in WRITABLE:
                regs[dest][0:3] = list(v)

        def put_alpha(dest, v):
            if dest in WRITABLE:
                regs[dest][3] = v

        put_rgb(ro & 15, cd)
        put_rgb((ro >> 4) & 15, ab)
        put_rgb((ro >> 8) & 15, total)
        put_alpha(ao & 15, acd)
        put_alpha((ao >> 4) & 15, aab)
        put_alpha((ao >> 8) & 15, asum)
        if ro & (1 << 18):
            put_alpha(ro & 15, cd[2])
        if ro & (1 << 19):
            put_alpha((ro >> 4) & 15, ab[2])

    abcd, efg = p["final_abcd"], p["final_efg"]
    if abcd or efg:
        regs[REG_C0] = unpack(p["final_c0"])
        regs[REG_C1] = unpack(p["final_c1"])
        v1 = regs[REG_V1][:3]
        if efg & 0x40:
            v1 = [1.0 - clamp(x, 0.0, 1.0) for x in v1]
        r0 = regs[REG_R0][:3]
        if efg & 0x20:
            r0 = [1.0 - clamp(x, 0.0, 1.0) for x in r0]
        total = [v1[k] + r0[k] for k in range(3)]
        if efg & 0x80:
            total = [clamp(x, 0.0, 1.0) for x in total]
        regs[REG_SUM] = total + [0.0]
        e = [clamp(x, 0.0, 1.0) for x in rgb_input((efg >> 24) & 255)]
        f = [clamp(x, 0.0, 1.0) for x in rgb_input((efg >> 16) & 255)]
        regs[REG_EF] = [e[k] * f[k] for k in range(3)] + [0.0]
        a, b, c, dd = ([clamp(x, 0.0, 1.0) for x in rgb_input(x)] for x in four(abcd))
        colour = [clamp(a[k] * b[k] + (1.0 - a[k]) * c[k] + dd[k], 0.0, 1.0) for k in range(3)]
        alpha = clamp(alpha_input((efg >> 8) & 255), 0.0, 1.0)
    else:
        colour = [clamp(x, 0.0, 1.0) for x in regs[REG_R0][:3]]
        alpha = clamp(regs[REG_R0][3], 0.0, 1.0)

    func = case["alpha_func"]
    if func >= 9:
        func = 0
    ref = case["alpha_ref"] & 255
    x = alpha * 255.0 + 0.5
    av = integer_part(x)
    tests = {1: lambda: False, 2: lambda: av < ref, 3: lambda: av == ref, 4: lambda: av <= ref,
             5: lambda: av > ref, 6: lambda: av != ref, 7: lambda: av >= ref}
    if func in tests:
        passed = d.decide(tests[func](), near_half_step(x) and func != 1)
        if not passed:
            return None
    return tuple(colour)


def evaluate(case):
    first = Decisions()
    outcome = run(case, first)
    if first.near == 0:
        return [outcome]
    outcomes = set()
    for forced in itertools.product([False, True], repeat=min(first.near, 8)):
        outcomes.add(run(case, Decisions(forced)))
    return sorted(outcomes, key=lambda o: (o is None, o))

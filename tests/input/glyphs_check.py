#!/usr/bin/python3
"""The runtime's key-cap painting against glyphs_reference.py: caps of every
labelled key, unlabelled keys and the five mouse buttons at many sizes and
bands (each pixel exact), then whole atlases with random glyph cells, ink and
bindings (the bands, the unbound icons kept, the count of cells painted).

    glyphs_check.py DRIVER [SEED]"""

import os
import random
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glyphs_reference as ref  # noqa: E402

driver = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 5)
tmp = tempfile.mkdtemp(prefix="glyphs-check-")
failures = []

LABELLED = [k for k in range(304) if ref.label(k, False)]
MOUSE = [288, 289, 290, 291, 292]
UNLABELLED = [0, 27, 127, 266, 284, 293, 303]


def caps_cases():
    cases = []
    for key in LABELLED + MOUSE * 6 + UNLABELLED:
        w, h = rng.choice([(32, 32), (24, 24), (48, 40), (64, 64)])
        if rng.random() < 0.5:
            w, h = rng.randint(3, 72), rng.randint(3, 72)
        top = rng.choice([0.0, 0.125, rng.uniform(0, 0.4)])
        bottom = rng.choice([1.0, 0.875, rng.uniform(0.6, 1)])
        cases.append((w, h, key, top, bottom))
    # Small caps: CTRL drawn less than 7 pixels high becomes CTL.
    cases += [(s, s, 262, 0.0, 1.0) for s in (6, 10, 14, 20, 30, 40)]
    return cases


def check_caps():
    cases = caps_cases()
    out = os.path.join(tmp, "caps.raw")
    text = "".join("%d %d %d %.17g %.17g\n" % c for c in cases)
    subprocess.run([driver, "caps", out], input=text.encode(), check=True)
    data = np.fromfile(out, np.uint32)
    at = 0
    for w, h, key, top, bottom in cases:
        got = data[at:at + w * h].reshape(h, w)
        at += w * h
        want = ref.keycap(w, h, key, top, bottom)
        bad = np.count_nonzero(got != want)
        if bad:
            y, x = np.argwhere(got != want)[0]
            failures.append("cap %dx%d key %d band %.3f-%.3f: %d pixels differ, first (%d,%d) %08x != %08x"
                            % (w, h, key, top, bottom, bad, x, y, got[y, x], want[y, x]))
    assert at == len(data), "the driver wrote %d pixels, %d expected" % (len(data), at)
    return len(cases)


def random_atlas(width, height, count):
    atlas = np.array([rng.getrandbits(24) for _ in range(width * height)], np.uint32).reshape(height, width)
    rects = np.zeros((count, 4), np.float32)
    for i in range(count):
        if rng.random() < 0.1:
            continue   # an empty cell
        x0, y0 = rng.randint(0, width - 2), rng.randint(0, height - 2)
        x1, y1 = rng.randint(x0 + 1, min(width, x0 + 70)), rng.randint(y0 + 1, min(height, y0 + 70))
        # Fractions that are not whole pixels test the rounding of the cell.
        fudge = rng.choice([0.0, 0.00002, -0.00002, 0.3 / width])
        rects[i] = [x0 / width + fudge, y0 / height, x1 / width, y1 / height - fudge]
        rects[i] = np.clip(rects[i], 0, 1)
        rects[i][2] = max(rects[i][2], rects[i][0])
        rects[i][3] = max(rects[i][3], rects[i][1])
    # Ink (alpha above 0x80) in a band of rows of some cells.
    for i in range(count):
        c = ref.cell(rects[i], width, height)
        if not c or rng.random() < 0.3:
            continue
        x0, y0, x1, y1 = c
        a, b = sorted(rng.randint(y0, y1 - 1) for _ in range(2))
        alpha = rng.choice([0x81, 0xFF, 0xC0])
        atlas[a:b + 1, x0:x1] |= np.uint32(alpha << 24)
        if rng.random() < 0.5:
            atlas[y0:y1, x0:x1] |= np.uint32(0x80000000)   # alpha 0x80 is no ink
    return atlas, rects


def check_atlases():
    for n in range(6):
        width, height = rng.choice([(256, 256), (300, 180), (128, 512)])
        count = rng.choice([300, 274, 256, 200, 80])
        atlas, rects = random_atlas(width, height, count)
        keys = [rng.choice(LABELLED + MOUSE) if rng.random() < 0.8 else -1 for _ in range(24)]
        src, rect_file, out = (os.path.join(tmp, "atlas%d.%s" % (n, e)) for e in ("raw", "rects", "out"))
        atlas.tofile(src)
        rects.tofile(rect_file)
        r = subprocess.run([driver, "atlas", str(width), str(height), src, rect_file, ",".join(map(str, keys)), out],
                           check=True, capture_output=True, text=True)
        want, painted = ref.paint(atlas, rects, keys)
        got = np.fromfile(out, np.uint32).reshape(height, width)
        if int(r.stdout) != painted:
            failures.append("atlas %d: %s cells painted, %d expected" % (n, r.stdout.strip(), painted))
        bad = np.count_nonzero(got != want)
        if bad:
            y, x = np.argwhere(got != want)[0]
            failures.append("atlas %d: %d pixels differ, first (%d,%d) %08x != %08x" % (n, bad, x, y, got[y, x], want[y, x]))


caps = check_caps()
check_atlases()
for f in failures[:20]:
    print(f)
print("%d caps and 6 atlases, %d failures" % (caps, len(failures)))
sys.exit(1 if failures else 0)

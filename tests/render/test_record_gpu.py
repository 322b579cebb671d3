#!/usr/bin/python3
"""The post passes on the GPU against python references of their formulas.

sharpen: a 64 x 48 back buffer with a soft vertical edge (four columns of
uneven mid-tones between two flat halves, different in each channel) goes
through the renderer with sharpening off and at 100 and 40. Off must give the back
buffer byte for byte; on, every pixel must be within 2 of the
contrast-adaptive sharpening formula computed here (3 x 3 neighbourhood
clamped to the image, peak -1 / (8 - 3 level / 100)).

glass: a 64 x 48 back buffer of 4-pixel vertical stripes under one HUD glass
panel. The reference copies the blur region (the panel rectangle grown by
the radius), blurs it horizontally and then vertically (Gaussian weights,
texels clamped to the region, each pass stored as 8-bit), and draws the
rounded, tinted, rimmed box over the frame with its coverage as alpha.
Inside the panel rectangle every pixel must be within 3; outside it the
picture must be the back buffer byte for byte.

usage: test_record_gpu.py RECORD_DRIVER OUT_DIR sharpen|glass
"""
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

W, H = 64, 48


def to_words(rgb):
    rgb = rgb.astype(np.uint32)
    return (0xFF000000 | rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]).astype("<u4")


def to_rgb(words):
    return np.stack([(words >> 16) & 255, (words >> 8) & 255, words & 255], axis=-1).astype(np.int64)


def render(driver, out_dir, name, args, back_buffer):
    src, dst = os.path.join(out_dir, name + ".in"), os.path.join(out_dir, name + ".out")
    to_words(back_buffer).tofile(src)
    subprocess.run([driver] + args + [str(W), str(H), src, dst], check=True)
    got = to_rgb(np.fromfile(dst, dtype="<u4").reshape(H, W))
    Image.fromarray(got.astype(np.uint8)).resize((W * 4, H * 4), Image.NEAREST).save(
        os.path.join(out_dir, name + ".png"))
    return got


def quantise(x):
    return np.rint(np.clip(x, 0, 1) * 255) / 255


# ---- sharpening ----

def edge():
    left, right = np.array([60, 200, 90]), np.array([180, 70, 150])
    img = np.zeros((H, W, 3), dtype=np.int64)
    soft = {28: 0.15, 29: 0.5, 30: 0.7, 31: 0.95}   # uneven steps: every column near the edge sharpens
    for x in range(W):
        img[:, x] = np.rint(left + (right - left) * soft.get(x, 0 if x < 28 else 1))
    return img


def sharpen_reference(img, level):
    peak = -1.0 / (8.0 - 3.0 * min(level, 100) / 100.0)
    p = np.pad(img / 255.0, ((1, 1), (1, 1), (0, 0)), mode="edge")

    def at(dx, dy):
        return p[1 + dy:1 + dy + H, 1 + dx:1 + dx + W]

    a, b, c = at(-1, -1), at(0, -1), at(1, -1)
    d, e, f = at(-1, 0), at(0, 0), at(1, 0)
    g, h, i = at(-1, 1), at(0, 1), at(1, 1)
    mn = np.minimum.reduce([d, e, f, b, h])
    mn = mn + np.minimum(mn, np.minimum.reduce([a, c, g, i]))
    mx = np.maximum.reduce([d, e, f, b, h])
    mx = mx + np.maximum(mx, np.maximum.reduce([a, c, g, i]))
    amp = np.sqrt(np.clip(np.minimum(mn, 2.0 - mx) / np.maximum(mx, 1.0 / 1024.0), 0, 1))
    w = amp * peak
    return np.rint(np.clip((e + w * (b + d + f + h)) / (1 + 4 * w), 0, 1) * 255).astype(np.int64)


def check_sharpen(driver, out_dir):
    img, bad = edge(), 0
    off = render(driver, out_dir, "sharpen0", ["sharpen", "0"], img)
    if not np.array_equal(off, img):
        bad += 1
        print("sharpening off: %d pixels differ from the back buffer" % int(np.any(off != img, axis=-1).sum()))
    for level in (100, 40):
        got, want = render(driver, out_dir, "sharpen%d" % level, ["sharpen", str(level)], img), sharpen_reference(img, level)
        worst = int(np.abs(got - want).max())
        moved = int(np.any(want != img, axis=-1).sum())
        print("sharpening %d: %d pixels sharpened, largest difference from the reference %d" % (level, moved, worst))
        if worst > 2 or moved < 2 * H:
            bad += 1
    return bad


# ---- glass ----

PANEL = (10.5, 8.25, 50.5, 40.0, 4.0, 6.0, 0x60FFFFFF, 0x70FFFFFF)


def stripes():
    img = np.zeros((H, W, 3), dtype=np.int64)
    for x in range(W):
        img[:, x] = (200, 40, 40) if x // 4 % 2 else (30, 160, 220)
    return img


def colour(argb):
    return np.array([(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24]) / 255.0


def glass_reference(img, panel):
    x0f, y0f, x1f, y1f, blur, corner, tint, rim_colour = panel
    x0, y0 = max(math.floor(x0f), 0), max(math.floor(y0f), 0)
    x1, y1 = min(math.ceil(x1f), W), min(math.ceil(y1f), H)
    r = 1 if not blur > 1 else 64 if blur > 64 else int(math.floor(blur + 0.5))
    rx0, ry0, rx1, ry1 = max(x0 - r, 0), max(y0 - r, 0), min(x1 + r, W), min(y1 + r, H)
    sigma = max(r / 2.0, 0.5)
    weights = [math.exp(-0.5 * i * i / (sigma * sigma)) for i in range(-r, r + 1)]
    total = sum(weights)
    src = img / 255.0

    def blur_pass(a, dx, dy):
        out = np.zeros_like(a)
        for y in range(ry0, ry1):
            for x in range(rx0, rx1):
                s = np.zeros(3)
                for k, i in enumerate(range(-r, r + 1)):
                    qx, qy = min(max(x + dx * i, rx0), rx1 - 1), min(max(y + dy * i, ry0), ry1 - 1)
                    s += a[qy, qx] * weights[k]
                out[y, x] = s / total
        return quantise(out)

    blurred = blur_pass(blur_pass(src, 1, 0), 0, 1)
    want = src.copy()
    t_col, r_col = colour(tint), colour(rim_colour)
    cx, cy, hx, hy = (x0f + x1f) / 2, (y0f + y1f) / 2, (x1f - x0f) / 2, (y1f - y0f) / 2
    rad = min(corner, hx, hy)
    for y in range(y0, y1):
        for x in range(x0, x1):
            qx, qy = abs(x - cx) - (hx - rad), abs(y - cy) - (hy - rad)
            d = math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - rad
            cover = min(max(0.5 - d, 0), 1)
            if cover <= 0:
                continue
            t = min(max((y - y0f) / max(y1f - y0f, 1), 0), 1)
            c = blurred[y, x]
            c = c + (t_col[:3] - c) * min(max(t_col[3] * (1.2 - 0.4 * t), 0), 1)
            rim = min(max(1 + (d + 0.5) / 1.0, 0), 1)
            c = c + (r_col[:3] - c) * (r_col[3] * rim * (1 - 0.5 * t))
            want[y, x] = c * cover + src[y, x] * (1 - cover)
    return np.rint(want * 255).astype(np.int64), (x0, y0, x1, y1)


def check_glass(driver, out_dir):
    img = stripes()
    args = ["glass"] + ["%g" % v for v in PANEL[:6]] + ["%08x" % v for v in PANEL[6:]]
    got = render(driver, out_dir, "glass", args, img)
    want, (x0, y0, x1, y1) = glass_reference(img, PANEL)
    inside = np.zeros((H, W), dtype=bool)
    inside[y0:y1, x0:x1] = True
    worst = int(np.abs(got - want)[inside].max())
    outside_off = int(np.any(got != img, axis=-1)[~inside].sum())
    changed = int(np.any(want != img, axis=-1).sum())
    print("glass: %d pixels under the panel, largest difference from the reference %d inside; "
          "%d pixels outside differ from the back buffer" % (changed, worst, outside_off))
    return 1 if worst > 3 or outside_off or changed < 500 else 0


def main():
    driver, out_dir, which = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out_dir, exist_ok=True)
    bad = check_sharpen(driver, out_dir) if which == "sharpen" else check_glass(driver, out_dir)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

"""The key caps of the button icons, evaluated here from their description
for the tests that hold the runtime's painting to it (glyphs_check.py, the
atlas title): the cell of a glyph, the ink band, the labels, the caps of keys
and mouse buttons drawn from signed distances into a float32 canvas, and the
painting of a whole atlas. Arithmetic is in double precision like the
runtime's; the canvas holds single-precision values. Pixels are uint32
0xAARRGGBB, rows top to bottom."""

import math

import numpy as np

LIGHT, DARK, RED = (245, 245, 245), (24, 24, 24), (200, 16, 46)

FONT = {
    "A": "062046 1333", "B": "0006 0030414233 033344453606", "C": "4130100105163645",
    "D": "0006 003041453606", "E": "40000646 0333", "F": "400006 0333", "G": "41301001051636454323",
    "H": "0006 4046 0343", "I": "0040 2026 0646", "J": "204045361605", "K": "0006 4004 1346",
    "L": "000646", "M": "0600234046", "N": "06004640", "O": "103041453616050110",
    "P": "06003041423303", "Q": "103041453616050110 2446", "R": "06003041423303 2346",
    "S": "413010010213334445361605", "T": "0040 2026", "U": "000516364540", "V": "002640",
    "W": "0016233640", "X": "0046 4006", "Y": "002340 2326", "Z": "00400646",
    "0": "103041453616050110 4105", "1": "1120 2026 0646", "2": "01103041420646",
    "3": "01103041423313 334445361605", "4": "36300444", "5": "400002324345361605",
    "6": "30100105163645443303", "7": "004026", "8": "103041423313020110 133344453616050413",
    "9": "16364541301001021343", "-": "1333", "/": "0640", "=": "0242 0444", ";": "2222 2516",
    "[": "30101636", ",": "2516", "]": "10303616", ".": "2626", "\\": "0046", "'": "2022", "`": "1021",
    "\x01": "2026 022042", "\x02": "2026 042644", "\x03": "0343 210325", "\x04": "0343 214325",
}
OTHER = "0110304142332324 2626"
SYMBOLS = {260: "4084646828240440", 261: "4084646828240440", 13: "717515 331537", 9: "0464 426446 8187",
           8: "042181872704 4365 6345", 32: "13167673"}

# (glyph, control, label) of the 28 button icons.
ICONS = [(253, 10, "X"), (252, 8, "A"), (251, 9, "B"), (244, 11, "Y"), (250, 12, "Black"), (239, 13, "White"),
         (245, 4, "Start"), (241, 5, "Back"), (243, 14, "left trigger"), (254, 15, "right trigger"),
         (242, 6, "left stick click"), (240, 7, "right stick click"), (246, 2, "D-pad left"),
         (247, 0, "D-pad up"), (248, 3, "D-pad right"), (249, 1, "D-pad down"),
         (256, 15, "right trigger D (es/fr/it)"), (257, 14, "left trigger I (es)"),
         (259, 14, "left trigger G (fr)"), (258, 14, "left trigger S (it)"),
         (260, 6, "left stick click I (es)"), (261, 6, "left stick click G (fr)"),
         (273, 6, "left stick click S (it)"), (272, 7, "right stick click D (es/fr/it)"),
         (79, 8, "large A"), (73, 11, "large Y"), (65, 10, "large X"), (6, 9, "large B")]


def label(key, short):
    named = {32: ("SPACE", "SPC"), 13: ("ENTER", "ENT"), 8: ("BKSP", "BS"), 9: ("TAB", "TAB"),
             260: ("SHIFT", "SHF"), 261: ("SHIFT", "SHF"), 262: ("CTRL", "CTL"), 263: ("CTRL", "CTL"),
             264: ("ALT", "ALT"), 265: ("ALT", "ALT")}
    if key in named:
        return named[key][1 if short else 0]
    if 256 <= key <= 259:
        return chr(key - 255)
    if 272 <= key <= 283:
        return "F%d" % (key - 271)
    if ord("a") <= key <= ord("z"):
        return chr(key).upper()
    if ord("0") <= key <= ord("9") or (0 < key < 128 and chr(key) in "-=[]\\;',./`"):
        return chr(key)
    return None


def polylines(text):
    """The polylines of a stroke text as lists of (x, y) grid points."""
    return [[(int(p[i]), int(p[i + 1])) for i in range(0, len(p), 2)] for p in text.split()]


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.rgba = np.zeros((h, w, 4), np.float32)
        ys, xs = np.mgrid[0:h, 0:w]
        self.x = xs.astype(np.float64) + 0.5
        self.y = ys.astype(np.float64) + 0.5

    def fill(self, distance, colour, second=None):
        d = distance(self.x, self.y)
        if second is not None:
            d = np.maximum(d, second(self.x, self.y))
        cov = np.minimum(1.0, 0.5 - d)
        on = cov > 0
        col = [colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0, 1.0]
        for k in range(4):
            c = self.rgba[:, :, k].astype(np.float64)
            new = c * (1.0 - cov) + col[k] * cov
            self.rgba[:, :, k] = np.where(on, new, c).astype(np.float32)

    def pixels(self):
        a = self.rgba[:, :, 3].astype(np.float64)
        alpha = np.minimum(np.floor(255.0 * a + 0.5), 255).astype(np.int64)
        out = alpha << 24
        safe = np.where(alpha > 0, a, 1.0)
        for k, shift in ((0, 16), (1, 8), (2, 0)):
            c = np.floor(255.0 * self.rgba[:, :, k].astype(np.float64) / safe + 0.5)
            out |= np.minimum(c, 255).astype(np.int64) << shift
        return np.where(alpha > 0, out, 0).astype(np.uint32)


def box(cx, cy, hw, hh, r):
    def distance(x, y):
        qx = np.abs(x - cx) - hw + r
        qy = np.abs(y - cy) - hh + r
        ox, oy = np.maximum(qx, 0.0), np.maximum(qy, 0.0)
        return np.minimum(np.maximum(qx, qy), 0.0) + np.sqrt(ox * ox + oy * oy) - r
    return distance


def sharp_box(x0, y0, x1, y1):
    return box((x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, 0.0)


def strokes(segments, half_width):
    def distance(x, y):
        d = np.full(x.shape, 1e9)
        for ax, ay, bx, by in segments:
            pax, pay, bax, bay = x - ax, y - ay, bx - ax, by - ay
            dd = bax * bax + bay * bay
            t = np.minimum(1.0, np.maximum(0.0, (pax * bax + pay * bay) / dd)) if dd > 0 else 0.0
            dx, dy = pax - bax * t, pay - bay * t
            d = np.minimum(d, np.sqrt(dx * dx + dy * dy))
        return d - half_width
    return distance


def segments_of(text, x0, kx, sx, y0, sy):
    """Grid point (gx, gy) at (x0 + (kx + gx) sx, y0 + gy sy); one point is a dot."""
    out = []
    for line in polylines(text):
        pts = [(x0 + (kx + gx) * sx, y0 + gy * sy) for gx, gy in line]
        if len(pts) == 1:
            out.append((pts[0][0], pts[0][1], pts[0][0], pts[0][1]))
        out += [(a[0], a[1], b[0], b[1]) for a, b in zip(pts, pts[1:])]
    return out


def keycap(w, h, key, top, bottom):
    """The w x h cell of key as uint32 pixels."""
    cv = Canvas(w, h)
    border = max(1.0, 0.04 * w)
    iw = w - 2 * border
    bh = h * (bottom - top) - border
    cx, cy = w / 2.0, h * (top + bottom) / 2
    if 288 <= key <= 292:
        bh = bh * 0.98
        d = min(iw, 0.66 * bh)
        e = d / 0.66 if iw < 0.66 * bh else bh
        body = box(cx, cy, d / 2, e / 2, min(0.48 * d, min(d / 2, e / 2)))
        cv.fill(body, LIGHT)
        b3 = max(1.0, 0.085 * d)
        ihw, ihh = d / 2 - b3, e / 2 - b3
        inner = box(cx, cy, ihw, ihh, min(0.48 * d - b3, min(ihw, ihh)))
        cv.fill(inner, DARK)
        top_y, left, right = cy - e / 2, cx - d / 2, cx + d / 2
        line = top_y + 0.44 * e
        if key == 288:
            cv.fill(sharp_box(left - 2, top_y - 2, cx, line), RED, inner)
        if key == 290:
            cv.fill(sharp_box(cx, top_y - 2, right + 2, line), RED, inner)
        cv.fill(strokes([(cx, top_y, cx, line), (left, line, right, line)], 0.5 * b3), LIGHT, body)
        wheel = [(cx, top_y + 0.13 * e, cx, top_y + 0.29 * e)]
        cv.fill(strokes(wheel, 0.6 * b3 + 0.1 * d), DARK)
        cv.fill(strokes(wheel, 0.1 * d), RED if key == 289 else LIGHT)
        if key in (291, 292):
            x, hw = left + 1.9 * b3, max(0.8, 0.07 * d)
            cv.fill(strokes([(x, line + 0.07 * e, x, line + 0.17 * e)], hw), RED if key == 292 else LIGHT)
            cv.fill(strokes([(x, line + 0.24 * e, x, line + 0.34 * e)], hw), RED if key == 291 else LIGHT)
        return cv.pixels()

    k = min(iw, bh)
    text = label(key, False) or "?"
    cap_w = iw if key == 32 or len(text) > 2 else k
    cv.fill(box(cx, cy, cap_w / 2, k / 2, min(0.22 * k, min(cap_w / 2, k / 2))), LIGHT)
    b2 = max(1.0, 0.075 * k)
    fw, fh = cap_w / 2 - b2, k / 2 - b2
    cv.fill(box(cx, cy, fw, fh, min(0.22 * k - b2, min(fw, fh))), DARK)
    if key in SYMBOLS:
        sh = 0.56 * k
        sw = 0.62 * cap_w if key == 32 else 0.56 * k
        segs = segments_of(SYMBOLS[key], cx - sw / 2, 0.0, sw / 8, cy - sh / 2, sh / 8)
        cv.fill(strokes(segs, max(0.6, 0.05 * (0.56 * k))), LIGHT)
        return cv.pixels()
    available = cap_w - 2 * b2 - 0.16 * k
    bound = k * (0.52 if len(text) == 1 else 0.42) / 7.1
    scale = lambda n: min(available / (4.0 * n + 1.6 * (n - 1.0) + 1.1), bound)
    s = scale(len(text))
    if 6 * s < 7:
        text = label(key, True) or "?"
        s = scale(len(text))
    n = len(text)
    start = cx - (4.0 * n + 1.6 * (n - 1.0)) * s / 2
    cy0 = cy - 3 * s
    segs = []
    for i, ch in enumerate(text):
        segs += segments_of(FONT.get(ch, OTHER), start, 5.6 * i, s, cy0, s)
    cv.fill(strokes(segs, max(0.6, 0.55 * s)), LIGHT)
    return cv.pixels()


def cell(rect, width, height):
    """(x0, y0, x1, y1) of a float32 rect, or None when empty."""
    u0, v0, u1, v1 = (float(np.float32(v)) for v in rect)
    x0 = math.floor(u0 * width + 0.0001)
    y0 = math.floor(v0 * height + 0.0001)
    x1 = min(math.ceil(u1 * width - 0.0001), width)
    y1 = min(math.ceil(v1 * height - 0.0001), height)
    return (x0, y0, x1, y1) if x1 > x0 and y1 > y0 else None


def ink_band(atlas, c):
    x0, y0, x1, y1 = c
    rows = np.nonzero(((atlas[y0:y1, x0:x1] >> 24) > 0x80).any(axis=1))[0]
    if len(rows) == 0:
        return None
    return (rows[0] / (y1 - y0), (rows[-1] + 1) / (y1 - y0))


def paint(atlas, rects, keys):
    """The atlas (H x W uint32) with key caps over the icons whose control has
    a key (keys: 24 codes, -1 none); returns (painted atlas, cells painted)."""
    height, width = atlas.shape
    cells = [cell(rects[g], width, height) if g < len(rects) else None for g, _, _ in ICONS]
    top, bottom = 1.0, 0.0
    for i in range(4):
        band = cells[i] and ink_band(atlas, cells[i])
        if band:
            top, bottom = min(top, band[0]), max(bottom, band[1])
    if not top < bottom:
        top, bottom = 0.0, 1.0
    bands = [(top, bottom)] * 24 + [(cells[i] and ink_band(atlas, cells[i])) or (0.0, 1.0) for i in range(24, 28)]
    out = atlas.copy()
    painted = 0
    for i, (g, control, _) in enumerate(ICONS):
        if keys[control] < 0 or not cells[i]:
            continue
        x0, y0, x1, y1 = cells[i]
        out[y0:y1, x0:x1] = keycap(x1 - x0, y1 - y0, keys[control], *bands[i])
        painted += 1
    return out, painted

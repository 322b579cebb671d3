"""The demo title's frames computed here, apart from the renderer: the scene
of tests/titles/demo/demo.h and demo.c transcribed, its geometry projected
and covered with numpy (pixel centres inside the triangles, nearest depth
winning), the colours of the lit cube from the lighting formula, those of
the vertex program and the pixel shader through the CPU combiner reference
(tests/render/combiner_reference.py), and the textures decoded by the
references of tests/render/texture_reference.py (DXT through Pillow).

    picture = frame(n, stick=(0, 0))
    picture.rgb        H x W x 3 of ints
    picture.care       where the picture is certain: False within EDGE pixels
                       of a mesh's triangle edges
    picture.tolerance  per pixel, the largest difference allowed per channel
    picture.parts      {name: mask} of what each part covers

clear_only(n) is the frame without draws: the clears alone."""
import os
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "render"))
import combiner_reference  # noqa: E402
from texture_reference import REFERENCE_16, decode_dxt  # noqa: E402

W, H = 640, 480
BACKGROUND, FLOOR, FLOOR_Y, COUNTER_BIT = 0x1C2433, 0x2E3B33, 432, 0xE8E8E8
STRIP_X, STRIP_Y, STRIP_STEP, TEXTURE_SIZE = 32, 32, 80, 64
TARGET_X, TARGET_Y, TARGET_CLEAR, TARGET_QUAD = 480, 32, 0x2850A0, 0xF0C040
GLASS_ALPHA, GLASS_RGB, GLASS_W, GLASS_H = 0x80, 0xFF7020, 160, 48
CUBE_HALF, OCTAHEDRON_RADIUS = 0.6, 0.9
OCTAHEDRON_COLOURS = [0xFFE04040, 0xFF40E040, 0xFF4040E0, 0xFFE0E040, 0xFFE040E0, 0xFF40E0E0, 0xFFF09030,
                      0xFF9030F0]
LIGHT_DIFFUSE, LIGHT_AMBIENT, LIGHT_DIRECTION = (1.0, 0.95, 0.85), (0.15, 0.15, 0.15), (0.5, -0.7, 0.6)
MATERIAL_DIFFUSE, MATERIAL_AMBIENT, MATERIAL_EMISSIVE = (0.35, 0.65, 1.0), (0.35, 0.65, 1.0), (0.02, 0.02, 0.05)
AMBIENT = 0x26 / 255.0
TINT = (1.0, 0.85, 0.7, 1.0)

EDGE = 0.75   # pixels of a mesh edge whose coverage is left open
# Allowed differences per channel: 8-bit rounding of the GPU against the
# formulas here (lighting and the vertex program in single precision), the
# blend, and DXT decoders that round interpolated colours their own way.
TOLERANCE = {"exact": 0, "blend": 1, "lit": 2, "program": 2, "dxt": 2}


def rgb(c):
    return np.array([(c >> 16) & 255, (c >> 8) & 255, c & 255])


def pack(v):
    """renderer_pack_colour of one channel: 0 unless above 0, 255 from 1, else
    the integer part of 255 v + 0.5."""
    return 0 if not v > 0 else 255 if v >= 1 else int(255 * v + 0.5)


# ---- matrices (row vectors, as the game's Direct3D) ----

def rotation(axis, angle):
    c, s = np.cos(angle), np.sin(angle)
    m = np.eye(4)
    i, j = (1, 2) if axis == 0 else (0, 2) if axis == 1 else (0, 1)
    m[i, i] = m[j, j] = c
    m[i, j], m[j, i] = (-s, s) if axis == 1 else (s, -s)
    return m


def translation(x, y, z):
    m = np.eye(4)
    m[3, :3] = (x, y, z)
    return m


def view_projection(stick):
    ys, zf, zn = 2.41421356, 20.0, 1.0
    projection = np.array([[ys * 0.75, 0, 0, 0], [0, ys, 0, 0], [0, 0, zf / (zf - zn), 1],
                           [0, 0, -zn * zf / (zf - zn), 0]])
    shift = np.eye(4)
    shift[3, 0], shift[3, 1] = 2.0 * stick[0] / W, -2.0 * stick[1] / H
    return translation(0, 0, 6) @ projection @ shift


def cube_world(n):
    return rotation(0, 0.013 * n + 0.5) @ rotation(1, 0.021 * n) @ translation(-1.6, -0.55, 0)


def octahedron_world(n):
    return rotation(2, 0.017 * n + 0.3) @ rotation(1, -0.027 * n) @ translation(1.6, -0.55, 0)


# ---- meshes ----

CUBE_FACES = [((0, 0, -1), (1, 0, 0), (0, 1, 0)), ((0, 0, 1), (-1, 0, 0), (0, 1, 0)),
              ((1, 0, 0), (0, 0, 1), (0, 1, 0)), ((-1, 0, 0), (0, 0, -1), (0, 1, 0)),
              ((0, 1, 0), (1, 0, 0), (0, 0, 1)), ((0, -1, 0), (1, 0, 0), (0, 0, -1))]


def cube_triangles():
    """[(three corners, face normal)], clockwise seen from outside."""
    out = []
    for n, a, b in CUBE_FACES:
        n, a, b = np.array(n), np.array(a), np.array(b)
        corners = [CUBE_HALF * (n + u * a + v * b) for u, v in ((-1, 1), (1, 1), (1, -1), (-1, -1))]
        out.append(([corners[0], corners[1], corners[2]], n))
        out.append(([corners[0], corners[2], corners[3]], n))
    return out


def octahedron_triangles():
    """[(three corners, colour)] in the title's order."""
    out = []
    r = OCTAHEDRON_RADIUS
    for f in range(8):
        sx, sy, sz = (-1 if f & 1 else 1), (-1 if f & 2 else 1), (-1 if f & 4 else 1)
        a, b, c = np.array([sx * r, 0, 0]), np.array([0, sy * r, 0]), np.array([0, 0, sz * r])
        if sx * sy * sz < 0:
            b, c = c, b
        out.append(([a, b, c], OCTAHEDRON_COLOURS[f]))
    return out


def to_screen(points, matrix):
    """Corners through the matrix to (x, y, depth) in pixels (y down)."""
    p = np.hstack([np.array(points, dtype=np.float64), np.ones((len(points), 1))]) @ matrix
    ndc = p[:, :3] / p[:, 3:4]
    return np.stack([(ndc[:, 0] + 1) * W / 2, (1 - ndc[:, 1]) * H / 2, ndc[:, 2]], axis=1)


def cover(screen):
    """(inside, near an edge, depth) over the frame for a triangle that runs
    clockwise on the screen (a back face gives nothing)."""
    (x0, y0, z0), (x1, y1, z1), (x2, y2, z2) = screen
    area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0)
    empty = np.zeros((H, W), bool)
    if area <= 0:
        return empty, empty, None
    px, py = np.meshgrid(np.arange(W) + 0.5, np.arange(H) + 0.5)
    distances = []
    for (ax, ay), (bx, by) in (((x0, y0), (x1, y1)), ((x1, y1), (x2, y2)), ((x2, y2), (x0, y0))):
        length = np.hypot(bx - ax, by - ay)
        distances.append(((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / length)
    d = np.minimum.reduce(distances)
    # Barycentric weights of the three corners at the pixel centres; the
    # depth (z / w) is affine on the screen.
    l0 = ((x1 - px) * (y2 - py) - (y1 - py) * (x2 - px)) / area
    l1 = ((x2 - px) * (y0 - py) - (y2 - py) * (x0 - px)) / area
    depth = l0 * z0 + l1 * z1 + (1 - l0 - l1) * z2
    return d > EDGE, np.abs(d) <= EDGE, depth


def draw_mesh(picture, triangles, colours, part, tolerance):
    """Nearest depth wins among the mesh's front faces; pixels near any of
    their edges are left open."""
    best = np.full((H, W), np.inf)
    colour = np.zeros((H, W, 3), np.int64)
    near = np.zeros((H, W), bool)
    for screen, c in zip(triangles, colours):
        inside, edge, depth = cover(screen)
        if depth is None:
            continue
        near |= edge
        closer = inside & (depth < best)
        best[closer] = depth[closer]
        colour[closer] = c
    covered = np.isfinite(best)
    picture.rgb[covered] = colour[covered]
    picture.tolerance[covered] = tolerance
    picture.care[near] = False
    picture.parts[part] = covered | near


# ---- colours ----

def cube_colour(normal, world):
    n = np.append(np.array(normal, float), 0) @ world
    n = n[:3] / np.linalg.norm(n[:3])
    d = np.array(LIGHT_DIRECTION)
    ndl = max(0.0, float(np.dot(n, -d / np.linalg.norm(d))))
    out = []
    for k in range(3):
        v = MATERIAL_EMISSIVE[k] + AMBIENT * MATERIAL_AMBIENT[k]
        v += LIGHT_AMBIENT[k] * MATERIAL_AMBIENT[k] + ndl * LIGHT_DIFFUSE[k] * MATERIAL_DIFFUSE[k]
        out.append(pack(min(max(v, 0.0), 1.0)))
    return np.array(out)


def unpack_argb(c):
    return [((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, ((c >> 24) & 255) / 255.0]


def tint_program():
    """The title's pixel shader as a combiner program: R0 = V0 x C0 in
    colour and alpha, C0 the pixel-shader constant 0."""
    c0 = pack(TINT[3]) << 24 | pack(TINT[0]) << 16 | pack(TINT[1]) << 8 | pack(TINT[2])
    p = {k: [0] * 8 for k in ("rgb_in", "alpha_in", "rgb_out", "alpha_out", "c0", "c1")}
    p.update(combiners=1, final_abcd=0, final_efg=0, final_c0=0, final_c1=0, tex_modes=0, fog=0xFF000000,
             shadow_func=0)
    p["rgb_in"][0], p["alpha_in"][0], p["rgb_out"][0], p["alpha_out"][0] = 0x04010000, 0x14110000, 0xC0, 0xC0
    p["c0"] = [c0] * 8
    return p


def combined(program, diffuse, texel=None):
    """The combiner reference's colour in 8 bits (the first outcome)."""
    case = {"program": program, "diffuse": diffuse, "specular": 0, "tex": [[0.0] * 4] * 4, "fog": 0.0,
            "alpha_func": 0, "alpha_ref": 0, "texels": [texel, None, None, None]}
    outcome = combiner_reference.evaluate(case)[0]
    return np.array([int(round(255 * v)) for v in outcome])


def program_colour(vertex_colour, n):
    """The vertex program's o3 (the colour times constant 4), packed, then
    the pixel shader."""
    tint = (1.0, 0.8 + 0.2 * np.sin(0.05 * n), 1.0, 1.0)
    r, g, b, a = unpack_argb(vertex_colour)
    packed = [pack(min(max(v * t, 0.0), 1.0)) for v, t in zip((r, g, b, a), tint)]
    diffuse = packed[3] << 24 | packed[0] << 16 | packed[1] << 8 | packed[2]
    return combined(tint_program(), diffuse)


# ---- textures ----

def swizzle_free(f):
    """A 64 x 64 picture of texel values f(x, y)."""
    return np.array([[f(x, y) for x in range(TEXTURE_SIZE)] for y in range(TEXTURE_SIZE)], dtype=np.int64)


def argb_texel(x, y):
    checker = ((x >> 3) ^ (y >> 3)) & 1
    return 0xFF000000 | (40 + 3 * x) << 16 | (40 + 3 * y) << 8 | (220 if checker else 60)


def r5g6b5_texel(x, y):
    return (x >> 1) << 11 | y << 5 | ((x + y) >> 2 & 31)


def ring_texel(x, y):
    dx, dy = x - 32, y - 32
    d = dx * dx + dy * dy
    if x == y:
        return 0xFFF0F0F0
    return 0xFFE8A040 if 16 * 16 <= d < 28 * 28 else 0xFF305070


def rgb565(r, g, b):
    return r << 11 | g << 5 | b


def colour_block(bx, by, three):
    c0, c1 = rgb565(2 * bx, 4 * by, 31 - bx), rgb565(31 - 2 * by, 63 - 4 * bx, 2 * by)
    if c0 == c1:
        c1 ^= 0x0841
    if three != (c0 <= c1):
        c0, c1 = c1, c0
    ramp = [0, 2, 3, 1]   # c0, the two between, c1
    indices = 0
    for i in range(16):
        indices |= ramp[((i & 3) + (i >> 2) + 1) // 2 & 3] << (2 * i)
    return struct.pack("<HHI", c0, c1, indices)


def dxt_blocks(five):
    out = b""
    for by in range(16):
        for bx in range(16):
            if not five:
                out += colour_block(bx, by, (bx + by) % 3 == 0)
                continue
            indices = 0
            for i in range(16):
                indices |= ((3 * i + bx) & 7) << (3 * i)
            out += bytes([255 - 8 * bx, 8 * by]) + indices.to_bytes(6, "little") + colour_block(bx, by, False)
    return out


def rgba_to_argb(data):
    a = np.frombuffer(data, np.uint8).reshape(TEXTURE_SIZE, TEXTURE_SIZE, 4).astype(np.int64)
    return a[..., 3] << 24 | a[..., 0] << 16 | a[..., 1] << 8 | a[..., 2]


def textures():
    """The five strip textures as 64 x 64 ARGB pictures, with the tolerance
    of each: (name, picture, tolerance)."""
    return [
        ("swizzled A8R8G8B8", swizzle_free(argb_texel), "exact"),
        ("swizzled R5G6B5", swizzle_free(lambda x, y: REFERENCE_16[0x05](r5g6b5_texel(x, y))), "exact"),
        ("DXT1", rgba_to_argb(decode_dxt(b"DXT1", 64, 64, dxt_blocks(False))), "dxt"),
        ("DXT5", rgba_to_argb(decode_dxt(b"DXT5", 64, 64, dxt_blocks(True))), "dxt"),
        ("linear A8R8G8B8", swizzle_free(ring_texel), "exact"),
    ]


def argb_rgb(pictures):
    return np.stack([(pictures >> 16) & 255, (pictures >> 8) & 255, pictures & 255], axis=-1)


# ---- the frame ----

class Picture:
    def __init__(self):
        self.rgb = np.zeros((H, W, 3), np.int64)
        self.care = np.ones((H, W), bool)
        self.tolerance = np.zeros((H, W), np.int64)
        self.parts = {}


def clears(picture, n):
    picture.rgb[:, :] = rgb(BACKGROUND)
    picture.rgb[FLOOR_Y:, :] = rgb(FLOOR)
    for i in range(16):
        if n >> i & 1:
            picture.rgb[446:458, 16 + 18 * i:28 + 18 * i] = rgb(COUNTER_BIT)


def clear_only(n):
    p = Picture()
    clears(p, n)
    return p


def strip_bob(n):
    t = (n // 2) % 16
    return t if t < 8 else 16 - t


def paste(picture, name, x, y, colours, tolerance, keep=None):
    """A w x h block of colours with its top-left corner at (x, y), clipped to
    the frame; keep (a mask of the block) leaves the pixels below where it is
    False."""
    h, w = colours.shape[:2]
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, W), min(y + h, H)
    if x0 >= x1 or y0 >= y1:
        return
    block = colours[y0 - y:y1 - y, x0 - x:x1 - x]
    mask = np.ones(block.shape[:2], bool) if keep is None else keep[y0 - y:y1 - y, x0 - x:x1 - x]
    region = picture.rgb[y0:y1, x0:x1]
    region[mask] = block[mask]
    picture.tolerance[y0:y1, x0:x1][mask] = TOLERANCE[tolerance]
    covered = np.zeros((H, W), bool)
    covered[y0:y1, x0:x1] = mask
    picture.parts[name] = covered


def frame(n, stick=(0, 0)):
    p = Picture()
    clears(p, n)
    ox, oy = stick
    vp = view_projection(stick)

    world = cube_world(n)
    tris = cube_triangles()
    draw_mesh(p, [to_screen(t, world @ vp) for t, _ in tris], [cube_colour(normal, world) for _, normal in tris],
              "lit cube", TOLERANCE["lit"])
    world = octahedron_world(n)
    tris = octahedron_triangles()
    draw_mesh(p, [to_screen(t, world @ vp) for t, _ in tris], [program_colour(c, n) for _, c in tris],
              "vertex program", TOLERANCE["program"])

    # The strip: each texel through the default program (texture times the
    # white diffuse); the DXT1 quad's texels of alpha 128 or less fail the
    # alpha test.
    default = {k: [0] * 8 for k in ("rgb_in", "alpha_in", "rgb_out", "alpha_out", "c0", "c1")}
    default.update(combiners=1, final_abcd=0, final_efg=0, final_c0=0, final_c1=0, tex_modes=1, fog=0xFF000000,
                   shadow_func=0)
    default["rgb_in"][0], default["alpha_in"][0], default["rgb_out"][0], default["alpha_out"][0] = \
        0x08040000, 0x18141010, 0xC0, 0xC0
    for i, (name, texels, tolerance) in enumerate(textures()):
        colours = np.zeros(texels.shape + (3,), np.int64)
        for value in np.unique(texels):
            colours[texels == value] = combined(default, 0xFFFFFFFF, unpack_argb(int(value)))
        keep = (texels >> 24) > 0x80 if name == "DXT1" else None
        paste(p, name, STRIP_X + STRIP_STEP * i + ox, STRIP_Y + strip_bob(n) + oy, colours, tolerance, keep)

    # The alpha-blended quad over whatever is there.
    x, y = 24 + (3 * n) % 420 + ox, 72 + oy
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + GLASS_W, W), min(y + GLASS_H, H)
    a = GLASS_ALPHA / 255.0
    below = p.rgb[y0:y1, x0:x1].astype(np.float64)
    p.rgb[y0:y1, x0:x1] = np.rint(rgb(GLASS_RGB) * a + below * (1 - a)).astype(np.int64)
    p.tolerance[y0:y1, x0:x1] = np.maximum(p.tolerance[y0:y1, x0:x1], TOLERANCE["blend"])
    glass = np.zeros((H, W), bool)
    glass[y0:y1, x0:x1] = True
    p.parts["blended quad"] = glass

    # The render target: its clear and its quad, shown 1:1.
    target = np.zeros((64, 64, 3), np.int64)
    target[:, :] = rgb(TARGET_CLEAR)
    qx = 8 + n % 32
    target[20:44, qx:qx + 24] = rgb(TARGET_QUAD)
    paste(p, "render target", TARGET_X + ox, TARGET_Y + oy, target, "exact")
    return p

"""Xbox texture formats decoded for the tests, written from the formats'
bit layouts and not from the runtime's decoders: texel conversions by bit
replication, the swizzled texel order, and DXT blocks through Pillow reading
them as a DDS file.

The dictionaries map a format code to a function from a texel value to
32-bit ARGB (blue in the low byte)."""
import io
import struct


def e5(v):
    return (v << 3) | (v >> 2)


def e6(v):
    return (v << 2) | (v >> 4)


def argb(a, r, g, b):
    return a << 24 | r << 16 | g << 8 | b


REFERENCE_16 = {
    0x02: lambda v: argb(255 if v & 0x8000 else 0, e5(v >> 10 & 31), e5(v >> 5 & 31), e5(v & 31)),
    0x03: lambda v: argb(255, e5(v >> 10 & 31), e5(v >> 5 & 31), e5(v & 31)),
    0x04: lambda v: argb((v >> 12) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17),
    0x05: lambda v: argb(255, e5(v >> 11), e6(v >> 5 & 63), e5(v & 31)),
    0x1A: lambda v: argb(v >> 8, v & 255, v & 255, v & 255),
}
REFERENCE_16.update({0x10: REFERENCE_16[0x02], 0x1C: REFERENCE_16[0x03], 0x1D: REFERENCE_16[0x04],
                     0x11: REFERENCE_16[0x05], 0x20: REFERENCE_16[0x1A]})
REFERENCE_8 = {
    0x00: lambda v: argb(255, v, v, v), 0x13: lambda v: argb(255, v, v, v),
    0x01: lambda v: argb(v, v, v, v), 0x1B: lambda v: argb(v, v, v, v),
    0x19: lambda v: argb(v, 255, 255, 255), 0x1F: lambda v: argb(v, 255, 255, 255),
}


REFERENCE_32 = {
    0x06: lambda v: v, 0x12: lambda v: v,
    0x07: lambda v: v | 0xFF000000, 0x1E: lambda v: v | 0xFF000000,
    0x3A: lambda v: (v & 0xFF00FF00) | (v & 255) << 16 | (v >> 16 & 255),
    0x3B: lambda v: int.from_bytes(v.to_bytes(4, "little"), "big"),
    0x3C: lambda v: v >> 8 | (v & 255) << 24,
}
REFERENCE_32.update({0x3F: REFERENCE_32[0x3A], 0x40: REFERENCE_32[0x3B], 0x41: REFERENCE_32[0x3C]})


def argb_to_rgba(data):
    """32-bit ARGB words (bytes B, G, R, A) to R, G, B, A bytes."""
    out = bytearray(len(data))
    out[0::4], out[1::4], out[2::4], out[3::4] = data[2::4], data[1::4], data[0::4], data[3::4]
    return bytes(out)


def swizzled_index(x, y, width, height):
    """Position of texel (x, y) in a swizzled level: the bits of x and y
    taken in turn from the lowest, x first, while each side has bits left."""
    out, bit, m = 0, 0, 1
    while m < width or m < height:
        if m < width:
            out |= (1 if x & m else 0) << bit
            bit += 1
        if m < height:
            out |= (1 if y & m else 0) << bit
            bit += 1
        m <<= 1
    return out


def dds_file(fourcc, width, height, data):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000  # caps, height, width, pixel format, linear size
    pixel_format = struct.pack("<II4s5I", 32, 0x4, fourcc, 0, 0, 0, 0, 0)
    header = struct.pack("<7I44x", 124, flags, height, width, len(data), 0, 0) + pixel_format
    header += struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    return b"DDS " + header + data


def decode_dxt(fourcc, width, height, blocks):
    """The blocks of a width x height DXT level (row by row), decoded by
    Pillow: R, G, B, A bytes, top row first."""
    from PIL import Image
    with Image.open(io.BytesIO(dds_file(fourcc, width, height, blocks))) as im:
        return im.convert("RGBA").tobytes()

#!/usr/bin/env python3
"""Writes the test pictures: PNGs of every colour type and bit depth the
page reads, at odd sizes, some interlaced, some with tRNS, every row filter
used. Standard library only, so that the tests need nothing else.

    make_pictures.py DIR
"""
import struct
import sys
import zlib
from pathlib import Path

# name, width, height, colour type, bit depth, interlaced, tRNS
PICTURES = [
    ("rgb8", 37, 23, 2, 8, False, None),
    ("rgb8-large", 161, 97, 2, 8, False, None),
    ("rgb8-interlaced", 29, 19, 2, 8, True, None),
    ("rgb8-key", 21, 15, 2, 8, False, "key"),
    ("rgba8", 31, 17, 6, 8, False, None),
    ("rgba8-interlaced", 25, 21, 6, 8, True, None),
    ("rgb16", 23, 13, 2, 16, False, None),
    ("rgb16-key", 17, 9, 2, 16, False, "key"),
    ("rgba16", 19, 11, 6, 16, False, None),
    ("grey1", 17, 9, 0, 1, False, None),
    ("grey2", 19, 7, 0, 2, True, None),
    ("grey4", 13, 11, 0, 4, False, "key"),
    ("grey8", 15, 13, 0, 8, False, None),
    ("grey16", 11, 9, 0, 16, True, None),
    ("grey-alpha8", 13, 7, 4, 8, False, None),
    ("grey-alpha16", 9, 11, 4, 16, False, None),
    ("palette4", 27, 13, 3, 4, False, "alpha"),
    ("palette8", 33, 21, 3, 8, True, "alpha"),
    ("one-pixel", 1, 1, 2, 8, False, None),
    ("one-column", 1, 9, 6, 8, False, None),
    ("two-by-three", 2, 3, 2, 8, False, None),
    # Grey with a key of 0, which some pixels match: a key of 0 is still a key.
    ("grey8-key0", 15, 9, 0, 8, False, "key0"),
    # 257 colours, one more than a palette holds, in one column, which
    # --left-half leaves as it is: the result must then be truecolour.
    ("colours257", 1, 257, 2, 8, False, None),
]

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


class Noise:
    """A small fixed random sequence, the same on every machine."""

    def __init__(self, seed):
        self.state = seed

    def next(self, limit):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % limit


def samples(name, width, height, colour_type, depth):
    """Each pixel's samples: gradients with noise, the full range of the depth."""
    if name == "colours257":
        # Every pixel its own colour.
        return [[[y % 256, 100 + y // 256, 7]] for y in range(height)]
    noise = Noise(sum(map(ord, name)))
    top = (1 << depth) - 1
    channels = CHANNELS[colour_type]
    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            values = []
            for c in range(channels):
                if colour_type == 3:
                    values.append(noise.next(top + 1))
                    continue
                ramp = ((x + 1) * (c + 2) * 7 + (y + 1) * (3 - c % 3) * 11) % (width + height + 1)
                value = ramp * top // (width + height) + noise.next(top // 8 + 1) - top // 16
                values.append(min(top, max(0, value)))
            row.append(values)
        pixels.append(row)
    return pixels


def pack_row(row, depth):
    flat = [v for pixel in row for v in pixel]
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in flat)
    if depth == 8:
        return bytes(flat)
    out = bytearray((len(flat) * depth + 7) // 8)
    for i, v in enumerate(flat):
        bit = i * depth
        out[bit // 8] |= v << (8 - depth - bit % 8)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(raw_rows, bpp):
    """Each row behind its filter byte, the five filters taken in turn."""
    out = bytearray()
    previous = bytes(len(raw_rows[0])) if raw_rows else b""
    for y, row in enumerate(raw_rows):
        kind = y % 5
        out.append(kind)
        for i, v in enumerate(row):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            up_left = previous[i - bpp] if i >= bpp else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, up_left)][kind]
            out.append((v - predictor) & 0xFF)
        previous = row
    return out


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(name, width, height, colour_type, depth, interlaced, trns):
    pixels = samples(name, width, height, colour_type, depth)
    if trns == "key0":
        for x in range(0, width, 3):
            pixels[0][x] = [0]
    bpp = max(1, CHANNELS[colour_type] * depth // 8)
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    data = bytearray()
    for x0, y0, dx, dy in passes:
        rows = [pack_row(pixels[y][x0::dx], depth) for y in range(y0, height, dy)]
        if rows and rows[0]:
            data += filtered(rows, bpp)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, int(interlaced)))
    if colour_type == 3:
        entries = 1 << depth
        noise = Noise(entries)
        out += chunk(b"PLTE", bytes(noise.next(256) for _ in range(entries * 3)))
    if trns == "alpha":
        # Alpha for the first entries only: the rest are opaque.
        out += chunk(b"tRNS", bytes((i * 37) % 256 for i in range((1 << depth) // 2)))
    elif trns == "key0":
        out += chunk(b"tRNS", struct.pack(">H", 0))
    elif trns == "key":
        # A key that some pixels match: the first pixel's samples.
        out += chunk(b"tRNS", b"".join(struct.pack(">H", v) for v in pixels[0][0]))
    out += chunk(b"IDAT", zlib.compress(bytes(data), 9))
    out += chunk(b"IEND", b"")
    return out


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for picture in PICTURES:
        (folder / f"{picture[0]}.png").write_bytes(png(*picture))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes resources/wemp.ico: one 16x16 image at 32 bits per pixel.

Qt ignores the AND mask of a 32-bit icon and uses the alpha bytes, so every
opaque pixel carries alpha 255 and the corners alpha 0. The mask stays zero.

  make_icon.py [OUT.ico]            the window icon
  make_icon.py --png SIZE OUT.png   the same picture for the desktop's icon
                                    theme, each pixel a square (SIZE a
                                    multiple of 16)
"""
import os
import struct
import sys
import zlib

BLUE = (0x1E, 0x6F, 0xC8)   # red, green, blue
WHITE = (0xFF, 0xFF, 0xFF)

# A white W on a blue square with cut corners; '.' blue, 'X' white, ' ' clear.
PICTURE = [
    "  ............  ",
    " .............. ",
    "................",
    "................",
    "..X..........X..",
    "..X..........X..",
    "..X....XX....X..",
    "..X....XX....X..",
    "...X..X..X..X...",
    "...X..X..X..X...",
    "....XX....XX....",
    "....XX....XX....",
    "................",
    "................",
    " .............. ",
    "  ............  ",
]


def pixel(ch):
    if ch == " ":
        return bytes((0, 0, 0, 0))
    r, g, b = WHITE if ch == "X" else BLUE
    return bytes((b, g, r, 0xFF))


def icon_bytes():
    assert len(PICTURE) == 16 and all(len(row) == 16 for row in PICTURE)
    pixels = b"".join(pixel(ch) for row in reversed(PICTURE) for ch in row)  # bottom row first
    mask = bytes(16 * 4)
    info = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, len(pixels), 0, 0, 0, 0)
    image = info + pixels + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 6 + 16)
    data = header + entry + image
    assert len(data) == 1150
    return data


def png_bytes(size):
    """The picture as an 8-bit RGBA PNG of size x size pixels."""
    assert size % 16 == 0
    scale = size // 16
    rows = []
    for row in PICTURE:
        line = b"".join(rgba(ch) * scale for ch in row)
        rows.extend([b"\x00" + line] * scale)  # filter type 0 on every line

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # RGBA, 8 bits
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def rgba(ch):
    b, g, r, a = pixel(ch)
    return bytes((r, g, b, a))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        with open(sys.argv[3], "wb") as f:
            f.write(png_bytes(int(sys.argv[2])))
        return
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "wemp.ico")
    with open(out, "wb") as f:
        f.write(icon_bytes())


if __name__ == "__main__":
    main()

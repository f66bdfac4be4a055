#!/usr/bin/env python3
"""Draws the program's two pointer files and writes them next to the program's other data:

  HAND-M.CUR  a hand with a pointing index finger; the hot spot is the tip of the finger
  drag.ico    a sheet being dragged: a page with a grid, its dashed outline and a move arrow

Both are 32x32, 32-bit with alpha plus the 1-bit mask the formats require, written byte by byte so
no imaging library is needed. Run from anywhere: python3 data/tools/make_cursors.py
"""
import os
import struct
import sys

SIZE = 32
TRANSPARENT = (0, 0, 0, 0)

# Hand pointer. X outline, . fill, blank transparent. The fingertip is the top of the first finger.
HAND = [
    "      XX        ",
    "     X..X       ",
    "     X..X       ",
    "     X..X       ",
    "     X..X       ",
    "     X..XXX     ",
    "     X..X..XXX  ",
    "     X..X..X..XX",
    "  XX X..X..X..X.X",
    " X..XX........X..X",
    " X...X...........X",
    "  X..............X",
    "  X..............X",
    "   X.............X",
    "   X............X",
    "    X...........X",
    "    X..........X",
    "     X.........X",
    "     X.........X",
    "     XXXXXXXXXXX",
]
HAND_HOT_SPOT = (6, 0)  # column and row of the fingertip's top in the drawing above
HAND_COLOURS = {"X": (0, 0, 0, 255), ".": (255, 255, 255, 255)}


def hand_pixels():
    pixels = [[TRANSPARENT] * SIZE for _ in range(SIZE)]
    for y, row in enumerate(HAND):
        for x, ch in enumerate(row):
            if ch in HAND_COLOURS:
                pixels[y][x] = HAND_COLOURS[ch]
    return pixels


def drag_pixels():
    ink = (32, 32, 32, 255)
    paper = (255, 255, 255, 255)
    grid = (46, 125, 50, 255)       # spreadsheet green
    header = (200, 230, 201, 255)
    dash = (90, 90, 90, 255)
    pixels = [[TRANSPARENT] * SIZE for _ in range(SIZE)]

    def put(x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            pixels[y][x] = colour

    # Dashed outline of where the sheet came from.
    for x in range(1, 20):
        if x % 3 != 2:
            put(x, 1, dash)
            put(x, 22, dash)
    for y in range(1, 23):
        if y % 3 != 2:
            put(1, y, dash)
            put(19, y, dash)

    # The sheet itself, moved down and to the right, with a folded corner.
    left, top, right, bottom = 8, 7, 26, 29
    fold = 5
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - left + (bottom - y) < 0:
                continue
            if x > right - fold and y < top + fold and (x - (right - fold)) > (y - top):
                continue  # cut corner
            edge = x in (left, right) or y in (top, bottom)
            colour = ink if edge else paper
            if not edge and top + 2 <= y <= top + 4:
                colour = header
            if not edge and y > top + 4 and ((y - top) % 4 == 1 or (x - left) % 6 == 0):
                colour = grid
            put(x, y, colour)
    for i in range(fold + 1):  # fold line
        put(right - fold + i, top + i, ink)
        put(right - fold, top + i, ink)
        put(right - fold + i, top + fold, ink)

    # A four-way move arrow at the lower left, over everything, with a white rim so it shows on
    # the sheet and on any background.
    cx, cy = 7, 24
    arrow = set()
    for d in range(-6, 7):
        arrow.add((cx + d, cy))
        arrow.add((cx, cy + d))
    for d in range(1, 4):
        for s in range(-d + 1, d):
            arrow.update({(cx - 7 + d, cy + s), (cx + 7 - d, cy + s), (cx + s, cy - 7 + d), (cx + s, cy + 7 - d)})
    for x, y in arrow:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if (x + dx, y + dy) not in arrow:
                    put(x + dx, y + dy, paper)
    for x, y in arrow:
        put(x, y, ink)
    return pixels


def bitmap(pixels):
    """BITMAPINFOHEADER, 32-bit BGRA rows bottom-up, then the AND mask (1 = transparent)."""
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask = bytearray()
    row_bytes = ((SIZE + 31) // 32) * 4
    for row in reversed(pixels):
        bits = bytearray(row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = header[:20] + struct.pack("<I", len(colour) + len(mask)) + header[24:]
    return header + bytes(colour) + bytes(mask)


def icon_file(pixels, kind, hot_spot=(0, 0)):
    """kind 1: icon (planes 1, 32 bits); kind 2: cursor (the same two fields hold the hot spot)."""
    image = bitmap(pixels)
    directory = struct.pack("<HHH", 0, kind, 1)
    if kind == 2:
        field_a, field_b = hot_spot
    else:
        field_a, field_b = 1, 32
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, field_a, field_b, len(image), 6 + 16)
    return directory + entry + image


def main():
    data = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else data
    hand = hand_pixels()
    x, y = HAND_HOT_SPOT
    assert hand[y][x][3] == 255, "the hot spot must lie on the drawn fingertip"
    with open(os.path.join(out, "HAND-M.CUR"), "wb") as f:
        f.write(icon_file(hand, 2, HAND_HOT_SPOT))
    with open(os.path.join(out, "drag.ico"), "wb") as f:
        f.write(icon_file(drag_pixels(), 1))


if __name__ == "__main__":
    main()

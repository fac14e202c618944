#!/usr/bin/env python3
# Draws the drive inventory's plain pictures (our own artwork) into images/: the strip's arrow
# (40 x 35), the generic external drive and each model's drive in its normal and selected look
# (138 x 105). Run it again after changing a colour; the PNGs are checked in.
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if x < left or x >= right or y < top or y >= bottom:
        return False
    cx = min(max(x, left + radius), right - 1 - radius)
    cy = min(max(y, top + radius), bottom - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def drive(path, body, accent, desktop, selected):
    # A desktop drive stands tall, a portable one lies flat; the selected look has a blue ring.
    left, top, right, bottom = (44, 8, 94, 97) if desktop else (19, 30, 119, 80)
    def pixel(x, y):
        if selected and inside_rounded(x, y, left - 5, top - 5, right + 5, bottom + 5, 12) and \
                not inside_rounded(x, y, left - 2, top - 2, right + 2, bottom + 2, 10):
            return (40, 120, 230, 255)
        if inside_rounded(x, y, left, top, right, bottom, 8):
            shade = 1.0 - 0.25 * (y - top) / max(1, bottom - top)
            if desktop and bottom - 16 <= y < bottom - 12 and left + 12 <= x < right - 12:
                return accent + (255,)
            if not desktop and top + 22 <= y < top + 26 and left + 30 <= x < right - 30:
                return accent + (255,)
            return tuple(int(c * shade) for c in body) + (255,)
        return (0, 0, 0, 0)
    write_png(path, 138, 105, pixel)


def arrow(path):
    def pixel(x, y):
        mid = 17
        if 4 <= x < 24 and abs(y - mid) <= 4:
            return (90, 90, 90, 255)
        if 24 <= x < 36 and abs(y - mid) <= (36 - x) * 1.1:
            return (90, 90, 90, 255)
        return (0, 0, 0, 0)
    write_png(path, 40, 35, pixel)


def main():
    os.makedirs(HERE, exist_ok=True)
    arrow(os.path.join(HERE, "ecosystem-arrow.png"))
    drive(os.path.join(HERE, "generic-external.png"), (150, 150, 150), (200, 200, 200), False, False)
    models = {"Corva": ((70, 70, 75), (120, 200, 120)), "Zenthe": ((200, 200, 205), (90, 150, 220)),
              "Lumara": ((150, 110, 60), (240, 200, 90))}
    for family, desktop in (("Deskvault", True), ("Roamcase", False)):
        for model, (body, accent) in models.items():
            base = "Image%s%s138x105" % (family, model)
            drive(os.path.join(HERE, base + ".png"), body, accent, desktop, False)
            drive(os.path.join(HERE, base + "_Selected.png"), body, accent, desktop, True)


if __name__ == "__main__":
    main()

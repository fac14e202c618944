#!/usr/bin/env python3
# Draws the drive inventory's plain pictures (our own artwork) into images/: the strip's arrows
# (40 x 35 and the three screens' arrows), the generic external drive and each model's drive in
# its normal and selected look (138 x 105), and this computer as a portable or a workstation in the
# selected look. Into large/: the large drive pictures (425 x 321) of the drive pages, per model
# with the label display normal or reversed and with or without the lock. Run it again after
# changing a colour; the PNGs are checked in.
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")
LARGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "large")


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


def long_arrow(path, width, leftwards):
    # A plain grey arrow 35 high, pointing right (backup) or left (retrieve).
    def pixel(x, y):
        mid = 17
        tip = 14
        ax = width - 1 - x if leftwards else x
        if 2 <= ax < width - tip - 2 and abs(y - mid) <= 4:
            return (90, 90, 90, 255)
        if width - tip - 2 <= ax < width - 2 and abs(y - mid) <= (width - 2 - ax) * 1.1:
            return (90, 90, 90, 255)
        return (0, 0, 0, 0)
    write_png(path, width, 35, pixel)


def computer(path, portable):
    # A portable: a screen above a flat base; a workstation: a screen on a foot. Selected: blue ring.
    def pixel(x, y):
        if inside_rounded(x, y, 17, 3, 121, 102, 12) and not inside_rounded(x, y, 20, 6, 118, 99, 10):
            return (40, 120, 230, 255)
        if portable:
            if inside_rounded(x, y, 34, 14, 104, 70, 4):
                return (60, 90, 140, 255) if inside_rounded(x, y, 38, 18, 100, 66, 2) else (70, 70, 75, 255)
            if inside_rounded(x, y, 26, 71, 112, 80, 3):
                return (150, 150, 155, 255)
        else:
            if inside_rounded(x, y, 31, 12, 107, 72, 4):
                return (60, 90, 140, 255) if inside_rounded(x, y, 35, 16, 103, 68, 2) else (70, 70, 75, 255)
            if 63 <= x < 75 and 72 <= y < 86:
                return (150, 150, 155, 255)
            if inside_rounded(x, y, 49, 86, 89, 92, 2):
                return (150, 150, 155, 255)
        return (0, 0, 0, 0)
    write_png(path, 138, 105, pixel)


def large_drive(path, body, accent, desktop, reversed_label, locked, plain=False):
    # The drive page's picture: the drive with its label display (light text on dark, or dark on
    # light when reversed) and, when a password is set, a padlock on its front.
    left, top, right, bottom = (128, 20, 298, 301) if desktop else (42, 96, 383, 246)
    if desktop:
        screen = (left + 25, top + 40, right - 25, top + 100)
        lock_cx, lock_cy = (left + right) // 2, bottom - 70
    else:
        screen = (left + 40, top + 30, left + 200, top + 80)
        lock_cx, lock_cy = right - 70, (top + bottom) // 2
    dark, light = (25, 30, 35), (215, 225, 210)
    paper, ink = (light, dark) if reversed_label else (dark, light)
    def pixel(x, y):
        if not inside_rounded(x, y, left, top, right, bottom, 18):
            return (0, 0, 0, 0)
        if not plain and inside_rounded(x, y, *screen, 4):
            sx, sy = x - screen[0], y - screen[1]
            # Three short text lines on the label display.
            rows = ((10, 16, 0.8), (24, 30, 0.6), (38, 44, 0.7))
            for a, b, share in rows:
                if a <= sy < b and 10 <= sx < 10 + (screen[2] - screen[0] - 20) * share:
                    return ink + (255,)
            return paper + (255,)
        if locked:
            # Shackle above a body.
            if lock_cy - 10 <= y < lock_cy + 18 and abs(x - lock_cx) <= 16:
                return (235, 190, 60, 255)
            r = ((x - lock_cx) ** 2 + (y - (lock_cy - 10)) ** 2) ** 0.5
            if y < lock_cy - 10 and 9 <= r <= 14:
                return (235, 190, 60, 255)
        shade = 1.0 - 0.3 * (y - top) / max(1, bottom - top)
        if desktop and bottom - 30 <= y < bottom - 24 and left + 30 <= x < right - 30:
            return accent + (255,)
        if not desktop and bottom - 30 <= y < bottom - 24 and left + 40 <= x < left + 200:
            return accent + (255,)
        return tuple(int(c * shade) for c in body) + (255,)
    write_png(path, 425, 321, pixel)


# Which large pictures each model has: (reversed, locked) pairs.
LARGE_VARIANTS = {
    ("Deskvault", "Corva"): [(False, False), (False, True)],
    ("Deskvault", "Zenthe"): [(False, False), (True, False), (False, True), (True, True)],
    ("Deskvault", "Lumara"): [(False, False), (True, False), (False, True), (True, True)],
    ("Roamcase", "Corva"): [(False, False)],
    ("Roamcase", "Zenthe"): [(False, False), (False, True)],
    ("Roamcase", "Lumara"): [(False, False), (True, False), (False, True), (True, True)],
}


def main():
    os.makedirs(HERE, exist_ok=True)
    os.makedirs(LARGE, exist_ok=True)
    arrow(os.path.join(HERE, "ecosystem-arrow.png"))
    long_arrow(os.path.join(HERE, "ecosystem-arrow_backup_short.png"), 90, False)
    long_arrow(os.path.join(HERE, "ecosystem-arrow_backup_long.png"), 300, False)
    long_arrow(os.path.join(HERE, "ecosystem-arrow_retrieve_long.png"), 260, True)
    computer(os.path.join(HERE, "ImageLaptop138x105_Selected.png"), True)
    computer(os.path.join(HERE, "ImageWorkstation138x105_Selected.png"), False)
    large_drive(os.path.join(LARGE, "generic-external.png"), (150, 150, 150), (200, 200, 200), False, False, False, True)
    drive(os.path.join(HERE, "generic-external.png"), (150, 150, 150), (200, 200, 200), False, False)
    models = {"Corva": ((70, 70, 75), (120, 200, 120)), "Zenthe": ((200, 200, 205), (90, 150, 220)),
              "Lumara": ((150, 110, 60), (240, 200, 90))}
    for family, desktop in (("Deskvault", True), ("Roamcase", False)):
        for model, (body, accent) in models.items():
            base = "Image%s%s138x105" % (family, model)
            drive(os.path.join(HERE, base + ".png"), body, accent, desktop, False)
            drive(os.path.join(HERE, base + "_Selected.png"), body, accent, desktop, True)
            for reversed_label, locked in LARGE_VARIANTS[(family, model)]:
                suffix = ("_Reversed" if reversed_label else "") + ("Locked" if locked and reversed_label else "_Locked" if locked else "")
                large_drive(os.path.join(LARGE, "Image%s%s425x321%s.png" % (family, model, suffix)), body, accent, desktop,
                            reversed_label, locked)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Draws the application icon: a white italic "f" on a dark grey square.

The crossbar of the "f" is a pair of opposed arrows: an outlined one pointing left above a
solid one pointing right. Everything is drawn as polygons (no font), four times larger than
the result, then scaled down for smooth edges. The output is a 256 x 256 8-bit greyscale PNG
without alpha.

    scripts/draw_icon.py [output]   (default: src/app/resources/Icon.png)
"""

import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

SIZE = 256
SCALE = 4
BACKGROUND = 66
FOREGROUND = 255
SLANT = math.tan(math.radians(12))  # italic lean: x shift per unit of height


def px(v):
    return v * SCALE


def lean(x, y, pivot_y=128):
    """Shears a point to the right above the pivot line, as an italic face does."""
    return (px(x + (pivot_y - y) * SLANT), px(y))


def arc(cx, cy, r, start_deg, end_deg, steps=48):
    """Points on a circle from start to end angle (degrees, clockwise on screen)."""
    pts = []
    for i in range(steps + 1):
        a = math.radians(start_deg + (end_deg - start_deg) * i / steps)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def stroke_along(path, width):
    """A polygon that follows a centre line with the given width."""
    left, right = [], []
    for i, (x, y) in enumerate(path):
        x0, y0 = path[max(i - 1, 0)]
        x1, y1 = path[min(i + 1, len(path) - 1)]
        dx, dy = x1 - x0, y1 - y0
        n = math.hypot(dx, dy) or 1.0
        nx, ny = -dy / n * width / 2, dx / n * width / 2
        left.append((x + nx, y + ny))
        right.append((x - nx, y - ny))
    return left + right[::-1]


def letter_f(draw):
    stem_x = 122
    width = 24
    # Centre line: the top hook curls right, the straight stem runs down, the tail curls left.
    path = arc(stem_x + 34, 62, 34, -20, -180, 32)
    path += [(stem_x, y) for y in range(64, 186, 4)]
    path += arc(stem_x - 30, 186, 30, 0, 130, 24)
    outline = stroke_along(path, width)
    draw.polygon([lean(x, y) for x, y in outline], fill=FOREGROUND)
    # Rounded ends of the hook and the tail.
    for x, y in (path[0], path[-1]):
        cx, cy = lean(x, y)
        r = px(width / 2)
        draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=FOREGROUND)


def arrow(x_tail, x_tip, y, shaft, head_len, head_half):
    """Polygon of a horizontal arrow from x_tail to x_tip (either direction)."""
    d = 1 if x_tip > x_tail else -1
    neck = x_tip - d * head_len
    return [
        (x_tail, y - shaft / 2),
        (neck, y - shaft / 2),
        (neck, y - head_half),
        (x_tip, y),
        (neck, y + head_half),
        (neck, y + shaft / 2),
        (x_tail, y + shaft / 2),
    ]


def crossbar(image, draw):
    left, right, border = 70, 186, 6
    # Outlined arrow pointing left: the solid shape minus itself shrunk by the border width,
    # so the outline is equally thick everywhere; its inside hides the stem.
    upper = arrow(right, left, 96, 24, 32, 25)
    mask = Image.new("L", image.size, 0)
    ImageDraw.Draw(mask).polygon([lean(x, y) for x, y in upper], fill=255)
    inside = mask.filter(ImageFilter.MinFilter(px(border) * 2 + 1))
    image.paste(BACKGROUND, mask=mask)
    image.paste(FOREGROUND, mask=ImageChops.subtract(mask, inside))
    # Solid arrow pointing right.
    lower = arrow(left, right, 136, 24, 32, 25)
    draw.polygon([lean(x, y) for x, y in lower], fill=FOREGROUND)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "app", "resources", "Icon.png")
    big = Image.new("L", (px(SIZE), px(SIZE)), BACKGROUND)
    draw = ImageDraw.Draw(big)
    letter_f(draw)
    crossbar(big, draw)
    icon = big.resize((SIZE, SIZE), Image.LANCZOS)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    icon.save(out, format="PNG", optimize=True)


if __name__ == "__main__":
    main()

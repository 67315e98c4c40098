#!/usr/bin/env python3
"""Measurements of window screenshots for the display-scale test step.

Each prints "ok" when the measurement passes, else what it found.

  window-measure.py text-height IMAGE X Y W H SIZE [dark]
      The light (or dark) text in the box (X, Y, W, H) is set in a font of
      SIZE pixels: its ink from the top of the tallest letter to the foot
      of the lowest is between 0.75 and 1.1 times SIZE.
  window-measure.py ring IMAGE X0 Y0 X1 Y1 WIDTH
      The focus ring's colour lies around the rectangle (X0, Y0)-(X1, Y1)
      on every side, WIDTH pixels thick or so, and nowhere else.
  window-measure.py icon-sharp IMAGE X Y SIDE SOURCE
      The SIDE x SIDE icon at (X, Y), made from the PNG SOURCE, is sharp:
      its steep edges are as narrow as those of SOURCE shrunk once to SIDE,
      not as wide as those of SOURCE shrunk to the card's 55 pixels and
      enlarged to SIDE.

  window-measure.py stripes IMAGE X0 Y0 X1 Y1 [X0 Y0 X1 Y1 ...]
      No pixel of the content ribbon's colours lies inside any of the
      rectangles (X0, Y0)-(X1, Y1), exclusive of X1 and Y1.

Images are read through ImageMagick (convert ... ppm:-).
"""
import subprocess
import sys

RING = (255, 209, 102)
# The ribbon's three lines and its chequered strip; nothing else is drawn
# in these colours.
STRIPES = {(84, 29, 57), (194, 27, 63), (230, 42, 74), (48, 57, 79)}


def read(image, x=None, y=None, w=None, h=None, resize=None):
    """Pixels as rows of (r, g, b) tuples, optionally cropped and resampled."""
    cmd = ["convert", image]
    if w is not None:
        cmd += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    cmd += resize or []
    cmd += ["-depth", "8", "ppm:-"]
    data = subprocess.run(cmd, check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # P6, width, height, maxval
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    rows = []
    for j in range(height):
        row = data[pos + j * width * 3: pos + (j + 1) * width * 3]
        rows.append([tuple(row[i:i + 3]) for i in range(0, width * 3, 3)])
    return rows


def text_height(image, x, y, w, h, size, dark=False):
    rows = read(image, x, y, w, h)
    ink = (lambda p: max(p) < 100) if dark else (lambda p: min(p) > 150)
    lit = [j for j, row in enumerate(rows) if any(ink(p) for p in row)]
    if not lit:
        return "no text in the box"
    ink = lit[-1] - lit[0] + 1
    if 0.75 * size <= ink <= 1.1 * size:
        return "ok"
    return "ink %d pixels high for a %d-pixel font" % (ink, size)


def ring(image, x0, y0, x1, y1, width):
    rows = read(image)
    inside = outside = 0
    sides = {"left": 0, "right": 0, "top": 0, "bottom": 0}
    for j, row in enumerate(rows):
        for i, p in enumerate(row):
            if p != RING:
                continue
            if x0 - width <= i < x1 + width and y0 - width <= j < y1 + width:
                inside += 1
                if i < x0 + width:
                    sides["left"] += 1
                if i >= x1 - width:
                    sides["right"] += 1
                if j < y0 + width:
                    sides["top"] += 1
                if j >= y1 - width:
                    sides["bottom"] += 1
            else:
                outside += 1
    # Each side at least half its length times the width.
    want = {"left": (y1 - y0) * width // 2, "right": (y1 - y0) * width // 2,
            "top": (x1 - x0) * width // 2, "bottom": (x1 - x0) * width // 2}
    short = [s for s in sides if sides[s] < want[s]]
    if not short and outside == 0:
        return "ok"
    return "ring pixels %d around (sides %s, short: %s), %d elsewhere" % (
        inside, sides, ",".join(short) or "none", outside)


def luma(p):
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]


def edge_width(rows):
    """The mean width in pixels of the steep edges, across rows and columns:
    runs of steps of at least 24 levels of brightness each, in one
    direction, that rise or fall by 100 or more in all. Gradients (small
    steps) are no edges."""
    lines = [[luma(p) for p in row] for row in rows]
    lines += [list(col) for col in zip(*lines)]
    widths = []
    for line in lines:
        i = 0
        while i < len(line) - 1:
            step = line[i + 1] - line[i]
            if abs(step) < 24:
                i += 1
                continue
            j = i + 1
            while j < len(line) - 1 and abs(line[j + 1] - line[j]) >= 24 and \
                    (line[j + 1] - line[j]) * step > 0:
                j += 1
            if abs(line[j] - line[i]) >= 100:
                widths.append(j - i)
            i = j
    return sum(widths) / len(widths) if widths else None


def icon_sharp(image, x, y, side, source):
    """The icon's edges against the same badge made two ways from its PNG:
    shrunk once to the side (sharp), and shrunk to 55 then enlarged
    (what a 55-pixel image stretched on the screen would show)."""
    backdrop = ["-background", "rgb(23,38,59)", "-flatten", "-filter", "box"]
    shown = edge_width(read(image, x, y, side, side))
    sharp = edge_width(read(source, resize=backdrop + ["-resize", "%dx%d!" % (side, side)]))
    blurred = edge_width(read(source, resize=backdrop + [
        "-resize", "55x55!", "-filter", "triangle", "-resize", "%dx%d!" % (side, side)]))
    if shown is None or sharp is None or blurred is None:
        return "no steep edges in the icon"
    found = "edges %.2f pixels wide; shrunk once %.2f, from 55 %.2f" % (shown, sharp, blurred)
    return "ok" if shown < (sharp + blurred) / 2 else found


def stripes(image, *rects):
    rows = read(image)
    found = []
    for k in range(0, len(rects) - 3, 4):
        x0, y0, x1, y1 = rects[k:k + 4]
        hits = sum(1 for j in range(max(y0, 0), min(y1, len(rows)))
                   for i in range(max(x0, 0), min(x1, len(rows[j])))
                   if rows[j][i] in STRIPES)
        if hits:
            found.append("%d ribbon pixels in %d,%d-%d,%d" % (hits, x0, y0, x1, y1))
    return "; ".join(found) or "ok"


def main():
    what, image, *nums = sys.argv[1:]
    if what == "text-height":
        print(text_height(image, *[int(v) for v in nums[:5]], dark=nums[5:] == ["dark"]))
    elif what == "ring":
        print(ring(image, *[int(v) for v in nums]))
    elif what == "stripes":
        print(stripes(image, *[int(v) for v in nums]))
    elif what == "icon-sharp":
        print(icon_sharp(image, *[int(v) for v in nums[:3]], nums[3]))
    else:
        sys.exit("unknown measurement " + what)


if __name__ == "__main__":
    main()

"""Measures a screenshot of the main window against the layout table (vrk_print_layout 96).

usage: contrast.py texts SHOT.ppm LAYOUT.txt [NAME=RATIO...]
         the contrast of each control's text with its background, as WCAG 2 defines it;
         fails if one is below 4.5:1, or below RATIO for a control so named (a greyed button,
         whose text only has to stay legible)
       contrast.py focus UNFOCUSED.ppm FOCUSED.ppm LAYOUT.txt NAME...
         fails unless the focus changes enough of each named button, and visibly: the changed
         pixels at 3:1 or more against what was there before

A list's header and rows are measured apart: the header is the band at its top whose commonest
colour is not the rows' background (the colour at the list's bottom, below the last row).
A control's text and background are the two colours that dominate the inside of its rectangle:
the background is the commonest colour, the text the one that stands out most from it among
those that cover two pixels or more (a glyph's edges are blends of the two, its strokes the text's).
"""
import sys
from collections import Counter

MIN_TEXT_CONTRAST = 4.5
MIN_FOCUS_CONTRAST = 3.0
# What is left of a control's rectangle once the frame that some kinds draw is cut off.
INSETS = {"label": 0, "box": 3, "browse": 3, "button": 5, "list": 2}


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum, each after white space or comments
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    return width, height, pixels


def crop(image, left, top, width, height):
    image_width, image_height, pixels = image
    if left < 0 or top < 0 or left + width > image_width or top + height > image_height:
        sys.exit(f"rectangle {left},{top} {width}x{height} is outside the "
                 f"{image_width}x{image_height} screenshot")
    out = []
    for y in range(top, top + height):
        row = (y * image_width + left) * 3
        out += [tuple(pixels[i:i + 3]) for i in range(row, row + width * 3, 3)]
    return out


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def read_layout(path):
    rects, kinds = {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "control":
                rects[words[1]] = tuple(int(w) for w in words[2:6])
            elif words and words[0] == "kind":
                kinds[words[1]] = words[2]
    return rects, kinds


def inside(rects, kinds, name):
    left, top, width, height = rects[name]
    inset = INSETS[kinds[name]]
    return left + inset, top + inset, width - 2 * inset, height - 2 * inset


def hex_colour(rgb):
    return "#%02X%02X%02X" % rgb


def measure(name, pixels, minimum):
    counts = Counter(pixels)
    background = counts.most_common(1)[0][0]
    # The three dots of "..." have one pixel each of their full colour.
    enough = max(2, len(pixels) // 400)
    candidates = [colour for colour, n in counts.items() if n >= enough]
    text = max(candidates, key=lambda colour: contrast(colour, background))
    ratio = contrast(text, background)
    print(f"{name}: text {hex_colour(text)} on {hex_colour(background)}: {ratio:.2f}:1")
    return ratio >= minimum


def list_bands(image, left, top, width, height):
    """The header's and the rows' pixels of a list."""
    def commonest(y):
        return Counter(crop(image, left, y, width, 1)).most_common(1)[0][0]
    base = commonest(top + height - 1)
    header = 0
    while header < height and commonest(top + header) != base:
        header += 1
    if header == 0 or header == height:
        sys.exit("the list has no header above rows of another colour")
    return (crop(image, left, top, width, header),
            crop(image, left, top + header, width, height - header))


def texts(shot, layout, minimums):
    image = read_ppm(shot)
    rects, kinds = read_layout(layout)
    failed = []
    for name in rects:
        minimum = float(minimums.get(name, MIN_TEXT_CONTRAST))
        rect = inside(rects, kinds, name)
        if kinds[name] == "list":
            header, rows = list_bands(image, *rect)
            parts = [(name + " header", header), (name + " rows", rows)]
        else:
            parts = [(name, crop(image, *rect))]
        for part, pixels in parts:
            if not measure(part, pixels, minimum):
                failed.append(part)
    if failed:
        sys.exit(f"below their minimum: {', '.join(failed)}")


def focus(unfocused, focused, layout, names):
    before, after = read_ppm(unfocused), read_ppm(focused)
    rects, kinds = read_layout(layout)
    failed = []
    for name in names:
        rect = rects[name]
        pairs = [(a, b) for a, b in zip(crop(before, *rect), crop(after, *rect)) if a != b]
        visible = sum(1 for a, b in pairs if contrast(a, b) >= MIN_FOCUS_CONTRAST)
        # At least a line around the button's text: a quarter of the rectangle's perimeter.
        needed = (rect[2] + rect[3]) // 2
        print(f"{name}: {len(pairs)} pixels change with the focus, {visible} of them at "
              f"{MIN_FOCUS_CONTRAST}:1 or more (at least {needed} wanted)")
        if visible < needed:
            failed.append(name)
    if failed:
        sys.exit(f"the focus is not visible on: {' '.join(failed)}")


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "texts":
        texts(sys.argv[2], sys.argv[3], dict(arg.split("=", 1) for arg in sys.argv[4:]))
    elif len(sys.argv) >= 6 and sys.argv[1] == "focus":
        focus(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        sys.exit(__doc__)

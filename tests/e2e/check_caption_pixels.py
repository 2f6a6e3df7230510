#!/usr/bin/env python3
# Finds the caption box (pure green, as the run's settings make it) in a
# screenshot of OBS, whose preview shows the program output, and checks it:
# white text inside the box, the box centred in the canvas and its bottom
# 60 canvas pixels above the canvas's bottom edge. Prints what it found.
#   check_caption_pixels.py SCREENSHOT.ppm CANVAS_WIDTH
import sys


def load_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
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
    assert fields[0] == b"P6" and fields[3] == b"255", "a binary 8-bit PPM is needed"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def main():
    path, canvas_width = sys.argv[1], int(sys.argv[2])
    width, height, pixels = load_ppm(path)

    def rgb(x, y):
        i = 3 * (y * width + x)
        return pixels[i], pixels[i + 1], pixels[i + 2]

    def green(p):
        return p[1] > 200 and p[0] < 60 and p[2] < 60

    def white(p):
        return min(p) > 200

    def inside_canvas(p):
        # Black canvas, and the preview's red guides and white labels drawn over it.
        return max(p) < 12 or (p[0] > 150 and p[1] < 80 and p[2] < 80) or white(p)

    box = [width, height, -1, -1]
    count = 0
    for y in range(height):
        for x in range(width):
            if green(rgb(x, y)):
                count += 1
                box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    failures = []
    if count < 100:
        print(f"caption box: {count} green pixels")
        return 1
    left, top, right, bottom = box
    text = sum(white(rgb(x, y)) for y in range(top, bottom + 1) for x in range(left, right + 1))
    print(f"caption box at ({left}, {top})-({right}, {bottom}), {count} box pixels, {text} text pixels")
    if text < 20:
        failures.append("no white text inside the box")

    row, centre = top - 1, (left + right) // 2
    edge_left = centre
    while edge_left > 0 and inside_canvas(rgb(edge_left - 1, row)):
        edge_left -= 1
    edge_right = centre
    while edge_right < width - 1 and inside_canvas(rgb(edge_right + 1, row)):
        edge_right += 1
    scale = (edge_right - edge_left + 1) / canvas_width
    column, edge_bottom = left + 1, bottom
    while edge_bottom < height - 1 and inside_canvas(rgb(column, edge_bottom + 1)):
        edge_bottom += 1
    print(f"canvas in the preview: x {edge_left}..{edge_right} (scale {scale:.3f}), bottom edge at y {edge_bottom}")
    if abs((left - edge_left) - (edge_right - right)) > 3:
        failures.append("the box is not centred in the canvas")
    if abs((edge_bottom - bottom) - 60 * scale) > 3:
        failures.append(f"the box's bottom is {edge_bottom - bottom} px above the canvas edge, not {60 * scale:.0f}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


sys.exit(main())

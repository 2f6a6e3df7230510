#!/usr/bin/env python3
# Finds the caption box (pure green, as the run's settings make it) in a
# screenshot of OBS, whose preview shows the program output, and checks it:
# white text inside the box, the box centred in the canvas and its bottom
# 60 canvas pixels above the canvas's bottom edge. Prints what it found.
#   check_caption_pixels.py SCREENSHOT.ppm CANVAS_WIDTH
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # the source tree stays as checked out
from obs_harness import Image, is_green, is_white  # noqa: E402


def main():
    path, canvas_width = sys.argv[1], int(sys.argv[2])
    image = Image(path)
    width, height, rgb = image.width, image.height, image.rgb

    def inside_canvas(p):
        # Black canvas, and the preview's red guides and white labels drawn over it.
        return max(p) < 12 or (p[0] > 150 and p[1] < 80 and p[2] < 80) or is_white(p)

    def blended_edge(p):
        # OBS 32 scales the preview smoothly: the box's outermost rows are
        # green blended with the canvas, neither the box nor the canvas.
        return p[0] < 80 and p[2] < 80 and p[1] > max(p[0], p[2]) + 20

    (left, top, right, bottom), count = image.box_of(is_green, step=1)
    failures = []
    if count < 100:
        print(f"caption box: {count} green pixels")
        return 1
    text = sum(is_white(rgb(x, y)) for y in range(top, bottom + 1) for x in range(left, right + 1))
    print(f"caption box at ({left}, {top})-({right}, {bottom}), {count} box pixels, {text} text pixels")
    if text < 20:
        failures.append("no white text inside the box")

    row, centre = top - 1, (left + right) // 2
    while row > 0 and blended_edge(rgb(centre, row)):
        row -= 1
    # The canvas's width is read well above the box: the selected source's
    # outline and handles lie just around it, as tall as its lines.
    row = max(0, row - 3 * (bottom - top + 1))
    edge_left = centre
    while edge_left > 0 and inside_canvas(rgb(edge_left - 1, row)):
        edge_left -= 1
    edge_right = centre
    while edge_right < width - 1 and inside_canvas(rgb(edge_right + 1, row)):
        edge_right += 1
    scale = (edge_right - edge_left + 1) / canvas_width
    column, edge_bottom = left + 1, bottom
    while edge_bottom < height - 1 and blended_edge(rgb(column, edge_bottom + 1)):
        edge_bottom += 1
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

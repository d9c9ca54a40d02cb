#!/usr/bin/env python3
"""Regenerates the headset pictures (ui/images) and the program's icon (src/resources/icon).

Pictures: the headset model is projected at each of the 72 angles of one full turn and written as SVG;
rsvg-convert renders the frames, ImageMagick's montage lays them out as a 9 x 8 sheet, cwebp encodes
lossy WebP with alpha and webpmux attaches an sRGB profile to the sheets. Frame 0 and the still picture
share one view and one placement, so the still fades in exactly over the last frame of the turn: the
frame is the square around the headset, the still the same square trimmed at both sides to its width.

Usage: generate.py [--only pictures|icon] [--jobs N] [--work DIR]
"""

import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from headset import headset_faces  # noqa: E402
from palettes import PALETTES  # noqa: E402
from render import bounds, svg  # noqa: E402
from srgb_icc import srgb_profile  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
IMAGES = os.path.join(ROOT, "ui", "images")
ICONS = os.path.join(ROOT, "src", "resources", "icon")

FRAMES, COLUMNS, ROWS = 72, 9, 8
FRAME_PIXELS = 370
STILL_HEIGHT = 4096
STILL_WIDTH = {"white": 3899, "black": 3920}
FRONT_YAW = 32.0  # frame 0 and the still: a three-quarter view with the left cup's outside towards us
STEP_DEGREES = -360.0 / FRAMES
FRAME_DETAIL, STILL_DETAIL = 64, 192
SUPERSAMPLING = 4
MARGIN = 1.05  # room around the widest view of the turn
SHEET_QUALITY, STILL_QUALITY = 82, 84
ICON_SIZES = (16, 24, 32, 48, 64, 256)
SMALL_ICON_UP_TO = 24  # sizes drawn from the pixel-grid source
TOOLS = ("rsvg-convert", "convert", "montage", "compare", "cwebp", "webpmux")


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def yaw_of(frame):
    return FRONT_YAW + STEP_DEGREES * frame


def square_view():
    """(x, y, size) of the square, in projected millimetres, that holds the headset at every angle of the
    turn, centred on the turning axis so that the headset does not drift from frame to frame."""
    faces = headset_faces(24)
    left, top, right, bottom = bounds(faces, [yaw_of(f) for f in range(FRAMES)])
    half = max(abs(left), abs(right), (bottom - top) / 2.0) * MARGIN
    middle = (top + bottom) / 2.0
    return (-half, middle - half, 2.0 * half)


def _frame_svg(task):
    colour, frame, view, path = task
    x, y, size = view
    drawn = FRAME_PIXELS * SUPERSAMPLING
    text = svg(headset_faces(FRAME_DETAIL), yaw_of(frame), PALETTES[colour], (x, y, size, size), drawn, drawn)
    with open(path, "w") as out:
        out.write(text)
    return path


def _still_svg(colour, view, path):
    x, y, size = view
    width = STILL_WIDTH[colour]
    trimmed = size * width / STILL_HEIGHT
    faces = headset_faces(STILL_DETAIL)
    left, _, right, _ = bounds(faces, [yaw_of(0)])
    if left < -trimmed / 2.0 or right > trimmed / 2.0:
        sys.exit("the front view is wider than the still picture")
    seam = size / STILL_HEIGHT * 1.6
    text = svg(faces, yaw_of(0), PALETTES[colour], (-trimmed / 2.0, y, trimmed, size), width, STILL_HEIGHT, seam)
    with open(path, "w") as out:
        out.write(text)


def _render_frame(path):
    """Draws the frame larger without anti-aliasing, then averages blocks of pixels down to the frame."""
    large = path[:-4] + "-large.png"
    run("rsvg-convert", path, "-o", large)
    run("convert", large, "-filter", "Box", "-resize", "%dx%d" % (FRAME_PIXELS, FRAME_PIXELS), "PNG32:" + path[:-4]
        + ".png")


def pictures(work, jobs):
    view = square_view()
    profile = os.path.join(work, "srgb.icc")
    with open(profile, "wb") as out:
        out.write(srgb_profile())
    os.makedirs(IMAGES, exist_ok=True)
    tasks = [(c, f, view, os.path.join(work, "%s-%02d.svg" % (c, f))) for c in PALETTES for f in range(FRAMES)]
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        svgs = list(pool.map(_frame_svg, tasks))
        stills = {c: pool.submit(_still_svg, c, view, os.path.join(work, "%s.svg" % c)) for c in PALETTES}
        with concurrent.futures.ThreadPoolExecutor(jobs) as threads:
            list(threads.map(_render_frame, svgs))
        for future in stills.values():
            future.result()
    for colour in PALETTES:
        frames = [os.path.join(work, "%s-%02d.png" % (colour, f)) for f in range(FRAMES)]
        sheet = os.path.join(work, "%s-spin.png" % colour)
        run("montage", *frames, "-tile", "%dx%d" % (COLUMNS, ROWS), "-geometry", "+0+0", "-background", "none",
            "PNG32:" + sheet)
        plain = os.path.join(work, "%s-spin-plain.webp" % colour)
        run("cwebp", "-quiet", "-q", str(SHEET_QUALITY), "-alpha_q", "100", "-m", "6", "-sharp_yuv", sheet, "-o",
            plain)
        run("webpmux", "-set", "icc", profile, plain, "-o", os.path.join(IMAGES, "%s-spin.webp" % colour))

        still = os.path.join(work, "%s.png" % colour)
        run("rsvg-convert", os.path.join(work, "%s.svg" % colour), "-o", still)
        run("cwebp", "-quiet", "-q", str(STILL_QUALITY), "-alpha_q", "100", "-m", "6", "-sharp_yuv", still, "-o",
            os.path.join(IMAGES, "%s.webp" % colour))
        check_frame_zero(work, colour, still, frames[0])


def check_frame_zero(work, colour, still, frame):
    """The still, shrunk into a frame, must look like frame 0: compare them on a mid-grey ground."""
    shrunk = os.path.join(work, "%s-still-as-frame.png" % colour)
    run("convert", still, "-resize", "x%d" % FRAME_PIXELS, "-gravity", "center", "-background", "none", "-extent",
        "%dx%d" % (FRAME_PIXELS, FRAME_PIXELS), "PNG32:" + shrunk)
    flat = []
    for name in (shrunk, frame):
        target = name[:-4] + "-flat.png"
        run("convert", name, "-background", "#808080", "-flatten", target)
        flat.append(target)
    result = subprocess.run(["compare", "-metric", "RMSE", flat[0], flat[1], "null:"], capture_output=True,
                            text=True)
    error = float(result.stderr.split("(")[1].split(")")[0])
    if error > 0.03:
        sys.exit("%s: frame 0 differs from the still picture (RMSE %.3f)" % (colour, error))


def icon(work):
    os.makedirs(ICONS, exist_ok=True)
    images = []
    for size in ICON_SIZES:
        source = "icon-small.svg" if size <= SMALL_ICON_UP_TO else "icon.svg"
        path = os.path.join(ICONS, "icon-%d.png" % size)
        run("rsvg-convert", "-w", str(size), "-h", str(size), os.path.join(HERE, "icon", source), "-o", path)
        with open(path, "rb") as png:
            images.append((size, png.read()))
    with open(os.path.join(ICONS, "sonvexa.ico"), "wb") as out:
        out.write(ico(images))


def ico(images):
    """An icon file whose entries are the given PNGs, (size, bytes) each, in order."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, body = b"", b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in an icon directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return head + entries + body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", choices=("pictures", "icon"))
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--work", help="keep the intermediate SVG and PNG files in this folder")
    args = parser.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        sys.exit("missing tools: %s (see README.md)" % ", ".join(missing))
    work = args.work or tempfile.mkdtemp(prefix="headset-art-")
    os.makedirs(work, exist_ok=True)
    try:
        if args.only in (None, "icon"):
            icon(work)
        if args.only in (None, "pictures"):
            pictures(work, args.jobs)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

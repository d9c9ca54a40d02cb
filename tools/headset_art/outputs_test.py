#!/usr/bin/env python3
"""Checks the committed pictures and icons against what the UI and the program expect of them:
WebP containers (size, lossy colour, alpha, the sheets' sRGB profile), the icon PNGs (size, 8-bit RGBA)
and the icon file that carries those very PNGs. Reads the files' headers only; needs no image tools."""

import os
import struct
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
IMAGES = os.path.join(ROOT, "ui", "images")
ICONS = os.path.join(ROOT, "src", "resources", "icon")
ICON_SIZES = (16, 24, 32, 48, 64, 256)
MOST_BYTES = 2 * 1024 * 1024  # the program embeds these files; keep each one small


def webp_chunks(data):
    """{fourcc: [payload, ...]} of a WebP file; raises ValueError on a malformed container."""
    if data[:4] != b"RIFF" or data[8:12] != b"WEBP":
        raise ValueError("not a WebP file")
    (riff_size,) = struct.unpack_from("<I", data, 4)
    if riff_size + 8 != len(data):
        raise ValueError("RIFF size %d does not match the file" % riff_size)
    chunks, at = {}, 12
    while at < len(data):
        if at + 8 > len(data):
            raise ValueError("chunk header cut short")
        fourcc, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if at + 8 + size > len(data):
            raise ValueError("chunk %r runs past the end" % fourcc)
        chunks.setdefault(fourcc, []).append(data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    return chunks


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PicturesTest(unittest.TestCase):
    # name: (width, height, carries an sRGB profile)
    PICTURES = {
        "white.webp": (3899, 4096, False),
        "black.webp": (3920, 4096, False),
        "white-spin.webp": (3330, 2960, True),
        "black-spin.webp": (3330, 2960, True),
    }

    def test_pictures_are_lossy_webp_with_alpha_at_their_sizes(self):
        for name, (width, height, profiled) in self.PICTURES.items():
            with self.subTest(name):
                data = read(os.path.join(IMAGES, name))
                self.assertLessEqual(len(data), MOST_BYTES)
                chunks = webp_chunks(data)
                kinds = set(chunks)
                self.assertIn(b"VP8X", kinds, "extended header")
                header = chunks[b"VP8X"][0]
                flags = header[0]
                canvas = (int.from_bytes(header[4:7], "little") + 1, int.from_bytes(header[7:10], "little") + 1)
                self.assertEqual(canvas, (width, height))
                self.assertTrue(flags & 0x10, "alpha flag")
                self.assertIn(b"ALPH", kinds)
                self.assertIn(b"VP8 ", kinds, "lossy colour data")
                self.assertNotIn(b"VP8L", kinds)
                self.assertFalse(flags & 0x02, "a still picture, not an animation")
                self.assertEqual(bool(flags & 0x20), profiled, "ICC flag")
                self.assertEqual(b"ICCP" in kinds, profiled)
                if profiled:
                    self.check_srgb_profile(chunks[b"ICCP"][0])

    def check_srgb_profile(self, profile):
        (size,) = struct.unpack_from(">I", profile, 0)
        self.assertEqual(size, len(profile))
        self.assertEqual(profile[12:24], b"mntrRGB XYZ ")
        self.assertEqual(profile[36:40], b"acsp")
        (count,) = struct.unpack_from(">I", profile, 128)
        tags = {}
        for i in range(count):
            signature, offset, length = struct.unpack_from(">4sII", profile, 132 + 12 * i)
            self.assertLessEqual(offset + length, len(profile), signature)
            tags[signature] = profile[offset:offset + length]
        for needed in (b"desc", b"wtpt", b"rXYZ", b"gXYZ", b"bXYZ", b"rTRC", b"gTRC", b"bTRC", b"cprt"):
            self.assertIn(needed, tags)
        self.assertIn(b"sRGB", tags[b"desc"])
        # The red primary of sRGB, adapted to D50, in s15Fixed16.
        red = [v / 65536.0 for v in struct.unpack_from(">3i", tags[b"rXYZ"], 8)]
        for got, want in zip(red, (0.4361, 0.2225, 0.0139)):
            self.assertAlmostEqual(got, want, places=3)


class IconTest(unittest.TestCase):
    def png_header(self, data):
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(data[12:16], b"IHDR")
        return struct.unpack_from(">IIBB", data, 16)  # width, height, bit depth, colour type

    def test_icon_pngs_are_rgba_at_each_size(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                data = read(os.path.join(ICONS, "icon-%d.png" % size))
                self.assertEqual(self.png_header(data), (size, size, 8, 6))  # 6: RGBA

    def test_icon_file_holds_the_same_pngs_in_order(self):
        data = read(os.path.join(ICONS, "sonvexa.ico"))
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_SIZES)))
        for i, size in enumerate(ICON_SIZES):
            with self.subTest(size=size):
                width, height, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
                self.assertEqual((width or 256, height or 256, planes, bits), (size, size, 1, 32))
                png = read(os.path.join(ICONS, "icon-%d.png" % size))
                self.assertTrue(data[offset:offset + length] == png, "entry differs from icon-%d.png" % size)


if __name__ == "__main__":
    unittest.main()

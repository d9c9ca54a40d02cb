"""A compact ICC version 2 display profile for the sRGB colour space, built from its published numbers.

Tags: description, copyright, media white point (D50, the profile connection space's white), the three
primaries adapted to D50 with the Bradford transform, and one 1024-entry tone curve (the sRGB transfer
function) shared by the three channels.
"""

import struct

D50 = (0.9642, 1.0, 0.8249)
PRIMARIES_D50 = {
    b"rXYZ": (0.4360747, 0.2225045, 0.0139322),
    b"gXYZ": (0.3850649, 0.7168786, 0.0971045),
    b"bXYZ": (0.1430804, 0.0606169, 0.7141733),
}
DESCRIPTION = b"sRGB"
COPYRIGHT = b"No copyright, use freely"
CURVE_POINTS = 1024


def _s15f16(value):
    return struct.pack(">i", round(value * 65536.0))


def _xyz(values):
    return b"XYZ \0\0\0\0" + b"".join(_s15f16(v) for v in values)


def _description(text):
    ascii_part = text + b"\0"
    return (b"desc\0\0\0\0" + struct.pack(">I", len(ascii_part)) + ascii_part
            + struct.pack(">II", 0, 0)  # no Unicode description
            + struct.pack(">HB", 0, 0) + b"\0" * 67)  # no ScriptCode description


def _curve():
    def decode(c):
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    samples = [round(decode(i / (CURVE_POINTS - 1)) * 65535.0) for i in range(CURVE_POINTS)]
    return b"curv\0\0\0\0" + struct.pack(">I", CURVE_POINTS) + struct.pack(">%dH" % CURVE_POINTS, *samples)


def srgb_profile():
    """The profile's bytes."""
    curve = _curve()
    tags = [
        (b"desc", _description(DESCRIPTION)),
        (b"cprt", b"text\0\0\0\0" + COPYRIGHT + b"\0"),
        (b"wtpt", _xyz(D50)),
    ] + [(sig, _xyz(v)) for sig, v in PRIMARIES_D50.items()]
    shared = [b"rTRC", b"gTRC", b"bTRC"]

    table_size = 4 + 12 * (len(tags) + len(shared))
    offset = 128 + table_size
    entries, body = [], b""
    for signature, data in tags + [(b"rTRC", curve)]:
        entries.append((signature, offset + len(body), len(data)))
        body += data + b"\0" * (-len(data) % 4)
    curve_entry = entries[-1]
    entries += [(sig, curve_entry[1], curve_entry[2]) for sig in shared[1:]]

    table = struct.pack(">I", len(entries)) + b"".join(struct.pack(">4sII", *e) for e in entries)
    size = 128 + len(table) + len(body)
    header = (struct.pack(">I", size) + b"\0\0\0\0" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ "
              + struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 4 + struct.pack(">I", 0)
              + b"\0" * 8 + b"\0" * 8 + struct.pack(">I", 0) + b"".join(_s15f16(v) for v in D50)
              + b"\0" * 4 + b"\0" * 16 + b"\0" * 28)
    assert len(header) == 128
    return header + table + body

"""The headset as simple 3D parts, in millimetres.

x runs from the left ear cup to the right one, y up, z towards the front. The headset turns about the
y axis. Parts: a flat arched headband with a padded underside, a slider stem and a yoke on each side
that holds an oval ear cup by pivots at its front and back, a cushion on the inner side of each cup, and
two buttons with a status light on the right cup.
"""

import math

from geometry import add, cross, normalize, revolve, rounded_section, scale, smooth_profile, superellipse, sweep

CUP_Y = -62.0  # centre height of the ear cups
CUP_INNER_X = 84.0  # where the cushion meets the cup shell
CUP_DEPTH = 28.0
CUP_HALF_UP = 50.0
CUP_HALF_FRONT = 41.0
CUP_SHAPE = 2.5  # superellipse exponent of the cup's outline: a soft rounded oval
CUSHION_DEPTH = 21.0
BAND_RX = 99.0  # headband centre line: an ellipse arc over the head
BAND_RY = 118.0
BAND_Y = 2.0
BAND_END = math.radians(86.0)  # where the band enters the slider housings
YOKE_X = CUP_INNER_X + 13.0


def _cup(side, detail):
    """Cup shell, outer plate and accent ring; side is +1 (right) or -1 (left)."""
    axis = (side, 0.0, 0.0)
    centre = (side * CUP_INNER_X, CUP_Y, 0.0)
    d = CUP_DEPTH
    profile = [
        (0.00, 0.0, "fabric"),
        (0.30, 0.0, "fabric"),
        (0.56, 0.0, "fabric"),
        (0.80, 0.0, "shell"),
        (0.97, 0.6, "shell"),
        (1.00, 3.0, "shell"),
        (1.01, 8.0, "shell"),
        (1.00, 14.0, "shell"),
        (0.985, 19.0, "shell"),
        (0.955, 23.0, "shell"),
        (0.915, 25.8, "shell"),
        (0.880, 27.0, "accent"),
        (0.855, 27.4, "accent"),
        (0.835, d, "plate"),
        (0.700, d + 0.6, "plate"),
        (0.480, d + 1.1, "plate"),
        (0.250, d + 1.4, "plate"),
        (0.000, d + 1.5, "plate"),
    ]
    profile = smooth_profile(profile, max(1, detail // 32))
    return revolve(profile, centre, axis, (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), CUP_HALF_UP, CUP_HALF_FRONT, CUP_SHAPE,
                   detail)


def _cushion(side, detail):
    """Ring of padding on the inner side of the cup: a rounded cross-section swept around the cup."""
    axis = (side, 0.0, 0.0)
    centre = (side * CUP_INNER_X, CUP_Y, 0.0)
    ring = []
    steps = max(12, detail // 3)
    for k in range(steps + 1):
        psi = 2.0 * math.pi * k / steps
        c, s = math.cos(psi), math.sin(psi)
        # Cross-section: wider toward the cup, rounded toward the head.
        r = 0.77 + 0.215 * math.copysign(abs(c) ** 0.8, c)
        depth = -CUSHION_DEPTH * 0.5 * (1.0 + math.copysign(abs(s) ** 0.75, s))
        ring.append((r, depth + 0.2, "cushion"))
    return revolve(ring, centre, axis, (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), CUP_HALF_UP, CUP_HALF_FRONT, CUP_SHAPE,
                   detail, flip=True)


def _band_point(phi):
    return (BAND_RX * math.sin(phi), BAND_Y + BAND_RY * math.cos(phi), 0.0)


def _band_path(phi_from, phi_to, rows, offset, size_at):
    """Frames along the headband arc: point pushed `offset` along the outward normal, section size."""
    path = []
    for i in range(rows + 1):
        phi = phi_from + (phi_to - phi_from) * i / rows
        point = _band_point(phi)
        tangent = normalize((BAND_RX * math.cos(phi), -BAND_RY * math.sin(phi), 0.0))
        normal = normalize(cross(tangent, (0.0, 0.0, 1.0)))  # outward, away from the head
        path.append((add(point, scale(normal, offset)), normal, (0.0, 0.0, 1.0), size_at(phi)))
    return path


def _headband(detail):
    """The band, the pad under its middle, and the sliders with their yokes."""
    end = BAND_END
    rows = detail * 2
    section = rounded_section(4.2, 17.0, 4.0, max(16, detail // 2))
    # Its ends stay open: the slider housings cover them.
    faces = sweep(_band_path(-end, end, rows, 0.0, lambda phi: 1.0), section, "shell", flip=True, caps=False)
    pad_end = math.radians(56.0)

    def pad_size(phi):
        t = min(1.0, abs(phi) / pad_end)
        return max(0.02, (1.0 - t ** 6) ** 0.5)

    pad = rounded_section(4.6, 13.5, 2.6, max(16, detail // 2))
    faces += sweep(_band_path(-pad_end, pad_end, rows, -8.4, pad_size), pad, "pad", flip=True)
    for side in (-1.0, 1.0):
        faces += _slider(side, detail)
    return faces


def _puck(centre, axis, up, front, radius_up, radius_front, height, material, detail, shape=2.0):
    """Short rounded cylinder standing on `centre` along `axis`."""
    edge = min(1.2, height * 0.3)
    wall = max(1, int((height - edge) / 1.5))  # short wall rows keep the back-to-front order right
    profile = [(0.0, 0.0, material)] + [(1.0, (height - edge) * k / wall, material) for k in range(wall + 1)]
    profile += [(1.0 - edge / max(radius_up, radius_front), height, material), (0.0, height, material)]
    return revolve(profile, centre, axis, up, front, radius_up, radius_front, shape, detail)


def _slider(side, detail):
    """Housing at the end of the band, the metal stem that slides out of it, and the yoke below."""
    end = _band_point(BAND_END)
    segments = max(16, detail // 2)
    # The band reaches only 2 mm into the housing: faces buried deeper may be sorted wrongly and show.
    housing_bottom = end[1] - 8.0
    housing = _puck((side * end[0], housing_bottom, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (1.0, 0.0, 0.0), 18.6,
                    6.6, 10.0, "accent", segments, shape=3.0)
    yoke_top = CUP_Y + CUP_HALF_UP + 9.0
    stem = _puck((side * YOKE_X, yoke_top - 1.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (1.0, 0.0, 0.0), 5.0, 2.6,
                 housing_bottom - yoke_top + 2.0, "metal", max(12, detail // 3), shape=2.6)
    return housing + stem + _yoke(side, detail)


def _yoke(side, detail):
    """Arch over the cup from its front pivot to its back pivot, joined to the stem at the top."""
    rows = detail
    ry, rz = CUP_HALF_UP + 9.0, CUP_HALF_FRONT + 7.0
    path = []
    for i in range(rows + 1):
        a = math.pi * (i / rows - 0.5)  # -90 front ... +90 back
        point = (side * YOKE_X, CUP_Y + ry * math.cos(a), -rz * math.sin(a))
        tangent = normalize((0.0, -ry * math.sin(a), -rz * math.cos(a)))
        normal = normalize(cross(tangent, (1.0, 0.0, 0.0)))
        path.append((point, normal, (1.0, 0.0, 0.0), 1.0))
    section = rounded_section(2.4, 4.2, 3.0, max(12, detail // 3))
    faces = sweep(path, section, "metal", flip=True)
    # At each end a boss swallows the yoke's end, on a short pin into the cup.
    segments = max(12, detail // 3)
    for sign in (1.0, -1.0):
        axis = (0.0, 0.0, sign)
        faces += _puck((side * YOKE_X, CUP_Y, sign * (rz - 2.6)), axis, (0.0, 1.0, 0.0), (1.0, 0.0, 0.0), 5.6, 5.6,
                       5.4, "accent", segments)
        faces += _puck((side * YOKE_X, CUP_Y, sign * (CUP_HALF_FRONT - 2.0)), axis, (0.0, 1.0, 0.0),
                       (1.0, 0.0, 0.0), 3.0, 3.0, rz - CUP_HALF_FRONT - 0.4, "metal", segments)
    return faces


def _controls(detail):
    """Two buttons and a status light on the back edge of the right cup, so that the turn shows
    which side is which."""
    faces = []
    segments = max(12, detail // 4)
    x = CUP_INNER_X + 8.0  # the cup's widest ring
    n = CUP_SHAPE
    for degrees, length, material in ((258.0, 5.0, "accent"), (280.0, 5.0, "accent"), (302.0, 1.5, "light")):
        cu, cf = superellipse(math.radians(degrees), n)
        point = (x, CUP_Y + cu * CUP_HALF_UP, cf * CUP_HALF_FRONT)
        out = normalize((0.0, math.copysign(abs(cu) ** (n - 1.0), cu) / CUP_HALF_UP,
                         math.copysign(abs(cf) ** (n - 1.0), cf) / CUP_HALF_FRONT))
        along = normalize(cross(out, (1.0, 0.0, 0.0)))
        faces += _puck(point, out, along, (1.0, 0.0, 0.0), length, 2.2, 1.7, material, segments)
    return faces


def headset_faces(detail):
    """Every face of the headset; detail is the number of segments around an ear cup."""
    faces = []
    for side in (-1.0, 1.0):
        faces += _cup(side, detail)
        faces += _cushion(side, detail)
    faces += _headband(detail)
    faces += _controls(detail)
    return faces

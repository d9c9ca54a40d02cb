"""Small vector helpers and the parametric surfaces the headset is built from.

A surface is a grid of points: rows follow a profile or a path, columns run around it and wrap. Each
quad of the grid becomes one face; a face keeps the material of the row it starts on. Faces are wound so
that, seen from outside, their corners run counter-clockwise (right-handed, y up).
"""

import math


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalize(a):
    length = math.sqrt(dot(a, a))
    return scale(a, 1.0 / length) if length > 1e-12 else (0.0, 0.0, 0.0)


def superellipse(theta, exponent):
    """Point on the unit superellipse |x|^n + |y|^n = 1 at parameter angle theta."""
    c, s = math.cos(theta), math.sin(theta)
    power = 2.0 / exponent
    return (math.copysign(abs(c) ** power, c), math.copysign(abs(s) ** power, s))


class Face:
    __slots__ = ("points", "material")

    def __init__(self, points, material):
        self.points = points
        self.material = material


def grid_faces(grid, materials, flip=False):
    """Quads of a wrapped grid. grid[i][j]: row i, column j (columns wrap); materials[i] per row."""
    faces = []
    columns = len(grid[0])
    for i in range(len(grid) - 1):
        for j in range(columns):
            k = (j + 1) % columns
            quad = [grid[i][j], grid[i + 1][j], grid[i + 1][k], grid[i][k]]
            if not flip:
                quad.reverse()
            faces.append(Face(quad, materials[i]))
    return faces


def revolve(profile, centre, axis, up, front, radius_up, radius_front, exponent, segments, flip=False):
    """Surface of revolution around `axis` with a superelliptic cross-section.

    profile: list of (r, d, material): r scales the cross-section's radii, d runs along the axis.
    The cross-section at r = 1 has the half-extents radius_up (along `up`) and radius_front (along `front`).
    A profile that runs from the axis outwards and along it gives outward faces; flip turns them round.
    """
    if dot(axis, cross(up, front)) < 0.0:  # a mirrored frame reverses the winding
        flip = not flip
    grid = []
    for r, d, _ in profile:
        row = []
        for j in range(segments):
            cu, cf = superellipse(2.0 * math.pi * j / segments, exponent)
            point = add(centre, scale(axis, d))
            point = add(point, scale(up, cu * r * radius_up))
            point = add(point, scale(front, cf * r * radius_front))
            row.append(point)
        grid.append(row)
    return grid_faces(grid, [m for _, _, m in profile], flip)


def sweep(path, section, material, flip=False, caps=True):
    """Tube along a path. path: list of (point, normal, binormal, size) with size scaling the section;
    section: closed list of (n, b) offsets along the path's normal and binormal."""
    grid = []
    for point, normal, binormal, size in path:
        grid.append([add(point, add(scale(normal, n * size), scale(binormal, b * size))) for n, b in section])
    faces = grid_faces(grid, [material] * len(grid), flip)
    if caps:
        first, last = list(grid[0]), list(grid[-1])
        if flip:
            last.reverse()
        else:
            first.reverse()
        faces.append(Face(first, material))
        faces.append(Face(last, material))
    return faces


def rounded_section(half_n, half_b, exponent, segments):
    """Closed superelliptic cross-section, counter-clockwise in the (normal, binormal) plane."""
    return [tuple(v * h for v, h in zip(superellipse(2.0 * math.pi * j / segments, exponent), (half_n, half_b)))
            for j in range(segments)]


def smooth_profile(profile, steps):
    """Catmull-Rom subdivision of an open (r, d, material) profile: `steps` pieces per segment, each piece
    keeping the material of the segment it lies on. The end points stay where they are."""
    if steps <= 1:
        return list(profile)
    out = []
    last = len(profile) - 1
    for i in range(last):
        p0 = profile[max(0, i - 1)]
        p1, p2 = profile[i], profile[i + 1]
        p3 = profile[min(last, i + 2)]
        for k in range(steps):
            t = k / steps
            t2, t3 = t * t, t * t * t
            coords = tuple(
                0.5 * (2.0 * b + (c - a) * t + (2.0 * a - 5.0 * b + 4.0 * c - d) * t2 + (3.0 * b - a - 3.0 * c + d) * t3)
                for a, b, c, d in zip(p0[:2], p1[:2], p2[:2], p3[:2]))
            out.append((coords[0], coords[1], p1[2]))
    out.append(profile[-1])
    return out

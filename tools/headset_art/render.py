"""Projects the headset's faces for one view and writes them as an SVG drawing.

The camera looks down the -z axis from a fixed height; the headset turns under it like on a turntable,
so the studio lights stay where they are. Faces are shaded flat (soft wrap-around key and fill lights,
a specular highlight, a cool rim light at grazing angles), culled when they face away and drawn back to
front. Each face is also stroked in its own colour so that neighbouring faces leave no seam.
"""

import math

from geometry import cross, dot, normalize, sub

CAMERA_DISTANCE = 900.0
PITCH_DEGREES = 11.0  # the camera looks slightly down on the headset

KEY_LIGHT = normalize((-0.55, 0.75, 0.65))
FILL_LIGHT = normalize((0.8, 0.05, 0.55))
RIM_LIGHT = normalize((0.35, 0.45, -0.85))
HALF_VECTOR = normalize((KEY_LIGHT[0], KEY_LIGHT[1], KEY_LIGHT[2] + 1.0))


def _srgb_to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def _linear_to_srgb(c):
    c = min(1.0, max(0.0, c))
    return c * 12.92 if c <= 0.0031308 else 1.055 * c ** (1.0 / 2.4) - 0.055


def hex_to_linear(text):
    text = text.lstrip("#")
    return tuple(_srgb_to_linear(int(text[i:i + 2], 16) / 255.0) for i in (0, 2, 4))


class Material:
    """albedo: base colour; gloss: Blinn exponent; specular: highlight strength; edge: colour that the
    surface turns towards where it faces away from the camera (a darker rim on white, a light rim on
    black, so that the outline reads on light and dark pages alike), with its strength."""

    def __init__(self, albedo, gloss, specular, edge, edge_strength, ambient=0.3):
        self.albedo = hex_to_linear(albedo)
        self.gloss = gloss
        self.specular = specular
        self.edge = hex_to_linear(edge)
        self.edge_strength = edge_strength
        self.ambient = ambient

    def shade(self, n):
        key = max(0.0, (dot(n, KEY_LIGHT) + 0.3) / 1.3)
        fill = max(0.0, (dot(n, FILL_LIGHT) + 0.2) / 1.2)
        sky = 0.5 + 0.5 * n[1]  # light from above, a darker floor below
        diffuse = self.ambient * (0.5 + 0.5 * sky) + 0.72 * key + 0.26 * fill
        spec = self.specular * max(0.0, dot(n, HALF_VECTOR)) ** self.gloss
        lit = tuple(a * diffuse + spec for a in self.albedo)
        grazing = (1.0 - max(0.0, n[2])) ** 3
        back = 0.55 + 0.45 * max(0.0, dot(n, RIM_LIGHT) + 0.3)
        t = min(1.0, self.edge_strength * grazing * back)
        return tuple(c + (e - c) * t for c, e in zip(lit, self.edge))


def _view_transform(yaw_degrees):
    yaw, pitch = math.radians(yaw_degrees), math.radians(PITCH_DEGREES)
    cy, sy, cp, sp = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)

    def apply(p):
        x, y, z = p
        x, z = cy * x + sy * z, -sy * x + cy * z
        y, z = cp * y + sp * z, -sp * y + cp * z
        return (x, y, z)

    return apply


def project(faces, yaw_degrees):
    """Faces in view space, each (points in view space, 2D points in millimetres at the headset, depth,
    normal), for the visible faces only, sorted back to front."""
    to_view = _view_transform(yaw_degrees)
    visible = []
    for face in faces:
        points = [to_view(p) for p in face.points]
        flat = []
        for x, y, z in points:
            w = CAMERA_DISTANCE / (CAMERA_DISTANCE - z)
            flat.append((x * w, -y * w))
        area = 0.0
        for i in range(len(flat)):
            x0, y0 = flat[i]
            x1, y1 = flat[(i + 1) % len(flat)]
            area += x0 * y1 - x1 * y0
        if area >= -1e-9:  # y is flipped on screen: counter-clockwise faces give a negative area
            continue
        normal = normalize(cross(sub(points[2], points[0]), sub(points[3 % len(points)], points[1])))
        if normal == (0.0, 0.0, 0.0):
            continue
        depth = sum(p[2] for p in points) / len(points)
        visible.append((depth, flat, normal, face.material))
    visible.sort(key=lambda item: item[0])
    return visible


def bounds(faces, yaws):
    """Projected bounding box (millimetres) over the given turning angles."""
    xs, ys = [], []
    for yaw in yaws:
        for _, flat, _, _ in project(faces, yaw):
            for x, y in flat:
                xs.append(x)
                ys.append(y)
    return min(xs), min(ys), max(xs), max(ys)


def svg(faces, yaw_degrees, materials, view_box, width, height, seam=None):
    """SVG text of the headset at one angle. view_box (x, y, w, h) in projected millimetres.

    seam: stroke width in millimetres that closes the gaps which anti-aliasing leaves between
    neighbouring faces; None draws without anti-aliasing (and so without gaps), for a renderer that
    draws larger and scales down."""
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="%.3f %.3f %.3f %.3f">'
        % ((width, height) + tuple(view_box)),
        '<g shape-rendering="crispEdges">' if seam is None
        else '<g stroke-width="%.3f" stroke-linejoin="round">' % seam,
    ]
    for _, flat, normal, material in project(faces, yaw_degrees):
        colour = materials[material].shade(normal)
        code = "#%02x%02x%02x" % tuple(round(_linear_to_srgb(c) * 255.0) for c in colour)
        path = "M" + "L".join("%.2f %.2f" % p for p in flat) + "Z"
        if seam is None:
            out.append('<path d="%s" fill="%s"/>' % (path, code))
        else:
            out.append('<path d="%s" fill="%s" stroke="%s"/>' % (path, code, code))
    out.append("</g></svg>\n")
    return "\n".join(out)

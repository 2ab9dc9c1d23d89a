#!/usr/bin/env python3
"""Draws the editor artwork: two backgrounds, three knob caps, the slider thumb, three icons and the logo.

Standard library only: shapes are signed-distance functions with analytic anti-aliasing, composited
in premultiplied floating point and written as 8-bit RGBA PNG through zlib. The output is
deterministic (fixed noise seed), so re-running the script reproduces the committed files.

Geometry of the backgrounds follows the editor layout (704 x 304 upper area, 704 x 400 lower panel);
the pictures are drawn at twice that size. Parts of the vector icons that take the editor's tint
colour are filled or stroked in #231f20 (or #2d2d2d), which the icon widgets recolour.

Run from anywhere:  python3 tools/make_artwork.py [--check] [file name ...]
(file names, such as VYR_BG_MAIN.png, narrow the run to those files.)
"""

import math
import random
import struct
import sys
import zlib
from pathlib import Path

from generated_file import argument_parser, write_or_check

IMAGE_DIR = Path("resources/images")
ICON_DIR = Path("resources/icons")


# ------------------------------------------------------------------------------------------------
# Canvas and PNG
def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def smoothstep(e0, e1, x):
    t = clamp01((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255.0, int(text[2:4], 16) / 255.0, int(text[4:6], 16) / 255.0, alpha)


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


class Canvas:
    """RGBA image in premultiplied floats; shapes are drawn in pixel units scaled by `scale`."""

    def __init__(self, width, height, scale=1.0):
        self.width, self.height, self.scale = width, height, scale
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        r, g, b, a = colour
        a *= coverage
        if a <= 0.0:
            return
        p = self.px[y * self.width + x]
        k = 1.0 - a
        p[0] = r * a + p[0] * k
        p[1] = g * a + p[1] * k
        p[2] = b * a + p[2] * k
        p[3] = a + p[3] * k

    def shade(self, sdf, colour, bounds=None, feather=0.0):
        """Fills where sdf (in scaled units, negative inside) is below 0. `colour` is an RGBA tuple
        or a function of the point (in scaled units). `feather` softens the edge (scaled units)."""
        s = self.scale
        if bounds is None:
            x0, y0, x1, y1 = 0, 0, self.width, self.height
        else:
            x0 = max(0, int(math.floor(bounds[0] * s)) - 2)
            y0 = max(0, int(math.floor(bounds[1] * s)) - 2)
            x1 = min(self.width, int(math.ceil(bounds[2] * s)) + 2)
            y1 = min(self.height, int(math.ceil(bounds[3] * s)) + 2)
        soft = max(feather * s, 1.0)
        for y in range(y0, y1):
            uy = (y + 0.5) / s
            for x in range(x0, x1):
                ux = (x + 0.5) / s
                d = sdf(ux, uy) * s
                cov = clamp01(0.5 - d / soft)
                if cov > 0.0:
                    self.blend(x, y, colour(ux, uy) if callable(colour) else colour, cov)

    def add_noise(self, amount, seed):
        rng = random.Random(seed)
        for p in self.px:
            if p[3] > 0.0:
                n = (rng.random() - 0.5) * amount * p[3]
                p[0] = clamp01(p[0] + n)
                p[1] = clamp01(p[1] + n)
                p[2] = clamp01(p[2] + n)

    def png(self):
        rows = []
        for y in range(self.height):
            row = bytearray()
            for p in self.px[y * self.width:(y + 1) * self.width]:
                a = p[3]
                if a <= 0.0:
                    row += b"\x00\x00\x00\x00"
                    continue
                row += bytes((int(round(clamp01(p[0] / a) * 255)), int(round(clamp01(p[1] / a) * 255)),
                              int(round(clamp01(p[2] / a) * 255)), int(round(clamp01(a) * 255))))
            rows.append(row)
        return encode_png(self.width, self.height, rows)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_rows(rows):
    """Adaptive PNG row filtering (smallest sum of absolute residuals per row)."""
    out = bytearray()
    previous = bytearray(len(rows[0]))
    for row in rows:
        candidates = []
        sub = bytearray(len(row))
        up = bytearray(len(row))
        avg = bytearray(len(row))
        pth = bytearray(len(row))
        for i, v in enumerate(row):
            left = row[i - 4] if i >= 4 else 0
            above = previous[i]
            upper_left = previous[i - 4] if i >= 4 else 0
            sub[i] = (v - left) & 0xFF
            up[i] = (v - above) & 0xFF
            avg[i] = (v - ((left + above) >> 1)) & 0xFF
            pth[i] = (v - paeth(left, above, upper_left)) & 0xFF
        for kind, data in ((0, row), (1, sub), (2, up), (3, avg), (4, pth)):
            cost = sum(b if b < 128 else 256 - b for b in data)
            candidates.append((cost, kind, data))
        _, kind, data = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += data
        previous = row
    return bytes(out)


def encode_png(width, height, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(filter_rows(rows), 9)) + chunk(b"IEND", b""))


# ------------------------------------------------------------------------------------------------
# Signed distances (negative inside)
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r_inner, r_outer):
    mid, half = (r_inner + r_outer) / 2.0, (r_outer - r_inner) / 2.0
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - mid) - half


def rounded_rect(x0, y0, w, h, r):
    cx, cy, hx, hy = x0 + w / 2.0, y0 + h / 2.0, w / 2.0 - r, h / 2.0 - r

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return sdf


def capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def sdf(x, y):
        t = clamp01(((x - ax) * dx + (y - ay) * dy) / length2)
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return sdf


def outside_of(sdf):
    return lambda x, y: -sdf(x, y)


# ------------------------------------------------------------------------------------------------
# Shared pieces
ROTARY_START_RAD = -0.8 * math.pi  # the knobs sweep from -144 to +144 degrees around the top
ROTARY_END_RAD = 0.8 * math.pi


def tick_marks(canvas, cx, cy, r_in, r_out, count, colour, width, major_colour=None):
    for i in range(count):
        angle = ROTARY_START_RAD + (ROTARY_END_RAD - ROTARY_START_RAD) * i / (count - 1)
        sx, sy = math.sin(angle), -math.cos(angle)
        major = i in (0, count - 1) or (count % 2 == 1 and i == count // 2)
        extra = 1.5 if major else 0.0
        ax, ay = cx + sx * r_in, cy + sy * r_in
        bx, by = cx + sx * (r_out + extra), cy + sy * (r_out + extra)
        canvas.shade(capsule(ax, ay, bx, by, width / 2.0),
                     major_colour if (major and major_colour) else colour,
                     (min(ax, bx) - 2, min(ay, by) - 2, max(ax, bx) + 2, max(ay, by) + 2))


def knob_well(canvas, cx, cy, r, light_face):
    """A shallow recess around a knob: darker floor, shadowed upper lip, lit lower lip."""
    bounds = (cx - r - 4, cy - r - 4, cx + r + 4, cy + r + 4)
    floor = mix(light_face, hex_colour("#000000"), 0.09)
    canvas.shade(circle(cx, cy, r), floor, bounds)

    def lip(x, y):
        dist = math.hypot(x - cx, y - cy)
        up = -(y - cy) / max(dist, 1e-6)
        depth = smoothstep(5.0, 0.0, r - dist)
        return (0.0, 0.0, 0.0, 0.20 * depth * (0.5 + 0.5 * up))
    canvas.shade(circle(cx, cy, r), lip, bounds)

    def highlight(x, y):
        dist = math.hypot(x - cx, y - cy)
        down = (y - cy) / max(dist, 1e-6)
        return (1.0, 1.0, 1.0, 0.55 * clamp01(down))
    canvas.shade(ring(cx, cy, r, r + 1.2), highlight, bounds)


# ------------------------------------------------------------------------------------------------
# Upper area: 704 x 304, drawn at 1408 x 608
FACE_TOP = hex_colour("#ecebe7")
FACE_BOTTOM = hex_colour("#d9d7d2")
BAR_TOP = hex_colour("#232325")
BAR_BOTTOM = hex_colour("#18181a")
TOP_BAR_HEIGHT = 64

SMALL_KNOBS = [(88, 208, 11), (200, 208, 11), (504, 208, 12), (616, 208, 11)]  # centre x, y, ticks
MIX_KNOB = (352, 168)


def face_colour(x, y):
    t = clamp01((y - TOP_BAR_HEIGHT) / (304 - TOP_BAR_HEIGHT))
    c = mix(FACE_TOP, FACE_BOTTOM, t)
    vignette = 0.06 * (abs(x - 352) / 352.0) ** 3
    return mix(c, (0.0, 0.0, 0.0, 1.0), vignette)


def main_background():
    c = Canvas(1408, 608, 2.0)
    c.shade(lambda x, y: -1.0, face_colour)

    # top bar with a soft shadow on the face below it
    c.shade(rounded_rect(-20, -20, 744, TOP_BAR_HEIGHT + 20, 0),
            lambda x, y: mix(BAR_TOP, BAR_BOTTOM, clamp01(y / TOP_BAR_HEIGHT)), (0, 0, 704, TOP_BAR_HEIGHT + 1))
    c.shade(rounded_rect(-20, TOP_BAR_HEIGHT, 744, 12, 0),
            lambda x, y: (0.0, 0.0, 0.0, 0.22 * (1.0 - clamp01((y - TOP_BAR_HEIGHT) / 12.0)) ** 2),
            (0, TOP_BAR_HEIGHT, 704, TOP_BAR_HEIGHT + 12))
    c.shade(rounded_rect(-20, TOP_BAR_HEIGHT - 1, 744, 1, 0), hex_colour("#3a3a3d"),
            (0, TOP_BAR_HEIGHT - 2, 704, TOP_BAR_HEIGHT))

    # the echo mark in the top bar: a source and its fading repeats
    for i, (r, alpha) in enumerate(((5.0, 0.9), (4.0, 0.65), (3.1, 0.45), (2.3, 0.3))):
        x = 30 + 14 * i
        c.shade(circle(x, 32, r), (0.42, 0.42, 0.45, alpha), (x - 7, 25, x + 7, 39))

    # knob recesses and their scales
    tick = hex_colour("#8a8882")
    tick_major = hex_colour("#5c5a55")
    for cx, cy, count in SMALL_KNOBS:
        knob_well(c, cx, cy, 35.0, face_colour(cx, cy))
        tick_marks(c, cx, cy, 39.0, 43.0, count, tick, 1.4, tick_major)
    mx, my = MIX_KNOB
    knob_well(c, mx, my, 76.0, face_colour(mx, my))
    tick_marks(c, mx, my, 80.0, 86.0, 21, tick, 1.6, tick_major)

    # reverb send: an engraved slot under the slider track
    c.shade(rounded_rect(466, 133, 108, 14, 7), (0.0, 0.0, 0.0, 0.07), (460, 128, 580, 152))
    c.shade(ring_rect_bottom_light(466, 133, 108, 14, 7), (1.0, 1.0, 1.0, 0.5), (460, 128, 580, 152))

    # thin engraved rule closing the upper area
    c.shade(rounded_rect(-20, 302, 744, 2, 0), (0.0, 0.0, 0.0, 0.18), (0, 300, 704, 304))

    c.add_noise(0.012, 1)
    return c


def ring_rect_bottom_light(x0, y0, w, h, r):
    """The lower lip of an engraved slot: the outline just below the slot's bottom half."""
    inner = rounded_rect(x0, y0, w, h, r)
    outer = rounded_rect(x0 - 0.5, y0 + 0.6, w + 1.0, h + 0.6, r + 0.5)
    return lambda x, y: max(outer(x, y), -inner(x, y), (y0 + h / 2.0) - y)


# ------------------------------------------------------------------------------------------------
# Lower panel overlay: 704 x 400, drawn at 1408 x 800 over the mode colour and the dark column
LOWER_KNOBS = [(88, 64), (200, 64), (88, 176), (200, 176), (504, 64), (616, 64), (504, 176), (616, 176),
               (504, 288), (616, 288)]
COLUMN_KNOBS = [(352, 64), (352, 176), (352, 288)]
CARDS = [(8, 8, 272, 384), (424, 8, 272, 384)]


def advanced_background():
    c = Canvas(1408, 800, 2.0)
    for x0, y0, w, h in CARDS:
        c.shade(rounded_rect(x0, y0, w, h, 16), (1.0, 1.0, 1.0, 0.07), (x0, y0, x0 + w, y0 + h))
        c.shade(ring_sdf_rect(x0, y0, w, h, 16, 1.0), (1.0, 1.0, 1.0, 0.12), (x0 - 1, y0 - 1, x0 + w + 1, y0 + h + 1))
    for cx, cy in LOWER_KNOBS + COLUMN_KNOBS:
        c.shade(ring(cx, cy, 32.0, 36.0),
                lambda x, y, cx=cx, cy=cy: (0.0, 0.0, 0.0, 0.22 * (1.0 - clamp01((math.hypot(x - cx, y - cy) - 32.0) / 4.0))),
                (cx - 37, cy - 37, cx + 37, cy + 37))
        tick_marks(c, cx, cy + 0.6, 39.0, 42.5, 11, (0.0, 0.0, 0.0, 0.16), 1.6)
        tick_marks(c, cx, cy, 39.0, 42.5, 11, (1.0, 1.0, 1.0, 0.55), 1.4, (1.0, 1.0, 1.0, 0.8))
    # shadow cast by the upper area onto the top of the panel
    c.shade(rounded_rect(-20, 0, 744, 14, 0),
            lambda x, y: (0.0, 0.0, 0.0, 0.30 * (1.0 - clamp01(y / 14.0)) ** 2), (0, 0, 704, 14))
    return c


def ring_sdf_rect(x0, y0, w, h, r, thickness):
    inner = rounded_rect(x0, y0, w, h, r)
    return lambda x, y: abs(inner(x, y) + thickness / 2.0) - thickness / 2.0


# ------------------------------------------------------------------------------------------------
# Knob caps (drawn upright: the dot marks the pointer at the top) and the slider thumb
def knob_cap(size, body_edge, body_centre, rim_dark, dot_colour, dot_radius, dot_distance, grooves):
    c = Canvas(size, size, 1.0)
    cx = cy = size / 2.0
    r = size / 2.0 - 0.75
    cap_r = r * 0.80

    # body with a knurled rim
    def body(x, y):
        dist = math.hypot(x - cx, y - cy)
        t = clamp01(dist / r)
        col = mix(body_centre, body_edge, t ** 1.6)
        if dist > cap_r:
            angle = math.atan2(y - cy, x - cx)
            groove = 0.5 + 0.5 * math.cos(angle * grooves)
            col = mix(col, rim_dark, 0.35 * groove ** 3)
        return col
    c.shade(circle(cx, cy, r), body)
    # outer edge and the step between rim and cap
    c.shade(ring(cx, cy, r - size * 0.012, r), rim_dark)
    c.shade(ring(cx, cy, cap_r - size * 0.008, cap_r + size * 0.008),
            mix(body_centre, (1.0, 1.0, 1.0, 1.0), 0.12))
    c.shade(ring(cx, cy, cap_r + size * 0.008, cap_r + size * 0.03), rim_dark[:3] + (0.45,))
    # pointer dot
    c.shade(circle(cx, cy - dot_distance, dot_radius), dot_colour)
    return c


def slider_thumb():
    """A light disc with a dark rim. The horizontal slider's track runs in the 8 pixels above the
    slider's centre line while the picture is centred on that line, so the disc sits 8 px (4 px at the
    40-pixel size the editor draws it) above the picture's centre, with its soft shadow below."""
    size = 80
    c = Canvas(size, size, 1.0)
    cx, cy = size / 2.0, size / 2.0 - 8.0
    for feather, alpha, drop in ((12.0, 0.10, 7.0), (6.0, 0.16, 4.5), (2.5, 0.22, 2.0)):
        c.shade(circle(cx, cy + drop, 29.0), (0.0, 0.0, 0.0, alpha), feather=feather)
    c.shade(circle(cx, cy, 30.0), hex_colour("#1c1c1c"))
    c.shade(circle(cx, cy, 24.5),
            lambda x, y: mix(hex_colour("#fbfbf9"), hex_colour("#d3d2ce"), clamp01((y - cy + 24.5) / 49.0)))
    c.shade(ring(cx, cy, 23.5, 24.5), (1.0, 1.0, 1.0, 0.65))
    c.shade(circle(cx, cy, 5.0), hex_colour("#c4c3bf"))
    c.shade(ring(cx, cy, 4.0, 5.0), (0.0, 0.0, 0.0, 0.18))
    return c


# ------------------------------------------------------------------------------------------------
# Vector icons
def svg_document(view_w, view_h, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %s %s">\n%s</svg>\n'
            % (view_w, view_h, body)).encode("utf-8")


def filter_icon(high_pass):
    # the response curve of a filter: flat pass band, a rounded knee and a steep skirt
    if high_pass:
        d = "M4.5 21.6 C12 21.6 15.5 5.2 27 5.2 L73.2 5.2"
    else:
        d = "M4.5 5.2 L50.7 5.2 C62.2 5.2 65.7 21.6 73.2 21.6"
    body = ('  <path d="%s" fill="none" stroke="#231f20" stroke-width="3.2" stroke-linecap="round" '
            'stroke-linejoin="round"/>\n' % d)
    return svg_document("77.651", "24.578", body)


def note_icon():
    # a quarter note: oval head at the foot, stem on its right
    body = ('  <path fill="#231f20" d="M11.4 1.4 H14 V29.6 C14 33.4 10.2 35.8 6.3 35.8 '
            'C2.9 35.8 0.8 34 0.8 31.7 C0.8 28.3 4.6 25.9 8.2 25.9 C9.4 25.9 10.5 26.1 11.4 26.6 Z"/>\n')
    return svg_document("15.598", "36.214", body)


def logo():
    # "VYR" in heavy geometric letters (element 0), two repeats (element 1) and the tempo light
    # (element 2: the separately faded layer)
    letters = ("M6 12 H17.4 L27 40.2 L36.6 12 H48 L32.8 56 H21.2 Z "
               "M51.5 12 H63 L70.8 27.6 L78.6 12 H90.1 L76.4 36.6 V56 H65.2 V36.6 Z "
               "M95 12 H121 A14.5 14.5 0 0 1 127.8 39.3 L137.8 56 H126 L117.2 41 H105.2 V56 H95 Z "
               "M105.2 21.4 V31.6 H120.8 A5.1 5.1 0 0 0 120.8 21.4 Z")
    repeats = ("M144.5 19 H152 L167 34 L152 49 H144.5 L159.5 34 Z "
               "M165.5 24.5 H171.2 L180.7 34 L171.2 43.5 H165.5 L175 34 Z")
    body = ('  <path fill="#231f20" fill-rule="evenodd" d="%s"/>\n'
            '  <path fill="#2d2d2d" d="%s"/>\n'
            '  <circle cx="186.8" cy="34" r="3.6" fill="#231f20"/>\n' % (letters, repeats))
    return svg_document("192.826", "67.774", body)


# ------------------------------------------------------------------------------------------------
def outputs():
    dark_body_edge = hex_colour("#1f1f21")
    dark_body_centre = hex_colour("#38383b")
    dark_rim = hex_colour("#111112")
    white = hex_colour("#f4f4f2")
    return {
        IMAGE_DIR / "VYR_BG_MAIN.png": lambda: main_background().png(),
        IMAGE_DIR / "TALVE_SLIDER_WHITE.png": lambda: slider_thumb().png(),
        IMAGE_DIR / "PHAT_KNOB_BLACK_BIG.png": lambda: knob_cap(256, dark_body_edge, dark_body_centre, dark_rim,
                                                                 white, 10.0, 84.0, 72).png(),
        IMAGE_DIR / "PHAT_KNOB_BLACK_SMALL.png": lambda: knob_cap(128, dark_body_edge, dark_body_centre, dark_rim,
                                                                   white, 6.5, 43.0, 48).png(),
        IMAGE_DIR / "PHAT_KNOB_WHITE.png": lambda: knob_cap(128, hex_colour("#c9c8c4"), hex_colour("#f1f0ec"),
                                                             hex_colour("#a9a8a4"), hex_colour("#1c1c1c"),
                                                             6.5, 43.0, 48).png(),
        IMAGE_DIR / "VYR_BG_ADVANCED.png": lambda: advanced_background().png(),
        ICON_DIR / "VYR HPF.svg": lambda: filter_icon(True),
        ICON_DIR / "VYR LPF.svg": lambda: filter_icon(False),
        ICON_DIR / "VYR_NOTE_CLEAN.svg": note_icon,
        ICON_DIR / "VYR_LOGO_CLEAN.svg": logo,
    }


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("names", nargs="*", metavar="file name", help="narrow the run to these files")
    args = parser.parse_args()
    makers = outputs()
    unknown = set(args.names) - {path.name for path in makers}
    if unknown:
        parser.error("no artwork file is named " + ", ".join(sorted(unknown)))
    files = {path: make() for path, make in makers.items() if not args.names or path.name in args.names}
    return write_or_check(files, args.check)


if __name__ == "__main__":
    sys.exit(main())

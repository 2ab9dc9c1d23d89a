#!/usr/bin/env python3
"""Writes dsp/reverb/families/EarlyReflectionModelRows.cpp: the model rows of the early-reflection reverb
(family 4, models 50..72).

Models 50, 54, 55, 64 and 71 are given (LISTED). Every other model follows one rule:

    line 0: u = frac(0.6180339887 x (model - 50)) places the model between the shortest and the
        longest given line 0 (12.7 and 82.3 ms) on a logarithmic scale: 12.7 x (82.3 / 12.7)^u.
    growth: v = frac(0.4142135624 x (model - 50) + 0.5) picks the growth factor r between the
        least and the largest that keep line 11 within 64.3..389.9 ms and every step within
        1.14..1.17; line i aims at line0 x r^i.
    every line time is the odd tenth of a millisecond nearest its aim that keeps the step from
        the line before within 1.14..1.17 (and line 11 within 64.3..389.9 ms).
    every other column is interpolated linearly against line 0 between the given rows (ordered
        by line 0), the nearest given row held beyond them; times are rounded to the nearest odd
        tenth of a millisecond as every given time is, the early span to whole milliseconds, the
        modulation excursion to 0.005 and the other values to 0.01.
    the four width columns (models 61, 62, 67 and 69) are interpolated the same way between the
        two given rows that set them (55 and 71).

So every ruled value lies within the span of the given values of its column, and every line
series rises by 1.14 to 1.17 per line and ends in odd tenths.

Run from anywhere:  python3 tools/generate_early_reflection_rows.py [--check]
"""

import math
import sys

from generated_file import argument_parser, write_or_check

OUTPUT = "dsp/reverb/families/EarlyReflectionModelRows.cpp"

MODELS = range(50, 73)
WIDTH_MODELS = (55, 61, 62, 67, 69, 71)

# lineTimesMs, then earlySpanMs, earlyDecay, allpassATimeMs, allpassBTimeMs, allpassAGain,
# allpassBGain, modExcursion, earlyGain, lateGain, couplingAmount
LISTED = {
    50: ([19.7, 22.7, 26.1, 30.1, 34.7, 39.7, 45.7, 52.3, 59.9, 68.9, 79.1, 90.7],
         (38, 3.8, 2.1, 5.9, 0.36, 0.28, 0.04, 1.18, 0.58, 0.03)),
    54: ([32.1, 36.7, 42.1, 48.1, 55.1, 63.1, 72.1, 82.3, 94.1, 107.3, 122.3, 139.7],
         (68, 2.8, 3.3, 9.1, 0.49, 0.42, 0.14, 1.0, 0.92, 0.34)),
    55: ([24.1, 27.7, 31.9, 36.7, 42.1, 48.1, 55.1, 63.1, 72.1, 82.3, 94.1, 107.3],
         (46, 3.4, 2.7, 7.1, 0.43, 0.34, 0.11, 0.9, 0.96, 0.18)),
    64: ([82.3, 94.7, 108.7, 124.9, 143.9, 165.7, 190.9, 220.1, 253.7, 292.7, 337.7, 389.9],
         (166, 1.72, 5.5, 17.3, 0.49, 0.42, 0.14, 0.76, 1.2, 0.22)),
    71: ([12.7, 14.9, 17.3, 20.1, 23.3, 27.1, 31.3, 36.1, 41.7, 48.1, 55.7, 64.3],
         (24, 5.1, 1.3, 3.7, 0.32, 0.24, 0.035, 1.02, 0.38, 0.06)),
}

# diffusionBlend, earlyWidth, lateWidth, widthModulation of the given rows that set them.
LISTED_WIDTH = {
    55: (0.44, 1.18, 1.18, 0.65),
    71: (0.54, 1.24, 1.16, 0.45),
}
DEFAULT_WIDTH = (0.0, 1.0, 1.0, 0.0)

# How each scalar column is rounded: "odd" to the nearest odd tenth, else to a multiple of it.
SCALAR_ROUNDING = ("whole", 0.01, "odd", "odd", 0.01, 0.01, 0.005, 0.01, 0.01, 0.01)

SHORTEST_LINE0, LONGEST_LINE0 = 12.7, 82.3
SHORTEST_LINE11, LONGEST_LINE11 = 64.3, 389.9
LEAST_STEP, LARGEST_STEP = 1.14, 1.17


def nearest_odd_tenth(ms):
    """The nearest value k + 0.1, k + 0.3, ... k + 0.9; the upper one on a tie."""
    return round((2 * math.floor((ms * 10 - 1) / 2 + 0.5) + 1) / 10, 1)


def odd_tenths_between(low, high):
    first = math.ceil(round((low * 10 - 1) / 2, 9))
    last = math.floor(round((high * 10 - 1) / 2, 9))
    return [round((2 * k + 1) / 10, 1) for k in range(first, last + 1)]


def rounded(value, rule):
    if rule == "odd":
        return nearest_odd_tenth(value)
    if rule == "whole":
        return float(round(value))
    steps = round(value / rule)
    return round(steps * rule, 3)


def frac(x):
    return x - math.floor(x)


def ruled_lines(model):
    u = frac(0.6180339887 * (model - 50))
    v = frac(0.4142135624 * (model - 50) + 0.5)
    line0 = nearest_odd_tenth(SHORTEST_LINE0 * (LONGEST_LINE0 / SHORTEST_LINE0) ** u)
    line0 = min(max(line0, SHORTEST_LINE0), LONGEST_LINE0)
    least = max(LEAST_STEP, (SHORTEST_LINE11 / line0) ** (1 / 11))
    largest = min(LARGEST_STEP, (LONGEST_LINE11 / line0) ** (1 / 11))
    growth = least + (largest - least) * v
    times = [line0]
    for i in range(1, 12):
        low, high = times[-1] * LEAST_STEP, times[-1] * LARGEST_STEP
        if i == 11:
            low, high = max(low, SHORTEST_LINE11), min(high, LONGEST_LINE11)
        aim = line0 * growth ** i
        candidates = odd_tenths_between(low, high)
        assert candidates, (model, i, low, high)
        times.append(min(candidates, key=lambda t: (abs(t - aim), -t)))
    return times


def interpolate(line0, points):
    """Linear in line 0 between the points (line0, values), the nearest held beyond them."""
    points = sorted(points)
    if line0 <= points[0][0]:
        return points[0][1]
    if line0 >= points[-1][0]:
        return points[-1][1]
    for (x0, v0), (x1, v1) in zip(points, points[1:]):
        if x0 <= line0 <= x1:
            t = (line0 - x0) / (x1 - x0)
            return tuple(a + (b - a) * t for a, b in zip(v0, v1))
    raise AssertionError(line0)


def row(model):
    if model in LISTED:
        lines, scalars = LISTED[model]
        width = LISTED_WIDTH.get(model, DEFAULT_WIDTH)
        return lines, scalars, width, "given"
    lines = ruled_lines(model)
    values = interpolate(lines[0], [(LISTED[m][0][0], LISTED[m][1]) for m in LISTED])
    scalars = tuple(rounded(value, rule) for value, rule in zip(values, SCALAR_ROUNDING))
    width = DEFAULT_WIDTH
    if model in WIDTH_MODELS:
        values = interpolate(lines[0], [(LISTED[m][0][0], LISTED_WIDTH[m]) for m in LISTED_WIDTH])
        width = tuple(rounded(value, 0.01) for value in values)
    return lines, scalars, width, "by the rule"


def check(model, lines, scalars, width):
    steps = [b / a for a, b in zip(lines, lines[1:])]
    assert all(LEAST_STEP - 1e-9 <= s <= LARGEST_STEP + 1e-9 for s in steps), (model, steps)
    assert all(round(t * 10) % 2 == 1 for t in lines), (model, lines)
    assert SHORTEST_LINE0 <= lines[0] <= LONGEST_LINE0 and SHORTEST_LINE11 <= lines[11] <= LONGEST_LINE11, model
    ranges = ((24, 166), (1.72, 5.1), (1.3, 5.5), (3.7, 17.3), (0.32, 0.53), (0.24, 0.46), (0.035, 0.18),
              (0.76, 1.18), (0.38, 1.25), (0.03, 0.42))
    for value, (low, high) in zip(scalars, ranges):
        assert low <= value <= high, (model, value, low, high)
    if model in WIDTH_MODELS:
        for value, (low, high) in zip(width, ((0.42, 0.54), (1.16, 1.24), (1.16, 1.2), (0.45, 0.7))):
            assert low <= value <= high, (model, value, low, high)


def number(value):
    return repr(float(value)) + "f"


def series_text(values):
    return "{ " + ", ".join(number(v) for v in values) + " }"


def build():
    out = [
        "// Generated by tools/generate_early_reflection_rows.py; edit the script, not this file.",
        "//",
        "// One row per model of the early-reflection reverb, ids 50..72 in order. Models 50, 54, 55, 64",
        "// and 71 are given. Every other model's line 0 lies between the shortest and the longest given",
        "// line 0 on a logarithmic scale at the golden-ratio position of its id; its lines rise by one",
        "// growth factor (1.14 to 1.17, placed by a second sequence) in odd tenths of a millisecond;",
        "// every other column is interpolated against line 0 between the given rows, and the four width",
        "// columns of models 61, 62, 67 and 69 between models 55 and 71, the only given rows that set",
        "// them. The comment at the end of a row says which it is.",
        "",
        '#include "dsp/reverb/families/EarlyReflectionReverb.h"',
        "",
        "// clang-format off",
        "const std::array<EarlyReflectionModelRow, kEarlyReflectionModelCount> earlyReflectionModelRows = { {",
    ]
    for model in MODELS:
        lines, scalars, width, origin = row(model)
        if origin != "given":
            check(model, lines, scalars, width)
        out.append(f"    {{ {model}, {series_text(lines)},")
        out.append("      " + ", ".join(number(v) for v in scalars) + ",")
        out.append("      " + ", ".join(number(v) for v in width) + f" }}, // {model}: {origin}")
    out += ["} };", "// clang-format on", ""]
    return "\n".join(out)


def main():
    check = argument_parser(__doc__).parse_args().check
    return write_or_check({OUTPUT: build()}, check)


if __name__ == "__main__":
    sys.exit(main())

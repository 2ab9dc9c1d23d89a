#!/usr/bin/env python3
"""Writes dsp/reverb/families/AllpassChainModelRows.cpp: the model rows of the allpass-chain reverb
(family 2, models 22..43).

Line times and scalar settings are given for every model; the three allpass series (stages A, B
and C) only for models 22, 34 and 35 (LISTED_ALLPASS). Every other model's allpass times follow
one rule:

    for each stage and line i, the time is interpolated linearly against line i's delay between
    the listed rows (ordered by that line's delay), the nearest listed row's time held beyond
    them, and rounded to the nearest odd tenth of a millisecond, as every listed time is.

So a model with the lines of a listed row (model 38 has those of model 22) gets its allpass
times too, every series rises from line 0 to line 7, and every time stays within the listed
span of its stage.

Run from anywhere:  python3 tools/generate_allpass_chain_rows.py [--check]
"""

import math
import sys

from generated_file import argument_parser, write_or_check

OUTPUT = "dsp/reverb/families/AllpassChainModelRows.cpp"

LINE_TIMES = {
    22: [61.1, 69.7, 79.3, 90.7, 103.9, 119.3, 137.3, 158.3],
    23: [49.1, 56.3, 64.7, 74.3, 85.7, 98.9, 114.7, 133.1],
    24: [35.3, 40.7, 46.9, 54.1, 62.3, 71.9, 82.9, 95.9],
    25: [69.7, 79.9, 91.7, 105.1, 120.7, 138.7, 159.7, 184.1],
    26: [39.1, 45.1, 52.1, 60.1, 69.7, 80.3, 92.9, 107.3],
    27: [57.7, 66.1, 75.7, 86.9, 99.7, 114.7, 132.1, 152.3],
    28: [64.7, 73.9, 84.7, 97.1, 111.7, 128.9, 148.7, 171.7],
    29: [75.7, 86.9, 99.7, 114.7, 132.1, 152.3, 175.9, 203.3],
    30: [42.7, 49.1, 56.3, 64.7, 74.3, 85.7, 98.9, 114.1],
    31: [28.1, 32.9, 38.3, 44.9, 52.7, 61.7, 72.1, 84.1],
    32: [45.7, 52.7, 60.7, 69.7, 80.3, 92.9, 107.3, 124.1],
    33: [71.3, 81.7, 93.7, 107.3, 123.1, 141.7, 163.1, 187.7],
    34: [83.3, 94.7, 107.9, 123.1, 140.9, 161.3, 184.7, 211.1],
    35: [24.7, 29.3, 34.7, 41.3, 49.1, 58.3, 69.1, 81.7],
    36: [56.3, 64.7, 74.3, 85.7, 98.9, 114.1, 131.9, 152.3],
    37: [44.9, 51.7, 59.3, 68.3, 78.7, 90.7, 104.9, 121.1],
    38: [61.1, 69.7, 79.3, 90.7, 103.9, 119.3, 137.3, 158.3],
    39: [77.3, 88.7, 101.9, 117.1, 134.9, 155.3, 178.7, 205.7],
    40: [81.7, 93.7, 107.3, 123.1, 141.7, 163.1, 187.7, 216.1],
    41: [51.7, 59.3, 68.3, 78.7, 90.7, 104.9, 121.1, 140.3],
    42: [21.7, 25.7, 30.1, 35.3, 41.3, 48.1, 56.3, 65.9],
    43: [54.1, 62.3, 71.9, 82.9, 95.9, 110.9, 128.3, 148.7],
}

# Stages A, B and C of the models whose allpass times are given.
LISTED_ALLPASS = {
    22: ([2.5, 3.5, 4.7, 6.1, 7.7, 9.5, 11.7, 14.1],
         [7.7, 9.9, 12.5, 15.5, 18.9, 22.9, 27.5, 32.9],
         [4.7, 6.1, 7.7, 9.5, 11.7, 14.1, 17.1, 20.5]),
    34: ([3.1, 4.1, 5.3, 6.9, 8.7, 10.7, 13.1, 15.7],
         [9.7, 12.1, 15.1, 18.7, 22.7, 27.7, 33.1, 39.7],
         [5.9, 7.3, 9.1, 11.1, 13.3, 16.1, 19.3, 23.3]),
    35: ([1.3, 1.9, 2.7, 3.7, 4.7, 5.9, 7.1, 8.7],
         [4.1, 5.3, 6.7, 8.3, 10.1, 12.1, 14.7, 17.7],
         [2.3, 3.1, 4.1, 5.3, 6.7, 8.1, 9.7, 11.9]),
}

# allpassAGain, allpassBGain, allpassCGain, modExcursion, driftExcursion, earlyGain, lateGain,
# feedbackBits
SCALARS = {
    22: (0.68, 0.6, 0.44, 0.72, 0.58, 0.6, 1.08, 16),
    23: (0.72, 0.64, 0.48, 0.72, 0.46, 0.64, 1.08, 16),
    24: (0.66, 0.57, 0.41, 0.58, 0.42, 0.78, 0.94, 16),
    25: (0.7, 0.62, 0.46, 0.82, 0.64, 0.52, 1.12, 16),
    26: (0.68, 0.58, 0.4, 0.46, 0.28, 0.84, 0.96, 16),
    27: (0.69, 0.6, 0.44, 0.68, 0.52, 0.6, 1.06, 16),
    28: (0.71, 0.63, 0.47, 0.78, 0.7, 0.56, 1.12, 16),
    29: (0.73, 0.66, 0.49, 0.66, 0.74, 0.46, 1.18, 15),
    30: (0.75, 0.67, 0.5, 0.62, 0.38, 0.72, 1.04, 16),
    31: (0.63, 0.54, 0.36, 0.34, 0.22, 0.94, 0.82, 15),
    32: (0.67, 0.58, 0.42, 0.52, 0.44, 0.74, 0.96, 16),
    33: (0.7, 0.62, 0.46, 0.88, 0.82, 0.54, 1.1, 20),
    34: (0.64, 0.56, 0.4, 0.52, 0.68, 0.46, 1.12, 20),
    35: (0.59, 0.5, 0.32, 0.28, 0.34, 0.92, 0.68, 20),
    36: (0.66, 0.58, 0.42, 0.52, 0.52, 0.62, 1.02, 20),
    37: (0.72, 0.64, 0.48, 0.58, 0.42, 0.66, 1.06, 20),
    38: (0.68, 0.6, 0.44, 0.72, 0.58, 0.6, 1.08, 20),
    39: (0.72, 0.64, 0.48, 1.02, 1.1, 0.5, 1.16, 20),
    40: (0.71, 0.63, 0.47, 0.82, 0.94, 0.42, 1.2, 20),
    41: (0.76, 0.68, 0.52, 0.74, 0.54, 0.64, 1.12, 20),
    42: (0.6, 0.52, 0.34, 0.32, 0.28, 1, 0.58, 20),
    43: (0.68, 0.6, 0.44, 0.48, 0.46, 0.78, 1, 20),
}


def nearest_odd_tenth(ms):
    """The nearest value k + 0.1, k + 0.3, ... k + 0.9; the upper one on a tie."""
    return (2 * math.floor((ms * 10 - 1) / 2 + 0.5) + 1) / 10


def ruled_time(model, stage, line):
    points = sorted((LINE_TIMES[m][line], LISTED_ALLPASS[m][stage][line]) for m in LISTED_ALLPASS)
    delay = LINE_TIMES[model][line]
    if delay <= points[0][0]:
        value = points[0][1]
    elif delay >= points[-1][0]:
        value = points[-1][1]
    else:
        for (d0, v0), (d1, v1) in zip(points, points[1:]):
            if d0 <= delay <= d1:
                value = v0 + (v1 - v0) * (delay - d0) / (d1 - d0)
                break
    return round(nearest_odd_tenth(value), 1)


def allpass_times(model):
    if model in LISTED_ALLPASS:
        return LISTED_ALLPASS[model]
    series = tuple([ruled_time(model, stage, line) for line in range(8)] for stage in range(3))
    for values in series:
        assert all(b > a for a, b in zip(values, values[1:])), (model, values)
    return series


def number(value):
    text = repr(float(value))
    return text + "f"


def series_text(values):
    return "{ " + ", ".join(number(v) for v in values) + " }"


def build():
    out = [
        "// Generated by tools/generate_allpass_chain_rows.py; edit the script, not this file.",
        "//",
        "// One row per model of the allpass-chain reverb, ids 22..43 in order. The allpass times of",
        "// models 22, 34 and 35 are given; for every other model, each stage's time on line i is",
        "// interpolated linearly against line i's delay between those three rows (ordered by that",
        "// line's delay), the nearest of them held beyond, and rounded to the nearest odd tenth of a",
        "// millisecond as every given time is. The comment at the end of a row says which it is.",
        "",
        '#include "dsp/reverb/families/AllpassChainReverb.h"',
        "",
        "// clang-format off",
        "const std::array<AllpassChainModelRow, kAllpassChainModelCount> allpassChainModelRows = { {",
    ]
    for model in sorted(LINE_TIMES):
        a, b, c = allpass_times(model)
        ag, bg, cg, mod, drift, early, late, bits = SCALARS[model]
        origin = "allpass times given" if model in LISTED_ALLPASS else "allpass times by the rule"
        out.append(f"    {{ {model}, {series_text(LINE_TIMES[model])},")
        out.append(f"      {series_text(a)},")
        out.append(f"      {series_text(b)},")
        out.append(f"      {series_text(c)},")
        out.append(f"      {number(ag)}, {number(bg)}, {number(cg)}, {number(mod)}, {number(drift)}, "
                   f"{number(early)}, {number(late)}, {bits} }}, // {model}: {origin}")
    out += ["} };", "// clang-format on", ""]
    return "\n".join(out)


def main():
    check = argument_parser(__doc__).parse_args().check
    return write_or_check({OUTPUT: build()}, check)


if __name__ == "__main__":
    sys.exit(main())

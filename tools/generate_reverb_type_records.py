#!/usr/bin/env python3
"""Writes dsp/reverb/multitype/MultiTypeReverbTypeRecords.cpp: the 98-column records of the 19 types of the
multi-type reverb voice.

Types 0, 10, 16 and 18 are given in full (FULL_ROWS). Every other type is given only in its
telling columns (TELLING) and the facts every type shares (column 59 400 unless the ducker is on,
column 63 1, columns 94-97 220, 330, 440, 660 where the resonators are off). Its remaining
columns follow one rule:

  * The base row is the full row of the type's group: type 0 for group 0, type 16 for group 1,
    type 18 for group 2.
  * Line times (columns 0-39) are the base row's times scaled by sqrt(span / base span), the spans
    being field 0 of the two types' profiles (the input-cluster span, the type's size of space),
    the scale limited to 0.6..1.6 and each time rounded to 0.1 ms.
  * Columns 40, 42, 43, 45, 52, 53, 57 and 93 are the base row's.
  * A stage the type switches on takes its columns from the base row when that row runs the stage,
    else from type 16 (the full row that runs echoes and resonators): the echo columns 61, 62 and
    64-91 where column 60 is above 0, the resonator columns 93-97 where column 92 is above 0. With
    the stage off they are type 0's (feedback, cross-feed, drive, depth and taps 0).
  * The bloom (where column 49 is above 0) lasts four passes of the type's longest late line
    (column 50) and decays over two (column 51); with the bloom off both are 0.

Run from anywhere:  python3 tools/generate_reverb_type_records.py [--check]
"""

import math
import sys

from generated_file import argument_parser, write_or_check

OUTPUT = "dsp/reverb/multitype/MultiTypeReverbTypeRecords.cpp"

GROUP = {t: 0 for t in range(19)}
GROUP.update({t: 1 for t in (1, 12, 16, 17)})
GROUP.update({t: 2 for t in (2, 3, 5, 6, 10, 13, 18)})

BASE_OF_GROUP = {0: 0, 1: 16, 2: 18}
STAGE_SOURCE = 16

# Profile field 0 (input-cluster span in ms) of every type.
SPAN_MS = [110, 72, 88, 48, 125, 30, 78, 270, 145, 82, 34, 205, 135, 18, 330, 295, 54, 28, 42]


def full_row(late, cascade, cols_40_67, echo_times, echo_gains, echo_pans, cols_92_97):
    row = list(late) + [t for stage in cascade for t in stage] + list(cols_40_67)
    row += list(echo_times) + list(echo_gains) + list(echo_pans) + list(cols_92_97)
    assert len(row) == 98
    return row


FULL_ROWS = {
    0: full_row(
        [73.1, 79.7, 87.1, 96.7, 107.3, 119.3, 132.7, 148.3],
        [[4.7, 8.3, 12.9, 16.1, 19.7, 23.3, 27.1, 31.7], [3.1, 6.7, 9.9, 12.7, 15.1, 17.9, 20.9, 24.1],
         [2.3, 4.9, 7.1, 9.7, 11.9, 14.3, 16.7, 19.1], [1.7, 3.7, 5.3, 7.3, 9.1, 10.9, 12.7, 14.9]],
        [0.34, 3.2, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 22000, 10, 0, 0, 400, 0, 0, 0, 1, 20, 20000, 0, 0],
        [0] * 8, [0] * 8, [0] * 8, [0, 0.995, 220, 330, 440, 660]),
    10: full_row(
        [9.7, 11.3, 13.1, 15.7, 18.7, 22.1, 26.3, 31.1],
        [[0.9, 1.3, 1.9, 2.7, 3.7, 4.9, 6.3, 7.9], [0.7, 1.1, 1.5, 2.1, 2.9, 3.7, 4.7, 5.9],
         [0.5, 0.8, 1.2, 1.7, 2.3, 3, 3.8, 4.7], [0.4, 0.6, 0.9, 1.3, 1.8, 2.3, 2.9, 3.6]],
        [0.42, 2.35, 0.72, 0.62, -0.31, 0.52, 0.34, 1.18, 0.24, 0, 0, 0, 0.34, 0.39, 0, 1450, 28, 0.055, 0, 400,
         0.32, 0.72, 0.18, 1, 110, 1700, 0.14, 0.28],
        [3.1, 4.7, 6.2, 8.9, 12.7, 17.3, 23.9, 31.1],
        [0.42, 0.54, 0.38, 0.48, 0.34, 0.43, 0.29, 0.35],
        [-0.31, 0.29, -0.53, 0.49, -0.17, 0.14, -0.68, 0.62],
        [0.84, 0.9974, 397, 481, 593, 739]),
    16: full_row(
        [12.1, 14.3, 16.9, 19.9, 23.3, 27.1, 31.7, 37.1],
        [[1.1, 1.7, 2.5, 3.3, 4.3, 5.3, 6.5, 7.9], [0.8, 1.3, 1.9, 2.7, 3.5, 4.3, 5.3, 6.3],
         [0.6, 1, 1.5, 2.1, 2.7, 3.3, 4.1, 4.9], [0.5, 0.8, 1.2, 1.7, 2.2, 2.7, 3.3, 4]],
        [0.41, 2.48, 0.92, 0.58, -0.26, 1.78, 0.42, 0.38, 0.88, 0, 0, 0, 0.72, 0.56, 0, 5200, 1150, 0.038, 0, 400,
         0.31, 0.42, 0.31, 1, 1500, 5200, 0.085, 0.72],
        [7, 11, 17, 23, 31, 41, 53, 67],
        [0.39, 0.34, 0.31, 0.28, 0.24, 0.2, 0.17, 0.14],
        [-0.62, 0.57, -0.21, 0.18, 0.77, -0.73, 0.39, -0.44],
        [0.88, 0.9968, 2053, 2471, 3089, 3671]),
    18: full_row(
        [17.9, 21.1, 24.7, 28.9, 33.7, 39.1, 45.1, 52.1],
        [[1.1, 1.7, 2.3, 3.1, 4.1, 5.3, 6.7, 8.3], [0.8, 1.3, 1.9, 2.5, 3.3, 4.3, 5.3, 6.5],
         [0.6, 1, 1.5, 2.1, 2.7, 3.3, 4.1, 4.9], [0.5, 0.8, 1.2, 1.7, 2.2, 2.7, 3.3, 4]],
        [0.39, 2.56, 0.42, 0.16, -0.42, 0, 0.34, 0.62, 0.74, 0, 0, 0, 0.07, 0.21, 0, 13000, 260, 0.018, 0, 400,
         1, 0.34, 0.48, 1, 380, 12500, 0.045, 0],
        [13, 17, 23, 29, 37, 43, 53, 61],
        [0.62, 0.59, 0.55, 0.52, 0.48, 0.45, 0.41, 0.38],
        [-1, 1, -0.72, 0.72, -0.24, 0.24, -0.91, 0.91],
        [0, 0.995, 220, 330, 440, 660]),
}

TELLING_COLUMNS = [41, 44, 46, 47, 48, 49, 54, 55, 56, 58, 60, 92]
TELLING = {
    0: [3.2, 0, 1, 1, 1, 0, 0, 22000, 10, 0, 0, 0],
    1: [2.9, -0.12, 0.92, 0.92, 1.16, 0, 0, 22000, 10, 0, 0, 0],
    2: [3.05, -0.18, 0.78, 0.94, 0.92, 0, 0, 22000, 10, 0, 0, 0],
    3: [2.75, -0.3, 0.46, 0.78, 0.58, 0, 0, 22000, 10, 0, 0, 0],
    4: [3.35, 0.18, 1.18, 1.12, 0.86, 0, 0, 22000, 10, 0, 0, 0],
    5: [2.55, -0.38, 0.2, 0.76, 0.48, 0, 0, 22000, 10, 0, 0, 0],
    6: [2.9, -0.16, 0.52, 0.9, 0.72, 1, 0, 22000, 10, 0, 0, 0],
    7: [3.25, 0.14, 1.34, 1.24, 0.54, 0, 42, 6800, 48, 0, 0.42, 0],
    8: [3.1, -0.05, 1.18, 1.32, 0.58, 0, 0, 5400, 35, 0, 0.68, 0],
    9: [2.85, -0.18, 0.68, 0.82, 0.72, 0, 0, 9200, 85, 0, 1, 0],
    10: [2.35, -0.31, 0.34, 1.18, 0.24, 0, 0, 1450, 28, 0, 0.32, 0.84],
    11: [3.3, 0.03, 1.72, 1.43, 0.46, 0, 22, 6100, 72, 0, 0.52, 0.58],
    12: [2.85, -0.08, 0.92, 0.34, 1.46, 0, 0, 22000, 860, 0, 0.79, 0],
    13: [2.15, -0.49, 0.09, 0.38, 0.16, 0, 0, 2300, 95, 0, 0, 0],
    14: [3.45, 0.43, 1.56, 1.78, 0.16, 0, 118, 560, 16, 0.91, 0.2, 0],
    15: [3.18, 0.16, 1.48, 1.08, 0.86, 0, 0, 11800, 35, 0.24, 0.16, 0],
    16: [2.48, -0.26, 0.42, 0.38, 0.88, 0, 0, 5200, 1150, 0, 0.31, 0.88],
    17: [2.42, -0.28, 0.48, 1.14, 0.43, 0, 0, 4600, 72, 0, 0.52, 0.92],
    18: [2.56, -0.42, 0.34, 0.62, 0.74, 0, 0, 13000, 260, 0, 1, 0],
}
DUCKER_RECOVERY_MS = {14: 1850, 15: 720}

ECHO_COLUMNS = [61, 62] + list(range(64, 92))
RESONATOR_COLUMNS = list(range(93, 98))
BASE_COLUMNS = [40, 42, 43, 45, 52, 53, 57, 93]


def ruled_row(t):
    base = FULL_ROWS[BASE_OF_GROUP[GROUP[t]]]
    row = [0.0] * 98
    scale = min(max(math.sqrt(SPAN_MS[t] / SPAN_MS[BASE_OF_GROUP[GROUP[t]]]), 0.6), 1.6)
    for c in range(40):
        row[c] = round(base[c] * scale, 1)
    for c in BASE_COLUMNS:
        row[c] = base[c]
    for c, v in zip(TELLING_COLUMNS, TELLING[t]):
        row[c] = v
    row[59] = DUCKER_RECOVERY_MS.get(t, 400)
    row[63] = 1
    row[94:98] = [220, 330, 440, 660]
    if row[60] > 0:
        source = base if base[60] > 0 else FULL_ROWS[STAGE_SOURCE]
        for c in ECHO_COLUMNS:
            row[c] = source[c]
    else:
        for c in ECHO_COLUMNS:
            row[c] = FULL_ROWS[0][c]
    if row[92] > 0:
        source = base if base[92] > 0 else FULL_ROWS[STAGE_SOURCE]
        for c in RESONATOR_COLUMNS:
            row[c] = source[c]
    if row[49] > 0:
        longest = max(row[0:8])
        row[50] = round(4 * longest, 1)
        row[51] = round(2 * longest, 1)
    return row


def check_full_rows():
    for t, row in FULL_ROWS.items():
        for c, v in zip(TELLING_COLUMNS, TELLING[t]):
            assert row[c] == v, (t, c)


def number(value):
    return repr(float(value)) + "f"


def build():
    check_full_rows()
    out = [
        "// Generated by tools/generate_reverb_type_records.py; edit the script, not this file.",
        "//",
        "// The records of the 19 reverb types in order. Types 0, 10, 16 and 18 are given in full;",
        "// the others are given in their telling columns (41, 44, 46-49, 54-56, 58, 60, 92) and take",
        "// the rest from the full row of their group (0, 16 or 18), line times scaled by the root of",
        "// the ratio of their input-cluster spans; a stage they switch on that the group's row lacks",
        "// takes type 16's columns, and a bloom lasts four passes of the longest late line. The",
        "// script's docstring states the rule in full.",
        "",
        '#include "dsp/reverb/multitype/MultiTypeReverbTables.h"',
        "",
        "// clang-format off",
        "const std::array<ReverbTypeRecord, kReverbTypeCount> reverbTypeRecords = { {",
    ]
    for t in range(19):
        row = FULL_ROWS[t] if t in FULL_ROWS else ruled_row(t)
        origin = "given in full" if t in FULL_ROWS else "by the rule"
        out.append(f"    {{ {{ // type {t}: {origin}")
        chunks = [(0, 8, "late line times ms"), (8, 40, "cascade times ms"), (40, 68, "columns 40-67"),
                  (68, 76, "echo times ms"), (76, 84, "echo gains"), (84, 92, "echo pans"),
                  (92, 98, "resonators")]
        for start, end, label in chunks:
            values = row[start:end]
            for i in range(0, len(values), 8):
                part = ", ".join(number(v) for v in values[i:i + 8])
                note = f" // {label}" if i == 0 else ""
                out.append(f"        {part},{note}")
        out.append("    } },")
    out += ["} };", "// clang-format on", ""]
    return "\n".join(out)


def main():
    check = argument_parser(__doc__).parse_args().check
    return write_or_check({OUTPUT: build()}, check)


if __name__ == "__main__":
    sys.exit(main())

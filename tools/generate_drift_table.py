#!/usr/bin/env python3
"""Writes dsp/stages/DriftTable.cpp: the four wavetable rows that the analog drift stage and the
delay-type wavetable reader follow.

Each row is one period of a smooth, band-limited pseudo-random waveform of 2048 samples:
- harmonics 1 to 80 only (no DC, so the mean is zero), most of the energy in the first ten;
- normalised so that its maximum is exactly +1.0;
- minimum between -0.79 and -0.88, rms between 0.39 and 0.44;
- its first four samples are fixed (ROW_STARTS), so every build and every port plays the same drift.

The rows are drawn from a fixed pseudo-random generator. For each candidate draw the period is
rotated to the position whose first samples lie closest to the fixed start, and the remaining
difference is removed by the smallest band-limited correction (harmonics 1 to 80) that fixes those
samples. The first candidate whose corrected row meets every property is kept.

Pure Python, no third-party modules. Run from anywhere:  python3 tools/generate_drift_table.py [--check]
"""

import math
import sys

from generated_file import argument_parser, write_or_check

OUTPUT = "dsp/stages/DriftTable.cpp"

ROW_LENGTH = 2048
MAX_HARMONIC = 80
ROW_STARTS = [
    [-0.737828, -0.743060, -0.746471, -0.747304],
    [-0.640596, -0.643743, -0.644073, -0.641800],
    [-0.244982, -0.240221, -0.240279, -0.246836],
    [0.356483, 0.361581, 0.362789, 0.359713],
]


class Lcg:
    """64-bit linear congruential generator (Knuth's MMIX constants): reproducible everywhere."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 1) & 0xFFFFFFFFFFFFFFFF

    def uniform(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return (self.state >> 11) / float(1 << 53)


def synthesise(seed):
    rng = Lcg(seed)
    amplitudes = []
    phases = []
    for k in range(1, MAX_HARMONIC + 1):
        amplitudes.append((0.35 + 0.65 * rng.uniform()) / k)
        phases.append(2.0 * math.pi * rng.uniform())
    row = [0.0] * ROW_LENGTH
    for k in range(1, MAX_HARMONIC + 1):
        a, p = amplitudes[k - 1], phases[k - 1]
        w = 2.0 * math.pi * k / ROW_LENGTH
        for n in range(ROW_LENGTH):
            row[n] += a * math.cos(w * n + p)
    # The larger of the two peaks becomes the positive one, which normalisation sets to +1.
    return [-v for v in row] if -min(row) > max(row) else row


def band_limited_impulse(d):
    """Sum over harmonics 1..80 of cos(2 pi k d / N): inner product of two band-limited impulses."""
    return sum(math.cos(2.0 * math.pi * k * d / ROW_LENGTH) for k in range(1, MAX_HARMONIC + 1))


IMPULSE = [band_limited_impulse(d) for d in range(ROW_LENGTH)]


def kernel(d):
    return IMPULSE[d % ROW_LENGTH]


def solve(matrix, vector):
    """Gaussian elimination with partial pivoting for the small 4 x 4 systems used here."""
    size = len(vector)
    m = [list(matrix[i]) + [vector[i]] for i in range(size)]
    for col in range(size):
        pivot = max(range(col, size), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(col + 1, size):
            f = m[r][col] / m[col][col]
            for c in range(col, size + 1):
                m[r][c] -= f * m[col][c]
    x = [0.0] * size
    for r in reversed(range(size)):
        x[r] = (m[r][size] - sum(m[r][c] * x[c] for c in range(r + 1, size))) / m[r][r]
    return x


GRAM = [[kernel(i - j) for j in range(4)] for i in range(4)]


def correction_energy(residual):
    weights = solve(GRAM, residual)
    return sum(w * r for w, r in zip(weights, residual))


def apply_correction(row, residual):
    """Adds the smallest band-limited signal that moves samples 0..3 by `residual`."""
    weights = solve(GRAM, residual)
    return [row[n] + sum(weights[j] * kernel(n - j) for j in range(4)) for n in range(ROW_LENGTH)]


def normalise(row):
    peak = max(row)
    return [v / peak for v in row]


def fit_start(row, start):
    """Rotates the period to the best match of `start`, then corrects and renormalises until the
    first four samples of the normalised row are `start`."""
    best = min(range(ROW_LENGTH),
               key=lambda r: correction_energy([start[k] - row[(r + k) % ROW_LENGTH] for k in range(4)]))
    row = row[best:] + row[:best]
    for _ in range(20):
        peak = max(row)
        residual = [start[k] * peak - row[k] for k in range(4)]
        if max(abs(v) for v in residual) < 1e-13:
            break
        row = apply_correction(row, residual)
    return normalise(row)


def harmonic_energy(row, last):
    total = 0.0
    for k in range(1, last + 1):
        w = 2.0 * math.pi * k / ROW_LENGTH
        re = sum(v * math.cos(w * n) for n, v in enumerate(row))
        im = sum(v * math.sin(w * n) for n, v in enumerate(row))
        total += re * re + im * im
    return 2.0 * total / ROW_LENGTH


def meets_properties(row):
    rms = math.sqrt(sum(v * v for v in row) / ROW_LENGTH)
    energy = rms * rms * ROW_LENGTH
    return (-0.88 <= min(row) <= -0.79 and 0.39 <= rms <= 0.44
            and harmonic_energy(row, 10) >= 0.6 * energy)


def make_row(index):
    for attempt in range(1000):
        row = fit_start(normalise(synthesise(1000 * index + attempt)), ROW_STARTS[index])
        if meets_properties(row):
            return row
    raise SystemExit("no row %d met the properties" % index)


def float_literal(value):
    text = "%.9g" % value
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def build():
    out = ["// Generated by tools/generate_drift_table.py; do not edit by hand.",
           '#include "dsp/stages/AnalogDrift.h"',
           "",
           "// clang-format off",
           "const std::array<std::array<float, kDriftTableLength>, kDriftTableRows> driftTable{ {"]
    for index in range(len(ROW_STARTS)):
        values = [float_literal(v) for v in make_row(index)]
        out.append("    { {")
        out += ["        " + ", ".join(values[i:i + 8]) + "," for i in range(0, ROW_LENGTH, 8)]
        out.append("    } },")
    out += ["} };", "// clang-format on", ""]
    return "\n".join(out)


def main():
    check = argument_parser(__doc__).parse_args().check
    return write_or_check({OUTPUT: build()}, check)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Derives the rational function that dsp/primitives/StageMath.h uses for the vector tanh.

tanh x has Lambert's continued fraction  x / (1 + x^2 / (3 + x^2 / (5 + x^2 / (7 + ...)))).
Cut after the term 2k + 1, it is x * B(x^2) / A(x^2) with integer polynomials A and B from the usual
convergent recurrences; both are divided by A's constant term. k = 11 is the shortest cut whose error
stays below 1e-7 for |x| <= 8, where tanh is within 2.3e-7 of 1, so the vector form clamps x there.
Prints the coefficients (lowest power of x^2 first) and the worst error in double precision.
"""
from fractions import Fraction
import math

CUT = 11
CLAMP = 8.0


def convergent(k):
    a_prev, a = [Fraction(1)], [Fraction(1)]
    b_prev, b = [Fraction(0)], [Fraction(1)]

    def add(p, q):
        n = max(len(p), len(q))
        return [(p[i] if i < len(p) else 0) + (q[i] if i < len(q) else 0) for i in range(n)]

    for j in range(1, k + 1):
        term = 2 * j + 1
        a_next = add([term * c for c in a], [Fraction(0)] + a_prev)
        b_next = add([term * c for c in b], [Fraction(0)] + b_prev)
        a_prev, a, b_prev, b = a, a_next, b, b_next
    while b and b[-1] == 0:
        b.pop()
    return a, b


def evaluate(poly, y):
    result = 0.0
    for c in reversed(poly):
        result = result * y + c
    return result


def main():
    a, b = convergent(CUT)
    numerator = [float(c / a[0]) for c in b]
    denominator = [float(c / a[0]) for c in a]
    worst = max(abs(x * evaluate(numerator, x * x) / evaluate(denominator, x * x) - math.tanh(x))
                for x in (CLAMP * i / 20000 for i in range(1, 20001)))
    print("numerator  :", ", ".join(f"{c:.17g}" for c in numerator))
    print("denominator:", ", ".join(f"{c:.17g}" for c in denominator))
    print(f"worst error up to {CLAMP}: {worst:.3g}; 1 - tanh({CLAMP}) = {1 - math.tanh(CLAMP):.3g}")


if __name__ == "__main__":
    main()

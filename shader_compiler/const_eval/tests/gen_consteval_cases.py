#!/usr/bin/python3
"""Writes consteval_cases.inc, the expected results of the constant evaluator's scalar operators
and conversions, from a model independent of the C++ code: Python integers for the integer types,
Python floats (doubles) for abstract-float, numpy float32 for f32, and numpy float32 arithmetic
followed by a float32 -> float16 conversion for f16.

Each row: operation, operand kind, result kind, operand bits a and b, the number of errors reported
when recovering (0 for a plain value; without recovery evaluation stops at the first), the result
bits, and the bits of the value produced when recovering.

    /usr/bin/python3 gen_consteval_cases.py > consteval_cases.inc
"""
import math

import numpy as np

from consteval_model import I32_MAX, I32_MIN, I64_MAX, I64_MIN, U32_MAX, bits, f16, f32, wrap32

F32_MAX = float(np.finfo(np.float32).max)
F16_MAX = float(np.finfo(np.float16).max)
DBL_MAX = float(np.finfo(np.float64).max)


def finite(x):
    return math.isfinite(float(x))


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def to_width(kind, x):
    return {"af": float, "f32": f32, "f16": f32}[kind](x)


class Err:
    def __init__(self, recovered, errors=1):
        self.recovered = recovered
        self.errors = errors  # reported when recovering (evaluation stops at the first otherwise)


ZERO = {"ai": 0, "af": 0.0, "f32": 0.0, "f16": 0.0, "i32": 0, "u32": 0, "bool": False}


def arith(op, kind, a, b):
    """The element result, or Err(recovered value)."""
    if kind == "ai":
        if op in "/%":
            if b == 0 or (a == I64_MIN and b == -1):
                return Err(a if op == "/" else 0)
            q = tdiv(a, b)
            return q if op == "/" else a - b * q
        r = {"+": a + b, "-": a - b, "*": a * b}[op]
        return r if I64_MIN <= r <= I64_MAX else Err(0)
    if kind in ("i32", "u32"):
        signed = kind == "i32"
        if op in "/%":
            if b == 0 or (signed and a == I32_MIN and b == -1):
                return Err(a if op == "/" else 0)
            q = tdiv(a, b)
            return q if op == "/" else a - b * q
        return wrap32({"+": a + b, "-": a - b, "*": a * b}[op], signed)
    # floats: a and b are already values of the kind
    A, B = to_width(kind, a), to_width(kind, b)
    if op in "/%" and B == 0:
        return Err(a if op == "/" else 0.0)
    if op == "+":
        r = A + B
    elif op == "-":
        r = A - B
    elif op == "*":
        r = A * B
    elif op == "/":
        r = A / B
    else:
        r = A - B * to_width(kind, np.trunc(A / B))
    if kind == "f16":
        r = f16(r)
    if not finite(r):
        return Err(a if op == "/" else 0.0)
    return float(r)


def shift(op, kind, a, n):
    if kind == "ai":
        if op == ">>":
            return 0 if n > 63 else a >> n
        if n > 63:
            return a if a == 0 else Err(a)
        top = (a & 0xFFFFFFFFFFFFFFFF) >> (63 - n)
        r = ((a << n) & 0xFFFFFFFFFFFFFFFF)
        r = r - 2**64 if r >= 2**63 else r
        if top not in (0, (1 << (n + 1)) - 1):
            return Err(r)
        return r
    signed = kind == "i32"
    errors = 0
    if n >= 32:
        errors += 1
        n %= 32
    if op == ">>":
        r = a >> n  # Python >> on negative ints is arithmetic; u32 values are non-negative
        return Err(r, errors) if errors else r
    ua = a & 0xFFFFFFFF
    if signed:
        top = ua >> (31 - n)
        if top not in (0, (1 << (n + 1)) - 1):
            errors += 1
    elif n != 0 and (ua >> (32 - n)) != 0:
        errors += 1
    r = wrap32(ua << n, signed)
    return Err(r, errors) if errors else r


def compare(op, a, b):
    return {"==": a == b, "!=": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]


def bitwise(op, kind, a, b):
    if kind == "bool":
        return {"&": a and b, "|": a or b}[op]
    r = {"&": a & b, "|": a | b, "^": a ^ b}[op]
    return r


# Interesting values per kind.
VALUES = {
    "ai": [0, 1, -1, 2, 7, -7, 3, -2, I64_MAX, I64_MIN, 2**62, -(2**62), 123456789012],
    "i32": [0, 1, -1, 2, 7, -7, 3, I32_MAX, I32_MIN, 2**30, -(2**30), 65536],
    "u32": [0, 1, 2, 5, 7, 3, U32_MAX, 2**31, 2**16, 4294967288],
    "af": [0.0, -0.0, 1.0, -1.0, 0.5, 1.5, -7.5, 2.0, 1e308, -1e308, 5e-324, 0.1, 3.0, 1e-300, 10.0],
    "f32": [float(f32(x)) for x in
            [0.0, -0.0, 1.0, -1.0, 0.5, 1.5, -7.5, 2.0, 3.0e38, -3.0e38, 1.4e-45, 0.1, 10.0, 1e-30, 3.0]],
    "f16": [float(f16(x)) for x in
            [0.0, -0.0, 1.0, -1.0, 0.5, 1.5, -7.5, 2.0, 60000.0, 10000.0, 65504.0, 1000.0, 0.1, 6e-8, 3.0]],
}

rows = []


def emit(op, kind, result_kind, a, b, r):
    if isinstance(r, Err):
        rows.append((op, kind, result_kind, bits(kind, a), bits(kind, b), r.errors, 0, bits(result_kind, r.recovered)))
    else:
        rows.append((op, kind, result_kind, bits(kind, a), bits(kind, b), 0, bits(result_kind, r), 0))


for kind, values in VALUES.items():
    for a in values:
        for b in values:
            for op in "+-*/%":
                emit(op, kind, kind, a, b, arith(op, kind, a, b))
            if a not in values[:8] or b not in values[:8]:
                continue  # the orderings and bit operations need fewer pairs
            for op in ("==", "!=", "<", ">", "<=", ">="):
                emit(op, kind, "bool", a, b, compare(op, a, b))
            if kind in ("ai", "i32", "u32"):
                for op in "&|^":
                    emit(op, kind, kind, a, b, bitwise(op, kind, a, b))
        # unary operators
        if kind in ("ai", "i32"):
            lo = I64_MIN if kind == "ai" else I32_MIN
            emit("neg", kind, kind, a, 0, a if a == lo else -a)
        if kind in ("af", "f32", "f16"):
            emit("neg", kind, kind, a, 0, -a)
        if kind in ("ai", "i32", "u32"):
            emit("~", kind, kind, a, 0, ~a if kind != "u32" else (~a) & U32_MAX)

for a in (True, False):
    for b in (True, False):
        for op in ("==", "!="):
            emit(op, "bool", "bool", a, b, compare(op, a, b))
        for op in "&|":
            emit(op, "bool", "bool", a, b, bitwise(op, "bool", a, b))
    emit("!", "bool", "bool", a, False, not a)

SHIFT_VALUES = {
    "ai": [0, 1, -1, 5, -8, 2**62, I64_MIN, I64_MAX, 3],
    "i32": [0, 1, -1, 8, -8, I32_MIN, I32_MAX, 2**30, 3],
    "u32": [0, 1, 2**31, 4294967288, U32_MAX, 3, 8],
}
for kind, values in SHIFT_VALUES.items():
    for a in values:
        for n in (0, 1, 2, 30, 31, 32, 33, 62, 63, 64, 100):
            # The count is a u32 operand; its bits are read at the left operand's width.
            for op in ("<<", ">>"):
                r = shift(op, kind, a, n)
                if isinstance(r, Err):
                    rows.append((op, kind, kind, bits(kind, a), n, r.errors, 0, bits(kind, r.recovered)))
                else:
                    rows.append((op, kind, kind, bits(kind, a), n, 0, bits(kind, r), 0))

# Scalar conversion.
LIMITS = {
    "ai": (I64_MIN, I64_MAX),
    "af": (-DBL_MAX, DBL_MAX),
    "i32": (I32_MIN, I32_MAX),
    "u32": (0, U32_MAX),
    "f32": (-F32_MAX, F32_MAX),
    "f16": (-F16_MAX, F16_MAX),
}


def convert(src, dst, v):
    """The converted value or Err(limit); saturating cells return the limit as a value."""
    if dst == "bool":
        return v != 0
    if src == "bool":
        return {"ai": int, "i32": int, "u32": int}.get(dst, float)(1 if v else 0)
    lo, hi = LIMITS[dst]

    def checked(above, below, value):
        if above:
            return Err(hi)
        if below:
            return Err(lo)
        return value()

    if src == "ai":
        if dst == "af":
            return float(v)
        if dst in ("i32", "u32"):
            return checked(v > hi, v < lo, lambda: v)
        if dst == "f32":
            return float(f32(float(v)))
        if dst == "f16":
            return checked(v > 65504, v < -65504, lambda: float(f16(f32(float(v)))))
    if src in ("i32", "u32"):
        if dst == "ai":
            return v
        if dst == "af":
            return float(v)
        if dst == "i32":
            return wrap32(v, True)
        if dst == "u32":
            return v & U32_MAX
        if dst == "f32":
            return float(f32(v))
        if dst == "f16":
            return checked(v > 65504, v < -65504, lambda: float(f16(f32(v))))
    if src == "af":
        if dst == "ai":
            return checked(v >= 2.0**63, v < -(2.0**63), lambda: int(math.trunc(v)))
        if dst in ("i32", "u32"):
            return checked(v > float(hi), v < float(lo), lambda: int(math.trunc(v)))
        if dst == "f32":
            return checked(v > F32_MAX, v < -F32_MAX, lambda: float(f32(v)))
        if dst == "f16":
            return checked(v > 65504.0, v < -65504.0, lambda: float(f16(f32(v))))
    if src in ("f32", "f16"):
        if dst == "af":
            return float(v)
        if dst == "f32":
            return float(v)
        if dst == "ai":
            return hi if v >= 2.0**63 else lo if v < -(2.0**63) else int(math.trunc(v))
        if dst in ("i32", "u32"):
            return hi if v > float(hi) else lo if v < float(lo) else int(math.trunc(v))
        if dst == "f16":
            return checked(v > 65504.0, v < -65504.0, lambda: float(f16(v)))
    raise ValueError((src, dst))


CONVERT_VALUES = {
    "ai": [0, 1, -1, 3000000000, -3000000000, 4294967295, 4294967296, 65504, 65505, -65505, 16777217,
           I64_MAX, I64_MIN, 2**53 + 1, 123,
           2**54 + 2**30 + 1],  # rounded to double first, it lands on a float tie and rounds to even
    "af": [0.0, -0.0, 1.5, -0.5, 2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0, -2147483648.9,
           4294967295.0, 4294967296.0, 1.0e10, 2.0**63, -(2.0**63), 3.5e38, -3.5e38, 3.4028234663852886e38,
           65504.0, 65504.5, 65519.0, 65520.0, 70000.0, -70000.0, 1e-10, 1e300, 0.1],
    "f32": [float(f32(x)) for x in [0.0, -0.0, 1.5, -1.0, -0.5, 2147483647.5, 3.0e10, -3.0e10, 4294967296.0,
                                    1e19, -1e19, 70000.0, 65504.5, 65504.0, -70000.0, 0.1, 3.0e38]],
    "f16": [float(f16(x)) for x in [0.0, -0.0, 1.5, -1.0, -0.5, 65504.0, -65504.0, 0.1, 6e-8]],
    "i32": [0, 1, -1, I32_MIN, I32_MAX, 65504, 65505, -65505, 16777217],
    "u32": [0, 1, U32_MAX, 2**31, 65505, 16777217],
    "bool": [True, False],
}
KINDS = ("ai", "af", "i32", "u32", "f32", "f16", "bool")
for src, values in CONVERT_VALUES.items():
    for v in values:
        for dst in KINDS:
            if dst == src:
                continue
            emit("convert", src, dst, v, 0, convert(src, dst, v))

print("// Generated by gen_consteval_cases.py; do not edit.")
print("// op, operand kind, result kind, a bits, b bits, errors when recovering (0: a value), result, recovered")
for op, kind, rkind, a, b, errors, r, rec in rows:
    print(f'{{"{op}", "{kind}", "{rkind}", 0x{a:x}ull, 0x{b:x}ull, {errors}, 0x{r:x}ull, 0x{rec:x}ull}},')

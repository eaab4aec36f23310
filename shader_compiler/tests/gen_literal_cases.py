#!/usr/bin/python3
"""Writes literal_cases.inc, the expected tokens of WGSL number literals.

Expected values come from Python's own conversions: float() for decimal text (round to nearest),
float.fromhex() for hexadecimal text, numpy's float32 and float16 for the narrowing that the 'f'
and 'h' suffixes apply (decimal text is rounded to a double first, then to f32, then to f16:
the double rounding the lexer performs). Hexadecimal mantissas longer than a double's are cut,
not rounded, so those cases go through `hex_truncated`, which is checked against float.fromhex
wherever no bits are cut.

    /usr/bin/python3 gen_literal_cases.py > literal_cases.inc
"""
import math
import re
import struct
from fractions import Fraction

import numpy as np

I32, U32, ABSTRACT_INT = "'i32'", "'u32'", "'abstract-int'"
MSG_RANGE = "value cannot be represented as "
MSG_INEXACT = "value cannot be exactly represented as "
MSG_EXPONENT = "incomplete exponent for floating point literal: "
MSG_HEX_TOO_LARGE = "value is too large for "
MSG_HEX_MANTISSA = "mantissa is too large for hex float"
MSG_HEX_EXPONENT = "exponent is too large for hex float"
MSG_HEX_EXPONENT_MISSING = "expected an exponent value for hex float"
F32_MAX = float(np.finfo(np.float32).max)
F16_MAX = float(np.finfo(np.float16).max)

KIND = {"abstract-float": 4, "f32": 5, "f16": 6, "abstract-int": 7, "i32": 8, "u32": 9, "error": -2}


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def hex_truncated(text):
    """The double of a hexadecimal float literal with the mantissa bits beyond a double's cut."""
    m = re.fullmatch(r"0[xX]([0-9a-fA-F]*)(?:\.([0-9a-fA-F]*))?(?:[pP]([+-]?\d+))?", text)
    whole, frac, exp = m.group(1), m.group(2) or "", int(m.group(3) or 0)
    mantissa = int(whole + frac or "0", 16)
    if mantissa == 0:
        return 0.0
    e2 = exp - 4 * len(frac)
    top = mantissa.bit_length() - 1 + e2  # the exponent of the leading one
    keep = 53 if top >= -1022 else 53 - (-1022 - top)
    cut = mantissa.bit_length() - keep
    if cut > 0:
        mantissa >>= cut
        e2 += cut
    value = math.ldexp(mantissa, e2) if mantissa else 0.0
    if cut <= 0:
        assert value == float.fromhex(text), text
    return value


cases = []


def ok(text, kind, value):
    if kind in ("abstract-int", "i32", "u32"):
        cases.append((text, KIND[kind], "int", value, ""))
    else:
        cases.append((text, KIND[kind], "float", bits(value), ""))


def err(text, message):
    cases.append((text, KIND["error"], "error", 0, message))


def dec(text):
    """A decimal literal by the lexer's rules, from Python's and numpy's conversions."""
    body, suffix = (text[:-1], text[-1]) if text[-1] in "fh" else (text, "")
    value = float(body)  # round to nearest; tiny values underflow to 0, huge ones overflow to inf
    if suffix == "f":
        if abs(value) > F32_MAX:
            return err(text, MSG_RANGE + "'f32'")
        return ok(text, "f32", float(np.float32(value)))
    if suffix == "h":
        if abs(value) > F16_MAX:
            return err(text, MSG_RANGE + "'f16'")
        return ok(text, "f16", float(np.float16(np.float32(value))))
    if math.isinf(value):
        return err(text, MSG_RANGE + "'abstract-float'")
    return ok(text, "abstract-float", value)


def hex_exact(text):
    """The exact value of a hexadecimal float literal, as a fraction."""
    m = re.fullmatch(r"0[xX]([0-9a-fA-F]*)(?:\.([0-9a-fA-F]*))?(?:[pP]([+-]?\d+))?", text)
    whole, frac, exp = m.group(1), m.group(2) or "", int(m.group(3) or 0)
    mantissa = int(whole + frac or "0", 16)
    if mantissa == 0:
        return Fraction(0)  # the exponent does not matter (and may be huge)
    return Fraction(mantissa) * Fraction(2) ** (exp - 4 * len(frac))


def hexf(text):
    suffix = text[-1] if re.search(r"[pP][+-]?\d+[fh]$", text) else ""
    body = text[:-1] if suffix else text
    value = hex_truncated(body)
    # A suffixed literal must be exact in its type: compare with the exact value, not only with
    # the double that holds it.
    cut = bool(suffix) and Fraction(value) != hex_exact(body)
    if suffix == "f":
        if abs(value) > F32_MAX:
            return err(text, MSG_RANGE + "'f32'")
        if cut or float(np.float32(value)) != value:
            return err(text, MSG_INEXACT + "'f32'")
        return ok(text, "f32", value)
    if suffix == "h":
        if abs(value) > F16_MAX:
            return err(text, MSG_RANGE + "'f16'")
        if cut or float(np.float16(value)) != value:
            return err(text, MSG_INEXACT + "'f16'")
        return ok(text, "f16", value)
    return ok(text, "abstract-float", value)


# Integers.
ok("0", "abstract-int", 0)
ok("2147483647i", "i32", 2147483647)
err("2147483648i", MSG_RANGE + I32)
ok("4294967295u", "u32", 4294967295)
err("4294967296u", MSG_RANGE + U32)
ok("9223372036854775807", "abstract-int", 9223372036854775807)
err("9223372036854775808", MSG_RANGE + ABSTRACT_INT)
ok("0x7fffffffffffffff", "abstract-int", 0x7fffffffffffffff)
err("0x80000000i", MSG_RANGE + I32)
ok("0xffffffffu", "u32", 0xffffffff)
ok("0X1Fi", "i32", 31)
ok("0x18", "abstract-int", 0x18)  # not a float: no point, no exponent

# Decimal floats.
for text in ["1.", ".5", "1e5", "1E-2", "2.5e+3", "1f", "1h", "0.1f", "0.1h", "65504h", "1e-400", "0.000001e-400",
             "3.4028234663852886e38f", "1e-8h", "6.1e-5h", "5.9604644775390625e-8h"]:
    dec(text)
dec("1.5e39f")
dec("65505h")
dec("1e400")
err("1e", MSG_EXPONENT + "1e")
err("1e+", MSG_EXPONENT + "1e+")
err("2.5E-", MSG_EXPONENT + "2.5E-")
# Double rounding: the nearest double is an exact f32 tie that rounds to even, where rounding the
# decimal value directly would round up.
dec("1.000000059604644775390625000001f")
# The same for f16 through f32: 1 + 2^-11 + 2^-30 becomes the f16 tie 1 + 2^-11 in f32.
dec(repr(1 + 2 ** -11 + 2 ** -30) + "h")

# Plain decimal text (no exponent, at most fifteen significant digits) is read on a shorter path:
# on both sides of its bounds the values are the same.
ok("999999999999999", "abstract-int", 999999999999999)
ok("9999999999999999", "abstract-int", 9999999999999999)
err("999999999999999u", MSG_RANGE + U32)
err("007", "integer literal cannot have leading 0s")
for text in ["007.5", "0.3", "12345678901234.5", "123456789012345.6", "0." + "0" * 21 + "1", "0." + "0" * 22 + "1",
             "99999999999999.9f", "0.1234567h", "65504.0h"]:
    dec(text)
dec("65505.0h")

# Hexadecimal floats.
for text in ["0x1p4", "0x1.8p1", "0x0.8p0", "0x1p-1074", "0x1.8", "0X.1P+4", "0x1.000002p0f", "0x1p-149f",
             "0x1p-24h", "0x1.ffcp15h", "0x1p-1075",
             "0x0p" + "9" * 20,
             "0x1" + "0" * 16 + "p0",           # 64 bits after the leading one
             "0x1." + "f" * 15 + "0" + "0p0",   # 17 fraction digits, bits beyond the 64th all zero
             ]:
    hexf(text)
err("0x1p1024", MSG_HEX_TOO_LARGE + "'abstract-float'")
err("0x1p1024f", MSG_HEX_TOO_LARGE + "'f32'")
hexf("0x1p128f")
hexf("0x1.000001p0f")
hexf("0x1p-150f")
hexf("0x1.00000000000001p0f")  # exact in no double: cut bits make it inexact, not 1.0
hexf("0x1.00000000000001p0")   # without a suffix the cut is silent
hexf("0x1.00000000000001p200f")  # the range test comes first
hexf("0x1p16h")
hexf("0x1.002p0h")
err("0x1" + "0" * 17 + "p0", MSG_HEX_MANTISSA)
err("0x1p9223372036854775808", MSG_HEX_EXPONENT)
err("0x1p", MSG_HEX_EXPONENT_MISSING)

print("// Generated by gen_literal_cases.py; do not edit.")
print("// {text, kind, value kind, value (int, or the bits of the double), message}")
for text, kind, value_kind, value, message in cases:
    literal = f"0x{value:016x}ull" if value_kind == "float" else f"{value}ll"
    if value_kind == "int":
        literal = f"static_cast<uint64_t>(INT64_C({value}))"
    print(f'{{"{text}", {kind}, ValueKind::k{value_kind.capitalize()}, {literal}, "{message}"}},')

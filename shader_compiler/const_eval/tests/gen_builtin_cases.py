#!/usr/bin/python3
"""Writes builtin_cases.inc, the expected results of the constant evaluator's element-wise builtins
on scalars, from a model independent of the C++ code: Python integers for the integer types, Python
floats (doubles) for abstract-float, numpy float32 for f32, and float32 arithmetic followed by a
rounding to float16 for f16. The transcendental functions are the C library's (called through
ctypes: the single-precision ones are not numpy's, which differ from the C library's in the last
place on many inputs). Multi-step builtins follow their chain of single operations, each rounded
to the element type and checked on its own.

Each row: builtin, operand kind, operands a b c d (bits; their kinds follow from the builtin), the
number of diagnostics reported without recovery (0: success), the result bits, the number of
errors reported when recovering and the bits of the value recovered with.

    /usr/bin/python3 gen_builtin_cases.py > builtin_cases.inc
"""
import ctypes
import ctypes.util
import math
import struct

import numpy as np

from consteval_model import I32_MAX, I32_MIN, I64_MAX, I64_MIN, U32_MAX, bits, f16, f32, wrap32

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))


def libm(name, arity, single):
    fn = getattr(LIBM, name + ("f" if single else ""))
    t = ctypes.c_float if single else ctypes.c_double
    fn.restype = t
    fn.argtypes = [t] * arity
    return fn


FLOATS = ("af", "f32", "f16")


class Fail(Exception):
    pass


class Ctx:
    """One evaluation: counts diagnostics; without recovery a failing step raises Fail."""

    def __init__(self, kind, recover):
        self.kind = kind
        self.recover = recover
        self.diagnostics = 0

    def w(self, x):
        """A value at the kind's width."""
        return float(x) if self.kind == "af" else f32(x)

    def r(self, x):
        """A computed value rounded to the kind."""
        return f16(x) if self.kind == "f16" else self.w(x)

    def error(self, recovered=0.0):
        self.diagnostics += 1
        if not self.recover:
            raise Fail()
        return recovered

    def note(self):
        self.diagnostics += 1

    def make(self, x):
        """The checked creator: a non-finite value is an error and recovers with zero."""
        x = self.r(x)
        return x if math.isfinite(float(x)) else self.error(0.0)

    # Checked steps: (value, ok); a failure is reported and gives 0 (or the dividend).
    def step(self, value, recovered=0.0):
        value = self.r(value)
        if math.isfinite(float(value)):
            return value, True
        self.diagnostics += 1
        return self.w(recovered), self.recover

    def add(self, a, b):
        return self.step(self.w(a) + self.w(b))

    def sub(self, a, b):
        return self.step(self.w(a) - self.w(b))

    def mul(self, a, b):
        return self.step(self.w(a) * self.w(b))

    def div(self, a, b):
        if float(b) == 0.0:
            self.diagnostics += 1
            return self.w(a), self.recover
        return self.step(self.w(a) / self.w(b), a)

    def chain_failed(self):
        self.note()
        raise Fail()


def float_fn(name):
    def compute(ctx, x):
        if ctx.kind == "af":
            return libm(name, 1, False)(float(x))
        return libm(name, 1, True)(float(x))
    return compute


def plain(name):
    fn = float_fn(name)
    return lambda ctx, x: ctx.make(fn(ctx, x))


def domain(name, outside):
    fn = float_fn(name)

    def model(ctx, x):
        if outside(float(x)):
            return ctx.error(0.0)
        return ctx.make(fn(ctx, x))
    return model


def round_even(ctx, x):
    return ctx.make(np.rint(ctx.w(x)))


def exp_model(name):
    fn = float_fn(name)

    def model(ctx, x):
        r = ctx.r(fn(ctx, x))
        if not math.isfinite(float(r)):
            return ctx.error(0.0)
        return r
    return model


def pow_model(ctx, base, exponent):
    if ctx.kind == "af":
        r = libm("pow", 2, False)(float(base), float(exponent))
    else:
        r = libm("pow", 2, True)(float(base), float(exponent))
    r = ctx.r(r)
    if base < 0 or (base == 0 and exponent <= 0) or not math.isfinite(float(r)):
        return ctx.error(0.0)
    return r


def sqrt_model(ctx, x):
    if x < 0:
        return ctx.error(0.0)
    return ctx.make(np.sqrt(ctx.w(x)))


def inverse_sqrt(ctx, x):
    if x <= 0:
        return ctx.error(0.0)
    s = ctx.r(np.sqrt(ctx.w(x)))
    q, ok = ctx.div(1.0, s)
    if not ok:
        ctx.chain_failed()
    return ctx.make(q)


LDEXP_LIMIT = {"af": 1024, "f32": 128, "f16": 16}


def ldexp_model(ctx, x, e):
    if e > LDEXP_LIMIT[ctx.kind]:
        return ctx.error(0.0)
    try:
        exact = math.ldexp(float(x), e)
    except OverflowError:
        exact = math.inf
    if ctx.kind == "af":
        return ctx.make(exact)
    return ctx.make(f32(exact))  # f16: scaled in f32, then rounded to f16 by make


def quantize(ctx, x):
    q = f16(x)
    if not math.isfinite(float(q)):
        return ctx.error(0.0)
    return q


def pi(ctx):
    return {"af": math.pi, "f32": f32(math.pi), "f16": f16(math.pi)}[ctx.kind]


def angle(to_degrees):
    def model(ctx, x):
        c, ok = ctx.div(180.0, pi(ctx)) if to_degrees else ctx.div(pi(ctx), 180.0)
        if not ok:
            ctx.chain_failed()
        r, ok = ctx.mul(x, c)
        if not ok:
            ctx.chain_failed()
        return ctx.make(r)
    return model


def fma_model(ctx, a, b, c):
    m, ok = ctx.mul(a, b)
    if not ok:
        ctx.chain_failed()
    r, ok = ctx.add(m, c)
    if not ok:
        ctx.chain_failed()
    return ctx.make(r)


def smoothstep(ctx, low, high, x):
    d1, ok1 = ctx.sub(x, low)
    d2, ok2 = ctx.sub(high, low)
    if not (ok1 and ok2):
        ctx.chain_failed()
    q, ok = ctx.div(d1, d2)
    if not ok:
        ctx.chain_failed()
    t = ctx.w(0.0) if q < 0 else ctx.w(1.0) if q > 1 else q
    t2, ok1 = ctx.mul(t, t)
    u, ok2 = ctx.mul(2.0, t)
    if not (ok1 and ok2):
        ctx.chain_failed()
    v, ok = ctx.sub(3.0, u)
    if not ok:
        ctx.chain_failed()
    r, ok = ctx.mul(t2, v)
    if not ok:
        ctx.chain_failed()
    return ctx.make(r)


def clamp(ctx, e, low, high):
    if low > high:
        ctx.error()
    m = low if low > e else e
    return high if m > high else m


def abs_model(ctx, x):
    if ctx.kind == "ai":
        return x if x == I64_MIN else abs(x)
    if ctx.kind == "i32":
        return x if x == I32_MIN else abs(x)
    if ctx.kind == "u32":
        return x
    return ctx.make(np.abs(ctx.w(x)))


def sign(ctx, x):
    if ctx.kind in ("ai", "i32"):
        return 1 if x > 0 else -1 if x < 0 else 0
    return ctx.w(1.0 if x > 0 else -1.0 if x < 0 else 0.0)


def floats(fn):
    """A model of a float builtin, applied at the kind's width."""
    return lambda ctx, *xs: fn(ctx, *[ctx.w(x) for x in xs])


# Integer bit builtins on 32-bit patterns.
def u(x):
    return x & 0xFFFFFFFF


def as_kind(ctx, v):
    return wrap32(v, ctx.kind == "i32")


def clz(ctx, x):
    v = u(x)
    return as_kind(ctx, 32 - v.bit_length())


def ctz(ctx, x):
    v = u(x)
    return as_kind(ctx, 32 if v == 0 else (v & -v).bit_length() - 1)


def popcount(ctx, x):
    return as_kind(ctx, bin(u(x)).count("1"))


def first_leading(ctx, x):
    v = u(x)
    if ctx.kind == "i32" and v & 0x80000000:
        v = ~v & 0xFFFFFFFF
    return as_kind(ctx, 0xFFFFFFFF if v == 0 else v.bit_length() - 1)


def first_trailing(ctx, x):
    v = u(x)
    return as_kind(ctx, 0xFFFFFFFF if v == 0 else (v & -v).bit_length() - 1)


def reverse(ctx, x):
    return as_kind(ctx, int(format(u(x), "032b")[::-1], 2))


def bit_range(ctx, offset, count):
    if offset > 32 or count > 32 or offset + count > 32:
        ctx.error()
        offset = min(offset, 32)
        count = min(count, 32 - offset)
    return offset, count


def extract_bits(ctx, e, offset, count):
    o, c = bit_range(ctx, offset, count)
    if c == 0:
        return 0
    v = (u(e) >> o) & ((1 << c) - 1)
    if ctx.kind == "i32" and v & (1 << (c - 1)):
        v -= 1 << c
    return as_kind(ctx, v)


def insert_bits(ctx, e, n, offset, count):
    o, c = bit_range(ctx, offset, count)
    m = ((1 << c) - 1) << o
    return as_kind(ctx, (u(e) & ~m) | ((u(n) << o) & m))


def select(ctx, f, t, cond):
    return t if cond else f


MODELS = {
    # name: (model, arity, kinds)
    "abs": (abs_model, 1, ("ai", "i32", "u32") + FLOATS),
    "acos": (domain("acos", lambda x: x < -1 or x > 1), 1, FLOATS),
    "acosh": (domain("acosh", lambda x: x < 1), 1, FLOATS),
    "asin": (domain("asin", lambda x: x < -1 or x > 1), 1, FLOATS),
    "asinh": (plain("asinh"), 1, FLOATS),
    "atan": (plain("atan"), 1, FLOATS),
    "atanh": (domain("atanh", lambda x: x <= -1 or x >= 1), 1, FLOATS),
    "ceil": (floats(lambda ctx, x: ctx.make(np.ceil(x))), 1, FLOATS),
    "cos": (plain("cos"), 1, FLOATS),
    "cosh": (plain("cosh"), 1, FLOATS),
    "countLeadingZeros": (clz, 1, ("i32", "u32")),
    "countOneBits": (popcount, 1, ("i32", "u32")),
    "countTrailingZeros": (ctz, 1, ("i32", "u32")),
    "degrees": (angle(True), 1, FLOATS),
    "exp": (exp_model("exp"), 1, FLOATS),
    "exp2": (exp_model("exp2"), 1, FLOATS),
    "firstLeadingBit": (first_leading, 1, ("i32", "u32")),
    "firstTrailingBit": (first_trailing, 1, ("i32", "u32")),
    "floor": (floats(lambda ctx, x: ctx.make(np.floor(x))), 1, FLOATS),
    "fract": (floats(lambda ctx, x: ctx.make(x - np.floor(x))), 1, FLOATS),
    "inverseSqrt": (floats(inverse_sqrt), 1, FLOATS),
    "log": (domain("log", lambda x: x <= 0), 1, FLOATS),
    "log2": (domain("log2", lambda x: x <= 0), 1, FLOATS),
    "quantizeToF16": (quantize, 1, ("f32",)),
    "radians": (angle(False), 1, FLOATS),
    "reverseBits": (reverse, 1, ("i32", "u32")),
    "round": (round_even, 1, FLOATS),
    "saturate": (floats(lambda ctx, x: ctx.w(0.0) if x < 0 else ctx.w(1.0) if x > 1 else x), 1, FLOATS),
    "sign": (sign, 1, ("ai", "i32") + FLOATS),
    "sin": (plain("sin"), 1, FLOATS),
    "sinh": (plain("sinh"), 1, FLOATS),
    "sqrt": (floats(sqrt_model), 1, FLOATS),
    "tan": (plain("tan"), 1, FLOATS),
    "tanh": (plain("tanh"), 1, FLOATS),
    "trunc": (floats(lambda ctx, x: ctx.make(np.trunc(x))), 1, FLOATS),
    "atan2": (floats(lambda ctx, y, x: ctx.make(
        libm("atan2", 2, ctx.kind != "af")(float(y), float(x)))), 2, FLOATS),
    "max": (lambda ctx, a, b: b if b > a else a, 2, ("ai", "i32", "u32") + FLOATS),
    "min": (lambda ctx, a, b: b if b < a else a, 2, ("ai", "i32", "u32") + FLOATS),
    "pow": (floats(pow_model), 2, FLOATS),
    "step": (floats(lambda ctx, edge, x: ctx.w(0.0) if x < edge else ctx.w(1.0)), 2, FLOATS),
    "ldexp": (ldexp_model, 2, FLOATS),
    "clamp": (clamp, 3, ("ai", "i32", "u32") + FLOATS),
    "fma": (floats(fma_model), 3, FLOATS),
    "smoothstep": (floats(smoothstep), 3, FLOATS),
    "extractBits": (extract_bits, 3, ("i32", "u32")),
    "insertBits": (insert_bits, 4, ("i32", "u32")),
    "select": (select, 3, ("ai", "i32", "u32", "bool") + FLOATS),
}


def kind_values(kind, raw):
    if kind == "f32":
        out = [float(f32(x)) for x in raw]
    elif kind == "f16":
        out = [float(f16(x)) for x in raw]
    else:
        out = [float(x) for x in raw]
    seen = []
    for v in out:
        if math.isfinite(v) and not any(struct.pack("<d", v) == struct.pack("<d", s) for s in seen):
            seen.append(v)
    return seen


UNARY_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.5, -3.5, 2.4, -1.25, 0.1, 2.0, 10.0, 100.0,
                1000.0, 1e-30, 88.0, 89.0, 709.0, 710.0, 11.0, 11.1, 1.0000001, 0.9999999, 3.1415927, 180.0, 1e10,
                -7.5, 1e307, 16.0, 15.0, 128.0, 127.0, 1024.0, 1023.0, 65504.0, 1.0e5, 0.7]
BINARY_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, -2.0, 3.0, 10.0, 1e30]
TERNARY_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e38]
INTS = {
    "ai": [0, 1, -1, 7, -7, 10, I64_MIN, I64_MAX],
    "i32": [0, 1, -1, 2, -2, 0xF0, 2**30, I32_MIN, I32_MAX, 0x12345678, -0x12345678],
    "u32": [0, 1, 2, 0xF0, 2**31, U32_MAX, 0x12345678, 0x80000001],
}
TERNARY_INTS = {"ai": [0, 5, 10, -3], "i32": [0, 5, 10, -3], "u32": [0, 5, 10, 7]}
BIT_RANGES = [(0, 0), (0, 32), (32, 0), (4, 4), (16, 17), (16, 16), (31, 1), (40, 5), (1, 31), (0, 8), (30, 8),
              (33, 0), (0, 33), (8, 24)]
LDEXP_EXPONENTS = [0, 1, -1, 10, 16, 17, 127, 128, 129, -126, -149, -150, 1023, 1024, 1025, -1100, -20]
LDEXP_VALUES = [1.0, 0.5, -1.5, 3.0, 0.0]

rows = []


def run(name, kind, operands):
    model = MODELS[name][0]
    outcomes = []
    for recover in (False, True):
        ctx = Ctx(kind, recover)
        try:
            value = model(ctx, *operands)
            outcomes.append((ctx.diagnostics, value))
        except Fail:
            outcomes.append((ctx.diagnostics, None))
    (strict_diagnostics, strict_value), (errors, recovered) = outcomes
    if strict_value is None:
        strict, result = strict_diagnostics, 0
    else:
        assert strict_diagnostics == 0, (name, kind, operands)
        strict, result = 0, bits(kind, strict_value)
    operand_kinds = {
        "ldexp": (kind, "ai" if kind == "af" else "i32"),
        "extractBits": (kind, "u32", "u32"),
        "insertBits": (kind, kind, "u32", "u32"),
        "select": (kind, kind, "bool"),
    }.get(name, (kind,) * len(operands))
    encoded = [bits(k, v) for k, v in zip(operand_kinds, operands)] + [0] * (4 - len(operands))
    rows.append((name, kind, *encoded, strict, result, errors, bits(kind, recovered)))


for name, (model, arity, kinds) in MODELS.items():
    for kind in kinds:
        if name == "ldexp":
            for x in kind_values(kind, LDEXP_VALUES):
                for e in LDEXP_EXPONENTS:
                    run(name, kind, (x, e))
            continue
        if name in ("extractBits", "insertBits"):
            for e in INTS[kind]:
                for offset, count in BIT_RANGES:
                    if name == "extractBits":
                        run(name, kind, (e, offset, count))
                    else:
                        for n in (0, U32_MAX if kind == "u32" else -1, 0x5A5A5A5A):
                            run(name, kind, (e, n, offset, count))
            continue
        if name == "select":
            values = [True, False] if kind == "bool" else (INTS[kind][:3] if kind in INTS else [1.0, -0.0])
            for f in values:
                for t in values:
                    for cond in (True, False):
                        run(name, kind, (f, t, cond))
            continue
        if kind in INTS:
            values = TERNARY_INTS[kind] if arity == 3 else INTS[kind]
        elif arity == 1:
            values = kind_values(kind, UNARY_FLOATS)
        elif arity == 2:
            values = kind_values(kind, BINARY_FLOATS)
        else:
            values = kind_values(kind, TERNARY_FLOATS)
        if arity == 1:
            for a in values:
                run(name, kind, (a,))
        elif arity == 2:
            for a in values:
                for b in values:
                    run(name, kind, (a, b))
        else:
            for a in values:
                for b in values:
                    for c in values:
                        run(name, kind, (a, b, c))

# Chains whose single roundings show: the product rounds before the sum.
run("fma", "f32", (float(f32(1 + 2**-23)), float(f32(1 - 2**-23)), -1.0))
run("fma", "f32", (1.0e38, 10.0, 1.0))
run("degrees", "af", (1.0e307,))
run("smoothstep", "f32", (0.0, 2.0, 1.0))
for kind in FLOATS:
    run("smoothstep", kind, (1.0, 1.0, 0.5))

# Determinants of integer matrices (columns listed one after the other), against numpy.
rng = np.random.default_rng(7)
determinants = []
for n in (2, 3, 4):
    for _ in range(6):
        m = rng.integers(-9, 10, size=(n, n))
        determinants.append((n, [int(v) for v in m.T.flatten()], int(round(np.linalg.det(m)))))
determinants.append((2, [1, 2, 3, 4], -2))

# bitcast of a u32 to vec2<f16>: the low half is component 0. None marks a half that is an
# infinity or a NaN, which is an error.
half_words = []
for word in (0x3C004000, 0x00013BFF, 0x7BFF8001, 0xC000BC00, 0x7C000000, 0x00007E00, 0x12345678):
    halves = struct.unpack("<2e", struct.pack("<I", word))
    half_words.append((word, [None if not math.isfinite(h) else bits("f16", h) for h in halves]))

print("// Generated by gen_builtin_cases.py; do not edit.")
print("#if defined(SHC_DETERMINANT_CASES)")
print("// size, entries column by column, determinant")
for n, entries, det in determinants:
    padded = entries + [0] * (16 - len(entries))
    print(f"{{{n}, {{{', '.join(str(v) for v in padded)}}}, {det}}},")
print("#elif defined(SHC_BITCAST_HALF_CASES)")
print("// u32 word, then per component: whether it is an error (an infinity or a NaN) and its f32 bits")
for word, halves in half_words:
    fields = ", ".join("true, 0x0u" if h is None else f"false, 0x{h:x}u" for h in halves)
    print(f"{{0x{word:x}u, {{{fields}}}}},")
print("#else")
print("// builtin, kind, a, b, c, d, diagnostics without recovery (0: success), result, errors when recovering,"
      " recovered")
for name, kind, a, b, c, d, strict, result, errors, recovered in rows:
    print(f'{{"{name}", "{kind}", 0x{a:x}ull, 0x{b:x}ull, 0x{c:x}ull, 0x{d:x}ull, {strict}, 0x{result:x}ull, '
          f'{errors}, 0x{recovered:x}ull}},')
print("#endif")

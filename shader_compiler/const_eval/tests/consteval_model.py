"""The scalar model shared by the generators of the expected-value tables: the integer limits, the
rounding of a value to f32 and to f16 (numpy's conversions, ties to even) and the stored bit
patterns of the seven element kinds."""
import struct
import warnings

import numpy as np

warnings.simplefilter("ignore")
np.seterr(all="ignore")

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
I32_MIN, I32_MAX = -(2**31), 2**31 - 1
U32_MAX = 2**32 - 1


def f32(x):
    return np.float32(x)


def f16(x):
    """Round a float32 to the nearest f16 (ties to even), held as float32; beyond range: inf."""
    return np.float32(np.float16(np.float32(x)))


def bits(kind, v):
    if kind == "ai":
        return v & 0xFFFFFFFFFFFFFFFF
    if kind == "af":
        return struct.unpack("<Q", struct.pack("<d", float(v)))[0]
    if kind in ("f32", "f16"):
        return int(np.float32(v).view(np.uint32))
    if kind in ("i32", "u32"):
        return v & 0xFFFFFFFF
    if kind == "bool":
        return 1 if v else 0
    raise ValueError(kind)


def wrap32(v, signed):
    v &= 0xFFFFFFFF
    if signed and v >= 2**31:
        v -= 2**32
    return v

// Constant indexing, `bitcast` and the packing builtins: operations that select or reinterpret
// data rather than compute with it.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "shader_compiler/const_eval/element_support.h"

namespace shc {
namespace {

using namespace eval;

}  // namespace

// Expects a value that already fits f16: the normal path cuts extra mantissa bits off instead of
// rounding them, so PackHalfElement rounds first. Worked case: 1.5 has exponent 0, scales to 1536
// (0x600), keeps 0x200 as its mantissa, and with 15 << 10 = 0x3c00 becomes 0x3e00.
uint16_t EncodeF16(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  // Taken from the bit pattern rather than by comparing with zero, so -0.0 keeps its sign and
  // encodes as 0x8000.
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const float magnitude = std::fabs(value);
  // Every NaN becomes the same quiet pattern apart from its sign; the payload is dropped.
  if (std::isnan(value)) return static_cast<uint16_t>(sign | 0x7e00u);
  if (std::isinf(value)) return static_cast<uint16_t>(sign | 0x7c00u);
  // Zero also leaves through this branch, so ilogb below never sees it.
  if (magnitude < 0x1p-14f) {
    // Subnormal: a multiple of 2^-24.
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(magnitude * 0x1p24f));
  }
  const int exponent = std::ilogb(magnitude);
  // Scaling puts the magnitude in 1024..2047; the mask then removes the implied leading 1, which
  // f16 does not store.
  const uint32_t mantissa = static_cast<uint32_t>(std::ldexp(magnitude, 10 - exponent)) & 0x3ffu;
  return static_cast<uint16_t>(sign | static_cast<uint16_t>((exponent + 15) << 10) | mantissa);
}

namespace {

// Inverse of EncodeF16, and exact, since f32 can hold every f16 value. NaNs lose their sign and
// payload.
float DecodeF16(uint16_t bits) {
  const float sign = (bits & 0x8000u) ? -1.0f : 1.0f;
  const uint32_t exponent = (bits >> 10) & 0x1fu;
  const uint32_t mantissa = bits & 0x3ffu;
  if (exponent == 0x1f) return mantissa ? std::numeric_limits<float>::quiet_NaN() : sign * INFINITY;
  // Zero and subnormals have no implied leading 1; a zero mantissa still takes the sign, so 0x8000
  // gives -0.0.
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  // The 25 is the exponent bias 15 plus the 10 mantissa bits. For 0x3e00 the exponent is 15 and
  // the mantissa 0x600 = 1536, and 1536 * 2^-10 = 1.5.
  return sign * std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
}

// Any kind other than f16 counts as 4 bytes, even one Bitcast cannot handle, so Bitcast has to
// reject such kinds separately.
uint32_t ScalarSize(ScalarKind kind) { return kind == K::kF16 ? 2 : 4; }

// The f32 components of a packing builtin's vector argument; false when they are not there.
bool F32Components(const ConstantValue* value, uint32_t n, float* out) {
  // `out` needs room for n floats. A null `value` fails on the first pass, and a failure partway
  // leaves the earlier entries written.
  for (uint32_t i = 0; i < n; ++i) {
    const ScalarValue* s = value ? CastTo<ScalarValue>(value->Index(i)) : nullptr;
    if (!s) {
      SHC_ICE() << "packing builtin without " << n << " components";
      return false;
    }
    out[i] = s->F32Value();
  }
  return true;
}

// floor(0.5 + scale × clamp(c, low, 1)) in float, kept to `field` bits (two's complement).
uint32_t PackNorm(float c, float low, float scale, uint32_t field) {
  // The argument order matters for NaN: std::max returns its first argument when the comparison is
  // false, so a NaN component becomes `low` and the integer cast below stays defined.
  const float clamped = std::min(1.0f, std::max(low, c));
  // Halves round upwards, not away from zero: with scale 127, 0.5 gives 64 but -0.5 gives -63.
  const int32_t v = static_cast<int32_t>(std::floor(0.5f + scale * clamped));
  // The mask stops a negative value from spilling into the fields above: -127 in 8 bits is 0x81.
  // `field` must be below 32 for the shift to be valid; the callers here use 8 or 16.
  return static_cast<uint32_t>(v) & ((1u << field) - 1);
}

// Splits the word into n equal fields, with component 0 in the lowest bits. n may be at most 4,
// the size of `c`. Packing (1, 0, 0, 1) with scale 255 gives 0xff0000ff.
EvalResult PackNormWord(ConstantEvaluator& ev, const ShaderType* type, ConstantArgs args, uint32_t n, float low,
                        float scale) {
  float c[4];
  // The argument count is checked first because F32Components is handed args[0].
  if (!HasArgs(args, 1) || !F32Components(args[0], n, c)) return EvalResult::Failure();
  const uint32_t field = 32 / n;
  uint32_t word = 0;
  for (uint32_t i = 0; i < n; ++i) word |= PackNorm(c[i], low, scale, field) << (field * i);
  return EvalResult::Success(ev.builder->Constants().CreateU32(type, word));
}

// A u32 argument's bits.
bool WordOf(ConstantArgs args, size_t i, uint32_t* word) {
  // A missing argument and one that is not a scalar both end up null here. On failure `*word` is
  // left untouched.
  const ScalarValue* s = args.size() > i ? CastTo<ScalarValue>(args[i]) : nullptr;
  if (!s) {
    SHC_ICE() << "packed word " << i << " missing";
    return false;
  }
  *word = s->U32Value();
  return true;
}

// Component i of an unpacked normalized word: the field as an integer over `scale`, at least `low`.
EvalResult UnpackNormWord(ConstantEvaluator& ev, const ShaderType* type, ConstantArgs args, uint32_t n,
                          bool is_signed, float scale) {
  uint32_t word = 0;
  if (!WordOf(args, 0, &word)) return EvalResult::Failure();
  const uint32_t field = 32 / n;
  const ShaderType* element = ScalarElementOf(type);
  ConstantList elements;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bits = (word >> (field * i)) & ((1u << field) - 1);
    float v;
    if (is_signed) {
      // Sign extension: the field's top bit is moved to bit 31, then the arithmetic right shift
      // copies it down. The byte 0x81 becomes 0x81000000 and then -127.
      const int32_t value = static_cast<int32_t>(bits << (32 - field)) >> (32 - field);
      // The most negative field value lies just past -1: 0x80 is -128, and -128 / 127 is about
      // -1.008. The floor makes 0x80 and 0x81 both unpack to -1.
      v = std::max(static_cast<float>(value) / scale, -1.0f);
    } else {
      v = static_cast<float>(bits) / scale;
    }
    elements.Push(ev.builder->Constants().CreateF32(element, v));
  }
  return EvalResult::Success(ev.builder->Constants().CreateComposite(type, std::move(elements)));
}

// Four 8-bit integers of a vec4<i32> or vec4<u32>, optionally clamped to the field's range first.
EvalResult Pack4x8Integers(ConstantEvaluator& ev, const ShaderType* type, ConstantArgs args, bool is_signed,
                           bool clamp) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const ScalarValue* s = CastTo<ScalarValue>(args[0]->Index(i));
    if (!s) {
      SHC_ICE() << "pack4x8 without four components";
      return EvalResult::Failure();
    }
    uint32_t byte;
    if (is_signed) {
      // Without clamping, only the low byte survives: 200 packs as 0xc8, whereas clamping first
      // gives 127, or 0x7f.
      const int32_t v = clamp ? std::clamp(s->I32Value(), -128, 127) : s->I32Value();
      byte = static_cast<uint32_t>(v) & 0xffu;
    } else {
      // 300 packs as 255 when clamped and as 300 & 0xff = 44 when not.
      byte = (clamp ? std::min(s->U32Value(), 255u) : s->U32Value()) & 0xffu;
    }
    word |= byte << (8 * i);
  }
  return EvalResult::Success(ev.builder->Constants().CreateU32(type, word));
}

}  // namespace

// Bounds-checks the index even when there is no constant object. In that case an in-range index
// succeeds with a null value, so callers must not take success to mean that a value is present.
EvalResult EvaluateIndex(const ConstantEvaluator& evaluator, const ConstantValue* object,
                         const ShaderType* object_type, const ConstantValue* index, const Source& source) {
  const ScalarValue* i_value = CastTo<ScalarValue>(index);
  if (!object_type || !i_value) {
    SHC_ICE() << "constant index without a type or a scalar index";
    return EvalResult::Failure();
  }
  const TypeAndCount elements = object_type->ElementsOf(nullptr, 0);
  // Widened to 64 bits so that a u32 index of 2^31 or more stays a large positive number instead
  // of turning negative and being reported as such.
  const int64_t i = i_value->kind() == K::kAbstractInt ? i_value->AbstractIntValue()
                    : i_value->kind() == K::kU32       ? static_cast<int64_t>(i_value->U32Value())
                                                       : static_cast<int64_t>(i_value->I32Value());
  const int64_t n = elements.count;
  // A count of 0 sets no upper bound, so then only negative indices are rejected; the message
  // below likewise leaves out the range.
  if (i >= 0 && (n == 0 || i < n)) {
    return EvalResult::Success(object ? object->Index(static_cast<size_t>(i)) : nullptr);
  }
  StringStream message;
  message << "index " << i << " out of bounds";
  if (n > 0) message << " [0.." << (n - 1) << "]";
  evaluator.AddError(message.str(), source);
  // The error has been added by this point either way; recovery only decides whether evaluation
  // goes on with a zero of the element type.
  if (!evaluator.recover_with_zero) return EvalResult::Failure();
  return EvalResult::Success(ZeroValue(*evaluator.builder, elements.type));
}

// Flattens the source into bytes and regroups them at the destination's element size, so shapes
// may differ while total sizes match. A vec2 of f16 (1.0, 2.0) holds 0x3c00 and 0x4000, giving
// bytes 00 3c 00 40 and the u32 0x40003c00.
EvalResult ConstantEvaluator::Bitcast(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  const ConstantValue* a = args[0];
  const TypeAndCount destination = type->ElementsOf(ScalarElementOf(type), 1);
  const TypeAndCount from = a->Type()->ElementsOf(ScalarElementOf(a->Type()), 1);
  const ScalarKind dk = ScalarKindOf(destination.type);
  const ScalarKind sk = ScalarKindOf(from.type);
  // Only the source kind is checked here; an unsupported destination kind can pass the size test
  // and is caught by the switch's default case.
  const bool supported = [](ScalarKind k) { return k == K::kF32 || k == K::kI32 || k == K::kU32 || k == K::kF16; }(sk);
  if (!supported || destination.count * ScalarSize(dk) != from.count * ScalarSize(sk)) {
    SHC_ICE() << "bitcast from " << a->Type()->TypeDisplayName() << " to " << type->TypeDisplayName();
    return EvalResult::Failure();
  }
  // The source's bytes, element by element, each little-endian.
  InlineVector<uint8_t, 16> bytes;
  for (uint32_t i = 0; i < from.count; ++i) {
    // A scalar source is its own single element, so it is used directly rather than indexed.
    const ScalarValue* s = CastTo<ScalarValue>(from.count == 1 && CastTo<ScalarValue>(a) ? a : a->Index(i));
    if (!s) {
      SHC_ICE() << "bitcast of a value without scalar elements";
      return EvalResult::Failure();
    }
    // f16 values are handled as floats, so their 16-bit pattern has to be built; the other kinds
    // supply their bits directly.
    const uint32_t bits = sk == K::kF16 ? EncodeF16(s->F16Value()) : static_cast<uint32_t>(s->bits());
    for (uint32_t b = 0; b < ScalarSize(sk); ++b) bytes.Push(static_cast<uint8_t>(bits >> (8 * b)));
  }
  const uint32_t size = ScalarSize(dk);
  // The loop below indexes `bytes` without checks and relies on this count.
  if (bytes.size() != destination.count * size) {
    SHC_ICE() << "bitcast collected " << bytes.size() << " bytes";
    return EvalResult::Failure();
  }
  ConstantList elements;
  for (uint32_t j = 0; j < destination.count; ++j) {
    uint32_t bits = 0;
    for (uint32_t b = 0; b < size; ++b) bits |= static_cast<uint32_t>(bytes[j * size + b]) << (8 * b);
    EvalResult r;
    switch (dk) {
      case K::kU32:
        r = EvalResult::Success(builder->Constants().CreateU32(destination.type, bits));
        break;
      case K::kI32:
        r = EvalResult::Success(builder->Constants().CreateI32(destination.type, static_cast<int32_t>(bits)));
        break;
      case K::kF32:
        // Any 32 bits form a valid integer, but a float pattern may be NaN or infinity, so both
        // float cases go through helpers whose result can be a failure, tested after the switch.
        r = MakeF32Scalar(*this, source, destination.type, std::bit_cast<float>(bits));
        break;
      case K::kF16:
        r = MakeF16Scalar(*this, source, destination.type, DecodeF16(static_cast<uint16_t>(bits)));
        break;
      default:
        SHC_ICE() << "bitcast to " << type->TypeDisplayName();
        return EvalResult::Failure();
    }
    if (!r.ok()) return r;
    elements.Push(r.value);
  }
  // A single element is returned bare, not wrapped in a composite.
  if (destination.count == 1) return EvalResult::Success(elements[0]);
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

// The closure holds references to the evaluator and the source, so it must not outlive either;
// Pack2x16float uses it only within its own call.
UnaryClosure PackHalfElement(const ConstantEvaluator& evaluator, const Source& source) {
  return [&evaluator, &source](EvalResult& out, const ConstantValue& a) {
    const ScalarValue* s = CastTo<ScalarValue>(&a);
    if (!s) return void(out = EvalResult::NoResult());
    const float c = s->F32Value();
    TypeManager& types = evaluator.builder->Types();
    // 65504 is the largest finite f16. The test runs before rounding, and NaN passes it because
    // both comparisons are false.
    if (c > 65504.0f || c < -65504.0f) {
      StringStream message;
      WriteFloatRoundTrip(message, c);
      WriteNotRepresentableTail(message, "f16");
      evaluator.AddError(message.str(), source);
      out = evaluator.recover_with_zero ? EvalResult::Success(evaluator.builder->Constants().CreateU32(types.U32(), 0))
                                        : EvalResult::Failure();
      return;
    }
    // Rounding has to come before encoding, since EncodeF16 truncates.
    out = EvalResult::Success(evaluator.builder->Constants().CreateU32(types.U32(), EncodeF16(RoundToF16(c))));
  };
}

// Component 0 fills the low half: (1.0, -2.0) encodes as 0x3c00 and 0xc000, giving 0xc0003c00.
// When recovering, an out-of-range component contributes zero and the other is still packed.
EvalResult ConstantEvaluator::Pack2x16float(const ShaderType* type, ConstantArgs args, const Source& source) {
  if (!HasArgs(args, 1)) return EvalResult::Failure();
  const UnaryClosure half = PackHalfElement(*this, source);
  uint32_t word = 0;
  for (uint32_t i = 0; i < 2; ++i) {
    const ConstantValue* c = args[0]->Index(i);
    if (!c) {
      SHC_ICE() << "pack2x16float without two components";
      return EvalResult::Failure();
    }
    EvalResult r;
    half(r, *c);
    if (!r.ok()) return r;
    word |= CastTo<ScalarValue>(r.value)->U32Value() << (16 * i);
  }
  return EvalResult::Success(builder->Constants().CreateU32(type, word));
}

// The scale is 2^15 - 1, so -1 maps to -32767 and the pattern 0x8000 is never produced: (-1, 1)
// packs to 0x7fff8001.
EvalResult ConstantEvaluator::Pack2x16snorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return PackNormWord(*this, type, args, 2, -1.0f, 32767.0f);
}
EvalResult ConstantEvaluator::Pack2x16unorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return PackNormWord(*this, type, args, 2, 0.0f, 65535.0f);
}
EvalResult ConstantEvaluator::Pack4x8snorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return PackNormWord(*this, type, args, 4, -1.0f, 127.0f);
}
EvalResult ConstantEvaluator::Pack4x8unorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return PackNormWord(*this, type, args, 4, 0.0f, 255.0f);
}
// The two flags are is_signed and clamp, in that order, here and in the three wrappers that
// follow.
EvalResult ConstantEvaluator::Pack4xI8(const ShaderType* type, ConstantArgs args, const Source&) {
  return Pack4x8Integers(*this, type, args, true, false);
}
EvalResult ConstantEvaluator::Pack4xU8(const ShaderType* type, ConstantArgs args, const Source&) {
  return Pack4x8Integers(*this, type, args, false, false);
}
EvalResult ConstantEvaluator::Pack4xI8Clamp(const ShaderType* type, ConstantArgs args, const Source&) {
  return Pack4x8Integers(*this, type, args, true, true);
}
EvalResult ConstantEvaluator::Pack4xU8Clamp(const ShaderType* type, ConstantArgs args, const Source&) {
  return Pack4x8Integers(*this, type, args, false, true);
}

EvalResult ConstantEvaluator::Unpack2x16float(const ShaderType* type, ConstantArgs args, const Source& source) {
  uint32_t word = 0;
  if (!WordOf(args, 0, &word)) return EvalResult::Failure();
  const ShaderType* element = ScalarElementOf(type);
  ConstantList elements;
  for (uint32_t i = 0; i < 2; ++i) {
    // The cast keeps just the low 16 bits, so the shifted word needs no mask.
    float v = DecodeF16(static_cast<uint16_t>(word >> (16 * i)));
    // Infinity is reported here; a NaN half is not caught by this test and goes on to
    // MakeF32Scalar, whose result is checked.
    if (std::isinf(v)) {
      StringStream message;
      WriteFloatRoundTrip(message, v);
      WriteNotRepresentableTail(message, "f32");
      AddError(message.str(), source);
      if (!recover_with_zero) return EvalResult::Failure();
      v = 0.0f;
    }
    const EvalResult r = MakeF32Scalar(*this, source, element, v);
    if (!r.ok()) return r;
    elements.Push(r.value);
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

// Scales must match the packing side for values to round-trip; 0x8000 and 0x8001 both unpack to
// -1.
EvalResult ConstantEvaluator::Unpack2x16snorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return UnpackNormWord(*this, type, args, 2, true, 32767.0f);
}
EvalResult ConstantEvaluator::Unpack2x16unorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return UnpackNormWord(*this, type, args, 2, false, 65535.0f);
}
EvalResult ConstantEvaluator::Unpack4x8snorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return UnpackNormWord(*this, type, args, 4, true, 127.0f);
}
EvalResult ConstantEvaluator::Unpack4x8unorm(const ShaderType* type, ConstantArgs args, const Source&) {
  return UnpackNormWord(*this, type, args, 4, false, 255.0f);
}

EvalResult ConstantEvaluator::Unpack4xI8(const ShaderType* type, ConstantArgs args, const Source&) {
  uint32_t word = 0;
  if (!WordOf(args, 0, &word)) return EvalResult::Failure();
  const ShaderType* element = ScalarElementOf(type);
  ConstantList elements;
  for (uint32_t i = 0; i < 4; ++i) {
    // Narrowing to int8_t both selects the byte and gives it its sign: 0xff becomes -1.
    elements.Push(builder->Constants().CreateI32(element, static_cast<int8_t>(word >> (8 * i))));
  }
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

EvalResult ConstantEvaluator::Unpack4xU8(const ShaderType* type, ConstantArgs args, const Source&) {
  uint32_t word = 0;
  if (!WordOf(args, 0, &word)) return EvalResult::Failure();
  const ShaderType* element = ScalarElementOf(type);
  ConstantList elements;
  for (uint32_t i = 0; i < 4; ++i) elements.Push(builder->Constants().CreateU32(element, (word >> (8 * i)) & 0xffu));
  return EvalResult::Success(builder->Constants().CreateComposite(type, std::move(elements)));
}

// The dot product of the four bytes of two words, signed or unsigned; it cannot overflow 32 bits.
EvalResult ConstantEvaluator::Dot4I8Packed(const ShaderType* type, ConstantArgs args, const Source&) {
  uint32_t a = 0;
  uint32_t b = 0;
  if (!WordOf(args, 0, &a) || !WordOf(args, 1, &b)) return EvalResult::Failure();
  int32_t sum = 0;
  // Each byte is promoted to int before multiplying, so products are not cut to 8 bits. The sum
  // runs from 4 * (-128 * 127) = -65024 to 4 * (-128 * -128) = 65536.
  for (uint32_t i = 0; i < 4; ++i) sum += static_cast<int8_t>(a >> (8 * i)) * static_cast<int8_t>(b >> (8 * i));
  return EvalResult::Success(builder->Constants().CreateI32(type, sum));
}

EvalResult ConstantEvaluator::Dot4U8Packed(const ShaderType* type, ConstantArgs args, const Source&) {
  uint32_t a = 0;
  uint32_t b = 0;
  if (!WordOf(args, 0, &a) || !WordOf(args, 1, &b)) return EvalResult::Failure();
  uint32_t sum = 0;
  // Masking keeps each byte in 0..255, so the largest sum is 4 * 255 * 255 = 260100.
  for (uint32_t i = 0; i < 4; ++i) sum += ((a >> (8 * i)) & 0xffu) * ((b >> (8 * i)) & 0xffu);
  return EvalResult::Success(builder->Constants().CreateU32(type, sum));
}

}  // namespace shc

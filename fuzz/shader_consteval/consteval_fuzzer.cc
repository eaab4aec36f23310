// Evaluates operators, conversions and builtins on constants made from arbitrary bits and checks
// the evaluator's promises: float constants stay finite, results have the requested type, a
// failure has been reported, recovery never fails and a strict success reports nothing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/convert.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/builtin_structs.h"

namespace shc {
namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Hands out the input as big-endian numbers. A read past the end returns what was left, without
// padding, and later reads return 0: with bytes 01 02 remaining, Next(4) gives 0x0102 and the next
// call 0. Short inputs therefore still drive a full run.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Next(size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes && pos_ < size_; ++i) v = (v << 8) | data_[pos_++];
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Maps a selector onto the seven scalar kinds by remainder, so any byte is valid: 9 % 7 is 2,
// which gives i32, and 6 falls to the default, bool.
const ShaderType* KindType(TypeManager& t, uint64_t selector) {
  switch (selector % 7) {
    case 0:
      return t.AbstractInt();
    case 1:
      return t.AbstractFloat();
    case 2:
      return t.I32();
    case 3:
      return t.U32();
    case 4:
      return t.F32();
    case 5:
      return t.F16();
    default:
      return t.Bool();
  }
}

// A scalar of `type` from raw bits; non-finite floats are replaced (they cannot be constants).
const ConstantValue* MakeScalar(ProgramBuilder& b, const ShaderType* type, uint64_t bits) {
  ConstantManager& c = b.Constants();
  switch (ScalarKindOf(type)) {
    case ScalarKind::kAbstractInt:
      return c.CreateAbstractInt(type, static_cast<int64_t>(bits));
    // The 64 bits are taken as a double's representation, not converted as a number; infinities
    // and NaN become 1.0.
    case ScalarKind::kAbstractFloat: {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return c.CreateAbstractFloat(type, std::isfinite(d) ? d : 1.0);
    }
    case ScalarKind::kI32:
      return c.CreateI32(type, static_cast<int32_t>(bits));
    case ScalarKind::kU32:
      return c.CreateU32(type, static_cast<uint32_t>(bits));
    case ScalarKind::kF32:
    case ScalarKind::kF16: {
      const uint32_t low = static_cast<uint32_t>(bits);
      float f;
      std::memcpy(&f, &low, sizeof f);
      if (!std::isfinite(f)) f = 2.0f;
      if (ScalarKindOf(type) == ScalarKind::kF16) {
        // A float can be finite yet too large for f16: 1e6 rounds to infinity there, so the
        // largest finite f16 value replaces it. The rounded value serves the range test alone; f
        // itself is passed on.
        if (!std::isfinite(RoundToF16(f))) f = 65504.0f;
        return c.CreateF16(type, f);
      }
      return c.CreateF32(type, f);
    }
    default:
      return c.CreateBool(type, bits & 1);
  }
}

// Walks a constant down to its scalars and aborts on a non-finite float. Null is accepted, so
// callers that need a value check for it first. Integers and booleans pass untested.
void CheckFinite(const ConstantValue* value) {
  if (!value) return;
  if (const ScalarValue* s = CastTo<ScalarValue>(value)) {
    if (s->kind() == ScalarKind::kAbstractFloat) Require(std::isfinite(s->AbstractFloatValue()));
    if (s->kind() == ScalarKind::kF32 || s->kind() == ScalarKind::kF16) Require(std::isfinite(s->F32Value()));
    // An f16 value is held in a float and must already be exact in f16: 0.1f would fail here,
    // because rounding changes it.
    if (s->kind() == ScalarKind::kF16) Require(RoundToF16(s->F32Value()) == s->F32Value());
    return;
  }
  // A null from Index marks the end of a composite, so no element count is needed, and the
  // recursion covers nested values such as a structure with vector members.
  for (size_t i = 0; const ConstantValue* element = value->Index(i); ++i) CheckFinite(element);
}

using Entry = EvalResult (ConstantEvaluator::*)(const ShaderType*, ConstantArgs, const Source&);
// Indexed by op % 13, so the order matters: the harness gives a u32 right operand to positions 8
// and 9, which must stay the two shifts.
constexpr Entry kBinary[] = {
    &ConstantEvaluator::OpPlus,        &ConstantEvaluator::OpMinus,         &ConstantEvaluator::OpMultiply,
    &ConstantEvaluator::OpDivide,      &ConstantEvaluator::OpModulo,        &ConstantEvaluator::OpAnd,
    &ConstantEvaluator::OpOr,          &ConstantEvaluator::OpXor,           &ConstantEvaluator::OpShiftLeft,
    &ConstantEvaluator::OpShiftRight,
};
// Indexed by (op / 13) % 3 when op % 13 is 12: op 12 gives negation, 25 complement and 38 logical
// not.
constexpr Entry kUnary[] = {&ConstantEvaluator::OpNegation, &ConstantEvaluator::OpComplement,
                            &ConstantEvaluator::OpNot};

// How a builtin's arguments and result are shaped, as validation guarantees them.
enum class Shape {
  kSame1,          // f(T) -> T
  kSame2,          // f(T, T) -> T
  kSame3,          // f(T, T, T) -> T
  kLdexp,          // (T, integer T) -> T
  kExtractBits,    // (T, u32, u32) -> T
  kInsertBits,     // (T, T, u32, u32) -> T
  kSelect,         // (T, T, bool or vector of bool) -> T
  kVectorToScalar, // (vecN) -> element, N >= 2
  kDot,            // (vecN, vecN) -> element
  kDistance,       // (T, T) -> element
  kRefract,        // (vecN, vecN, element) -> vecN
  kCross,          // (vec3, vec3) -> vec3
  kReduce,         // (bool or vector of bool) -> bool
  kModf,           // (T) -> result structure
  kFrexp,          // (T) -> result structure
  kBitcastToF32,   // (u32 T) -> T with f32 elements
  kPack4x8,        // (vec4<f32>) -> u32
  kUnpack4x8,      // (u32) -> vec4<f32>
};

// One table row: the evaluator method, the shape that picks its arguments and result type, and the
// widths it may be called with. A width outside the range ends the run before the call.
struct Builtin {
  Entry entry;
  Shape shape;
  uint32_t min_width = 1;  // vectors only (normalize, reflect, faceForward, the packing builtins)
  uint32_t max_width = 4;
};

using E = ConstantEvaluator;
// Selected by the low seven bits of op modulo the table's 66 entries: 0x80 and 0xC2 both reach
// Abs. Inserting or moving a row changes which builtin an existing input exercises, and rows past
// the 128th could not be reached. Equal bounds fix one width, such as 3 for Cross.
constexpr Builtin kBuiltins[] = {
    {&E::Abs, Shape::kSame1},           {&E::Acos, Shape::kSame1},
    {&E::Acosh, Shape::kSame1},         {&E::Asin, Shape::kSame1},
    {&E::Asinh, Shape::kSame1},         {&E::Atan, Shape::kSame1},
    {&E::Atanh, Shape::kSame1},         {&E::Ceil, Shape::kSame1},
    {&E::Cos, Shape::kSame1},           {&E::Cosh, Shape::kSame1},
    {&E::CountLeadingZeros, Shape::kSame1}, {&E::CountOneBits, Shape::kSame1},
    {&E::CountTrailingZeros, Shape::kSame1}, {&E::Degrees, Shape::kSame1},
    {&E::Exp, Shape::kSame1},           {&E::Exp2, Shape::kSame1},
    {&E::FirstLeadingBit, Shape::kSame1}, {&E::FirstTrailingBit, Shape::kSame1},
    {&E::Floor, Shape::kSame1},         {&E::Fract, Shape::kSame1},
    {&E::InverseSqrt, Shape::kSame1},   {&E::Log, Shape::kSame1},
    {&E::Log2, Shape::kSame1},          {&E::QuantizeToF16, Shape::kSame1},
    {&E::Radians, Shape::kSame1},       {&E::ReverseBits, Shape::kSame1},
    {&E::Round, Shape::kSame1},         {&E::Saturate, Shape::kSame1},
    {&E::Sign, Shape::kSame1},          {&E::Sin, Shape::kSame1},
    {&E::Sinh, Shape::kSame1},          {&E::Sqrt, Shape::kSame1},
    {&E::Tan, Shape::kSame1},           {&E::Tanh, Shape::kSame1},
    {&E::Trunc, Shape::kSame1},         {&E::Normalize, Shape::kSame1, 2},
    {&E::Atan2, Shape::kSame2},         {&E::Max, Shape::kSame2},
    {&E::Min, Shape::kSame2},           {&E::Pow, Shape::kSame2},
    {&E::Step, Shape::kSame2},          {&E::Reflect, Shape::kSame2, 2},
    {&E::Clamp, Shape::kSame3},         {&E::Fma, Shape::kSame3},
    {&E::Smoothstep, Shape::kSame3},    {&E::Mix, Shape::kSame3},
    {&E::FaceForward, Shape::kSame3, 2},   {&E::Ldexp, Shape::kLdexp},
    {&E::ExtractBits, Shape::kExtractBits}, {&E::InsertBits, Shape::kInsertBits},
    {&E::Select, Shape::kSelect},       {&E::Length, Shape::kVectorToScalar},
    {&E::Dot, Shape::kDot, 2},             {&E::Distance, Shape::kDistance},
    {&E::Refract, Shape::kRefract, 2},     {&E::Cross, Shape::kCross, 3, 3},
    {&E::All, Shape::kReduce},          {&E::Any, Shape::kReduce},
    {&E::Modf, Shape::kModf},           {&E::Frexp, Shape::kFrexp},
    {&E::Bitcast, Shape::kBitcastToF32}, {&E::Pack4x8snorm, Shape::kPack4x8, 4},
    {&E::Pack4x8unorm, Shape::kPack4x8, 4}, {&E::Pack2x16float, Shape::kPack4x8, 2, 2},
    {&E::Unpack4x8snorm, Shape::kUnpack4x8}, {&E::Unpack2x16float, Shape::kUnpack4x8},
};

}  // namespace
}  // namespace shc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace shc;
  Reader in(data, size);
  // Five header bytes choose the case; operands start at the sixth. An empty input runs too, as op
  // 0 on abstract integers: OpPlus of two scalar zeros.
  const uint64_t op = in.Next(1);
  const uint64_t kind = in.Next(1);
  const uint32_t width = static_cast<uint32_t>(in.Next(1) % 4) + 1;  // 1: scalar
  const bool recover = in.Next(1) & 1;
  const uint64_t target_kind = in.Next(1);

  // The strict pass comes first, then one with the chosen recovery setting, which is a second
  // strict pass when the bit is clear. The builder is new in each pass, so diagnostic counts start
  // from zero.
  for (bool with_recovery : {false, recover}) {
    ProgramBuilder b;
    ConstantEvaluator ev(b);
    ev.recover_with_zero = with_recovery;
    TypeManager& t = b.Types();
    const ShaderType* element = KindType(t, kind);
    const ShaderType* type = width == 1 ? element : static_cast<const ShaderType*>(t.Vector(element, width));
    Reader values(data, size);
    // Skips the header bytes that `in` consumed; the 5 must match the number of reads above.
    // Restarting the reader gives both passes the same operands.
    values.Next(5);
    // Makes an operand of the run's width with a chosen element type, which may differ from
    // `element`. Each component takes eight bytes whatever its kind, so a vec3 uses 24, and the
    // order of calls to `make` decides which bytes an operand gets.
    auto make = [&](const ShaderType* element_type) -> const ConstantValue* {
      if (width == 1) return MakeScalar(b, element_type, values.Next(8));
      ConstantList list;
      for (uint32_t i = 0; i < width; ++i) list.Push(MakeScalar(b, element_type, values.Next(8)));
      return b.Constants().CreateComposite(width == 1 ? element_type : t.Vector(element_type, width), std::move(list));
    };
    const ConstantValue* a = make(element);
    // A shift amount is u32 whatever the left operand's type, as WGSL requires. Positions 8 and 9
    // are the shifts in kBinary, so op 21 counts as one (21 % 13 is 8).
    const bool shift = op % 13 == 8 || op % 13 == 9;
    const ConstantValue* second = make(shift ? static_cast<const ShaderType*>(t.U32()) : element);
    const Source source;

    // The top bit of op selects a builtin. Otherwise op % 13 decides: 0 to 9 a binary operator, 12
    // a unary one, 10 and 11 a scalar conversion.
    if (op & 0x80) {
      const Builtin& builtin = kBuiltins[(op & 0x7f) % std::size(kBuiltins)];
      if (width < builtin.min_width || width > builtin.max_width) return 0;
      const ConstantValue* same = make(element);
      const ShaderType* result_type = type;
      const ShaderType* integer = ScalarKindOf(element) == ScalarKind::kAbstractFloat
                                      ? static_cast<const ShaderType*>(t.AbstractInt())
                                      : static_cast<const ShaderType*>(t.I32());
      std::vector<const ConstantValue*> args;
      const BuiltinStructureContext structs{&t, &b.Symbols(), nullptr};
      switch (builtin.shape) {
        case Shape::kSame1:
          args = {a};
          break;
        case Shape::kSame2:
          args = {a, same};
          break;
        case Shape::kSame3:
          args = {a, same, make(element)};
          break;
        case Shape::kLdexp:
          args = {a, make(integer)};
          break;
        case Shape::kExtractBits:
          // Offset and count come from one byte each, 0 to 255, so values beyond a 32-bit width
          // occur as well. Braced lists evaluate left to right, which fixes the order of the
          // reads.
          args = {a, MakeScalar(b, t.U32(), values.Next(1)), MakeScalar(b, t.U32(), values.Next(1))};
          break;
        case Shape::kInsertBits:
          args = {a, same, MakeScalar(b, t.U32(), values.Next(1)), MakeScalar(b, t.U32(), values.Next(1))};
          break;
        case Shape::kSelect:
          args = {a, same, values.Next(1) & 1 ? make(t.Bool()) : MakeScalar(b, t.Bool(), values.Next(1))};
          break;
        case Shape::kVectorToScalar:
        case Shape::kDot:
        case Shape::kDistance:
          result_type = element;
          args = builtin.shape == Shape::kVectorToScalar ? std::vector<const ConstantValue*>{a}
                                                         : std::vector<const ConstantValue*>{a, same};
          break;
        case Shape::kRefract:
          args = {a, same, MakeScalar(b, element, values.Next(8))};
          break;
        case Shape::kCross:
          args = {a, same};
          break;
        case Shape::kReduce:
          result_type = t.Bool();
          args = {make(t.Bool())};
          break;
        case Shape::kModf:
        case Shape::kFrexp:
          result_type = builtin.shape == Shape::kModf ? ModfResultStruct(structs, type) : FrexpResultStruct(structs, type);
          if (!result_type) return 0;
          args = {a};
          break;
        case Shape::kBitcastToF32:
          result_type = width == 1 ? static_cast<const ShaderType*>(t.F32()) : t.Vector(t.F32(), width);
          args = {make(t.U32())};
          break;
        case Shape::kPack4x8:
          result_type = t.U32();
          args = {make(t.F32())};
          break;
        case Shape::kUnpack4x8:
          result_type = t.Vector(t.F32(), builtin.entry == &ConstantEvaluator::Unpack2x16float ? 2 : 4);
          args = {MakeScalar(b, t.U32(), values.Next(4))};
          break;
      }
      const EvalResult r = (ev.*builtin.entry)(result_type, args, source);
      if (r.ok()) {
        // Types are compared by pointer, so the value must carry the very type object that was
        // requested.
        Require(r.value && r.value->Type() == result_type);
        CheckFinite(r.value);
        if (!with_recovery) Require(b.Diagnostics().empty());
      } else if (r.failed()) {
        // Recovery must turn a failure into a value, so failing is allowed in a strict pass alone.
        // A builtin may report several errors here, whereas the operator branch below demands
        // exactly one.
        Require(!with_recovery);
        Require(b.Diagnostics().error_count() >= 1);
      } else {
        // The third outcome, neither ok nor failed, must leave no diagnostics in either mode.
        Require(b.Diagnostics().empty());
      }
    } else if (op % 13 < 10 || op % 13 == 12) {
      EvalResult r;
      if (op % 13 < 10) {
        const ConstantValue* args[] = {a, second};
        r = (ev.*kBinary[op % 13])(type, args, source);
      } else {
        const ConstantValue* args[] = {a};
        r = (ev.*kUnary[(op / 13) % 3])(type, args, source);
      }
      if (r.ok()) {
        Require(r.value && r.value->Type() == type);
        CheckFinite(r.value);
        if (!with_recovery) Require(b.Diagnostics().empty());
      } else if (r.failed()) {
        Require(!with_recovery);
        Require(b.Diagnostics().error_count() == 1);
      } else {
        Require(b.Diagnostics().empty());
      }
    } else {
      const ShaderType* target = KindType(t, target_kind);
      const ScalarConversionContext context{&b, &b.Diagnostics(), &source, with_recovery};
      const ConstantValue* scalar = MakeScalar(b, element, values.Next(8));
      const ConstantValue* converted = ConvertScalar(scalar, target, context);
      Require(converted || !with_recovery);
      // Ties the two results together in both modes: a null value comes with exactly one error,
      // and a converted value must not come with one.
      Require(!converted == (b.Diagnostics().error_count() == 1));
      if (converted) {
        Require(converted->Type() == target);
        CheckFinite(converted);
      }
    }
  }
  return 0;
}

// The builtin entries beyond single scalars: vectors, matrices, reductions, result structures,
// packing and indexing, and the texts of their diagnostics. The element rules themselves are
// checked against the generated table (generated_cases_test.cc).

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/const_eval/tests/test_support.h"
#include "shader_compiler/core/builtin_structs.h"

namespace shc {
namespace {

// The expected determinants are exact integers. A case of size n uses the first n * n entries,
// stored column by column: for size 3, entries[5] is column 1, row 2. The array has room for a 4x4
// matrix.
struct DeterminantCase {
  uint32_t size;
  int entries[16];
  int64_t determinant;
};
constexpr DeterminantCase kDeterminantCases[] = {
#define SHC_DETERMINANT_CASES
#include "shader_compiler/const_eval/tests/builtin_cases.inc"
#undef SHC_DETERMINANT_CASES
};

// Expectation for one f16 half of the word. `f32_bits` is the pattern of the value widened to f32,
// since that is what `bits()` returns for an f16 scalar: a half holding 1.0 is listed as
// 0x3f800000, not 0x3c00. It is read only when neither half of the word has `error` set.
struct HalfComponent {
  bool error;
  uint32_t f32_bits;
};
struct BitcastHalfCase {
  uint32_t word;
  HalfComponent components[2];
};
constexpr BitcastHalfCase kBitcastHalfCases[] = {
#define SHC_BITCAST_HALF_CASES
#include "shader_compiler/const_eval/tests/builtin_cases.inc"
#undef SHC_BITCAST_HALF_CASES
};

using Messages = std::vector<std::string>;

// Shared helpers for the tests below, which call evaluator entries directly with arrays of
// constants. Diagnostics pile up over a whole test body and `recover_with_zero` stays set once
// switched on, so the order of the calls inside a test matters.
class BuiltinsTest : public ConstantFixture {
 protected:
  // The vector width is the number of values given. CreateComposite folds equal elements into a
  // splat, so the result may be either class, and callers should read it through `Index`.
  const ConstantValue* F32Vec(std::initializer_list<float> values) {
    ConstantList list;
    for (float v : values) list.Push(F32(v));
    return constants().CreateComposite(types().Vector(types().F32(), values.size()), std::move(list));
  }
  const VectorType* VecType(const ShaderType* element, uint32_t n) { return types().Vector(element, n); }
  // Returns every diagnostic since the test began, not just those of the last call. Anything that
  // is not an error is labelled "note: ".
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics()) out.push_back((d.IsError() ? "error: " : "note: ") + d.message);
    return out;
  }
  // A failed result or a null value gives an empty list, so a comparison with expected numbers
  // fails instead of crashing. The loop relies on `Index` returning null past the last element.
  // Elements compare with ==, which does not tell 0.0 from -0.0.
  static std::vector<float> Floats(const EvalResult& r) {
    std::vector<float> out;
    if (!r.ok() || !r.value) return out;
    for (size_t i = 0; const ConstantValue* e = r.value->Index(i); ++i) out.push_back(CastTo<ScalarValue>(e)->F32Value());
    return out;
  }
  BuiltinStructureContext StructContext() { return {&types(), &b.Symbols(), nullptr}; }
};

TEST_F(BuiltinsTest, DotOverflowReportsTheProductThenTheNote) {
  // 2e19 fits in f32, but its square, 4e38, exceeds the f32 maximum of about 3.4e38. The very
  // first product therefore fails, and the message prints the operand as f32 stores it,
  // 19999999961012895744.
  const ConstantValue* v = F32Vec({2e19f, 0.0f});
  const ConstantValue* args[] = {v, v};
  EXPECT_TRUE(ev.Dot(types().F32(), args, source).failed());
  EXPECT_EQ(Texts(), (Messages{"error: '19999999961012895744.0 * 19999999961012895744.0' cannot be represented "
                                  "as 'f32'",
                                  "note: when calculating dot"}));
  // The note carries the source of the call too, not only the error.
  EXPECT_EQ(diagnostics()[1].source, source);
}

TEST_F(BuiltinsTest, DotOverEveryElementTypeAndWrappingIntegers) {
  const ShaderType* t[] = {types().AbstractInt(), types().AbstractFloat(), types().F32(),
                           types().F16(),         types().I32(),           types().U32()};
  for (const ShaderType* element : t) {
    // Makes the same small whole number in whichever element type is under test. The values used,
    // 1 to 4 and 11, are exact in all six types, so a double can carry them. The default branch
    // serves u32.
    auto make = [&](double v) -> const ConstantValue* {
      switch (ScalarKindOf(element)) {
        case ScalarKind::kAbstractInt:
          return AI(static_cast<int64_t>(v));
        case ScalarKind::kAbstractFloat:
          return AF(v);
        case ScalarKind::kF32:
          return F32(static_cast<float>(v));
        case ScalarKind::kF16:
          return F16(static_cast<float>(v));
        case ScalarKind::kI32:
          return I32(static_cast<int32_t>(v));
        default:
          return U32(static_cast<uint32_t>(v));
      }
    };
    const ConstantValue* args[] = {Vec({make(1), make(2)}), Vec({make(3), make(4)})};
    const EvalResult r = ev.Dot(element, args, source);
    ASSERT_TRUE(r.ok()) << element->TypeDisplayName();
    // 1 * 3 + 2 * 4 = 11. Comparing pointers is enough because scalars are interned: the same type
    // and value give the same object.
    EXPECT_EQ(r.value, make(11)) << element->TypeDisplayName();
  }
  // i32 products and sums wrap like `*` and `+`; abstract integers report.
  const ConstantValue* wide[] = {Vec({I32(65536), I32(1)}), Vec({I32(65536), I32(0)})};
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; adding 1 * 0 leaves 0.
  EXPECT_EQ(S(ev.Dot(types().I32(), wide, source))->I32Value(), 0);
  // 2^32 * 2^32 is 2^64, beyond the signed 64-bit range of an abstract integer.
  const ConstantValue* abstract[] = {Vec({AI(1ll << 32), AI(0)}), Vec({AI(1ll << 32), AI(0)})};
  EXPECT_TRUE(ev.Dot(types().AbstractInt(), abstract, source).failed());
  EXPECT_EQ(Texts().back(), "note: when calculating dot");
}

TEST_F(BuiltinsTest, NormalizeOfZeroReportsWithoutNoteAndRecoversToZero) {
  const ConstantValue* args[] = {F32Vec({0.0f, 0.0f, 0.0f})};
  const VectorType* type = VecType(types().F32(), 3);
  EXPECT_TRUE(ev.Normalize(type, args, source).failed());
  EXPECT_EQ(Texts(), Messages{"error: zero length vector can not be normalized"});
  // Recovery replaces the failure with a zero of the full vector type. The flag stays on for the
  // rest of the test, which is harmless to the calls that follow because their inputs are valid.
  ev.recover_with_zero = true;
  const EvalResult r = ev.Normalize(type, args, source);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value->IsZero());
  EXPECT_EQ(r.value->Type(), type);

  const ConstantValue* v[] = {F32Vec({3.0f, 4.0f})};
  // The length of (3, 4) is exactly 5, so the quotients 3/5 and 4/5 round to the same floats as
  // the literals and need no tolerance.
  EXPECT_EQ(Floats(ev.Normalize(VecType(types().F32(), 2), v, source)), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(S(ev.Length(types().F32(), v, source))->F32Value(), 5.0f);
  // The difference is (3, 4), so the distance is again exactly 5.
  const ConstantValue* d[] = {F32Vec({4.0f, 6.0f}), F32Vec({1.0f, 2.0f})};
  EXPECT_EQ(S(ev.Distance(types().F32(), d, source))->F32Value(), 5.0f);
}

TEST_F(BuiltinsTest, RefractReflectAndFaceForward) {
  const VectorType* vec2 = VecType(types().F32(), 2);
  const ConstantValue* e = F32Vec({1.0f, 0.0f});
  // With both vectors (1, 0) the dot product is 1 and k = 1 - 4 * (1 - 1) = 1. The result is 2 *
  // e1 - (2 * 1 + 1) * e2, so x is 2 - 3 = -1.
  const ConstantValue* refract[] = {e, e, F32(2.0f)};
  EXPECT_EQ(Floats(ev.Refract(vec2, refract, source)), (std::vector<float>{-1.0f, 0.0f}));
  // k = 1 - 4 * (1 - 0.25) < 0: total internal reflection, the zero vector, nothing reported.
  const ConstantValue* tilted = F32Vec({0.5f, 0.0f});
  const ConstantValue* negative_k[] = {tilted, e, F32(2.0f)};
  const EvalResult r = ev.Refract(vec2, negative_k, source);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value->IsZero());
  EXPECT_TRUE(diagnostics().empty());

  // e1 - 2 * dot(e2, e1) * e2 with a dot product of -1 adds (0, 2) to (1, -1), giving (1, 1).
  const ConstantValue* reflect[] = {F32Vec({1.0f, -1.0f}), F32Vec({0.0f, 1.0f})};
  EXPECT_EQ(Floats(ev.Reflect(vec2, reflect, source)), (std::vector<float>{1.0f, 1.0f}));
  // Only a negative dot(e2, e3) keeps e1.
  const ConstantValue* zero_dot[] = {e, F32Vec({0.0f, 1.0f}), F32Vec({1.0f, 0.0f})};
  EXPECT_EQ(Floats(ev.FaceForward(vec2, zero_dot, source)), (std::vector<float>{-1.0f, -0.0f}));
  const ConstantValue* negative_dot[] = {e, F32Vec({-1.0f, 0.0f}), F32Vec({1.0f, 0.0f})};
  // Composites are not interned, so pointer equality shows that the argument itself is returned
  // and not a rebuilt copy.
  EXPECT_EQ(ev.FaceForward(vec2, negative_dot, source).value, e);
}

// Each matrix is assembled as a list of column vectors, which matches the column-major order of
// the table. The comparison uses no tolerance: sums and products of integers are exact in double
// while they stay within 2^53.
TEST_F(BuiltinsTest, DeterminantMatchesNumpyOnIntegerMatrices) {
  for (const DeterminantCase& c : kDeterminantCases) {
    const MatrixType* type = types().Matrix(types().AbstractFloat(), c.size, c.size);
    ConstantList columns;
    for (uint32_t col = 0; col < c.size; ++col) {
      ConstantList column;
      for (uint32_t row = 0; row < c.size; ++row) column.Push(AF(c.entries[col * c.size + row]));
      columns.Push(constants().CreateComposite(type->column_type(), std::move(column)));
    }
    const ConstantValue* args[] = {constants().CreateComposite(type, std::move(columns))};
    const EvalResult r = ev.Determinant(types().AbstractFloat(), args, source);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(S(r)->AbstractFloatValue(), static_cast<double>(c.determinant)) << c.size;
  }
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(BuiltinsTest, MixModfFrexpAndCross) {
  const VectorType* vec3 = VecType(types().F32(), 3);
  // The scalar weight applies to every component: 0 * 0.75 + 4 * 0.25 = 1, 10 * 0.75 + 20 * 0.25 =
  // 12.5 and -2 * 0.75 + 2 * 0.25 = -1.
  const ConstantValue* mix[] = {F32Vec({0.0f, 10.0f, -2.0f}), F32Vec({4.0f, 20.0f, 2.0f}), F32(0.25f)};
  EXPECT_EQ(Floats(ev.Mix(vec3, mix, source)), (std::vector<float>{1.0f, 12.5f, -1.0f}));

  const ConstantValue* cross[] = {F32Vec({1.0f, 0.0f, 0.0f}), F32Vec({0.0f, 1.0f, 0.0f})};
  EXPECT_EQ(Floats(ev.Cross(vec3, cross, source)), (std::vector<float>{0.0f, 0.0f, 1.0f}));

  const StructType* modf_type = ModfResultStruct(StructContext(), types().F32());
  // The whole part truncates toward zero, so both parts keep the sign: -1.25 splits into -0.25 and
  // -1. Rounding down would give 0.75 and -2 instead.
  const ConstantValue* modf[] = {F32(-1.25f)};
  const EvalResult m = ev.Modf(modf_type, modf, source);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value->Type(), modf_type);
  EXPECT_EQ(CastTo<ScalarValue>(m.value->Index(0))->F32Value(), -0.25f);
  EXPECT_EQ(CastTo<ScalarValue>(m.value->Index(1))->F32Value(), -1.0f);

  // The abstract result converts member by member: an abstract float fraction to f32 and an
  // abstract integer exponent to i32 (as `let r = frexp(1.5);` materializes it).
  const StructType* abstract_frexp = FrexpResultStruct(StructContext(), types().AbstractFloat());
  // 0.75 * 2^1 = 1.5, written out by hand so that only the conversion is tested here.
  const ConstantValue* abstract_value[] = {
      constants().CreateComposite(abstract_frexp, ConstantList{AF(0.75), AI(1)})};
  // The first conversion target is the f32 structure and the f16 one follows it;
  // BuiltinStructsTest pins that order.
  const StructType* concrete_frexp = abstract_frexp->conversion_targets().front();
  const EvalResult converted = ev.Conv(concrete_frexp, abstract_value, source);
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted.value->Type(), concrete_frexp);
  EXPECT_EQ(CastTo<ScalarValue>(converted.value->Index(0))->F32Value(), 0.75f);
  EXPECT_EQ(CastTo<ScalarValue>(converted.value->Index(1))->I32Value(), 1);

  const StructType* frexp_type = FrexpResultStruct(StructContext(), vec3);
  // Fractions have a magnitude in [0.5, 1), or are zero: 8 = 0.5 * 2^4, and -0.75 is already in
  // range, so its exponent is 0. For a vector argument each member of the result is itself a
  // vector, one of fractions and one of i32 exponents.
  const ConstantValue* frexp[] = {F32Vec({8.0f, -0.75f, 0.0f})};
  const EvalResult f = ev.Frexp(frexp_type, frexp, source);
  ASSERT_TRUE(f.ok());
  // Wrapping the member in a successful result lets `Floats` read it.
  EXPECT_EQ(Floats(EvalResult::Success(f.value->Index(0))), (std::vector<float>{0.5f, -0.75f, 0.0f}));
  const ConstantValue* exponents = f.value->Index(1);
  EXPECT_EQ(exponents->Type(), VecType(types().I32(), 3));
  EXPECT_EQ(CastTo<ScalarValue>(exponents->Index(0))->I32Value(), 4);
  EXPECT_EQ(CastTo<ScalarValue>(exponents->Index(1))->I32Value(), 0);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(BuiltinsTest, TransposeSelectAllAndAny) {
  // `Matrix` takes the column count before the row count, so this is two columns of three rows.
  // Column 1 of the transpose collects row 1 of each source column: (2, 5).
  const MatrixType* m2x3 = types().Matrix(types().F32(), 2, 3);
  const ConstantValue* columns[] = {F32Vec({1, 2, 3}), F32Vec({4, 5, 6})};
  const ConstantValue* m = constants().CreateComposite(m2x3, ConstantList{columns[0], columns[1]});
  const ConstantValue* args[] = {m};
  const MatrixType* m3x2 = types().Matrix(types().F32(), 3, 2);
  const EvalResult t = ev.Transpose(m3x2, args, source);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value->Type(), m3x2);
  EXPECT_EQ(Floats(EvalResult::Success(t.value->Index(1))), (std::vector<float>{2.0f, 5.0f}));

  // The arguments are the value for false, the value for true and the condition. True, false, true
  // thus picks 4 from the second vector, 2 from the first and 6 from the second.
  const ConstantValue* select[] = {F32Vec({1, 2, 3}), F32Vec({4, 5, 6}), Vec({Bool(true), Bool(false), Bool(true)})};
  EXPECT_EQ(Floats(ev.Select(VecType(types().F32(), 3), select, source)), (std::vector<float>{4, 2, 6}));
  const ConstantValue* scalar_select[] = {AI(1), AI(2), Bool(true)};
  EXPECT_EQ(S(ev.Select(types().AbstractInt(), scalar_select, source))->AbstractIntValue(), 2);

  const ConstantValue* mixed[] = {Vec({Bool(true), Bool(false)})};
  EXPECT_FALSE(S(ev.All(types().Bool(), mixed, source))->BoolValue());
  EXPECT_TRUE(S(ev.Any(types().Bool(), mixed, source))->BoolValue());
}

TEST_F(BuiltinsTest, Packing) {
  // Component 0 goes into the lowest byte. -1 scales to -127 (0x81), 0 to 0x00 and 1 to 127
  // (0x7f); 0.5 scales to 63.5, which rounds up to 64 (0x40).
  const ConstantValue* snorm[] = {F32Vec({-1.0f, 0.0f, 1.0f, 0.5f})};
  EXPECT_EQ(S(ev.Pack4x8snorm(types().U32(), snorm, source))->U32Value(), 0x407f0081u);
  // Inputs are clamped to [0, 1] before scaling: 2.0 becomes 0xffff in the low half and -1.0
  // becomes 0 in the high half.
  const ConstantValue* unorm[] = {F32Vec({2.0f, -1.0f})};
  EXPECT_EQ(S(ev.Pack2x16unorm(types().U32(), unorm, source))->U32Value(), 0x0000ffffu);
  // As f16, 1.0 is 0x3c00 and -2.0 is 0xc000; the first component takes the low half.
  const ConstantValue* halves[] = {F32Vec({1.0f, -2.0f})};
  EXPECT_EQ(S(ev.Pack2x16float(types().U32(), halves, source))->U32Value(), 0xc0003c00u);
  const ConstantValue* too_big[] = {F32Vec({1.0f, 70000.0f})};
  EXPECT_TRUE(ev.Pack2x16float(types().U32(), too_big, source).failed());
  EXPECT_EQ(Texts(), Messages{"error: 70000.0 cannot be represented as 'f16'"});

  const ConstantValue* word[] = {U32(0xc0003c00u)};
  EXPECT_EQ(Floats(ev.Unpack2x16float(VecType(types().F32(), 2), word, source)), (std::vector<float>{1.0f, -2.0f}));
  // 0x7c00 is the f16 pattern of infinity. The other half is a valid 0.0, yet the whole call
  // fails.
  const ConstantValue* infinity[] = {U32(0x7c00u)};
  EXPECT_TRUE(ev.Unpack2x16float(VecType(types().F32(), 2), infinity, source).failed());
  // From the lowest byte up these are 0xff, 0x01, 0x7f and 0x80, chosen so that the signed and
  // unsigned readings differ. As snorm, 0x80 is -128 / 127, which is clamped to -1.0; as unorm it
  // is 128 / 255.
  const ConstantValue* bytes[] = {U32(0x807f01ffu)};
  EXPECT_EQ(Floats(ev.Unpack4x8snorm(VecType(types().F32(), 4), bytes, source)),
            (std::vector<float>{-1.0f / 127.0f, 1.0f / 127.0f, 1.0f, -1.0f}));
  EXPECT_EQ(Floats(ev.Unpack4x8unorm(VecType(types().F32(), 4), bytes, source)),
            (std::vector<float>{1.0f, 1.0f / 255.0f, 127.0f / 255.0f, 128.0f / 255.0f}));
  const EvalResult ints = ev.Unpack4xI8(VecType(types().I32(), 4), bytes, source);
  EXPECT_EQ(CastTo<ScalarValue>(ints.value->Index(0))->I32Value(), -1);
  EXPECT_EQ(CastTo<ScalarValue>(ints.value->Index(3))->I32Value(), -128);
  // Clamping to [-128, 127] turns 300 into 0x7f and -300 into 0x80, while 5 and -1 pass through as
  // 0x05 and 0xff. Without it the low byte of 300 would be 0x2c.
  const ConstantValue* clamped[] = {Vec({I32(300), I32(-300), I32(5), I32(-1)})};
  EXPECT_EQ(S(ev.Pack4xI8Clamp(types().U32(), clamped, source))->U32Value(), 0xff05807fu);
  // From the lowest byte up the words hold 01, ff, 02, ff and 04, 02, 03, 01. The byte 0xff counts
  // as -1 in the signed product sum, which gives 7, and as 255 in the unsigned one, which gives
  // 775.
  const ConstantValue* dot[] = {U32(0xff02ff01u), U32(0x01030204u)};
  EXPECT_EQ(S(ev.Dot4I8Packed(types().I32(), dot, source))->I32Value(), 4 - 2 + 6 - 1);
  EXPECT_EQ(S(ev.Dot4U8Packed(types().U32(), dot, source))->U32Value(), 4u + 510u + 6u + 255u);
}

TEST_F(BuiltinsTest, BitcastReinterpretsLittleEndianBytes) {
  // This is the f32 pattern of infinity. Constants must be finite, so the reinterpretation is
  // refused with a single error.
  const ConstantValue* infinity[] = {U32(0x7f800000u)};
  EXPECT_TRUE(ev.Bitcast(types().F32(), infinity, source).failed());
  EXPECT_EQ(diagnostics().size(), 1u);
  const ConstantValue* one[] = {U32(0x3f800000u)};
  EXPECT_EQ(S(ev.Bitcast(types().F32(), one, source))->F32Value(), 1.0f);

  for (const BitcastHalfCase& c : kBitcastHalfCases) {
    // A new builder and evaluator for each word start with no diagnostics, so the count below
    // belongs to this case alone.
    ProgramBuilder pb;
    ConstantEvaluator e(pb);
    const ConstantValue* args[] = {pb.Constants().CreateU32(pb.Types().U32(), c.word)};
    const EvalResult r = e.Bitcast(pb.Types().Vector(pb.Types().F16(), 2), args, source);
    // One bad half fails the whole vector, and there is a single diagnostic even when both halves
    // are bad.
    if (c.components[0].error || c.components[1].error) {
      EXPECT_TRUE(r.failed()) << std::hex << c.word;
      EXPECT_EQ(pb.Diagnostics().size(), 1u);
      continue;
    }
    ASSERT_TRUE(r.ok()) << std::hex << c.word;
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(CastTo<ScalarValue>(r.value->Index(i))->bits(), c.components[i].f32_bits) << std::hex << c.word;
    }
    // And back to the same word.
    const ConstantValue* back[] = {r.value};
    EXPECT_EQ(CastTo<ScalarValue>(e.Bitcast(pb.Types().U32(), back, source).value)->U32Value(), c.word);
  }
}

TEST_F(BuiltinsTest, IndexBounds) {
  const ConstantValue* v = F32Vec({1, 2, 3});
  const VectorType* vec3 = VecType(types().F32(), 3);
  // Index 2 is the last valid one of three elements and 3 the first invalid one, so the two calls
  // pin the boundary from both sides.
  EXPECT_EQ(S(EvaluateIndex(ev, v, vec3, I32(2), source))->F32Value(), 3.0f);
  EXPECT_TRUE(EvaluateIndex(ev, v, vec3, I32(3), source).failed());
  const ArrayType* runtime = types().RuntimeArray(types().F32());
  // With a null object only the type is known. A runtime array has no constant upper bound, so
  // index 5 is accepted, but there is no element to return: the result is ok with a null value, a
  // state callers must tell from failure. A negative index is still rejected, and its message has
  // no range to name.
  const EvalResult unknown_object = EvaluateIndex(ev, nullptr, runtime, AI(5), source);
  EXPECT_TRUE(unknown_object.ok());
  EXPECT_EQ(unknown_object.value, nullptr);
  EXPECT_TRUE(EvaluateIndex(ev, nullptr, runtime, AI(-1), source).failed());
  EXPECT_EQ(Texts(), (Messages{"error: index 3 out of bounds [0..2]", "error: index -1 out of bounds"}));
  ev.recover_with_zero = true;
  // Under recovery an index out of bounds yields the zero of the element type.
  EXPECT_EQ(S(EvaluateIndex(ev, v, vec3, U32(7), source))->F32Value(), 0.0f);
}

// The texts of the element errors and notes; the table checks when they happen.
TEST_F(BuiltinsTest, ElementDiagnosticTexts) {
  // The entries share one signature, so a pointer to member lets a single loop drive them all.
  struct Case {
    EvalResult (ConstantEvaluator::*entry)(const ShaderType*, ConstantArgs, const Source&);
    std::vector<const ConstantValue*> args;
    Messages expected;
  };
  // Each input just crosses a limit or hits a special case. Smoothstep computes (0.5 - 1) / (1 -
  // 1), hence '-0.5 / 0.0'. Fma fails at its product, 1e39, before the addition. For extractBits,
  // 16 + 17 = 33 exceeds the 32 bits of u32. Exp prints 11.1015625 because 11.1 has already been
  // rounded to f16.
  const Case cases[] = {
      {&ConstantEvaluator::Ldexp, {AF(1.0), AI(1025)}, {"error: e2 must be less than or equal to 1024"}},
      {&ConstantEvaluator::Ldexp, {F16(1.0f), I32(17)}, {"error: e2 must be less than or equal to 16"}},
      {&ConstantEvaluator::Exp, {F16(11.1f)}, {"error: e^11.1015625 cannot be represented as 'f16'"}},
      {&ConstantEvaluator::Exp2, {F32(128.0f)}, {"error: 2^128.0 cannot be represented as 'f32'"}},
      {&ConstantEvaluator::Clamp, {AI(5), AI(10), AI(0)}, {"error: clamp called with 'low' (10) greater than 'high' (0)"}},
      {&ConstantEvaluator::Smoothstep,
       {F32(1.0f), F32(1.0f), F32(0.5f)},
       {"error: '-0.5 / 0.0' is invalid: division by zero", "note: when calculating smoothstep"}},
      {&ConstantEvaluator::Fma,
       {F32(1e38f), F32(10.0f), F32(1.0f)},
       {"error: '99999996802856924650656260769173209088.0 * 10.0' cannot be represented as 'f32'",
        "note: when calculating fma"}},
      {&ConstantEvaluator::InverseSqrt, {AF(0.0)}, {"error: inverseSqrt must be called with a value > 0"}},
      {&ConstantEvaluator::Acosh, {AF(0.5)}, {"error: acosh must be called with a value >= 1.0"}},
      {&ConstantEvaluator::Pow, {AF(-2.0), AF(2.0)}, {"error: '-2.0 ^ 2.0' cannot be represented as 'abstract-float'"}},
      {&ConstantEvaluator::QuantizeToF16, {F32(1.0e5f)}, {"error: 100000.0 cannot be represented as 'f16'"}},
      {&ConstantEvaluator::ExtractBits,
       {U32(1), U32(16), U32(17)},
       {"error: 'offset' + 'count' must be less than or equal to the bit width of 'e'"}},
  };
  for (const Case& c : cases) {
    // Diagnostics of earlier cases are still in the list, so the comparison below skips this many.
    // The type of the first argument serves as the result type in every case.
    const size_t before = diagnostics().size();
    EXPECT_TRUE((ev.*c.entry)(c.args[0]->Type(), c.args, source).failed());
    const Messages all = Texts();
    EXPECT_EQ(Messages(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.expected);
  }
}

TEST_F(BuiltinsTest, VectorElementsStopAtTheFirstFailureAndRecoverElementwise) {
  const VectorType* vec3 = VecType(types().F32(), 3);
  // The second and third components are both negative. Without recovery the evaluation stops at -1
  // and reports once. With recovery each bad component reports and becomes 0, which adds two
  // diagnostics for a total of three.
  const ConstantValue* args[] = {F32Vec({4.0f, -1.0f, -4.0f})};
  EXPECT_TRUE(ev.Sqrt(vec3, args, source).failed());
  EXPECT_EQ(diagnostics().size(), 1u);
  ev.recover_with_zero = true;
  EXPECT_EQ(Floats(ev.Sqrt(vec3, args, source)), (std::vector<float>{2.0f, 0.0f, 0.0f}));
  EXPECT_EQ(diagnostics().size(), 3u);
  // ldexp reads its exponent per component.
  const ConstantValue* ldexp[] = {F32Vec({1.0f, 1.0f, 3.0f}), Vec({I32(1), I32(-1), I32(2)})};
  EXPECT_EQ(Floats(ev.Ldexp(vec3, ldexp, source)), (std::vector<float>{2.0f, 0.5f, 12.0f}));
  // Under recovery insertBits clamps the count to what fits: 2 bits at 30.
  const ConstantValue* insert[] = {U32(0), U32(0xffu), U32(30), U32(8)};
  EXPECT_EQ(S(ev.InsertBits(types().U32(), insert, source))->U32Value(), 0xc0000000u);
}

TEST(BuiltinStructsTest, NamesMembersAndConversionTargets) {
  ProgramBuilder b;
  TypeManager& t = b.Types();
  const BuiltinStructureContext context{&t, &b.Symbols(), nullptr};
  const StructType* modf = ModfResultStruct(context, t.Vector(t.F32(), 3));
  ASSERT_NE(modf, nullptr);
  EXPECT_EQ(modf->TypeDisplayName(), "__modf_result_vec3_f32");
  ASSERT_EQ(modf->members().size(), 2u);
  EXPECT_EQ(SymbolName(modf->members()[0]->name()), "fract");
  EXPECT_EQ(SymbolName(modf->members()[1]->name()), "whole");
  EXPECT_EQ(modf->members()[1]->type(), t.Vector(t.F32(), 3));
  // A vec3 of f32 takes 12 bytes but aligns to 16, so the second member starts at 16 and not at
  // 12.
  EXPECT_EQ(modf->members()[1]->offset(), 16u);

  const StructType* frexp = CreateFrexpResultStruct(context, BuiltinStructure::kFrexpResultF16, t.F16(), t.I32());
  EXPECT_EQ(frexp->TypeDisplayName(), "__frexp_result_f16");
  EXPECT_EQ(SymbolName(frexp->members()[1]->name()), "exp");
  EXPECT_EQ(frexp->members()[1]->type(), t.I32());

  const StructType* abstract = FrexpResultStruct(context, t.Vector(t.AbstractFloat(), 2));
  EXPECT_EQ(abstract->TypeDisplayName(), "__frexp_result_vec2_abstract");
  // The exponent member follows the argument: abstract integers for abstract floats, with the same
  // vector width.
  EXPECT_EQ(abstract->members()[1]->type(), t.Vector(t.AbstractInt(), 2));
  // Only abstract structures have conversion targets, f32 before f16. Code that takes the first
  // target relies on this order.
  ASSERT_EQ(abstract->conversion_targets().size(), 2u);
  EXPECT_EQ(abstract->conversion_targets()[0]->TypeDisplayName(), "__frexp_result_vec2_f32");
  EXPECT_EQ(abstract->conversion_targets()[1]->TypeDisplayName(), "__frexp_result_vec2_f16");
  EXPECT_TRUE(modf->conversion_targets().empty());

  const StructType* exchange = AtomicCompareExchangeResultStruct(t, b.Symbols(), t.U32());
  EXPECT_EQ(exchange->TypeDisplayName(), "__atomic_compare_exchange_result_u32");
  EXPECT_EQ(SymbolName(exchange->members()[0]->name()), "old_value");
  EXPECT_EQ(exchange->members()[1]->type(), t.Bool());
  // Asking again gives the same structure.
  EXPECT_EQ(AtomicCompareExchangeResultStruct(t, b.Symbols(), t.U32()), exchange);
  // There is no result structure for an integer type; the answer is null, so callers must check
  // it.
  EXPECT_EQ(ModfResultStruct(context, t.I32()), nullptr);
}

}  // namespace
}  // namespace shc

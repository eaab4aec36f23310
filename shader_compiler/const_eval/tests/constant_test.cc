/*
 * Checks how constants are made, rounded, shared, zeroed and compared. The checked creators take
 * an evaluator and report a bad value as a diagnostic of its builder, whereas misuse by the
 * compiler itself goes to an InternalErrorCollector and leaves the diagnostics empty. Many
 * expectations compare pointers: that works for scalars, which are interned by type and bits, but
 * composites with equal contents can be distinct objects and need ConstantEquals.
 */
#include "shader_compiler/const_eval/constant.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/const_eval/tests/test_support.h"

namespace shc {
namespace {

using ConstantTest = ConstantFixture;

// Runs each value with and without recovery. A finite value must be stored unchanged and
// unreported in both modes. A value that is not finite in the target type must give exactly one
// error, followed by a typed zero under recovery or a failed result otherwise.
TEST_F(ConstantTest, CheckedFloatCreatorsKeepEveryFloatFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    ScalarKind kind;
    double value;
    bool reported;
  } cases[] = {
      {"negative zero", ScalarKind::kF32, -0.0, false},
      {"subnormal f32", ScalarKind::kF32, std::numeric_limits<float>::denorm_min(), false},
      {"subnormal double", ScalarKind::kAbstractFloat, std::numeric_limits<double>::denorm_min(), false},
      {"f32 infinity", ScalarKind::kF32, inf, true},
      {"double NaN", ScalarKind::kAbstractFloat, nan, true},
      {"f16 beyond 65504", ScalarKind::kF16, 70000.0, true},
      {"f16 largest", ScalarKind::kF16, 65504.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool recover : {false, true}) {
      // A new builder for each run keeps the diagnostic count exact.
      ProgramBuilder p;
      ConstantEvaluator e(p);
      e.recover_with_zero = recover;
      const ShaderType* type = c.kind == ScalarKind::kF32   ? static_cast<const ShaderType*>(p.Types().F32())
                               : c.kind == ScalarKind::kF16 ? static_cast<const ShaderType*>(p.Types().F16())
                                                            : p.Types().AbstractFloat();
      // The f16 creator receives an f32 value, so 70000 arrives finite and goes out of range only
      // when it is rounded to f16.
      EvalResult r = type == p.Types().AbstractFloat() ? MakeAbstractFloatScalar(e, source, type, c.value)
                     : type == p.Types().F32()         ? MakeF32Scalar(e, source, type, static_cast<float>(c.value))
                                                       : MakeF16Scalar(e, source, type, static_cast<float>(c.value));
      if (!c.reported) {
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(p.Diagnostics().empty());
        const ScalarValue* s = CastTo<ScalarValue>(r.value);
        ASSERT_TRUE(s);
        // An f16 scalar is read through `F32Value` as well, since each f16 value is exact in f32.
        const double stored = type == p.Types().AbstractFloat() ? s->AbstractFloatValue() : s->F32Value();
        EXPECT_EQ(stored, c.value);
        // -0.0 == 0.0 holds, so the sign needs its own check.
        EXPECT_EQ(std::signbit(stored), std::signbit(c.value));
        continue;
      }
      ASSERT_EQ(p.Diagnostics().size(), 1u);
      const Diagnostic& d = p.Diagnostics().diagnostics()[0];
      EXPECT_TRUE(d.IsError());
      EXPECT_EQ(d.system, DiagnosticSystem::kResolver);
      EXPECT_EQ(d.source, source);
      // Only the tail of the message is matched, because the value printed in front of it differs
      // from case to case.
      EXPECT_NE(d.message.find("cannot be represented as '" + type->TypeDisplayName() + "'"), std::string::npos)
          << d.message;
      if (recover) {
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.value->IsZero());
        EXPECT_EQ(r.value->Type(), type);
      } else {
        EXPECT_TRUE(r.failed());
      }
    }
  }
  // The f16 case names the value as computed, not the infinity it rounded to.
  ProgramBuilder p;
  ConstantEvaluator e(p);
  MakeF16Scalar(e, source, p.Types().F16(), 70000.0f);
  EXPECT_EQ(p.Diagnostics().diagnostics()[0].message, "70000.0 cannot be represented as 'f16'");
}

TEST_F(ConstantTest, CheckedCreatorOfANonScalarTypeIsAnInternalError) {
  InternalErrorCollector errors;
  // The value 1.0 is fine; the vector type is what is wrong. The call must fail without a
  // diagnostic, since no shader source is at fault.
  EvalResult r = MakeF32Scalar(ev, source, types().Vector(types().F32(), 2), 1.0f);
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(errors.Messages().size(), 1u);
  EXPECT_TRUE(b.Diagnostics().empty());
}

// These creators have no evaluator to report through, so a bad value raises an internal error and
// becomes zero. 70000 is finite as f32 but rounds to infinity in f16, so it counts as bad too.
// Three bad calls give three errors.
TEST_F(ConstantTest, PlainCreatorsRefuseNonFiniteFloats) {
  InternalErrorCollector errors;
  EXPECT_EQ(F32(INFINITY), F32(0.0f));
  EXPECT_EQ(constants().CreateF16(types().F16(), 70000.0f), constants().CreateF16(types().F16(), 0.0f));
  EXPECT_TRUE(constants().CreateAbstractFloat(types().AbstractFloat(), NAN)->IsZero());
  EXPECT_EQ(errors.Messages().size(), 3u);
}

TEST_F(ConstantTest, RoundToF16) {
  struct Case {
    // Near the top of the f16 range the step is 32, so the value after 65504 would be 65536 and
    // the midpoint is 65520. Near 1 the step is 2^-10, which puts the ties at odd multiples of
    // 2^-11.
    float in, out;
  } cases[] = {
      {1.0f, 1.0f},
      {65504.0f, 65504.0f},
      {65519.0f, 65504.0f},  // below the midpoint to the next step
      {65520.0f, INFINITY},  // the midpoint rounds to even, beyond the range
      {-70000.0f, -INFINITY},
      {1.0009765625f, 1.0009765625f},        // 1 + 2^-10
      {1.00048828125f, 1.0f},                // 1 + 2^-11: tie, to even
      {1.00146484375f, 1.001953125f},        // 1 + 3 * 2^-11: tie, to even
      {5.9604644775390625e-8f, 5.9604644775390625e-8f},  // 2^-24, the smallest subnormal
      {2.98023223876953125e-8f, 0.0f},       // 2^-25: tie, to zero
      {-0.0f, -0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const float r = RoundToF16(c.in);
    // Comparing bits tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(c.out));
  }
}

TEST_F(ConstantTest, ScalarsAreInternedAndCompositesFoldEqualElements) {
  EXPECT_EQ(F32(1.0f), F32(1.0f));
  // Interning goes by bits, so the two zeros are separate objects although both count as zero.
  EXPECT_NE(F32(0.0f), F32(-0.0f));
  EXPECT_NE(static_cast<const ConstantValue*>(F32(1.0f)), constants().CreateF16(types().F16(), 1.0f));

  const VectorType* vec4 = types().Vector(types().F32(), 4);
  const ConstantValue* splat = constants().CreateComposite(vec4, {F32(2.0f), F32(2.0f), F32(2.0f), F32(2.0f)});
  ASSERT_TRUE(IsExactClass<SplatValue>(splat));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(splat->Index(i), F32(2.0f));
  // Past the end `Index` returns null; loops over elements use that as their stop condition.
  EXPECT_EQ(splat->Index(4), nullptr);

  const ConstantValue* mixed = constants().CreateComposite(vec4, {F32(1.0f), F32(2.0f), F32(3.0f), F32(4.0f)});
  ASSERT_TRUE(IsExactClass<CompositeValue>(mixed));
  EXPECT_EQ(mixed->Index(2), F32(3.0f));
  EXPECT_FALSE(mixed->IsZero());
  // -0.0 is not the same object as 0.0, yet `IsZero` accepts a mixture of the two.
  EXPECT_TRUE(constants().CreateComposite(vec4, {F32(0.0f), F32(-0.0f), F32(0.0f), F32(0.0f)})->IsZero());
}

TEST_F(ConstantTest, ZeroValues) {
  SymbolTable& symbols = b.Symbols();
  const ShaderType* f32 = types().F32();
  // Three structures for three outcomes: members of one type fold into a splat, members of
  // different types need a composite, and a runtime-sized tail leaves no zero at all.
  const StructType* same = types().Struct(symbols.RegisterSymbol("S3"), {{symbols.RegisterSymbol("a"), f32, {}},
                                                                          {symbols.RegisterSymbol("b"), f32, {}},
                                                                          {symbols.RegisterSymbol("c"), f32, {}}});
  const StructType* mixed = types().Struct(symbols.RegisterSymbol("M"), {{symbols.RegisterSymbol("a"), f32, {}},
                                                                         {symbols.RegisterSymbol("b"), types().I32(), {}}});
  const StructType* runtime_tail =
      types().Struct(symbols.RegisterSymbol("R"), {{symbols.RegisterSymbol("n"), types().U32(), {}},
                                                   {symbols.RegisterSymbol("data"), types().RuntimeArray(f32), {}}});

  const ConstantValue* v3 = ZeroValue(b, types().Vector(f32, 3));
  ASSERT_TRUE(IsExactClass<SplatValue>(v3));
  EXPECT_EQ(static_cast<const SplatValue*>(v3)->count(), 3u);
  EXPECT_EQ(static_cast<const SplatValue*>(v3)->element(), F32(0.0f));

  const MatrixType* m2x3 = types().Matrix(f32, 2, 3);
  // The zero is nested: a splat of 2 columns, each of them a splat of 3 scalars.
  const ConstantValue* m = ZeroValue(b, m2x3);
  ASSERT_TRUE(IsExactClass<SplatValue>(m));
  EXPECT_EQ(static_cast<const SplatValue*>(m)->count(), 2u);
  EXPECT_EQ(m->Index(0)->Type(), m2x3->column_type());
  EXPECT_EQ(static_cast<const SplatValue*>(m->Index(0))->count(), 3u);

  const ConstantValue* s = ZeroValue(b, same);
  ASSERT_TRUE(IsExactClass<SplatValue>(s));
  EXPECT_EQ(static_cast<const SplatValue*>(s)->count(), 3u);
  const ConstantValue* mz = ZeroValue(b, mixed);
  ASSERT_TRUE(IsExactClass<CompositeValue>(mz));
  EXPECT_EQ(mz->Index(0), F32(0.0f));
  EXPECT_EQ(mz->Index(1), I32(0));

  const ConstantValue* arr = ZeroValue(b, types().Array(f32, 4));
  ASSERT_TRUE(IsExactClass<SplatValue>(arr));
  EXPECT_EQ(static_cast<const SplatValue*>(arr)->count(), 4u);
  // Without a constant element count no zero can be built, and a structure ending in such an array
  // inherits this. The result is null.
  EXPECT_EQ(ZeroValue(b, types().RuntimeArray(f32)), nullptr);
  EXPECT_EQ(ZeroValue(b, runtime_tail), nullptr);

  const ScalarValue* f = CastTo<ScalarValue>(ZeroValue(b, types().Bool()));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->BoolValue());
  EXPECT_EQ(ZeroValue(b, types().F16()), constants().CreateF16(types().F16(), 0.0f));
  EXPECT_EQ(ZeroValue(b, types().AbstractInt())->Type(), types().AbstractInt());
}

TEST_F(ConstantTest, TypesWithoutAZeroAreInternalErrors) {
  InternalErrorCollector errors;
  EXPECT_EQ(ZeroValue(b, nullptr), nullptr);
  EXPECT_EQ(ZeroValue(b, types().Pointer(AddressSpace::kFunction, types().F32(), Access::kReadWrite)), nullptr);
  EXPECT_EQ(ZeroValue(b, types().Sampler(SamplerKind::kSampler)), nullptr);
  // A failed assertion ends the test here, before the list is indexed below. Messages are in call
  // order, so entry 1 belongs to the pointer type.
  ASSERT_EQ(errors.Messages().size(), 3u);
  EXPECT_EQ(errors.Messages()[1], "ZeroValue cannot make a zero for PointerType");
  EXPECT_TRUE(b.Diagnostics().empty());
}

TEST_F(ConstantTest, ConstantEquals) {
  const VectorType* vec2f = types().Vector(types().F32(), 2);
  const VectorType* vec2h = types().Vector(types().F16(), 2);
  const ConstantValue* splat = constants().CreateSplat(vec2f, F32(1.0f), 2);
  const ConstantValue* composite = constants().CreateComposite(vec2f, {F32(1.0f), F32(2.0f)});
  const ConstantValue* composite2 = constants().CreateComposite(vec2f, {F32(1.0f), F32(2.0f)});
  ConstantList ones;
  ones.Push(F32(1.0f));
  ones.Push(F32(1.0f));
  // A composite of equal elements made directly, so that the splat and the list are both compared.
  const CompositeValue list_ones(vec2f, std::move(ones));
  const ConstantValue* half = constants().CreateSplat(vec2h, constants().CreateF16(types().F16(), 1.0f), 2);

  EXPECT_TRUE(ConstantEquals(composite, composite));
  EXPECT_NE(composite, composite2);
  EXPECT_TRUE(ConstantEquals(composite, composite2));
  EXPECT_TRUE(ConstantEquals(splat, &list_ones));
  EXPECT_FALSE(ConstantEquals(splat, composite));
  EXPECT_FALSE(ConstantEquals(splat, half));  // different types, equal elements
  // Equality follows the bits, so zeros of opposite sign differ even though `IsZero` holds for
  // both.
  EXPECT_FALSE(ConstantEquals(F32(0.0f), F32(-0.0f)));
  EXPECT_FALSE(ConstantEquals(F32(1.0f), I32(1)));

  const ArrayType* runtime = types().RuntimeArray(types().F32());
  // Type, element and count all match, and the answer is still false, because the count is taken
  // from the type and a runtime array has none.
  const SplatValue r1(runtime, F32(1.0f), 2);
  const SplatValue r2(runtime, F32(1.0f), 2);
  EXPECT_FALSE(ConstantEquals(&r1, &r2));  // no constant count to compare over
}

}  // namespace
}  // namespace shc

/*
 * Exercises the constant evaluator through its operator entries, element mappings, closures,
 * checked helpers, scalar conversions and number printing. A test makes operands with the
 * fixture's helpers, calls an entry with the result type, the operands and a source, then compares
 * the returned state and value with the diagnostics reported. Diagnostics pile up in the fixture's
 * builder for the length of a test, so a later count includes the earlier calls. A failure is
 * checked strictly first, then again after `recover_with_zero` is set, where a usable value comes
 * back although the problem is still reported. Misuse by the compiler itself goes to the internal
 * error reporter, not to the diagnostics.
 */
#include "shader_compiler/const_eval/evaluator.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/convert.h"
#include "shader_compiler/const_eval/tests/test_support.h"

namespace shc {
namespace {

// Taken from numeric_limits because the literal 9223372036854775808 does not fit int64_t before
// the minus is applied.
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

class EvaluatorTest : public ConstantFixture {
 protected:
  // A failed EXPECT does not stop the test, so an empty list yields an empty string here instead
  // of an index out of bounds. Call it before a second call adds to the list.
  std::string OnlyMessage() {
    EXPECT_EQ(diagnostics().size(), 1u);
    return diagnostics().empty() ? std::string() : diagnostics()[0].message;
  }
};

// The cases the issue names, with their texts; the generated table covers the operators broadly.
TEST_F(EvaluatorTest, OverflowAndRecoveryRules) {
  // i32 wraps silently.
  const ConstantValue* wrap[] = {I32(2147483647), I32(1)};
  // 2147483647 + 1 is 2^31, which wraps to -2^31. S gives null for a result that is not ok, so the
  // dereference relies on the operator succeeding.
  EXPECT_EQ(S(ev.OpPlus(types().I32(), wrap, source))->I32Value(), -2147483648);
  EXPECT_TRUE(diagnostics().empty());

  // Abstract integers never wrap.
  const ConstantValue* product[] = {AI(kI64Min), AI(-1)};
  // The true product is 2^63, one more than the largest int64_t.
  EXPECT_TRUE(ev.OpMultiply(types().AbstractInt(), product, source).failed());
  EXPECT_EQ(OnlyMessage(), "'-9223372036854775808 * -1' cannot be represented as 'abstract-int'");
  EXPECT_EQ(diagnostics()[0].source, source);
  EXPECT_EQ(diagnostics()[0].system, DiagnosticSystem::kResolver);
}

TEST_F(EvaluatorTest, F16SumBeyondTheRangeIsAnError) {
  // Both operands are exact f16 values, but their sum 70000 lies above 65504, the largest finite
  // f16.
  const ConstantValue* args[] = {F16(60000.0f), F16(10000.0f)};
  EXPECT_TRUE(ev.OpPlus(types().F16(), args, source).failed());
  EXPECT_EQ(OnlyMessage(), "'60000.0 + 10000.0' cannot be represented as 'f16'");
}

TEST_F(EvaluatorTest, DivisionByZeroRecoversWithTheLeftOperand) {
  const ConstantValue* args[] = {AI(7), AI(0)};
  EXPECT_TRUE(ev.OpDivide(types().AbstractInt(), args, source).failed());
  EXPECT_EQ(OnlyMessage(), "'7 / 0' is invalid: division by zero");
  ev.recover_with_zero = true;
  // With recovery 7 / 0 gives 7 and 7 % 0 gives 0, the results a divisor of 1 would give.
  EXPECT_EQ(S(ev.OpDivide(types().AbstractInt(), args, source))->AbstractIntValue(), 7);
  EXPECT_EQ(S(ev.OpModulo(types().AbstractInt(), args, source))->AbstractIntValue(), 0);
  // One diagnostic from the strict division and one from each recovering call: recovery changes
  // the result, not the reporting.
  EXPECT_EQ(diagnostics().size(), 3u);
}

TEST_F(EvaluatorTest, I32MinimumOverMinusOneNamesMinusOne) {
  // The minimum is written as a subtraction to stay within int. The remainder would be 0 in plain
  // arithmetic, but the quotient 2147483648 does not fit i32, and C++ leaves the remainder
  // undefined in that case, so the evaluator has to catch it before computing.
  const ConstantValue* args[] = {I32(-2147483647 - 1), I32(-1)};
  EXPECT_TRUE(ev.OpModulo(types().I32(), args, source).failed());
  EXPECT_EQ(OnlyMessage(), "'-2147483648 % -1' cannot be represented as 'i32'");
}

TEST_F(EvaluatorTest, ShiftCountAtTheBitWidth) {
  // An i32 has 32 bits, so 31 is the largest valid count and 32 the first invalid one.
  const ConstantValue* args[] = {I32(1), U32(32)};
  EXPECT_TRUE(ev.OpShiftLeft(types().I32(), args, source).failed());
  const std::string message = OnlyMessage();
  EXPECT_EQ(message.substr(message.size() - 2), "32");
  ev.recover_with_zero = true;
  EXPECT_EQ(S(ev.OpShiftLeft(types().I32(), args, source))->I32Value(), 1);  // the count becomes 0
  EXPECT_EQ(diagnostics().size(), 2u);
}

TEST_F(EvaluatorTest, ShiftCountMustBeU32) {
  // Must exist before the call, since it only records errors raised during its lifetime. A count
  // of the wrong type is a mistake of the caller inside the compiler, so it shows up here and not
  // among the diagnostics.
  InternalErrorCollector errors;
  const ConstantValue* args[] = {I32(1), I32(2)};
  EXPECT_TRUE(ev.OpShiftRight(types().I32(), args, source).failed());
  EXPECT_EQ(errors.Messages().size(), 1u);
  EXPECT_TRUE(diagnostics().empty());
}

// Counts the elements a closure computes; element `failing` fails once with an error.
struct CountingAdd {
  // Three pointers are the largest capture a closure keeps inline, which the test below checks.
  // The counter is a pointer because the closure holds a copy of this object and the call operator
  // is const.
  ConstantEvaluator* ev;
  const Source* source;
  int* calls;
  void operator()(EvalResult& out, const ConstantValue& a, const ConstantValue& b) const {
    ++*calls;
    const float x = CastTo<ScalarValue>(&a)->F32Value();
    // The trigger is the value 1.0 in the left operand, not a position in the vector.
    if (x == 1.0f) {
      ev->AddError("element one fails", *source);
      // The error is reported in both modes; RecoverOrFail then picks a zero of the element's type
      // or a failure, depending on `recover_with_zero`.
      out = ev->RecoverOrFail(a.Type());
      return;
    }
    out = MakeF32Scalar(*ev, *source, a.Type(), x + CastTo<ScalarValue>(&b)->F32Value());
  }
};

TEST_F(EvaluatorTest, AFailingElementStopsTheMappingWithOneDiagnostic) {
  int calls = 0;
  const BinaryClosure closure = CountingAdd{&ev, &source, &calls};
  EXPECT_FALSE(closure.IsHeapAllocated());
  const ConstantValue* a = Vec({F32(0.0f), F32(1.0f), F32(2.0f), F32(3.0f)});
  const ConstantValue* c = Vec({F32(10.0f), F32(10.0f), F32(10.0f), F32(10.0f)});
  const VectorType* vec4 = types().Vector(types().F32(), 4);

  EXPECT_TRUE(MapElementsBinary(b, vec4, closure, a, c).failed());
  EXPECT_EQ(calls, 2);  // elements 2 and 3 are not computed
  EXPECT_EQ(diagnostics().size(), 1u);

  ev.recover_with_zero = true;
  // The closure still points at the same counter, so it is reset before the second run.
  calls = 0;
  EvalResult r = MapElementsBinary(b, vec4, closure, a, c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(r.value->Type(), vec4);
  // 0 + 10, the zero put in for the failing element, 2 + 10 and 3 + 10.
  const float expected[] = {10.0f, 0.0f, 12.0f, 13.0f};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(CastTo<ScalarValue>(r.value->Index(i))->F32Value(), expected[i]);
}

TEST_F(EvaluatorTest, TheSameFailureThroughAnOperatorEntry) {
  // The scalar 1 is paired with each element in turn. Elements 1 and 3 both overflow, yet only one
  // message is expected because the mapping stops at the first.
  const ConstantValue* args[] = {Vec({AI(1), AI(INT64_MAX), AI(3), AI(INT64_MAX)}), AI(1)};
  EXPECT_TRUE(ev.OpPlus(types().Vector(types().AbstractInt(), 4), args, source).failed());
  EXPECT_EQ(OnlyMessage(), "'9223372036854775807 + 1' cannot be represented as 'abstract-int'");
}

TEST_F(EvaluatorTest, ScalarOperandsCallTheClosureDirectly) {
  int calls = 0;
  // Two scalar operands must not be wrapped in a composite on the way, so the number of composites
  // has to stay the same.
  const size_t before = constants().CompositeCount();
  EvalResult r = MapElementsBroadcast(b, types().F32(), CountingAdd{&ev, &source, &calls}, F32(2.0f), F32(3.0f));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(S(r)->F32Value(), 5.0f);
  EXPECT_EQ(constants().CompositeCount(), before);
}

TEST_F(EvaluatorTest, BroadcastAndMatrixOperands) {
  const VectorType* vec3 = types().Vector(types().F32(), 3);
  const ConstantValue* v = Vec({F32(1.0f), F32(2.0f), F32(3.0f)});
  const ConstantValue* args[] = {v, F32(2.0f)};
  EvalResult r = ev.OpMultiply(vec3, args, source);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->Type(), vec3);
  EXPECT_EQ(CastTo<ScalarValue>(r.value->Index(2))->F32Value(), 6.0f);
  // The scalar may stand on either side.
  const ConstantValue* flipped[] = {F32(2.0f), v};
  EXPECT_TRUE(ConstantEquals(ev.OpMultiply(vec3, flipped, source).value, r.value));

  // Two columns of three rows, so the composite takes two vec3 values. Index(1)->Index(2) below is
  // the third row of the second column, 6 before negation.
  const MatrixType* m2x3 = types().Matrix(types().F32(), 2, 3);
  const ConstantValue* m = constants().CreateComposite(m2x3, {v, Vec({F32(4.0f), F32(5.0f), F32(6.0f)})});
  const ConstantValue* negate[] = {m};
  EvalResult n = ev.OpNegation(m2x3, negate, source);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value->Type(), m2x3);
  // Types are compared by pointer: the columns must carry the matrix's own column type, not just a
  // similar one.
  EXPECT_EQ(n.value->Index(1)->Type(), m2x3->column_type());
  EXPECT_EQ(CastTo<ScalarValue>(n.value->Index(1)->Index(2))->F32Value(), -6.0f);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(EvaluatorTest, TernaryMappingOverMatrixColumns) {
  // a + b * c per element, failing on an overflowing product.
  const TernaryClosure fma = [this](EvalResult& out, const ConstantValue& a, const ConstantValue& b,
                                    const ConstantValue& c) {
    const auto* x = CastTo<ScalarValue>(&a);
    const auto* y = CastTo<ScalarValue>(&b);
    const auto* z = CastTo<ScalarValue>(&c);
    // CheckedMul reports the overflow itself, so the closure only passes the failure on; another
    // error here would break the single message expected at the end.
    const ScalarResult<float> p = CheckedMul<ScalarKind::kF32>(ev, source, y->F32Value(), z->F32Value());
    if (!p.ok()) {
      out = EvalResult::Failure();
      return;
    }
    out = MakeF32Scalar(ev, source, a.Type(), x->F32Value() + p.value);
  };
  const MatrixType* m2x2 = types().Matrix(types().F32(), 2, 2);
  // The arguments go column by column: (a, b) is the first column and (c, d) the second.
  auto mat = [&](float a, float b, float c, float d) {
    return constants().CreateComposite(m2x2, {Vec({F32(a), F32(b)}), Vec({F32(c), F32(d)})});
  };
  // Per element: 1 + 2 * 0.5 = 2, 2 + 2 * 1 = 4, 3 + 2 * 1.5 = 6 and 4 + 2 * 2 = 8.
  EvalResult r = MapElementsTernary(b, m2x2, fma, mat(1, 2, 3, 4), mat(2, 2, 2, 2), mat(0.5f, 1, 1.5f, 2));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(ConstantEquals(r.value, mat(2, 4, 6, 8)));
  // 3e38 * 10 exceeds the f32 maximum of about 3.4e38. The message shows the f32 nearest to 3e38,
  // hence its long digits.
  EXPECT_TRUE(MapElementsTernary(b, m2x2, fma, mat(1, 2, 3, 4), mat(2, 3e38f, 2, 2), mat(1, 10, 1, 1)).failed());
  EXPECT_EQ(OnlyMessage(), "'300000000549775575777803994281145270272.0 * 10.0' cannot be represented as 'f32'");
}

TEST_F(EvaluatorTest, ComparisonsMakeBoolElements) {
  const VectorType* vec2b = types().Vector(types().Bool(), 2);
  // -0.0 and 0.0 differ in their bits but are equal as numbers, so the comparison has to work on
  // values.
  const ConstantValue* args[] = {Vec({AF(1.0), AF(-0.0)}), Vec({AF(1.0), AF(0.0)})};
  EvalResult r = ev.OpEqual(vec2b, args, source);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->Type(), vec2b);
  EXPECT_EQ(r.value->Index(0)->Type(), types().Bool());
  EXPECT_TRUE(CastTo<ScalarValue>(r.value->Index(0))->BoolValue());
  EXPECT_TRUE(CastTo<ScalarValue>(r.value->Index(1))->BoolValue());
}

TEST_F(EvaluatorTest, UnhandledElementTypes) {
  InternalErrorCollector errors;
  // A scalar the closure does not handle: no result, nothing reported.
  const ConstantValue* u[] = {U32(1)};
  // kNoResult is neither success nor failure, so testing failed() alone would not tell this case
  // apart.
  EXPECT_EQ(ev.OpNegation(types().U32(), u, source).state, EvalState::kNoResult);
  EXPECT_TRUE(errors.Messages().empty());
  // Inside a composite the resolver should never have let it through.
  const ConstantValue* v[] = {Vec({U32(1), U32(2)})};
  EXPECT_EQ(ev.OpNegation(types().Vector(types().U32(), 2), v, source).state, EvalState::kNoResult);
  EXPECT_EQ(errors.Messages().size(), 1u);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(EvaluatorTest, ElementCountsMustAgree) {
  InternalErrorCollector errors;
  // Three elements against two: the mismatch is an internal error, raised once, and the operator
  // fails.
  const ConstantValue* args[] = {Vec({I32(1), I32(2), I32(3)}), Vec({I32(1), I32(2)})};
  EXPECT_TRUE(ev.OpEqual(types().Vector(types().Bool(), 3), args, source).failed());
  EXPECT_EQ(errors.Messages().size(), 1u);
}

TEST_F(EvaluatorTest, OperatorClosuresFitInline) {
  EXPECT_FALSE(ev.AddClosure(source).IsHeapAllocated());
  EXPECT_FALSE(ev.DivClosure(source).IsHeapAllocated());
  EXPECT_FALSE(ev.NegateClosure(source).IsHeapAllocated());
  // A capture larger than three pointers goes to the heap and still works.
  const int64_t big[4] = {1, 2, 3, 4};
  // Four 64-bit integers take 32 bytes, more than three pointers. The closure sets only the state,
  // so the result's value is not read below.
  const UnaryClosure heavy = [big](EvalResult& out, const ConstantValue&) {
    out.state = big[3] == 4 ? EvalState::kSuccess : EvalState::kFailure;
  };
  EXPECT_TRUE(heavy.IsHeapAllocated());
  // Calling the copy checks that the heap-held capture, including big[3], survives copying.
  const UnaryClosure copy = heavy;
  EvalResult r;
  copy(r, *AI(0));
  EXPECT_EQ(r.state, EvalState::kSuccess);
}

TEST_F(EvaluatorTest, ReadingAFailureAsAValueEndsTheProcess) {
  // Get on a failure ends the process, so EXPECT_DEATH runs it in a child process and the
  // remaining tests go on.
  EXPECT_DEATH(EvalResult::Failure().Get(), "");
}

TEST(RoundTripTextTest, Doubles) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.1, "0.10000000000000000555"},
      {1e-25, "1e-25"},
      {1e20, "100000000000000000000.0"},
      {-0.25, "-0.25"},
  };
  for (const Case& c : cases) {
    StringStream out;
    // Text written beforehand and chained afterwards shows that the function appends to the stream
    // and returns it.
    out << "<";
    WriteDoubleRoundTrip(out, c.value) << ">";
    EXPECT_EQ(out.str(), std::string("<") + c.text + ">");
  }
}

// Whole numbers keep a ".0". 1e-25f prints nine significant digits, enough to read the same float
// back, and they belong to the float, not to the double 1e-25.
TEST(RoundTripTextTest, Floats) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.25f, "0.25"},
      {0.1f, "0.10000000149011611938"},
      {1e-25f, "1.00000002e-25"},
      {65504.0f, "65504.0"},
  };
  for (const Case& c : cases) {
    StringStream out;
    EXPECT_EQ(WriteFloatRoundTrip(out, c.value).str(), c.text);
  }
}

TEST_F(EvaluatorTest, CheckedSqrt) {
  for (bool recover : {false, true}) {
    // Each mode gets its own program, so the count of three starts from zero both times and the
    // fixture's list stays empty for the check at the end.
    ProgramBuilder p;
    ConstantEvaluator e(p);
    e.recover_with_zero = recover;
    const ScalarResult<double> d = CheckedSqrt<ScalarKind::kAbstractFloat>(e, source, -1.0);
    const ScalarResult<float> f = CheckedSqrt<ScalarKind::kF32>(e, source, -1.0f);
    const ScalarResult<float> h = CheckedSqrt<ScalarKind::kF16>(e, source, -1.0f);
    for (EvalState state : {d.state, f.state, h.state}) {
      EXPECT_EQ(state, recover ? EvalState::kSuccess : EvalState::kFailure);
    }
    ASSERT_EQ(p.Diagnostics().size(), 3u);
    const std::string& message = p.Diagnostics().diagnostics()[0].message;
    EXPECT_EQ(message.size(), 37u);
    // Offset 29 of 37 characters leaves the last eight.
    EXPECT_EQ(message.substr(29), "lue >= 0");
  }
  // -0.0 is not below zero, so it is accepted, and the square root keeps its sign. Comparing with
  // 0.0 would not notice a lost sign, hence signbit.
  const ScalarResult<float> z = CheckedSqrt<ScalarKind::kF32>(ev, source, -0.0f);
  EXPECT_TRUE(z.ok());
  EXPECT_TRUE(std::signbit(z.value));
  // The f16 form rounds its result to f16 precision: 1.41421356 becomes 1.4140625.
  EXPECT_EQ(CheckedSqrt<ScalarKind::kF16>(ev, source, 2.0f).value, RoundToF16(std::sqrt(2.0f)));
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(EvaluatorTest, ClampFloat) {
  EXPECT_EQ(ClampFloat(ev, source, 5.0f, 1.0f, 3.0f).value, 3.0f);
  EXPECT_EQ(ClampFloat(ev, source, 0.0f, 1.0f, 3.0f).value, 1.0f);
  EXPECT_EQ(ClampFloat(ev, source, 2.0f, 1.0f, 3.0f).value, 2.0f);
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_EQ(ClampFloat(ev, source, 2.0f, 3.0f, 1.0f).state, EvalState::kFailure);
  EXPECT_EQ(OnlyMessage(), "clamp called with 'low' (3.0) greater than 'high' (1.0)");
  ev.recover_with_zero = true;
  const ScalarResult<float> r = ClampFloat(ev, source, 2.0f, 3.0f, 1.0f);
  EXPECT_TRUE(r.ok());
  // The same as min(max(2, 3), 1) = 1; applying the bounds in the other order would give 3.
  EXPECT_EQ(r.value, 1.0f);
}

TEST_F(EvaluatorTest, ConversionMessagesAndRecovery) {
  // Both contexts write to the same diagnostics and differ only in the last field, which turns
  // recovery on.
  const ScalarConversionContext strict{&b, &b.Diagnostics(), &source, false};
  const ScalarConversionContext recover{&b, &b.Diagnostics(), &source, true};
  EXPECT_EQ(ConvertScalar(AI(3000000000), types().I32(), strict), nullptr);
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0].message, "3000000000 cannot be represented as 'i32'");
  EXPECT_EQ(diagnostics()[0].severity, DiagnosticSeverity::kError);
  EXPECT_EQ(diagnostics()[0].system, DiagnosticSystem::kResolver);
  EXPECT_EQ(diagnostics()[0].source, source);

  const ConstantValue* limited = ConvertScalar(AI(3000000000), types().I32(), recover);
  // This compares pointers: it relies on equal constants in one program being the same object.
  EXPECT_EQ(limited, I32(2147483647));
  ASSERT_EQ(diagnostics().size(), 2u);
  EXPECT_EQ(diagnostics()[1].severity, DiagnosticSeverity::kWarning);
  // The recovering conversion only warns, so the error count still holds just the strict one.
  EXPECT_EQ(b.Diagnostics().error_count(), 1u);

  // The range check of an abstract float comes before truncation; f32 saturates instead.
  EXPECT_EQ(ConvertScalar(AF(2147483647.5), types().I32(), strict), nullptr);
  EXPECT_EQ(diagnostics().back().message, "2147483647.5 cannot be represented as 'i32'");
  const size_t count = diagnostics().size();
  // As an f32 the literal rounds to 2147483648, one above the maximum, and is limited to
  // 2147483647 without any report.
  EXPECT_EQ(ConvertScalar(F32(2147483647.5f), types().I32(), strict), I32(2147483647));
  EXPECT_EQ(ConvertScalar(F32(-1.0f), types().U32(), strict), U32(0));
  EXPECT_EQ(diagnostics().size(), count);

  // Same type: the very object; non-scalars and null targets: null without a diagnostic.
  const ScalarValue* v = F16(1.5f);
  EXPECT_EQ(ConvertScalar(v, types().F16(), strict), v);
  // A null result therefore does not prove that a diagnostic was reported.
  EXPECT_EQ(ConvertScalar(v, nullptr, strict), nullptr);
  EXPECT_EQ(ConvertScalar(v, types().Vector(types().F32(), 2), strict), nullptr);
  EXPECT_EQ(ConvertScalar(Vec({F32(1.0f), F32(2.0f)}), types().F16(), strict), nullptr);
  EXPECT_EQ(diagnostics().size(), count);
}

}  // namespace
}  // namespace shc

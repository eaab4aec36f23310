// Scalar operators and conversions against the table that gen_consteval_cases.py computes with an
// independent model (Python integers, doubles, numpy float32 and float16).

#include <bit>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/convert.h"
#include "shader_compiler/const_eval/evaluator.h"

namespace shc {
namespace {

struct GeneratedCase {
  const char* op;
  const char* kind;
  const char* result_kind;
  uint64_t a;
  uint64_t b;
  int errors;  // reported when recovering; 0 for a plain value
  uint64_t result;
  uint64_t recovered;
};

constexpr GeneratedCase kCases[] = {
#include "shader_compiler/const_eval/tests/consteval_cases.inc"
};

const ShaderType* TypeOf(ProgramBuilder& b, std::string_view kind) {
  TypeManager& t = b.Types();
  if (kind == "ai") return t.AbstractInt();
  if (kind == "af") return t.AbstractFloat();
  if (kind == "i32") return t.I32();
  if (kind == "u32") return t.U32();
  if (kind == "f32") return t.F32();
  if (kind == "f16") return t.F16();
  return t.Bool();
}

const ConstantValue* Make(ProgramBuilder& b, std::string_view kind, uint64_t bits) {
  ConstantManager& c = b.Constants();
  const ShaderType* type = TypeOf(b, kind);
  if (kind == "ai") return c.CreateAbstractInt(type, static_cast<int64_t>(bits));
  if (kind == "af") return c.CreateAbstractFloat(type, std::bit_cast<double>(bits));
  if (kind == "i32") return c.CreateI32(type, static_cast<int32_t>(static_cast<uint32_t>(bits)));
  if (kind == "u32") return c.CreateU32(type, static_cast<uint32_t>(bits));
  if (kind == "f32") return c.CreateF32(type, std::bit_cast<float>(static_cast<uint32_t>(bits)));
  if (kind == "f16") return c.CreateF16(type, std::bit_cast<float>(static_cast<uint32_t>(bits)));
  return c.CreateBool(type, bits != 0);
}

// Runs one case; returns the result (null on failure) and the number of diagnostics added.
struct Outcome {
  EvalState state;
  const ConstantValue* value;
  size_t diagnostics;
  bool warning;
};

Outcome RunCase(ProgramBuilder& b, const GeneratedCase& c, bool recover) {
  ConstantEvaluator ev(b);
  ev.recover_with_zero = recover;
  const Source source;
  const ConstantValue* a = Make(b, c.kind, c.a);
  const std::string_view op = c.op;
  const ShaderType* result_type = TypeOf(b, c.result_kind);
  if (op == "convert") {
    const ScalarConversionContext context{&b, &b.Diagnostics(), &source, recover};
    const ConstantValue* r = ConvertScalar(a, result_type, context);
    const bool warning = !b.Diagnostics().empty() && !b.Diagnostics().diagnostics()[0].IsError();
    return {r ? EvalState::kSuccess : EvalState::kFailure, r, b.Diagnostics().size(), warning};
  }
  const bool shift = op == "<<" || op == ">>";
  const ConstantValue* operand_b = shift ? b.Constants().CreateU32(b.Types().U32(), static_cast<uint32_t>(c.b))
                                         : Make(b, c.kind, c.b);
  const ConstantValue* args[] = {a, operand_b};
  EvalResult r;
  if (op == "+") r = ev.OpPlus(result_type, args, source);
  else if (op == "-") r = ev.OpMinus(result_type, args, source);
  else if (op == "*") r = ev.OpMultiply(result_type, args, source);
  else if (op == "/") r = ev.OpDivide(result_type, args, source);
  else if (op == "%") r = ev.OpModulo(result_type, args, source);
  else if (op == "==") r = ev.OpEqual(result_type, args, source);
  else if (op == "!=") r = ev.OpNotEqual(result_type, args, source);
  else if (op == "<") r = ev.OpLessThan(result_type, args, source);
  else if (op == ">") r = ev.OpGreaterThan(result_type, args, source);
  else if (op == "<=") r = ev.OpLessThanEqual(result_type, args, source);
  else if (op == ">=") r = ev.OpGreaterThanEqual(result_type, args, source);
  else if (op == "&") r = ev.OpAnd(result_type, args, source);
  else if (op == "|") r = ev.OpOr(result_type, args, source);
  else if (op == "^") r = ev.OpXor(result_type, args, source);
  else if (op == "<<") r = ev.OpShiftLeft(result_type, args, source);
  else if (op == ">>") r = ev.OpShiftRight(result_type, args, source);
  else if (op == "neg") r = ev.OpNegation(result_type, args, source);
  else if (op == "~") r = ev.OpComplement(result_type, args, source);
  else if (op == "!") r = ev.OpNot(result_type, args, source);
  return {r.state, r.value, b.Diagnostics().size(), false};
}

std::string Describe(const GeneratedCase& c) {
  std::string text = std::string(c.op) + " " + c.kind + " -> " + c.result_kind + " a=0x";
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "%llx b=0x%llx", static_cast<unsigned long long>(c.a),
                static_cast<unsigned long long>(c.b));
  return text + buffer;
}

uint64_t BitsOf(const ConstantValue* value) {
  const ScalarValue* scalar = CastTo<ScalarValue>(value);
  return scalar ? scalar->bits() : ~uint64_t{0};
}

TEST(GeneratedCasesTest, EveryCaseMatchesTheModel) {
  size_t checked = 0;
  for (const GeneratedCase& c : kCases) {
    SCOPED_TRACE(Describe(c));
    const bool convert = std::string_view(c.op) == "convert";
    ProgramBuilder b;
    const Outcome strict = RunCase(b, c, false);
    if (c.errors == 0) {
      ASSERT_EQ(strict.state, EvalState::kSuccess);
      ASSERT_EQ(strict.diagnostics, 0u);
      ASSERT_EQ(BitsOf(strict.value), c.result);
      ASSERT_EQ(strict.value->Type(), TypeOf(b, c.result_kind));
    } else {
      ASSERT_EQ(strict.state, EvalState::kFailure);
      ASSERT_EQ(strict.diagnostics, 1u);
      ProgramBuilder rb;
      const Outcome recovered = RunCase(rb, c, true);
      ASSERT_EQ(recovered.state, EvalState::kSuccess);
      ASSERT_EQ(recovered.diagnostics, static_cast<size_t>(c.errors));
      ASSERT_EQ(BitsOf(recovered.value), c.recovered);
      if (convert) {
        ASSERT_TRUE(recovered.warning);
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace shc

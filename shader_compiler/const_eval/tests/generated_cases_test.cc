// Scalar operators, conversions and element-wise builtins against the tables that
// gen_consteval_cases.py and gen_builtin_cases.py compute with an independent model (Python
// integers, doubles, numpy float32 and float16, the C library's functions).

#include <bit>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <gtest/gtest.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/convert.h"
#include "shader_compiler/const_eval/evaluator.h"

namespace shc {
namespace {

// One row of the operator and conversion table. Rows are filled by position, so the order of the
// fields must match the included table.
struct GeneratedCase {
  const char* op;
  const char* kind;
  const char* result_kind;
  // Operands and results are bit patterns, decoded by Make according to the kind, so signed zeros
  // and exact floats pass through unchanged.
  uint64_t a;
  uint64_t b;
  int errors;  // reported when recovering; 0 for a plain value
  uint64_t result;
  // Read only when `errors` is not 0.
  uint64_t recovered;
};

constexpr GeneratedCase kCases[] = {
#include "shader_compiler/const_eval/tests/consteval_cases.inc"
};

// Any name not listed falls through to bool, so a new kind needs a line both here and in Make.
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

// Narrow kinds use the low 32 bits: 0xFFFFFFFF is -1 as i32. An f16 is stored as the bits of a
// 32-bit float, not as a 16-bit pattern, so 1.5 is 0x3FC00000 for f32 and f16 alike.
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
  // Made by the constant manager of the builder given to RunCase; read it while that builder is
  // alive.
  const ConstantValue* value;
  // The builder's total, which equals the case's own count only when the builder was fresh.
  size_t diagnostics;
  // Set for conversions only; the operator path leaves it false.
  bool warning;
};

// Decodes the operands, then either converts the first one or calls the operator's entry. Needs a
// builder without earlier diagnostics, because both the count and the warning flag are read from
// its whole list.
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
    // Only the first diagnostic is looked at, so an old one in the builder would decide the
    // answer.
    const bool warning = !b.Diagnostics().empty() && !b.Diagnostics().diagnostics()[0].IsError();
    // ConvertScalar returns just a pointer, so null is turned into a failure to let the test treat
    // both paths alike.
    return {r ? EvalState::kSuccess : EvalState::kFailure, r, b.Diagnostics().size(), warning};
  }
  const bool shift = op == "<<" || op == ">>";
  // The shift count is a u32 whatever the kind of the left operand, since the evaluator rejects
  // other counts with an internal error.
  const ConstantValue* operand_b = shift ? b.Constants().CreateU32(b.Types().U32(), static_cast<uint32_t>(c.b))
                                         : Make(b, c.kind, c.b);
  // Unary operators are handed the same two operands as binary ones.
  const ConstantValue* args[] = {a, operand_b};
  EvalResult r;
  // A name that matches no branch leaves `r` as constructed, with no entry called.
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
  // The casts make the arguments fit %llx where uint64_t is unsigned long. At most 16 + 5 + 16
  // characters and the terminator are written, well within the buffer.
  std::snprintf(buffer, sizeof(buffer), "%llx b=0x%llx", static_cast<unsigned long long>(c.a),
                static_cast<unsigned long long>(c.b));
  return text + buffer;
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN match itself, which comparing floats would
// not. A value that is not a scalar gives all ones instead of a null dereference.
uint64_t BitsOf(const ConstantValue* value) {
  const ScalarValue* scalar = CastTo<ScalarValue>(value);
  return scalar ? scalar->bits() : ~uint64_t{0};
}

// Runs each row strictly, and rows with errors once more with recovery. ASSERT ends the whole test
// at the first mismatch, and the trace names the row.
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
      // Types are compared by pointer, so the expected type must come from the builder that ran
      // the case.
      ASSERT_EQ(strict.value->Type(), TypeOf(b, c.result_kind));
    } else {
      ASSERT_EQ(strict.state, EvalState::kFailure);
      // A strict run stops at its first error, so one diagnostic is expected here whatever
      // `errors` says; the recovering run goes on and must reach the full count.
      ASSERT_EQ(strict.diagnostics, 1u);
      // A second builder keeps the strict run's diagnostic out of the recovering count.
      ProgramBuilder rb;
      const Outcome recovered = RunCase(rb, c, true);
      ASSERT_EQ(recovered.state, EvalState::kSuccess);
      ASSERT_EQ(recovered.diagnostics, static_cast<size_t>(c.errors));
      ASSERT_EQ(BitsOf(recovered.value), c.recovered);
      if (convert) {
        // Conversions that recover warn instead of reporting an error.
        ASSERT_TRUE(recovered.warning);
      }
    }
    ++checked;
  }
  // Keeps an empty table from passing unnoticed.
  EXPECT_GT(checked, 0u);
}

struct BuiltinCase {
  const char* name;
  const char* kind;
  // Filled from the front; how many are used, and as which kinds, is decided by OperandKinds.
  uint64_t operands[4];
  int diagnostics;  // without recovery; 0 for a success
  // Read only when `diagnostics` is 0.
  uint64_t result;
  int errors;  // when recovering
  // Compared for every row, including those that succeed without recovery.
  uint64_t recovered;
};

constexpr BuiltinCase kBuiltinCases[] = {
#include "shader_compiler/const_eval/tests/builtin_cases.inc"
};

using Entry = EvalResult (ConstantEvaluator::*)(const ShaderType*, ConstantArgs, const Source&);

// Maps a table name to the evaluator method to call. Built once on first use; the keys are views
// of string literals, which live as long as the program. RunBuiltin uses at(), so a name missing
// here throws instead of being skipped.
const std::unordered_map<std::string_view, Entry>& BuiltinEntries() {
  using E = ConstantEvaluator;
  static const std::unordered_map<std::string_view, Entry> entries = {
      {"abs", &E::Abs},
      {"acos", &E::Acos},
      {"acosh", &E::Acosh},
      {"asin", &E::Asin},
      {"asinh", &E::Asinh},
      {"atan", &E::Atan},
      {"atanh", &E::Atanh},
      {"atan2", &E::Atan2},
      {"ceil", &E::Ceil},
      {"clamp", &E::Clamp},
      {"cos", &E::Cos},
      {"cosh", &E::Cosh},
      {"countLeadingZeros", &E::CountLeadingZeros},
      {"countOneBits", &E::CountOneBits},
      {"countTrailingZeros", &E::CountTrailingZeros},
      {"degrees", &E::Degrees},
      {"exp", &E::Exp},
      {"exp2", &E::Exp2},
      {"extractBits", &E::ExtractBits},
      {"firstLeadingBit", &E::FirstLeadingBit},
      {"firstTrailingBit", &E::FirstTrailingBit},
      {"floor", &E::Floor},
      {"fma", &E::Fma},
      {"fract", &E::Fract},
      {"insertBits", &E::InsertBits},
      {"inverseSqrt", &E::InverseSqrt},
      {"ldexp", &E::Ldexp},
      {"log", &E::Log},
      {"log2", &E::Log2},
      {"max", &E::Max},
      {"min", &E::Min},
      {"pow", &E::Pow},
      {"quantizeToF16", &E::QuantizeToF16},
      {"radians", &E::Radians},
      {"reverseBits", &E::ReverseBits},
      {"round", &E::Round},
      {"saturate", &E::Saturate},
      {"select", &E::Select},
      {"sign", &E::Sign},
      {"sin", &E::Sin},
      {"sinh", &E::Sinh},
      {"smoothstep", &E::Smoothstep},
      {"sqrt", &E::Sqrt},
      {"step", &E::Step},
      {"tan", &E::Tan},
      {"tanh", &E::Tanh},
      {"trunc", &E::Trunc},
  };
  return entries;
}

// The kinds of a builtin's operands: mostly the case's kind, with the exceptions of the table.
std::vector<std::string_view> OperandKinds(std::string_view name, std::string_view kind) {
  // The exponent is an integer: an af case gives {af, ai}, an f32 or f16 case gives i32 as the
  // second kind.
  if (name == "ldexp") return {kind, kind == "af" ? "ai" : "i32"};
  if (name == "extractBits") return {kind, "u32", "u32"};
  if (name == "insertBits") return {kind, kind, "u32", "u32"};
  if (name == "select") return {kind, kind, "bool"};
  if (name == "atan2" || name == "max" || name == "min" || name == "pow" || name == "step") return {kind, kind};
  if (name == "clamp" || name == "fma" || name == "smoothstep") return {kind, kind, kind};
  // Everything not named above takes one operand; a new builtin with more must be added, or its
  // other operands are never passed.
  return {kind};
}

struct BuiltinOutcome {
  EvalResult result;
  size_t diagnostics;
};

BuiltinOutcome RunBuiltin(ProgramBuilder& b, const BuiltinCase& c, bool recover) {
  ConstantEvaluator ev(b);
  ev.recover_with_zero = recover;
  const Source source;
  std::vector<const ConstantValue*> args;
  const std::vector<std::string_view> kinds = OperandKinds(c.name, c.kind);
  // The length of `kinds` sets the number of arguments, so spare slots of the row are left alone.
  for (size_t i = 0; i < kinds.size(); ++i) args.push_back(Make(b, kinds[i], c.operands[i]));
  const Entry entry = BuiltinEntries().at(c.name);
  // The case's own kind serves as the result type for every builtin, and the test checks the
  // result against it.
  const EvalResult r = (ev.*entry)(TypeOf(b, c.kind), args, source);
  return {r, b.Diagnostics().size()};
}

TEST(GeneratedCasesTest, EveryBuiltinCaseMatchesTheModel) {
  for (const BuiltinCase& c : kBuiltinCases) {
    // Borrows Describe by building a temporary GeneratedCase; it shows the first two operands
    // only, so look up the third and fourth in the table.
    SCOPED_TRACE(std::string(c.name) + " " + c.kind + " " + Describe({c.name, c.kind, c.kind, c.operands[0],
                                                                      c.operands[1], 0, 0, 0}));
    ProgramBuilder b;
    const BuiltinOutcome strict = RunBuiltin(b, c, false);
    if (c.diagnostics == 0) {
      ASSERT_TRUE(strict.result.ok());
      ASSERT_EQ(strict.diagnostics, 0u);
      ASSERT_EQ(BitsOf(strict.result.value), c.result);
      ASSERT_EQ(strict.result.value->Type(), TypeOf(b, c.kind));
    } else {
      ASSERT_TRUE(strict.result.failed());
      // Unlike the operator test, the strict count comes from the table and is not fixed at one.
      ASSERT_EQ(strict.diagnostics, static_cast<size_t>(c.diagnostics));
    }
    // The recovering run happens for successful rows too, which shows that turning recovery on
    // leaves them as the table expects.
    ProgramBuilder rb;
    const BuiltinOutcome recovered = RunBuiltin(rb, c, true);
    ASSERT_TRUE(recovered.result.ok());
    ASSERT_EQ(recovered.diagnostics, static_cast<size_t>(c.errors));
    ASSERT_EQ(BitsOf(recovered.result.value), c.recovered);
  }
}

}  // namespace
}  // namespace shc

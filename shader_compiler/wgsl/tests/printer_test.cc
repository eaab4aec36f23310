/*
 * Tests the WGSL printer by comparing its whole output with expected text, and by parsing that
 * output again to see that it is accepted and prints the same. Programs come from source text
 * through ParsedProgram or are made node by node with a ProgramBuilder, and both end in
 * GenerateWgsl, often through Print. Other tests cover how the printer fails, the number texts of
 * DoubleToText and FloatToText, and the limit on expression depth.
 */
#include "shader_compiler/wgsl/printer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/wgsl/float_to_text.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc::wgsl {
namespace {

using ::testing::HasSubstr;

std::string Print(const ShaderProgram& program, const WgslPrinterOptions& options = {}) {
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value. After a failure the
  // caller still gets whatever text the result holds.
  WgslPrinterResult result = GenerateWgsl(program, options);
  EXPECT_TRUE(result.ok()) << FormatDiagnostics(result.diagnostics);
  return result.wgsl;
}


// Parse, print, parse, print: the second text equals the first, and neither parse reports anything.
void ExpectRoundTrip(const std::string& path, const std::string& text) {
  // An ASSERT here leaves only this function, so a corpus loop goes on with its next file; the
  // trace adds the path to each failure.
  SCOPED_TRACE(path);
  ParsedProgram first(text, path);
  ASSERT_TRUE(first.program().Diagnostics().empty()) << FormatDiagnostics(first.program().Diagnostics());
  const std::string printed = Print(first.program());
  ParsedProgram second(printed, path + " (printed)");
  ASSERT_TRUE(second.program().Diagnostics().empty())
      << FormatDiagnostics(second.program().Diagnostics()) << "\n" << printed;
  // Compared with the first printed text, not with the input, since printing changes layout: `a +
  // b * c` comes out as `(a + (b * c))`. Printing its own output must change nothing more.
  EXPECT_EQ(Print(second.program()), printed);
}


TEST(WgslPrinterTest, CorpusRoundTrip) {
  const auto files = WgslFiles(SHC_WGSL_CORPUS_DIR);
  // Without a minimum, an empty corpus directory would run the loop zero times and pass.
  ASSERT_GE(files.size(), 3u);
  for (const auto& file : files) ExpectRoundTrip(file.string(), ReadFile(file));
}

// Outside corpora: every .wgsl file of the directory named by BRONTILE_WGSL_CORPUS.
TEST(WgslPrinterTest, ExternalCorpusRoundTrip) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  for (const auto& file : WgslFiles(dir)) ExpectRoundTrip(file.string(), ReadFile(file));
}

TEST(WgslPrinterTest, ModuleLayout) {
  ParsedProgram parsed("enable f16; fn a() {} fn b() -> i32 { return 1; }");
  EXPECT_EQ(Print(parsed.program()),
            "enable f16;\n"
            "\n"
            "fn a() {\n"
            "}\n"
            "\n"
            "fn b() -> i32 {\n"
            "  return 1;\n"
            "}\n");
}

TEST(WgslPrinterTest, Declarations) {
  ParsedProgram parsed(
      "var<private> x : f32;\n"
      "override o : u32 = 3;\n"
      "@group(0) @binding(1) var<storage, read_write> b : array<u32>;\n"
      "alias A = vec4<f32>;\n"
      "const_assert true;\n"
      "@vertex fn v(@location(0) p : vec4<f32>) -> @builtin(position) vec4<f32> { let y = 1; return p; }\n");
  EXPECT_EQ(Print(parsed.program()),
            "var<private> x : f32;\n"
            "\n"
            "override o : u32 = 3;\n"
            "\n"
            "@group(0) @binding(1) var<storage, read_write> b : array<u32>;\n"
            "\n"
            "alias A = vec4<f32>;\n"
            "\n"
            "const_assert true;\n"
            "\n"
            "@vertex\n"
            "fn v(@location(0) p : vec4<f32>) -> @builtin(position) vec4<f32> {\n"
            "  let y = 1;\n"
            "  return p;\n"
            "}\n");
}

TEST(WgslPrinterTest, Expressions) {
  // Each pair is an initializer and its printed form. Binary expressions bring their own
  // parentheses, and those written before an index or member are kept as well, hence `((a +
  // b))[i]`. Floats show the stored value: 0.1f is the nearest 32-bit value, given to twenty
  // decimals. The space in `& &x` keeps the operators from lexing as one `&&`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a[i]", "a[i]"},
      {"(a + b)[i]", "((a + b))[i]"},
      {"(a + b).x", "((a + b)).x"},
      {"f(x).m", "f(x).m"},
      {"0.1f", "0.10000000149011611938f"},
      {"0.5h", "0.5h"},
      {"0.1", "0.10000000000000000555"},
      {"1e-25", "1e-25"},
      {"1e-45f", "0x1p-149f"},
      {"true", "true"},
      {"5u", "5u"},
      {"-3", "-3"},
      {"- -x", "- -x"},
      {"&(&x)", "& &x"},
      {"!!x", "!!x"},
      {"a + b * c", "(a + (b * c))"},
      // Left-to-right chains print as chains; other groupings keep their parentheses.
      {"a + b - c + d", "(a + b - c + d)"},
      {"a * b / c % d", "(a * b / c % d)"},
      {"a - (b - c)", "(a - (b - c))"},
      {"(a + b) * c", "((a + b) * c)"},
      {"a * b + c", "((a * b) + c)"},
      {"a & b & c", "(a & b & c)"},
      {"a || b || c", "(a || b || c)"},
      {"bitcast<u32>(1i)", "bitcast<u32>(1i)"},
      {"array<f32, 2>(1.0, 2.0)", "array<f32, 2>(1.0, 2.0)"},
  };
  for (const auto& [expression, expected] : cases) {
    ParsedProgram parsed("const c = " + expression + ";");
    ASSERT_TRUE(parsed.program().Diagnostics().empty()) << expression;
    EXPECT_EQ(Print(parsed.program()), "const c = " + expected + ";\n") << expression;
  }
}

// Literals that only transforms make: their text must still lex and mean the same value.
TEST(WgslPrinterTest, MostNegativeLiteralsAndDoubleMinusReparse) {
  ProgramBuilder b;
  auto add_const = [&](const char* name, const AstExpression* init) {
    b.Module().AddGlobalVariable(b.Create<AstConst>(Source{}, b.Ident(Source{}, name), nullptr, init, AttributeList{}));
  };
  // WGSL reads a minus before a number as negation, and 2147483648i does not fit an i32, so the
  // lowest value has to be written as `(-2147483647i - 1i)`. Constant b is the same case for an
  // unsuffixed literal at the lowest 64-bit value.
  add_const("a", b.Create<AstIntLiteral>(Source{}, int64_t{std::numeric_limits<int32_t>::min()}, IntSuffix::kI));
  add_const("b", b.Create<AstIntLiteral>(Source{}, std::numeric_limits<int64_t>::min(), IntSuffix::kNone));
  // A negation around an already negative literal needs the space in `- -3i`, because `--3i` would
  // lex as the decrement operator; d checks the same for floats.
  add_const("c", b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kNegation,
                                                b.Create<AstIntLiteral>(Source{}, int64_t{-3}, IntSuffix::kI)));
  add_const("d", b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kNegation,
                                                b.Create<AstFloatLiteral>(Source{}, -1.5, FloatSuffix::kF)));
  add_const("e", b.Create<AstIntLiteral>(Source{}, int64_t{-7}, IntSuffix::kNone));
  ShaderProgram program(std::move(b));
  const std::string printed = Print(program);
  EXPECT_EQ(printed,
            "const a = (-2147483647i - 1i);\n\n"
            "const b = (-9223372036854775807 - 1);\n\n"
            "const c = - -3i;\n\n"
            "const d = - -1.5f;\n\n"
            "const e = -7;\n");
  ParsedProgram reparsed(printed);
  EXPECT_TRUE(reparsed.program().Diagnostics().empty()) << FormatDiagnostics(reparsed.program().Diagnostics());
  EXPECT_EQ(Print(reparsed.program()), printed);
}

// Declared only for this test, so that GenerateWgsl meets a statement it cannot print. Its class
// name is expected in the diagnostic.
class UnknownStatement final : public Castable<UnknownStatement, AstStatement> {
  SHC_CLASS_INFO(UnknownStatement, AstStatement);

 public:
  UnknownStatement(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
};

TEST(WgslPrinterTest, UnknownNodeFailsTheGeneration) {
  int reports = 0;
  // The reporter lambda captures nothing and reaches the count through a static pointer. The
  // pointer is assigned on every run, not just initialized, because a static is initialized once
  // while reports is a new variable each time the test repeats.
  static int* counter = nullptr;
  counter = &reports;
  auto previous = SetInternalCompilerErrorReporter([](const InternalCompilerError&) { ++*counter; });
  ProgramBuilder b;
  StatementList statements;
  statements.Push(b.Create<UnknownStatement>(Source{}));
  statements.Push(b.Create<AstReturnStatement>(Source{}, nullptr));
  const auto* body = b.Create<AstBlockStatement>(Source{}, std::move(statements), AttributeList{});
  b.Module().AddFunction(
      b.Create<AstFunction>(Source{}, b.Ident(Source{}, "f"), ParameterList{}, nullptr, body, AttributeList{}, AttributeList{}));
  ShaderProgram program(std::move(b));
  WgslPrinterResult result = GenerateWgsl(program);
  // Restored before the assertions: ASSERT_EQ below can return early, and a reporter left in place
  // would later write through a pointer to the dead local reports.
  SetInternalCompilerErrorReporter(previous);
  EXPECT_EQ(result.tag, 2);
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_THAT(result.diagnostics.diagnostics()[0].message, HasSubstr("UnknownStatement"));
  EXPECT_TRUE(result.diagnostics.ContainsErrors());
  EXPECT_EQ(reports, 1);
}

TEST(WgslPrinterTest, NonFiniteFloatFailsTheGeneration) {
  ProgramBuilder b;
  b.Module().AddGlobalVariable(b.Create<AstConst>(
      Source{}, b.Ident(Source{}, "x"), nullptr,
      b.Create<AstFloatLiteral>(Source{}, std::numeric_limits<double>::infinity(), FloatSuffix::kNone),
      AttributeList{}));
  ShaderProgram program(std::move(b));
  // DoubleToText has a text even for infinity (the negative one gives `-0x1p+1024`), but WGSL has
  // no literal for that value, so generation has to fail instead of printing one.
  EXPECT_EQ(GenerateWgsl(program).tag, 2);
}

TEST(WgslPrinterTest, StructPaddingFromLayouts) {
  ParsedProgram parsed("struct S { a : f32, padding_0 : f32, @align(16) b : vec4<f32>, }");
  const auto* s = static_cast<const AstStruct*>(parsed.program().Module().type_decls()[0]);
  WgslPrinterOptions options;
  // Layouts are found by comparing member pointers, so s must come from the program that is
  // printed. The leading numbers are offsets: 0, 4 and 32.
  options.member_layout = [s](const AstStructMember* m) -> std::optional<WgslMemberLayout> {
    if (m == s->members()[0]) return WgslMemberLayout{0, 4, 4};
    if (m == s->members()[1]) return WgslMemberLayout{4, 4, 4};
    return WgslMemberLayout{32, 16, 16};
  };
  // The second member ends at offset 8, and alignment alone would place b at 16, short of its 32.
  // A filler of size 16 starting at 8 ends at 24, which @align(16) rounds up to 32. It is called
  // padding_1 because the struct already has a padding_0.
  EXPECT_EQ(Print(parsed.program(), options),
            "struct S {\n"
            "  a : f32,\n"
            "  padding_0 : f32,\n"
            "  @size(16)\n"
            "  padding_1 : u32,\n"
            "  @align(16)\n"
            "  b : vec4<f32>,\n"
            "}\n");
}

TEST(WgslPrinterTest, OffsetAttributesArePrintedAsComments) {
  ProgramBuilder b;
  AttributeList attributes;
  attributes.Push(b.Create<AstMemberOffsetAttribute>(Source{}, b.Create<AstIntLiteral>(Source{}, 16, IntSuffix::kNone)));
  StructMemberList members;
  members.Push(b.Create<AstStructMember>(Source{}, b.Ident(Source{}, "m"), b.Expr(Source{}, "f32"), std::move(attributes)));
  b.Module().AddTypeDecl(b.Create<AstStruct>(Source{}, b.Ident(Source{}, "S"), std::move(members), AttributeList{}));
  ShaderProgram program(std::move(b));
  // WGSL has no offset attribute, so printing it as code would make invalid text; as a comment the
  // number stays readable.
  EXPECT_EQ(Print(program), "struct S {\n  /* @offset(16) */\n  m : f32,\n}\n");
}

TEST(WgslPrinterTest, Statements) {
  ParsedProgram parsed(
      "fn f() {\n"
      "for (var i = 0; i < 4; i++) { continue; }\n"
      "if a { } else if b { discard; } else { }\n"
      "switch x { case 1, default: { } }\n"
      "loop { continuing { break if true; } }\n"
      "x += 1; _ = y; (*p)--;\n"
      "}\n");
  ASSERT_TRUE(parsed.program().Diagnostics().empty()) << FormatDiagnostics(parsed.program().Diagnostics());
  // `(*p)--` may lose its parentheses because WGSL's decrement is a statement that applies to the
  // whole left side, so `*p--` still decrements what p points to.
  EXPECT_EQ(Print(parsed.program()),
            "fn f() {\n"
            "  for (var i = 0; (i < 4); i++) {\n"
            "    continue;\n"
            "  }\n"
            "  if a {\n"
            "  } else if b {\n"
            "    discard;\n"
            "  } else {\n"
            "  }\n"
            "  switch x {\n"
            "    case 1, default: {\n"
            "    }\n"
            "  }\n"
            "  loop {\n"
            "    continuing {\n"
            "      break if true;\n"
            "    }\n"
            "  }\n"
            "  x += 1;\n"
            "  _ = y;\n"
            "  *p--;\n"
            "}\n");
}

TEST(WgslPrinterTest, ListLargerThanANodeBlock) {
  // 10,000 statements make a list of 80,000 bytes, more than one block of the node arena.
  std::string source = "fn f() {\n";
  std::string expected = source;
  for (int i = 0; i < 10000; ++i) {
    source += "_ = " + std::to_string(i) + ";\n";
    expected += "  _ = " + std::to_string(i) + ";\n";
  }
  source += "}\n";
  expected += "}\n";
  ParsedProgram parsed(source);
  ASSERT_TRUE(parsed.program().Diagnostics().empty()) << FormatDiagnostics(parsed.program().Diagnostics());
  ASSERT_EQ(parsed.program().Module().functions().size(), 1u);
  EXPECT_EQ(parsed.program().Module().functions()[0]->body()->statements().size(), 10000u);
  EXPECT_EQ(Print(parsed.program()), expected);
}

TEST(FloatToTextTest, RoundTripForms) {
  // Whole numbers get `.0` so that they still read as floats. The usual form has up to twenty
  // decimals without trailing zeros; 1e-25 would be all zeros there, so it takes an exponent.
  EXPECT_EQ(DoubleToText(1.5), "1.5");
  EXPECT_EQ(DoubleToText(100.0), "100.0");
  EXPECT_EQ(DoubleToText(-0.0), "-0.0");
  EXPECT_EQ(FloatToText(0.25f), "0.25");
  EXPECT_EQ(DoubleToText(0.1), "0.10000000000000000555");
  EXPECT_EQ(DoubleToText(1e-25), "1e-25");
  EXPECT_EQ(DoubleToText(1e20), "100000000000000000000.0");
  EXPECT_EQ(FloatToText(-2.5f), "-2.5");
  // Values without a decimal form that reads back as the language's literal: hexadecimal.
  EXPECT_EQ(FloatToText(std::numeric_limits<float>::denorm_min()), "0x1p-149");
  // Infinity and NaN take the exponent one above the largest finite one, 1023; the `.8` of NaN is
  // its top fraction bit. Unlike GenerateWgsl, this level gives them a text.
  EXPECT_EQ(DoubleToText(-std::numeric_limits<double>::infinity()), "-0x1p+1024");
  EXPECT_EQ(DoubleToText(std::numeric_limits<double>::quiet_NaN()), "0x1.8p+1024");
}

// Whole numbers below 2^53 and magnitudes from 2^-10 up take shortcuts; on both sides of each
// bound the text is the one the full fixed-then-general rule gives.
TEST(FloatToTextTest, ShortcutBounds) {
  // The last entry falls back to the exponent form: cut to twenty decimals it would be
  // 0.00000001234567890123, which no longer reads back as the same double, while 1e-5 survives the
  // cut.
  const struct {
    double value;
    std::string_view text;
  } doubles[] = {
      {0x1p53 - 1, "9007199254740991.0"},
      {0x1p53, "9007199254740992.0"},
      {0x1p53 + 2, "9007199254740994.0"},
      {0x1p64, "18446744073709551616.0"},
      {0x1p-10, "0.0009765625"},
      {0x1.fffffffffffffp-11, "0.00097656249999999989"},
      {1e-5, "0.00001"},
      {1.2345678901234567e-8, "1.2345678901234567e-08"},
  };
  for (const auto& c : doubles) EXPECT_EQ(DoubleToText(c.value), c.text) << c.value;
  const struct {
    float value;
    std::string_view text;
  } floats[] = {
      {16777217.0f, "16777216.0"},
      {0x1p60f, "1152921504606846976.0"},
      {0x1p-10f, "0.0009765625"},
      {0x1.fffffep-11f, "0.00097656244179233909"},
      {1e-8f, "0.00000000999999993923"},
  };
  for (const auto& c : floats) EXPECT_EQ(FloatToText(c.value), c.text) << c.value;
  FloatTextBuffer buffer;
  // The largest double has 309 digits; with the minus sign and `.0` that makes 312 characters.
  EXPECT_EQ(DoubleToText(-std::numeric_limits<double>::max(), buffer).size(), 312u);  // the longest text
}

}  // namespace
}  // namespace shc::wgsl
namespace shc::wgsl {
namespace {

// Operator and accessor chains are parsed in loops; the trees they make are bounded so that the
// printer and the clone context, which recurse, cannot run out of stack on outside input.
std::string Chain(int terms, const char* op) {
  // Three terms with ` + ` give `1i + 1i + 1i`. The operator text may carry operands of its own,
  // as in ` < 2i && `, where the caller adds the final ` < 2i` to complete the last comparison.
  std::string text = "1i";
  for (int i = 1; i < terms; ++i) (text += op) += "1i";
  return text;
}

TEST(ExpressionDepthTest, LongChainsAreBoundedAndWhatIsAcceptedPrints) {
  // The first case has exactly kMaxExpressionDepth terms and must be accepted; the others, with
  // 300000 links, must be refused for sums, products, mixed comparisons and index accessors alike.
  struct Case {
    std::string source;
    bool accepted;
  } cases[] = {
      {"fn f() -> i32 { return " + Chain(kMaxExpressionDepth, " + ") + "; }\n", true},
      {"fn f() -> i32 { return " + Chain(300000, " + ") + "; }\n", false},
      {"fn f() -> i32 { return " + Chain(300000, " * ") + "; }\n", false},
      {"fn f() -> bool { return " + Chain(300000, " < 2i && ") + " < 2i; }\n", false},
      {"fn f() { var a : array<i32, 4>; a" + [] {
         std::string s;
         for (int i = 0; i < 300000; ++i) s += "[0]";
         return s;
       }() + " = 1i; }\n", false},
  };
  for (const Case& c : cases) {
    ParsedProgram program(c.source, "chain.wgsl");
    const DiagnosticList& diagnostics = program.program().Diagnostics();
    if (c.accepted) {
      ASSERT_TRUE(diagnostics.empty()) << FormatDiagnostics(diagnostics);
      WgslPrinterResult printed = GenerateWgsl(program.program());
      EXPECT_TRUE(printed.ok()) << FormatDiagnostics(printed.diagnostics);
      ParsedProgram again(printed.wgsl, "chain.wgsl (printed)");
      EXPECT_TRUE(again.program().Diagnostics().empty());
    } else {
      ASSERT_FALSE(diagnostics.empty());
      EXPECT_THAT(FormatDiagnostics(diagnostics), HasSubstr("expression is nested too deeply"));
    }
  }
}

TEST(ExpressionDepthTest, PrinterAndCloneRefuseATreeTooDeepToWalk) {
  // Code, not the parser, can still build such a tree: neither walker may recurse into it.
  ProgramBuilder b;
  // A literal has depth 1 and each negation adds one, giving 100001 after 100000 turns; the call
  // counts its arguments and adds one more.
  const AstExpression* e = b.Create<AstIntLiteral>(Source{}, 1, IntSuffix::kI);
  for (uint32_t i = 0; i < 100000; ++i) e = b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kNegation, e);
  EXPECT_EQ(e->depth(), 100001u);
  ExpressionList args;
  args.Push(e);
  const AstExpression* call = b.Create<AstCallExpression>(Source{}, b.Expr(Source{}, "f"), std::move(args));
  EXPECT_EQ(call->depth(), 100002u);
  b.Module().AddGlobalVariable(b.Create<AstConst>(Source{}, b.Ident(Source{}, "c"), nullptr, e, AttributeList{}));

  WgslPrinterResult printed = GenerateWgsl(b.Module());
  EXPECT_FALSE(printed.ok());
  EXPECT_THAT(FormatDiagnostics(printed.diagnostics), HasSubstr("nested too deeply"));

  ProgramBuilder copy;
  CloneContext ctx(&copy);
  EXPECT_EQ(ctx.Clone(e), nullptr);
}

}  // namespace
}  // namespace shc::wgsl

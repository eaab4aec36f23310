/*
 * Checks the WGSL parser through the diagnostics it reports and the syntax trees it builds. Most
 * tests parse a short source with ParsedProgram and inspect the resulting program; a few drive
 * WgslParser directly over lexed tokens to reach single-token steps, silencing and the recovery
 * counters. Expected positions are exact, so changing a source string usually means recounting
 * columns. The later tests guard against endless retries and deep recursion on extreme input.
 */
#include "shader_compiler/wgsl/parser.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc::wgsl {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the diagnostic table. An empty `diagnostics` list is an expectation of its own: the
// source must parse without complaint.
struct DiagnosticCase {
  const char* name;
  std::string source;
  std::vector<std::string> diagnostics;  // "line:column-line:column: message", notes prefixed "note "
};

// Leaves the declaration open, so the caller adds the operand and the semicolon. The prefix is 10
// characters long, which puts the first repeat at column 11. With "- " the 129th minus sits at 11
// + 2 * 128 = 267, the column where the row with 200 negations expects the depth error.
std::string Repeat(const std::string& text, int count) {
  std::string out = "const x = ";
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The opening parentheses start at column 11, so the inner `1` sits at column 11 + depth. Depth
// 127 parses cleanly; at 128 the error falls on that `1`, at column 139. The second line is valid
// and shows that the failure above causes no further error there.
std::string Nested(int depth) {
  return "const x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\nconst y = 2;";
}

// Each row fixes the full list of diagnostics, so it checks recovery as well as the message: a
// second bad struct member or a second bad `let` must still be reported, while one mistake must
// not set off a chain of others. Some rows come in pairs that mark a border, such as `const x;`
// against `override x;`, or `c > d` against `c > (d)` after `a < b`, where the parenthesis turns
// the template list into a call.
TEST(WgslParserTest, DiagnosticTable) {
  // Columns count from 1 and the end is exclusive. In `const x = a & b | c;` the operand `a` is at
  // 11 and `|` at 17, so 1:11-1:18 runs from the first operand through the second operator. An
  // error at the end of the input has an empty range, such as 1:9-1:9 after `@compute`.
  const std::vector<DiagnosticCase> cases = {
      {"empty source", "", {}},
      {"only semicolons", ";;;", {}},
      {"mixing bitwise operators", "const x = a & b | c;", {"1:11-1:18: mixing '&' and '|' requires parenthesis"}},
      {"mixing shift", "const x = a << b << c;", {"1:11-1:20: mixing '<<' and '<<' requires parenthesis"}},
      {"mixing logical", "const x = a && b || c;", {"1:11-1:20: mixing '&&' and '||' requires parenthesis"}},
      {"chained comparison", "const x = a < b < c;", {"1:11-1:18: mixing '<' and '<' requires parenthesis"}},
      {"127 nested parentheses", Nested(127), {}},
      {"128 nested parentheses", Nested(128), {"1:139-1:140: maximum parser recursive depth reached"}},
      {"200 negations", Repeat("- ", 200) + "1;",
       {"1:267-1:268: maximum parser recursive depth reached"}},
      {"struct member without type", "struct S { a : f32, b : , c : i32 }",
       {"1:25-1:26: invalid type for struct member"}},
      {"struct member errors are each reported", "struct S { a : f32, b : , c : }",
       {"1:25-1:26: invalid type for struct member", "1:31-1:32: invalid type for struct member"}},
      {"stray token", ") const x = 1;", {"1:1-1:2: unexpected token"}},
      {"module let", "let x = 1;", {"1:1-1:4: module-scope 'let' is invalid, use 'const'"}},
      {"const without initializer", "const x;", {"1:8-1:9: expected '=' for 'const' declaration"}},
      {"override without initializer", "override x;", {}},
      {"statement at module scope", "x = 1; }\nconst y = 1;",
       {"1:1-1:2: statements may only appear within functions"}},
      {"declaration expected after attributes", "@compute", {"1:9-1:9: expected declaration after attributes"}},
      {"unused attribute on alias", "@group(0) alias A = f32;", {"1:2-1:7: unexpected attributes"}},
      {"missing return type", "fn f() -> { let x = ; }",
       {"1:11-1:12: unable to determine function return type", "1:21-1:22: missing initializer for 'let' declaration"}},
      {"reserved identifier", "fn self() {}", {"1:4-1:8: 'self' is a reserved keyword"}},
      {"reserved member", "const x = a.Self;", {"1:13-1:17: 'Self' is a reserved keyword"}},
      {"not reserved", "const x = a.selfish + Selfie;", {}},
      {"identifier expected", "fn () {}", {"1:4-1:5: expected identifier for function declaration"}},
      {"lexer error token", "fn f() { let x = 012; }", {"1:18-1:21: integer literal cannot have leading 0s"}},
      {"prefix increment", "fn f() { let x = ++y; }",
       {"1:18-1:20: prefix increment and decrement operators are not supported"}},
      {"right side missing", "fn f() { let x = a <; }", {"1:21-1:22: unable to parse right side of '<' expression"}},
      {"right side of shift", "fn f() { let x = a << ; }", {"1:23-1:24: unable to parse right side of << expression"}},
      {"call without comma", "fn f() { g(a b); }", {"1:14-1:15: expected ',' for function call"}},
      {"empty argument", "fn f() { g(,); }", {"1:12-1:13: expected expression for function call"}},
      {"empty index", "fn f() { let x = a[]; }", {"1:20-1:21: unable to parse expression inside []"}},
      {"bitcast without template", "fn f() { let x = bitcast u32(x); }", {"1:26-1:29: expected '<' for bitcast"}},
      {"let without equals", "fn f() { let x; }", {"1:15-1:16: expected '=' for 'let' declaration"}},
      {"let without initializer", "fn f() { let x = ; }", {"1:18-1:19: missing initializer for 'let' declaration"}},
      {"var without initializer", "fn f() { var x = ; }", {"1:18-1:19: missing initializer for 'var' declaration"}},
      {"var with plain less-than", "var < private x : f32;",
       {"1:5-1:6: missing closing '>' for template list for variable declaration"}},
      {"switch without selector", "fn f() { switch { } }", {"1:17-1:18: unable to parse selector expression"}},
      {"unused statement attribute", "fn f() { @diagnostic(off, derivative_uniformity) x = 1; }",
       {"1:11-1:21: unexpected attributes"}},
      {"later statements still checked", "fn f() { let a = ; let b = ; }",
       {"1:18-1:19: missing initializer for 'let' declaration",
        "1:28-1:29: missing initializer for 'let' declaration"}},
      {"enable without name", "enable ;", {"1:8-1:9: expected extension name\nPossible values: "
                                           "'clip_distances', 'dual_source_blending', 'f16', 'framebuffer_fetch', "
                                           "'multi_draw_indirect', 'pixel_local', 'primitive_index', "
                                           "'push_constant', 'readable_storage_textures', 'subgroups', 'subgroups_f16'"}},
      {"enable with parenthesis", "enable(f16);", {"1:7-1:8: enable directives don't take parenthesis"}},
      {"requires feature", "requires readonly_and_readwrite_storage_textures;",
       {"1:10-1:49: feature 'readonly_and_readwrite_storage_textures' is not supported"}},
      {"requires nothing", "requires;", {"1:9-1:10: missing feature names in requires directive"}},
      {"requires number", "requires 1;", {"1:10-1:11: invalid feature name for requires"}},
      {"diagnostic without comma", "diagnostic(off derivative_uniformity);",
       {"1:16-1:37: expected ',' for diagnostic control"}},
      {"directive after declaration", "const x = 1;\nenable f16;",
       {"2:1-2:7: directives must come before all global declarations"}},
      {"too many arguments", "@compute @workgroup_size(1, 2, 3, 4) fn f() {}",
       {"1:11-1:25: workgroup_size expects at most 3 arguments, got 4"}},
      {"missing argument", "struct S { @location() a : f32 }", {"1:13-1:21: location expects 1 argument"}},
      {"one argument too many", "struct S { @location(0, 1) a : f32 }",
       {"1:13-1:21: location expects 1 argument, got 2"}},
      {"stage with parenthesis", "@compute() fn f() {}", {"1:9-1:10: compute attribute doesn't take parenthesis"}},
      {"const attribute", "@const fn f() {}", {"1:2-1:7: const attribute may not appear in shaders"}},
      {"template list after a member", "fn f() { g(a.b < c, d > (e)); }", {"1:12-1:24: parsed as a template list"}},
      {"templated identifier in a list", "fn f() { g(a<b, c> d); }", {"1:12-1:19: parsed as a template list"}},
      {"a call to a templated name is fine", "fn f() { g(a < b, c > (d)); }", {}},
  };
  for (const DiagnosticCase& c : cases) {
    // Names the row in a failure message, since all rows share the one assertion below.
    SCOPED_TRACE(c.name);
    ParsedProgram parsed(c.source);
    // Compares order and count as well as text, so an extra diagnostic fails the row just as a
    // missing one does.
    EXPECT_THAT(DiagnosticTexts(parsed.program()), ElementsAreArray(c.diagnostics)) << c.source;
  }
}

TEST(WgslParserTest, ErrorLimitEndsWithTheLimitMessage) {
  std::string source;
  // Each line gives one error for a module-scope `let`, so ten lines go well past the limit of 4
  // used below.
  for (int i = 0; i < 10; ++i) source += "let x = 1;\n";
  SourceFile file("limit.wgsl", source);
  ShaderProgram program = ParseWgsl(file, 4);
  const auto& list = program.Diagnostics().diagnostics();
  // Four errors plus the closing message. The limit message is added on top of the limit and does
  // not use up one of the four.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list.back().message, "stopping after 4 errors");
  // The closing message points at the file but has a default range, as it belongs to no single
  // token. The diagnostics refer to `file` by address, so it has to outlive them.
  EXPECT_EQ(list.back().source.file, &file);
  EXPECT_EQ(list.back().source.range, SourceRange{});
  for (const Diagnostic& d : list) EXPECT_EQ(d.system, DiagnosticSystem::kWgslParser);
}

// Covers three kinds of slip: swapped characters (`f61`), a missing letter inside a word (`vertx`)
// and a missing last letter (`of`). The matchers check the start or a part of the text, so the
// list of possible values need not be repeated here in full.
TEST(WgslParserTest, UnknownNamesGetSuggestions) {
  ParsedProgram enable("enable f61;");
  // Must stop the test on a wrong count, because the next check indexes the first entry.
  ASSERT_EQ(DiagnosticTexts(enable.program()).size(), 1u);
  EXPECT_THAT(DiagnosticTexts(enable.program())[0],
              StartsWith("1:8-1:11: expected extension name\nDid you mean 'f16'?\nPossible values: "));
  ParsedProgram attribute("@vertx fn f() {}");
  EXPECT_THAT(DiagnosticTexts(attribute.program()),
              ElementsAre(HasSubstr("expected attribute\nDid you mean 'vertex'?\nPossible values: 'align'")));
  ParsedProgram severity("diagnostic(of, x);");
  EXPECT_THAT(DiagnosticTexts(severity.program()), ElementsAre(HasSubstr("Did you mean 'off'?")));
}

TEST(WgslParserTest, TemplateNoteExplainsTheList) {
  ParsedProgram parsed("fn f() { g(a.b < c, d > (e)); }");
  // Reads the stored list rather than the formatted texts, to see the note that directly follows
  // the error and its severity.
  const auto& list = parsed.program().Diagnostics().diagnostics();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].severity, DiagnosticSeverity::kNote);
  EXPECT_EQ(list[1].message, parser_messages::kTemplateAfterExpressionNote);
}

TEST(WgslParserTest, TemplatedNamesCalledAsStatements) {
  // A statement that starts with `name<` could be a call or something else. The source tries this
  // as a plain statement and in both the initializer and the continuing part of a `for`, where
  // different tokens end the statement.
  ParsedProgram parsed("fn f() { vec2<f32>(1.0, 2.0); array<vec2<i32>, 2>(); for (vec3<u32>(); false; mat2x2<f32>()) {} }");
  EXPECT_EQ(DiagnosticTexts(parsed.program()), std::vector<std::string>{});
  const auto statements = parsed.program().Module().functions()[0]->body()->statements();
  ASSERT_EQ(statements.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const auto* call = CastTo<AstCallStatement>(statements[i]);
    ASSERT_NE(call, nullptr);
    // The template arguments must survive on the call target; a plain identifier here would mean
    // that `<f32>` had been lost.
    EXPECT_NE(CastTo<AstTemplatedIdentifier>(call->call()->target()->identifier()), nullptr);
  }
  const auto* loop = CastTo<AstForLoopStatement>(statements[2]);
  ASSERT_NE(loop, nullptr);
  EXPECT_NE(CastTo<AstCallStatement>(loop->initializer()), nullptr);
  EXPECT_NE(CastTo<AstCallStatement>(loop->continuing()), nullptr);
  // A template list that no argument list follows is not a call.
  ParsedProgram other("fn f() { a<b> = 1; }");
  EXPECT_FALSE(DiagnosticTexts(other.program()).empty());
}

// Expecting `>` at a longer token takes just its first character and leaves the rest as a token of
// its own. In `a >= b` the operator starts at column 3, so the remaining `=` must begin at column
// 4.
TEST(WgslParserTest, ExpectSplitsGreaterThanTokens) {
  for (const auto& [text, rest] : std::vector<std::pair<std::string, TokenKind>>{
           {"a >= b", TokenKind::kEqual}, {"a >> b", TokenKind::kGreaterThan}}) {
    SourceFile file("split.wgsl", text);
    WgslParser parser(Lex(file));
    // Steps over `a`, so that the operator is the current token.
    parser.Next();
    ASSERT_TRUE(parser.Expect(TokenKind::kGreaterThan, "test"));
    EXPECT_EQ(parser.Peek().kind, rest);
    EXPECT_EQ(parser.Peek().begin().column, 4u);
    // The split must not swallow or shift what follows: `b` is still the next token after the
    // remainder.
    EXPECT_EQ(parser.Peek(1).Text(), "b");
  }
}

TEST(WgslParserTest, SilencedErrorsAreNotRecorded) {
  SourceFile file("silence.wgsl", "self ( ");
  WgslParser parser(Lex(file));
  // Silencing affects what is recorded, not what is returned: both calls below still report
  // failure to their caller. The first one also moves past the reserved word `self`, which leaves
  // `(` as the current token.
  parser.Silence();
  EXPECT_TRUE(parser.ExpectIdentifier("test", "identifier").errored());
  EXPECT_FALSE(parser.Expect(TokenKind::kSemicolon, "test"));
  parser.Unsilence();
  EXPECT_TRUE(parser.builder().Diagnostics().empty());
  // At `(` nothing is consumed and the use text is named.
  EXPECT_TRUE(parser.ExpectIdentifier("thing", "identifier").errored());
  EXPECT_EQ(parser.Peek().kind, TokenKind::kParenLeft);
  // Index 0 shows that this is the first error recorded, so nothing from the silenced stretch
  // turned up later.
  EXPECT_EQ(parser.builder().Diagnostics().diagnostics().at(0).message, "expected identifier for thing");
}

TEST(WgslParserTest, ParserEndsBalanced) {
  // The source breaks off in several nested constructs: an unclosed condition, a struct without a
  // name and a stray `]`. Each failing path has to undo the recovery state it set up, or the
  // counters checked below would not return to zero.
  SourceFile file("balance.wgsl", "fn f() { if (a { } } struct { ]");
  WgslParser parser(Lex(file));
  parser.ParseModule();
  EXPECT_EQ(parser.sync_depth(), 0u);
  EXPECT_EQ(parser.sync_stack_size(), 0u);
  EXPECT_TRUE(parser.builder().Diagnostics().ContainsErrors());
}

TEST(WgslParserTest, ExpressionShapes) {
  ParsedProgram parsed(
      "const a = x && y && z;\n"
      "const b = p + q * r - s;\n"
      "const c = -m.n;\n"
      "const d = (g & h) | k;\n"
      "const e = arr[1][2].u.v;\n"
      "const f = array<f32, 4>(1.0, 2.0, 3.0, 4.0);\n"
      "const g2 = bitcast<u32>(w);\n"
      "const h2 = f(a, b,);\n");
  // A failed parse would make the indexing and casts below meaningless, so the test stops here and
  // prints the diagnostics.
  ASSERT_TRUE(parsed.program().Diagnostics().empty()) << FormatDiagnostics(parsed.program().Diagnostics());
  const auto& vars = parsed.program().Module().global_variables();
  ASSERT_EQ(vars.size(), 8u);

  // Chains of one operator group to the left, giving `(x && y) && z`, so the nested node is on the
  // left side.
  const auto* a = CastTo<AstBinaryExpression>(vars[0]->initializer());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->op(), BinaryOp::kLogicalAnd);
  const auto* inner = CastTo<AstBinaryExpression>(a->lhs());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(a->source(), inner->source());  // both carry the first `&&`
  EXPECT_EQ(a->source().range.begin.column, 13u);

  // Expected grouping is `(p + (q * r)) - s`: the product binds tighter, while `+` and `-` have
  // equal rank and group from the left.
  const auto* b = CastTo<AstBinaryExpression>(vars[1]->initializer());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->op(), BinaryOp::kSubtract);
  const auto* sum = CastTo<AstBinaryExpression>(b->lhs());
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->op(), BinaryOp::kAdd);
  EXPECT_TRUE(IsInstanceOf<AstBinaryExpression>(sum->rhs()));

  const auto* c = CastTo<AstUnaryOpExpression>(vars[2]->initializer());
  ASSERT_NE(c, nullptr);
  // Member access binds tighter than the minus, so the tree is `-(m.n)` and not `(-m).n`.
  EXPECT_TRUE(IsInstanceOf<AstMemberAccessorExpression>(c->operand()));

  const auto* d = CastTo<AstBinaryExpression>(vars[3]->initializer());
  ASSERT_NE(d, nullptr);
  // The parentheses are required, as the table rejects `&` mixed with `|`; with them the outer
  // operator is `|`.
  EXPECT_EQ(d->op(), BinaryOp::kOr);

  // Postfix steps wrap each other from left to right, so the last one, `.v`, is outermost. Each
  // source range starts at `arr` and grows with its step: `arr[1][2]` ends at column 20, adding
  // `.u` gives 22 and adding `.v` gives 24.
  const auto* e = CastTo<AstMemberAccessorExpression>(vars[4]->initializer());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->source().range.begin.column, 11u);
  EXPECT_EQ(e->source().range.end.column, 24u);
  const auto* e_inner = CastTo<AstMemberAccessorExpression>(e->object());
  ASSERT_NE(e_inner, nullptr);
  EXPECT_EQ(e_inner->source().range.end.column, 22u);
  const auto* index = CastTo<AstIndexAccessorExpression>(e_inner->object());
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(IsInstanceOf<AstIndexAccessorExpression>(index->object()));
  EXPECT_EQ(index->source().range.end.column, 20u);

  const auto* f = CastTo<AstCallExpression>(vars[5]->initializer());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(IsInstanceOf<AstTemplatedIdentifier>(f->target()->identifier()));
  EXPECT_EQ(f->arguments().size(), 4u);
  EXPECT_EQ(f->source().range.begin.column, 11u);
  // The range of this templated call runs through the closing parenthesis, which is at column 43.
  EXPECT_EQ(f->source().range.end.column, 44u);

  const auto* g = CastTo<AstBitcastExpression>(vars[6]->initializer());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->source().range.begin.column, 12u);
  // For bitcast the range covers just the seven-character keyword, columns 12 to 19, without the
  // type or the argument.
  EXPECT_EQ(g->source().range.end.column, 19u);

  const auto* h = CastTo<AstCallExpression>(vars[7]->initializer());
  ASSERT_NE(h, nullptr);
  // The trailing comma in `f(a, b,)` adds no empty third argument.
  EXPECT_EQ(h->arguments().size(), 2u);
}

// Puts trailing commas in the enable list, the diagnostic directive and the workgroup size; none
// of them may cause an error or add an entry.
TEST(WgslParserTest, DeclarationsAndStatements) {
  ParsedProgram parsed(
      "enable f16, subgroups,;\n"
      "diagnostic(warning, derivative_uniformity,);\n"
      "@group(0) @binding(1) var t : texture_2d<f32>;\n"
      "var<private> x : f32;\n"
      "var<storage, read_write> buf : B;\n"
      "override o : f32 = 1.0;\n"
      "@compute @workgroup_size(8, 8, 1,) fn main() {\n"
      "  ;;;\n"
      "  foo();\n"
      "  var v;\n"
      "  loop { continuing { break if v; v = 1; } }\n"
      "}\n");
  const ShaderProgram& program = parsed.program();
  ASSERT_TRUE(program.Diagnostics().empty()) << FormatDiagnostics(program.Diagnostics());
  const AstModule& m = program.Module();
  ASSERT_EQ(m.enables().size(), 1u);
  EXPECT_EQ(m.enables()[0]->extensions().size(), 2u);
  ASSERT_EQ(m.diagnostic_directives().size(), 1u);
  // The directive's range is the word `diagnostic` alone, ten characters from column 1.
  EXPECT_EQ(m.diagnostic_directives()[0]->source().range.end.column, 11u);
  // `override` declarations are kept in the same list as `var` ones, in source order: t, x, buf,
  // o.
  ASSERT_EQ(m.global_variables().size(), 4u);
  EXPECT_EQ(m.global_variables()[0]->attributes().size(), 2u);
  const auto* x = CastTo<AstVar>(m.global_variables()[1]);
  ASSERT_NE(x, nullptr);
  EXPECT_NE(x->address_space(), nullptr);
  // An access mode that was not written stays null; the parser does not fill in a default.
  EXPECT_EQ(x->access(), nullptr);
  const auto* buf = CastTo<AstVar>(m.global_variables()[2]);
  ASSERT_NE(buf, nullptr);
  EXPECT_NE(buf->access(), nullptr);
  const auto* o = CastTo<AstOverride>(m.global_variables()[3]);
  ASSERT_NE(o, nullptr);
  EXPECT_NE(o->type(), nullptr);
  EXPECT_NE(o->initializer(), nullptr);

  ASSERT_EQ(m.functions().size(), 1u);
  const AstFunction* main = m.functions()[0];
  ASSERT_EQ(main->attributes().size(), 2u);
  const auto* workgroup = CastTo<AstWorkgroupAttribute>(main->attributes()[1]);
  ASSERT_NE(workgroup, nullptr);
  EXPECT_NE(workgroup->z(), nullptr);
  const auto statements = main->body()->statements();
  // The three lone semicolons leave no nodes behind, so the call, the `var` and the loop are all
  // that remain.
  ASSERT_EQ(statements.size(), 3u);
  const auto* call = CastTo<AstCallStatement>(statements[0]);
  ASSERT_NE(call, nullptr);
  // The statement, the call, its target and the identifier share one range: `foo` at columns 3 to
  // 6, without the parentheses. This differs from the templated call tested above, whose range
  // includes the arguments.
  EXPECT_EQ(call->source(), call->call()->source());
  EXPECT_EQ(call->source(), call->call()->target()->source());
  EXPECT_EQ(call->source(), call->call()->target()->identifier()->source());
  EXPECT_EQ(call->source().range.end.column, 6u);
  const auto* v = CastTo<AstVariableDeclStatement>(statements[1]);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->variable()->initializer(), nullptr);
  const auto* loop = CastTo<AstLoopStatement>(statements[2]);
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop->continuing(), nullptr);
  ASSERT_EQ(loop->continuing()->statements().size(), 2u);
  // The `break if` stands first in the continuing block and the assignment after it is kept as the
  // second statement.
  EXPECT_TRUE(IsInstanceOf<AstBreakIfStatement>(loop->continuing()->statements()[0]));
}

TEST(WgslParserTest, AttributesOnStatementsAndMembers) {
  ParsedProgram parsed(
      "struct S { @location(0) @interpolate(flat) a : f32 }\n"
      "fn f() { @diagnostic(off, derivative_uniformity) loop { break; } }\n");
  ASSERT_TRUE(parsed.program().Diagnostics().empty()) << FormatDiagnostics(parsed.program().Diagnostics());
  const auto* s = CastTo<AstStruct>(parsed.program().Module().type_decls()[0]);
  ASSERT_NE(s, nullptr);
  const auto* interpolate = CastTo<AstInterpolateAttribute>(s->members()[0]->attributes()[1]);
  ASSERT_NE(interpolate, nullptr);
  // `flat` was given alone, so the sampling argument stays null.
  EXPECT_EQ(interpolate->sampling(), nullptr);
  const auto* loop = CastTo<AstLoopStatement>(parsed.program().Module().functions()[0]->body()->statements()[0]);
  ASSERT_NE(loop, nullptr);
  // The attribute belongs to the loop statement itself. The table holds the opposite case, where
  // the same attribute before an assignment is reported as unexpected.
  ASSERT_EQ(loop->attributes().size(), 1u);
  EXPECT_TRUE(IsInstanceOf<AstDiagnosticAttribute>(loop->attributes()[0]));
}

// The statement probe at module scope is silenced, so no error limit stops its loops: a refused
// nesting level must not be retried at the same token for ever.
TEST(WgslParserTest, DeepStatementAtModuleScopeEnds) {
  ParsedProgram parsed("loop " + std::string(200, '{') + " x = 1;");
  // The 200 braces go past the nesting limit that the table shows at 128, so the probe fails. Its
  // own errors stay hidden, and a single error on the word `loop` is what remains.
  EXPECT_THAT(DiagnosticTexts(parsed.program()), ElementsAre("1:1-1:5: unexpected token"));
}

TEST(WgslParserTest, LongElseIfChainsDoNotRecurse) {
  std::string source = "fn f() { if a { }";
  // Far more links than the nesting limit allows, so the parse could not succeed if each `else if`
  // counted as a deeper level.
  for (int i = 0; i < 20000; ++i) source += " else if a { }";
  source += " else { } }";
  ParsedProgram parsed(source);
  EXPECT_TRUE(parsed.program().Diagnostics().empty());
  const auto* s = CastTo<AstIfStatement>(parsed.program().Module().functions()[0]->body()->statements()[0]);
  ASSERT_NE(s, nullptr);
  // Each `else if` is stored as an if statement in the else slot of the one before it. The tree is
  // therefore deep even though parsing it is not, which matters to code that walks it recursively.
  EXPECT_TRUE(IsInstanceOf<AstIfStatement>(s->else_statement()));
}

}  // namespace
}  // namespace shc::wgsl

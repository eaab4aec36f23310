/*
 * Checks cloning of syntax trees from a parsed program into a fresh ProgramBuilder, then the text
 * buffer helpers. The clone tests register list edits, replacements, class rules or a symbol
 * transform on a CloneContext, run the copy, and compare the left-hand names or the printed text
 * of the result. Registration normally comes before the copy; one test registers edits from inside
 * it to pin down which of them still count. Tests that print the copy first move the builder into
 * a ShaderProgram, so all cloning must be finished by then.
 */
#include "shader_compiler/ast/clone_context.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "shader_compiler/core/text_buffer.h"
#include "shader_compiler/wgsl/printer.h"
#include "shader_compiler/wgsl/tests/test_helpers.h"

namespace shc {
namespace {

using ::testing::ElementsAre;

// A function whose body is `a = 1; b = 2; c = 3;`, each assignment to a variable of that name.
struct Fixture {
  Fixture() : parsed("fn f() { a = 1; b = 2; c = 3; }") {}
  const AstFunction* function() const { return program().Module().functions()[0]; }
  std::span<const AstStatement* const> body() const { return function()->body()->statements(); }
  const ShaderProgram& program() const { return parsed.program(); }
  wgsl::ParsedProgram parsed;
};

// The left-hand names of a block's assignments, and "?" for anything else.
std::vector<std::string> Names(const AstBlockStatement* block) {
  std::vector<std::string> names;
  for (const AstStatement* s : block->statements()) {
    const auto* assign = CastTo<AstAssignmentStatement>(s);
    const auto* lhs = assign != nullptr ? CastTo<AstIdentifierExpression>(assign->lhs()) : nullptr;
    names.push_back(lhs != nullptr ? std::string(lhs->identifier()->symbol().name) : "?");
  }
  return names;
}

// Nothing is built until the maker is called, and each call builds a new node. The closure holds
// `b` by reference and `name` as a bare pointer, so both must still be alive when the copy runs;
// string literals are. The right side is a fixed 0 because the tests compare left-hand names.
CloneContext::NodeMaker Assign(ProgramBuilder& b, const char* name) {
  return [&b, name]() -> const AstNode* {
    return b.Create<AstAssignmentStatement>(Source{}, b.Expr(Source{}, name),
                                            b.Create<AstIntLiteral>(Source{}, 0, IntSuffix::kNone));
  };
}

const AstBlockStatement* CloneBody(CloneContext& ctx, const Fixture& f) {
  return ctx.Clone(f.function()->body());
}

TEST(CloneContextTest, ListWithoutEditsIsCopiedInOrder) {
  Fixture f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  const AstBlockStatement* body = CloneBody(ctx, f);
  EXPECT_THAT(Names(body), ElementsAre("a", "b", "c"));
  // The copy is a different node that belongs to the new builder, yet it keeps the source position
  // of the original.
  EXPECT_NE(body->statements()[0], f.body()[0]);
  EXPECT_EQ(body->program_id(), b.program_id());
  EXPECT_EQ(body->statements()[0]->source(), f.body()[0]->source());
}

// Front insertions keep their registration order, so F1 precedes F2. The removed `b` still serves
// as an anchor: B and A land where it stood, between `a` and `c`.
TEST(CloneContextTest, ListEditsPlaceNodesAroundARemovedOne) {
  Fixture f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  const AstStatement* node_b = f.body()[1];
  ctx.InsertFront(f.body(), Assign(b, "F1"));
  ctx.InsertFront(f.body(), Assign(b, "F2"));
  ctx.InsertBefore(f.body(), node_b, Assign(b, "B"));
  ctx.InsertAfter(f.body(), node_b, Assign(b, "A"));
  ctx.Remove(f.body(), node_b);
  ctx.InsertBack(f.body(), Assign(b, "K"));
  EXPECT_THAT(Names(CloneBody(ctx, f)), ElementsAre("F1", "F2", "a", "B", "A", "c", "K"));
}

TEST(CloneContextTest, EditsRegisteredDuringTheCopyApplyOnlyAfterAndBack) {
  Fixture f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  const AstStatement* first = f.body()[0];
  const AstStatement* second = f.body()[1];
  // This maker runs when the copy reaches `a`, with the list already under way. The front has
  // passed by then, so "front" is dropped, and the edits before and on `b` are ignored too, which
  // leaves `b` in place. Edits after the current node and at the back are still honoured.
  ctx.Replace(first, [&]() -> const AstNode* {
    ctx.InsertAfter(f.body(), first, Assign(b, "after_a"));
    ctx.InsertBack(f.body(), Assign(b, "back"));
    ctx.InsertFront(f.body(), Assign(b, "front"));
    ctx.InsertBefore(f.body(), second, Assign(b, "before_b"));
    ctx.Remove(f.body(), second);
    return Assign(b, "a2")();
  });
  EXPECT_THAT(Names(CloneBody(ctx, f)), ElementsAre("a2", "after_a", "b", "c", "back"));
}

TEST(CloneContextTest, ReplacementsAndClassRules) {
  Fixture f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  int literal_rule_calls = 0;
  // The first matching rule returns null, so the later one is never asked.
  ctx.ReplaceAll<AstLiteralExpression>([&](const AstLiteralExpression*) -> const AstNode* {
    ++literal_rule_calls;
    return nullptr;
  });
  ctx.ReplaceAll<AstIntLiteral>([&](const AstIntLiteral*) -> const AstNode* {
    ADD_FAILURE() << "a later rule ran after a null result";
    return nullptr;
  });
  // For `c = 3` this rule would yield "rule", but the replacement registered for that exact node
  // wins. For other statements the null result means an ordinary copy.
  ctx.ReplaceAll<AstStatement>([&](const AstStatement* s) -> const AstNode* {
    return s == f.body()[2] ? Assign(b, "rule")() : nullptr;
  });
  ctx.Replace(f.body()[2], Assign(b, "replaced"));
  EXPECT_THAT(Names(CloneBody(ctx, f)), ElementsAre("a", "b", "replaced"));
  // The body holds three literals, but `c = 3` is replaced as a whole, so its 3 is not visited and
  // the rule sees just 1 and 2.
  EXPECT_EQ(literal_rule_calls, 2);
}

TEST(CloneContextTest, SymbolsAreRenamedWhenTakenAndMappedOnce) {
  wgsl::ParsedProgram parsed("fn x() { let y = 1; let z = y; }");
  ProgramBuilder b;
  // Taking `x` in the target builder first forces the cloned function to become `x_1`. The
  // declaration and the use of `y` must map to one symbol, or the printed `let z = y` would name
  // something else.
  b.Symbols().RegisterSymbol("x");
  CloneContext ctx(&b);
  ctx.CloneModule(parsed.program().Module());
  ShaderProgram copy(std::move(b));
  wgsl::WgslPrinterResult printed = wgsl::GenerateWgsl(copy);
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(printed.wgsl, "fn x_1() {\n  let y = 1;\n  let z = y;\n}\n");
}

TEST(CloneContextTest, SymbolTransformAndModuleEdits) {
  wgsl::ParsedProgram parsed("const a = 1; const b = a;");
  ProgramBuilder b;
  CloneContext ctx(&b);
  ctx.SetSymbolTransform([&](Symbol s) { return b.Symbols().RegisterSymbol("p_" + SymbolName(s)); });
  const AstModule& m = parsed.program().Module();
  // GlobalList names the module's declaration list as the one to edit, so the assert is printed
  // after both constants.
  ctx.InsertBack(CloneContext::GlobalList(m), [&]() -> const AstNode* {
    return b.Create<AstConstAssert>(Source{}, b.Create<AstBoolLiteral>(Source{}, true));
  });
  ctx.CloneModule(m);
  ShaderProgram copy(std::move(b));
  EXPECT_EQ(copy.Module().global_variables().size(), 2u);
  EXPECT_EQ(copy.Module().const_asserts().size(), 1u);
  EXPECT_EQ(wgsl::GenerateWgsl(copy).wgsl, "const p_a = 1;\n\nconst p_b = p_a;\n\nconst_assert true;\n");
}

TEST(CloneContextTest, MadeNodeOfTheWrongClassIsAnInternalErrorAndNull) {
  Fixture f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  // Static storage lets the captureless reporter count without a capture; the reset keeps a
  // repeated run of the test from starting with an old count.
  static int reports;
  reports = 0;
  auto previous = SetInternalCompilerErrorReporter([](const InternalCompilerError&) { ++reports; });
  ctx.InsertBack(f.body(), [&]() -> const AstNode* { return b.Create<AstBoolLiteral>(Source{}, true); });
  const AstBlockStatement* body = CloneBody(ctx, f);
  // The earlier reporter is restored before the ASSERT below, which would otherwise leave the
  // counting one installed on an early return.
  SetInternalCompilerErrorReporter(previous);
  ASSERT_EQ(body->statements().size(), 4u);
  // The rejected node keeps its slot as null, so the list has four entries rather than three.
  EXPECT_EQ(body->statements()[3], nullptr);
  EXPECT_EQ(reports, 1);
}

TEST(TextBufferTest, LinesIndentsAndInsertion) {
  TextBuffer buffer;
  { LineWriter empty(&buffer); }
  // A LineWriter that is destroyed without any text still adds a line.
  EXPECT_EQ(TextBufferToString(buffer), "\n");

  TextBuffer inner;
  inner.current_indent = 4;
  inner.lines = {{0, "a"}, {2, "b"}};
  TextBuffer outer;
  outer.current_indent = 2;
  // The lines get the outer buffer's indent of 2 on top of their own, giving 2 + 0 and 2 + 2. The
  // inner buffer's current indent of 4 plays no part.
  AppendTextBuffer(outer, inner);
  ASSERT_EQ(outer.lines.size(), 2u);
  EXPECT_EQ(outer.lines[0].indent, 2u);
  EXPECT_EQ(outer.lines[1].indent, 4u);

  TextBuffer text;
  text.lines = {{0, "x"}, {3, ""}, {1, "y"}};
  // An empty line is written without its indent of 3, so no trailing spaces appear.
  EXPECT_EQ(TextBufferToString(text), "x\n\n y\n");

  static int reports;
  reports = 0;
  auto previous = SetInternalCompilerErrorReporter([](const InternalCompilerError&) { ++reports; });
  TextBuffer one;
  AppendTextLine(one, "old");
  // Index 1 is one past the only line. That is reported as an internal error and the buffer stays
  // unchanged, so this call cannot be used to append.
  InsertTextLine(one, "late", 1, 0);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(one.lines.size(), 1u);
  InsertTextLine(one, "new", 0, 0);
  EXPECT_EQ(TextBufferToString(one), "new\nold\n");
  TextBuffer three;
  three.lines = {{0, "1"}, {0, "2"}, {0, "3"}};
  // The three lines go in before index 1, in order, each indented by 1.
  InsertTextBuffer(one, three, 1, 1);
  EXPECT_EQ(TextBufferToString(one), "new\n 1\n 2\n 3\nold\n");
  SetInternalCompilerErrorReporter(previous);
}

}  // namespace
}  // namespace shc

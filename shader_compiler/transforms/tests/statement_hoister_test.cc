// The statement hoister: insertions before statements, and the rebuilt `else if`, `for` and `while`
// for places without room. Every rewritten program is resolved again and compared as WGSL.

#include "shader_compiler/transforms/statement_hoister.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// The nodes of class T in creation order.
template <typename T>
std::vector<const T*> NodesOf(const ShaderProgram& program) {
  std::vector<const T*> nodes;
  // Walks the program's node list by index, so the result follows creation order rather than
  // nesting. The tests rely on this when they take the first loop or number the calls.
  for (size_t i = 0; i < program.NodeCount(); ++i) {
    if (const T* node = CastTo<T>(program.NodeAt(i))) nodes.push_back(node);
  }
  return nodes;
}

// The calls of the function or builtin `callee`, in creation order.
std::vector<const AstCallExpression*> CallsOf(const ShaderProgram& program, std::string_view callee) {
  std::vector<const AstCallExpression*> calls = NodesOf<AstCallExpression>(program);
  // Compares the name written at the call, so the user function `h` and the builtin `abs` are
  // found the same way.
  std::erase_if(calls, [&](const AstCallExpression* call) {
    return call->target()->identifier()->symbol().name != callee;
  });
  return calls;
}

// Goes from a syntax node to the semantic statement that the hoister takes as its insertion point.
// A missing entry is reported with EXPECT, since gtest's ASSERT macros cannot be used in a
// function that returns a value; the null pointer is then still returned to the caller.
const SemanticStatement* StatementOf(const ShaderProgram& program, const AstNode* node) {
  const auto* statement = program.Semantics().GetAs<SemanticStatement>(node);
  EXPECT_NE(statement, nullptr) << (node ? node->ClassName() : "null");
  return statement;
}

// The expression counterpart of StatementOf: HoistExpression wants the semantic value next to the
// syntax node, and a null result is likewise reported but returned.
const SemanticValueExpression* ValueOf(const ShaderProgram& program, const AstExpression* node) {
  const auto* value = program.Semantics().GetAs<SemanticValueExpression>(node);
  EXPECT_NE(value, nullptr);
  return value;
}

using Edits = std::function<void(StatementHoister&, const ShaderProgram&, CloneContext&)>;

// Copies `source` with the hoister edits `edits` makes, resolves the copy and prints it. The copy
// must resolve.
std::string RunHoister(const std::string& source, const Edits& edits) {
  PassInput input(source);
  ProgramBuilder destination;
  CloneContext clone(&destination, input.program->program_id());
  // The symbols are copied before any edit runs, so that a name asked for by an edit meets the
  // names of the source already in the destination.
  clone.CloneSymbolsOf(input.program->Symbols());
  {
    // The hoister gets its own scope: it has to be alive while the module is copied, and it is
    // gone before the destination is moved away below.
    StatementHoister hoister(clone);
    // The edits only register changes against nodes of the source program. Nothing is rewritten
    // until CloneModule walks the module, so this call must come first.
    edits(hoister, *input.program, clone);
    clone.CloneModule(input.program->Module());
  }
  // Takes over the destination, so neither it nor the clone context may be used after this.
  TransformResult result = ResolveTransformResult(std::move(destination));
  // Printed before the validity check so that a failure can show the WGSL beside the diagnostics.
  const std::string wgsl = wgsl::GenerateWgsl(result.program()).wgsl;
  EXPECT_TRUE(result.program().IsValid()) << FormatDiagnostics(result.program().Diagnostics()) << "\n" << wgsl;
  return wgsl;
}

// Written exactly as the printer writes it, blank line included, because the tests compare the
// whole output with this text followed by the expected function.
constexpr char kH[] = "fn h(v : i32) -> i32 {\n  return v;\n}\n\n";

// One row of the hoist table: a function, the calls to take out of it and the text that must
// result. The rows are aggregates filled by position, so a new field has to be added to each of
// them in the same place.
struct HoistCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and consist of
  // letters and digits.
  const char* name;
  const char* function;  // follows kH
  // All calls with this name are hoisted, not just the first; TwoElseIfs has two of them and
  // expects `c` and `c_1`.
  const char* callee;
  // Selects the declaration that holds the value: const, let or var.
  HoistKind kind;
  bool reverse;          // hoists the calls last first
  const char* expected;  // the function as printed after the hoist
};

// Has no state of its own; it only ties the rows of HoistCase to the test body.
class HoistCallsTest : public ::testing::TestWithParam<HoistCase> {};

// Every call of the row's callee goes into a declaration named `c` (then `c_1`, ...).
TEST_P(HoistCallsTest, DeclarationsRunBeforeTheirStatement) {
  const HoistCase& row = GetParam();
  // Declared outside the lambda so that it also covers the copying and resolving done after the
  // edits.
  InternalErrors errors;
  const std::string wgsl = RunHoister(std::string(kH) + row.function, [&](StatementHoister& hoister,
                                                                          const ShaderProgram& program, CloneContext&) {
    // Looked up in the source program, before copying, because the hoister is keyed by source
    // nodes.
    std::vector<const AstCallExpression*> calls = CallsOf(program, row.callee);
    // A failed ASSERT leaves only this lambda. RunHoister would go on and copy the function
    // without a hoist, and the comparison below would fail as well.
    ASSERT_FALSE(calls.empty());
    // With `h(1) + h(2)` reversed, `h(2)` is hoisted first and becomes `c`, `h(1)` becomes `c_1`,
    // and the sum reads `c_1 + c`: the operands keep their places while the calls change order.
    if (row.reverse) std::reverse(calls.begin(), calls.end());
    for (const AstCallExpression* call : calls) {
      // The same base name is passed for each call; later ones are told apart by the number added
      // to it.
      EXPECT_TRUE(hoister.HoistExpression(ValueOf(program, call), call, row.kind, "c"));
    }
  });
  EXPECT_EQ(wgsl, std::string(kH) + row.expected);
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
}

// The expected texts share one shape for rebuilt loops: the hoisted declaration, then the negated
// condition with a break, then the old body in a block of its own, which keeps the body's
// declarations in a separate scope. A rebuilt `for` also gets an outer block, so its variable is
// still not visible after the loop, and its step moves to `continuing`. The Const row calls `abs`
// on a literal because a WGSL const needs a constant expression; the Let and Var rows can use the
// parameter. Parentheses such as `(i < 4)` come from the printer, not from the hoist.
INSTANTIATE_TEST_SUITE_P(
    Places, HoistCallsTest,
    ::testing::Values(
        // Only the branch whose condition gives up the call becomes an `else` block.
        HoistCase{"SecondElseIf",
                  "fn f(a : i32) -> i32 {\n"
                  "  if (a == 0) {\n    return 0;\n"
                  "  } else if (a == 1) {\n    return 1;\n"
                  "  } else if (h(a) == 2) {\n    return 2;\n"
                  "  } else {\n    return 3;\n  }\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f(a : i32) -> i32 {\n"
                  "  if (a == 0) {\n    return 0;\n"
                  "  } else if (a == 1) {\n    return 1;\n"
                  "  } else {\n"
                  "    let c : i32 = h(a);\n"
                  "    if (c == 2) {\n      return 2;\n"
                  "    } else {\n      return 3;\n    }\n"
                  "  }\n}\n"},
        // Two branches of one chain: the second rebuilt branch sits inside the first.
        HoistCase{"TwoElseIfs",
                  "fn f(a : i32) -> i32 {\n"
                  "  if (a == 0) {\n    return 0;\n"
                  "  } else if (h(a) == 1) {\n    return 1;\n"
                  "  } else if (h(a) == 2) {\n    return 2;\n"
                  "  }\n  return 3;\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f(a : i32) -> i32 {\n"
                  "  if (a == 0) {\n    return 0;\n"
                  "  } else {\n"
                  "    let c : i32 = h(a);\n"
                  "    if (c == 1) {\n      return 1;\n"
                  "    } else {\n"
                  "      let c_1 : i32 = h(a);\n"
                  "      if (c_1 == 2) {\n        return 2;\n      }\n"
                  "    }\n  }\n  return 3;\n}\n"},
        // A rebuilt loop inside a rebuilt loop.
        HoistCase{"NestedWhiles",
                  "fn f() -> i32 {\n  var i = 0;\n"
                  "  while (h(i) < 4) {\n    var j = 0;\n    while (h(j) < i) {\n      j++;\n    }\n    i++;\n  }\n"
                  "  return i;\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f() -> i32 {\n  var i = 0;\n"
                  "  loop {\n    let c : i32 = h(i);\n"
                  "    if !(c < 4) {\n      break;\n    }\n"
                  "    {\n      var j = 0;\n"
                  "      loop {\n        let c_1 : i32 = h(j);\n"
                  "        if !(c_1 < i) {\n          break;\n        }\n"
                  "        {\n          j++;\n        }\n      }\n"
                  "      i++;\n    }\n  }\n"
                  "  return i;\n}\n"},
        // Before every test of the condition, the one that ends the loop included; `continue` in the
        // body still reaches the step.
        HoistCase{"ForCondition",
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  for (var i = 0; i < h(4); i++) {\n"
                  "    if (i == 2) {\n      continue;\n    }\n    s += i;\n  }\n"
                  "  return s;\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  {\n    var i = 0;\n    loop {\n"
                  "      let c : i32 = h(4);\n"
                  "      if !(i < c) {\n        break;\n      }\n"
                  "      {\n        if (i == 2) {\n          continue;\n        }\n        s += i;\n      }\n"
                  "      continuing {\n        i++;\n      }\n"
                  "    }\n  }\n"
                  "  return s;\n}\n"},
        // After each iteration's body, with the step.
        HoistCase{"ForContinuing",
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  for (var i = 0; i < 4; i = i + h(1)) {\n    s += i;\n  }\n"
                  "  return s;\n}\n",
                  "h", HoistKind::kVar, false,
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  {\n    var i = 0;\n    loop {\n"
                  "      if !(i < 4) {\n        break;\n      }\n"
                  "      {\n        s += i;\n      }\n"
                  "      continuing {\n        var c : i32 = h(1);\n        i = (i + c);\n      }\n"
                  "    }\n  }\n"
                  "  return s;\n}\n"},
        // Once, before the initializer.
        HoistCase{"ForInitializer",
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  for (var i = h(0); i < 4; i++) {\n    s += i;\n  }\n"
                  "  return s;\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  {\n    let c : i32 = h(0);\n    var i = c;\n    loop {\n"
                  "      if !(i < 4) {\n        break;\n      }\n"
                  "      {\n        s += i;\n      }\n"
                  "      continuing {\n        i++;\n      }\n"
                  "    }\n  }\n"
                  "  return s;\n}\n"},
        HoistCase{"WhileCondition",
                  "fn f() -> i32 {\n  var i = 0;\n"
                  "  while (h(i) < 4) {\n    i++;\n  }\n"
                  "  return i;\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f() -> i32 {\n  var i = 0;\n"
                  "  loop {\n    let c : i32 = h(i);\n"
                  "    if !(c < 4) {\n      break;\n    }\n"
                  "    {\n      i++;\n    }\n  }\n"
                  "  return i;\n}\n"},
        // A statement of a loop body takes its declaration in the body; the loop stays as it is.
        HoistCase{"ForBodyStatement",
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  for (var i = 0; i < 4; i++) {\n    s += h(i);\n  }\n"
                  "  return s;\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f() -> i32 {\n  var s = 0;\n"
                  "  for (var i = 0; (i < 4); i++) {\n    let c : i32 = h(i);\n    s += c;\n  }\n"
                  "  return s;\n}\n"},
        // Continuing blocks and case bodies are statement lists like any other.
        HoistCase{"BreakIf",
                  "fn f() -> i32 {\n  var i = 0;\n"
                  "  loop {\n    i++;\n\n    continuing {\n      break if h(i) > 3;\n    }\n  }\n"
                  "  return i;\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f() -> i32 {\n  var i = 0;\n"
                  "  loop {\n    i++;\n"
                  "    continuing {\n      let c : i32 = h(i);\n      break if (c > 3);\n    }\n  }\n"
                  "  return i;\n}\n"},
        HoistCase{"CaseBody",
                  "fn f(a : i32) -> i32 {\n  switch (a) {\n    case 1: {\n      return h(a);\n    }\n"
                  "    default: {\n      return 0;\n    }\n  }\n}\n",
                  "h", HoistKind::kLet, false,
                  "fn f(a : i32) -> i32 {\n  switch a {\n"
                  "    case 1: {\n      let c : i32 = h(a);\n      return c;\n    }\n"
                  "    default: {\n      return 0;\n    }\n  }\n}\n"},
        // Two hoists before one statement keep the order they were asked for in, whichever call
        // comes first in the source.
        HoistCase{"TwoInSourceOrder", "fn f() -> i32 {\n  let x = h(1) + h(2);\n  return x;\n}\n", "h",
                  HoistKind::kLet, false,
                  "fn f() -> i32 {\n  let c : i32 = h(1);\n  let c_1 : i32 = h(2);\n  let x = (c + c_1);\n"
                  "  return x;\n}\n"},
        HoistCase{"TwoLastFirst", "fn f() -> i32 {\n  let x = h(1) + h(2);\n  return x;\n}\n", "h",
                  HoistKind::kLet, true,
                  "fn f() -> i32 {\n  let c : i32 = h(2);\n  let c_1 : i32 = h(1);\n  let x = (c_1 + c);\n"
                  "  return x;\n}\n"},
        // A const carries no type; a let and a var always carry the expression's.
        HoistCase{"Const", "fn f(a : f32) -> f32 {\n  return a + abs(-2.0f);\n}\n", "abs", HoistKind::kConst, false,
                  "fn f(a : f32) -> f32 {\n  const c = abs(-2.0f);\n  return (a + c);\n}\n"},
        HoistCase{"Let", "fn f(a : f32) -> f32 {\n  return a + abs(a);\n}\n", "abs", HoistKind::kLet, false,
                  "fn f(a : f32) -> f32 {\n  let c : f32 = abs(a);\n  return (a + c);\n}\n"},
        HoistCase{"Var", "fn f(a : f32) -> f32 {\n  return a + abs(a);\n}\n", "abs", HoistKind::kVar, false,
                  "fn f(a : f32) -> f32 {\n  var c : f32 = abs(a);\n  return (a + c);\n}\n"}),
    [](const ::testing::TestParamInfo<HoistCase>& info) { return std::string(info.param.name); });

// Replacing the continuing statement of a `for` rebuilds the loop though nothing is inserted.
TEST(StatementHoisterTest, ReplacingForContinuingRebuildsTheLoop) {
  InternalErrors errors;
  const std::string wgsl = RunHoister(
      "fn f() -> i32 {\n  var s = 0;\n  for (var i = 0; i < 4; i++) {\n    s += i;\n  }\n  return s;\n}\n",
      [&](StatementHoister& hoister, const ShaderProgram& program, CloneContext& clone) {
        // The source has a single `for`, so the first one found is the one meant.
        const AstForLoopStatement* loop = NodesOf<AstForLoopStatement>(program).front();
        // The new step is built in the destination program, since it goes into the copy and not
        // into the source.
        ProgramBuilder& b = *clone.destination();
        // Builds `i += 2`. The literal has no suffix, so it is printed as a plain `2`.
        const AstStatement* step = b.Create<AstCompoundAssignmentStatement>(
            Source{}, b.Expr(Source{}, "i"), b.Create<AstIntLiteral>(Source{}, 2, IntSuffix::kNone), BinaryOp::kAdd);
        // The statement to replace is given as the source's semantic node, the replacement as a
        // node of the destination.
        EXPECT_TRUE(hoister.ReplaceStatement(StatementOf(program, loop->continuing()), step));
      });
  // Only the step differs in meaning from the source: `i++` has become `i += 2`, while the
  // initializer, the condition and the body are carried over into the loop form.
  EXPECT_EQ(wgsl,
            "fn f() -> i32 {\n  var s = 0;\n"
            "  {\n    var i = 0;\n    loop {\n"
            "      if !(i < 4) {\n        break;\n      }\n"
            "      {\n        s += i;\n      }\n"
            "      continuing {\n        i += 2;\n      }\n"
            "    }\n  }\n"
            "  return s;\n}\n");
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
}

// Statements that have no place for an insertion: the insertion is refused with an internal error
// and the program is copied as it is.
struct RefusedCase {
  // Used as the test's name suffix, with the same limits as in HoistCase.
  const char* name;
  const char* source;
  // A function rather than a node, because the nodes exist only once the test has built a program
  // from `source`. It must pick from the program it is handed, not from a separately built one.
  std::function<const AstNode*(const ShaderProgram&)> statement;
  // A part of the error text, searched for and not compared whole. It tells the reasons for
  // refusal apart.
  const char* message;
};

// Ties the refused rows to their test body and holds no state.
class RefusedInsertionTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInsertionTest, IsAnInternalError) {
  const RefusedCase& row = GetParam();
  InternalErrors errors;
  // Built separately from the program that RunHoister makes, and printed without a hoister. This
  // gives the expected text in the printer's layout, so the rows need not be written in that
  // layout themselves.
  PassInput original(row.source);
  const std::string unchanged = wgsl::GenerateWgsl(*original.program).wgsl;
  const std::string wgsl =
      RunHoister(row.source, [&](StatementHoister& hoister, const ShaderProgram& program, CloneContext& clone) {
        ProgramBuilder* b = clone.destination();
        // Passes a function that makes the `break` instead of a finished node. The return value is
        // the caller's only direct sign that nothing was inserted; the error goes to the
        // collector.
        EXPECT_FALSE(hoister.InsertBeforeStatement(StatementOf(program, row.statement(program)),
                                                   [b]() -> const AstNode* { return MakeBreak(*b); }));
      });
  // A refused insertion must leave no partial change, such as a `for` rebuilt as a `loop`.
  EXPECT_EQ(wgsl, unchanged);
  // ASSERT, because the next check reads the first message.
  ASSERT_EQ(errors.messages().size(), 1u);
  EXPECT_TRUE(Contains(errors.messages()[0], row.message));
}

// Each row names a block that is not an entry in a statement list: the body of a `for`, of a
// function or of a `loop`, and a `continuing` block. Statements inside such blocks do take
// insertions, as the ForBodyStatement and BreakIf rows of the hoist table show.
INSTANTIATE_TEST_SUITE_P(
    Places, RefusedInsertionTest,
    ::testing::Values(
        RefusedCase{"ForBodyBlock", "fn f() {\n  for (var i = 0; i < 4; i++) {\n  }\n}\n",
                    [](const ShaderProgram& p) -> const AstNode* { return NodesOf<AstForLoopStatement>(p)[0]->body(); },
                    "only the initializer and the continuing statement of a for loop take insertions"},
        RefusedCase{"FunctionBody", "fn f() {\n}\n",
                    [](const ShaderProgram& p) -> const AstNode* { return p.Module().functions()[0]->body(); },
                    "without a parent statement"},
        RefusedCase{"LoopBody", "fn f() {\n  loop {\n    break;\n  }\n}\n",
                    [](const ShaderProgram& p) -> const AstNode* { return NodesOf<AstLoopStatement>(p)[0]->body(); },
                    "parent statement is a SemanticLoopStatement"},
        RefusedCase{"ContinuingBlock", "fn f() {\n  loop {\n    continuing {\n      break if true;\n    }\n  }\n}\n",
                    [](const ShaderProgram& p) -> const AstNode* {
                      // The block itself is chosen, not the `break if` within it. Its message
                      // differs from the loop body's: here the block is missing from its parent's
                      // list, there the parent is the loop.
                      return NodesOf<AstLoopStatement>(p)[0]->continuing();
                    },
                    "not in its list"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A statement node of another program is refused before anything is recorded.
TEST(StatementHoisterTest, InsertedNodeMustBelongToTheDestination) {
  InternalErrors errors;
  ProgramBuilder elsewhere;
  // Made by another builder, so the node belongs to neither the source nor the destination of the
  // copy.
  const AstStatement* foreign = MakeBreak(elsewhere);
  const std::string wgsl = RunHoister("fn f() {\n  let a = 1;\n}\n", [&](StatementHoister& hoister,
                                                                        const ShaderProgram& program, CloneContext&) {
    // This call hands over a finished node, whose program can be checked at once. The declaration
    // is otherwise a valid place for an insertion, so only the node's origin can cause the
    // refusal.
    EXPECT_FALSE(hoister.InsertBeforeStatement(StatementOf(program, NodesOf<AstVariableDeclStatement>(program)[0]),
                                               foreign));
  });
  // The source is already in the printer's layout, so equal text means that nothing was added.
  EXPECT_EQ(wgsl, "fn f() {\n  let a = 1;\n}\n");
  ASSERT_EQ(errors.messages().size(), 1u);
  EXPECT_TRUE(Contains(errors.messages()[0], "destination program"));
}

// The hoister's rule for `if` statements meets the pass's own: the clone context refuses it and the
// hoist fails; the pass's rule goes on working.
TEST(StatementHoisterTest, OverlappingIfRuleFailsTheHoist) {
  InternalErrors errors;
  // The returned text is not compared, but RunHoister still checks that the copy resolves after
  // the failed hoist. The call sits in an `else if` condition on purpose: that place has no room
  // before it, so the hoister needs its own rule for `if` statements.
  RunHoister(std::string(kH) + "fn f(a : i32) -> i32 {\n  if (a == 0) {\n    return 0;\n  } else if (h(a) == 1) {\n"
                                "    return 1;\n  }\n  return 2;\n}\n",
             [&](StatementHoister& hoister, const ShaderProgram& program, CloneContext& clone) {
               // Must be registered before the hoist, so that the hoister's rule is the second one
               // for this class and is the one refused.
               clone.ReplaceAll<AstIfStatement>([](const AstIfStatement*) -> const AstNode* { return nullptr; });
               const AstCallExpression* call = CallsOf(program, "h")[0];
               EXPECT_FALSE(hoister.HoistExpression(ValueOf(program, call), call, HoistKind::kLet, "c"));
             });
  // Exactly one error: the refusal must not set off further ones while the module is copied.
  ASSERT_EQ(errors.messages().size(), 1u);
  // The message has to name the node class on which the two rules meet.
  EXPECT_TRUE(Contains(errors.messages()[0], "AstIfStatement"));
}

}  // namespace
}  // namespace shc

/*
 * Builds small syntax trees by hand through ProgramBuilder and checks the ids, symbols, casts and
 * module lists that come out. A builder makes nodes bottom-up, so children exist before the
 * parents that take them, and declarations reach the module only through its Add calls. Moving the
 * builder into a ShaderProgram ends the building phase and carries the module and symbols along.
 * The last test swaps the process-wide internal error reporter for one that writes into a local
 * vector through g_reports, and puts the old one back at the end.
 */
#include "gtest/gtest.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/internal_error.h"

#include <string>
#include <vector>

namespace shc {
namespace {

// Makes a range on one line without a file. The end column is one past the last covered byte:
// At(1, 5, 1) runs from 1:5 to 1:6.
Source At(uint64_t line, uint64_t column, uint64_t length) {
  return Source{{{line, column}, {line, column + length}}, nullptr};
}

TEST(ProgramBuilderTest, IdentifiersShareSymbolsButNotNodes) {
  ProgramBuilder b;
  const AstIdentifier* first = b.Ident(At(1, 1, 1), "a");
  const AstIdentifier* second = b.Ident(At(1, 5, 1), "a");
  EXPECT_NE(first, second);
  EXPECT_EQ(first->symbol(), second->symbol());
  EXPECT_NE(first->node_id(), second->node_id());
  EXPECT_EQ(first->program_id(), b.program_id());
  EXPECT_EQ(first->symbol().program_id, b.program_id());
  EXPECT_EQ(second->source(), At(1, 5, 1));

  // Each builder numbers its nodes from 1, so a node id tells nodes apart only together with the
  // program id.
  ProgramBuilder other;
  EXPECT_NE(other.program_id(), b.program_id());
  EXPECT_EQ(other.Ident(At(1, 1, 1), "a")->node_id(), 1u);
}

TEST(ProgramBuilderTest, NodeIdsGrowInCreationOrder) {
  ProgramBuilder b;
  // a + b: the operands are made before the expression.
  const AstIdentifierExpression* lhs = b.Expr(At(1, 1, 1), "a");
  const AstIdentifierExpression* rhs = b.Expr(At(1, 5, 1), "b");
  const AstBinaryExpression* sum = b.Create<AstBinaryExpression>(At(1, 1, 5), BinaryOp::kAdd, lhs, rhs);
  // Expr with a name makes two nodes, the identifier and then the expression around it. Here a
  // gets 1 and 2, b gets 3 and 4, and the sum gets 5.
  EXPECT_LT(lhs->identifier()->node_id(), lhs->node_id());
  EXPECT_LT(lhs->node_id(), rhs->node_id());
  EXPECT_LT(rhs->node_id(), sum->node_id());
  EXPECT_EQ(sum->node_id(), b.last_node_id());
  EXPECT_EQ(b.last_node_id(), 5u);  // the first node got 1
  EXPECT_EQ(sum->lhs(), lhs);
  EXPECT_TRUE(IsArithmetic(sum->op()));
  EXPECT_FALSE(IsShortCircuit(sum->op()));
}

TEST(ProgramBuilderTest, TypesAreTemplatedIdentifierExpressions) {
  ProgramBuilder b;
  // array<vec4<f32>, 8>
  ExpressionList vec_args;
  // Types are built from the inside out, because the finished vec4<f32> expression is itself an
  // argument of array. The columns follow the text above: vec4 starts at 7, f32 at 12 and the 8 at
  // 18.
  vec_args.Push(b.Expr(At(1, 12, 3), "f32"));
  const AstIdentifierExpression* vec4 = b.Expr(b.TemplatedIdent(At(1, 7, 9), "vec4", std::move(vec_args)));
  ExpressionList array_args;
  array_args.Push(vec4);
  array_args.Push(b.Create<AstIntLiteral>(At(1, 18, 1), 8, IntSuffix::kNone));
  const AstIdentifierExpression* type = b.Expr(b.TemplatedIdent(At(1, 1, 19), "array", std::move(array_args)));
  EXPECT_TRUE(vec_args.IsEmpty());  // the creation took the list over

  // CastTo gives null for a node of another class, so each cast is asserted before its result is
  // dereferenced.
  const auto* array_ident = CastTo<AstTemplatedIdentifier>(type->identifier());
  ASSERT_NE(array_ident, nullptr);
  EXPECT_EQ(array_ident->symbol().name, "array");
  ASSERT_EQ(array_ident->arguments().size(), 2u);
  const auto* first = CastTo<AstIdentifierExpression>(array_ident->arguments()[0]);
  ASSERT_NE(first, nullptr);
  const auto* vec_ident = CastTo<AstTemplatedIdentifier>(first->identifier());
  ASSERT_NE(vec_ident, nullptr);
  EXPECT_EQ(vec_ident->symbol().name, "vec4");
  // A templated identifier still counts as a plain identifier, so code that handles AstIdentifier
  // also gets these nodes and must test for the templated class first if it cares.
  EXPECT_TRUE(IsInstanceOf<AstIdentifier>(vec_ident));
  EXPECT_TRUE(IsInstanceOf<AstLiteralExpression>(array_ident->arguments()[1]));
  EXPECT_TRUE(IsInstanceOf<AstExpression>(array_ident->arguments()[1]));
  EXPECT_FALSE(IsInstanceOf<AstStatement>(array_ident->arguments()[1]));
}

TEST(ProgramBuilderTest, DeclarationsLandInTheModuleInOrder) {
  ProgramBuilder b;
  ExtensionList extensions;
  extensions.Push(b.Create<AstExtension>(At(1, 8, 3), Extension::kF16));
  const AstEnable* enable = b.Create<AstEnable>(At(1, 1, 11), std::move(extensions));
  // Creating a node does not list it in the module; this separate call does.
  b.Module().AddEnable(enable);

  const AstIdentifier* name = b.Ident(At(2, 5, 1), "v");
  AttributeList var_attributes;
  var_attributes.Push(b.Create<AstGroupAttribute>(At(2, 1, 9), b.Create<AstIntLiteral>(At(2, 8, 1), 0, IntSuffix::kNone)));
  // The variable takes its source from its name, not from the whole declaration, which is what the
  // source comparison below relies on.
  const AstVar* var = b.Create<AstVar>(name->source(), name, b.Expr(At(2, 8, 3), "f32"), b.Expr(At(2, 4, 7), "private"),
                                       nullptr, nullptr, std::move(var_attributes));
  b.Module().AddGlobalVariable(var);

  AttributeList fn_attributes;
  fn_attributes.Push(b.Create<AstStageAttribute>(At(3, 1, 8), PipelineStage::kCompute));
  const AstIdentifier* fn_name = b.Ident(At(3, 13, 4), "main");
  const AstFunction* fn =
      b.Create<AstFunction>(fn_name->source(), fn_name, ParameterList{}, nullptr,
                            b.Create<AstBlockStatement>(At(3, 20, 2), StatementList{}, AttributeList{}),
                            std::move(fn_attributes), AttributeList{});
  b.Module().AddFunction(fn);

  // Enables, variables and functions share this one list, in the order of the Add calls. The
  // function is also kept in functions(), so it appears in both.
  const auto& globals = b.Module().global_declarations();
  ASSERT_EQ(globals.size(), 3u);
  EXPECT_EQ(globals[0], enable);
  EXPECT_EQ(globals[1], var);
  EXPECT_EQ(globals[2], fn);
  EXPECT_EQ(b.Module().functions().size(), 1u);
  EXPECT_TRUE(enable->HasExtension(Extension::kF16));
  EXPECT_EQ(var->source(), name->source());
  EXPECT_EQ(var->attributes().size(), 1u);
  EXPECT_STREQ(var->ClassName(), "AstVar");
  EXPECT_TRUE(IsInstanceOf<AstVariable>(var));
  EXPECT_EQ(fn->Stage(), PipelineStage::kCompute);
  EXPECT_EQ(ExtensionName(Extension::kF16), "f16");
  EXPECT_EQ(ParseExtension("f16"), Extension::kF16);
  EXPECT_EQ(ParseExtension("f64"), std::nullopt);

  // The move hands the tree over to the program, so everything read through b has to be checked
  // before this line.
  const ShaderProgram program(std::move(b));
  EXPECT_TRUE(program.IsValid());
  EXPECT_EQ(program.Module().global_declarations().size(), 3u);
  EXPECT_EQ(program.Symbols().Find("main").name, "main");
}

// Record receives nothing but the error, so the target vector has to be reachable from namespace
// scope. It must be set before Record is installed, since Record dereferences it without a check.
std::vector<std::string>* g_reports = nullptr;
void Record(const InternalCompilerError& error) { g_reports->push_back(error.Message()); }

// An if statement checks its parts as it is made; each bad part is one internal error and the node
// is still made.
TEST(IfStatementTest, CreationChecksItsParts) {
  std::vector<std::string> reports;
  g_reports = &reports;
  const InternalCompilerErrorReporter previous = SetInternalCompilerErrorReporter(&Record);
  ProgramBuilder b, other;
  const AstBlockStatement* body = b.Create<AstBlockStatement>(Source{}, StatementList{}, AttributeList{});
  const AstExpression* condition = b.Expr(Source{}, "c");

  // Both valid shapes stay silent: no else branch at all, and an else-if that ends in a plain
  // block. A null else therefore means "none" and is not a bad part.
  b.Create<AstIfStatement>(Source{}, condition, body, nullptr, AttributeList{});
  b.Create<AstIfStatement>(Source{}, condition, body,
                           b.Create<AstIfStatement>(Source{}, condition, body, body, AttributeList{}), AttributeList{});
  EXPECT_TRUE(reports.empty());

  // Four bad parts in one creation: null condition, null body, a return statement as the else
  // branch, and a null attribute. The check does not stop at the first, and the comparison below
  // also fixes the order of the messages.
  const AstIfStatement* made = b.Create<AstIfStatement>(
      Source{}, nullptr, nullptr, b.Create<AstReturnStatement>(Source{}, nullptr), AttributeList{nullptr});
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "if without a condition", "if without a body",
                         "the else branch of an if must be an if statement or a block statement",
                         "null if attribute"}));
  EXPECT_EQ(reports[0].size(), 22u);
  EXPECT_EQ(reports[1].size(), 17u);
  EXPECT_EQ(reports[2].size(), 69u);

  // Cleared so that the count below covers this creation alone. The condition is a proper
  // expression but belongs to the other builder, so the program id is the one thing wrong with it.
  reports.clear();
  b.Create<AstIfStatement>(Source{}, other.Expr(Source{}, "c"), body, nullptr, AttributeList{});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("of program"), std::string::npos);

  // The old reporter goes back in before g_reports is cleared, so that Record is not left
  // installed with a null target.
  SetInternalCompilerErrorReporter(previous);
  g_reports = nullptr;
}

}  // namespace
}  // namespace shc

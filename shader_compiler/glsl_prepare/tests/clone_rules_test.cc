// Replace-by-class rules and list builders on a clone context.

#include <gtest/gtest.h>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

TEST(CloneRulesTest, OverlappingClassesAreRefused) {
  InternalErrors errors;
  ProgramBuilder b;
  CloneContext ctx(&b);
  EXPECT_TRUE(ctx.ReplaceAll<AstFunction>([](const AstFunction*) -> const AstNode* { return nullptr; }));
  EXPECT_TRUE(ctx.ReplaceAll<AstCallExpression>([](const AstCallExpression*) -> const AstNode* { return nullptr; }));
  EXPECT_TRUE(ctx.ReplaceAll<AstVar>([](const AstVar*) -> const AstNode* { return nullptr; }));
  EXPECT_TRUE(errors.messages().empty());
  // A base of an earlier rule's class, and the same class again.
  EXPECT_FALSE(ctx.ReplaceAll<AstVariable>([](const AstVariable*) -> const AstNode* { return nullptr; }));
  EXPECT_FALSE(ctx.ReplaceAll<AstFunction>([](const AstFunction*) -> const AstNode* { return nullptr; }));
  ASSERT_EQ(errors.messages().size(), 2u);
  EXPECT_NE(errors.messages()[0].find("AstVariable"), std::string::npos) << errors.messages()[0];
  EXPECT_NE(errors.messages()[0].find("AstVar"), std::string::npos) << errors.messages()[0];
}

TEST(CloneRulesTest, RulesApplyAndBackBuildersKeepTheirOrder) {
  PassInput input("fn g(x : i32) -> i32 { return x; }\nfn f() { let a = g(1); }\n");
  ProgramBuilder b;
  CloneContext ctx(&b);
  ctx.CloneSymbolsOf(input.program->Symbols());
  int functions = 0;
  AddReplaceRule<AstFunction>(ctx, [&](const AstFunction*) -> const AstNode* {
    ++functions;
    return nullptr;
  });
  // Every call of g passes 2 in place of its argument.
  AddReplaceRule<AstCallExpression>(ctx, [&](const AstCallExpression* call) -> const AstNode* {
    ExpressionList arguments;
    arguments.Push(b.Create<AstIntLiteral>(Source{}, 2, IntSuffix::kNone));
    return b.Create<AstCallExpression>(call->source(), ctx.Clone(call->target()), std::move(arguments));
  });
  const AstFunction* f = input.program->Module().functions()[1];
  for (const char* name : {"first", "second"}) {
    AddInsertBackBuilder(ctx, f->body()->statements(), [&b, name]() -> const AstNode* {
      return b.Create<AstVariableDeclStatement>(
          Source{}, b.Create<AstLet>(Source{}, b.Ident(Source{}, name), nullptr,
                                     b.Create<AstIntLiteral>(Source{}, 0, IntSuffix::kNone)));
    });
  }
  AddInsertFrontBuilder(ctx, f->body()->statements(), [&b]() -> const AstNode* {
    return b.Create<AstVariableDeclStatement>(
        Source{}, b.Create<AstLet>(Source{}, b.Ident(Source{}, "front"), nullptr,
                                   b.Create<AstIntLiteral>(Source{}, 0, IntSuffix::kNone)));
  });
  ctx.CloneModule(input.program->Module());
  EXPECT_EQ(functions, 2);
  const ShaderProgram out(std::move(b));
  EXPECT_EQ(wgsl::GenerateWgsl(out).wgsl,
            "fn g(x : i32) -> i32 {\n  return x;\n}\n\n"
            "fn f() {\n  let front = 0;\n  let a = g(2);\n  let first = 0;\n  let second = 0;\n}\n");
}

}  // namespace
}  // namespace shc

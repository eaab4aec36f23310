// Per-node rules, class rules and list edits registered on a clone context, and the callable they
// are held in. This program counts heap allocations, so it runs in a test binary of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/small_function.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace {
std::atomic<size_t> g_allocations{0};
}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler pairs the `new` expressions with this `free`.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace shc {
namespace {

// `fn f() { a = 1; b = 2; c = 3; }`, resolved.
struct Body {
  Body() : input("var<private> a : i32;\nvar<private> b : i32;\nvar<private> c : i32;\nfn f() { a = 1; b = 2; c = 3; }\n") {}
  const AstFunction* function() const { return input.program->Module().functions()[0]; }
  std::span<const AstStatement* const> statements() const { return function()->body()->statements(); }
  // Nine distinct nodes: the three statements, each followed by its two operands.
  std::vector<const AstNode*> Nodes() const {
    std::vector<const AstNode*> nodes;
    for (const AstStatement* s : statements()) {
      const auto* assign = CastTo<AstAssignmentStatement>(s);
      nodes.insert(nodes.end(), {s, assign->lhs(), assign->rhs()});
    }
    return nodes;
  }
  PassInput input;
};

const AstStatement* Assign(ProgramBuilder& b, const char* name, int64_t value) {
  return b.Create<AstAssignmentStatement>(Source{}, b.Expr(Source{}, name),
                                          b.Create<AstIntLiteral>(Source{}, value, IntSuffix::kNone));
}

// The assigned names of a block, "?" for other statements.
std::vector<std::string> Names(const AstBlockStatement* block) {
  std::vector<std::string> names;
  for (const AstStatement* s : block->statements()) {
    const auto* assign = CastTo<AstAssignmentStatement>(s);
    const auto* lhs = assign ? CastTo<AstIdentifierExpression>(assign->lhs()) : nullptr;
    names.push_back(lhs ? std::string(lhs->identifier()->symbol().name) : "?");
  }
  return names;
}

TEST(CloneRegistrationTest, NodeRulesOverwriteOrRetain) {
  Body f;
  ProgramBuilder b;
  CloneContext ctx(&b, f.input.program->program_id());
  const AstStatement* first = f.statements()[0];
  EXPECT_EQ(ctx.ReplaceNode(first, Assign(b, "x", 1)), HashMapAction::kAdded);
  EXPECT_EQ(ctx.ReplaceNode(first, Assign(b, "y", 1)), HashMapAction::kOverwritten);
  EXPECT_EQ(ctx.node_rules().Count(), 1u);

  const AstStatement* second = f.statements()[1];
  CloneContext::NodeBuilder keep = [&b] { return static_cast<const AstNode*>(Assign(b, "k", 2)); };
  CloneContext::NodeRuleResult added = ctx.AddNodeRule(second, std::move(keep));
  EXPECT_EQ(added.action, HashMapAction::kAdded);
  CloneContext::NodeBuilder other = [&b] { return static_cast<const AstNode*>(Assign(b, "o", 2)); };
  CloneContext::NodeRuleResult retained = ctx.AddNodeRule(second, std::move(other));
  EXPECT_EQ(retained.action, HashMapAction::kRetained);
  EXPECT_TRUE(static_cast<bool>(other)) << "a retained call leaves the builder with its caller";
  EXPECT_EQ(ctx.node_rules().Count(), 2u);

  EXPECT_EQ(Names(ctx.Clone(f.function()->body())), (std::vector<std::string>{"y", "k", "c"}));
}

// A statement's rule wraps a copy of the statement itself in a block; its operand's rule still
// applies inside that copy.
TEST(CloneRegistrationTest, CloneSkippingOwnRuleKeepsTheChildrensRules) {
  Body f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  ctx.CloneSymbolsOf(f.input.program->Symbols());
  const auto* first = CastTo<AstAssignmentStatement>(f.statements()[0]);
  const AstNode* seven = b.Create<AstIntLiteral>(Source{}, 7, IntSuffix::kNone);
  ctx.ReplaceNode(first->rhs(), seven);
  ctx.Replace(first, [&ctx, &b, first]() -> const AstNode* {
    StatementList inner;
    inner.Push(ctx.CloneSkippingOwnRule(static_cast<const AstStatement*>(first)));
    return b.Create<AstBlockStatement>(Source{}, std::move(inner), AttributeList{});
  });
  const AstBlockStatement* body = ctx.Clone(f.function()->body());
  const auto* block = CastTo<AstBlockStatement>(body->statements()[0]);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Names(block), (std::vector<std::string>{"a"}));
  EXPECT_EQ(CastTo<AstAssignmentStatement>(block->statements()[0])->rhs(), seven);
}

TEST(CloneRegistrationTest, NinthNodeRuleGrowsTheTableAndKeepsEveryRule) {
  Body f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  const std::vector<const AstNode*> nodes = f.Nodes();
  ASSERT_EQ(nodes.size(), 9u);
  std::vector<const AstNode*> replacements;
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(ctx.node_rules().SlotCount(), 12u) << "before rule " << i + 1;
    replacements.push_back(b.Create<AstBoolLiteral>(Source{}, i % 2 == 0));
    EXPECT_EQ(ctx.ReplaceNode(nodes[i], replacements.back()), HashMapAction::kAdded);
  }
  EXPECT_EQ(ctx.node_rules().SlotCount(), 27u);
  EXPECT_EQ(ctx.node_rules().Count(), 9u);
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(ctx.CloneNode(nodes[i]), replacements[i]) << "rule " << i + 1;
  }
}

TEST(CloneRegistrationTest, ClassRulesOverlappingEitherWayAreRefused) {
  InternalErrors errors;
  ProgramBuilder b;
  CloneContext ctx(&b);
  auto none = [](const AstNode*) -> const AstNode* { return nullptr; };
  EXPECT_TRUE(ctx.ReplaceAll<AstVariable>(none));
  // A class derived from the earlier rule's class.
  EXPECT_FALSE(ctx.ReplaceAll<AstVar>(none));
  EXPECT_EQ(ctx.class_rule_count(), 1u);
  ASSERT_EQ(errors.messages().size(), 1u);
  const std::string& message = errors.messages()[0];
  const size_t derived = message.find("AstVar ");
  const size_t base = message.find("AstVariable");
  EXPECT_NE(derived, std::string::npos) << message;
  EXPECT_NE(base, std::string::npos) << message;
  EXPECT_LT(derived, base) << "the new class is named first: " << message;
}

TEST(CloneRegistrationTest, NullClassRuleResultLetsTheNodeCopyItself) {
  Body f;
  InternalErrors errors;
  ProgramBuilder b;
  CloneContext ctx(&b);
  ctx.CloneSymbolsOf(f.input.program->Symbols());
  int first_calls = 0;
  int later_calls = 0;
  ctx.ReplaceAll<AstIntLiteral>([&](const AstIntLiteral*) -> const AstNode* {
    ++first_calls;
    return nullptr;
  });
  ctx.ReplaceAll<AstAssignmentStatement>([&](const AstAssignmentStatement*) -> const AstNode* { return nullptr; });
  // Would match the literals too, but is refused as overlapping, so it is never asked.
  EXPECT_FALSE(ctx.ReplaceAll<AstExpression>([&](const AstExpression*) -> const AstNode* {
    ++later_calls;
    return b.Create<AstBoolLiteral>(Source{}, false);
  }));
  EXPECT_EQ(errors.messages().size(), 1u);
  EXPECT_EQ(ctx.class_rule_count(), 2u);
  const AstBlockStatement* body = ctx.Clone(f.function()->body());
  EXPECT_EQ(first_calls, 3);
  EXPECT_EQ(later_calls, 0);
  EXPECT_EQ(Names(body), (std::vector<std::string>{"a", "b", "c"}));
  const auto* literal = CastTo<AstIntLiteral>(CastTo<AstAssignmentStatement>(body->statements()[2])->rhs());
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->value(), 3);
}

TEST(CloneRegistrationTest, AnchoredInsertsCheckTheAnchorAndKeepCallOrder) {
  Body f;
  ProgramBuilder b;
  CloneContext ctx(&b, f.input.program->program_id());
  ctx.CloneSymbolsOf(f.input.program->Symbols());
  const auto list = f.statements();
  {
    InternalErrors errors;
    // The function's body block is not an element of its own statement list.
    EXPECT_FALSE(ctx.InsertBefore(list, f.function()->body(), Assign(b, "n", 0)));
    EXPECT_FALSE(ctx.InsertAfter(list, f.function()->body(), Assign(b, "n", 0)));
    // A destination node as the anchor, a source node as the inserted one.
    EXPECT_FALSE(ctx.InsertBefore(list, Assign(b, "n", 0), Assign(b, "n", 0)));
    EXPECT_FALSE(ctx.InsertBefore(list, list[1], list[0]));
    EXPECT_EQ(errors.messages().size(), 4u);
  }
  EXPECT_TRUE(ctx.InsertBefore(list, list[1], Assign(b, "p", 0)));
  EXPECT_TRUE(ctx.InsertBefore(list, list[1], Assign(b, "q", 0)));
  EXPECT_TRUE(ctx.InsertBefore(list, list[1], Assign(b, "r", 0)));
  EXPECT_TRUE(ctx.InsertAfter(list, list[2], Assign(b, "z", 0)));
  ctx.InsertFront(list, [&b] { return static_cast<const AstNode*>(Assign(b, "f1", 0)); });
  ctx.InsertFront(list, [&b] { return static_cast<const AstNode*>(Assign(b, "f2", 0)); });
  EXPECT_EQ(Names(ctx.Clone(f.function()->body())),
            (std::vector<std::string>{"f1", "f2", "a", "p", "q", "r", "b", "c", "z"}));
}

// Empty lists are keyed apart: an insert into one empty parameter list stays there.
TEST(CloneRegistrationTest, EmptyListsHaveTheirOwnEdits) {
  PassInput input("fn g() {}\nfn h() {}\n");
  const AstFunction* g = input.program->Module().functions()[0];
  const AstFunction* h = input.program->Module().functions()[1];
  ASSERT_TRUE(g->parameters().empty() && h->parameters().empty());
  EXPECT_NE(g->parameters().data(), h->parameters().data());
  ProgramBuilder b;
  CloneContext ctx(&b);
  ctx.CloneSymbolsOf(input.program->Symbols());
  ctx.InsertBack(g->parameters(), [&b]() -> const AstNode* {
    return b.Create<AstParameter>(Source{}, b.Ident(Source{}, "p"), b.Expr(Source{}, "i32"), AttributeList{});
  });
  EXPECT_EQ(ctx.Clone(g)->parameters().size(), 1u);
  EXPECT_EQ(ctx.Clone(h)->parameters().size(), 0u);
}

// Front and back inserts into the empty bodies of two functions of a module: each lands in its
// own body, and the copy resolves (its dependency scan walks what was inserted).
TEST(CloneRegistrationTest, InsertsIntoEmptyBodiesOfAModuleResolve) {
  PassInput input("var<private> a : i32;\nvar<private> b : i32;\nfn g() {}\nfn h() {}\n");
  const AstFunction* g = input.program->Module().functions()[0];
  const AstFunction* h = input.program->Module().functions()[1];
  ASSERT_TRUE(g->body()->statements().empty() && h->body()->statements().empty());
  ProgramBuilder b;
  CloneContext ctx(&b);
  ctx.CloneSymbolsOf(input.program->Symbols());
  ctx.InsertFront(g->body()->statements(), [&b] { return static_cast<const AstNode*>(Assign(b, "a", 1)); });
  ctx.InsertBack(h->body()->statements(), [&b] { return static_cast<const AstNode*>(Assign(b, "b", 2)); });
  ctx.InsertFront(h->body()->statements(), [&b] { return static_cast<const AstNode*>(Assign(b, "a", 3)); });
  ctx.CloneModule(input.program->Module());
  ASSERT_TRUE(ResolveProgram(b)) << FormatDiagnostics(b.Diagnostics());
  const ShaderProgram copy(std::move(b));
  ASSERT_EQ(copy.Module().functions().size(), 2u);
  EXPECT_EQ(Names(copy.Module().functions()[0]->body()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Names(copy.Module().functions()[1]->body()), (std::vector<std::string>{"a", "b"}));
}

TEST(CloneRegistrationTest, OnePointerClosuresAllocateNothing) {
  Body f;
  ProgramBuilder b;
  CloneContext ctx(&b);
  const std::vector<const AstNode*> nodes = f.Nodes();
  const AstNode* made = Assign(b, "m", 0);
  const auto list = f.statements();
  const size_t before = g_allocations.load();
  for (size_t i = 0; i < 8; ++i) ctx.ReplaceNode(nodes[i], made);
  ctx.InsertFront(list, [made] { return made; });
  ctx.InsertBack(list, [made] { return made; });
  ctx.InsertBefore(list, list[1], [made] { return made; });
  ctx.InsertAfter(list, list[2], [made] { return made; });
  EXPECT_EQ(g_allocations.load() - before, 0u);
}

TEST(SmallFunctionTest, SwapMovesAndTargetQuery) {
  int x = 1;
  int y = 2;
  auto small_a = [&x] { return x; };
  auto small_b = [&y] { return y * 10; };
  struct Large {
    int operator()() const { return static_cast<int>(values[0] + values[3]); }
    int64_t values[4];
  };
  using Fn = SmallFunction<int()>;
  // Every pairing of inline and heap callables, both ways.
  struct Case {
    Fn a;
    Fn b;
    int a_value;
    int b_value;
  };
  std::vector<Case> cases;
  cases.push_back({Fn(small_a), Fn(small_b), 1, 20});
  cases.push_back({Fn(small_a), Fn(Large{{5, 0, 0, 6}}), 1, 11});
  cases.push_back({Fn(Large{{5, 0, 0, 6}}), Fn(small_b), 11, 20});
  cases.push_back({Fn(Large{{1, 0, 0, 1}}), Fn(Large{{5, 0, 0, 6}}), 2, 11});
  cases.push_back({Fn(small_a), Fn(), 1, -1});
  for (Case& c : cases) {
    const bool a_heap = c.a.IsHeapAllocated();
    const bool b_heap = c.b.IsHeapAllocated();
    const size_t before = g_allocations.load();
    SwapCallables(c.a, c.b);
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_EQ(c.a.IsHeapAllocated(), b_heap);
    EXPECT_EQ(c.b.IsHeapAllocated(), a_heap);
    if (c.b_value >= 0) { EXPECT_EQ(c.a(), c.b_value); }
    EXPECT_EQ(c.b(), c.a_value);
  }
  Fn held(small_a);
  EXPECT_NE(held.Target<decltype(small_a)>(), nullptr);
  EXPECT_EQ(held.Target<decltype(small_b)>(), nullptr);
  EXPECT_EQ(held.TargetType(), CallableTypeOf<decltype(small_a)>());
  Fn moved(std::move(held));
  EXPECT_FALSE(static_cast<bool>(held));  // NOLINT: a moved-from callable is empty
  EXPECT_EQ(moved(), 1);
  Fn large(Large{{2, 0, 0, 3}});
  ASSERT_NE(large.Target<Large>(), nullptr);
  EXPECT_EQ(large.Target<Large>()->values[3], 3);
}

}  // namespace
}  // namespace shc

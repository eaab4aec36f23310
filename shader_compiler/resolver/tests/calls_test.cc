// Calls, builtins, constructors, accessors, constant assertions, the call rules and the alias
// analysis of pointer arguments, resolved as whole programs.

#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// The first syntax node of class T that starts at line:column.
template <typename T>
const T* NodeAt(const Program& p, uint64_t line, uint64_t column) {
  // Nodes are visited in the builder's own order, so if two nodes of the class start at the same
  // place, the one with the lower index is returned.
  for (size_t i = 0; i < p.parsed.builder->NodeCount(); ++i) {
    const AstNode* node = p.parsed.builder->NodeAt(i);
    // Only the exact class matches; a node of a derived class at the same position is passed over.
    if (IsExactClass<T>(node) && node->source().range.begin == SourceLocation{line, column}) {
      return static_cast<const T*>(node);
    }
  }
  // This marks the test as failed but does not stop it, and the caller still receives null.
  ADD_FAILURE() << "no " << T::kClassInfo.name << " at " << line << ":" << column;
  return nullptr;
}

// The semantic node of class S made for a syntax node at line:column, under any load or
// materialization recorded over it.
template <typename S>
const S* SemanticAt(const Program& p, uint64_t line, uint64_t column) {
  // Several syntax nodes can start at one position: in "max(1.0, x)" the call and the name it
  // calls share a column. The search therefore goes on past nodes whose semantic node is of
  // another class.
  for (size_t i = 0; i < p.parsed.builder->NodeCount(); ++i) {
    const AstNode* candidate = p.parsed.builder->NodeAt(i);
    if (candidate->source().range.begin != SourceLocation{line, column}) continue;
    const SemanticNode* semantic = p.parsed.builder->Semantics().Get(candidate);
    // Wrappers can be stacked, so they are peeled until neither kind is left. In "let b = v[1];"
    // this leads from the load to the index accessor, whose type is still a reference.
    for (;;) {
      if (const auto* load = CastTo<SemanticLoad>(semantic)) {
        semantic = load->reference;
      } else if (const auto* materialized = CastTo<SemanticMaterialize>(semantic)) {
        semantic = materialized->expression;
      } else {
        break;
      }
    }
    if (const auto* found = CastTo<S>(semantic)) return found;
  }
  // Unlike NodeAt, a miss is not reported here, so tests have to check the result for null before
  // they use it.
  return nullptr;
}

// A program and the complete list of messages it must give, notes included. An empty list means
// that it must resolve without messages.
struct ErrorCase {
  std::string source;
  Texts errors;
};

// Lists are compared whole, so an extra message, a missing note or a changed order fails the case.
// The trace prints the source of the failing program, and the remaining cases still run.
void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.source);
    Program p(c.source);
    EXPECT_EQ(p.errors(), c.errors);
  }
}

// Constructors without a template argument take the element type from their arguments. Nothing
// here asks for a concrete type, so the integers stay abstract-int and the floats abstract-float.
TEST(CallTest, InferredArrayAndVectorConstructors) {
  Program p("const a = array(1, 2, 3);\nconst v = vec3(1.0, 2.0, 3.0);");
  EXPECT_EQ(p.errors(), Texts{});
  const auto* array = SemanticAt<SemanticCall>(p, 1, 11);
  ASSERT_NE(array, nullptr);
  const auto* array_type = CastTo<ArrayType>(array->type);
  ASSERT_NE(array_type, nullptr);
  EXPECT_TRUE(IsExactClass<AbstractIntType>(array_type->element()));
  EXPECT_EQ(array_type->ConstantCount(), 3u);
  const auto* call = NodeAt<AstCallExpression>(p, 1, 11);
  // The name being called must carry the inferred type too, not the bare "array" that stands in
  // the source.
  EXPECT_EQ(p.parsed.builder->Semantics().GetAs<SemanticTypeExpression>(call->target())->type, array->type);

  const auto* vector = SemanticAt<SemanticCall>(p, 2, 11);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->type->TypeDisplayName(), "vec3<abstract-float>");
  EXPECT_NE(vector->value, nullptr);
  const auto* vector_call = NodeAt<AstCallExpression>(p, 2, 11);
  EXPECT_EQ(p.parsed.builder->Semantics().GetAs<SemanticTypeExpression>(vector_call->target())->type, vector->type);
}

// The entry point e calls b directly and a only through b, and both must appear in its list, the
// direct callee first. In the other direction, a and b each know e as an entry point that reaches
// them.
TEST(CallTest, CalleesAndEntryPointsAreRecordedTransitively) {
  Program p("var<private> g: i32;\nfn a() { g = 1; }\nfn b() { a(); }\n@compute @workgroup_size(1) fn e() { b(); }");
  EXPECT_EQ(p.errors(), Texts{});
  const SemanticFunction* a = p.Function(0);
  const SemanticFunction* b = p.Function(1);
  const SemanticFunction* e = p.Function(2);
  ASSERT_TRUE(a && b && e);
  EXPECT_EQ(e->called_functions, (std::vector<const SemanticFunction*>{b, a}));
  EXPECT_EQ(a->ancestor_entry_points, (std::vector<const SemanticFunction*>{e}));
  EXPECT_EQ(b->ancestor_entry_points, (std::vector<const SemanticFunction*>{e}));
  // The global is used by a alone, so e sees it in the transitive list while its direct list stays
  // empty.
  EXPECT_EQ(e->transitively_referenced_globals.size(), 1u);
  EXPECT_TRUE(e->directly_referenced_globals.empty());
}

// The names of declarations, in list order.
template <typename List>
Texts NamesOf(const List& list) {
  Texts names;
  for (const auto* item : list) names.push_back(SymbolName(item->declaration->name()->symbol()));
  return names;
}

// A call appends the callee first and then the callee's own list, skipping what is already there.
// For x, g1 comes from its body, g2 from a, g4 from its body again, nothing new from b, and g3
// from c, which gives g1, g2, g4, g3.
TEST(CallTest, CalleeListsMergeEachEntryOnceInFirstUseOrder) {
  // x's own uses land between the merges of its callees' lists; y is resolved between x and z.
  Program p(
      "var<private> g1: i32;\nvar<private> g2: i32;\nvar<private> g3: i32;\nvar<private> g4: i32;\n"
      "fn a() { g2 = 1; }\n"
      "fn b() { g4 = 1; g1 = 1; }\n"
      "fn c() { a(); g3 = 1; }\n"
      "fn x() { g1 = 1; a(); g4 = 2; b(); c(); a(); }\n"
      "fn y() { c(); b(); }\n"
      "fn z() { y(); x(); c(); g2 = 3; }\n"
      "@compute @workgroup_size(1) fn e() { z(); a(); }");
  EXPECT_EQ(p.errors(), Texts{});
  struct Case {
    // The index counts functions in declaration order from 0, so 2 is c, 3 is x, 4 is y, 5 is z
    // and 6 is the entry point e.
    size_t function;
    Texts called;
    Texts globals;
  };
  const Case cases[] = {
      {2, {"a"}, {"g2", "g3"}},
      {3, {"a", "b", "c"}, {"g1", "g2", "g4", "g3"}},
      {4, {"c", "a", "b"}, {"g2", "g3", "g4", "g1"}},
      {5, {"y", "c", "a", "b", "x"}, {"g2", "g3", "g4", "g1"}},
      {6, {"z", "y", "c", "a", "b", "x"}, {"g2", "g3", "g4", "g1"}},
  };
  for (const Case& c : cases) {
    // The trace shows the function index, as the expected lists alone would not tell the cases
    // apart.
    SCOPED_TRACE(c.function);
    const SemanticFunction* function = p.Function(c.function);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(NamesOf(function->called_functions), c.called);
    EXPECT_EQ(NamesOf(function->transitively_referenced_globals), c.globals);
  }
}

// Every function in the chain calls the one before it, so the list of the last one holds all the
// others, and the stage error has to be explained by one note per function.
TEST(CallTest, LongCallChainKeepsItsListsAndCallPathNotes) {
  // f0 uses a builtin the fragment stage lacks, 5,000 calls below the entry point.
  constexpr int kChain = 5000;
  std::string text = "var<private> g: i32;\nfn f0() { workgroupBarrier(); g = 1; }\n";
  for (int i = 1; i < kChain; ++i) {
    text += "fn f" + std::to_string(i) + "() { f" + std::to_string(i - 1) + "(); }\n";
  }
  text += "@fragment fn main() { f" + std::to_string(kChain - 1) + "(); }\n";
  Program p(text);
  // The error itself is placed at the builtin call in f0. The notes then climb from f0 to f4999
  // and end at the entry point.
  Texts expected = {"2:11: built-in cannot be used by fragment pipeline stage"};
  for (int i = 0; i < kChain; ++i) {
    expected.push_back(std::to_string(i + 2) + ":1: note: called by function 'f" + std::to_string(i) + "'");
  }
  expected.push_back(std::to_string(kChain + 2) + ":11: note: called by entry point 'main'");
  EXPECT_EQ(p.errors(), expected);

  const SemanticFunction* last = p.Function(kChain - 1);
  ASSERT_NE(last, nullptr);
  // The last function is f4999, and its list runs from its direct callee down to f0: entry 0 is
  // f4998 and entry 4998 is f0.
  ASSERT_EQ(last->called_functions.size(), static_cast<size_t>(kChain - 1));
  for (int i = 0; i < kChain - 1; ++i) EXPECT_EQ(last->called_functions[i], p.Function(kChain - 2 - i));
  EXPECT_EQ(NamesOf(last->transitively_referenced_globals), Texts{"g"});
}

// Covers argument count and type, forbidden call targets and missing results. When no common
// element type exists, the notes name two clashing arguments and skip the agreeing one: for u32,
// u32, i32 they name 0 and 2. Those notes count arguments from 0, while the mismatch message for a
// user function counts from 1.
TEST(CallTest, CallErrors) {
  ExpectErrors({
      {"const a = array(1u, 2i);",
       {"1:11: cannot infer common array element type from constructor arguments",
        "1:17: note: argument 0 is of type 'u32'", "1:21: note: argument 1 is of type 'i32'"}},
      {"const x = 1u;\nconst y = 2u;\nconst z = 3i;\nconst a = array(x, y, z);",
       {"4:11: cannot infer common array element type from constructor arguments",
        "4:17: note: argument 0 is of type 'u32'", "4:23: note: argument 2 is of type 'i32'"}},
      {"fn f() { var x = 1; let y = x(); }",
       {"1:29: var 'x' cannot be used as a call target", "1:10: note: var 'x' declared here"}},
      {"fn g(a: i32, b: i32, c: i32) {}\nfn f() { g(1, 2); }",
       {"2:10: too few arguments in call to 'g', expected 3, got 2"}},
      {"fn g(a: i32) {}\nfn f() { g(1, 2); }", {"2:10: too many arguments in call to 'g', expected 1, got 2"}},
      {"fn g(a: i32) {}\nfn f() { g(1.5f); }",
       {"2:12: type mismatch for argument 1 in call to 'g', expected 'i32', got 'f32'"}},
      {"fn g() -> i32 { return 1; }\nconst c = g();", {"2:11: functions cannot be called at module-scope"}},
      {"@compute @workgroup_size(1) fn e() {}\nfn f() { e(); }",
       {"2:10: entry point functions cannot be the target of a function call"}},
      {"fn g() {}\nfn f() { let x = g(); }", {"2:18: function 'g' does not return a value"}},
      {"const h = f16(1.0);", {"1:11: f16 type used without 'f16' extension enabled"}},
  });
}

// Call targets are compared by pointer, so equal signatures must yield the very same object. In a
// and b the literal 1.0 becomes f32 to match x, so they share one target; c uses i32 and gets
// another.
TEST(BuiltinCallTest, TargetsAreSharedPerSignature) {
  Program p(
      "fn f() {\n  var x = 1.0;\n  let a = max(1.0, x);\n  let b = max(1.0, x);\n  let c = max(1i, 2i);\n"
      "  let d = array<f32, 3>(1.0, 2.0, 3.0);\n  let e = array<f32, 3>(x, x, x);\n  let g = array<f32, 3>(4.0, 5.0, 6.0);\n}");
  EXPECT_EQ(p.errors(), Texts{});
  const auto* a = SemanticAt<SemanticCall>(p, 3, 11);
  const auto* b = SemanticAt<SemanticCall>(p, 4, 11);
  const auto* c = SemanticAt<SemanticCall>(p, 5, 11);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->target, b->target);
  EXPECT_NE(a->target, c->target);
  // Three calls to max were made through two distinct targets. The array constructors on the later
  // lines count in neither number.
  EXPECT_EQ(p.Function(0)->called_builtins.size(), 2u);
  EXPECT_EQ(p.Function(0)->builtin_calls.size(), 3u);

  const auto* d = SemanticAt<SemanticCall>(p, 6, 11);
  const auto* e = SemanticAt<SemanticCall>(p, 7, 11);
  const auto* g = SemanticAt<SemanticCall>(p, 8, 11);
  ASSERT_TRUE(d && e && g);
  const auto* target = CastTo<SemanticValueConstructor>(d->target);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->parameters.size(), 3u);
  for (const ShaderType* parameter : target->parameters) EXPECT_TRUE(IsExactClass<F32Type>(parameter));
  // The arguments of d and g differ in value but agree in type and stage, and that is enough to
  // share the constructor target.
  EXPECT_EQ(d->target, g->target);
  EXPECT_NE(d->target, e->target);  // a runtime stage is another shape
  EXPECT_EQ(e->stage, EvaluationStage::kRuntime);
}

// The second sin stands to the right of "false &&", so it is resolved and typed but not evaluated:
// its stage says so and it has no value. The first one shows that the same call is otherwise
// folded to a constant.
TEST(BuiltinCallTest, ConstantEvaluationOutsideSkippedOperands) {
  Program p("const s = sin(1.0);\nconst t = false && (sin(1.0) > 0.0);");
  EXPECT_EQ(p.errors(), Texts{});
  const auto* s = SemanticAt<SemanticCall>(p, 1, 11);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->stage, EvaluationStage::kConstant);
  EXPECT_NE(s->value, nullptr);
  const auto* t = SemanticAt<SemanticCall>(p, 2, 21);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->stage, EvaluationStage::kNotEvaluated);
  EXPECT_EQ(t->value, nullptr);
}

constexpr const char* kTextures =
    "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
    "@group(0) @binding(2) var st: texture_storage_2d<rgba8unorm, write>;\n";

// Two samples through the same texture and sampler leave one entry, and textureDimensions, which
// takes no sampler, adds none here. The offset vec2(-8, 7) uses both ends of the permitted range
// and must be accepted.
TEST(BuiltinCallTest, TextureSamplerPairs) {
  Program p(std::string(kTextures) +
            "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
            "  let a = textureDimensions(st);\n  let b = textureSample(t, s, uv);\n"
            "  return textureSample(t, s, uv, vec2(-8, 7));\n}");
  EXPECT_EQ(p.errors(), Texts{});
  ASSERT_NE(p.Function(0), nullptr);
  const auto& pairs = p.Function(0)->texture_sampler_uses;
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(SymbolName(pairs[0].texture->declaration->name()->symbol()), "t");
  EXPECT_EQ(SymbolName(pairs[0].sampler->declaration->name()->symbol()), "s");
}

// A call adds the callee's uses with its parameters replaced by what the call passes.
TEST(BuiltinCallTest, TextureSamplerUsesOfCallees) {
  // In f the pair is made of its own parameters. In main the first call turns tex/smp into t/s,
  // and the second turns it into t2/s. The textureLoad on the global t2 comes along with both
  // calls but is listed once.
  Program p(std::string(kTextures) +
            "@group(0) @binding(3) var t2: texture_2d<f32>;\n"
            "fn f(tex: texture_2d<f32>, smp: sampler, uv: vec2<f32>) -> vec4<f32> {\n"
            "  return textureSample(tex, smp, uv) + textureLoad(t2, vec2(0), 0);\n}\n"
            "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
            "  return f(t, s, uv) + f(t2, s, uv);\n}");
  EXPECT_EQ(p.errors(), Texts{});
  auto names = [](const SemanticFunction* function) {
    std::vector<std::string> out;
    for (const auto& use : function->texture_sampler_uses) {
      out.push_back(SymbolName(use.texture->declaration->name()->symbol()) + "/" +
                    (use.sampler ? SymbolName(use.sampler->declaration->name()->symbol()) : "-"));
    }
    return out;
  };
  ASSERT_NE(p.Function(0), nullptr);
  ASSERT_NE(p.Function(1), nullptr);
  EXPECT_EQ(names(p.Function(0)), (Texts{"tex/smp", "t2/-"}));
  EXPECT_EQ(names(p.Function(1)), (Texts{"t/s", "t2/-", "t2/s"}));
  // Calls are counted one by one, even when they go to the same function.
  EXPECT_EQ(p.Function(1)->user_calls.size(), 2u);
}

// Checks limits on constant arguments, unused results and pointer arguments. The result of a
// builtin such as max must be used, while that of a user function may be dropped unless it is
// marked @must_use. A pointer to a whole variable can be passed, but one to a member of it cannot.
TEST(CallRuleTest, BuiltinArgumentsAndResults) {
  const std::string fragment = std::string(kTextures) +
                               "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n  ";
  ExpectErrors({
      {fragment + "return textureSample(t, s, uv, vec2(8, 0));\n}",
       {"5:34: each component of the offset argument must be at least -8 and at most 7. offset component 0 is 8"}},
      {fragment + "var i = 0;\n  return textureSample(t, s, uv, vec2(i, 0));\n}",
       {"6:34: the offset argument must be a const-expression"}},
      {fragment + "return textureGather(4, t, s, uv);\n}",
       {"5:24: the component argument must be at least 0 and at most 3. component is 4"}},
      {"@compute @workgroup_size(1) fn f() { let a = workgroupBarrier(); }",
       {"1:46: builtin function 'workgroupBarrier' does not return a value"}},
      {"fn f() { let x = 1.0; max(x, 2.0); }", {"1:23: ignoring return value of builtin 'max'"}},
      {"fn f() { vec2(1.0, 2.0); }", {"1:10: value constructor evaluated but not used"}},
      {"fn f() { vec2<f32>(1.0, 2.0); }", {"1:10: value constructor evaluated but not used"}},
      {"fn f() { f32(1i); }", {"1:10: value conversion evaluated but not used"}},
      {"@must_use fn g() -> i32 { return 1; }\nfn f() { g(); }",
       {"2:10: ignoring return value of function 'g' annotated with @must_use", "1:11: note: function 'g' declared here"}},
      {"fn g() -> i32 { return 1; }\nfn f() { g(); }", {}},
      {"struct S { a: i32 }\nfn g(p: ptr<function, i32>) {}\nfn f() { var s: S; g(&s.a); }",
       {"3:22: arguments of pointer type must not point to a subset of the originating variable"}},
      {"fn g(p: ptr<function, i32>) {}\nfn f() { var v: i32; g(&v); }", {}},
  });
}

// A conversion of an abstract value converts from the abstract type itself (the conversion's
// template type takes it at rank 0), so a value that fits the target converts although it does not
// fit i32.
TEST(CallRuleTest, AbstractArgumentsConvertFromTheirOwnType) {
  // The value 0xffffffff is 4294967295, above the largest i32, 2147483647. It must convert to f32
  // and u32 all the same, and fail only where the target itself cannot hold it.
  ExpectErrors({
      {"const a = f32(0xffffffff);", {}},
      {"const a = vec2<f32>(vec2(0xffffffff, 1));", {}},
      {"const a = u32(0xffffffff);", {}},
      {"const a = i32(0xffffffff);", {"1:11: 4294967295 cannot be represented as 'i32'"}},
      {"const a = u32(-1);", {"1:11: -1 cannot be represented as 'u32'"}},
  });
  Program p("const a = f32(0xffffffff);\nconst b = i32(2.0);\nconst c = bool(2);");
  EXPECT_EQ(p.errors(), Texts{});
  // The number in column is passed to SemanticAt as the source line; the column is 11 on all three
  // lines. An f32 has 24 significant bits, so 4294967295 rounds to 4294967296.0, and the expected
  // bits are those of that float. The other two are 2 as an i32 and true stored as 1.
  const struct {
    int column;
    uint64_t bits;
  } values[] = {{1, std::bit_cast<uint32_t>(4294967296.0f)}, {2, 2}, {3, 1}};
  for (const auto& v : values) {
    const auto* call = SemanticAt<SemanticCall>(p, v.column, 11);
    ASSERT_NE(call, nullptr) << v.column;
    // This must hold before the static_cast below, which does no check of its own.
    ASSERT_NE(CastTo<ScalarValue>(call->value), nullptr) << v.column;
    EXPECT_EQ(static_cast<const ScalarValue*>(call->value)->bits(), v.bits) << v.column;
  }
}

// The letters xyzw and rgba name the same components, so xz selects indices 0 and 2. Reading
// several components gives a plain vector value, whereas the single component v.b of a variable
// stays a reference and can be assigned to.
TEST(AccessorTest, SwizzlesAndMembers) {
  Program p("struct S { m: f32 }\nconst s = S(2.0);\nconst m = s.m;\n"
            "fn f() {\n  var v = vec3<f32>();\n  let a = v.xz;\n  v.b = 1.0;\n  let c = v.rgb;\n}");
  EXPECT_EQ(p.errors(), Texts{});
  const auto* xz = SemanticAt<SemanticSwizzle>(p, 6, 11);
  ASSERT_NE(xz, nullptr);
  EXPECT_EQ(xz->type->TypeDisplayName(), "vec2<f32>");
  EXPECT_EQ(xz->indices, (std::vector<uint32_t>{0, 2}));
  const auto* b = SemanticAt<SemanticSwizzle>(p, 7, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(IsExactClass<ReferenceType>(b->type));
  const auto* member = SemanticAt<SemanticStructMemberAccess>(p, 3, 11);
  ASSERT_NE(member, nullptr);
  // The access to a member of a constant structure is itself a constant and has a value.
  ASSERT_NE(CastTo<ScalarValue>(member->value), nullptr);
  ASSERT_NE(member->member, nullptr);
}

// Most swizzle errors are placed at the start of the member name, but an unknown letter is placed
// at the letter itself: in "v.xq" the name starts at column 13 and q stands at 14.
TEST(AccessorTest, Errors) {
  const std::string fn = "fn f() {\n  var v = vec3<f32>();\n  var w = vec4<f32>();\n  ";
  ExpectErrors({
      {fn + "v.xy = vec2(1.0);\n}", {"4:3: cannot assign to value of type 'vec2<f32>'"}},
      {fn + "let a = v.w;\n}", {"4:13: invalid vector swizzle member"}},
      {fn + "let a = w.xyzwx;\n}", {"4:13: invalid vector swizzle size"}},
      {fn + "let a = v.xg;\n}", {"4:13: invalid mixing of vector swizzle characters rgba with xyzw"}},
      {fn + "let a = v.xq;\n}", {"4:14: invalid vector swizzle character"}},
      {fn + "let a = 1.0;\n  let b = a.x;\n}",
       {"5:13: invalid member accessor expression. Expected vector or struct, got 'f32'"}},
      {"struct S { m: f32 }\nfn f() { var s: S; let a = s.n; }", {"2:28: struct member n not found"}},
      {"fn f() { var a: array<i32, 4>; let x = a[4]; }", {"1:42: index 4 out of bounds [0..3]"}},
      {"fn f() { let x = vec2<f32>(); let y = x[1.0]; }",
       {"1:41: index must be of type 'i32' or 'u32', found: 'f32'"}},
      {"struct S { m: f32 }\nfn f() { let s = S(); let y = s[0]; }", {"2:31: cannot index type 'S'"}},
  });
}

// Indexing gives three kinds of result here: a folded constant that stays abstract, a column value
// from a matrix held in a let, and a reference into a variable.
TEST(AccessorTest, IndexResults) {
  Program p("const c = vec3(1, 2, 3)[1];\nfn f() {\n  let m = mat3x2<f32>();\n  let a = m[0];\n"
            "  var v = vec4<f32>();\n  let b = v[1];\n}");
  EXPECT_EQ(p.errors(), Texts{});
  const auto* c = SemanticAt<SemanticIndexAccessor>(p, 1, 11);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(IsExactClass<AbstractIntType>(c->type));
  ASSERT_NE(CastTo<ScalarValue>(c->value), nullptr);
  EXPECT_EQ(static_cast<const ScalarValue*>(c->value)->AbstractIntValue(), 2);
  const auto* a = SemanticAt<SemanticIndexAccessor>(p, 4, 11);
  ASSERT_NE(a, nullptr);
  // The type mat3x2 has three columns of two rows, so one index yields a vec2.
  EXPECT_EQ(a->type->TypeDisplayName(), "vec2<f32>");
  const auto* b = SemanticAt<SemanticIndexAccessor>(p, 6, 11);
  ASSERT_NE(b, nullptr);
  // The initializer of a let loads the value, but SemanticAt has removed that load, so the
  // accessor shows its own type, a reference in function space.
  const auto* reference = CastTo<ReferenceType>(b->type);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->address_space(), AddressSpace::kFunction);
  EXPECT_TRUE(IsExactClass<F32Type>(reference->store_type()));
}

// The same assertions must behave alike at module scope and inside a function body. The last case
// names a constant declared after its use, which is allowed in both places.
TEST(ConstAssertTest, ModuleAndFunctionScope) {
  for (const char* prefix : {"", "fn f() { "}) {
    const std::string open = prefix;
    const std::string close = open.empty() ? "" : " }";
    // Columns shift with the prefix: the statement starts at column 1 at module scope and at
    // column 10 after "fn f() { ". A failed assertion is reported there, while a condition of the
    // wrong type is reported 13 columns further, past "const_assert ".
    const uint64_t at = open.size() + 1;
    ExpectErrors({
        {open + "const_assert 1 < 2;" + close, {}},
        {open + "const_assert 1 > 2;" + close, {"1:" + std::to_string(at) + ": const assertion failed"}},
        {open + "const_assert 1;" + close,
         {"1:" + std::to_string(at + 13) + ": const assertion condition must be a bool, got 'abstract-int'"}},
        {open + "const_assert c;" + close + "\nconst c = true;", {}},
    });
  }
  Program module("const_assert 1 < 2;");
  const auto* statement = CastTo<SemanticStatement>(
      module.parsed.builder->Semantics().Get(module.parsed.builder->Module().const_asserts()[0]));
  ASSERT_NE(statement, nullptr);
  // At module scope no statement or function encloses the assertion, so both links are null.
  EXPECT_EQ(statement->parent, nullptr);
  EXPECT_EQ(statement->function, nullptr);
  ExpectErrors({
      {"override o: bool;\nconst_assert o;",
       {"2:14: const assertion requires a const-expression, but expression is an override-expression"}},
      {"fn f() { let l = true; const_assert l; }",
       {"1:37: const assertion requires a const-expression, but expression is a runtime-expression"}},
  });
}

// Two pointers to one variable are an error only if something writes through one of them. The
// error stands at the later argument and the note at the earlier one, or at the access inside the
// callee when the clash is with a module-scope variable. A let that holds a pointer is followed
// back to its variable, and writes made by a nested call count as well.
TEST(PointerAliasTest, Table) {
  // w writes through its first parameter and reads through its second.
  const std::string w = "fn w(p: ptr<private, i32>, q: ptr<private, i32>) { *p = *q; }\n";
  // This one only reads through both parameters, so passing the same variable twice is accepted.
  const std::string r = "fn r(p: ptr<private, i32>, q: ptr<private, i32>) { let x = *p + *q; }\n";
  ExpectErrors({
      {"var<private> a: i32;\n" + w + "fn f() { w(&a, &a); }",
       {"3:16: invalid aliased pointer argument", "3:12: note: aliases with another argument passed here"}},
      {"var<private> a: i32;\n" + r + "fn f() { r(&a, &a); }", {}},
      {"var<private> a: i32;\n" + w + "fn f() { let p = &a; w(&a, p); }",
       {"3:28: invalid aliased pointer argument", "3:24: note: aliases with another argument passed here"}},
      {"var<private> a: i32;\nvar<private> b: i32;\n" + w + "fn f() { w(&a, &b); }", {}},
      {"var<private> g: i32;\nfn w(p: ptr<private, i32>) { *p = g; }\nfn f() { w(&g); }",
       {"3:12: invalid aliased pointer argument", "2:35: note: aliases with module-scope variable read in 'w'"}},
      {"var<private> g: i32;\nfn w(p: ptr<private, i32>) { let x = *p; g = 2; }\nfn f() { w(&g); }",
       {"3:12: invalid aliased pointer argument", "2:42: note: aliases with module-scope variable write in 'w'"}},
      {"fn w(p: ptr<function, i32>) { *p += 1; }\n"
       "fn h(p: ptr<function, i32>, q: ptr<function, i32>) { w(p); let x = *q; }\n"
       "fn f() { var v: i32; h(&v, &v); }",
       {"3:28: invalid aliased pointer argument", "3:24: note: aliases with another argument passed here"}},
      {"fn w(p: ptr<function, i32>, v: i32) { *p = v; }\nfn f() { var v: i32; w(&v, v); }", {}},
  });
}

// The same parsed module is cloned and resolved twice, with and without the waiver. The run
// without it must report the alias, which shows that the silence of the other run comes from the
// waiver.
TEST(PointerAliasTest, TheWaiverIsNeverReported) {
  // w carries an attribute: the clone inserts the waiver into that (non-empty) list.
  Parsed parsed("var<private> a: i32;\n@diagnostic(off, derivative_uniformity)\n"
                "fn w(p: ptr<private, i32>, q: ptr<private, i32>) { *p = *q; }\nfn f() { w(&a, &a); }");
  ASSERT_TRUE(parsed.diagnostics().empty());
  for (const bool waived : {false, true}) {
    SCOPED_TRACE(waived);
    ProgramBuilder copy;
    CloneContext ctx(&copy);
    if (waived) {
      // The insertion has to be registered before CloneModule runs, as the attribute list is
      // copied there. The new attribute is created in the copy, which owns the cloned tree, and
      // the parsed original is left unchanged for the next round.
      ctx.InsertBack(parsed.Function(0)->attributes(), [&]() -> const AstNode* {
        return copy.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kPointerAlias);
      });
    }
    ctx.CloneModule(parsed.builder->Module());
    ResolveProgram(copy);
    bool aliased = false;
    for (const Diagnostic& d : copy.Diagnostics().diagnostics()) {
      // Only this message is looked for, so other diagnostics of the copy do not affect the
      // result.
      aliased = aliased || d.message == "invalid aliased pointer argument";
    }
    EXPECT_EQ(aliased, !waived);
  }
}

}  // namespace
}  // namespace shc

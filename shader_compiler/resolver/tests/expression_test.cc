// Expression resolution on expressions of parsed modules. Declarations do not resolve by
// themselves yet, so each test gives the module-scope declarations it uses their semantic nodes.

#include <pthread.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/core/builtin_structs.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// Parses small WGSL modules, resolves single initializers or aliased type expressions, and checks
// the semantic nodes, constant values and diagnostics that come out. A test first declares by hand
// the variables its expressions refer to, then resolves, then looks nodes up in the semantic
// table. Where one module serves several steps, a Mark call separates the diagnostics of one step
// from those before it. Most diagnostics are compared as whole texts that begin with line and
// column, so a source string and its expected positions have to change together.
const AstCallExpression* RightCall(const AstExpression* logical) {
  // The cast to a binary expression is unchecked, so callers must pass one. Only the class of the
  // right operand is tested: anything but a call gives null, which the test asserts against.
  return CastTo<AstCallExpression>(static_cast<const AstBinaryExpression*>(logical)->rhs());
}

TEST(ExpressionTest, ConstantLeftOperandsThatDecideSkipTheRightOperand) {
  struct Case {
    const char* left;
    const char* op;
    bool skipped;
  };
  // The left operand decides `false &&` and `true ||`, so the right one is skipped. In the next
  // two rows it is a constant that leaves the result open. The override `o` has no value yet at
  // this point, so it decides neither operator and the right operand counts as evaluated both
  // times.
  const Case cases[] = {
      {"false", "&&", true}, {"true", "||", true},  {"true", "&&", false},
      {"false", "||", false}, {"o", "&&", false},   {"o", "||", false},
  };
  for (const Case& c : cases) {
    const std::string source = "const x = true;\noverride o: bool;\nconst r = " + std::string(c.left) + " " + c.op +
                               " all(x);";
    SCOPED_TRACE(source);
    // A fresh module for each row keeps the uses apart; with a shared one the user count of x
    // checked below would grow from row to row.
    Module m(source);
    const SemanticGlobalVariable* x = m.DeclareConst("x", true);
    m.Declare("o", m.types().Bool(), EvaluationStage::kOverride);
    const AstExpression* root = m.Initializer("r");
    const AstCallExpression* call = RightCall(root);
    ASSERT_NE(call, nullptr);
    const AstExpression* argument = call->arguments()[0];

    // Skipping drops the evaluation, not the resolution: the right operand still gets its semantic
    // nodes, and the whole expression resolves without a diagnostic in all six rows.
    EXPECT_NE(m.resolver.ResolveExpression(root), nullptr);
    EXPECT_EQ(m.texts(), Texts{});
    const auto* resolved = CastTo<SemanticCall>(m.Semantic(call));
    ASSERT_NE(resolved, nullptr);
    // Comparing the condition with the flag tests both directions. A skipped call must be marked
    // as not evaluated and hold no value; any other call must have another stage and a value, even
    // beside the override `o`.
    EXPECT_EQ(resolved->stage == EvaluationStage::kNotEvaluated, c.skipped);
    EXPECT_EQ(resolved->value == nullptr, c.skipped);
    // The skip mark reaches the whole right operand, that is the call, its target and its
    // argument, but neither the logical expression itself nor its left operand.
    EXPECT_EQ(m.resolver.IsSkipped(call), c.skipped);
    EXPECT_EQ(m.resolver.IsSkipped(call->target()), c.skipped);
    EXPECT_EQ(m.resolver.IsSkipped(argument), c.skipped);
    EXPECT_FALSE(m.resolver.IsSkipped(root));
    EXPECT_FALSE(m.resolver.IsSkipped(static_cast<const AstBinaryExpression*>(root)->lhs()));

    const auto* user = CastTo<SemanticVariableUser>(m.Semantic(argument));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->variable, x);
    // A skipped use still registers with its variable, so whoever walks the users of x has to
    // expect entries whose stage is not evaluated and whose value is null.
    ASSERT_EQ(x->users.size(), 1u);
    EXPECT_EQ(x->users[0], user);
    // The stage follows x alone: x is a constant, so an evaluated use of it is constant too, also
    // where the left operand is an override.
    EXPECT_EQ(user->stage, c.skipped ? EvaluationStage::kNotEvaluated : EvaluationStage::kConstant);
    EXPECT_EQ(user->value == nullptr, c.skipped);
    EXPECT_NE(CastTo<SemanticBuiltinFunctionExpression>(m.Semantic(call->target())), nullptr);
  }
}

TEST(ExpressionTest, ShortCircuitedConstantsKeepTheDecidingValue) {
  // Dividing by zero is an error in a constant expression, so resolving both initializers without
  // one shows that the right operand was never computed.
  Module m("const r = false && (1 / 0 == 1);\nconst s = true || (1 / 0 == 1);");
  for (const char* name : {"r", "s"}) {
    const auto* value = CastTo<SemanticValueExpression>(m.resolver.ResolveExpression(m.Initializer(name)));
    ASSERT_NE(value, nullptr) << ::testing::PrintToString(m.texts());
    EXPECT_EQ(value->stage, EvaluationStage::kConstant);
    ASSERT_NE(CastTo<ScalarValue>(value->value), nullptr);
    // The result is the left operand's value: false for `r`, true for `s`.
    EXPECT_EQ(static_cast<const ScalarValue*>(value->value)->BoolValue(), std::string(name) == "s");
  }
  // Evaluated, the same division is an error.
  Module evaluated("const r = true && (1 / 0 == 1);");
  // Column 22 is the `/` itself, since a binary expression is placed at its operator and not at
  // its first operand.
  EXPECT_EQ(evaluated.resolver.ResolveExpression(evaluated.Initializer("r")), nullptr);
  EXPECT_EQ(evaluated.texts(), (Texts{"1:22: '1 / 0' is invalid: division by zero"}));
}

TEST(ExpressionTest, ACallResolvesItsTargetThenItsArgumentsInOrder) {
  // A module-scope var stops resolution where it is met, so what was resolved before shows the order.
  Module m("const a = 1;\nconst b = 2;\nvar<private> v: i32;\nconst c = max(a, b);\nconst d = max(a, v);\n"
           "const e = max(v, b);");
  // The nodes have to exist before any call is resolved, because resolving `a`, `b` or `v` looks
  // up the declaration's semantic node and does not create it.
  m.DeclareConst("a", 1);
  m.DeclareConst("b", 2);
  m.Declare("v", m.types().I32(), EvaluationStage::kRuntime, nullptr, AddressSpace::kPrivate);

  // Returns the whole call, from which the checks take target and arguments. The cast is
  // unchecked, so the named constant must have a call as its initializer.
  auto arguments = [&](const char* name) { return static_cast<const AstCallExpression*>(m.Initializer(name)); };
  EXPECT_NE(m.resolver.ResolveExpression(arguments("c")), nullptr);
  EXPECT_EQ(m.texts(), Texts{});
  for (const AstExpression* node : {static_cast<const AstExpression*>(arguments("c")->target()),
                                    arguments("c")->arguments()[0], arguments("c")->arguments()[1]}) {
    EXPECT_NE(m.Semantic(node), nullptr);
  }
  EXPECT_NE(CastTo<SemanticCall>(m.Semantic(arguments("c"))), nullptr);

  m.Mark();
  EXPECT_EQ(m.resolver.ResolveExpression(arguments("d")), nullptr);
  EXPECT_EQ(m.texts(), (Texts{"5:18: module-scope var 'v' cannot be referenced at module scope",
                              "3:14: note: var 'v' declared here"}));
  // In `max(a, v)` the failure comes at the last argument, so the target and `a` already have
  // their nodes although the call as a whole gave null.
  EXPECT_NE(m.Semantic(arguments("d")->target()), nullptr);
  EXPECT_NE(m.Semantic(arguments("d")->arguments()[0]), nullptr);

  m.Mark();
  EXPECT_EQ(m.resolver.ResolveExpression(arguments("e")), nullptr);
  EXPECT_EQ(m.texts().size(), 2u);
  EXPECT_NE(m.Semantic(arguments("e")->target()), nullptr);
  // In `max(v, b)` the failure comes at the first argument and ends the walk, so `b` is not
  // reached and has no node, while the target, resolved before the arguments, has one.
  EXPECT_EQ(m.Semantic(arguments("e")->arguments()[1]), nullptr);
}

// `1 + 1 + ... + 1` with `additions` operators: the first two literals lie `additions` levels deep.
std::string Chain(size_t additions) {
  std::string text = "const c = 1";
  // Addition groups to the left, so each step wraps all that came before: two additions give (1 +
  // 1) + 1, with the first two literals at depth 2 and the last at depth 1.
  for (size_t i = 0; i < additions; ++i) text += " + 1";
  return text + ";";
}

TEST(ExpressionTest, NestingLimit) {
  // Exactly at the limit: the deepest literals lie 512 levels down and must still resolve. The
  // chain holds one literal more than it has operators, hence the sum of 513.
  Module deep(Chain(512));
  const auto* value = CastTo<SemanticValueExpression>(deep.resolver.ResolveExpression(deep.Initializer("c")));
  ASSERT_NE(value, nullptr) << ::testing::PrintToString(deep.texts());
  EXPECT_EQ(static_cast<const ScalarValue*>(value->value)->AbstractIntValue(), 513);

  // One addition more moves the two deepest literals to level 513, the first depth that is
  // refused.
  Module too_deep(Chain(513));
  EXPECT_EQ(too_deep.resolver.ResolveExpression(too_deep.Initializer("c")), nullptr);
  // The right operand of the innermost addition is met first; it is the second literal.
  EXPECT_EQ(too_deep.texts(), (Texts{"1:15: expression nests too deeply: the limit is 512 levels"}));
  // The failure deep down leaves the outermost addition without a semantic node, so no
  // half-finished result can be looked up.
  EXPECT_EQ(too_deep.Semantic(too_deep.Initializer("c")), nullptr);
}

TEST(ExpressionTest, DeepChainsNeedNoDeepStack) {
  // Parsing happens here, on the test's own stack; only the resolution runs on the small one.
  Module m(Chain(512));
  struct Job {
    Module* module;
    // Carries the module into the thread and the result back. It is a local of the test, so the
    // thread has to be joined before the test reads it or returns.
    const SemanticExpression* result = nullptr;
  } job{&m};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
#if defined(__SANITIZE_ADDRESS__)
  // Instrumented frames are several times larger.
  constexpr size_t kStack = 256 * 1024;
#else
  // Spread over 512 levels this is 128 bytes a level, hardly room for a call frame with locals. A
  // resolver that called itself for each level would overrun it, so the pending work must be kept
  // elsewhere than on the call stack.
  constexpr size_t kStack = 64 * 1024;
#endif
  // The system refuses a size below its minimum with a nonzero code. The assertion stops the test
  // then, as a thread with the default stack would prove nothing.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer that
  // pthread_create takes; its state arrives through the void pointer.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* data) -> void* {
                  auto* j = static_cast<Job*>(data);
                  j->result = j->module->resolver.ResolveExpression(j->module->Initializer("c"));
                  return nullptr;
                },
                &job),
            0);
  // Joining orders the thread's write to the result before the read below.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_NE(job.result, nullptr) << ::testing::PrintToString(m.texts());
}

TEST(ExpressionTest, ConcreteTypes) {
  Module m("");
  TypeManager& t = m.types();
  Resolver& r = m.resolver;
  const Source none{};
  // Arrays are made through the resolver and the other types through the type manager; nested
  // calls give arrays of arrays.
  auto array = [&](const ShaderType* element, uint32_t count) {
    return r.MakeArrayType(none, element, t.ConstantCount(count), 0);
  };
  BuiltinStructureContext structures{&t, &m.builder().Symbols()};
  const StructType* abstract_modf = ModfResultStruct(structures, t.AbstractFloat());
  const StructType* declared = t.Struct(m.builder().Symbols().RegisterSymbol("S"),
                                        std::vector<TypeManager::MemberDescription>{});
  struct Case {
    const ShaderType* type;
    const ShaderType* target;
    const ShaderType* expected;
  };
  // A null expected type means that there is nothing to convert. That holds for types that are
  // concrete already, for a struct without conversion targets, for a pointer and for no type at
  // all. Without a target, abstract integers become i32 and abstract floats f32, also inside
  // vectors, matrices and nested arrays; a u32 target replaces the i32.
  const Case cases[] = {
      {t.AbstractInt(), nullptr, t.I32()},
      {t.AbstractInt(), t.U32(), t.U32()},
      {t.AbstractFloat(), nullptr, t.F32()},
      {t.Vector(t.AbstractFloat(), 3), nullptr, t.Vector(t.F32(), 3)},
      {t.Vector(t.AbstractInt(), 2), nullptr, t.Vector(t.I32(), 2)},
      {t.Vector(t.I32(), 3), nullptr, nullptr},
      {t.Matrix(t.AbstractFloat(), 2, 3), nullptr, t.Matrix(t.F32(), 2, 3)},
      {array(t.AbstractInt(), 4), nullptr, array(t.I32(), 4)},
      // The target array gives the element type only: the count stays the source's.
      {array(t.AbstractInt(), 4), array(t.U32(), 8), array(t.U32(), 4)},
      {array(array(t.AbstractFloat(), 2), 3), nullptr, array(array(t.F32(), 2), 3)},
      {array(t.I32(), 4), nullptr, nullptr},
      {abstract_modf, nullptr, abstract_modf->conversion_targets().front()},
      {t.F32(), nullptr, nullptr},
      {declared, nullptr, nullptr},
      {t.Pointer(AddressSpace::kFunction, t.I32(), Access::kReadWrite), nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type->TypeDisplayName() : "none");
    // This compares pointers, so it relies on a type being one object however often it is asked
    // for: the `vec3<f32>` built for the table must be the very one the resolver returns.
    EXPECT_EQ(r.ConcreteTypeOf(c.type, c.target, none), c.expected);
  }
  // With no target given the first conversion target is chosen, so the f32 form has to stay at the
  // front of the list.
  EXPECT_EQ(abstract_modf->conversion_targets().front()->TypeDisplayName(), "__modf_result_f32");
  EXPECT_TRUE(m.texts().empty());
}

TEST(ExpressionTest, Materialization) {
  Module m("const big = 3000000000;\nconst small = 3;\nconst u = 3u;");
  Resolver& r = m.resolver;
  const auto* small = CastTo<SemanticValueExpression>(r.ResolveExpression(m.Initializer("small")));
  ASSERT_NE(small, nullptr);
  // With no target type the abstract integer takes its default, i32, and the value 3 is carried
  // over.
  const SemanticValueExpression* materialized = r.MaterializeExpression(small, nullptr);
  ASSERT_NE(materialized, nullptr);
  EXPECT_TRUE(IsExactClass<SemanticMaterialize>(materialized));
  EXPECT_EQ(materialized->type, m.types().I32());
  EXPECT_EQ(static_cast<const ScalarValue*>(materialized->value)->I32Value(), 3);
  // Materializing replaces the literal's entry in the semantic table, so a later lookup finds the
  // concrete node and no longer the abstract one.
  EXPECT_EQ(m.Semantic(m.Initializer("small")), materialized);
  // Concrete already: the same node.
  const auto* u = CastTo<SemanticValueExpression>(r.ResolveExpression(m.Initializer("u")));
  EXPECT_EQ(r.MaterializeExpression(u, nullptr), u);
  // Null passes straight through, so the result of a failed resolution can be handed on. It adds
  // no diagnostic either, as the count of one further down shows.
  EXPECT_EQ(r.MaterializeExpression(nullptr, nullptr), nullptr);

  // 3000000000 fits an abstract integer but not an i32, whose largest value is 2147483647.
  // Resolving the literal therefore succeeds, and only the conversion reports an error.
  const auto* big = CastTo<SemanticValueExpression>(r.ResolveExpression(m.Initializer("big")));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(r.MaterializeExpression(big, nullptr), nullptr);
  ASSERT_EQ(m.parsed.diagnostics().size(), 1u) << ::testing::PrintToString(m.texts());
  EXPECT_EQ(m.parsed.diagnostics()[0].severity, DiagnosticSeverity::kError);
  // Only the mention of the target type is required, which leaves the wording of the message free.
  EXPECT_NE(m.texts()[0].find("i32"), std::string::npos) << m.texts()[0];
}

TEST(ExpressionTest, LiteralsAndBitcasts) {
  Module m("const a = 1.5h;\nconst b = bitcast<u32>(1.0f);\nconst c = bitcast<i32>(4294967295u);");
  // The `h` suffix makes the literal an f16, and the module has no `enable f16`, so the literal
  // itself is refused.
  EXPECT_EQ(m.resolver.ResolveExpression(m.Initializer("a")), nullptr);
  EXPECT_EQ(m.texts(), (Texts{"1:11: f16 type used without 'f16' extension enabled"}));

  const auto* b = CastTo<SemanticValueExpression>(m.resolver.ResolveExpression(m.Initializer("b")));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->type, m.types().U32());
  // The bits are kept and not the number: 1.0 as a 32-bit IEEE 754 float has sign 0, exponent
  // field 127 and fraction 0, which reads as 0x3f800000.
  EXPECT_EQ(static_cast<const ScalarValue*>(b->value)->U32Value(), 0x3f800000u);
  const auto* c = CastTo<SemanticValueExpression>(m.resolver.ResolveExpression(m.Initializer("c")));
  ASSERT_NE(c, nullptr);
  // 4294967295 has all 32 bits set, which is -1 in two's complement.
  EXPECT_EQ(static_cast<const ScalarValue*>(c->value)->I32Value(), -1);
}

TEST(ExpressionTest, UnaryOperators) {
  // Statements count from 0: `v` is 0, `a` is 1 and so on to `l`, which is 11. Statement n stands
  // on source line n + 3, which ties the indices below to the lines in the expected errors. A
  // statement added in the middle shifts both.
  FunctionBody f("@group(0) @binding(0) var t: texture_2d<f32>;\n"
                 "fn f() {\n var v: i32;\n let a = -(1);\n let b = ~1u;\n let c = !true;\n let d = -v;\n"
                 " let e = &v;\n let g = *&v;\n let h = *v;\n let i = &t;\n let j = &1;\n let k = -true;\n"
                 " let l = -(-2147483647i - 1i);\n}");
  TypeManager& types = f.m.types();
  f.m.Declare("t", types.SampledTexture(TextureDimension::k2d, types.F32()), EvaluationStage::kRuntime, nullptr,
              AddressSpace::kHandle);
  // The variable has to come first, since the initializers of `d`, `e`, `g` and `h` refer to it.
  ASSERT_NE(f.Resolve(0), nullptr) << ::testing::PrintToString(f.m.texts());
  // The check inside is not a fatal one, because a fatal assertion returns without a value and
  // this lambda has to return the expression.
  auto value = [&](size_t i) {
    const SemanticValueExpression* e = f.Initializer(i);
    EXPECT_NE(e, nullptr) << i << ::testing::PrintToString(f.m.texts());
    return e;
  };

  const SemanticValueExpression* a = value(1);
  EXPECT_EQ(a->type, types.AbstractInt());  // the abstract overload: no conversion
  EXPECT_EQ(a->stage, EvaluationStage::kConstant);
  EXPECT_EQ(static_cast<const ScalarValue*>(a->value)->AbstractIntValue(), -1);
  // Flipping all 32 bits of 1 clears the lowest and sets the rest, which gives 0xfffffffe.
  EXPECT_EQ(static_cast<const ScalarValue*>(value(2)->value)->U32Value(), 0xfffffffeu);
  EXPECT_FALSE(static_cast<const ScalarValue*>(value(3)->value)->BoolValue());
  const SemanticValueExpression* d = value(4);
  EXPECT_EQ(d->type, types.I32());
  EXPECT_EQ(d->stage, EvaluationStage::kRuntime);
  // The negated value still leads back to the variable it was read from, so an analysis can follow
  // an expression to its origin.
  EXPECT_EQ(d->root_identifier, f.m.Semantic(f.Local(0)));
  EXPECT_EQ(value(5)->type, types.Pointer(AddressSpace::kFunction, types.I32(), Access::kReadWrite));
  // Taking the address and dereferencing it cancel out: the result is again a reference with the
  // address space and access of `v`, not a loaded i32.
  EXPECT_EQ(value(6)->type, types.Reference(AddressSpace::kFunction, types.I32(), Access::kReadWrite));
  // Negating the most negative i32 gives itself.
  EXPECT_EQ(static_cast<const ScalarValue*>(value(11)->value)->I32Value(), INT32_MIN);
  // Covers `l` as well: the positive counterpart of -2147483648 is one more than an i32 can hold,
  // yet the wrap is not reported.
  EXPECT_TRUE(f.m.texts().empty()) << ::testing::PrintToString(f.m.texts());

  struct Case {
    size_t statement;
    Texts errors;
  };
  // Statement 7 dereferences an i32 and not a pointer, statement 8 takes the address of a texture
  // in the handle address space, and statement 9 that of a literal, which has no memory behind it.
  const Case failures[] = {
      {7, {"10:11: cannot dereference expression of type 'i32'"}},
      {8, {"11:11: cannot take the address of expression in handle address space"}},
      {9, {"12:11: cannot take the address of expression"}},
  };
  for (const Case& c : failures) {
    f.m.Mark();
    EXPECT_EQ(f.Initializer(c.statement), nullptr);
    EXPECT_EQ(f.m.texts(), c.errors) << c.statement;
  }
  f.m.Mark();
  // Negating a bool must fail with some diagnostic, but its text is left open.
  EXPECT_EQ(f.Initializer(10), nullptr);
  EXPECT_FALSE(f.m.texts().empty());
}

TEST(ExpressionTest, PhonyIsARuntimeVoidValue) {
  Module m("");
  // The node is made directly through the builder, so the module needs no source text.
  const AstExpression* phony = m.builder().Create<AstPhonyExpression>(Source{});
  const auto* value = CastTo<SemanticValueExpression>(m.resolver.ResolveExpression(phony));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, m.types().Void());
  EXPECT_EQ(value->stage, EvaluationStage::kRuntime);
  // Being a runtime expression it has no constant value, and readers must expect null here.
  EXPECT_EQ(value->value, nullptr);
}

TEST(ExpressionTest, AddressSpaceUsage) {
  Module m("struct S { a: f32, b: array<f32> }");
  TypeManager& t = m.types();
  Resolver& r = m.resolver;
  const auto* s = static_cast<const AstStruct*>(m.TypeDecl("S"));
  const ArrayType* runtime = r.MakeArrayType(Source{}, t.F32(), t.RuntimeCount(), 0);
  const StructType* s_type = t.Struct(s->name()->symbol(), std::vector<TypeManager::MemberDescription>{
                                                               {s->members()[0]->name()->symbol(), t.F32(), {}},
                                                               {s->members()[1]->name()->symbol(), runtime, {}}});
  auto* structure = m.table().Create<SemanticStruct>(s, s_type);
  // Semantic members pair with the members of the declaration and of the struct type by index, so
  // all three lists must have the same order. They are added before the structure is registered.
  for (size_t i = 0; i < 2; ++i) {
    structure->members.push_back(m.table().Create<SemanticStructMember>(s->members()[i], s_type->members()[i], structure));
  }
  r.RegisterStruct(structure);
  const Source use{{{9, 1}, {9, 2}}, m.parsed.file.get()};

  EXPECT_FALSE(r.ApplyAddressSpaceUsage(AddressSpace::kUniform, s_type, use));
  EXPECT_EQ(m.texts(), (Texts{"1:23: runtime-sized arrays can only be used in the <storage> address space",
                              "1:20: note: while analyzing structure member S.b"}));
  // The structure keeps the address space it was walked for; it is not walked again.
  m.Mark();
  EXPECT_TRUE(r.ApplyAddressSpaceUsage(AddressSpace::kUniform, s_type, use));
  EXPECT_TRUE(r.ApplyAddressSpaceUsage(AddressSpace::kStorage, t.Reference(AddressSpace::kStorage, s_type,
                                                                              Access::kRead), use));
  EXPECT_TRUE(m.texts().empty());

  // The bound is exclusive: 65535 elements pass in private and 65536 fail in workgroup, while
  // storage takes the larger array without complaint. This error is placed at the use.
  const ArrayType* largest = r.MakeArrayType(Source{}, t.F32(), t.ConstantCount(65535), 0);
  const ArrayType* too_large = r.MakeArrayType(Source{}, t.F32(), t.ConstantCount(65536), 0);
  EXPECT_TRUE(r.ApplyAddressSpaceUsage(AddressSpace::kPrivate, largest, use));
  EXPECT_TRUE(r.ApplyAddressSpaceUsage(AddressSpace::kStorage, too_large, use));
  EXPECT_FALSE(r.ApplyAddressSpaceUsage(AddressSpace::kWorkgroup, too_large, use));
  EXPECT_EQ(m.texts(), (Texts{"9:1: array count (65536) must be less than 65536"}));
}

// ---------------------------------------------------------------------------------------------
// Type names

TEST(TypeNameTest, PredeclaredTypesAndTemplateLists) {
  struct Case {
    const char* type;
    const char* display;  // null: fails with `errors`
    Texts errors;
  };
  // The alias prefix fills ten columns, so a type name begins at column 11 and a count behind
  // `array<f32, ` at 22. Pointers without an access get read_write for function and read for
  // uniform and storage. The last row is the smallest f32 array that is too big: 1073741824
  // elements of 4 bytes make 4294967296 bytes, one past the 32-bit limit.
  const Case cases[] = {
      {"ptr<function, i32>", "ptr<function, i32, read_write>", {}},
      {"ptr<uniform, i32>", "ptr<uniform, i32, read>", {}},
      {"ptr<storage, i32>", "ptr<storage, i32, read>", {}},
      {"ptr<storage, i32, read_write>", "ptr<storage, i32, read_write>", {}},
      {"vec3f", "vec3<f32>", {}},
      {"vec4<u32>", "vec4<u32>", {}},
      {"mat2x3f", "mat2x3<f32>", {}},
      {"array<f32, 4>", "array<f32, 4>", {}},
      {"array<vec3f>", "array<vec3<f32>>", {}},
      {"texture_storage_2d<rgba8unorm, write>", nullptr, {}},
      {"ptr<function>", nullptr, {"1:11: 'ptr' requires at least 2 template arguments"}},
      {"ptr<function, i32, read, read>", nullptr, {"1:11: 'ptr' requires at most 3 template arguments"}},
      {"ptr", nullptr, {"1:14: expected a template list for 'ptr'"}},
      {"vec3h", nullptr, {"1:11: f16 type used without 'f16' extension enabled"}},
      {"f32<i32>", nullptr, {"1:11: type 'f32' does not take template arguments"}},
      {"vec3", nullptr, {"1:11: expected '<' for 'vec3': it needs its template list"}},
      {"array", nullptr, {"1:11: expected '<' for 'array': it needs its template list"}},
      {"vec2<ptr<function, i32>>", nullptr, {"1:16: vector element type must be a scalar type, not 'ptr<function, i32, read_write>'"}},
      {"texture_2d<bool>", nullptr, {"1:22: texture sampled type must be 'f32', 'i32' or 'u32', not 'bool'"}},
      {"array<f32, 0>", nullptr, {"1:22: array count (0) must be greater than 0"}},
      {"array<f32, 0i>", nullptr, {"1:22: array count (0) must be greater than 0"}},
      {"array<f32, 1.5>", nullptr,
       {"1:22: array count must evaluate to a constant integer expression, not a value of type 'f32'"}},
      {"array<f32, 1073741824>", nullptr, {"1:11: array byte size (0x100000000) must not exceed 0xffffffff bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Module m("alias T = " + std::string(c.type) + ";");
    const ShaderType* type = m.resolver.ResolveTypeExpression(m.Aliased("T"));
    if (c.display) {
      ASSERT_NE(type, nullptr) << ::testing::PrintToString(m.texts());
      EXPECT_EQ(type->TypeDisplayName(), c.display);
      EXPECT_TRUE(m.texts().empty());
    } else if (!c.errors.empty()) {
      EXPECT_EQ(type, nullptr);
      EXPECT_EQ(m.texts(), c.errors);
    } else {
      // Reached by a row with neither a display name nor errors, as for the storage texture: a
      // type must come back, and its name is not compared.
      EXPECT_NE(type, nullptr) << ::testing::PrintToString(m.texts());
    }
  }
}

TEST(TypeNameTest, LayoutsAndPlacements) {
  Module m("alias M = mat2x3f;\nalias A = array<f32, 4>;\nalias V = array<vec3<f32>, 4>;\nalias P = ptr;\n"
           "alias B = array<f32, 1073741823>;");
  const auto* matrix = CastTo<MatrixType>(m.resolver.ResolveTypeExpression(m.Aliased("M")));
  ASSERT_NE(matrix, nullptr);
  // The first number in a matrix type counts columns and the second rows, so `mat2x3f` has 2
  // columns of 3 components.
  EXPECT_EQ(matrix->columns(), 2u);
  EXPECT_EQ(matrix->rows(), 3u);
  // A `vec3<f32>` holds 12 bytes but is aligned to 16, so its array steps by 16 and four elements
  // take 64 bytes. B is the largest f32 array that fits: 1073741823 times 4 is 0xfffffffc.
  for (auto [name, stride, size] : {std::tuple{"A", 4u, 16u}, std::tuple{"V", 16u, 64u},
                                    std::tuple{"B", 4u, 0xfffffffcu}}) {
    const auto* array = CastTo<SemanticArrayType>(m.resolver.ResolveTypeExpression(m.Aliased(name)));
    ASSERT_NE(array, nullptr) << name;
    EXPECT_EQ(array->stride(), stride) << name;
    EXPECT_EQ(array->Size(), size) << name;
  }
  // The missing template list is placed just after the name, outside any file.
  EXPECT_EQ(m.resolver.ResolveTypeExpression(m.Aliased("P")), nullptr);
  ASSERT_EQ(m.parsed.diagnostics().size(), 1u);
  const Source& at = m.parsed.diagnostics()[0].source;
  EXPECT_EQ(at.file, nullptr);
  EXPECT_EQ(at.range.begin, (SourceLocation{4, 14}));
  EXPECT_EQ(at.range.end, (SourceLocation{4, 14}));
}

TEST(TypeNameTest, MisspelledAddressSpaceGetsASuggestion) {
  Module m("alias T = ptr<functon, i32>;");
  EXPECT_EQ(m.resolver.ResolveTypeExpression(m.Aliased("T")), nullptr);
  const Texts texts = m.texts();
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "1:15: unresolved address space 'functon'");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows 'function' in the list of possible values stays open.
  EXPECT_EQ(texts[1].rfind("1:15: note: Did you mean 'function'?\nPossible values: 'function', ", 0), 0u) << texts[1];
  // No value offered to the user may begin with an underscore.
  EXPECT_EQ(texts[1].find("'_"), std::string::npos) << texts[1];
}

TEST(TypeNameTest, OverridesInArrayCounts) {
  Module m("override n: i32;\nalias A = array<f32, n>;\nalias B = array<f32, n * 2>;\nconst c = 1;\n"
           "alias C = array<f32, c>;");
  m.Declare("n", m.types().I32(), EvaluationStage::kOverride);
  // The source text gives c the value 1, while the node declared here holds 3. The count of 3
  // checked at the end shows that the semantic value is used and not the initializer.
  m.DeclareConst("c", 3);
  const auto* named = CastTo<SemanticArrayType>(m.resolver.ResolveTypeExpression(m.Aliased("A")));
  ASSERT_NE(named, nullptr) << ::testing::PrintToString(m.texts());
  EXPECT_TRUE(IsExactClass<NamedOverrideArrayCount>(named->count()));
  // The element count is unknown until the override gets its value, so 0 here means "not known
  // yet" and must not be taken for an empty array.
  EXPECT_EQ(named->Size(), 0u);
  EXPECT_EQ(named->TypeDisplayName(), "array<f32, n>");
  ASSERT_EQ(named->referenced_overrides().size(), 1u);
  EXPECT_EQ(named->referenced_overrides()[0], m.Variable("n"));

  const auto* unnamed = CastTo<SemanticArrayType>(m.resolver.ResolveTypeExpression(m.Aliased("B")));
  ASSERT_NE(unnamed, nullptr) << ::testing::PrintToString(m.texts());
  // `n * 2` is an expression and not a bare name, so it gets the other kind of count, but the
  // override inside it is still recorded.
  EXPECT_TRUE(IsExactClass<UnnamedOverrideArrayCount>(unnamed->count()));
  EXPECT_EQ(unnamed->referenced_overrides().size(), 1u);

  const auto* constant = CastTo<SemanticArrayType>(m.resolver.ResolveTypeExpression(m.Aliased("C")));
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->ConstantCount(), 3u);
  EXPECT_TRUE(constant->referenced_overrides().empty());
}

// ---------------------------------------------------------------------------------------------
// Expressions of the wrong kind

TEST(ExpressionKindTest, ValuesAndTypesWhereTheOtherIsWanted) {
  Module m("struct S { a: f32 }\nvar<private> v: i32;\nconst a = max + 1;\nconst b = S + 1;\nconst c = v;\n"
           "alias T = S<i32>;\nalias U = v;\nconst d = nothing + 1;");
  const AstStruct* s = static_cast<const AstStruct*>(m.TypeDecl("S"));
  const StructType* s_type = m.types().Struct(s->name()->symbol(), std::vector<TypeManager::MemberDescription>{
                                                                        {m.builder().Symbols().RegisterSymbol("a"),
                                                                         m.types().F32(), {}}});
  // Declarations are not resolved here, so the struct's semantic node is put into the table by
  // hand; without it the name `S` would have nothing to lead to.
  m.table().Set(s, m.table().Create<SemanticStruct>(s, s_type));
  m.Declare("v", m.types().I32(), EvaluationStage::kRuntime, nullptr, AddressSpace::kPrivate);

  struct Case {
    const char* declaration;
    bool is_type;
    Texts expected;
  };
  const Case cases[] = {
      {"a", false,
       {"3:11: builtin function 'max' cannot be used as a value", "3:11: note: are you missing '()'?"}},
      {"b", false,
       {"4:11: type 'S' cannot be used as a value", "1:1: note: struct 'S' declared here",
        "4:11: note: are you missing '()'?"}},
      {"c", false,
       {"5:11: module-scope var 'v' cannot be referenced at module scope", "2:14: note: var 'v' declared here"}},
      {"T", true, {"6:11: type 'S' does not take template arguments", "1:1: note: struct 'S' declared here"}},
      {"d", false, {"8:11: unresolved value 'nothing'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    // All cases share one module, so each must begin with its own mark to see its own diagnostics
    // alone.
    m.Mark();
    if (c.is_type) {
      EXPECT_EQ(m.resolver.ResolveTypeExpression(m.Aliased(c.declaration)), nullptr);
    } else {
      EXPECT_EQ(m.resolver.ResolveExpression(m.Initializer(c.declaration)), nullptr);
    }
    EXPECT_EQ(m.texts(), c.expected);
  }

  // A variable where a type is wanted, from inside a function (no module-scope rule applies then):
  // described with its kind word and noted at its declaration.
  m.Mark();
  // Null in gives null out, quietly: the comparison of the texts at the end would show a
  // diagnostic from this call too.
  const SemanticExpression* user = m.resolver.lookup().AsValueExpression(nullptr);
  EXPECT_EQ(user, nullptr);
  const AstExpression* v_use = m.Aliased("U");
  auto* v_user = m.table().Create<SemanticVariableUser>(v_use, nullptr, m.types().I32(), EvaluationStage::kRuntime,
                                                        nullptr, m.table().GetAs<SemanticVariable>(m.Variable("v")));
  // Stands in for what resolving the name would have stored, so the lookup is handed a user node
  // of the kind it would meet inside a function.
  m.table().Set(v_use, v_user);
  EXPECT_EQ(m.resolver.lookup().RequireTypeExpression(v_user), nullptr);
  EXPECT_EQ(m.texts(), (Texts{"7:11: var 'v' cannot be used as a type", "2:14: note: var 'v' declared here"}));
}

}  // namespace
}  // namespace shc

// Overload resolution: the scoring and tie-break rules on a small table of its own, then the real
// table generated from builtins.def, its diagnostics, and the allocations of a lookup.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/tests/test_support.h"
#include "shader_compiler/core/builtin_structs.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/overload/matchers.h"
#include "shader_compiler/overload/resolve.h"
#include "shader_compiler/overload/tests/test_table.h"

namespace {

// Counts allocations only while a test has switched it on. Both globals are constant-initialized
// atomics, so operator new can read them even when it runs during the static initialization of
// other objects or on another thread.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

}  // namespace

// A counting allocator for the whole test program. GCC takes the free() of memory from operator new
// for a mismatch; here both sides are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed order is enough because a test reads the count on the thread that allocates. The
  // default array forms of operator new forward here and are counted too. Direct malloc calls and
  // the over-aligned forms of operator new are not.
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so a zero-byte request asks
  // for one byte. This form must throw rather than return null, as its callers do not check the
  // pointer.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow form answers null on failure instead of throwing. It calls malloc itself rather than
// the form above, so one request is counted once.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
// Memory from both forms above comes from malloc, so each replaced delete must end in free. The
// sized form ignores its size, and free accepts null just as delete does.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace shc {
namespace {

// Two routes lead into the resolver. Resolve() calls ResolveOverload directly on the small test
// table, while Builtin() and Construct() go through the public lookups on the generated table.
// GoogleTest makes a new fixture for each test, so types, symbols and diagnostics start afresh,
// and diagnostics()[0] is the first failure of that test. Types are compared by pointer, so
// expected types must come from the same builder `b` as the arguments.
class OverloadTest : public testing::Test {
 protected:
  OverloadContext Context(const OverloadTable& table) {
    // The initializers follow the field order of OverloadContext. The context only points into the
    // builder, so it must not outlive the fixture.
    return {&table, &b.Types(), &b.Symbols(), &b.Diagnostics()};
  }
  TypeManager& t() { return b.Types(); }
  const std::vector<Diagnostic>& diagnostics() { return b.Diagnostics().diagnostics(); }

  // Resolves against a group of the test table, keeping the candidates a failure reports.
  OverloadResult Resolve(test_table::BuiltinFn fn, std::vector<const ShaderType*> args,
                         TemplateBindings explicit_bindings = {}) {
    const OverloadContext context = Context(test_table::Table());
    // The function's code is its index in the table's list of builtin groups, so the enum and the
    // table must keep the same order.
    const OverloadGroup& group = *context.table->builtin_groups.At(static_cast<uint32_t>(fn));
    // Cleared first because the handler runs only when nothing matches; otherwise a successful
    // lookup would leave the scores of an earlier failure behind.
    scores.clear();
    // Keeps one score per candidate, in the order in which the resolver hands them over, and adds
    // no diagnostic of its own.
    const NoMatchHandler handler = [this](const OverloadCandidates& candidates) {
      for (const OverloadCandidate& c : candidates) scores.push_back(c.score);
    };
    // The resolver consumes the bindings it is given. `explicit_bindings` is a by-value parameter,
    // so what is used up here is a copy and the caller's bindings stay whole.
    return ResolveOverload(context, group, test_table::BuiltinFnName(fn), args, EvaluationStage::kConstant,
                           explicit_bindings, handler);
  }

  OverloadResult Builtin(std::string_view name, std::vector<const ShaderType*> args,
                         EvaluationStage stage = EvaluationStage::kConstant) {
    const std::optional<BuiltinFn> fn = ParseBuiltinFn(name);
    EXPECT_TRUE(fn.has_value()) << name;
    // The code selects the overload group; the name is passed along for the text of the messages.
    // The default stage is the constant one, where abstract types may survive, so a test of
    // concrete results from abstract arguments has to name a later stage.
    return LookupBuiltinCall(Context(Table()), name, static_cast<uint32_t>(*fn), args, stage, source);
  }

  OverloadResult Construct(std::string_view name, const ShaderType* template_type,
                           std::vector<const ShaderType*> args) {
    // One set of names covers constructors and conversions: "vec3" and "i32" both parse here, and
    // the resolver decides between the two by the arguments.
    const std::optional<CtorConvKind> kind = ParseCtorConvKind(name);
    EXPECT_TRUE(kind.has_value()) << name;
    return LookupValueConstructor(Context(Table()), name, static_cast<uint32_t>(*kind), template_type, args,
                                  EvaluationStage::kConstant, source);
  }

  ProgramBuilder b;
  // A fixed place in the source, handed to the lookups so that a test can check that a diagnostic
  // carries it unchanged.
  Source source{{{7, 3}, {7, 20}}, nullptr};
  std::vector<uint64_t> scores;
};

// ---------------------------------------------------------------------------------------------
// Rules, on the test table

TEST_F(OverloadTest, RanksThatImproveAndWorsenAreAmbiguous) {
  // Ambiguity is an internal error, not a diagnostic of the shader, since it means the table
  // itself is at fault. The collector has to exist before the lookup so that the message can be
  // read afterwards.
  InternalErrorCollector errors;
  // For abstract-float, f32 is closer than f16; for abstract-int, i32 is closer than u32. So (f32,
  // u32) wins the first argument and loses the second against (f16, i32). Neither is at least as
  // good everywhere, and the lookup fails instead of taking the first.
  EXPECT_FALSE(Resolve(test_table::BuiltinFn::kRanked, {t().AbstractFloat(), t().AbstractInt()}).has_value());
  // ASSERT leaves the test here when the count is wrong, so the element access below never reads
  // an empty list.
  ASSERT_EQ(InternalErrorCollector::Messages().size(), 1u);
  const std::string& message = InternalErrorCollector::Messages()[0];
  EXPECT_NE(message.find("ambiguous overload while attempting to match ranked(abstract-float, abstract-int):\n"
                         "  ranked(f32, u32) -> i32\n  ranked(f16, i32) -> i32\n"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("ranked(f32, i32)"), std::string::npos) << message;
}

TEST_F(OverloadTest, ScoresOfArgumentCountAndExplicitTemplates) {
  // bool fits neither parameter and the third argument has no parameter, so the score is 3 + 2 + 2
  // = 7. The expected vector is a list with the single element 7, which also checks that the group
  // gave exactly one candidate.
  EXPECT_FALSE(Resolve(test_table::BuiltinFn::kPair, {t().Bool(), t().Bool(), t().Bool()}).has_value());
  EXPECT_EQ(scores, std::vector<uint64_t>{7});  // 3 for the extra argument, 2 per failing parameter

  TemplateBindings two;
  two.types.Push(t().F32());
  two.types.Push(t().F32());
  // The f32 argument matches by itself, as the last lookup of this test shows without explicit
  // types. The score of 1 therefore comes from the surplus explicit template argument alone, which
  // weighs less than a failing parameter (2).
  EXPECT_FALSE(Resolve(test_table::BuiltinFn::kGeneric, {t().F32()}, two).has_value());
  EXPECT_EQ(scores, std::vector<uint64_t>{1});
  EXPECT_TRUE(Resolve(test_table::BuiltinFn::kGeneric, {t().F32()}).has_value());
}

TEST_F(OverloadTest, SeveralMatchesWithoutArgumentsAreAmbiguous) {
  InternalErrorCollector errors;
  // With no arguments there are no conversion ranks to compare, so two matching overloads cannot
  // be told apart, and a different return type does not help.
  EXPECT_FALSE(Resolve(test_table::BuiltinFn::kNothing, {}).has_value());
  ASSERT_EQ(InternalErrorCollector::Messages().size(), 1u);
  EXPECT_NE(InternalErrorCollector::Messages()[0].find("nothing() -> i32\n  nothing() -> u32"), std::string::npos);
}

TEST_F(OverloadTest, SignaturesPrintUsagesAndConstraints) {
  const OverloadContext context = Context(test_table::Table());
  const OverloadGroup& group =
      *context.table->builtin_groups.At(static_cast<uint32_t>(test_table::BuiltinFn::kConstrained));
  StringStream out;
  // Prints straight from the table entry without a lookup, so the templates appear as T, U and N
  // with their constraints, not as bound types.
  PrintOverloadSignature(out, context, *context.table->overloads.At(group.first), "constrained");
  EXPECT_EQ(out.str(), "constrained(x: vecN<T>, y: U) -> T  where: T is f32 or f16, U is i32 or u32");

  // Even at the constant stage the abstract arguments become concrete here, because the
  // constraints admit no abstract type: T takes f32 rather than f16, and U takes i32 rather than
  // u32.
  const OverloadResult r = Resolve(test_table::BuiltinFn::kConstrained, {t().Vector(t().AbstractFloat(), 3),
                                                                         t().AbstractInt()});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->return_type, t().F32());
  EXPECT_EQ(r->parameters[0].type, t().Vector(t().F32(), 3));
  EXPECT_EQ(r->parameters[1].type, t().I32());
  EXPECT_EQ(test_table::ParameterUsageName(static_cast<test_table::ParameterUsage>(r->parameters[1].usage)), "y");

  // Covers two defaults: an overload without a return value answers the void type rather than
  // null, and a parameter without a name carries the table's own usage code for that.
  const OverloadResult none = Resolve(test_table::BuiltinFn::kUnnamed, {t().F32()});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->return_type, t().Void());
  EXPECT_EQ(none->parameters[0].usage, context.table->unnamed_usage);
}

// ---------------------------------------------------------------------------------------------
// The builtin table

TEST_F(OverloadTest, AbstractArgumentsStayAbstractOnlyAtConstantStage) {
  const OverloadResult runtime = Builtin("max", {t().AbstractInt(), t().AbstractInt()}, EvaluationStage::kRuntime);
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->return_type, t().I32());  // i32 ranks 3, f32 6
  // The evaluation function belongs to the chosen overload, so it is filled in even when the
  // lookup was made for the runtime stage.
  EXPECT_EQ(runtime->const_eval, &ConstantEvaluator::Max);
  // Override expressions are concrete already.
  EXPECT_EQ(Builtin("max", {t().AbstractInt(), t().AbstractInt()}, EvaluationStage::kOverride)->return_type, t().I32());
  const OverloadResult constant = Builtin("max", {t().AbstractInt(), t().AbstractInt()});
  ASSERT_TRUE(constant.has_value());
  EXPECT_EQ(constant->return_type, t().AbstractInt());
  // Both arguments share one template type. Abstract-int converts to abstract-float but not the
  // other way, so the wider type wins whatever comes first.
  const OverloadResult mixed = Builtin("max", {t().AbstractInt(), t().AbstractFloat()});
  EXPECT_EQ(mixed->return_type, t().AbstractFloat());
}

TEST_F(OverloadTest, BuiltinsGiveTheLanguagesTypes) {
  const VectorType* vec3f = t().Vector(t().F32(), 3);
  struct Case {
    const char* name;
    std::vector<const ShaderType*> args;
    const ShaderType* result;
  };
  // Made with the fixture's own types and symbols, since the lookup has to answer this very struct
  // object for the pointer comparison to hold.
  const StructType* exchange = AtomicCompareExchangeResultStruct(t(), b.Symbols(), t().I32());
  const Case cases[] = {
      {"clamp", {t().F32(), t().F32(), t().F32()}, t().F32()},
      {"clamp", {vec3f, t().Vector(t().AbstractFloat(), 3), vec3f}, vec3f},
      {"dot", {vec3f, vec3f}, t().F32()},
      {"select", {vec3f, vec3f, t().Vector(t().Bool(), 3)}, vec3f},
      {"select", {vec3f, vec3f, t().Bool()}, vec3f},
      {"textureSampleLevel",
       {t().SampledTexture(TextureDimension::k2d, t().F32()), t().Sampler(SamplerKind::kSampler),
        t().Vector(t().F32(), 2), t().F32()},
       t().Vector(t().F32(), 4)},
      {"textureSampleLevel",
       {t().DepthTexture(TextureDimension::k2dArray), t().Sampler(SamplerKind::kSampler), t().Vector(t().F32(), 2),
        t().AbstractInt(), t().AbstractInt()},
       t().F32()},
      {"atomicCompareExchangeWeak",
       {t().Pointer(AddressSpace::kStorage, t().Atomic(t().I32()), Access::kReadWrite), t().AbstractInt(),
        t().I32()},
       exchange},
      {"modf", {t().Vector(t().AbstractFloat(), 2)},
       ModfResultStruct({&t(), &b.Symbols(), nullptr}, t().Vector(t().AbstractFloat(), 2))},
      {"determinant", {t().Matrix(t().F32(), 3, 3)}, t().F32()},
      {"transpose", {t().Matrix(t().F32(), 2, 3)}, t().Matrix(t().F32(), 3, 2)},
      {"arrayLength", {t().Pointer(AddressSpace::kStorage, t().RuntimeArray(t().U32()), Access::kRead)}, t().U32()},
      {"workgroupBarrier", {}, t().Void()},
  };
  for (const Case& c : cases) {
    // All cases run at the constant stage, including builtins that can only run in a shader. The
    // lookup does not refuse them for that; a caller reads the stage of the result from the
    // overload.
    const OverloadResult r = Builtin(c.name, c.args);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << (diagnostics().empty() ? "" : diagnostics().back().message);
    EXPECT_EQ(r->return_type, c.result) << c.name << " gave " << r->return_type->TypeDisplayName();
  }
  // A successful lookup must leave no message, even though other overloads of the same group were
  // tried and failed on the way.
  EXPECT_TRUE(diagnostics().empty());
  // textureSample has no evaluation function, so `const_eval` is null and Stage() answers runtime.
  // Its shader stages and must-use rule are read from the overload's flags.
  const OverloadResult sample = Builtin("textureSample", {t().SampledTexture(TextureDimension::k2d, t().F32()),
                                                          t().Sampler(SamplerKind::kSampler), t().Vector(t().F32(), 2)});
  ASSERT_TRUE(sample.has_value());
  EXPECT_FALSE(sample->overload->Is(kOverloadVertex));
  EXPECT_TRUE(sample->overload->Is(kOverloadFragment));
  EXPECT_TRUE(sample->overload->Is(kOverloadMustUse));
  EXPECT_EQ(sample->const_eval, nullptr);
  EXPECT_EQ(sample->overload->Stage(), EvaluationStage::kRuntime);
}

TEST_F(OverloadTest, ConstructorsAndConversions) {
  const VectorType* vec3f = t().Vector(t().F32(), 3);
  // A null `template_type` leaves the element type to be deduced from the arguments; without
  // arguments it becomes abstract-int. `fn` is part of the expectation because the type alone
  // cannot tell overloads apart: vec3<f32> from a vec3<i32> and from a vec3<f32> give the same
  // type, but one converts and the other is the identity.
  struct Case {
    const char* name;
    const ShaderType* template_type;
    std::vector<const ShaderType*> args;
    const ShaderType* result;
    ConstEvalFn fn;
  };
  const Case cases[] = {
      {"vec3", nullptr, {t().AbstractInt(), t().AbstractInt(), t().AbstractInt()},
       t().Vector(t().AbstractInt(), 3), &ConstantEvaluator::VecInit},
      {"vec3", t().F32(), {t().AbstractInt(), t().AbstractFloat(), t().F32()}, vec3f, &ConstantEvaluator::VecInit},
      {"vec3", nullptr, {t().AbstractFloat()}, t().Vector(t().AbstractFloat(), 3), &ConstantEvaluator::VecSplat},
      {"vec3", nullptr, {t().Vector(t().F32(), 2), t().AbstractFloat()}, vec3f, &ConstantEvaluator::VecInit},
      {"vec3", nullptr, {}, t().Vector(t().AbstractInt(), 3), &ConstantEvaluator::Zero},
      {"vec3", t().F16(), {}, t().Vector(t().F16(), 3), &ConstantEvaluator::Zero},
      {"vec3", t().F32(), {t().Vector(t().I32(), 3)}, vec3f, &ConstantEvaluator::Conv},
      {"vec3", nullptr, {vec3f}, vec3f, &ConstantEvaluator::Identity},
      // An abstract argument takes the conversion from its own abstract type (rank 0) over the
      // constructor's implicit conversion (rank 3 to i32, 6 to f32): 0xffffffff converts to f32.
      {"i32", nullptr, {t().AbstractInt()}, t().I32(), &ConstantEvaluator::Conv},
      {"f32", nullptr, {t().AbstractInt()}, t().F32(), &ConstantEvaluator::Conv},
      {"u32", nullptr, {t().AbstractFloat()}, t().U32(), &ConstantEvaluator::Conv},
      {"i32", nullptr, {t().I32()}, t().I32(), &ConstantEvaluator::Identity},
      {"i32", nullptr, {t().F32()}, t().I32(), &ConstantEvaluator::Conv},
      {"mat2x2", nullptr, {t().AbstractInt(), t().AbstractInt(), t().AbstractFloat(), t().AbstractInt()},
       t().Matrix(t().AbstractFloat(), 2, 2), &ConstantEvaluator::MatInitScalars},
  };
  for (const Case& c : cases) {
    const OverloadResult r = Construct(c.name, c.template_type, c.args);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << (diagnostics().empty() ? "" : diagnostics().back().message);
    EXPECT_EQ(r->return_type, c.result) << c.name << " gave " << r->return_type->TypeDisplayName();
    EXPECT_EQ(r->const_eval, c.fn) << c.name;
  }
}

TEST_F(OverloadTest, OperatorsAndReferences) {
  const OverloadContext context = Context(Table());
  const VectorType* vec4f = t().Vector(t().F32(), 4);
  const OverloadResult product = LookupBinaryOperator(context, BinaryOp::kMultiply, t().Matrix(t().F32(), 4, 4),
                                                      vec4f, EvaluationStage::kRuntime, source, false);
  ASSERT_TRUE(product.has_value());
  EXPECT_EQ(product->return_type, vec4f);
  EXPECT_EQ(product->const_eval, &ConstantEvaluator::MultiplyMatVec);
  // The shift amount is always u32, so an abstract right operand becomes concrete even at the
  // constant stage, unlike the operand of the negation below, which stays abstract.
  const OverloadResult shift = LookupBinaryOperator(context, BinaryOp::kShiftLeft, t().AbstractInt(),
                                                    t().AbstractInt(), EvaluationStage::kConstant, source, false);
  ASSERT_TRUE(shift.has_value());
  EXPECT_EQ(shift->parameters[1].type, t().U32());
  const OverloadResult negate =
      LookupUnaryOperator(context, UnaryOp::kNegation, t().AbstractInt(), EvaluationStage::kConstant, source);
  ASSERT_TRUE(negate.has_value());
  EXPECT_EQ(negate->return_type, t().AbstractInt());

  // A reference is matched as its store type, and ranked on its own type: ref<f32> to f32 is 0.
  const ShaderType* ref = t().Reference(AddressSpace::kFunction, t().F32(), Access::kReadWrite);
  // The reference has a concrete store type, so the abstract-float on the right follows it to f32.
  // The resolved parameter is f32 and not the reference, so the caller still has to load the
  // value.
  const OverloadResult sum = LookupBinaryOperator(context, BinaryOp::kAdd, ref, t().AbstractFloat(),
                                                  EvaluationStage::kRuntime, source, false);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->return_type, t().F32());
  EXPECT_EQ(sum->parameters[0].type, t().F32());
  EXPECT_TRUE(diagnostics().empty());

  InternalErrorCollector errors;
  // Address-of has no overload group, as the table holds only logical not, complement and
  // negation. Asking for it is a mistake of the caller, hence an internal error and not a
  // diagnostic.
  EXPECT_FALSE(LookupUnaryOperator(context, UnaryOp::kAddressOf, ref, EvaluationStage::kRuntime, source));
  EXPECT_EQ(InternalErrorCollector::Messages().size(), 1u);
}

TEST_F(OverloadTest, NoMatchListsTheClosestCandidatesFirst) {
  // Both overloads lack the third argument. The scalar one fails only at the bool, while the
  // vector one also fails at the abstract-float, so it scores 2 more and is listed second.
  EXPECT_FALSE(Builtin("clamp", {t().AbstractFloat(), t().Bool()}).has_value());
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0].system, DiagnosticSystem::kOverloadResolution);
  EXPECT_EQ(diagnostics()[0].source, source);
  EXPECT_EQ(diagnostics()[0].message,
            "no matching call to clamp(abstract-float, bool)\n"
            "\n"
            "2 candidate functions:\n"
            "  clamp(T, low: T, high: T) -> T  where: T is abstract-float, abstract-int, f32, i32, u32 or f16\n"
            "  clamp(vecN<T>, low: vecN<T>, high: vecN<T>) -> vecN<T>  where: T is abstract-float, abstract-int, "
            "f32, i32, u32 or f16\n");

  // Checks the singular heading for a single candidate. Diagnostics add up within a test, so this
  // failure is at index 1.
  EXPECT_FALSE(Builtin("pack4xI8", {t().F32()}).has_value());
  EXPECT_NE(diagnostics()[1].message.find("\n1 candidate function:\n  pack4xI8(vec4<i32>) -> u32\n"),
            std::string::npos)
      << diagnostics()[1].message;
}

TEST_F(OverloadTest, FailedConstructorListsConstructorsAndConversionsApart) {
  EXPECT_FALSE(Construct("vec2", t().F32(), {t().Bool(), t().Bool(), t().Bool()}).has_value());
  ASSERT_EQ(diagnostics().size(), 1u);
  const std::string& message = diagnostics()[0].message;
  // rfind from position 0 can only match at the start, so this is a test for the prefix. The
  // explicit template argument is shown as part of the call.
  EXPECT_EQ(message.rfind("no matching constructor for vec2<f32>(bool, bool, bool)\n\n", 0), 0u) << message;
  // The number of constructors is left out of the search text, so adding one does not break the
  // test, whereas the number of conversions is fixed at 5.
  const size_t constructors = message.find(" candidate constructors:\n");
  const size_t conversions = message.find("\n5 candidate conversions:\n");
  ASSERT_NE(constructors, std::string::npos) << message;
  ASSERT_NE(conversions, std::string::npos) << message;
  EXPECT_LT(constructors, conversions);
  // In the conversion to f32, U does not list f32 itself; a vector that already has the target
  // type is handled by the identity constructor.
  EXPECT_NE(message.find("  vec2<T>(vec2<U>) -> vec2<T>  where: T is f32, U is abstract-int, abstract-float, i32, f16, u32 or "
                         "bool\n"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("  vec2<T>() -> vec2<T>"), std::string::npos) << message;
}

TEST_F(OverloadTest, ASuccessfulLookupDoesNotAllocate) {
  const std::vector<const ShaderType*> args = {t().F32(), t().F32(), t().F32()};
  // The first lookup may allocate while it creates types. It fills the type manager so that the
  // counted lookup finds them ready.
  ASSERT_TRUE(Builtin("clamp", args).has_value());  // makes the types first
  // The name is parsed and the context built before counting starts. The Builtin() helper is not
  // used for the measured call because its by-value vector of arguments would allocate.
  const uint32_t clamp = static_cast<uint32_t>(*ParseBuiltinFn("clamp"));
  const OverloadContext context = Context(Table());
  g_allocations = 0;
  g_counting = true;
  const OverloadResult r = LookupBuiltinCall(context, "clamp", clamp, args, EvaluationStage::kRuntime, source);
  // Counting stops before the assertions, which may allocate for their own messages and would
  // spoil the count.
  g_counting = false;
  ASSERT_TRUE(r.has_value());
  // The no-match handler captures one pointer and lives inline; candidates, bindings and parameters
  // stay in their inline room.
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(r->return_type, t().F32());
}

TEST(OverloadTableTest, NamesParseBack) {
  // Relies on the codes running from 0 to kBuiltinFnCount - 1 without gaps, and fails if two
  // functions share a name.
  for (uint32_t i = 0; i < kBuiltinFnCount; ++i) {
    const BuiltinFn fn = static_cast<BuiltinFn>(i);
    EXPECT_EQ(ParseBuiltinFn(BuiltinFnName(fn)), fn);
  }
  // Constructor names and builtin function names are separate sets: "vec3" must not parse as a
  // function.
  EXPECT_FALSE(ParseBuiltinFn("vec3").has_value());
  EXPECT_TRUE(ParseCtorConvKind("mat4x3").has_value());
  // Every binary and unary operator has overloads.
  for (const OverloadGroup* group : Table().binary) EXPECT_GT(group->count, 0u);
  for (const OverloadGroup* group : Table().unary) EXPECT_GT(group->count, 0u);
}

}  // namespace
}  // namespace shc

// Module-scope const, override and var declarations, resolved from source by ResolveProgram.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// Resolves variable declarations from source and checks either the semantic data recorded for them
// or the exact diagnostics. Module-scope tests mostly use Resolved, which parses and resolves in
// its constructor, after which Global finds a variable's semantic node by name. Later tests work
// closer to the resolver: they evaluate single attributes, build syntax nodes by hand, or set the
// current statement and resolve one function-scope variable. In those the order of calls matters,
// since a use can be resolved only after the declaration it names.
struct Resolved {
  explicit Resolved(const std::string& text) : parsed(text) {
    // Checked before resolving, because parser and resolver messages end up in the same list; a
    // clean parse means that later texts come from the resolver. EXPECT is used because gtest's
    // ASSERT macros return from the function and can't be used in a constructor.
    EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
    ok = ResolveProgram(*parsed.builder);
  }
  // Searches the declarations in source order and returns the semantic node of the first match. An
  // unknown name records a test failure and yields null.
  const SemanticGlobalVariable* Global(const std::string& name) const {
    for (const AstVariable* v : parsed.builder->Module().global_variables()) {
      if (SymbolName(v->name()->symbol()) == name) return parsed.builder->Semantics().GetAs<SemanticGlobalVariable>(v);
    }
    ADD_FAILURE() << "no variable " << name;
    return nullptr;
  }
  Parsed parsed;
  bool ok = false;
};

TEST(VariablesTest, OverrideIdsSkipExplicitOnesInSourceOrder) {
  // Explicit IDs are set aside first, then the others take the lowest free ID in source order: B
  // gets 0, C skips A's 1 and gets 2, and E gets 3. D's 65535 doesn't make the count go on from
  // there.
  Resolved r("@id(1) override A: i32;\noverride B: i32;\noverride C: i32;\n@id(65535) override D = 1.0;\n"
             "override E = B * 2;");
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.parsed.Texts());
  EXPECT_EQ(r.Global("A")->override_id, 1);
  EXPECT_EQ(r.Global("B")->override_id, 0);
  EXPECT_EQ(r.Global("C")->override_id, 2);
  EXPECT_EQ(r.Global("D")->override_id, 65535);
  EXPECT_EQ(r.Global("E")->override_id, 3);
  // With no declared type, the abstract float 1.0 settles on f32.
  EXPECT_EQ(r.Global("D")->type, r.parsed.builder->Types().F32());
  // E depends on B, whose value isn't known until an override is supplied, so E can't be a
  // constant. B is also the sole global that it lists as referenced.
  EXPECT_EQ(r.Global("E")->stage, EvaluationStage::kOverride);
  EXPECT_EQ(r.Global("E")->referenced_globals, (std::vector<const SemanticGlobalVariable*>{r.Global("B")}));
}

TEST(VariablesTest, TooManyOverrides) {
  std::string text;
  for (int i = 0; i < 65537; ++i) text += "override o" + std::to_string(i) + ": i32;\n";
  Resolved r(text);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.parsed.Texts(), (std::vector<std::string>{
                                  "65537:10: number of 'override' variables exceeded the limit of 65535"}));
  // The failure must not undo earlier work: the override just before the limit still has its
  // semantic node and the highest ID.
  EXPECT_EQ(r.Global("o65535")->override_id, 65535);
}

TEST(VariablesTest, DeclarationErrors) {
  struct Case {
    const char* source;
    std::vector<std::string> errors;
  };
  // Every case yields a single error, with its notes if there are any. Attributes are evaluated
  // before the address space is judged, so a bad @location or @builtin on a var<__in> hides the
  // complaint about the space, which appears once the attributes are valid. Likewise @group(1.0)
  // on a private var reports the value's type and not the misplaced attribute. In the last case
  // the product is computed as an abstract integer, and 6000000000 fails only on conversion, as
  // u32 ends at 4294967295.
  const Case cases[] = {
      {"@id(65536) override A: i32;", {"1:2: @id value must be between 0 and 65535"}},
      {"@id(1.0) override A: i32;", {"1:2: @id must be an i32 or u32 value"}},
      {"@id(-1) override A: i32;", {"1:2: @id value must be non-negative"}},
      {"@location(-1) var<__in> v: f32;", {"1:2: @location value must be non-negative"}},
      {"@builtin(positon) var<__in> p: vec4f;",
       {"1:10: unresolved builtin value 'positon'",
        "1:10: note: Did you mean 'position'?\nPossible values: 'position', 'vertex_index', 'instance_index', "
        "'front_facing', 'frag_depth', 'local_invocation_id', 'local_invocation_index', 'global_invocation_id', "
        "'workgroup_id', 'num_workgroups', 'sample_index', 'sample_mask', 'clip_distances', "
        "'subgroup_invocation_id', 'subgroup_size', 'primitive_index'"}},
      {"@location(0) @interpolate(center) var<__out> v: f32;",
       {"1:27: interpolation sampling 'center' cannot be used as an interpolation type"}},
      {"@location(0) @interpolate(flat, linear) var<__out> v: f32;",
       {"1:33: interpolation type 'linear' cannot be used as an interpolation sampling"}},
      // The internal spaces are only for the compiler's own transforms.
      {"@builtin(position) var<__in> p: vec4f;", {"1:30: invalid use of input/output address space"}},
      {"@location(1) @interpolate(flat, either) @invariant var<__out> v: f32;",
       {"1:63: invalid use of input/output address space"}},
      {"@group(1.0) @binding(0) var<private> v: i32;", {"1:2: @group must be an i32 or u32 value"}},
      {"@location(0) var<private> v: i32;", {"1:2: @location is not valid for module-scope 'var' declarations"}},
      {"var<private> v: i32;\noverride o: i32 = v;",
       {"2:19: module-scope var 'v' cannot be referenced at module scope", "1:14: note: var 'v' declared here"}},
      {"var<private> v: i32;\nvar<private> w: i32 = v;",
       {"2:23: module-scope var 'v' cannot be referenced at module scope", "1:14: note: var 'v' declared here"}},
      {"override o;", {"1:10: 'override' declaration requires a type or initializer"}},
      {"var<private> v;", {"1:14: 'var' declaration requires a type or initializer"}},
      {"var<private> v: i32 = 1u;", {"1:14: cannot initialize var of type 'i32' with value of type 'u32'"}},
      {"var<pixel_local> v: i32;",
       {"1:5: the 'pixel_local' address space requires extension '" + std::string(ExtensionName(Extension::kPixelLocal)) +
        "' to be enabled"}},
      {"const c: u32 = 3000000000 * 2;", {"1:27: 6000000000 cannot be represented as 'u32'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Resolved r(c.source);
    EXPECT_FALSE(r.ok);
    // The whole list is compared, so a follow-up error caused by the first one would also fail the
    // case.
    EXPECT_EQ(r.parsed.Texts(), c.errors);
  }
}

TEST(VariablesTest, AddressSpacesAccessAndBindings) {
  // Binding 4000000000 is above the i32 maximum of 2147483647, so it survives only if the value is
  // carried as unsigned throughout.
  Resolved r("@group(0) @binding(4000000000u) var s: sampler;\n@group(0) @binding(1) var<storage> b: array<u32>;\n"
             "var<private> p: i32;\nconst c = 7;\nconst t: u32 = c;\nvar<workgroup> w: array<f32, 4>;");
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.parsed.Texts());
  const SemanticGlobalVariable* s = r.Global("s");
  // The sampler is declared without an address space, and the resolver fills in handle with read
  // access.
  EXPECT_EQ(s->address_space, AddressSpace::kHandle);
  EXPECT_EQ(s->access, Access::kRead);
  EXPECT_EQ(s->binding_point, (ResourceBinding{0, 4000000000u}));
  const SemanticGlobalVariable* b = r.Global("b");
  EXPECT_EQ(b->address_space, AddressSpace::kStorage);
  // The defaults differ by address space: storage without an access mode is read, while private is
  // read_write.
  EXPECT_EQ(b->access, Access::kRead);
  EXPECT_EQ(r.Global("p")->access, Access::kReadWrite);
  // A const without a declared type stays abstract. Naming u32 on t converts the value, and the 7
  // must come through the reference to c unchanged.
  EXPECT_EQ(r.Global("c")->type, r.parsed.builder->Types().AbstractInt());
  EXPECT_EQ(r.Global("t")->type, r.parsed.builder->Types().U32());
  EXPECT_EQ(static_cast<const ScalarValue*>(r.Global("t")->initial_value)->U32Value(), 7u);
}

TEST(VariablesTest, DeclarationRules) {
  struct Case {
    const char* source;
    std::vector<std::string> errors;
  };
  // Binding attributes are tied to the address space both ways: a uniform var needs both @group
  // and @binding, and a private one may have neither. Such errors point at the variable's name,
  // whereas an attribute that doesn't fit the kind of declaration is reported at the attribute
  // itself.
  const Case cases[] = {
      {"@group(0) var<uniform> u: vec4f;", {"1:24: resource variables require @group and @binding attributes"}},
      {"@binding(2) var<private> p: i32;", {"1:26: non-resource variables must not have @group or @binding attributes"}},
      {"@group(0) override o: i32;", {"1:2: @group is not valid for 'override' declarations"}},
      {"var p: i32;",
       {"1:5: module-scope 'var' declarations that are not of texture or sampler types must provide an address space"}},
      {"override v: vec2f;", {"1:10: 'vec2<f32>' cannot be used as the type of a 'override'"}},
      {"@id(7) override a: i32;\n@id(7) override b: i32;",
       {"2:2: @id values must be unique", "1:2: note: a override with an ID of 7 was previously declared here:"}},
      {"var<private> a: atomic<u32>;", {"1:14: atomic variables must have the 'storage' or 'workgroup' address space"}},
      {"var<workgroup> a: u32 = 1u;",
       {"1:16: var of address space 'workgroup' cannot have an initializer. var initializers are only supported for "
        "the address spaces 'private' and 'function'"}},
      {"@group(0) @binding(0) var<storage, read> a: atomic<u32>;",
       {"1:42: atomic variables in the 'storage' address space must have 'read_write' access mode"}},
      {"@group(0) @binding(0) var<uniform> u: array<f32, 4>;",
       {"1:36: uniform storage requires that array elements are aligned to 16 bytes, but array element of type 'f32' "
        "has a stride of 4 bytes. Consider using a vector or struct as the element type instead."}},
      {"override n: u32;\nvar<private> a: array<f32, n>;",
       {"2:17: array with an 'override' element count can only be used as the store type of a 'var<workgroup>'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Resolved r(c.source);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.parsed.Texts(), c.errors);
  }
  // Each of these is a rejected case above with one thing put right: read_write instead of read,
  // workgroup instead of private for the atomic and for the override-sized array, and vec4f
  // elements with a stride of 16 instead of f32 with 4.
  for (const char* valid : {"@group(0) @binding(0) var<storage, read_write> a: atomic<u32>;",
                            "var<workgroup> a: atomic<u32>;", "override n: u32;\nvar<workgroup> a: array<f32, n>;",
                            "@group(0) @binding(0) var<uniform> u: array<vec4f, 4>;"}) {
    Resolved r(valid);
    EXPECT_TRUE(r.ok) << valid << ::testing::PrintToString(r.parsed.Texts());
  }
}

TEST(VariablesTest, AttributeEvaluators) {
  // A full resolve would refuse this mix of attributes on a private var. Calling the evaluators
  // one at a time reaches the value rules without the placement rules.
  Module m("@index(2) @location(2147483647) @group(1) @binding(1.0) var<private> v: i32;");
  const auto attributes = m.Variable("v")->attributes();
  // The index in attributes follows source order, and static_cast doesn't verify the class, so
  // each index here must match the attribute's place in the text above.
  EXPECT_FALSE(m.resolver.EvaluateIndexAttribute(static_cast<const AstIndexAttribute*>(attributes[0])));
  // 2147483647 is the largest i32 and is still accepted. The two valid evaluations add no message,
  // which leaves just those for @index and @binding.
  EXPECT_EQ(m.resolver.EvaluateLocationAttribute(static_cast<const AstLocationAttribute*>(attributes[1])), 2147483647u);
  EXPECT_EQ(m.resolver.EvaluateGroupAttribute(static_cast<const AstGroupAttribute*>(attributes[2])), 1u);
  EXPECT_FALSE(m.resolver.EvaluateBindingAttribute(static_cast<const AstBindingAttribute*>(attributes[3])));
  EXPECT_EQ(m.texts(), (Texts{"1:2: @index value must be zero or one", "1:44: @binding must be an i32 or u32 value"}));
}

// What a transform makes: vars of the internal input and output spaces with the address-space
// waiver, their IO attributes resolved.
TEST(VariablesTest, InternalIoVarsWithTheWaiver) {
  ProgramBuilder b;
  const Source at{};
  auto io_var = [&](std::string_view name, std::string_view space, AttributeList attributes) {
    // The waiver is appended last, so the caller's own attributes keep their positions; the lookup
    // of attributes()[0] below depends on that.
    attributes.Push(b.Create<AstValidationWaiverAttribute>(at, ValidationWaiverKind::kAddressSpace));
    b.Module().AddGlobalVariable(b.Create<AstVar>(at, b.Ident(at, name), b.Expr(at, "vec4f"), b.Expr(at, space),
                                                  nullptr, nullptr, std::move(attributes)));
  };
  AttributeList position;
  position.Push(b.Create<AstBuiltinAttribute>(at, b.Expr(at, "position")));
  position.Push(b.Create<AstInvariantAttribute>(at));
  io_var("p", "__in", std::move(position));
  AttributeList varying;
  varying.Push(b.Create<AstLocationAttribute>(at, b.Create<AstIntLiteral>(at, 3, IntSuffix::kU)));
  varying.Push(b.Create<AstInterpolateAttribute>(at, b.Expr(at, "perspective"), b.Expr(at, "sample")));
  io_var("v", "__out", std::move(varying));

  // gtest evaluates the streamed message only when the assertion fails, so front() isn't called on
  // the empty list of a successful run.
  ASSERT_TRUE(ResolveProgram(b)) << b.Diagnostics().diagnostics().front().message;
  const auto* p = b.Semantics().GetAs<SemanticGlobalVariable>(b.Module().global_variables()[0]);
  const auto* v = b.Semantics().GetAs<SemanticGlobalVariable>(b.Module().global_variables()[1]);
  ASSERT_TRUE(p && v);
  EXPECT_EQ(p->address_space, AddressSpace::kIn);
  EXPECT_EQ(v->address_space, AddressSpace::kOut);
  EXPECT_EQ(v->location, 3u);
  const auto* builtin = static_cast<const AstBuiltinAttribute*>(b.Module().global_variables()[0]->attributes()[0]);
  // The builtin's name is an ordinary expression, and resolving the variable must leave a semantic
  // node on it that gives the builtin value.
  const auto* value = b.Semantics().GetAs<SemanticBuiltinValueExpression>(builtin->expression());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Value(), BuiltinValue::kPosition);
}

TEST(VariablesTest, FunctionScopeDeclarations) {
  // Resolve takes the index of the declaration. The order matters for the first three, since v
  // reads a and r reads v; the vars at 4 and 5 are meant to fail.
  FunctionBody f("fn f() { let a = 1; var v: i32 = a; let r = v; const k = 2.5; var w: atomic<i32>; "
                 "var<private> p: i32; var<function> q = 1u; }");
  TypeManager& t = f.m.types();
  const SemanticVariable* a = f.Resolve(0);
  ASSERT_NE(a, nullptr) << ::testing::PrintToString(f.m.texts());
  EXPECT_TRUE(IsExactClass<SemanticLocalVariable>(a));
  // The abstract integer 1 becomes i32 for a let, while the const k below keeps its abstract type.
  EXPECT_EQ(a->type, t.I32());
  const SemanticVariable* v = f.Resolve(1);
  ASSERT_NE(v, nullptr) << ::testing::PrintToString(f.m.texts());
  EXPECT_EQ(v->address_space, AddressSpace::kFunction);
  EXPECT_EQ(v->access, Access::kReadWrite);
  // A let from a var takes the store type, not the reference.
  const SemanticVariable* r = f.Resolve(2);
  ASSERT_NE(r, nullptr) << ::testing::PrintToString(f.m.texts());
  EXPECT_EQ(r->type, t.I32());
  // The initializer is wrapped in a load, which is what turns the reference to v into its i32
  // value.
  EXPECT_TRUE(IsExactClass<SemanticLoad>(r->initializer));
  const SemanticVariable* k = f.Resolve(3);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->type, t.AbstractFloat());
  EXPECT_EQ(k->stage, EvaluationStage::kConstant);
  // Nothing may have been reported so far. The next comparison relies on that, as there is no Mark
  // before Resolve(4).
  EXPECT_TRUE(f.m.texts().empty());

  EXPECT_EQ(f.Resolve(4), nullptr);
  EXPECT_EQ(f.m.texts(), (Texts{"1:70: function-scope 'var' must have a constructible type"}));
  f.m.Mark();
  EXPECT_EQ(f.Resolve(5), nullptr);
  EXPECT_EQ(f.m.texts(), (Texts{"1:83: function-scope 'var' declaration must use 'function' address space"}));
  f.m.Mark();
  // Writing the function address space explicitly is allowed, and the two failures before it must
  // not keep a later declaration from resolving.
  const SemanticVariable* q = f.Resolve(6);
  ASSERT_NE(q, nullptr) << ::testing::PrintToString(f.m.texts());
  EXPECT_EQ(q->type, t.U32());
}

TEST(VariablesTest, TheAddressSpaceWaiverAllowsAPrivateFunctionScopeVar) {
  FunctionBody f("fn f() { var<private> p: i32; }");
  ProgramBuilder& b = f.m.builder();
  const auto* parsed = static_cast<const AstVar*>(f.Local(0));
  AttributeList attributes;
  attributes.Push(b.Create<AstValidationWaiverAttribute>(parsed->source(), ValidationWaiverKind::kAddressSpace));
  // Rebuilds the parsed var around the same type and address space expressions, adding just the
  // waiver. Without one, a private var in a function is refused, as in the previous test.
  const AstVar* waived = b.Create<AstVar>(parsed->source(), b.Ident(parsed->name()->source(), "p"), parsed->type(),
                                          parsed->address_space(), nullptr, nullptr, std::move(attributes));
  // The waived var is in no statement of its own, so the parsed declaration's statement stands in
  // as the current one. It has to be set before a function-scope variable is resolved.
  f.m.resolver.set_current_statement(f.m.table().Create<SemanticStatement>(f.body->statements()[0], f.block, nullptr));
  const SemanticVariable* p = f.m.resolver.ResolveFunctionScopeVariable(waived);
  ASSERT_NE(p, nullptr) << ::testing::PrintToString(f.m.texts());
  EXPECT_EQ(p->address_space, AddressSpace::kPrivate);
}

TEST(VariablesTest, AContinueMustNotBypassADeclarationUsedInTheContinuingBlock) {
  for (bool after : {true, false}) {
    SCOPED_TRACE(after);
    // The two texts differ only in whether the let follows the if or precedes it. The indices used
    // below mirror this: let 1 and if 0 when it follows, let 0 and if 1 when it precedes.
    const std::string text = after ? "fn f() { loop { if true { continue; } let x = 1; continuing { _ = x; } } }"
                                   : "fn f() { loop { let x = 1; if true { continue; } continuing { _ = x; } } }";
    Module m(text);
    const auto* loop = static_cast<const AstLoopStatement*>(m.parsed.Function(0)->body()->statements()[0]);
    const size_t let_index = after ? 1 : 0;
    const auto* branch = static_cast<const AstIfStatement*>(loop->body()->statements()[after ? 0 : 1]);
    const AstNode* continue_statement = branch->body()->statements()[0];
    const auto* let = static_cast<const AstVariableDeclStatement*>(loop->body()->statements()[let_index]);

    // The loop body's bookkeeping is filled in by hand: which names it declares, at which
    // statement index, and where the first continue occurs. The check on the use of x works from
    // these records.
    auto* body = m.table().Create<SemanticLoopBodyBlock>(loop->body(), nullptr, nullptr);
    body->declarations.push_back({let->variable()->name()->symbol(), let->variable(), let_index});
    body->first_continue = continue_statement;
    // Counts statements of the loop body, so it is the index of the if that holds the continue,
    // not a position inside the if's own block. With after set, the let's 1 is greater than the
    // continue's 0, so the declaration is bypassed; otherwise 0 comes before 1 and x exists on
    // every path.
    body->first_continue_index = after ? 0 : 1;
    m.resolver.set_current_statement(m.table().Create<SemanticStatement>(let, body, nullptr));
    // The let must be resolved before the use, or x would have no semantic variable to refer to.
    ASSERT_NE(m.resolver.ResolveFunctionScopeVariable(let->variable()), nullptr);

    // The body is passed as parent of the continuing block, so a name used there can be looked up
    // among the body's declarations.
    auto* continuing = m.table().Create<SemanticContinuingBlock>(loop->continuing(), body, nullptr);
    const auto* assignment = static_cast<const AstAssignmentStatement*>(loop->continuing()->statements()[0]);
    // Moves the current statement into the continuing block. The rule applies to uses found there,
    // so the resolver must know where x is being read.
    m.resolver.set_current_statement(m.table().Create<SemanticStatement>(assignment, continuing, nullptr));
    const SemanticExpression* use = m.resolver.ResolveExpression(assignment->rhs());
    if (after) {
      EXPECT_EQ(use, nullptr);
      // The error points at the continue, and the notes give the declaration in column 43 and the
      // use in column 67.
      EXPECT_EQ(m.texts(), (Texts{"1:27: continue statement bypasses declaration of 'x'",
                                  "1:43: note: identifier 'x' declared here",
                                  "1:67: note: identifier 'x' referenced in continuing block here"}));
    } else {
      EXPECT_NE(use, nullptr) << ::testing::PrintToString(m.texts());
    }
  }
}

}  // namespace
}  // namespace shc

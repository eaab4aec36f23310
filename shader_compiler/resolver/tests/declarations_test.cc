// Structures, arrays, functions and their attributes, resolved as whole programs, and the
// constructor rules checked on hand-resolved calls.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// Feeds small shader programs to the resolver and compares the full list of diagnostic texts, then
// looks at the semantic nodes that result: layouts, behaviours, locations, entry points. Most
// tests wrap source text in a Program, which resolves it. Trees that need nodes the text does not
// supply are built with a ProgramBuilder and resolved afterwards, and some rules are called
// straight on the resolver's Validator. Expected texts start with line:column, so changing the
// spacing or order of a program's text moves the numbers that go with it.
constexpr StatementBehaviors R = kBehaviorReturn;
// Inside ExpectOneError the template parameter N hides this constant.
constexpr StatementBehaviors N = kBehaviorNext;

// Each program fails with exactly its one error, and no structure S resolves.
template <size_t N>
void ExpectOneError(const char* const (&cases)[N][2]) {
  // The table is taken by reference to array, so its length is deduced and callers pass no count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    Program p(c[0]);
    // The whole list is compared, so an additional error or note fails the case as well.
    EXPECT_EQ(p.errors(), (Texts{c[1]}));
    // For tables whose programs declare no S this holds trivially; it matters for the structure
    // tables, where a refused structure must leave no semantic node behind.
    EXPECT_EQ(p.Struct("S"), nullptr);
  }
}

// A plain copy of one member's numbers. The brace lists in the tests fill it by position, as
// offset, size, align, so the field order must stay; the defaulted comparison lets whole vectors
// be compared.
struct MemberLayout {
  uint32_t offset;
  uint32_t size;
  uint32_t align;
  bool operator==(const MemberLayout&) const = default;
};

// Reads the pointer without a check, so callers assert first that the structure resolved. The
// result follows declaration order.
std::vector<MemberLayout> Layout(const SemanticStruct* structure) {
  std::vector<MemberLayout> out;
  for (const StructTypeMember* m : structure->type->members()) out.push_back({m->offset(), m->size(), m->align()});
  return out;
}

TEST(StructTest, MemberLayouts) {
  Program p("struct S { a: f32, b: vec3<f32> }");
  EXPECT_EQ(p.errors(), Texts{});
  const SemanticStruct* s = p.Struct("S");
  ASSERT_NE(s, nullptr);
  // a ends at byte 4, and b, aligned to 16, is pushed up to 16. Its 12 bytes end at 28.
  EXPECT_EQ(Layout(s), (std::vector<MemberLayout>{{0, 4, 4}, {16, 12, 16}}));
  // The end at 28 is rounded up to the structure's own alignment of 16, which gives 32;
  // size_no_padding keeps the 28.
  EXPECT_EQ(s->type->Size(), 32u);
  EXPECT_EQ(s->type->size_no_padding(), 28u);
  EXPECT_EQ(s->type->Align(), 16u);

  struct Case {
    const char* members;
    std::vector<MemberLayout> layout;
    uint32_t size;
  };
  // Row 1: b moves from 4 to 8 and ends at 12, rounded up to 16 for alignment 8. Row 2: a takes 16
  // bytes but keeps alignment 4, so the size is 20. Row 3: vec3f elements and matrix columns are
  // 16 bytes apart, so b fills 16 to 48 and c 48 to 80. Row 4: the runtime-sized array counts as
  // one element, giving 4 + 4 = 8.
  const Case cases[] = {
      {"a: f32, @align(8) b: u32", {{0, 4, 4}, {8, 4, 8}}, 16},
      {"@size(16) a: f32, b: f32", {{0, 16, 4}, {16, 4, 4}}, 20},
      {"a: u32, b: array<vec3f, 2>, c: mat2x3f", {{0, 4, 4}, {16, 32, 16}, {48, 32, 16}}, 80},
      {"a: u32, b: array<f32>", {{0, 4, 4}, {4, 4, 4}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // The member list is wrapped in a structure named S because the lookups below use that name.
    Program q(std::string("struct S { ") + c.members + " }");
    EXPECT_EQ(q.errors(), Texts{});
    ASSERT_NE(q.Struct("S"), nullptr);
    EXPECT_EQ(Layout(q.Struct("S")), c.layout);
    EXPECT_EQ(q.Struct("S")->type->Size(), c.size);
  }
}

TEST(StructTest, LayoutErrors) {
  // Attribute errors point at the name after the '@', hence column 13 for an attribute that starts
  // at 12. In the two large cases the array takes 1073741823 * 4 = 0xfffffffc bytes. A u32 after
  // it still has a valid offset, but its end reaches 2^32, so the error names the structure at 1:1
  // and not the member.
  const char* cases[][2] = {
      {"struct S { @align(3) a: u32 }", "1:13: @align value must be a positive, power-of-two integer"},
      {"struct S { @align(0) a: u32 }", "1:13: @align value must be a positive, power-of-two integer"},
      {"struct S { @align(4.0) a: u32 }", "1:13: @align must be an i32 or u32 value"},
      {"struct S { @size(2) a: f32 }", "1:13: @size must be at least as big as the type's size (4)"},
      {"struct S { @size(0) a: f32 }", "1:13: @size must be a positive integer"},
      // The alignment of b pushes it from 0xfffffffc to 2^32.
      {"struct S { a: array<u32, 1073741823>, b: vec4<f32> }",
       "1:39: struct member offset (0x100000000) must not exceed 0xffffffff bytes"},
      {"struct S { a: array<u32, 1073741823>, b: u32 }",
       "1:1: struct size (0x100000000) must not exceed 0xffffffff bytes"},
      {"struct S { a: sampler }", "1:12: 'sampler' cannot be used as the type of a structure member"},
      {"struct S { @location(0) @must_use a: f32 }", "1:26: @must_use is not valid for structure members"},
  };
  ExpectOneError(cases);
  // Kept out of the table because it yields two texts: errors() lists notes along with the errors
  // they belong to.
  Program redeclared("struct S {\n  a: f32,\n  a: i32\n}");
  EXPECT_EQ(redeclared.errors(), (Texts{"3:3: redefinition of 'a'", "2:3: note: previous definition is here"}));
}

TEST(StructTest, MemberCountLimit) {
  // Writes a one-line structure of u32 members with distinct names, m0, m1 and so on, so that
  // redefinition errors cannot interfere. The comma after the last member is accepted.
  auto text = [](size_t members) {
    std::string out = "struct S {";
    for (size_t i = 0; i < members; ++i) out += " m" + std::to_string(i) + ": u32,";
    return out + " }";
  };
  // 16383 is the largest count accepted; one more, below, is refused.
  Program at_limit(text(16383));
  EXPECT_EQ(at_limit.errors(), Texts{});
  ASSERT_NE(at_limit.Struct("S"), nullptr);
  EXPECT_EQ(at_limit.Struct("S")->type->Size(), 16383u * 4);
  Program over(text(16384));
  EXPECT_EQ(over.errors(), (Texts{"1:1: struct 'S' has 16384 members, maximum is 16383"}));

  // A transform's structure may waive the limit.
  Parsed waived("");
  // The empty text gives a builder without declarations, to which the structure is added by hand
  // together with its waiver attribute.
  ProgramBuilder& b = *waived.builder;
  // The source holds a bare pointer to the file that `waived` owns, so `waived` has to outlive the
  // nodes and their diagnostics.
  const Source at{{{1, 1}, {1, 2}}, waived.file.get()};
  StructMemberList members;
  // One member more than the limit, the same count that was refused above without the waiver.
  for (size_t i = 0; i < 16384; ++i) {
    members.Push(b.Create<AstStructMember>(at, b.Ident(at, "m" + std::to_string(i)), b.Expr(at, "u32"), AttributeList{}));
  }
  AttributeList attributes;
  attributes.Push(b.Create<AstValidationWaiverAttribute>(at, ValidationWaiverKind::kStructMemberCount));
  // Both lists are moved into the structure node and must not be used after this.
  b.Module().AddTypeDecl(b.Create<AstStruct>(at, b.Ident(at, "S"), std::move(members), std::move(attributes)));
  // On failure the message prints the diagnostics, since the boolean alone would not tell which
  // rule refused the tree.
  EXPECT_TRUE(ResolveProgram(b)) << ::testing::PrintToString(waived.Texts());
}

TEST(StructTest, AliasesNameTheirType) {
  // S goes through an alias in its member type, and U reaches S through the alias T. The array of
  // two vec3f has 16-byte elements, so b starts at 32.
  Program p("alias A = array<vec3f, 2>;\nstruct S { a: A, b: f32 }\nalias T = S;\nstruct U { t: T }");
  EXPECT_EQ(p.errors(), Texts{});
  ASSERT_NE(p.Struct("S"), nullptr);
  EXPECT_EQ(Layout(p.Struct("S")), (std::vector<MemberLayout>{{0, 32, 16}, {32, 4, 4}}));
  ASSERT_NE(p.Struct("U"), nullptr);
  // Compares pointers: the alias must lead to the very same type object, not to an equal copy.
  EXPECT_EQ(p.Struct("U")->type->members()[0]->type(), p.Struct("S")->type);
}

TEST(StructTest, AtomicMembersAndOwners) {
  Program p("struct A { x: u32, c: atomic<u32> }\nstruct B { y: f32, a: A }\nstruct C { d: array<atomic<i32>, 2> }\n"
            "struct D { f: f32 }");
  EXPECT_EQ(p.errors(), Texts{});
  const SemanticStruct* a = p.Struct("A");
  const SemanticStruct* b = p.Struct("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // AtomicMemberOf yields a pointer to the source of the atomic member, or null when the type
  // holds none, as for D.
  const Source* in_a = p.resolver.AtomicMemberOf(a->type);
  const Source* in_b = p.resolver.AtomicMemberOf(b->type);
  ASSERT_NE(in_a, nullptr);
  ASSERT_NE(in_b, nullptr);
  // Both point at A's atomic member.
  EXPECT_EQ(in_a->range.begin.line, 1u);
  EXPECT_EQ(in_a->range.begin.column, 20u);
  EXPECT_EQ(*in_b, *in_a);
  ASSERT_NE(p.Struct("C"), nullptr);
  // An atomic that is the element type of an array member counts too.
  EXPECT_NE(p.resolver.AtomicMemberOf(p.Struct("C")->type), nullptr);
  EXPECT_EQ(p.resolver.AtomicMemberOf(p.Struct("D")->type), nullptr);
  for (const SemanticStruct* s : {a, b}) {
    // Each member must point back to the structure that lists it, also when that structure is
    // itself used as a member type.
    for (const SemanticStructMember* m : s->members) EXPECT_EQ(m->structure, s);
  }
  // A structure of scalars and atomics has depth 1. B adds a level around A, and C has one level
  // for itself and one for its array, so both give 2.
  EXPECT_EQ(p.resolver.NestingDepthOf(a->type), 1u);
  EXPECT_EQ(p.resolver.NestingDepthOf(b->type), 2u);
  EXPECT_EQ(p.resolver.NestingDepthOf(p.Struct("C")->type), 2u);

  // Where such structures may live.
  const std::string a_text = "struct A { x: u32, c: atomic<u32> }\nstruct B { a: A }\n";
  // Columns are the declaration, its error and its note. In the first case the note names B, the
  // variable's type, although the position it gives lies inside A.
  const char* cases[][3] = {
      {"var<private> v: B;", "3:14: atomic variables must have the 'storage' or 'workgroup' address space",
       "1:20: note: atomic sub-type of 'B' is declared here"},
      {"@group(0) @binding(0) var<storage> v: A;",
       "3:36: atomic variables in the 'storage' address space must have 'read_write' access mode",
       "1:20: note: atomic sub-type of 'A' is declared here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    Program q(a_text + c[0]);
    EXPECT_EQ(q.errors(), (Texts{c[1], c[2]}));
  }
  // The two accepted homes: workgroup, and storage with read_write access. Dropping read_write
  // brings back the second error above.
  Program fine(a_text + "var<workgroup> w: B;\n@group(0) @binding(0) var<storage, read_write> v: A;");
  EXPECT_EQ(fine.errors(), Texts{});
}

TEST(StructTest, MemberRules) {
  // In the second program both members use location 0 and are told apart by their index alone, so
  // a duplicate check has to compare the pair of location and index.
  const char* valid[] = {
      "struct S { a: u32, b: array<f32> }",
      "enable dual_source_blending;\nstruct S { @location(0) @index(0) a: vec4f, @location(0) @index(1) b: vec4f }",
      "struct S { @location(1) a: f32, @location(2) @interpolate(flat) b: u32 }",
      "struct S { @invariant @builtin(position) p: vec4f }",
      // Members before the first @index are not held to location 0.
      "enable dual_source_blending;\nstruct S { @location(1) a: vec4f, @location(0) @index(1) b: vec4f }",
  };
  for (const char* text : valid) {
    SCOPED_TRACE(text);
    Program p(text);
    EXPECT_EQ(p.errors(), Texts{});
    EXPECT_NE(p.Struct("S"), nullptr);
  }
  // The third column is the note that follows the error, or null when there is none. The pair
  // check shows here too: location 0 with index 1 used twice is refused, whereas index 0 and index
  // 1 were accepted above.
  const char* invalid[][3] = {
      {"struct S { b: array<f32>, a: u32 }", "1:12: runtime arrays may only appear as the last member of a struct",
       nullptr},
      {"struct R { a: array<f32> }\nstruct S { r: R, a: u32 }",
       "2:12: a struct that contains a runtime array cannot be nested inside another struct", nullptr},
      {"struct S { @location(1) a: f32, @location(1) b: f32 }", "1:34: @location(1) appears multiple times", nullptr},
      {"enable dual_source_blending;\nstruct S { @location(0) @index(1) a: vec4f, @location(0) @index(1) b: vec4f }",
       "2:59: @location(0) @index(1) appears multiple times", nullptr},
      {"enable dual_source_blending;\nstruct S { @index(0) a: vec4f }", "2:13: @index can only be used with @location",
       nullptr},
      {"enable dual_source_blending;\nstruct S { @location(2) @index(0) a: vec4f }",
       "2:26: @index can only be used with @location(0)", nullptr},
      {"enable dual_source_blending;\nstruct S { @location(0) @index(0) a: vec4f, @location(1) b: vec4f }",
       "2:46: @location(1) is not allowed once a member uses @index: only @location(0) may be used then", nullptr},
      {"struct S { @location(0) @index(0) a: vec4f }",
       "1:26: use of @index requires enabling extension 'dual_source_blending'", nullptr},
      {"struct S { @interpolate(flat) a: u32 }", "1:13: @interpolate can only be used with @location", nullptr},
      {"struct S { @invariant @builtin(vertex_index) a: u32 }",
       "1:13: @invariant must only be applied to a position builtin", nullptr},
      {"struct S { @location(0) a: bool }", "1:25: cannot apply @location to declaration of type 'bool'",
       "1:13: note: @location must only be applied to declarations of numeric scalar or numeric vector type"},
      // An override-sized member is refused at its type before its @size is looked at.
      {"override n = 4;\nstruct S { @size(64) a: array<f32, n> }",
       "2:25: array with an 'override' element count can only be used as the store type of a 'var<workgroup>'",
       nullptr},
      {"struct S {}", "1:1: structures must have at least one member", nullptr},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c[0]);
    Program p(c[0]);
    // The note is appended only when the case has one, so a note that appears unexpectedly also
    // fails the comparison.
    Texts expected{c[1]};
    if (c[2]) expected.push_back(c[2]);
    EXPECT_EQ(p.errors(), expected);
    EXPECT_EQ(p.Struct("S"), nullptr);
  }
}

// The stage rules of @location and @index, which the entry-point IO rules share with structures.
TEST(StructTest, LocationAndIndexByStage) {
  Parsed parsed("enable dual_source_blending;");
  Resolver resolver(*parsed.builder);
  // Resolves the nearly empty program first, so that the enabled extension is in place before the
  // rules are called directly.
  ASSERT_TRUE(resolver.ResolveProgram());
  ProgramBuilder& b = *parsed.builder;
  // An arbitrary position, not one found in the one-line text. It returns as the 2:3 in the
  // expected errors.
  const Source at{{{2, 3}, {2, 4}}, parsed.file.get()};
  // The attributes belong to no declaration; they are passed directly to the validator along with
  // a type and a stage.
  const auto* location = b.Create<AstLocationAttribute>(at, b.Create<AstIntLiteral>(at, 0, IntSuffix::kNone));
  const auto* index = b.Create<AstIndexAttribute>(at, b.Create<AstIntLiteral>(at, 0, IntSuffix::kNone));
  const Validator& validator = resolver.validator();
  const ShaderType* f32 = b.Types().F32();
  struct Case {
    // Empty when no stage is known, as for a member checked while its structure is being resolved.
    std::optional<PipelineStage> stage;
    bool is_input;
    const char* location_error;  // null: valid
    const char* index_error;
  };
  // Compute refuses both attributes, and only the text for location tells input from output.
  // Vertex output takes a location but no index. Fragment output, and a check without a stage,
  // take both.
  const Case cases[] = {
      {PipelineStage::kCompute, true, "2:3: 'location' attribute is not valid for compute shader input",
       "2:3: 'index' attribute is not valid for compute shaders"},
      {PipelineStage::kCompute, false, "2:3: 'location' attribute is not valid for compute shader output",
       "2:3: 'index' attribute is not valid for compute shaders"},
      {PipelineStage::kVertex, false, nullptr, "2:3: 'index' attribute is not valid for vertex shaders"},
      {PipelineStage::kFragment, false, nullptr, nullptr},
      {std::nullopt, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage ? static_cast<int>(*c.stage) : -1);
    // Diagnostics pile up in `parsed` across the cases, so the count so far marks where this
    // case's own texts start.
    const size_t before = parsed.diagnostics().size();
    // Location is checked before index, and the expected texts below are gathered in that order.
    // Swapping the two calls would break the compute cases, which produce one error from each.
    EXPECT_EQ(validator.ValidateLocationAttribute(location, f32, c.stage, at, c.is_input), c.location_error == nullptr);
    EXPECT_EQ(validator.ValidateIndexAttribute(index, c.stage), c.index_error == nullptr);
    Texts expected;
    if (c.location_error) expected.push_back(c.location_error);
    if (c.index_error) expected.push_back(c.index_error);
    const Texts all = parsed.Texts();
    // Cutting the texts at the diagnostic count relies on Texts() giving one entry per diagnostic,
    // in order.
    EXPECT_EQ(Texts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Arrays

// `alias A = array<array<...array<f32, 1>..., 1>, 1>` with `depth` arrays, built through the
// builder (the parser refuses templates this deep).
std::unique_ptr<Parsed> NestedArrays(size_t depth) {
  auto parsed = std::make_unique<Parsed>("");
  ProgramBuilder& b = *parsed->builder;
  const Source at{{{1, 1}, {1, 2}}, parsed->file.get()};
  const AstExpression* type = b.Expr(at, "f32");
  // Builds from the inside out: each pass wraps the type so far as the first template argument,
  // with a literal count of 1. Depth 2 gives array<array<f32, 1>, 1>, and depth 0 would leave the
  // plain f32.
  for (size_t i = 0; i < depth; ++i) {
    ExpressionList arguments;
    arguments.Push(type);
    arguments.Push(b.Create<AstIntLiteral>(at, 1, IntSuffix::kNone));
    type = b.Expr(b.TemplatedIdent(at, "array", std::move(arguments)));
  }
  // The alias makes the type part of the module, so resolving the program reaches it.
  b.Module().AddTypeDecl(b.Create<AstAlias>(at, b.Ident(at, "A"), type));
  return parsed;
}

TEST(ArrayTest, NestingDepthLimit) {
  // 255 levels is the deepest accepted nesting. At 256 a single error is expected, at 1:1 because
  // all the nodes share that source.
  auto at_limit = NestedArrays(255);
  EXPECT_TRUE(ResolveProgram(*at_limit->builder)) << ::testing::PrintToString(at_limit->Texts());
  auto over = NestedArrays(256);
  EXPECT_FALSE(ResolveProgram(*over->builder));
  EXPECT_EQ(over->Texts(), (Texts{"1:1: array has nesting depth of 256, maximum is 255"}));
}

TEST(ArrayTest, ElementTypes) {
  // R is a valid structure by itself; the error arises only when it becomes an array element,
  // because the check also looks for a runtime-sized array inside a structure.
  const char* cases[][2] = {
      {"override n = 4;\nalias A = array<array<f32, n>, 2>;",
       "2:11: array with an 'override' element count can only be used as the store type of a 'var<workgroup>'"},
      {"struct R { a: array<f32> }\nalias A = array<R, 2>;",
       "2:11: an array element type cannot contain a runtime-sized array"},
      {"alias A = array<array<f32>, 2>;", "1:11: an array element type cannot contain a runtime-sized array"},
      {"alias A = array<sampler, 2>;", "1:11: 'sampler' cannot be used as an element type of an array"},
  };
  ExpectOneError(cases);
  // Fixed-size arrays and atomics are both accepted as elements.
  Program fixed("alias A = array<array<f32, 2>, 2>;\nalias B = array<atomic<u32>, 2>;");
  EXPECT_EQ(fixed.errors(), Texts{});
}

TEST(ArrayTest, Strides) {
  Parsed parsed("");
  Resolver resolver(*parsed.builder);
  const Source at{{{1, 1}, {1, 2}}, parsed.file.get()};
  struct Case {
    uint32_t stride, size, align;
    bool valid;
  };
  // A stride must be at least the element size and a multiple of its alignment. 32 passes for size
  // 12, alignment 16; 12 is no multiple of 16, 8 is below the size of 12, and 20 is no multiple of
  // 8.
  const Case cases[] = {
      {16, 12, 16, true}, {32, 12, 16, true}, {4, 4, 4, true},
      {12, 12, 16, false}, {8, 12, 4, false}, {20, 12, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stride);
    const auto* attribute = parsed.builder->Create<AstStrideAttribute>(at, c.stride);
    EXPECT_EQ(resolver.validator().ValidateArrayStride(attribute, c.size, c.align), c.valid);
  }
  // Three of the cases are refused, and each adds exactly one error.
  EXPECT_EQ(parsed.builder->Diagnostics().error_count(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Attribute values

TEST(WorkgroupSizeTest, ArgumentsAndLimits) {
  struct Case {
    const char* arguments;
    const char* error;  // null: valid
    WorkgroupSizeValues values;
  };
  // The entry expected for a dimension given by an override: it carries no usable value, and its
  // flag is false where a constant's is true.
  const WorkgroupSizeEntry unknown{0, false};
  // Omitted dimensions become 1. 65536 * 65535 = 0xffff0000 still fits, while 65536 * 65536 = 2^32
  // does not. The error lands on the argument that takes the product over the limit: the second
  // there, but the third for 65536, 256, 256, since 65536 * 256 is only 2^24.
  const Case cases[] = {
      {"4, 4u", nullptr, {{{4, true}, {4, true}, {1, true}}}},
      {"4, 4", nullptr, {{{4, true}, {4, true}, {1, true}}}},
      {"8, 4, 2", nullptr, {{{8, true}, {4, true}, {2, true}}}},
      {"o, 8", nullptr, {{unknown, {8, true}, {1, true}}}},
      {"65536, 65535", nullptr, {{{65536, true}, {65535, true}, {1, true}}}},
      {"4i, 4u", "2:11: workgroup_size arguments must be of the same type, either i32 or u32", {}},
      {"0", "2:26: workgroup_size argument must be at least 1", {}},
      {"8, -1", "2:29: workgroup_size argument must be at least 1", {}},
      {"65536, 65536", "2:33: total workgroup_size must not exceed 0xffffffff", {}},
      {"65536, 256, 256", "2:38: total workgroup_size must not exceed 0xffffffff", {}},
      {"4.0", "2:26: workgroup_size argument must be a constant or override-expression of type abstract-integer, i32 "
              "or u32",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Program p(std::string("override o: i32;\n@compute @workgroup_size(") + c.arguments + ") fn main() {}");
    if (c.error) {
      EXPECT_EQ(p.errors(), (Texts{c.error}));
      continue;
    }
    EXPECT_EQ(p.errors(), Texts{});
    ASSERT_NE(p.Function(0), nullptr);
    EXPECT_EQ(p.Function(0)->workgroup_size, c.values);
  }
  // The arguments take the common type: here u32 for both.
  Program common("@compute @workgroup_size(4, 4u) fn main() {}");
  // Index 1 because @compute comes first in the attribute list.
  const auto* attribute = static_cast<const AstWorkgroupAttribute*>(common.parsed.Function(0)->attributes()[1]);
  const auto* x = common.parsed.builder->Semantics().GetAs<SemanticValueExpression>(attribute->x());
  ASSERT_NE(x, nullptr);
  // The first argument is a plain 4 without a suffix; the u32 comes from its neighbour 4u.
  EXPECT_TRUE(IsExactClass<U32Type>(x->type));
  // An override used in the size is a global the entry point references.
  Program uses("override o: i32;\n@compute @workgroup_size(o) fn main() {}");
  ASSERT_NE(uses.Function(0), nullptr);
  // The body of main is empty, so the one reference comes from the attribute.
  EXPECT_EQ(uses.Function(0)->directly_referenced_globals.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Functions

std::string Nested(size_t blocks) {
  std::string text = "fn f() {\n";
  for (size_t i = 0; i < blocks; ++i) text += "{";
  text += "let x = 1;";
  for (size_t i = 0; i < blocks; ++i) text += "}";
  return text + "\n}";
}

TEST(FunctionTest, BodiesNestingAndBehaviours) {
  // The body is level 1, so the let inside 125 blocks is at level 127.
  Program deepest(Nested(125));
  EXPECT_EQ(deepest.errors(), Texts{});
  ASSERT_NE(deepest.Function(0), nullptr);
  // One more block puts the let at level 128. It starts at column 127, behind the 126 braces.
  Program too_deep(Nested(126));
  EXPECT_EQ(too_deep.errors(), (Texts{"2:127: statement nesting depth / chaining depth limit of 127 exceeded"}));

  // A call of the function goes on after it, however its body ends.
  struct Case {
    const char* text;
    StatementBehaviors body;
  };
  // The loop has no break and its body returns, so control never passes beyond it and Return is
  // all that remains. An if without else can also fall through, which adds Next.
  const Case cases[] = {
      {"fn f() { return; }", R},
      {"fn f() -> i32 { loop { return 1; } }", R},
      {"fn f() {}", N},
      {"fn f() { let x = 1; if x > 0 { return; } }", R | N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Program p(c.text);
    EXPECT_EQ(p.errors(), Texts{});
    ASSERT_NE(p.Function(0), nullptr);
    ASSERT_NE(p.Function(0)->body, nullptr);
    EXPECT_EQ(p.Function(0)->body->behaviors, c.body);
    EXPECT_EQ(p.Function(0)->behaviors, N);
  }
}

TEST(FunctionTest, ParametersAndReturnTypes) {
  Program p("struct S { a: f32 }\nfn f(a: i32, p: ptr<function, S>) -> f32 { return 1.0; }");
  EXPECT_EQ(p.errors(), Texts{});
  const SemanticFunction* f = p.Function(0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->parameters.size(), 2u);
  EXPECT_EQ(f->parameters[1]->index, 1u);
  // The semantic parameter links back to its function and knows its zero-based position in the
  // list.
  EXPECT_EQ(f->parameters[1]->owner, f);
  EXPECT_TRUE(IsExactClass<PointerType>(f->parameters[1]->type));
  EXPECT_TRUE(IsExactClass<F32Type>(f->return_type));
  Program no_return("fn f() {}");
  ASSERT_NE(no_return.Function(0), nullptr);
  // A function without a declared return type gets the void type, not a null pointer.
  EXPECT_TRUE(IsExactClass<VoidType>(no_return.Function(0)->return_type));

  // Messages depend on whether the function has a stage: @location is refused here for being
  // outside an entry point, @binding on a return type although it is inside one. In the last case
  // the sampler parameter passes, and the error points at the type of p, which is not
  // constructible because A holds an atomic.
  const char* cases[][2] = {
      {"fn f() -> @location(0) f32 { return 1.0; }",
       "1:12: @location is not valid for non-entry point function return types"},
      {"fn f(@location(0) p: f32) {}", "1:7: @location is not valid for non-entry point function parameters"},
      {"fn f(@builtin(position) p: vec4f) {}", "1:7: @builtin is not valid for non-entry point function parameters"},
      {"fn f(@align(4) p: f32) {}", "1:7: @align is not valid for function parameters"},
      {"@fragment fn f(@group(0) @binding(0) p: f32) {}", "1:17: @group is not valid for function parameters"},
      {"@fragment fn f() -> @binding(0) @location(0) vec4f { return vec4f(); }",
       "1:22: @binding is not valid for entry point return types"},
      {"@align(4) fn f() {}", "1:2: @align is not valid for functions"},
      {"fn f() { @must_use {} }", "1:11: @must_use is not valid for block statements"},
      {"struct A { a: atomic<u32> }\nfn f(s: sampler, p: A) {}", "2:21: type of function parameter must be constructible"},
  };
  ExpectOneError(cases);
  // The same @location that was refused on ordinary functions is accepted here and recorded,
  // separately for the parameter and the return value.
  Program entry("@fragment fn f(@location(1) p: f32) -> @location(2) vec4f { var c: vec4f; return c; }");
  EXPECT_EQ(entry.errors(), Texts{});
  ASSERT_NE(entry.Function(0), nullptr);
  EXPECT_EQ(entry.Function(0)->parameters[0]->location, 1u);
  EXPECT_EQ(entry.Function(0)->return_location, 2u);
  EXPECT_EQ(entry.resolver.entry_points().size(), 1u);
}

// `@fragment fn f(@group(0) @binding(3) p: f32) {}`, with the entry-point IO waiver on the
// parameter when `waived`.
std::unique_ptr<Parsed> GroupParameter(bool waived) {
  auto parsed = std::make_unique<Parsed>("");
  ProgramBuilder& b = *parsed->builder;
  const Source at{{{1, 1}, {1, 2}}, parsed->file.get()};
  AttributeList attributes;
  attributes.Push(b.Create<AstGroupAttribute>(at, b.Create<AstIntLiteral>(at, 0, IntSuffix::kNone)));
  attributes.Push(b.Create<AstBindingAttribute>(at, b.Create<AstIntLiteral>(at, 3, IntSuffix::kNone)));
  // The waiver goes on the parameter, next to the attributes it covers, not on the function.
  if (waived) attributes.Push(b.Create<AstValidationWaiverAttribute>(at, ValidationWaiverKind::kEntryPointIo));
  ParameterList parameters;
  parameters.Push(b.Create<AstParameter>(at, b.Ident(at, "p"), b.Expr(at, "f32"), std::move(attributes)));
  AttributeList function_attributes;
  // The stage attribute makes f an entry point, which the test for entry-point parameters depends
  // on.
  function_attributes.Push(b.Create<AstStageAttribute>(at, PipelineStage::kFragment));
  const auto* body = b.Create<AstBlockStatement>(at, StatementList{}, AttributeList{});
  // Null stands for no return type, as in the signature above. The lists are moved in and are
  // spent after this call.
  b.Module().AddFunction(b.Create<AstFunction>(at, b.Ident(at, "f"), std::move(parameters), nullptr, body,
                                               std::move(function_attributes), AttributeList{}));
  return parsed;
}

TEST(FunctionTest, GroupOnAnEntryPointParameterNeedsItsWaiver) {
  auto refused = GroupParameter(false);
  ResolveProgram(*refused->builder);
  // Guards the index on the next line. Only the first text is compared, so further errors about
  // the same parameter are allowed.
  ASSERT_FALSE(refused->Texts().empty());
  EXPECT_EQ(refused->Texts()[0], "1:1: @group is not valid for function parameters");

  auto waived = GroupParameter(true);
  Resolver resolver(*waived->builder);
  resolver.ResolveProgram();
  const auto* f = waived->builder->Semantics().GetAs<SemanticFunction>(waived->Function(0));
  // If no semantic function was made, the printed diagnostics show which rule stopped it.
  ASSERT_NE(f, nullptr) << ::testing::PrintToString(waived->Texts());
  ASSERT_EQ(f->parameters.size(), 1u);
  // The two separate attributes, group 0 and binding 3, are joined into one binding point on the
  // parameter.
  EXPECT_EQ(f->parameters[0]->binding_point, (ResourceBinding{0, 3}));
}

TEST(FunctionTest, EntryPointsMarkTheirStructuresUsage) {
  // Both is used three ways across two entry points: as input and output of g, and as input of v.
  // v returns a plain builtin, so nothing gets marked for vertex output.
  Program p("struct In { @location(0) a: f32 }\nstruct Out { @location(0) c: vec4f }\n"
            "struct Both { @location(0) v: vec4f }\n"
            "@fragment fn f(i: In) -> Out { var o: Out; return o; }\n"
            "@fragment fn g(b: Both) -> Both { return b; }\n"
            "@vertex fn v(b: Both) -> @builtin(position) vec4f { var p: vec4f; return p; }");
  EXPECT_EQ(p.errors(), Texts{});
  ASSERT_NE(p.Struct("In"), nullptr);
  // The usage is a set of bits, so a structure collects one for each stage and direction it
  // serves. Exact comparison also proves that no other bit is set.
  EXPECT_EQ(p.Struct("In")->pipeline_io_usage, uint32_t{kFragmentInputUsage});
  EXPECT_EQ(p.Struct("Out")->pipeline_io_usage, uint32_t{kFragmentOutputUsage});
  EXPECT_EQ(p.Struct("Both")->pipeline_io_usage,
            uint32_t{kFragmentInputUsage | kFragmentOutputUsage | kVertexInputUsage});
  EXPECT_EQ(p.resolver.entry_points().size(), 3u);
  // An ordinary function taking a structure adds nothing.
  Program plain("struct In { a: f32 }\nfn f(i: In) {}");
  ASSERT_NE(plain.Struct("In"), nullptr);
  EXPECT_EQ(plain.Struct("In")->pipeline_io_usage, 0u);
}

// ---------------------------------------------------------------------------------------------
// Constructor rules, on calls whose arguments are resolved one by one.

struct Constructors {
  explicit Constructors(const std::string& lets) : f("fn f() {\n" + lets + "\n}") {}
  // The call initializing let `i`, with its arguments resolved (once).
  const AstCallExpression* Call(size_t i) {
    // The cast is unchecked: statement i must be initialized by a call. In the structure test
    // index 5 is a variable without an initializer, so it must not be passed here.
    const auto* call = static_cast<const AstCallExpression*>(f.Local(i)->initializer());
    // insert reports true only the first time an index is seen, so tests may ask for the same call
    // again without resolving its arguments twice.
    if (resolved.insert(i).second) {
      // Sets the statement the arguments belong to, which has to happen before any of them is
      // resolved.
      f.m.resolver.set_current_statement(
          f.m.table().Create<SemanticStatement>(f.body->statements()[i], f.block, nullptr));
      for (const AstExpression* argument : call->arguments()) {
        EXPECT_NE(f.m.resolver.ResolveExpression(argument), nullptr);
      }
    }
    // Starts a new stretch of diagnostics after the arguments are resolved, so texts() then shows
    // only what the rule under test reports. This is why each comparison in the tests expects a
    // single text.
    f.m.Mark();
    return call;
  }
  FunctionBody f;
  // Indices of the lets whose arguments are already resolved.
  std::set<size_t> resolved;
};

TEST(ConstructorRuleTest, Structures) {
  // Call resolution gives the arguments their concrete types before this rule; typed literals here.
  Constructors c("let a = S();\nlet b = S(1.0f);\nlet d = S(1.0f, 2i, 3i);\nlet e = S(1.0f, 2u);\nlet g = S(1.0f, 2i);\n"
                 "var v: f32;\nlet h = S(v, 2i);");
  TypeManager& types = c.f.m.types();
  const Symbol name = c.f.m.builder().Symbols().RegisterSymbol("S");
  // Built directly in the type manager with an f32 followed by an i32, the order the arguments are
  // matched against.
  const StructType* s = types.Struct(name, {{c.f.m.builder().Symbols().RegisterSymbol("a"), types.F32(), {}},
                                            {c.f.m.builder().Symbols().RegisterSymbol("b"), types.I32(), {}}});
  const Validator& validator = c.f.m.resolver.validator();
  // A call without arguments is accepted whatever the member count, so it does not fall under the
  // rule for too few inputs.
  EXPECT_TRUE(validator.ValidateStructConstructor(c.Call(0), s));
  EXPECT_FALSE(validator.ValidateStructConstructor(c.Call(1), s));
  EXPECT_EQ(c.f.m.texts(), (Texts{"3:9: structure constructor has too few inputs: expected 2, found 1"}));
  EXPECT_FALSE(validator.ValidateStructConstructor(c.Call(2), s));
  EXPECT_EQ(c.f.m.texts(), (Texts{"4:9: structure constructor has too many inputs: expected 2, found 3"}));
  EXPECT_FALSE(validator.ValidateStructConstructor(c.Call(3), s));
  EXPECT_EQ(c.f.m.texts(),
            (Texts{"5:17: type in structure constructor does not match struct member type: expected 'i32', found 'u32'"}));
  EXPECT_TRUE(validator.ValidateStructConstructor(c.Call(4), s));
  // A variable is a reference to its store type, seen through.
  ASSERT_NE(c.f.Resolve(5), nullptr);
  EXPECT_TRUE(validator.ValidateStructConstructor(c.Call(6), s)) << ::testing::PrintToString(c.f.m.texts());
  // A structure holding an atomic has no constructor.
  const StructType* atomic =
      types.Struct(c.f.m.builder().Symbols().RegisterSymbol("T"),
                   {{c.f.m.builder().Symbols().RegisterSymbol("a"), types.Atomic(types.U32()), {}}});
  // Uses the call without arguments again, which S accepted, so the refusal can come only from the
  // type.
  EXPECT_FALSE(validator.ValidateStructConstructor(c.Call(0), atomic));
  EXPECT_EQ(c.f.m.texts(), (Texts{"2:9: structure constructor has non-constructible type"}));
}

TEST(ConstructorRuleTest, Arrays) {
  Constructors c("let a = A();\nlet b = A(1, 2, 3);\nlet d = A(1, 2.5, 3);\nlet e = A(1, 2, 3, 4);\n"
                 "let g = A(1, 2, 3, 4, 5);");
  Resolver& resolver = c.f.m.resolver;
  TypeManager& types = c.f.m.types();
  const Source at = c.f.body->source();
  // Makes an i32 array type with the given kind of count, so the same calls can be tried against
  // constant, runtime and override counts.
  auto array = [&](const ArrayCount* count) {
    return static_cast<const SemanticArrayType*>(resolver.MakeArrayType(at, types.I32(), count, 0));
  };
  const SemanticArrayType* four = array(types.ConstantCount(4));
  const Validator& validator = resolver.validator();
  EXPECT_TRUE(validator.ValidateArrayConstructor(c.Call(0), four));
  EXPECT_FALSE(validator.ValidateArrayConstructor(c.Call(1), four));
  EXPECT_EQ(c.f.m.texts(), (Texts{"3:9: array constructor has too few elements: expected 4, found 3"}));
  // A conversion error comes first, whatever the count.
  EXPECT_FALSE(validator.ValidateArrayConstructor(c.Call(2), four));
  // The call has three arguments for four elements, yet only the conversion of 2.5 to i32 is
  // reported, at that argument. The plain integers convert without error.
  EXPECT_EQ(c.f.m.texts(), (Texts{"4:14: 'abstract-float' cannot be used to construct an array of 'i32'"}));
  EXPECT_TRUE(validator.ValidateArrayConstructor(c.Call(3), four));
  EXPECT_FALSE(validator.ValidateArrayConstructor(c.Call(4), four));
  EXPECT_EQ(c.f.m.texts(), (Texts{"6:9: array constructor has too many elements: expected 4, found 5"}));

  // Even a call without arguments is refused here, although it was accepted for the constant
  // count.
  EXPECT_FALSE(validator.ValidateArrayConstructor(c.Call(0), array(types.RuntimeCount())));
  EXPECT_EQ(c.f.m.texts(), (Texts{"2:9: cannot construct a runtime-sized array"}));
  // The count object is made by hand, with no override declared in the program. Call(3) passes
  // four arguments, which suited the constant count, so what is refused is the kind of count.
  const auto* unnamed = types.Make<UnnamedOverrideArrayCount>(TypeManager::KeyOf(uint64_t{1}), nullptr);
  EXPECT_FALSE(validator.ValidateArrayConstructor(c.Call(3), array(unnamed)));
  EXPECT_EQ(c.f.m.texts(), (Texts{"5:9: cannot construct an array that has an override-expression count"}));
  // The count is constant and the call has no arguments, which leaves the atomic element type as
  // the reason for the error.
  const auto* atomics = static_cast<const SemanticArrayType*>(
      resolver.MakeArrayType(at, types.Atomic(types.U32()), types.ConstantCount(4), 0));
  EXPECT_FALSE(validator.ValidateArrayConstructor(c.Call(0), atomics));
  EXPECT_EQ(c.f.m.texts(), (Texts{"2:9: array constructor has non-constructible element type"}));
}

}  // namespace
}  // namespace shc

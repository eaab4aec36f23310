// The validator's type rules, from source where the resolver reaches them and directly where no
// source can spell the case.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// Puts types, bitcasts, initializers, parameters and address spaces before the resolver's
// validator and compares both the verdict and the exact diagnostic text. Some tests parse source
// into a Module and go through the resolver, while others build types with the TypeManager and
// call the validator's Check methods directly. Where several cases share one Module, Mark is
// called first so that texts() holds only what came after it. Structures with chosen offsets come
// from MakeStruct, which also ties them to their parsed declarations so that diagnostics can point
// at members.
TEST(ValidatorTest, HostShareableTypes) {
  Module m("");
  TypeManager& t = m.types();
  const Source none{};
  SymbolTable& symbols = m.builder().Symbols();
  const StructType* empty = t.Struct(symbols.RegisterSymbol("Empty"), std::vector<TypeManager::MemberDescription>{});
  // One bool member is enough to make the whole structure unshareable, even though the f32 before
  // it is fine.
  const StructType* with_bool =
      t.Struct(symbols.RegisterSymbol("B"), std::vector<TypeManager::MemberDescription>{
                                                {symbols.RegisterSymbol("f"), t.F32(), {}},
                                                {symbols.RegisterSymbol("b"), t.Bool(), {}}});
  // Makes the check descend through members: one is itself a structure, with no members to object
  // to, and the other is an f16 vector.
  const StructType* nested = t.Struct(symbols.RegisterSymbol("N"), std::vector<TypeManager::MemberDescription>{
                                                                       {symbols.RegisterSymbol("e"), empty, {}},
                                                                       {symbols.RegisterSymbol("v"), t.Vector(t.F16(), 3), {}}});
  struct Case {
    const ShaderType* type;
    bool shareable;
  };
  // Arrays keep the answer of their element, atomics and a runtime count included. A pointer is
  // refused even though the i32 it points to is shareable, and a null type must answer false
  // rather than be dereferenced.
  const Case cases[] = {
      {t.I32(), true},
      {t.Vector(t.F16(), 3), true},
      {t.Matrix(t.F32(), 4, 4), true},
      {m.resolver.MakeArrayType(none, t.Atomic(t.U32()), t.ConstantCount(4), 0), true},
      {m.resolver.MakeArrayType(none, t.F32(), t.RuntimeCount(), 0), true},
      {empty, true},
      {nested, true},
      {t.Bool(), false},
      {t.Vector(t.Bool(), 2), false},
      {with_bool, false},
      {t.AbstractInt(), false},
      {t.Pointer(AddressSpace::kStorage, t.I32(), Access::kRead), false},
      {t.Sampler(SamplerKind::kSampler), false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // The last case has a null type, so the failure message must test the pointer before asking
    // for a display name.
    EXPECT_EQ(m.resolver.validator().IsHostShareable(c.type), c.shareable) << (c.type ? c.type->TypeDisplayName() : "none");
  }
}

TEST(ValidatorTest, TypeRulesFromSource) {
  struct Case {
    const char* type;
    Texts errors;  // empty: resolves
  };
  // Every type is placed after "alias T = ", which is 10 characters long, so it begins in column
  // 11. An error at 1:11 therefore concerns the whole type, while 1:18 is the f32 inside
  // atomic<f32> (11 + 7) and 1:25 is the inner pointer of the nested one (11 + 14). Changing the
  // alias text shifts all these columns.
  const Case cases[] = {
      {"atomic<u32>", {}},
      {"atomic<f32>", {"1:18: atomic only supports i32 or u32 types, not 'f32'"}},
      {"ptr<function, i32, read>",
       {"1:11: only pointers in <storage> address space may specify an access mode"}},
      // The pointer's own rules hold; the storage address space refuses write access.
      {"ptr<storage, i32, write>", {"1:11: access mode 'write' is not valid for the 'storage' address space"}},
      {"ptr<function, sampler>", {}},
      {"ptr<function, ptr<function, i32>>",
       {"1:25: 'ptr<function, i32, read_write>' cannot be used as the store type of a pointer"}},
      {"texture_storage_2d<rgba8unorm, write>", {}},
      {"texture_storage_3d<r32float, write>", {}},
      {"texture_storage_2d<rgba8unorm, read_write>",
       {"1:11: read_write storage textures require the extension 'readable_storage_textures'"}},
      {"texture_storage_2d<rgba8unorm, read>",
       {"1:11: read-only storage textures require the extension 'readable_storage_textures'"}},
      {"texture_multisampled_2d<f32>", {}},
      {"texture_multisampled_2d<bool>",
       {"1:11: multisampled texture sampled type must be 'f32', 'i32' or 'u32', not 'bool'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case gets a Module of its own, so its diagnostics start empty and no Mark is needed.
    Module m("alias T = " + std::string(c.type) + ";");
    const ShaderType* type = m.resolver.ResolveTypeExpression(m.Aliased("T"));
    // A null result and a diagnostic must go together: a type that fails silently, or that
    // resolves despite an error, breaks one of these two expectations.
    EXPECT_EQ(type == nullptr, !c.errors.empty());
    EXPECT_EQ(m.texts(), c.errors);
  }
}

TEST(ValidatorTest, BitcastsFromSource) {
  Module m("const a = bitcast<vec2<u32>>(1.0f);\nconst b = bitcast<u32>(true);\nconst c = bitcast<bool>(1u);\n"
           "const d = bitcast<vec2<f32>>(1u);");
  struct Case {
    const char* name;
    Texts errors;
  };
  // The position tells which part was refused. A size mismatch (a: 4 bytes to 8, d: 4 bytes to 8)
  // is reported at the start of the bitcast, column 11. A source type that can't be bitcast is
  // reported at the argument, column 24, and a bad target at the template argument, column 19.
  const Case cases[] = {
      {"a", {"1:11: cannot bitcast from 'f32' to 'vec2<u32>'"}},
      {"b", {"2:24: 'bool' cannot be bitcast"}},
      {"c", {"3:19: cannot bitcast to 'bool'"}},
      {"d", {"4:11: cannot bitcast from 'u32' to 'vec2<f32>'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The four constants share one Module, so without this the second case would also see the
    // message of the first.
    m.Mark();
    EXPECT_EQ(m.resolver.ResolveExpression(m.Initializer(c.name)), nullptr);
    EXPECT_EQ(m.texts(), c.errors);
  }
}

TEST(ValidatorTest, RulesNoSourceCanSpell) {
  Module m("var<private> v: i32 = 1;");
  TypeManager& t = m.types();
  const Validator& validator = m.resolver.validator();
  const Source at{{{7, 3}, {7, 9}}, m.parsed.file.get()};

  // Equal sizes are interchangeable; vec2<f16> is the size of u32.
  const auto* bitcast = m.builder().Create<AstBitcastExpression>(
      at, m.builder().Expr(m.builder().Ident(at, "u32")), m.builder().Create<AstIntLiteral>(at, 1, IntSuffix::kU));
  // The source and target types are passed separately from the node, so the literal 1u inside it
  // needn't match them. Two f16 components of 2 bytes make 4 bytes, the size of u32.
  EXPECT_TRUE(validator.CheckBitcast(bitcast, t.Vector(t.F16(), 2), t.U32()));
  // A reference is judged by the type it refers to: f32 and i32 are both 4 bytes.
  EXPECT_TRUE(validator.CheckBitcast(bitcast, t.Reference(AddressSpace::kPrivate, t.F32(), Access::kReadWrite),
                                     t.I32()));

  // Both the array dimension and the bool sampled type are unacceptable here, yet only the
  // dimension is reported. That pins the order of the checks, with the dimension first.
  EXPECT_FALSE(validator.CheckMultisampledTextureType(t.MultisampledTexture(TextureDimension::k2dArray, t.Bool()), at));
  EXPECT_TRUE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::k2d, TexelFormat::kRgba8Unorm, Access::kWrite), at));
  EXPECT_FALSE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::kCubeArray, TexelFormat::kR32Float, Access::kWrite), at));
  // The cast puts a number into the format field directly, bypassing the format names that source
  // would have to use, to reach the check on the format itself.
  EXPECT_FALSE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::k2d, static_cast<TexelFormat>(18), Access::kWrite), at));
  EXPECT_FALSE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::k2d, TexelFormat::kR32Float, Access::kUndefined), at));

  // The target type comes first and the abstract type second. An abstract integer may become u32
  // or f32, but an abstract float may not become i32.
  EXPECT_TRUE(validator.CheckMaterialization(t.U32(), t.AbstractInt(), at));
  EXPECT_TRUE(validator.CheckMaterialization(t.F32(), t.AbstractInt(), at));
  EXPECT_FALSE(validator.CheckMaterialization(t.I32(), t.AbstractFloat(), at));

  const AstVariable* v = m.Variable("v");
  const auto* literal = v->initializer();
  // These two values are made by hand around the same literal and differ in type and stage. The
  // first is a reference to i32, which must be accepted for an i32 variable as if it had been
  // loaded; the second is a plain u32 and must not be.
  const SemanticValueExpression reference(literal, nullptr,
                                          t.Reference(AddressSpace::kPrivate, t.I32(), Access::kReadWrite),
                                          EvaluationStage::kRuntime, nullptr);
  const SemanticValueExpression unsigned_value(literal, nullptr, t.U32(), EvaluationStage::kConstant, nullptr);
  EXPECT_TRUE(validator.CheckVariableInitializer(v, t.I32(), &reference));
  EXPECT_FALSE(validator.CheckVariableInitializer(v, t.I32(), &unsigned_value));

  // The messages stand in the order of the calls, and the accepted checks must add none. Five
  // carry the position passed in; the initializer error instead points at the variable's name,
  // column 14 of the real source.
  EXPECT_EQ(m.texts(), (Texts{"7:3: only 2d multisampled textures are supported",
                              "7:3: cube dimensions for storage textures are not supported",
                              "7:3: image format must be one of the texel formats specified for storage textures",
                              "7:3: storage texture missing access control",
                              "7:3: cannot convert value of type 'abstract-float' to type 'i32'",
                              "1:14: cannot initialize var of type 'i32' with value of type 'u32'"}));
}

// Structures of a parsed source laid out through the type manager, registered as struct resolution
// will register them. `offsets` empty: the natural layout.
const StructType* MakeStruct(Module& m, const std::string& name, const std::vector<const ShaderType*>& types,
                             const std::vector<uint32_t>& offsets = {}) {
  // The declaration supplies names and nodes, while the member types come from the caller and
  // aren't compared with the source. The caller must list them in declaration order, with no more
  // types than declared members, and a non-empty offsets list needs an entry for every type.
  const auto* declaration = static_cast<const AstStruct*>(m.TypeDecl(name));
  TypeManager& t = m.types();
  std::vector<const StructTypeMember*> members;
  uint32_t offset = 0;
  uint32_t align = 1;
  for (size_t i = 0; i < types.size(); ++i) {
    const uint32_t a = types[i]->Align();
    // Rounds up to the member's alignment. In struct V the f32 ends at 4 and vec3<f32> aligns to
    // 16, so (4 + 15) / 16 * 16 gives 16. Explicit offsets are taken as they are, with no
    // rounding, which lets a test place a member where the natural layout would not.
    offset = offsets.empty() ? (offset + a - 1) / a * a : offsets[i];
    members.push_back(t.StructMember(declaration->members()[i]->name()->symbol(), types[i], static_cast<uint32_t>(i),
                                     offset, a, types[i]->Size()));
    align = std::max(align, a);
    offset += types[i]->Size();
  }
  // The structure is padded to its largest alignment, while the unpadded end is passed on
  // separately as the last argument. For V the vec3 ends at 16 + 12 = 28, giving a size of 32.
  // Since align starts at 1, the division is also valid with no members.
  const uint32_t size = (offset + align - 1) / align * align;
  const StructType* type = t.Struct(declaration->name()->symbol(), members, align, size, offset);
  auto* structure = m.table().Create<SemanticStruct>(declaration, type);
  // Needs a second loop, because each semantic member refers to the finished type's member and to
  // the structure that owns it.
  for (size_t i = 0; i < types.size(); ++i) {
    structure->members.push_back(
        m.table().Create<SemanticStructMember>(declaration->members()[i], type->members()[i], structure));
  }
  // Both links are made before returning: the table leads from the declaration to the structure,
  // and the resolver is told of the structure. The layout tests expect positions such as 2:20,
  // which are found in the declaration and not in the arguments given to the type.
  m.table().Set(declaration, structure);
  m.resolver.RegisterStruct(structure);
  return type;
}

// The first line of each diagnostic, "line:column: [note: ]text".
Texts FirstLines(const Texts& texts) {
  Texts out;
  // A text without a line break is kept whole, since find then returns npos and substr runs to the
  // end.
  for (const std::string& text : texts) out.push_back(text.substr(0, text.find('\n')));
  return out;
}

TEST(ValidatorTest, UniformLayoutRules) {
  Module m("struct S { x: f32 }\nstruct U { a: f32, b: S }\nstruct V { a: f32, b: vec3<f32> }\n"
           "struct P { s: S, t: f32 }");
  TypeManager& t = m.types();
  const Validator& validator = m.resolver.validator();
  const StructType* s = MakeStruct(m, "S", {t.F32()});
  const StructType* u = MakeStruct(m, "U", {t.F32(), s});
  const StructType* v = MakeStruct(m, "V", {t.F32(), t.Vector(t.F32(), 3)});
  // Offset 0 satisfies the rule for the nested structure itself, so only the distance to the next
  // member can fail: 20 is not a multiple of 16. The natural layout would have put t at 4.
  const StructType* p = MakeStruct(m, "P", {s, t.F32()}, {0, 20});
  const Source use{{{9, 5}, {9, 6}}, m.parsed.file.get()};
  // Marks before each check, so texts() afterwards describes the latest call alone.
  auto check = [&](const ShaderType* type, AddressSpace space = AddressSpace::kUniform) {
    m.Mark();
    return validator.CheckStoreTypeInAddressSpace(type, Access::kRead, space, {}, use);
  };

  EXPECT_FALSE(check(u));
  const Texts texts = m.texts();
  // The error names the member b, then one note shows the outer layout, one the nested layout, and
  // the last the place of use. In U the nested structure sits at 4, directly after the f32.
  EXPECT_EQ(FirstLines(texts),
            (Texts{"2:20: the offset of a struct member of type 'S' in address space 'uniform' must be a multiple of 16 "
                   "bytes, but 'b' is currently at offset 4. Consider setting @align(16) on this member",
                   "2:1: note: see layout of struct:", "1:1: note: see layout of struct:",
                   "9:5: note: 'U' used in address space 'uniform' here"}));
  // Stops the test here if the count is off, since texts[1] is read next.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "2:1: note: see layout of struct:\n" + DescribeStructLayout(u));
  // Verified once: another variable of the same structure reports nothing.
  EXPECT_TRUE(check(u));
  EXPECT_TRUE(m.texts().empty());
  // The multiple-of-16 rule belongs to uniform, so the same offset of 4 is accepted in storage. V
  // passes even in uniform, because its vec3 already lies at 16.
  EXPECT_TRUE(check(u, AddressSpace::kStorage));
  EXPECT_TRUE(check(v));

  EXPECT_FALSE(check(p));
  EXPECT_EQ(FirstLines(m.texts()),
            (Texts{"4:18: uniform storage requires that the number of bytes between the start of the previous member of "
                   "type struct and the current member be a multiple of 16 bytes, but there are currently 20 bytes "
                   "between 's' and 't'. Consider setting @align(16) on this member",
                   "4:1: note: see layout of struct:", "1:1: note: see layout of struct:",
                   "9:5: note: 'P' used in address space 'uniform' here"}));
}

TEST(ValidatorTest, CompositesHoldingAnAtomic) {
  Module m("struct A { n: u32, counter: atomic<u32> }\nstruct F { x: f32 }");
  TypeManager& t = m.types();
  const StructType* a = MakeStruct(m, "A", {t.U32(), t.Atomic(t.U32())});
  const StructType* f = MakeStruct(m, "F", {t.F32()});
  const auto* declaration = static_cast<const AstStruct*>(m.TypeDecl("A"));
  // MakeStruct makes no such call, so the test records the atomic member itself, before any check.
  // The recorded position, 1:20, is the one that the note "atomic sub-type of 'A'" must show.
  m.resolver.RecordAtomicMember(a, declaration->members()[1]->source());
  const Source use{{{5, 3}, {5, 4}}, m.parsed.file.get()};
  struct Case {
    const StructType* type;
    AddressSpace space;
    Access access;
    Texts errors;
  };
  // The structure follows the same rules as a bare atomic: workgroup is allowed, storage needs
  // read_write, and private is refused. F holds no atomic, so private is fine for it.
  const Case cases[] = {
      {a, AddressSpace::kWorkgroup, Access::kReadWrite, {}},
      {a, AddressSpace::kStorage, Access::kReadWrite, {}},
      {a, AddressSpace::kStorage, Access::kRead,
       {"5:3: atomic variables in the 'storage' address space must have 'read_write' access mode",
        "1:20: note: atomic sub-type of 'A' is declared here"}},
      {a, AddressSpace::kPrivate, Access::kReadWrite,
       {"5:3: atomic variables must have the 'storage' or 'workgroup' address space",
        "1:20: note: atomic sub-type of 'A' is declared here"}},
      {f, AddressSpace::kPrivate, Access::kReadWrite, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AddressSpaceName(c.space));
    m.Mark();
    EXPECT_EQ(m.resolver.validator().CheckAtomicAddressSpace(c.type, c.space, c.access, use), c.errors.empty());
    EXPECT_EQ(m.texts(), c.errors);
  }
}

TEST(ValidatorTest, DefaultRuleSeverities) {
  Parsed parsed("");
  ASSERT_TRUE(ResolveProgram(*parsed.builder));
  // Comparing whole vectors fixes the order of the entries as well as their contents, and an
  // additional default rule would fail the test too.
  const std::vector<DiagnosticControl> expected = {
      {RuleSeverity::kError, {"", "derivative_uniformity"}},
      {RuleSeverity::kError, {"", "subgroup_uniformity"}},
      {RuleSeverity::kWarning, {"pelvanta", "unreachable_code"}},
  };
  EXPECT_EQ(parsed.builder->Semantic()->severities, expected);
}

TEST(ValidatorTest, ArrayStridesAndPushConstants) {
  Module m("enable f16;");
  TypeManager& t = m.types();
  Resolver& r = m.resolver;
  const Validator& validator = m.resolver.validator();
  const Source use{{{3, 1}, {3, 2}}, m.parsed.file.get()};
  // With 0 as the last argument, the stride follows from the element: 4 bytes for f32, 8 for
  // vec2<f32>, 4 for vec2<f16> and 16 for vec4<f32>. Only the last of these meets the uniform
  // rule.
  auto array = [&](const ShaderType* element) { return r.MakeArrayType(use, element, t.ConstantCount(4), 0); };
  struct Case {
    const ShaderType* type;
    AddressSpace space;
    const char* error;  // null: passes
  };
  // The advice in the uniform message depends on the element: a scalar is told to use a vector or
  // struct, vec2<f32> to use a vec4, and vec2<f16> to be wrapped in a struct with @size.
  const Case cases[] = {
      {array(t.F32()), AddressSpace::kUniform,
       "3:1: uniform storage requires that array elements are aligned to 16 bytes, but array element of type 'f32' "
       "has a stride of 4 bytes. Consider using a vector or struct as the element type instead."},
      {array(t.Vector(t.F32(), 2)), AddressSpace::kUniform,
       "3:1: uniform storage requires that array elements are aligned to 16 bytes, but array element of type "
       "'vec2<f32>' has a stride of 8 bytes. Consider using a vec4 instead."},
      {array(t.Vector(t.F16(), 2)), AddressSpace::kUniform,
       "3:1: uniform storage requires that array elements are aligned to 16 bytes, but array element of type "
       "'vec2<f16>' has a stride of 4 bytes. Consider wrapping the element type in a struct and using the @size "
       "attribute."},
      {array(t.Vector(t.F32(), 4)), AddressSpace::kUniform, nullptr},
      {array(t.F32()), AddressSpace::kStorage, nullptr},
      // f16 in push constants fails before any other rule, the extension's included.
      {array(t.F16()), AddressSpace::kPushConstant,
       "3:1: using f16 types in the 'push_constant' address space is not implemented yet"},
      {t.F32(), AddressSpace::kPushConstant,
       "3:1: the 'push_constant' address space requires its extension to be enabled"},
      {t.Atomic(t.U32()), AddressSpace::kPrivate,
       "3:1: atomic variables must have the 'storage' or 'workgroup' address space"},
      {t.Atomic(t.U32()), AddressSpace::kWorkgroup, nullptr},
      {t.F32(), AddressSpace::kPixelLocal, "3:1: 'pixel_local' variables only support struct storage types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->TypeDisplayName() + " in " + std::string(AddressSpaceName(c.space)));
    m.Mark();
    // All cases are checked with read access. The workgroup atomic still passes, since the demand
    // for read_write applies to atomics in storage.
    EXPECT_EQ(validator.CheckStoreTypeInAddressSpace(c.type, Access::kRead, c.space, {}, use), c.error == nullptr);
    // The null test comes before building the list, because a string can't be constructed from a
    // null pointer.
    EXPECT_EQ(m.texts(), c.error ? Texts{c.error} : Texts{});
  }

  // Atomics in storage need read_write.
  m.Mark();
  const AtomicType* atomic = t.Atomic(t.I32());
  EXPECT_FALSE(validator.CheckStoreTypeInAddressSpace(atomic, Access::kRead, AddressSpace::kStorage, {}, use));
  EXPECT_TRUE(validator.CheckStoreTypeInAddressSpace(atomic, Access::kReadWrite, AddressSpace::kStorage, {}, use));
  // One message for two calls shows that the read_write call added nothing.
  EXPECT_EQ(m.texts(), (Texts{"3:1: atomic variables in the 'storage' address space must have 'read_write' access mode"}));

  // The address-space waiver lets a generated declaration use push constants.
  m.Mark();
  AttributeList waiver;
  waiver.Push(m.builder().Create<AstValidationWaiverAttribute>(use, ValidationWaiverKind::kAddressSpace));
  // A waiver of another kind must not lift the address space rule, so exactly one of the next two
  // calls leaves a diagnostic.
  AttributeList other;
  other.Push(m.builder().Create<AstValidationWaiverAttribute>(use, ValidationWaiverKind::kParameter));
  EXPECT_TRUE(validator.CheckStoreTypeInAddressSpace(t.U32(), Access::kRead, AddressSpace::kPushConstant,
                                                     waiver.Span(), use));
  EXPECT_FALSE(validator.CheckStoreTypeInAddressSpace(t.I32(), Access::kRead, AddressSpace::kPushConstant,
                                                      other.Span(), use));
  EXPECT_EQ(m.texts().size(), 1u);
}

TEST(ValidatorTest, ParametersAndLets) {
  Module m("fn g(p: ptr<storage, i32>, q: ptr<function, i32>, a: atomic<i32>, s: sampler, v: vec2f) {}");
  const AstFunction* g = m.parsed.Function(0);
  std::vector<bool> accepted;
  for (size_t i = 0; i < g->parameters().size(); ++i) {
    const AstParameter* declaration = g->parameters()[i];
    auto* parameter = m.table().Create<SemanticParameter>(declaration, static_cast<uint32_t>(i));
    // The parameter is made by hand, so its type must be filled in before CheckParameter can judge
    // it.
    parameter->type = m.resolver.ResolveTypeExpression(declaration->type());
    ASSERT_NE(parameter->type, nullptr) << ::testing::PrintToString(m.texts());
    accepted.push_back(m.resolver.validator().CheckParameter(parameter));
  }
  EXPECT_EQ(accepted, (std::vector<bool>{false, true, false, true, true}));
  // The pointer is reported at the parameter's name, column 6, but the atomic at its type, column
  // 54. The sampler passes although it isn't a constructible type, so handle types are let through
  // separately.
  EXPECT_EQ(m.texts(), (Texts{"1:6: function parameter of pointer type cannot be in 'storage' address space",
                              "1:54: type of function parameter must be constructible"}));

  // A let holds constructible values and pointers.
  m.Mark();
  // Borrows the declaration of parameter p for every let and swaps only the type, which is why the
  // error below appears at 1:6.
  auto let_of = [&](const ShaderType* type) {
    auto* variable = m.table().Create<SemanticLocalVariable>(g->parameters()[0], nullptr);
    variable->type = type;
    return m.resolver.validator().CheckLetDeclaration(variable);
  };
  TypeManager& t = m.types();
  EXPECT_TRUE(let_of(t.Pointer(AddressSpace::kFunction, t.I32(), Access::kReadWrite)));
  EXPECT_TRUE(let_of(t.Array(t.F32(), 4)));
  EXPECT_FALSE(let_of(t.Atomic(t.I32())));
  EXPECT_EQ(m.texts(), (Texts{"1:6: 'atomic<i32>' cannot be used as the type of a 'let'"}));
}

}  // namespace
}  // namespace shc

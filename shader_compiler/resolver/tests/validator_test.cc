// The validator's type rules, from source where the resolver reaches them and directly where no
// source can spell the case.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

TEST(ValidatorTest, HostShareableTypes) {
  Module m("");
  TypeManager& t = m.types();
  const Source none{};
  SymbolTable& symbols = m.builder().Symbols();
  const StructType* empty = t.Struct(symbols.RegisterSymbol("Empty"), std::vector<TypeManager::MemberDescription>{});
  const StructType* with_bool =
      t.Struct(symbols.RegisterSymbol("B"), std::vector<TypeManager::MemberDescription>{
                                                {symbols.RegisterSymbol("f"), t.F32(), {}},
                                                {symbols.RegisterSymbol("b"), t.Bool(), {}}});
  const StructType* nested = t.Struct(symbols.RegisterSymbol("N"), std::vector<TypeManager::MemberDescription>{
                                                                       {symbols.RegisterSymbol("e"), empty, {}},
                                                                       {symbols.RegisterSymbol("v"), t.Vector(t.F16(), 3), {}}});
  struct Case {
    const ShaderType* type;
    bool shareable;
  };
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
    EXPECT_EQ(m.resolver.validator().IsHostShareable(c.type), c.shareable) << (c.type ? c.type->TypeDisplayName() : "none");
  }
}

TEST(ValidatorTest, TypeRulesFromSource) {
  struct Case {
    const char* type;
    Texts errors;  // empty: resolves
  };
  const Case cases[] = {
      {"atomic<u32>", {}},
      {"atomic<f32>", {"1:18: atomic only supports i32 or u32 types, not 'f32'"}},
      {"ptr<function, i32, read>",
       {"1:11: only pointers in <storage> address space may specify an access mode"}},
      {"ptr<storage, i32, write>", {}},
      {"ptr<function, sampler>", {}},
      {"ptr<function, ptr<function, i32>>",
       {"1:25: 'ptr<function, i32, read_write>' cannot be used as the store type of a pointer"}},
      {"texture_storage_2d<rgba8unorm, write>", {}},
      {"texture_storage_3d<r32float, write>", {}},
      {"texture_storage_2d<rgba8unorm, read_write>",
       {"1:11: read_write storage textures require an extension that is not available"}},
      {"texture_storage_2d<rgba8unorm, read>",
       {"1:11: read-only storage textures require an extension that is not available"}},
      {"texture_multisampled_2d<f32>", {}},
      {"texture_multisampled_2d<bool>",
       {"1:11: multisampled texture sampled type must be 'f32', 'i32' or 'u32', not 'bool'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Module m("alias T = " + std::string(c.type) + ";");
    const ShaderType* type = m.resolver.ResolveTypeExpression(m.Aliased("T"));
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
  const Case cases[] = {
      {"a", {"1:11: cannot bitcast from 'f32' to 'vec2<u32>'"}},
      {"b", {"2:24: 'bool' cannot be bitcast"}},
      {"c", {"3:19: cannot bitcast to 'bool'"}},
      {"d", {"4:11: cannot bitcast from 'u32' to 'vec2<f32>'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
  EXPECT_TRUE(validator.CheckBitcast(bitcast, t.Vector(t.F16(), 2), t.U32()));
  EXPECT_TRUE(validator.CheckBitcast(bitcast, t.Reference(AddressSpace::kPrivate, t.F32(), Access::kReadWrite),
                                     t.I32()));

  EXPECT_FALSE(validator.CheckMultisampledTextureType(t.MultisampledTexture(TextureDimension::k2dArray, t.Bool()), at));
  EXPECT_TRUE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::k2d, TexelFormat::kRgba8Unorm, Access::kWrite), at));
  EXPECT_FALSE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::kCubeArray, TexelFormat::kR32Float, Access::kWrite), at));
  EXPECT_FALSE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::k2d, static_cast<TexelFormat>(18), Access::kWrite), at));
  EXPECT_FALSE(validator.CheckStorageTextureType(
      t.StorageTexture(TextureDimension::k2d, TexelFormat::kR32Float, Access::kUndefined), at));

  EXPECT_TRUE(validator.CheckMaterialization(t.U32(), t.AbstractInt(), at));
  EXPECT_TRUE(validator.CheckMaterialization(t.F32(), t.AbstractInt(), at));
  EXPECT_FALSE(validator.CheckMaterialization(t.I32(), t.AbstractFloat(), at));

  const AstVariable* v = m.Variable("v");
  const auto* literal = v->initializer();
  const SemanticValueExpression reference(literal, nullptr,
                                          t.Reference(AddressSpace::kPrivate, t.I32(), Access::kReadWrite),
                                          EvaluationStage::kRuntime, nullptr);
  const SemanticValueExpression unsigned_value(literal, nullptr, t.U32(), EvaluationStage::kConstant, nullptr);
  EXPECT_TRUE(validator.CheckVariableInitializer(v, t.I32(), &reference));
  EXPECT_FALSE(validator.CheckVariableInitializer(v, t.I32(), &unsigned_value));

  EXPECT_EQ(m.texts(), (Texts{"7:3: only 2d multisampled textures are supported",
                              "7:3: cube dimensions for storage textures are not supported",
                              "7:3: image format must be one of the texel formats specified for storage textures",
                              "7:3: storage texture missing access control",
                              "7:3: cannot convert value of type 'abstract-float' to type 'i32'",
                              "1:14: cannot initialize var of type 'i32' with value of type 'u32'"}));
}

}  // namespace
}  // namespace shc

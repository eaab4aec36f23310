/*
 * Checks the shader type system: identity, printed names, element access, predicates, conversion
 * ranks, struct layout text and cloning. A TypeManager hands out one object for each distinct
 * type, so tests compare types by address. Struct and member names come from a SymbolTable, which
 * the fixture holds next to the manager. The clone test adds a second table and manager to show
 * that a copy belongs wholly to its new program.
 */
#include <string>

#include "gtest/gtest.h"
#include "shader_compiler/core/symbol.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/core/type_manager.h"

namespace shc {
namespace {

class TypeTest : public testing::Test {
 protected:
  // The table's program id is 1. The clone test gives its target table the id 2, so a symbol shows
  // which program it came from.
  SymbolTable symbols_{1};
  TypeManager types_;
};

TEST_F(TypeTest, TypesAreCanonical) {
  EXPECT_EQ(types_.F32(), types_.F32());
  EXPECT_EQ(types_.Vector(types_.F32(), 3), types_.Vector(types_.F32(), 3));
  EXPECT_NE(types_.Vector(types_.F32(), 3), types_.Vector(types_.F32(), 4));
  // Packing is part of a vector's identity, so the packed form is a separate type with the same
  // element and width.
  EXPECT_NE(types_.Vector(types_.F32(), 3), types_.Vector(types_.F32(), 3, /*packed=*/true));
  // The first form takes a scalar, the columns and the rows; the second takes the column vector
  // and the columns. Two columns of three rows is the same as two vec3 columns.
  EXPECT_EQ(types_.Matrix(types_.F32(), 2, 3), types_.Matrix(types_.Vector(types_.F32(), 3), 2));
  EXPECT_EQ(types_.ConstantCount(4), types_.ConstantCount(4));
  EXPECT_EQ(types_.Array(types_.F32(), 4), types_.Array(types_.F32(), 4));
  EXPECT_NE(types_.Array(types_.F32(), 4), types_.RuntimeArray(types_.F32()));
  EXPECT_EQ(types_.Pointer(AddressSpace::kStorage, types_.I32(), Access::kRead),
            types_.Pointer(AddressSpace::kStorage, types_.I32(), Access::kRead));
  // Pointer and reference types are different classes, so both are cast to their common base
  // before the addresses are compared.
  EXPECT_NE(static_cast<const ShaderType*>(types_.Pointer(AddressSpace::kStorage, types_.I32(), Access::kRead)),
            static_cast<const ShaderType*>(types_.Reference(AddressSpace::kStorage, types_.I32(), Access::kRead)));
  const Symbol s = symbols_.RegisterSymbol("S");
  const StructType* first = types_.Struct(s, {{symbols_.RegisterSymbol("a"), types_.F32(), {}}});
  // A struct is looked up by its name alone: the empty member list is ignored and the first struct
  // comes back. Two different structs therefore need different symbols.
  EXPECT_EQ(types_.Struct(s, {}), first);
}

TEST_F(TypeTest, DisplayNames) {
  const ShaderType* f32 = types_.F32();
  // An undefined address space is left out of the printed name. The array of two elements with a
  // stride of 32 occupies 2 × 32 = 64 bytes and prints its stride, whereas the same array built
  // without layout values prints none.
  const struct {
    const ShaderType* type;
    const char* name;
  } cases[] = {
      {types_.AbstractInt(), "abstract-int"},
      {types_.Vector(f32, 3), "vec3<f32>"},
      {types_.Vector(f32, 3, true), "__packed_vec3<f32>"},
      {types_.Matrix(f32, 2, 3), "mat2x3<f32>"},
      {types_.Pointer(AddressSpace::kUndefined, f32, Access::kRead), "ptr<f32, read>"},
      {types_.Pointer(AddressSpace::kStorage, f32, Access::kReadWrite), "ptr<storage, f32, read_write>"},
      {types_.Reference(AddressSpace::kFunction, types_.I32(), Access::kReadWrite), "ref<function, i32, read_write>"},
      {types_.Sampler(SamplerKind::kSampler), "sampler"},
      {types_.Sampler(SamplerKind::kComparisonSampler), "sampler_comparison"},
      {types_.SampledTexture(TextureDimension::k2d, f32), "texture_2d<f32>"},
      {types_.MultisampledTexture(TextureDimension::k2d, types_.U32()), "texture_multisampled_2d<u32>"},
      {types_.DepthTexture(TextureDimension::kCube), "texture_depth_cube"},
      {types_.StorageTexture(TextureDimension::k3d, TexelFormat::kRgba8Unorm, Access::kWrite),
       "texture_storage_3d<rgba8unorm, write>"},
      {types_.Array(f32, 4), "array<f32, 4>"},
      {types_.RuntimeArray(f32), "array<f32>"},
      {types_.Array(types_.Vector(f32, 3), types_.ConstantCount(2), 16, 64, 32, 16), "@stride(32) array<vec3<f32>, 2>"},
      {types_.Array(types_.Vector(f32, 3), 2), "array<vec3<f32>, 2>"},
      {types_.Atomic(types_.I32()), "atomic<i32>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type->TypeDisplayName(), c.name);
}

TEST_F(TypeTest, ElementsOf) {
  const auto* vec = types_.Vector(types_.F32(), 4);
  // The two arguments are a fallback type and count for types that have no elements. A vector
  // ignores them and reports its own.
  EXPECT_EQ(vec->ElementsOf(nullptr, 0).type, types_.F32());
  EXPECT_EQ(vec->ElementsOf(nullptr, 0).count, 4u);
  const auto* mat = types_.Matrix(types_.F32(), 3, 2);
  // The elements of a matrix are its columns, so three columns of two rows give the type vec2 and
  // the count 3.
  EXPECT_EQ(mat->ElementsOf(nullptr, 0).type, types_.Vector(types_.F32(), 2));
  EXPECT_EQ(mat->ElementsOf(nullptr, 0).count, 3u);
  // A runtime array has no count known here and reports 0. The fallback of 9 is not used, because
  // the type does have elements.
  EXPECT_EQ(types_.RuntimeArray(types_.I32())->ElementsOf(nullptr, 9).count, 0u);
  // A scalar has no elements, so both fallbacks come back untouched.
  EXPECT_EQ(types_.F32()->ElementsOf(types_.Bool(), 9).type, types_.Bool());
  EXPECT_EQ(types_.F32()->ElementsOf(types_.Bool(), 9).count, 9u);
}

TEST_F(TypeTest, Predicates) {
  const ShaderType* vec3_f16 = types_.Vector(types_.F16(), 3);
  const ShaderType* vec2_i32 = types_.Vector(types_.I32(), 2);
  const ShaderType* vec4_u32 = types_.Vector(types_.U32(), 4);
  EXPECT_TRUE(IsFloatScalar(types_.AbstractFloat()));
  EXPECT_FALSE(IsFloatScalar(types_.AbstractInt()));
  // Null is accepted and answers false, so callers may pass a type that could not be determined.
  EXPECT_FALSE(IsFloatScalar(nullptr));
  EXPECT_TRUE(IsFloatVector(vec3_f16));
  EXPECT_TRUE(IsFloatMatrix(types_.Matrix(types_.F16(), 2, 2)));
  EXPECT_FALSE(IsFloatMatrix(vec3_f16));
  EXPECT_TRUE(IsIntegerScalar(types_.U32()));
  // An abstract integer is not an integer scalar here, yet the next line counts it as a signed
  // one. Being signed therefore does not imply IsIntegerScalar.
  EXPECT_FALSE(IsIntegerScalar(types_.AbstractInt()));
  EXPECT_TRUE(IsSignedIntegerScalar(types_.AbstractInt()));
  EXPECT_TRUE(IsSignedIntegerScalarOrVector(vec2_i32));
  EXPECT_FALSE(IsSignedIntegerScalarOrVector(vec4_u32));
  EXPECT_TRUE(IsUnsignedIntegerScalarOrVector(vec4_u32));
  EXPECT_TRUE(IsIntegerScalarOrVector(vec4_u32));
  EXPECT_TRUE(IsIntegerScalarOrVector(vec2_i32));
  EXPECT_FALSE(IsIntegerScalarOrVector(types_.F32()));
  EXPECT_TRUE(IsHandleType(types_.Sampler(SamplerKind::kSampler)));
  EXPECT_TRUE(IsHandleType(types_.ExternalTexture()));
  EXPECT_TRUE(IsHandleType(types_.DepthMultisampledTexture(TextureDimension::k2d)));
  EXPECT_FALSE(IsHandleType(types_.F32()));

  // Null contains nothing, so this predicate answers true for it, unlike IsFloatScalar above.
  EXPECT_TRUE(ContainsNoArrayOrAtomic(nullptr));
  EXPECT_TRUE(ContainsNoArrayOrAtomic(vec3_f16));
  EXPECT_FALSE(ContainsNoArrayOrAtomic(types_.Atomic(types_.U32())));
  const StructType* inner =
      types_.Struct(symbols_.RegisterSymbol("Inner"), {{symbols_.RegisterSymbol("a"), types_.Array(types_.F32(), 2), {}}});
  const StructType* outer = types_.Struct(symbols_.RegisterSymbol("Outer"),
                                          {{symbols_.RegisterSymbol("x"), types_.F32(), {}},
                                           {symbols_.RegisterSymbol("inner"), inner, {}}});
  // The search goes down through nested structs: outer has no array of its own, but its member
  // inner does.
  EXPECT_FALSE(ContainsNoArrayOrAtomic(outer));
  const StructType* plain = types_.Struct(symbols_.RegisterSymbol("Plain"), {{symbols_.RegisterSymbol("x"), types_.F32(), {}}});
  EXPECT_TRUE(ContainsNoArrayOrAtomic(plain));
}

TEST_F(TypeTest, ConversionRanks) {
  const ShaderType* f32 = types_.F32();
  const ShaderType* ai = types_.AbstractInt();
  const ShaderType* af = types_.AbstractFloat();
  const StructType* a = types_.Struct(symbols_.RegisterSymbol("A"), {{symbols_.RegisterSymbol("x"), f32, {}}});
  const StructType* b = types_.Struct(symbols_.RegisterSymbol("B"), {{symbols_.RegisterSymbol("x"), types_.F16(), {}}});
  const StructType* c = types_.Struct(symbols_.RegisterSymbol("C"), {{symbols_.RegisterSymbol("x"), types_.I32(), {}}});
  // The final list names the concrete structs this abstract result may become, A and B. C is not
  // in it, and its i32 member could not take an abstract float in any case.
  const StructType* abstract_result =
      types_.Struct(symbols_.RegisterSymbol("__abstract_result"), {types_.StructMember(symbols_.RegisterSymbol("x"), af, 0, 0, 0, 0)},
                    0, 0, 0, {a, b});
  // A lower rank is a closer match, and 0 means that no conversion is needed. Vectors, matrices
  // and arrays take the rank of their elements provided the shapes agree: vec3 of abstract-int to
  // vec3<f32> is 6, the same as abstract-int to f32, while a vec2 target has no conversion.
  const struct {
    const ShaderType* from;
    const ShaderType* to;
    uint32_t rank;
  } cases[] = {
      {nullptr, nullptr, 0},
      {nullptr, f32, kNoConversion},
      {f32, f32, 0},
      {af, f32, 1},
      {af, types_.F16(), 2},
      {af, types_.I32(), kNoConversion},
      {af, nullptr, kNoConversion},
      {ai, types_.I32(), 3},
      {ai, types_.U32(), 4},
      {ai, af, 5},
      {ai, f32, 6},
      {ai, types_.F16(), 7},
      {ai, types_.Bool(), kNoConversion},
      {types_.I32(), types_.U32(), kNoConversion},
      {types_.Vector(ai, 3), types_.Vector(f32, 3), 6},
      {types_.Vector(ai, 3), types_.Vector(f32, 2), kNoConversion},
      {types_.Vector(ai, 3), f32, kNoConversion},
      {types_.Matrix(af, 2, 3), types_.Matrix(f32, 2, 3), 1},
      {types_.Matrix(af, 2, 3), types_.Matrix(af, 3, 2), kNoConversion},
      {types_.Array(ai, 4), types_.Array(types_.I32(), 4), 3},
      {types_.Array(ai, 4), types_.RuntimeArray(ai), kNoConversion},
      {types_.Reference(AddressSpace::kFunction, types_.I32(), Access::kReadWrite), types_.I32(), 0},
      {types_.Reference(AddressSpace::kFunction, types_.I32(), Access::kReadWrite), types_.U32(), kNoConversion},
      // A reference converts to its store type only, not onwards.
      {types_.Reference(AddressSpace::kFunction, types_.Vector(ai, 2), Access::kReadWrite), types_.Vector(f32, 2),
       kNoConversion},
      {abstract_result, a, 1},
      {abstract_result, b, 2},
      {abstract_result, c, kNoConversion},
      {a, b, kNoConversion},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The rows have no names, so the index is printed to find the failing one.
    EXPECT_EQ(ConversionRank(cases[i].from, cases[i].to), cases[i].rank) << "case " << i;
  }
}

TEST_F(TypeTest, StructLayoutTable) {
  const ShaderType* f32 = types_.F32();
  const ShaderType* vec4 = types_.Vector(f32, 4);
  // The numbers for a member are its index, offset, alignment and size. Those for the struct are
  // its alignment, its size, and its size before padding at the end.
  const StructType* s = types_.Struct(
      symbols_.RegisterSymbol("S"),
      {types_.StructMember(symbols_.RegisterSymbol("a"), f32, 0, 0, 4, 4),
       types_.StructMember(symbols_.RegisterSymbol("b"), vec4, 1, 16, 16, 16)},
      16, 32, 32);
  // Member a ends at byte 4 and b starts at 16, so a padding row of 16 - 4 = 12 bytes is put in
  // between. The numbers are padded to line up in columns.
  EXPECT_EQ(DescribeStructLayout(s),
            "/*            align(16) size(32) */ struct S {\n"
            "/* offset( 0) align( 4) size( 4) */   a : f32;\n"
            "/* offset( 4) align( 1) size(12) */   // -- implicit field alignment padding --;\n"
            "/* offset(16) align(16) size(16) */   b : vec4<f32>;\n"
            "/*                               */ };");

  const StructType* tail = types_.Struct(symbols_.RegisterSymbol("T"),
                                         {types_.StructMember(symbols_.RegisterSymbol("v"), types_.Vector(f32, 3), 0,
                                                              0, 16, 12)},
                                         16, 1024, 12);
  // The member ends at byte 12 of 1024, which leaves 1024 - 12 = 1012 bytes of padding at the end.
  // The size column grows to four digits to fit the largest number, and the closing line widens
  // with it.
  EXPECT_EQ(DescribeStructLayout(tail),
            "/*            align(16) size(1024) */ struct T {\n"
            "/* offset( 0) align(16) size(  12) */   v : vec3<f32>;\n"
            "/* offset(12) align( 1) size(1012) */   // -- implicit struct size padding --;\n"
            "/*                                 */ };");
  // A struct without members has no rows to describe, so the result is an empty string and not a
  // bare header.
  EXPECT_EQ(DescribeStructLayout(types_.Struct(symbols_.RegisterSymbol("Empty"), {}, 1, 0, 0)), "");
}

TEST_F(TypeTest, CloneIntoAnotherProgram) {
  const StructType* s = types_.Struct(symbols_.RegisterSymbol("Light"),
                                      {{symbols_.RegisterSymbol("color"), types_.Vector(types_.F32(), 3), {}},
                                       {symbols_.RegisterSymbol("count"), types_.Atomic(types_.U32()), {}}});
  SymbolTable other_symbols(2);
  // Puts another name into the target table first, so that the ids of the two tables do not line
  // up. A clone that kept its old ids would then find the wrong names.
  other_symbols.RegisterSymbol("unrelated");
  TypeManager other_types;
  // Names and types are created in the target's table and manager, so every part of the copy has
  // to be looked up there again.
  TypeCloneContext context{nullptr, &other_symbols, &other_types};
  const auto* copy = static_cast<const StructType*>(s->Clone(context));
  ASSERT_NE(copy, s);
  EXPECT_EQ(copy->name().program_id, 2u);
  EXPECT_EQ(copy->TypeDisplayName(), "Light");
  ASSERT_EQ(copy->members().size(), 2u);
  EXPECT_EQ(SymbolName(copy->members()[1]->name()), "count");
  // The vec3<f32> takes 12 bytes, and the u32 atomic needs an alignment of just 4, so it fits
  // directly behind it. That gives 12 + 4 = 16, already a multiple of the struct's alignment of
  // 16.
  EXPECT_EQ(copy->members()[1]->offset(), 12u);
  // The member's type must be the target manager's own vec3<f32>. A pointer into the old manager
  // would fail this comparison even though it describes the same type.
  EXPECT_EQ(copy->members()[0]->type(), other_types.Vector(other_types.F32(), 3));
  EXPECT_EQ(copy->Size(), s->Size());
  EXPECT_EQ(s->Size(), 16u);
  EXPECT_EQ(s->Align(), 16u);
}

}  // namespace
}  // namespace shc

/*
 * Builds the structure types returned by modf, frexp and atomic compare-exchange. The functions
 * that take only a type work out which structure fits it, then call the matching Create function,
 * which ends in one shared helper that registers the names and asks the type manager for the
 * structure. For abstract floats the f32 and f16 structures are made first and attached as
 * conversion targets. A type with no matching structure gives null quietly, while a context
 * lacking what the helper needs raises an internal error as well.
 */
#include "shader_compiler/core/builtin_structs.h"

#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"

namespace shc {
namespace {

// Indexed by the enum's value and laid out to suit the arithmetic in CodeFor: within modf and
// frexp, three scalars, then widths 2 to 4 for each element type. Reordering entries would give
// structures the wrong names.
constexpr const char* kNames[kBuiltinStructureCount] = {
    "__modf_result_f32",
    "__modf_result_f16",
    "__modf_result_abstract",
    "__modf_result_vec2_f32",
    "__modf_result_vec3_f32",
    "__modf_result_vec4_f32",
    "__modf_result_vec2_f16",
    "__modf_result_vec3_f16",
    "__modf_result_vec4_f16",
    "__modf_result_vec2_abstract",
    "__modf_result_vec3_abstract",
    "__modf_result_vec4_abstract",
    "__frexp_result_f32",
    "__frexp_result_f16",
    "__frexp_result_abstract",
    "__frexp_result_vec2_f32",
    "__frexp_result_vec3_f32",
    "__frexp_result_vec4_f32",
    "__frexp_result_vec2_f16",
    "__frexp_result_vec3_f16",
    "__frexp_result_vec4_f16",
    "__frexp_result_vec2_abstract",
    "__frexp_result_vec3_abstract",
    "__frexp_result_vec4_abstract",
    "__atomic_compare_exchange_result_i32",
    "__atomic_compare_exchange_result_u32",
};

// 0 f32, 1 f16, 2 abstract; -1 for anything else.
int FloatColumn(const ShaderType* element) {
  if (IsExactClass<F32Type>(element)) return 0;
  if (IsExactClass<F16Type>(element)) return 1;
  if (IsExactClass<AbstractFloatType>(element)) return 2;
  return -1;
}

// Checks everything before touching the context, so callers may pass null types on and leave the
// report to this function. `first` becomes member 0 and `second` member 1.
const StructType* MakeTwoMemberStruct(const BuiltinStructureContext& context, BuiltinStructure kind,
                                      const char* first, const ShaderType* first_type, const char* second,
                                      const ShaderType* second_type,
                                      std::vector<const StructType*> conversion_targets = {}) {
  if (!context.types || !context.symbols || !first_type || !second_type ||
      static_cast<uint32_t>(kind) >= kBuiltinStructureCount) {
    SHC_ICE() << "builtin structure " << static_cast<uint32_t>(kind) << " without its types";
    return nullptr;
  }
  const std::vector<TypeManager::MemberDescription> members = {
      {context.symbols->RegisterSymbol(first), first_type, {}},
      {context.symbols->RegisterSymbol(second), second_type, {}},
  };
  const Symbol name = context.symbols->RegisterSymbol(BuiltinStructureName(kind));
  return context.types->Struct(name, members, std::move(conversion_targets));
}

// The code of the scalar or vector form: `base` for the scalar of column 0, then the two other
// scalar columns, then three vector widths per column.
BuiltinStructure CodeFor(uint8_t base, const ShaderType* t, int* column) {
  const VectorType* vector = CastTo<VectorType>(t);
  *column = FloatColumn(vector ? vector->element() : t);
  // Other widths would land on the codes of a neighbouring column: width 5 of f32 would compute
  // the code of the f16 vec2.
  if (vector && (vector->width() < 2 || vector->width() > 4)) *column = -1;
  // The code returned here is just the zero value, which is also a valid index, so callers must
  // test `column` and not the code.
  if (*column < 0) return BuiltinStructure{};
  if (!vector) return static_cast<BuiltinStructure>(base + *column);
  // For vec3 of f16 the column is 1, so the offset is 3 + 1 * 3 + (3 - 2) = 7, the entry
  // "vec3_f16" counted from the scalar f32 one. The largest offset is 3 + 2 * 3 + 2 = 11, which
  // fills a family of twelve.
  return static_cast<BuiltinStructure>(base + 3 + *column * 3 + (vector->width() - 2));
}

// Keeps the shape and swaps the element: vec3 of abstract float with f32 gives vec3 of f32, and a
// scalar gives just `element`.
const ShaderType* WithElement(TypeManager& types, const ShaderType* like, const ShaderType* element) {
  if (const VectorType* vector = CastTo<VectorType>(like)) return types.Vector(element, vector->width());
  return element;
}

}  // namespace

const char* BuiltinStructureName(BuiltinStructure kind) {
  const uint32_t index = static_cast<uint32_t>(kind);
  return index < kBuiltinStructureCount ? kNames[index] : "";
}

// `kind` is not checked against `t`, so a direct caller must pass a matching pair;
// ModfResultStruct derives one from the other.
const StructType* CreateModfResultStruct(const BuiltinStructureContext& context, BuiltinStructure kind,
                                         const ShaderType* t) {
  std::vector<const StructType*> targets;
  // Column 2 is the abstract float; the f32 and f16 forms get no targets, so the recursion below
  // ends after one level.
  if (context.types && t && FloatColumn(CastTo<VectorType>(t) ? CastTo<VectorType>(t)->element() : t) == 2) {
    // The casts give both pointers one type, which the braced list needs. The order puts f32
    // before f16 among the targets.
    for (const ShaderType* element : {static_cast<const ShaderType*>(context.types->F32()),
                                      static_cast<const ShaderType*>(context.types->F16())}) {
      targets.push_back(ModfResultStruct(context, WithElement(*context.types, t, element)));
    }
  }
  return MakeTwoMemberStruct(context, kind, "fract", t, "whole", t, std::move(targets));
}

const StructType* CreateFrexpResultStruct(const BuiltinStructureContext& context, BuiltinStructure kind,
                                          const ShaderType* t, const ShaderType* e) {
  std::vector<const StructType*> targets;
  if (context.types && t && FloatColumn(CastTo<VectorType>(t) ? CastTo<VectorType>(t)->element() : t) == 2) {
    for (const ShaderType* element : {static_cast<const ShaderType*>(context.types->F32()),
                                      static_cast<const ShaderType*>(context.types->F16())}) {
      // Going through FrexpResultStruct also picks the exponent again, so the targets of an
      // abstract form hold i32 exponents and not abstract integers.
      targets.push_back(FrexpResultStruct(context, WithElement(*context.types, t, element)));
    }
  }
  return MakeTwoMemberStruct(context, kind, "fract", t, "exp", e, std::move(targets));
}

const StructType* CreateAtomicCompareExchangeResultStruct(const BuiltinStructureContext& context,
                                                          BuiltinStructure kind) {
  // The type manager is tested here because Bool() is called before the helper can check it; the
  // null type then makes the helper report the error.
  return MakeTwoMemberStruct(context, kind, "old_value", context.stored_type, "exchanged",
                             context.types ? context.types->Bool() : nullptr);
}

const StructType* ModfResultStruct(const BuiltinStructureContext& context, const ShaderType* t) {
  int column = 0;
  const BuiltinStructure kind = CodeFor(static_cast<uint8_t>(BuiltinStructure::kModfResultF32), t, &column);
  if (column < 0) return nullptr;
  return CreateModfResultStruct(context, kind, t);
}

const StructType* FrexpResultStruct(const BuiltinStructureContext& context, const ShaderType* t) {
  int column = 0;
  const BuiltinStructure kind = CodeFor(static_cast<uint8_t>(BuiltinStructure::kFrexpResultF32), t, &column);
  // The types are needed right below to choose the exponent, so a missing type manager returns
  // null here, before the helper could raise its error.
  if (column < 0 || !context.types) return nullptr;
  // The exponent is an i32, or an abstract integer for the abstract forms.
  const ShaderType* exponent = column == 2 ? static_cast<const ShaderType*>(context.types->AbstractInt())
                                           : static_cast<const ShaderType*>(context.types->I32());
  // The exponent has the shape of `t`: vec2 of f16 gets a vec2 of i32.
  return CreateFrexpResultStruct(context, kind, t, WithElement(*context.types, t, exponent));
}

const StructType* AtomicCompareExchangeResultStruct(TypeManager& types, SymbolTable& symbols,
                                                    const ShaderType* stored) {
  BuiltinStructure kind;
  // Only exactly i32 and u32 have such a structure; any other stored type returns null without an
  // error.
  if (IsExactClass<I32Type>(stored)) {
    kind = BuiltinStructure::kAtomicCompareExchangeResultI32;
  } else if (IsExactClass<U32Type>(stored)) {
    kind = BuiltinStructure::kAtomicCompareExchangeResultU32;
  } else {
    return nullptr;
  }
  return CreateAtomicCompareExchangeResultStruct({&types, &symbols, stored}, kind);
}

}  // namespace shc

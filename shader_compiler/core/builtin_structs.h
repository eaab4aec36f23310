#ifndef SHADER_COMPILER_CORE_BUILTIN_STRUCTS_H_
#define SHADER_COMPILER_CORE_BUILTIN_STRUCTS_H_

#include <cstdint>

#include "shader_compiler/core/symbol.h"
#include "shader_compiler/core/type.h"

namespace shc {

class TypeManager;

// The structures that builtins return without the program declaring them. The names are the
// language's own (`__modf_result_vec3_f32`); "abstract" ones convert to their f32 and f16 twins.
enum class BuiltinStructure : uint8_t {
  kModfResultF32,
  kModfResultF16,
  kModfResultAbstract,
  kModfResultVec2F32,
  kModfResultVec3F32,
  kModfResultVec4F32,
  kModfResultVec2F16,
  kModfResultVec3F16,
  kModfResultVec4F16,
  kModfResultVec2Abstract,
  kModfResultVec3Abstract,
  kModfResultVec4Abstract,
  kFrexpResultF32,
  kFrexpResultF16,
  kFrexpResultAbstract,
  kFrexpResultVec2F32,
  kFrexpResultVec3F32,
  kFrexpResultVec4F32,
  kFrexpResultVec2F16,
  kFrexpResultVec3F16,
  kFrexpResultVec4F16,
  kFrexpResultVec2Abstract,
  kFrexpResultVec3Abstract,
  kFrexpResultVec4Abstract,
  kAtomicCompareExchangeResultI32,
  kAtomicCompareExchangeResultU32,
};
inline constexpr uint32_t kBuiltinStructureCount = 26;

// The structure name of a code ("" for a value outside the enumeration).
const char* BuiltinStructureName(BuiltinStructure kind);

// What the builders need: the program's type manager and symbol table, and for the
// compare-exchange result the atomic's stored type.
struct BuiltinStructureContext {
  TypeManager* types = nullptr;
  SymbolTable* symbols = nullptr;
  const ShaderType* stored_type = nullptr;
};

// {fract: T, whole: T}.
const StructType* CreateModfResultStruct(const BuiltinStructureContext& context, BuiltinStructure kind,
                                         const ShaderType* t);
// {fract: T, exp: E}.
const StructType* CreateFrexpResultStruct(const BuiltinStructureContext& context, BuiltinStructure kind,
                                          const ShaderType* t, const ShaderType* e);
// {old_value: stored type, exchanged: bool}.
const StructType* CreateAtomicCompareExchangeResultStruct(const BuiltinStructureContext& context,
                                                          BuiltinStructure kind);

// The result structure of `modf` / `frexp` for an argument of type `t` (a float scalar or vector),
// its code chosen from `t`; the abstract forms come with their f32 and f16 conversion targets.
// Null for any other type.
const StructType* ModfResultStruct(const BuiltinStructureContext& context, const ShaderType* t);
const StructType* FrexpResultStruct(const BuiltinStructureContext& context, const ShaderType* t);
// The compare-exchange result for `stored` (i32 or u32); null otherwise.
const StructType* AtomicCompareExchangeResultStruct(TypeManager& types, SymbolTable& symbols,
                                                    const ShaderType* stored);

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_BUILTIN_STRUCTS_H_

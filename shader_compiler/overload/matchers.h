#ifndef SHADER_COMPILER_OVERLOAD_MATCHERS_H_
#define SHADER_COMPILER_OVERLOAD_MATCHERS_H_

// The logic behind the generated matcher functions: one helper per kind of type or number pattern.
// A match helper checks an argument against its pattern and builds the type the pattern stands
// for; given `AnyType` it builds that type from the bindings alone. Arguments of a pattern are read
// from the state's cursors in printed order; a failed class or shape test returns before reading.

#include <span>
#include <string>
#include <string_view>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/overload/table.h"

namespace shc {

// The wildcard argument: every pattern accepts it and answers with the type it stands for.
class AnyType final : public Castable<AnyType, ShaderType> {
  SHC_CLASS_INFO(AnyType, ShaderType);

 public:
  AnyType() = default;
  std::string TypeDisplayName() const override { return "<any>"; }
  const ShaderType* Clone(TypeCloneContext&) const override { return nullptr; }
};

struct NumberName {
  uint32_t value;
  std::string_view name;
};

const ShaderType* MatchTemplateType(MatcherState& s, const ShaderType* t, uint32_t index);
std::string PrintTemplateType(MatcherState& s, uint32_t index);
MatcherNumber MatchTemplateNumber(MatcherState& s, MatcherNumber n, uint32_t index);
std::string PrintTemplateNumber(MatcherState& s, uint32_t index);

const ShaderType* MatchScalar(MatcherState& s, const ShaderType* t, ScalarKind kind);
std::string PrintScalar(ScalarKind kind);
// A union accepts an argument of one of its kinds as itself, else converts it to the member it
// converts to best (abstract-int becomes i32 rather than f32 at runtime).
const ShaderType* MatchUnion(MatcherState& s, const ShaderType* t, std::span<const ScalarKind> members);
std::string PrintUnion(std::span<const ScalarKind> members);
MatcherNumber MatchNumberUnion(MatcherState& s, MatcherNumber n, std::span<const NumberName> members);
std::string PrintNumberUnion(std::span<const NumberName> members);

// width 0: the width is a template number.
const ShaderType* MatchVec(MatcherState& s, const ShaderType* t, uint32_t width);
std::string PrintVec(MatcherState& s, uint32_t width);
// columns and rows 0: both are template numbers.
const ShaderType* MatchMat(MatcherState& s, const ShaderType* t, uint32_t columns, uint32_t rows);
std::string PrintMat(MatcherState& s, uint32_t columns, uint32_t rows);
const ShaderType* MatchPtr(MatcherState& s, const ShaderType* t);
std::string PrintPtr(MatcherState& s);
const ShaderType* MatchAtomic(MatcherState& s, const ShaderType* t);
std::string PrintAtomic(MatcherState& s);
const ShaderType* MatchRuntimeArray(MatcherState& s, const ShaderType* t);
std::string PrintRuntimeArray(MatcherState& s);
const ShaderType* MatchPackedVec3(MatcherState& s, const ShaderType* t);
std::string PrintPackedVec3(MatcherState& s);
const ShaderType* MatchSampler(MatcherState& s, const ShaderType* t, SamplerKind kind);
std::string PrintSampler(MatcherState& s, SamplerKind kind);
const ShaderType* MatchSampledTexture(MatcherState& s, const ShaderType* t, TextureDimension dimension);
std::string PrintSampledTexture(MatcherState& s, TextureDimension dimension);
const ShaderType* MatchMultisampledTexture(MatcherState& s, const ShaderType* t);
std::string PrintMultisampledTexture(MatcherState& s);
const ShaderType* MatchDepthTexture(MatcherState& s, const ShaderType* t, TextureDimension dimension);
std::string PrintDepthTexture(MatcherState& s, TextureDimension dimension);
const ShaderType* MatchDepthMultisampledTexture(MatcherState& s, const ShaderType* t);
std::string PrintDepthMultisampledTexture(MatcherState& s);
const ShaderType* MatchStorageTexture(MatcherState& s, const ShaderType* t, TextureDimension dimension);
std::string PrintStorageTexture(MatcherState& s, TextureDimension dimension);
const ShaderType* MatchExternalTexture(MatcherState& s, const ShaderType* t);
std::string PrintExternalTexture(MatcherState& s);
const ShaderType* MatchModfResult(MatcherState& s, const ShaderType* t, bool vector);
std::string PrintModfResult(MatcherState& s, bool vector);
const ShaderType* MatchFrexpResult(MatcherState& s, const ShaderType* t, bool vector);
std::string PrintFrexpResult(MatcherState& s, bool vector);
const ShaderType* MatchAtomicCompareExchangeResult(MatcherState& s, const ShaderType* t);
std::string PrintAtomicCompareExchangeResult(MatcherState& s);

}  // namespace shc

#endif  // SHADER_COMPILER_OVERLOAD_MATCHERS_H_

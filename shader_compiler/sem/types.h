#ifndef SHADER_COMPILER_SEM_TYPES_H_
#define SHADER_COMPILER_SEM_TYPES_H_

// Types and array counts that only resolution makes: arrays that remember the overrides their count
// uses, the two override-dependent counts, and the placeholder type of a generic type name written
// without its template list.

#include <string>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/core/type_manager.h"

namespace shc {

class AstOverride;
class SemanticGlobalVariable;
class SemanticValueExpression;

// An array type of the resolver. Unique per (element, count, layout) like every array; the overrides
// its count expression refers to are added when a type expression resolves to it.
class SemanticArrayType final : public Castable<SemanticArrayType, ArrayType> {
  SHC_CLASS_INFO(SemanticArrayType, ArrayType);

 public:
  SemanticArrayType(const ShaderType* element, const ArrayCount* count, uint32_t align, uint32_t size,
                    uint32_t stride, uint32_t implicit_stride)
      : Castable(element, count, align, size, stride, implicit_stride) {}
  const std::vector<const AstOverride*>& referenced_overrides() const { return overrides_; }
  // Adds `declaration` unless it is recorded already.
  void AddReferencedOverride(const AstOverride* declaration) const {
    for (const AstOverride* known : overrides_) {
      if (known == declaration) return;
    }
    overrides_.push_back(declaration);
  }

 private:
  mutable std::vector<const AstOverride*> overrides_;
};

// The count is a plain use of one override.
class NamedOverrideArrayCount final : public Castable<NamedOverrideArrayCount, ArrayCount> {
  SHC_CLASS_INFO(NamedOverrideArrayCount, ArrayCount);

 public:
  NamedOverrideArrayCount(const SemanticGlobalVariable* variable, std::string name)
      : variable_(variable), name_(std::move(name)) {}
  const SemanticGlobalVariable* variable() const { return variable_; }
  std::string CountName() const override { return name_; }
  const ArrayCount* Clone(TypeCloneContext& context) const override {
    SHC_ICE() << "override-sized arrays cannot be copied into another program yet";
    return context.types->RuntimeCount();
  }

 private:
  const SemanticGlobalVariable* variable_;
  std::string name_;
};

// Any other override-stage count expression.
class UnnamedOverrideArrayCount final : public Castable<UnnamedOverrideArrayCount, ArrayCount> {
  SHC_CLASS_INFO(UnnamedOverrideArrayCount, ArrayCount);

 public:
  explicit UnnamedOverrideArrayCount(const SemanticValueExpression* expression) : expression_(expression) {}
  const SemanticValueExpression* expression() const { return expression_; }
  std::string CountName() const override { return "[unnamed override-expression]"; }
  const ArrayCount* Clone(TypeCloneContext& context) const override {
    SHC_ICE() << "override-sized arrays cannot be copied into another program yet";
    return context.types->RuntimeCount();
  }

 private:
  const SemanticValueExpression* expression_;
};

// `vec3`, `mat2x2` or `array` written without a template list: the arguments come from a
// constructor call's arguments, and nowhere else is the type usable.
class InferredTemplateType final : public Castable<InferredTemplateType, ShaderType> {
  SHC_CLASS_INFO(InferredTemplateType, ShaderType);

 public:
  explicit InferredTemplateType(BuiltinType name) : name_(name) {}
  BuiltinType name() const { return name_; }
  std::string TypeDisplayName() const override { return std::string(BuiltinTypeName(name_)); }
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  BuiltinType name_;
};

inline const ShaderType* InferredTemplateType::Clone(TypeCloneContext& context) const {
  return context.types->Make<InferredTemplateType>({static_cast<uint64_t>(name_)}, name_);
}

}  // namespace shc

#endif  // SHADER_COMPILER_SEM_TYPES_H_

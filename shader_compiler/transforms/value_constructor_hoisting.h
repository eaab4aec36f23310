#ifndef SHADER_COMPILER_TRANSFORMS_VALUE_CONSTRUCTOR_HOISTING_H_
#define SHADER_COMPILER_TRANSFORMS_VALUE_CONSTRUCTOR_HOISTING_H_

// Moves every array or structure constructor that is not already a declaration's initializer into
// a `let` before its statement (through the statement hoister) and names the let in its place. Of
// nested constant expressions only the outermost is hoisted; a constant name whose initializer is
// such a constructor counts as the constructor, unless its type is abstract.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program without such constructors.
class ValueConstructorHoisting final : public Castable<ValueConstructorHoisting, Transform> {
  SHC_CLASS_INFO(ValueConstructorHoisting, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_VALUE_CONSTRUCTOR_HOISTING_H_

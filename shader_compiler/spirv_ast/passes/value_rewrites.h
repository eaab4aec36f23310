#ifndef SHADER_COMPILER_SPIRV_AST_PASSES_VALUE_REWRITES_H_
#define SHADER_COMPILER_SPIRV_AST_PASSES_VALUE_REWRITES_H_

// Value forms SPIR-V has no single instruction for.
//   - A float matrix converted to another element type becomes a construction of the target matrix
//     from converted columns: written in place when the argument is a plain name (read once per
//     column), otherwise through one generated function per pair of matrix types, so that the
//     argument is evaluated once.
//   - An array or matrix value indexed at run time is first stored in a function-scope variable,
//     which is indexed instead (SPIR-V indexes composite values only by constants).

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Skips a program without conversions of float matrices.
class MatrixConversionRewrite final : public Castable<MatrixConversionRewrite, Transform> {
  SHC_CLASS_INFO(MatrixConversionRewrite, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// Skips a program without runtime indexes into array or matrix values.
class DynamicValueIndexRewrite final : public Castable<DynamicValueIndexRewrite, Transform> {
  SHC_CLASS_INFO(DynamicValueIndexRewrite, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_AST_PASSES_VALUE_REWRITES_H_

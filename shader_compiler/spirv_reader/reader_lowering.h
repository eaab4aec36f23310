// The SPIR-V reader's lowering passes, run over the resolved program the parser built, in this
// order, each resolving its result:
//   - `ReaderAtomicsLowering`: the memory that the reader's atomic stubs reach becomes atomic, the
//     stub calls become the atomic builtins and other loads and stores of that memory atomicLoad and
//     atomicStore;
//   - `StridedArrayLowering`: arrays whose element stride is not the natural one become arrays of a
//     one-member wrapper structure sized to the stride;
//   - `StridedMatrixLowering`: struct members holding a matrix with a column stride other than the
//     natural one become arrays of column vectors, read and written through conversion functions.
#ifndef SHADER_COMPILER_SPIRV_READER_READER_LOWERING_H_
#define SHADER_COMPILER_SPIRV_READER_READER_LOWERING_H_

#include "shader_compiler/transforms/transform.h"

namespace shc {

class ReaderAtomicsLowering final : public Castable<ReaderAtomicsLowering, Transform> {
  SHC_CLASS_INFO(ReaderAtomicsLowering, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

class StridedArrayLowering final : public Castable<StridedArrayLowering, Transform> {
  SHC_CLASS_INFO(StridedArrayLowering, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

class StridedMatrixLowering final : public Castable<StridedMatrixLowering, Transform> {
  SHC_CLASS_INFO(StridedMatrixLowering, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_READER_LOWERING_H_

#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_BUFFER_BLOCKS_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_BUFFER_BLOCKS_H_

// Buffer variables as SPIR-V wants them: a storage, uniform or push-constant variable whose store
// type is no structure is wrapped into a one-member structure, and every buffer structure is
// flagged as a block. Plus the use-rewriting callbacks the raise passes share.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// Redirects a use of a variable that was wrapped into a structure: an access of member 0 of the
// wrapper, typed as the old variable's result, inserted before the user.
class WrappedVariableUseRewriter {
 public:
  WrappedVariableUseRewriter(IrBuilder& builder, const IrVar* old_var, IrValue* wrapper)
      : builder_(builder), old_var_(old_var), wrapper_(wrapper) {}
  IrValue* operator()(IrInstruction* user);

 private:
  IrBuilder& builder_;
  const IrVar* old_var_;
  IrValue* wrapper_;
};

// Folds an access whose object is the outer access's result into one access of the outer
// access's object; any other use is left as it is.
class NestedAccessFolder {
 public:
  explicit NestedAccessFolder(const IrAccess* outer) : outer_(outer) {}
  void operator()(IrUsage use) const;

 private:
  const IrAccess* outer_;
};

StageResult<bool> WrapBufferVariables(IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_BUFFER_BLOCKS_H_

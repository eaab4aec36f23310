#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_USE_REWRITERS_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_USE_REWRITERS_H_

// Callbacks for `ForEachUse` that passes hand over when they change a value.
//
// StorageTextureSwizzleRewriter moves each use of a storage texture (a variable or a loaded value)
// to a replacement whose texels hold their channels in another order (red and blue exchanged):
// loads are redone from the replacement, texels stored are swizzled (2, 1, 0, 3) before the store
// and texels loaded after the load. SpillCallArgumentToVariable passes the argument at one
// parameter position of every call through a new function variable holding it, by pointer.

#include <cstdint>

#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

class StorageTextureSwizzleRewriter {
 public:
  StorageTextureSwizzleRewriter(IrBuilder& builder, IrValue* replacement, IrValue* old)
      : builder_(builder), replacement_(replacement), old_(old) {}
  void operator()(IrUsage use) const;

 private:
  IrBuilder& builder_;
  IrValue* replacement_;
  IrValue* old_;
};

class SpillCallArgumentToVariable {
 public:
  SpillCallArgumentToVariable(IrBuilder& builder, uint32_t position) : builder_(builder), position_(position) {}
  void operator()(IrUsage use) const;

 private:
  IrBuilder& builder_;
  uint32_t position_;  // the parameter's position (arguments follow the called function)
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_USE_REWRITERS_H_

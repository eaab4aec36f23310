// The internal attribute the SPIR-V reader puts on the functions that stand for atomic builtins
// until its atomics lowering replaces their calls.
#ifndef SHADER_COMPILER_SPIRV_READER_READER_ATTRIBUTES_H_
#define SHADER_COMPILER_SPIRV_READER_READER_ATTRIBUTES_H_

#include <cstdint>
#include <string>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/node.h"
#include "shader_compiler/overload/builtin_table.h"

namespace shc {

// Marks a body-less function whose calls are calls of the atomic builtin `builtin` on memory the
// reader has not made atomic yet.
class AtomicStubAttribute final : public Castable<AtomicStubAttribute, AstInternalAttribute> {
  SHC_CLASS_INFO(AtomicStubAttribute, AstInternalAttribute);

 public:
  AtomicStubAttribute(NodeIdentity identity, const PackedSource& source, BuiltinFn builtin)
      : Castable(identity, source), builtin(builtin) {}
  std::string InternalName() const override { return "atomic_stub_" + std::string(BuiltinFnName(builtin)); }

  BuiltinFn builtin;
};

// Copies of the reader's stub marks go along with every copy of a program that may hold them.
inline void CloneAtomicStubMarks(CloneContext& clone) {
  clone.ReplaceAll<AtomicStubAttribute>([&clone](const AtomicStubAttribute* mark) {
    return clone.destination()->Create<AtomicStubAttribute>(mark->source(), mark->builtin);
  });
}

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_READER_ATTRIBUTES_H_

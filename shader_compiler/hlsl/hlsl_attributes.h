#ifndef SHADER_COMPILER_HLSL_HLSL_ATTRIBUTES_H_
#define SHADER_COMPILER_HLSL_HLSL_ATTRIBUTES_H_

// The internal attributes the HLSL preparation passes put on the functions they generate, and
// the writer reads.

#include <cstdint>
#include <string>

#include "shader_compiler/ast/node.h"
#include "shader_compiler/core/type.h"

namespace shc {

// What a buffer-access function stands for: one load, store or atomic operation on a storage or
// uniform buffer at a byte offset. The writer writes calls of it as the access itself; only a
// storage atomic becomes a function of its own.
class HlslMemoryIntrinsicAttribute final : public Castable<HlslMemoryIntrinsicAttribute, AstInternalAttribute> {
  SHC_CLASS_INFO(HlslMemoryIntrinsicAttribute, AstInternalAttribute);

 public:
  enum class Operation : uint32_t {
    kLoad = 0,
    kStore = 1,
    // The atomic operations, in this order.
    kAtomicLoad = 2,
    kAtomicStore,
    kAtomicAdd,
    kAtomicSub,
    kAtomicMax,
    kAtomicMin,
    kAtomicAnd,
    kAtomicOr,
    kAtomicXor,
    kAtomicExchange,
    kAtomicCompareExchangeWeak = 12,
  };

  HlslMemoryIntrinsicAttribute(NodeIdentity identity, const PackedSource& source, Symbol buffer,
                               AddressSpace address_space, Operation operation, uint32_t data_type)
      : Castable(identity, source), buffer(buffer), address_space(address_space), operation(operation),
        data_type(data_type) {}
  std::string InternalName() const override { return "hlsl_memory_intrinsic"; }
  // The buffer is declared before the helper that reads or writes it.
  std::vector<Symbol> NamedDeclarations() const override { return {buffer}; }

  bool IsAtomic() const {
    return operation >= Operation::kAtomicLoad && operation <= Operation::kAtomicCompareExchangeWeak;
  }

  // The buffer variable's name.
  Symbol buffer;
  AddressSpace address_space;
  Operation operation;
  // Which value the access reads or writes: an element kind (0 u32, 1 f32, 2 i32, 3 f16) and a
  // width of 1 to 4, as 4 * (width - 1) + kind.
  uint32_t data_type;
};

}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_HLSL_ATTRIBUTES_H_

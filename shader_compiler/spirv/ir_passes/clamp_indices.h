#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_CLAMP_INDICES_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_CLAMP_INDICES_H_

// Out-of-range indexing made harmless: every index of an access into a vector, matrix or array,
// every vector-element load and store, and the coordinates, array index and level of
// textureDimensions, textureStore and textureLoad are clamped into range (as u32, through min).
// A runtime-sized array's index is clamped to max(arrayLength, 1) - 1, which cannot wrap.

#include <cstdint>
#include <vector>

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

struct ClampIndicesConfig {
  bool clamp_value_accesses = false;
  bool clamp_texture_arguments = false;
  // One bit per address space (1 << AddressSpace) whose pointer accesses are clamped.
  uint32_t clamped_address_spaces = 0;
  // Binding points whose accesses would be left alone: not supported, must stay empty.
  std::vector<IrResourceBinding> excluded_bindings;
  bool skip_runtime_sized_arrays = false;

  bool ClampsAddressSpace(AddressSpace space) const {
    return (clamped_address_spaces >> static_cast<uint32_t>(space)) & 1u;
  }
  void SetClampsAddressSpace(AddressSpace space, bool on) {
    const uint32_t bit = 1u << static_cast<uint32_t>(space);
    clamped_address_spaces = on ? (clamped_address_spaces | bit) : (clamped_address_spaces & ~bit);
  }
  // Everything on: values, textures and every address space.
  static ClampIndicesConfig All() {
    ClampIndicesConfig config;
    config.clamp_value_accesses = true;
    config.clamp_texture_arguments = true;
    config.clamped_address_spaces = ~0u;
    return config;
  }
};

StageResult<bool> ClampIndices(IrModule& module, const ClampIndicesConfig& config);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_CLAMP_INDICES_H_

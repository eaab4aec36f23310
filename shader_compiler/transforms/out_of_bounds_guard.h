#ifndef SHADER_COMPILER_TRANSFORMS_OUT_OF_BOUNDS_GUARD_H_
#define SHADER_COMPILER_TRANSFORMS_OUT_OF_BOUNDS_GUARD_H_

// Keeps every index access and texel access of a program inside the object it reads or writes.
// This is the memory-safety boundary for page shaders: whatever a shader computes as an index,
// the rewritten program touches no memory outside its variables and bound buffers.
//
// Every action takes the index (or coordinate, layer, level or sample) as u32 first: an i32 is
// converted bit for bit, so a negative value becomes one above 2^31 and is out of range like any
// other large value. The highest valid index of an access (`HighestValidIndex`) is:
//   - a vector of width N indexed by a value known only at run time: N - 1;
//   - a matrix of C columns, likewise: C - 1;
//   - a fixed-size array of N elements: N - 1 (none for a constant index, which the validator has
//     checked already);
//   - a runtime-sized array: `arrayLength(&array) - 1u`, for a constant index too (the buffer's real
//     length is known only when the shader runs);
//   - an array sized by an override: that override converted to u32, minus 1.
//
// `ClampIndexAccess`: `a[i]` becomes `a[min(u32(i), highest)]`.
// `PredicateIndexAccess`: the index is clamped as above, so the access itself stays inside the
//   object, and a `let` before the statement holds `u32(i) <= highest` (and the predicate of the
//   object the access indexes, if it has one). A value read through the access is read into a fresh
//   var only when the predicate holds (otherwise it stays the zero value); an assignment, compound
//   assignment or increment whose target carries a predicate runs only when it holds
//   (`GuardAssignment`); so does an atomic builtin or a texture store. A pointer parameter into a
//   predicated address space gets a bool parameter after it (`<name>_predicate`), which every call
//   passes: the predicate of its pointer argument, or `true`.
// `ClampTextureCall`: textureLoad and textureStore take `min(u32(level), textureNumLevels(t) - 1u)`
//   as level, `min(u32(layer), textureNumLayers(t) - 1u)` as array index,
//   `min(u32(sample), textureNumSamples(t) - 1u)` as sample index, and the coordinates as unsigned
//   values clamped to `textureDimensions(t, level) - 1` (`textureDimensions(t)` for textures
//   without levels).
// `PredicateTextureCall`: the same clamped arguments, and a predicate that every argument was
//   in range: a load that fails it gives zero, a store that fails it does nothing.
// Roots listed in `excluded_roots` (binding points the back end guards itself; they come only from
// the back end's options, never from shader text) are left alone. With `index_rewrite_only`,
// accesses into uniform and storage buffers only get their index converted to u32 (the driver's
// robust buffer access bounds them); everything else is guarded as configured.

#include <array>
#include <cstdint>
#include <vector>

#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"

namespace shc {

enum class BoundsMode : uint32_t {
  kUnguarded = 0,
  kClamped = 1,
  kPredicated = 2,
};

// The address spaces of `OutOfBoundsGuardConfig::address_space_modes`, in order.
inline constexpr AddressSpace kGuardedAddressSpaces[] = {AddressSpace::kFunction, AddressSpace::kPrivate,
                                                         AddressSpace::kWorkgroup, AddressSpace::kUniform,
                                                         AddressSpace::kStorage, AddressSpace::kPushConstant};

class OutOfBoundsGuardConfig final : public Castable<OutOfBoundsGuardConfig, TransformData> {
  SHC_CLASS_INFO(OutOfBoundsGuardConfig, TransformData);

 public:
  OutOfBoundsGuardConfig() = default;
  // Every kind of access takes `mode`.
  explicit OutOfBoundsGuardConfig(BoundsMode mode)
      : value_index_mode(mode), texture_access_mode(mode),
        address_space_modes{mode, mode, mode, mode, mode, mode} {}
  // The action for indexing a value (not a memory view).
  BoundsMode value_index_mode = BoundsMode::kClamped;
  // The action for textureLoad and textureStore.
  BoundsMode texture_access_mode = BoundsMode::kClamped;
  // One action per entry of kGuardedAddressSpaces.
  std::array<BoundsMode, 6> address_space_modes{BoundsMode::kClamped, BoundsMode::kClamped, BoundsMode::kClamped,
                                                BoundsMode::kClamped, BoundsMode::kClamped, BoundsMode::kClamped};
  std::vector<ResourceBinding> excluded_roots;
  bool index_rewrite_only = false;
};

// The action for a memory view of `space`: its entry of `config`; unguarded for other spaces.
BoundsMode ModeForAddressSpace(const OutOfBoundsGuardConfig& config, AddressSpace space);

// Always returns a program (the skip marker when there is nothing to guard); a missing
// configuration is an error of the result.
class OutOfBoundsGuard final : public Castable<OutOfBoundsGuard, Transform> {
  SHC_CLASS_INFO(OutOfBoundsGuard, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_OUT_OF_BOUNDS_GUARD_H_

#ifndef SHADER_COMPILER_GLSL_PREPARE_TEXTURE_QUERY_UNIFORM_H_
#define SHADER_COMPILER_GLSL_PREPARE_TEXTURE_QUERY_UNIFORM_H_

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"

namespace shc {

// What the value of a texture binding is, and where it lies among the u32 members the pass added
// to the buffer: member number byte_offset / 4.
enum class TextureQueryKind : uint32_t { kNumLevels = 0, kNumSamples = 1 };
struct TextureQuerySlot {
  TextureQueryKind kind;
  uint32_t byte_offset;
  bool operator==(const TextureQuerySlot&) const = default;
};
using TextureQuerySlotTable = std::unordered_map<ResourceBinding, TextureQuerySlot, ResourceBindingHash>;

// Where the uniform buffer of texture query values is bound (input), and the slots the other
// stages of the same program gave out already: one buffer serves every stage, so a binding keeps
// its slot and a new one takes the offset after the last.
class TextureQueryUniformConfig final : public Castable<TextureQueryUniformConfig, TransformData> {
  SHC_CLASS_INFO(TextureQueryUniformConfig, TransformData);

 public:
  explicit TextureQueryUniformConfig(ResourceBinding binding, TextureQuerySlotTable slots = {})
      : binding(binding), slots(std::move(slots)) {}
  ResourceBinding binding;
  TextureQuerySlotTable slots;
};

// Output: the slot of every texture binding whose query the buffer answers, the configured slots
// of the other stages included (the program's whole table).
class TextureQueryUniformResult final : public Castable<TextureQueryUniformResult, TransformData> {
  SHC_CLASS_INFO(TextureQueryUniformResult, TransformData);

 public:
  TextureQuerySlotTable slots;
};

// Replaces textureNumLevels and textureNumSamples by reads of u32 members of a uniform buffer at
// the configured binding (made, or extended when a structure variable is bound there already),
// with a member for every slot of the table, so that each stage's block lays them out alike.
// A query on a texture parameter gives the function a trailing u32 parameter per (parameter,
// kind) instead, which every call passes. Skips a program without such queries, and one whose
// queries reach no module-scope texture. A missing configuration is an error of the result.
class TextureQueryUniformPass final : public Castable<TextureQueryUniformPass, Transform> {
  SHC_CLASS_INFO(TextureQueryUniformPass, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_TEXTURE_QUERY_UNIFORM_H_

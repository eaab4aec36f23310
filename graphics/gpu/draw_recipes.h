// The built-in draw recipes: every kind of geometry the GPU back end draws, as one to three draw
// steps, each one GPU program and one pass. The set owns the steps, which several recipes share.
#ifndef BRONTILE_GRAPHICS_GPU_DRAW_RECIPES_H_
#define BRONTILE_GRAPHICS_GPU_DRAW_RECIPES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/gpu/program_assembly.h"

namespace graphics::gpu {

// Depth and stencil state of a step: the stencil compare and pass operations of both faces (WebGPU
// compare function and stencil operation values), the reference and whether depth is written.
struct DepthStencilSettings {
  uint8_t front_compare = 8;  // always
  uint8_t front_pass = 0;     // keep
  uint8_t back_compare = 8;
  uint8_t back_pass = 0;
  uint32_t reference = 0;
  bool depth_write = false;
  friend bool operator==(const DepthStencilSettings&, const DepthStencilSettings&) = default;
};

// What several steps share for their vertex data (the fixed index patterns of the tessellation).
struct SharedStepResources {
  int32_t max_resolve_level = 5;
};

// A step whose programs are fixed texts.
class FixedDrawStep : public DrawStep {
 public:
  struct Code {
    std::string vertex_body;
    std::string coverage;
    std::string primitive_color;
    // The step's own samplers: 0 none, 1 four atlas pages, 2 four distance-field pages, 3 one mask.
    int32_t samplers = 0;
  };
  FixedDrawStep(std::string class_name, std::string name, uint32_t flags, std::vector<UniformSlot> uniforms,
                std::vector<VertexAttribute> vertex_attributes, std::vector<VertexAttribute> instance_attributes,
                std::vector<Varying> varyings, Code code, DepthStencilSettings depth_stencil = {})
      : DrawStep(std::move(class_name), std::move(name), flags, std::move(uniforms), std::move(vertex_attributes),
                 std::move(instance_attributes), std::move(varyings)),
        code_(std::move(code)),
        depth_stencil_(depth_stencil) {}

  std::string VertexBody() const override { return code_.vertex_body; }
  void WriteSamplerDeclarations(std::string& out, const BindingRules& rules, int32_t& binding) const override;
  const char* CoverageCode() const override { return code_.coverage.c_str(); }
  const char* PrimitiveColorCode() const override { return code_.primitive_color.c_str(); }
  const DepthStencilSettings& depth_stencil() const { return depth_stencil_; }
  // Whether the step has a fragment stage.
  bool shades() const { return (flags() & kStepShades) != 0; }

 private:
  Code code_;
  DepthStencilSettings depth_stencil_;
};

// Caller-supplied meshes: triangles (type 0) or a triangle strip (type 1), with optional colours
// and texture coordinates per vertex.
class MeshDrawStep : public FixedDrawStep {
 public:
  MeshDrawStep(int32_t primitive_type, bool has_color, bool has_texture_coordinates);
  int32_t primitive_type() const { return primitive_type_; }
  bool has_color() const { return has_color_; }
  bool has_texture_coordinates() const { return has_texture_coordinates_; }

 private:
  int32_t primitive_type_;
  bool has_color_;
  bool has_texture_coordinates_;
};

// Draw-kind flags.
inline constexpr uint32_t kDrawKindShape = 1u << 0;
inline constexpr uint32_t kDrawKindMesh = 1u << 1;
inline constexpr uint32_t kDrawKindPath = 1u << 2;

struct DrawRecipe {
  DrawRecipe() = default;
  DrawRecipe(std::vector<const DrawStep*> steps, std::string name, uint32_t draw_kinds);

  std::array<const DrawStep*, 3> steps{nullptr, nullptr, nullptr};
  int32_t step_count = 0;
  std::string name;
  uint8_t tag = 7;  // 7 in an empty recipe
  uint32_t draw_kinds = 0;
};

inline constexpr int32_t kDrawRecipeCount = 25;

class DrawRecipeSet {
 public:
  DrawRecipeSet(const ProgramCapabilities& capabilities, std::shared_ptr<const SharedStepResources> shared);
  ~DrawRecipeSet();
  DrawRecipeSet(const DrawRecipeSet&) = delete;
  DrawRecipeSet& operator=(const DrawRecipeSet&) = delete;

  const DrawRecipe& recipe(int32_t slot) const { return slots_[static_cast<size_t>(slot)]; }
  const std::vector<const DrawRecipe*>& recipes() const { return list_; }
  const std::vector<std::unique_ptr<DrawStep>>& owned_steps() const { return owned_; }

 private:
  std::vector<std::unique_ptr<DrawStep>> owned_;
  std::array<DrawRecipe, kDrawRecipeCount> slots_;
  std::vector<const DrawRecipe*> list_;
};

// Appends `step` to `owned` and makes the recipe "SingleStep[<name>]" of that one step.
void MakeSingleStepRecipe(std::vector<std::unique_ptr<DrawStep>>& owned, DrawRecipe& out,
                          std::unique_ptr<DrawStep> step, uint32_t draw_kinds);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_DRAW_RECIPES_H_

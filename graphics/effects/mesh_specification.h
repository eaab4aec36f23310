// Mesh specifications: the validated, compiled and hashed description of a kind of custom mesh:
// the vertex layout, the varyings, and the vertex and fragment programs in the effect language
// that turn attributes into positions and varyings, and varyings into a colour and local
// coordinates. Shared by reference between the meshes that use it.
//
// The vertex program is `float2 main()`: it reads the attributes by name, writes the varyings by
// name and returns the position. The fragment program is `float2 main()` or
// `float2 main(inout half4 color)`: it reads the varyings and returns the local coordinates.
#ifndef BRONTILE_GRAPHICS_EFFECTS_MESH_SPECIFICATION_H_
#define BRONTILE_GRAPHICS_EFFECTS_MESH_SPECIFICATION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/core/graphics_string.h"
#include "graphics/core/ref_counted.h"
#include "graphics/effects/effect_program.h"
#include "graphics/effects/program/program.h"

namespace graphics {

// Attribute types: 0 float, 1 float2, 2 float3, 3 float4, 4 four unsigned bytes read as a
// normalised float4.
enum MeshAttributeType : int32_t {
  kMeshFloat = 0,
  kMeshFloat2 = 1,
  kMeshFloat3 = 2,
  kMeshFloat4 = 3,
  kMeshUByte4Unorm = 4,
};
// Varying types: 0 to 3 float to float4, 4 to 7 half to half4.
enum MeshVaryingType : int32_t {
  kMeshVaryingFloat = 0,
  kMeshVaryingFloat4 = 3,
  kMeshVaryingHalf = 4,
  kMeshVaryingHalf4 = 7,
};

struct MeshAttribute {
  int32_t type = 0;
  uint64_t offset = 0;
  std::string name;
};
struct MeshVarying {
  int32_t type = 0;
  std::string name;
};

inline constexpr int32_t kMaxMeshAttributes = 8;
inline constexpr int32_t kMaxMeshVaryings = 6;
inline constexpr uint64_t kMaxMeshStride = 1024;

class MeshSpecification final : public RefCountedObject {
 public:
  const std::vector<MeshAttribute>& attributes() const { return attributes_; }
  const std::vector<MeshVarying>& varyings() const { return varyings_; }
  const std::vector<EffectUniform>& uniforms() const { return uniforms_; }
  const std::vector<EffectChild>& children() const { return children_; }
  const program::CompiledProgram& vertex_program() const { return *vertex_; }
  const program::CompiledProgram& fragment_program() const { return *fragment_; }
  uint64_t stride() const { return stride_; }
  uint32_t hash() const { return hash_; }
  int32_t passthrough_local_coordinates() const { return passthrough_; }
  int32_t dead_varyings() const { return dead_varyings_; }
  int32_t color_output() const { return color_output_; }
  const RefPtr<ColorSpace>& color_space() const { return color_space_; }
  int32_t alpha_type() const { return alpha_type_; }

 private:
  friend RefPtr<MeshSpecification> InitMeshSpecification(
      std::vector<MeshAttribute>, uint64_t, std::vector<MeshVarying>, std::vector<EffectUniform>, std::vector<EffectChild>,
      std::unique_ptr<program::CompiledProgram>, std::unique_ptr<program::CompiledProgram>, int32_t, uint32_t, int32_t,
      RefPtr<ColorSpace>, int32_t);
  MeshSpecification() = default;
  std::vector<MeshAttribute> attributes_;
  std::vector<MeshVarying> varyings_;
  std::vector<EffectUniform> uniforms_;
  std::vector<EffectChild> children_;
  std::unique_ptr<program::CompiledProgram> vertex_, fragment_;
  uint64_t stride_ = 0;
  uint32_t hash_ = 0;
  int32_t passthrough_ = -1;
  int32_t dead_varyings_ = 0;
  int32_t color_output_ = 0;
  RefPtr<ColorSpace> color_space_;
  int32_t alpha_type_ = 0;
};

struct MeshSpecificationResult {
  RefPtr<MeshSpecification> specification;
  GraphicsString error;
};

// Checks the layout, the names and limits, compiles both programs, and builds the record; every
// failure gives no specification and an error text.
MeshSpecificationResult MakeMeshSpecification(const std::vector<MeshAttribute>& attributes, uint64_t stride,
                                              const std::vector<MeshVarying>& varyings, std::string_view vertex_text,
                                              std::string_view fragment_text, RefPtr<ColorSpace> color_space,
                                              int32_t alpha_type);
RefPtr<MeshSpecification> InitMeshSpecification(std::vector<MeshAttribute> attributes, uint64_t stride,
                                                 std::vector<MeshVarying> varyings, std::vector<EffectUniform> uniforms,
                                                 std::vector<EffectChild> children,
                                                 std::unique_ptr<program::CompiledProgram> vertex,
                                                 std::unique_ptr<program::CompiledProgram> fragment,
                                                 int32_t passthrough, uint32_t dead_varyings, int32_t color_output,
                                                 RefPtr<ColorSpace> color_space, int32_t alpha_type);
// Whether `name` is an identifier of the effect language that is not one of its words.
bool IsValidProgramIdentifier(std::string_view name);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_MESH_SPECIFICATION_H_

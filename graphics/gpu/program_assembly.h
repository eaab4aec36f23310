// The GPU back end's programs, written at run time: a draw step becomes a vertex program, a draw
// step with a paint's snippet tree a fragment program, a compute step a compute program. Programs are
// WGSL over the fixed prelude of type aliases and library functions (ProgramPrelude), so texts such as
// "half4(1)" and "float2(0)" are valid; every per-node name carries "_" and the node's index.
#ifndef BRONTILE_GRAPHICS_GPU_PROGRAM_ASSEMBLY_H_
#define BRONTILE_GRAPHICS_GPU_PROGRAM_ASSEMBLY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graphics::gpu {

// ---- Program data

// Bits 0-5 the shader value type code, bits 6-31 the array count (0: not an array).
constexpr uint32_t PackUniformType(uint32_t type_code, uint32_t array_count = 0) {
  return (type_code & 0x3F) | (array_count << 6);
}

struct UniformSlot {
  uint32_t packed_type = 0;
  uint8_t paint_color = 0;  // the paint's colour: declared once per program, under its bare name
  const char* name = nullptr;

  uint32_t type_code() const { return packed_type & 0x3F; }
  uint32_t array_count() const { return packed_type >> 6; }
};

struct VertexAttribute {
  const char* name = nullptr;
  uint8_t format = 0;  // the vertex buffer format (a WebGPU vertex format value)
  uint8_t type = 0;    // the shader value type code of the declaration
};

// A value passed from the vertex to the fragment stage.
struct Varying {
  const char* name = nullptr;
  uint8_t type = 0;
  bool flat = false;
};

struct PaintProgramInfo;
struct SnippetNode;

// Prior-stage output, destination colour, coordinates.
struct SnippetCallArgs {
  std::string prior_output;
  std::string destination_color;
  std::string coordinates;
};

using ExpressionGenerator = void (*)(std::string& out, const PaintProgramInfo& info, const SnippetNode& node,
                                     const SnippetCallArgs& args);
using PreambleGenerator = void (*)(std::string& out, const PaintProgramInfo& info, const SnippetNode& node);

// Requirement flags of a snippet.
inline constexpr uint32_t kSnippetTakesCoordinates = 1u << 0;
inline constexpr uint32_t kSnippetTakesPriorOutput = 1u << 1;
inline constexpr uint32_t kSnippetTakesDestination = 1u << 2;

struct SnippetEntry {
  const char* name = nullptr;
  const UniformSlot* uniforms = nullptr;
  int32_t uniform_count = 0;
  uint32_t requirement_flags = 0;
  const char* const* samplers = nullptr;
  int32_t sampler_count = 0;
  const char* static_function = nullptr;
  ExpressionGenerator expression = nullptr;
  PreambleGenerator preamble = nullptr;
  int32_t child_count = 0;

  const UniformSlot& uniform(int32_t i) const;
  const char* sampler(int32_t i) const;
};

struct SnippetNode {
  const SnippetEntry* entry = nullptr;
  SnippetNode* const* children = nullptr;
  int32_t child_count = 0;
  uint32_t snippet_id = 0;
  uint32_t index = 0;

  const SnippetNode& child(int32_t i) const;
};

// Snippet ids 37 to 51 name snippets without code of their own (the hardware-blended modes).
inline constexpr uint32_t kFirstCodelessSnippetId = 37;
inline constexpr uint32_t kLastCodelessSnippetId = 51;

// Blend equation, source and destination factor codes; the default replaces the destination.
struct FixedBlendSettings {
  uint8_t equation = 0;
  uint8_t source_factor = 1;
  uint8_t destination_factor = 0;
  float constant[4] = {0, 0, 0, 0};
  bool writes_color = true;
  friend bool operator==(const FixedBlendSettings&, const FixedBlendSettings&) = default;
};

// Flags of a paint's program plan.
inline constexpr uint8_t kPaintNeedsLocalCoordinates = 1u << 0;
inline constexpr uint8_t kPaintBlendsInProgram = 1u << 3;

struct PaintProgramInfo {
  SnippetNode* const* roots = nullptr;
  int32_t root_count = 0;
  const char* storage_index = nullptr;  // absent: the paint's uniforms live in a uniform block
  uint32_t blend_mode = 3;
  FixedBlendSettings blend;
  uint8_t flags = 0;

  // What the builder owns for the tree.
  std::vector<std::unique_ptr<SnippetNode>> owned_nodes;
  std::vector<std::unique_ptr<SnippetNode*[]>> owned_child_lists;
  std::vector<SnippetNode*> owned_roots;
};

// Uniform layouts: WGSL's uniform address space, and its storage address space.
enum UniformLayout : uint32_t { kUniformBufferLayout = 0, kStorageBufferLayout = 1 };

struct BindingRules {
  uint32_t uniform_layout = kUniformBufferLayout;
  uint32_t storage_layout = kStorageBufferLayout;
  uint8_t separate_texture_and_sampler = 1;
  uint8_t textures_in_own_space = 0;
  uint32_t layout(bool storage) const { return storage ? storage_layout : uniform_layout; }
};

// What the device lets programs use.
struct ProgramCapabilities {
  BindingRules bindings;
  // How a program reads the destination: 0 none, 1 a texture copy, 2 framebuffer fetch.
  int32_t destination_read_strategy = 0;
  // The capability byte handed to the draw steps that need it.
  uint8_t step_capability = 0;
};

// ---- Draw steps

// Step flags: bit 0 single-channel coverage, bit 1 the step shades, bit 2 own samplers, bit 3
// per-channel coverage, bit 5 a primitive colour.
inline constexpr uint32_t kStepSingleCoverage = 1u << 0;
inline constexpr uint32_t kStepShades = 1u << 1;
inline constexpr uint32_t kStepOwnSamplers = 1u << 2;
inline constexpr uint32_t kStepPerChannelCoverage = 1u << 3;
inline constexpr uint32_t kStepPrimitiveColor = 1u << 5;

enum class CoverageKind : int32_t { kNone = 0, kSingleChannel = 1, kPerChannel = 2 };
CoverageKind CoverageKindOf(uint32_t step_flags);

// One GPU pass of a draw. A step's vertex body defines `devicePosition` (float4) and may set the
// local coordinates `stepLocalCoords` and its varyings (`out.<name>`); its coverage code sets
// `outputCoverage` from `in.<varying>`; its uniforms are members of `stepUniforms`.
class DrawStep {
 public:
  DrawStep(std::string class_name, std::string name, uint32_t flags, std::vector<UniformSlot> uniforms,
           std::vector<VertexAttribute> vertex_attributes, std::vector<VertexAttribute> instance_attributes,
           std::vector<Varying> varyings);
  virtual ~DrawStep() = default;
  DrawStep(const DrawStep&) = delete;
  DrawStep& operator=(const DrawStep&) = delete;

  const std::string& class_name() const { return class_name_; }
  const std::string& name() const { return name_; }
  uint32_t flags() const { return flags_; }
  const std::vector<UniformSlot>& uniforms() const { return uniforms_; }
  const std::vector<VertexAttribute>& vertex_attributes() const { return vertex_attributes_; }
  const std::vector<VertexAttribute>& instance_attributes() const { return instance_attributes_; }
  const std::vector<Varying>& varyings() const { return varyings_; }

  virtual std::string VertexBody() const = 0;
  // The step's own sampler declarations, continuing `binding`.
  virtual void WriteSamplerDeclarations(std::string& out, const BindingRules& rules, int32_t& binding) const {}
  // Never null.
  virtual const char* CoverageCode() const { return ""; }
  virtual const char* PrimitiveColorCode() const { return ""; }

 private:
  std::string class_name_;
  std::string name_;
  uint32_t flags_;
  std::vector<UniformSlot> uniforms_;
  std::vector<VertexAttribute> vertex_attributes_;
  std::vector<VertexAttribute> instance_attributes_;
  std::vector<Varying> varyings_;
};

// ---- Compute steps

// Resource kinds: 0 uniform buffer, 1 storage buffer, 2 writable texture, 3 readable texture,
// 4 sampled texture (a texture with its own sampler).
enum ComputeResourceKind : uint32_t {
  kComputeUniformBuffer = 0,
  kComputeStorageBuffer = 1,
  kComputeWritableTexture = 2,
  kComputeReadableTexture = 3,
  kComputeSampledTexture = 4,
};

struct ComputeResource {
  uint32_t kind = 0;
  const char* description = "";
  const char* declaration = nullptr;  // e.g. "values : array<f32>"; never null
};

inline constexpr uint32_t kComputeNativeProgram = 1u << 1;

// The texture format of a compute step's texture resource (a WebGPU texture format value).
class ComputeStep {
 public:
  ComputeStep(std::string name, uint32_t flags, uint32_t x, uint32_t y, uint32_t z,
              std::vector<ComputeResource> resources)
      : name_(std::move(name)), flags_(flags), workgroup_{x, y, z}, resources_(std::move(resources)) {}
  virtual ~ComputeStep() = default;

  const std::string& name() const { return name_; }
  uint32_t flags() const { return flags_; }
  const uint32_t* workgroup_size() const { return workgroup_; }
  const std::vector<ComputeResource>& resources() const { return resources_; }

  // The statements of the entry function: `globalId` (vec3<u32>) names the invocation.
  virtual std::string ComputeBody() const = 0;
  // A step that supplies its own program (flag bit 1).
  virtual std::string NativeProgramText() const { return {}; }
  virtual std::string NativeEntryPoint() const { return "main"; }
  // The format (a WebGPU texture format value) of texture resource `index`, and its size.
  virtual uint32_t TextureFormat(int32_t index) const { return 0; }
  virtual void TextureSize(int32_t index, uint32_t& width, uint32_t& height) const { width = height = 0; }

 private:
  std::string name_;
  uint32_t flags_;
  uint32_t workgroup_[3];
  std::vector<ComputeResource> resources_;
};

// ---- Results

struct FragmentProgramResult {
  std::string text;
  FixedBlendSettings blend;
  bool needs_local_coordinates = false;
  int32_t sampler_bindings = 0;
  int32_t paint_uniforms = 0;
};

class SnippetDictionary;
class RuntimeEffectDictionary;

// ---- Names and helpers the snippet generators use

std::string SuffixedName(const char* base, uint32_t index);
// "(" arguments ")" by the entry's requirements, uniforms, samplers, then `child_outputs`.
void BuildCallArguments(std::string& out, const PaintProgramInfo& info, const SnippetNode& node,
                        const SnippetCallArgs& args, const std::vector<std::string>& child_outputs);
std::string UniformReference(const PaintProgramInfo& info, const UniformSlot& uniform, uint32_t node_index);
std::string SamplerReference(const char* sampler, uint32_t node_index);
// Writes "var outColor_<index> = <expression>;" into `body` and returns the variable's name.
std::string EmitNodeOutput(const PaintProgramInfo& info, const SnippetNode& node, const SnippetCallArgs& args,
                           std::string& body);
inline const char* ProgramEntryName() { return "main"; }

// The qualifier of one sampler: its texture and sampler declarations at `binding` (two numbers with
// separate texture and sampler bindings, else one) followed by the sampler's name.
void SamplerBindingQualifier(std::string& out, const BindingRules& rules, int32_t& binding, const std::string& name);

// The fixed prelude every program is compiled with: type aliases and the library functions.
const char* ProgramPrelude();

// The names the program texts use for the uniform blocks and the storage index.
inline constexpr char kStepUniformBlock[] = "stepUniforms";
inline constexpr char kPaintUniformBlock[] = "paintUniforms";
inline constexpr char kPaintStorageBuffer[] = "paintStorage";
inline constexpr char kStorageIndexExpression[] = "shadingSsboIndex";

// ---- The programs

void BuildVertexProgram(std::string& out, const BindingRules& rules, const DrawStep& step, bool use_storage_buffers,
                        bool needs_local_coordinates);
void BuildFragmentProgram(FragmentProgramResult& out, const ProgramCapabilities& capabilities,
                          const SnippetDictionary& snippets, const RuntimeEffectDictionary& effects,
                          const DrawStep& step, uint32_t paint_id, bool use_storage_buffers, uint16_t write_swizzle);
void AssembleFragmentProgram(PaintProgramInfo& info, std::string& out, const ProgramCapabilities& capabilities,
                             const DrawStep& step, bool use_storage_buffers, int32_t* sampler_bindings,
                             int32_t& paint_uniforms, uint16_t write_swizzle);
void BuildComputeProgram(std::string& out, const ProgramCapabilities& capabilities, const ComputeStep& step);

// The names of the resources of compute programs: a sampled texture's sampler.
std::string ComputeSamplerName(int32_t resource_index);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_PROGRAM_ASSEMBLY_H_

#ifndef SHADER_COMPILER_REFLECTION_REFLECTOR_H_
#define SHADER_COMPILER_REFLECTION_REFLECTOR_H_

// What the WebGPU side asks of a resolved program: each entry point's stage, workgroup size, inputs
// and outputs, overrides and special builtins; the resources an entry point binds; the override
// ids by name and the enabled extensions; and the extension gate of the code writers.
//
// Codes handed to the WebGPU side: stages are `ReflectedStage` values (vertex 0, fragment 1,
// compute 2; not the syntax tree's `PipelineStage` numbers), interpolation types and
// samplings `InterpolationType` and `InterpolationSampling` values, dimensions `TextureDimension`
// and texel formats `TexelFormat` values. Component types are f32 0, i32 1, u32 2, f16 3;
// compositions scalar 0, vec2 1, vec3 2, vec4 3; sampled kinds float 0, unfilterable float 1,
// sint 2, uint 3, depth 4.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/sem/node.h"

namespace shc {

enum class ReflectedStage : uint32_t { kVertex = 0, kFragment = 1, kCompute = 2 };
std::string_view ReflectedStageName(ReflectedStage stage);

enum class ComponentType : uint8_t { kF32 = 0, kI32 = 1, kU32 = 2, kF16 = 3 };
enum class Composition : uint8_t { kScalar = 0, kVec2 = 1, kVec3 = 2, kVec4 = 3 };
enum class SampledKind : uint8_t { kFloat = 0, kUnfilterableFloat = 1, kSint = 2, kUint = 3, kDepth = 4 };

// One input or output as the pipeline sees it.
struct StageVariable {
  std::string name;
  bool has_location = false;
  uint32_t location = 0;
  uint8_t component_type = 0;
  uint8_t composition = 0;
  uint8_t interpolation_type = 0;
  uint8_t interpolation_sampling = 0;
};

enum class OverrideType : uint32_t { kBool = 0, kF32 = 1, kU32 = 2, kI32 = 3, kF16 = 4 };

struct OverrideRecord {
  std::string name;
  uint16_t id = 0;
  OverrideType type = OverrideType::kBool;
  bool is_initialized = false;
  bool is_id_specified = false;
};

struct WorkgroupSize {
  uint32_t x = 1;
  uint32_t y = 1;
  uint32_t z = 1;
  bool operator==(const WorkgroupSize&) const = default;
};

struct EntryPointInfo {
  std::string name;
  std::string remapped_name;
  ReflectedStage stage = ReflectedStage::kCompute;
  // Compute only: present when all three sizes are constants.
  std::optional<WorkgroupSize> workgroup_size;
  // Compute only: bytes of workgroup memory the entry point uses.
  uint32_t workgroup_storage_size = 0;
  std::vector<StageVariable> input_variables;
  std::vector<StageVariable> output_variables;
  std::vector<OverrideRecord> overrides;
  // Fragment only: one code per member of the pixel-local structure (0 f32, 1 u32, 2 i32).
  std::vector<uint8_t> pixel_local_member_types;
  bool input_sample_mask_used = false;
  bool output_sample_mask_used = false;
  bool input_position_used = false;
  bool front_facing_used = false;
  bool sample_index_used = false;
  bool num_workgroups_used = false;
  bool frag_depth_used = false;
  bool vertex_index_used = false;
  bool instance_index_used = false;
};

// Empties the record's lists (pixel-local types, overrides, outputs, inputs) and then its texts.
void DestroyEntryPointInfo(EntryPointInfo& info);

enum class ResourceKind : uint32_t {
  kUniformBuffer = 0,
  kStorageBuffer = 1,
  kReadOnlyStorageBuffer = 2,
  kSampler = 3,
  kComparisonSampler = 4,
  kSampledTexture = 5,
  kMultisampledTexture = 6,
  kWriteOnlyStorageTexture = 7,
  kReadOnlyStorageTexture = 8,
  kReadWriteStorageTexture = 9,
  // Kinds the callers of GetTextureBindingsOfClass pass.
  kDepthTexture = 10,
  kDepthMultisampledTexture = 11,
  kExternalTexture = 12,
};

struct ResourceBindingInfo {
  ResourceKind kind = ResourceKind::kUniformBuffer;
  uint32_t group = 0;
  uint32_t binding = 0;
  uint64_t size = 0;
  uint64_t size_no_padding = 0;
  uint8_t dimension = 0;
  uint8_t sampled_kind = 0;
  uint8_t texel_format = 0;
};

// The bytes of workgroup memory the variables `function` reaches take, each rounded up to 16.
uint32_t WorkgroupStorageSize(const SemanticFunction& function);

class ProgramReflector {
 public:
  // The program must outlive the reflector.
  explicit ProgramReflector(const ShaderProgram& program) : program_(&program) {}

  // The reflector's own errors: a name that is no function, a function that is no entry point.
  const DiagnosticList& diagnostics() const { return diagnostics_; }

  // Null after an error in diagnostics().
  const AstFunction* FindEntryPoint(std::string_view name);
  void DescribeEntryPoint(EntryPointInfo& out, const AstFunction* function);
  // Every entry point of the module, in module order.
  std::vector<EntryPointInfo> EntryPoints();

  // Appends the stage variables of one declaration (members of a structure named "outer.member").
  void AddStageVariables(const std::string& name, const ShaderType* type, std::span<const AstAttribute* const> attributes,
                         std::optional<uint32_t> location, std::vector<StageVariable>& out);
  std::vector<uint8_t> GetPixelLocalMemberTypes(const AstFunction* function);
  // The declaration, or for a structure one of its members, carries @builtin(`builtin`).
  bool ContainsBuiltin(BuiltinValue builtin, const ShaderType* type, std::span<const AstAttribute* const> attributes);

  // Program-wide.
  std::map<std::string, uint16_t> GetOverrideIdsByName() const;
  std::vector<std::string> GetUsedExtensionNames() const;

  // Resources of one entry point (and what it calls); empty after an error in diagnostics().
  std::vector<ResourceBindingInfo> GetUniformBufferBindings(std::string_view entry_point);
  std::vector<ResourceBindingInfo> GetStorageBufferBindings(std::string_view entry_point, bool read_only);
  std::vector<ResourceBindingInfo> GetSamplerBindings(std::string_view entry_point);
  std::vector<ResourceBindingInfo> GetComparisonSamplerBindings(std::string_view entry_point);
  std::vector<ResourceBindingInfo> GetSampledTextureBindings(std::string_view entry_point, bool multisampled);
  std::vector<ResourceBindingInfo> GetStorageTextureBindings(std::string_view entry_point);
  std::vector<ResourceBindingInfo> GetTextureBindingsOfClass(std::string_view entry_point, const ClassInfo& texture_class,
                                                             ResourceKind kind);
  // Every query above in that order, with depth (10), multisampled depth (11) and external (12)
  // textures.
  std::vector<ResourceBindingInfo> GetResourceBindings(std::string_view entry_point);

  // The (sampler, texture) binding pairs the texture builtin calls with a sampler use under the
  // entry point, traced through function parameters to module-scope variables (each pair once, in
  // the order found). The pairs of a function count for every entry point that reaches it. Built
  // for all entry points on the first query.
  std::vector<MergedBindingKey> GetTextureSamplerPairs(std::string_view entry_point);
  // The uses the entry point makes, in its order, with `placeholder` as the sampler of a texture
  // used without one; empty after an error in diagnostics().
  std::vector<MergedBindingKey> GetSamplerTextureUses(std::string_view entry_point, ResourceBinding placeholder);
  // How many call sites the tracing of parameters visited (each (function, texture, sampler)
  // source is traced once).
  uint64_t texture_sampler_trace_steps() const { return trace_steps_; }

 private:
  // Where a texture or sampler argument comes from: a module-scope variable, or the parameter of
  // that index of the function being traced.
  struct TraceSource {
    const SemanticGlobalVariable* global = nullptr;
    uint32_t parameter = 0;
    bool operator==(const TraceSource&) const = default;
  };
  struct TraceKey {
    const SemanticFunction* function;
    TraceSource texture;
    TraceSource sampler;
    bool operator==(const TraceKey&) const = default;
  };
  struct TraceKeyHash {
    size_t operator()(const TraceKey& key) const;
  };
  using GlobalPairs = std::vector<std::pair<const SemanticGlobalVariable*, const SemanticGlobalVariable*>>;
  void BuildTextureSamplerMap();
  std::optional<TraceSource> TraceSourceOf(const SemanticValueExpression* argument);
  const GlobalPairs& TraceTextureSamplerArguments(const TraceKey& key);
  void RecordTextureSamplerPair(std::span<const SemanticFunction* const> entry_points,
                                const SemanticGlobalVariable* texture, const SemanticGlobalVariable* sampler);

  std::vector<ResourceBindingInfo> SamplerBindings(std::string_view entry_point, SamplerKind kind);
  const SemanticFunction* SemanticOf(const AstFunction* function) const;
  const SemanticFunction* FindSemanticEntryPoint(std::string_view name);
  const SemanticStruct* SemanticStructOf(const ShaderType* type);
  std::optional<BuiltinValue> BuiltinOf(std::span<const AstAttribute* const> attributes) const;
  void InterpolationOf(const ShaderType* type, std::span<const AstAttribute* const> attributes,
                       StageVariable& variable) const;

  const ShaderProgram* program_;
  DiagnosticList diagnostics_;
  std::unordered_map<const StructType*, const SemanticStruct*> structs_;
  bool structs_filled_ = false;
  // Entry-point name to its pairs, made on first need.
  std::unique_ptr<std::unordered_map<std::string, std::vector<MergedBindingKey>>> texture_sampler_map_;
  std::unordered_map<const SemanticFunction*, std::vector<const SemanticCall*>> call_sites_;
  std::unordered_map<TraceKey, GlobalPairs, TraceKeyHash> traced_;
  uint64_t trace_steps_ = 0;
};

// The gate a code writer runs first: every extension the program enables is among `allowed`;
// otherwise an error at the first other extension's name, "<writer> backend does not support
// extension '<name>'", and false.
bool CheckSupportedExtensions(std::string_view writer, const ShaderProgram& program, DiagnosticList& diagnostics,
                              std::span<const Extension> allowed);

}  // namespace shc

#endif  // SHADER_COMPILER_REFLECTION_REFLECTOR_H_

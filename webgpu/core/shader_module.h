// Shader modules: one source (WGSL text or SPIR-V words) parsed into a shader compiler program,
// deduplicated by content, described per entry point for the pipelines, with the compilation
// messages the client asks for. Also the workgroup-size check the back ends run.
#ifndef BRONTILE_WEBGPU_CORE_SHADER_MODULE_H_
#define BRONTILE_WEBGPU_CORE_SHADER_MODULE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/glsl/transform_manager.h"
#include "webgpu/core/compilation_messages.h"
#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

// ---- Source helpers

// The path diagnostics of WGSL modules name.
inline constexpr char kShaderSourcePath[] = "shader.wgsl";
// The compiler's file for `code` (measured up to its first NUL).
std::unique_ptr<shc::SourceFile> MakeShaderSourceFile(const char* path, const char* code);
// Names the records of which exactly one must be chained, and the one that may accompany them.
void DescribeAllowedSourceRecords(std::string& out);
// Appends " <type name>" for each record given.
void AppendFoundSourceRecordNames(std::string& out, const WGPUChainedStruct* spirv, const WGPUChainedStruct* wgsl,
                                  const WGPUChainedStruct* options);

// ---- Reflection records

enum class GpuShaderStage : uint32_t { kVertex = 0, kFragment = 1, kCompute = 2 };
// Base types of vertex inputs, inter-stage variables and colour outputs.
enum GpuBaseType : uint32_t { kBaseTypeFloat = 0, kBaseTypeSint = 1, kBaseTypeUint = 2 };
enum class GpuShaderBindingKind : uint32_t { kBuffer = 0, kSampler = 1, kTexture = 2, kStorageTexture = 3, kExternalTexture = 4 };
// Pixel-local member type codes.
enum GpuPixelLocalMemberType : uint32_t { kPixelLocalR32Uint = 0, kPixelLocalR32Sint = 1, kPixelLocalR32Float = 2 };

inline constexpr uint32_t kMaxVertexInputLocations = 16;
inline constexpr uint32_t kMaxColorOutputs = 8;
inline constexpr uint32_t kMaxBindGroupsInShaders = 4;
inline constexpr uint32_t kMaxBindingNumber = 1000;

struct ShaderBindingDescription {
  GpuShaderBindingKind kind = GpuShaderBindingKind::kBuffer;
  struct {
    uint32_t type = 0;  // 1 uniform, 2 storage, 3 read-only storage
    uint32_t has_dynamic_offset = 0;
    uint64_t min_binding_size = 0;
  } buffer;
  struct {
    bool is_comparison = false;
  } sampler;
  struct {
    uint8_t sample_types = 0;  // GpuSampleTypeBit set
    uint32_t view_dimension = 0;
    bool multisampled = false;
  } texture;
  struct {
    uint32_t access = 0;  // 1 write-only, 2 read-only, 3 read-write
    uint32_t format = 0;
    uint32_t view_dimension = 0;
  } storage_texture;
};

struct SamplerTexturePair {
  uint32_t sampler_group, sampler_binding, texture_group, texture_binding;
  bool operator==(const SamplerTexturePair&) const = default;
};

struct InterStageVariableRecord {
  uint32_t base_type = 0;
  uint32_t component_count = 0;
  uint32_t interpolation_type = 0;
  uint32_t interpolation_sampling = 0;
};

struct FragmentOutputInfo {
  uint32_t base_type = 0;
  uint8_t component_count = 0;
};

struct OverridableConstantDescription {
  uint16_t id = 0;
  uint32_t type = 0;  // the compiler's OverrideType
  bool has_default = false;
};

struct EntryPointReflection {
  std::vector<std::string> messages;  // limit problems; empty when usable
  std::array<std::map<uint32_t, ShaderBindingDescription>, kMaxBindGroupsInShaders> bindings;
  std::vector<SamplerTexturePair> sampler_texture_pairs;
  std::array<uint32_t, kMaxVertexInputLocations> vertex_input_base_types{};
  std::bitset<kMaxVertexInputLocations> used_vertex_inputs;
  std::array<FragmentOutputInfo, kMaxColorOutputs> fragment_outputs{};
  std::bitset<kMaxColorOutputs> used_fragment_outputs;
  std::vector<bool> used_inter_stage_locations;
  std::vector<InterStageVariableRecord> inter_stage_variables;
  uint32_t inter_stage_component_count = 0;
  GpuShaderStage stage = GpuShaderStage::kCompute;
  std::unordered_map<std::string, OverridableConstantDescription> overridable_constants;
  std::unordered_set<std::string> required_constants;
  std::unordered_set<std::string> initialized_constants;
  bool uses_pixel_local = false;
  uint64_t pixel_local_block_size = 0;
  std::vector<uint32_t> pixel_local_member_types;
  bool writes_frag_depth = false;
  bool uses_instance_index = false;
  bool uses_num_workgroups = false;
  bool writes_sample_mask = false;
  bool uses_vertex_index = false;
  bool forbids_default_layout = false;
};

// ---- The module

enum class ShaderSourceKind : uint32_t { kNone = 0, kSpirv = 1, kWgsl = 2 };

struct ShaderParseOutcome {
  std::unique_ptr<shc::ShaderProgram> program;
  std::unique_ptr<shc::SourceFile> source_file;  // WGSL only
};

class GpuShaderModule : public GpuApiObjectBase {
 public:
  // Copies the source: a SPIR-V record wins over a WGSL one.
  GpuShaderModule(GpuDevice* device, const WGPUShaderModuleDescriptor& descriptor);
  GpuObjectType GetType() const override { return GpuObjectType::ShaderModule; }

  ShaderSourceKind source_kind() const { return kind_; }
  const std::vector<uint32_t>& spirv() const { return spirv_; }
  const std::string& wgsl() const { return wgsl_; }
  const std::unordered_map<std::string, std::unique_ptr<EntryPointReflection>>& entry_points() const { return entry_points_; }
  const EntryPointReflection* FindEntryPoint(const std::string& name) const;
  const std::unordered_set<std::string>& extension_names() const { return names_; }
  const shc::ShaderProgram* program() const { return program_.get(); }
  const CompilationMessageList* compilation_messages() const { return messages_.get(); }

  size_t ContentHash() const;
  bool ContentEquals(const GpuShaderModule& other) const;

 protected:
  ~GpuShaderModule() override;

 private:
  friend GpuErrorPtr ReflectShaderModule(GpuShaderModule& module, ShaderParseOutcome outcome,
                                         CompilationMessageList* messages);
  friend void SetCompilationMessages(GpuShaderModule& module, std::unique_ptr<CompilationMessageList> messages);
  friend GpuErrorPtr CreateShaderModule(GpuDevice& device, const WGPUShaderModuleDescriptor& descriptor,
                                        GpuRef<GpuShaderModule>& out);

  ShaderSourceKind kind_ = ShaderSourceKind::kNone;
  std::vector<uint32_t> spirv_;
  std::string wgsl_;
  std::unordered_map<std::string, std::unique_ptr<EntryPointReflection>> entry_points_;
  std::unordered_set<std::string> names_;
  std::unique_ptr<shc::ShaderProgram> program_;
  std::unique_ptr<shc::SourceFile> source_file_;
  std::unique_ptr<CompilationMessageList> messages_;
  bool cached_ = false;
};

// Exactly one source record, else a Validation error naming the allowed and the found records.
GpuErrorPtr CheckSingleSourceRecord(const WGPUShaderModuleDescriptor& descriptor, ShaderSourceKind* kind);
// Parses the source into `outcome`; the program's diagnostics go to `messages` when given.
GpuErrorPtr ParseShaderModule(GpuDevice& device, const WGPUShaderModuleDescriptor& descriptor,
                              ShaderParseOutcome& outcome, CompilationMessageList* messages);
// Takes the program over and describes each entry point; limit problems become an entry point's
// messages, a module the device cannot use a Validation error.
GpuErrorPtr ReflectShaderModule(GpuShaderModule& module, ShaderParseOutcome outcome, CompilationMessageList* messages);
// The first set is kept; its summaries go to the device log as a warning.
void SetCompilationMessages(GpuShaderModule& module, std::unique_ptr<CompilationMessageList> messages);
// Parse, reflect, keep the messages; an equal live module of the device is shared. On error `out`
// is a module holding the messages (for the client's compilation info) and no program.
GpuErrorPtr CreateShaderModule(GpuDevice& device, const WGPUShaderModuleDescriptor& descriptor,
                               GpuRef<GpuShaderModule>& out);

// Bytes of a shader file: SPIR-V when they start with its magic number (and are whole words), WGSL
// text otherwise.
GpuErrorPtr CreateShaderModuleFromBytes(GpuDevice& device, const uint8_t* data, size_t size,
                                        GpuRef<GpuShaderModule>& out);

// ---- Workgroup size

struct GpuComputeLimits {
  uint32_t max_x, max_y, max_z, max_invocations, max_storage_size;
};
GpuComputeLimits ComputeLimitsOf(const GpuLimits& limits);
struct GpuWorkgroupSizeResult {
  GpuErrorPtr error;
  uint32_t x = 0, y = 0, z = 0;
};
// Sizes of 0 first, then each dimension, the invocation count (in 64 bits) and the storage size.
GpuWorkgroupSizeResult CheckWorkgroupSize(uint32_t x, uint32_t y, uint32_t z, uint32_t storage_size,
                                          const GpuComputeLimits& limits);
// The entry point's size and storage from the program (a compute entry point always has a size).
GpuWorkgroupSizeResult ValidateComputeWorkgroupSize(const shc::ShaderProgram& program, const char* entry_point,
                                                    const GpuComputeLimits& limits);

// ---- Transform runs

struct GpuTransformResult {
  GpuErrorPtr error;
  // Null on error, and when every pass skipped (the input stays the program to use).
  std::unique_ptr<shc::ShaderProgram> program;
};
// Runs the pipeline; the output program's diagnostics go to `messages` when given; an invalid
// output is a Validation error naming its diagnostics. `outputs` receives the passes' records on
// success.
GpuTransformResult RunShaderTransforms(const shc::TransformManager& manager, const shc::ShaderProgram& program,
                                       const shc::TransformDataSet& inputs, shc::TransformDataSet* outputs,
                                       CompilationMessageList* messages);

// The error of a SPIR-V module the compiler's reader refuses: its diagnostics as text.
inline constexpr char kSpirvReadErrorFormat[] = "Error while reading a SPIR-V module:\n%s";
static_assert(sizeof(kSpirvReadErrorFormat) - 1 == 39);
// A parse during which the compiler raised internal errors: their count, then the first kept
// messages, one per line.
inline constexpr char kShaderInternalErrorFormat[] =
    "The shader compiler raised %u internal error(s) while reading the module:%s";

enum GpuShaderCheck : int32_t {
  kCheckShaderSourceRecords = 2701,
  kCheckShaderSpirvDisallowed = 2702,
  kCheckShaderSpirvValidation = 2703,
  kCheckShaderSpirvReader = 2704,
  kCheckShaderMessages = 2705,
  kCheckShaderInvalidProgram = 2706,
  kCheckShaderExtension = 2707,
  kCheckShaderInspector = 2708,
  kCheckShaderEntryPoint = 2709,
  kCheckShaderBaseType = 2710,
  kCheckShaderPixelLocal = 2711,
  kCheckShaderBuffer = 2712,
  kCheckShaderStorageTexture = 2713,
  kCheckShaderBgra8Storage = 2714,
  kCheckShaderDuplicateBinding = 2715,
  kCheckShaderConversion = 2716,
  kCheckWorkgroupZero = 2717,
  kCheckWorkgroupDimension = 2718,
  kCheckWorkgroupInvocations = 2719,
  kCheckWorkgroupStorage = 2720,
  kCheckShaderParse = 2721,
  kCheckShaderReflect = 2722,
  kCheckTransformMessages = 2723,
  kCheckTransformInvalid = 2724,
  kCheckShaderInternalError = 2725,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_SHADER_MODULE_H_

// Render pipelines of the GPU back end's draws: for a draw step and a paint, the fragment and vertex
// programs are generated and compiled into shader modules, the bind group layouts, the pipeline
// layout, the vertex buffers and the blend, depth-stencil, primitive and multisample states are
// described, and the pipeline's creation is started on the device; it completes later, on the
// device's own schedule.
//
// The device is `DrawPipelineDevice`: `WebGpuDrawDevice` (webgpu_draw_device.h) makes the objects on
// a WebGPU device; `RecordingDrawDevice` keeps every descriptor it is given and completes each
// creation on a posted task (`RunPostedTasks`). Program texts are checked by the WGSL compiler's
// front end, so compile errors carry its lines and columns.
#ifndef BRONTILE_GRAPHICS_GPU_DRAW_PIPELINE_H_
#define BRONTILE_GRAPHICS_GPU_DRAW_PIPELINE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace graphics::gpu {

// ---- Device descriptors (WebGPU's values)

inline constexpr uint32_t kVisibilityVertex = 1;
inline constexpr uint32_t kVisibilityFragment = 2;
inline constexpr uint32_t kStepModeVertex = 0;
inline constexpr uint32_t kStepModeInstance = 1;
inline constexpr uint32_t kStepModeUnused = 2;
inline constexpr uint32_t kCompareAlways = 8;
inline constexpr uint32_t kMultisampleResolveExtension = 0x3f4;

enum class LayoutEntryKind { kUniformBuffer, kFilteringSampler, kFloatTexture2D };

struct LayoutEntry {
  uint32_t binding = 0;
  uint32_t visibility = 0;
  LayoutEntryKind kind = LayoutEntryKind::kUniformBuffer;
  bool dynamic_offset = false;
  uint64_t min_binding_size = 0;
  bool multisampled = false;
  bool operator==(const LayoutEntry&) const = default;
};

struct DeviceVertexAttribute {
  uint32_t format = 0;
  uint64_t offset = 0;
  uint32_t shader_location = 0;
  bool operator==(const DeviceVertexAttribute&) const = default;
};

struct VertexBufferLayout {
  uint64_t stride = 0;
  uint32_t step_mode = kStepModeUnused;
  std::vector<DeviceVertexAttribute> attributes;
};

struct BlendComponent {
  uint32_t operation = 0;
  uint32_t src_factor = 0;
  uint32_t dst_factor = 0;
  bool operator==(const BlendComponent&) const = default;
};
struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  bool operator==(const BlendState&) const = default;
};

struct StencilFace {
  uint32_t compare = kCompareAlways;
  uint32_t fail_op = 0;
  uint32_t depth_fail_op = 0;
  uint32_t pass_op = 0;
  bool operator==(const StencilFace&) const = default;
};

struct DepthStencilState {
  uint32_t format = 0;
  bool depth_write = false;
  uint32_t depth_compare = 0;
  StencilFace front;
  StencilFace back;
  uint32_t stencil_read_mask = 0xffffffff;
  uint32_t stencil_write_mask = 0xffffffff;
  int32_t depth_bias = 0;
  float depth_bias_slope_scale = 0;
  float depth_bias_clamp = 0;
};

// The device's objects: what they were made from, and the device's own object behind them (none
// on the recording device).
struct ShaderModule {
  std::string text;
  std::shared_ptr<void> device_object;
};
struct BindGroupLayout {
  std::vector<LayoutEntry> entries;
  std::shared_ptr<void> device_object;
};
struct PipelineLayout {
  std::vector<std::shared_ptr<BindGroupLayout>> groups;
  std::shared_ptr<void> device_object;
};
struct RenderPipeline {
  std::string label;
  std::shared_ptr<void> device_object;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;
  std::shared_ptr<ShaderModule> vertex_module;
  std::string vertex_entry;
  std::vector<VertexBufferLayout> buffers;
  std::shared_ptr<ShaderModule> fragment_module;
  std::string fragment_entry;
  uint32_t color_format = 0;
  uint32_t write_mask = 0;
  std::optional<BlendState> blend;
  std::optional<DepthStencilState> depth_stencil;
  uint32_t topology = 0;
  uint32_t strip_index_format = 0;
  uint32_t sample_count = 1;
  uint32_t sample_mask = 0xffffffff;
  bool alpha_to_coverage = false;
  // The chained multisample extension: its structure type (0 when none) and enable flag.
  uint32_t multisample_extension = 0;
  uint32_t multisample_extension_enabled = 0;
};

using RenderPipelineCallback = std::function<void(std::shared_ptr<RenderPipeline>)>;

class DrawPipelineDevice {
 public:
  virtual ~DrawPipelineDevice() = default;
  virtual std::shared_ptr<ShaderModule> CreateShaderModule(const std::string& text) = 0;
  virtual std::shared_ptr<BindGroupLayout> CreateBindGroupLayout(std::vector<LayoutEntry> entries) = 0;
  virtual std::shared_ptr<PipelineLayout> CreatePipelineLayout(std::vector<std::shared_ptr<BindGroupLayout>> groups) = 0;
  // The callback runs once, later: with the pipeline, or with null when the device refused it.
  virtual void CreateRenderPipelineAsync(RenderPipelineDescriptor descriptor, RenderPipelineCallback callback) = 0;
};

class RecordingDrawDevice : public DrawPipelineDevice {
 public:
  std::shared_ptr<ShaderModule> CreateShaderModule(const std::string& text) override;
  std::shared_ptr<BindGroupLayout> CreateBindGroupLayout(std::vector<LayoutEntry> entries) override;
  std::shared_ptr<PipelineLayout> CreatePipelineLayout(std::vector<std::shared_ptr<BindGroupLayout>> groups) override;
  void CreateRenderPipelineAsync(RenderPipelineDescriptor descriptor, RenderPipelineCallback callback) override;
  // Completes the creations started so far; returns how many.
  size_t RunPostedTasks();

  // Refuses every later layout creation (a device that ran out of memory).
  bool fail_layouts = false;
  std::vector<std::string> module_texts;
  std::vector<std::vector<LayoutEntry>> layouts;
  std::vector<RenderPipelineDescriptor> pipelines;

 private:
  std::deque<std::function<void()>> tasks_;
};

// ---- Steps, paints and programs

// One 16-byte attribute description of a step.
struct StepAttribute {
  uint32_t format = 0;
  uint32_t size = 0;  // bytes
  uint32_t reserved[2] = {0, 0};
};

struct StepStencilFace {
  uint32_t compare = 0;  // 0 to 7, as the depth compare code
  uint32_t fail_op = 0;
  uint32_t depth_fail_op = 0;
  uint32_t pass_op = 0;
};

struct DrawStepInfo {
  uint32_t id = 0;
  std::string name;
  uint8_t flags = 0;  // bit 1: the programs read the step's own samplers, when the device allows it
  bool depth_write_set = false;
  bool depth_write = false;
  uint32_t depth_compare = 0;  // 0 to 7
  bool uses_stencil = false;
  StepStencilFace front;
  StepStencilFace back;
  uint32_t stencil_read_mask = 0xff;
  uint32_t stencil_write_mask = 0xff;
  uint32_t primitive = 0;  // 0 triangle list, 1 triangle strip, 2 points
  std::vector<StepAttribute> vertex_attributes;
  std::vector<StepAttribute> instance_attributes;
  std::vector<std::string> uniforms;
  uint32_t value = 0;  // handed to the result
};

struct FragmentProgramInfo {
  uint32_t blend_equation = 0;  // 0 add, 1 subtract, 2 reverse subtract, 3 min, 4 max
  uint32_t src_coefficient = 1;
  uint32_t dst_coefficient = 0;
  bool color_write = true;
  bool vertex_flag = false;  // handed to the vertex program generator
  uint32_t texture_count = 0;
  uint32_t paint_uniform_count = 0;
};

// The generators' paints: each paint id's fragment program text and information.
struct PaintProgram {
  std::string text;
  FragmentProgramInfo info;
};

struct DrawCapabilities {
  bool step_flag_from_bit1 = false;
};

struct DrawContext {
  DrawPipelineDevice* device = nullptr;
  DrawCapabilities capabilities;
  std::map<uint32_t, DrawStepInfo> steps;
  std::map<uint32_t, PaintProgram> paints;
  std::shared_ptr<ShaderModule> default_fragment_module;
  // The vertex program of each step id; a step without one gets a plain position program.
  std::map<uint32_t, std::string> vertex_programs;
};

struct PipelineDescription {
  uint32_t step_id = 0;
  uint32_t paint_id = 0;
};

struct RenderPassDescription {
  uint32_t color_format = 0;
  bool has_depth_stencil = false;
  uint32_t depth_stencil_format = 0;
  uint16_t write_swizzle = 0;
  uint32_t sample_count = 1;
  bool resolve = false;
  uint32_t resolve_mode = 0;
};

// ---- Compilation

enum CompiledProgramKind : uint32_t { kCompiledFragment = 3, kCompiledVertex = 4 };

struct CompilationMessage {
  std::optional<std::string> message;  // never absent in a compiler's list
  uint32_t type = 0;                   // 0 error, 1 warning, 2 info
  uint64_t line = 0;
  uint64_t position = 0;
};

// Parses and resolves `text`; on errors false, with the front end's messages.
bool CompileShaderProgram(const std::string& text, CompiledProgramKind kind, std::string* out,
                          std::vector<CompilationMessage>* messages);

struct CompileErrorSink {
  std::function<void(void* context, const std::string& text)> reporter;
  void* context = nullptr;
  bool success = true;
};
// Sets the sink's success flag; with errors, clears it and reports one text: per message
// "line " + line + ":" + position + " " + text + "\n".
void FormatShaderCompileErrors(const std::vector<CompilationMessage>& messages, CompileErrorSink* sink);

// ---- The pipeline

struct GpuDrawPipeline {
  // Filled when the device completes the creation.
  std::shared_ptr<std::shared_ptr<RenderPipeline>> creation;
  std::shared_ptr<BindGroupLayout> uniform_layout;
  std::shared_ptr<BindGroupLayout> texture_layout;
  uint32_t primitive = 0;
  uint32_t step_value = 0;
  bool has_step_uniforms = false;
  bool has_paint_uniforms = false;
};

// Null when a program does not compile or the device refuses a module or a layout; compile
// errors go to `errors` when given.
std::unique_ptr<GpuDrawPipeline> BuildGpuDrawPipeline(const DrawContext& context, const PipelineDescription& description,
                                                      const RenderPassDescription& pass,
                                                      CompileErrorSink* errors = nullptr);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_DRAW_PIPELINE_H_

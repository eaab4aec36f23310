/*
 * Assembles a render pipeline for one draw step, paint and render pass. The step and paint are
 * looked up in the context's tables, their texts are checked by the WGSL compiler and made into
 * modules, and the step's, paint's and pass's numeric codes are translated into device values.
 * Bind group layouts and vertex buffers follow, and the finished descriptor goes to the device for
 * asynchronous creation. The caller gets its result at once, with a slot that the device's
 * callback fills later. A recording device implements the same calls by keeping what it was given
 * and queueing the callbacks.
 */
#include "graphics/gpu/draw_pipeline.h"

#include <utility>

#include "base/logging.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace graphics::gpu {

namespace {

// Both stages use one entry point.
constexpr char kEntryPoint[] = "main";
// The prefix of each line of a compile error text: five characters.
constexpr char kErrorLinePrefix[] = "line ";

// Blend equation code -> WebGPU operation (add, subtract, reverse subtract, min, max).
constexpr uint32_t kBlendOperations[] = {0, 1, 2, 3, 4};
// Coefficient code -> WebGPU factor: zero, one, source and destination colour and their
// complements, source and destination alpha and their complements.
constexpr uint32_t kColorFactors[] = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9};
// Coefficient codes 2 to 5 (the colour ones) use the alpha factors for the alpha channel.
constexpr uint32_t kAlphaFactors[] = {4, 5, 8, 9};
// Depth compare code 0 to 7 -> WebGPU compare function (never ... always).
constexpr uint32_t kCompareFunctions[] = {1, 2, 3, 4, 5, 6, 7, 8};
// Topologies: point list 0, triangle list 3, triangle strip 4; strip indices are 16-bit (1).
constexpr uint32_t kTopologyPoints = 0, kTopologyTriangles = 3, kTopologyStrip = 4, kIndexUint16 = 1;

// Stands in for a step without a vertex text. All vertices land on the line y = 0, so triangles
// built from them have no area.
constexpr char kDefaultVertexProgram[] =
    "@vertex fn main(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {\n"
    "  return vec4<f32>(f32(i), 0.0, 0.0, 1.0);\n"
    "}\n";

// The two ranges overlap: 41 and 43 pass both tests, 38 only the stencil one, and 39, 40 and 42
// only this one.
bool FormatHasDepth(uint32_t format) { return format >= 39 && format <= 43; }
bool FormatHasStencil(uint32_t format) { return format == 38 || format == 41 || format == 43; }

// Device values start at 1, so code 0 gives 1 and code 7 gives 8. A code above 7 ends the process
// rather than reading past the table.
uint32_t CompareFunction(uint32_t code) {
  CHECK_LE(code, 7u) << "a draw step's compare code " << code << " has no compare function";
  return kCompareFunctions[code];
}

// A code past the table falls back to the zero factor.
uint32_t ColorFactor(uint32_t code) { return code < std::size(kColorFactors) ? kColorFactors[code] : 0; }
// Code 4 gives factor 6 for colour but 8 for alpha; codes outside 2 to 5 share the colour table,
// so code 6 gives 4 in both.
uint32_t AlphaFactor(uint32_t code) { return code >= 2 && code <= 5 ? kAlphaFactors[code - 2] : ColorFactor(code); }

// Only the compare code is translated; the three operations pass through and must already be
// device values.
StencilFace ConvertStencilFace(const StepStencilFace& face) {
  return {CompareFunction(face.compare), face.fail_op, face.depth_fail_op, face.pass_op};
}

// The step's attributes as WebGPU attributes from `first_location`; the buffer's stride.
uint64_t ConvertAttributes(const std::vector<StepAttribute>& in, uint32_t first_location,
                           std::vector<DeviceVertexAttribute>* out) {
  // Attributes are packed without gaps. Sizes 8 and 4 from location 2 give offsets 0 and 8,
  // locations 2 and 3, and a stride of 12.
  uint64_t offset = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    out->push_back({in[i].format, offset, first_location + static_cast<uint32_t>(i)});
    offset += in[i].size;
  }
  return offset;
}

VertexBufferLayout MakeBuffer(const std::vector<StepAttribute>& attributes, uint32_t first_location,
                              uint32_t step_mode) {
  VertexBufferLayout buffer;
  buffer.stride = ConvertAttributes(attributes, first_location, &buffer.attributes);
  // An empty buffer is still returned, marked unused, so that the instance buffer keeps slot 1
  // even when a step has no vertex attributes.
  if (buffer.stride == 0) {
    buffer.attributes.clear();
    buffer.step_mode = kStepModeUnused;
  } else {
    buffer.step_mode = step_mode;
  }
  return buffer;
}

std::shared_ptr<ShaderModule> CompileModule(DrawPipelineDevice* device, const std::string& text,
                                            CompiledProgramKind kind, CompileErrorSink* errors) {
  std::string compiled;
  std::vector<CompilationMessage> messages;
  const bool ok = CompileShaderProgram(text, kind, &compiled, &messages);
  // The sink is filled before the result is tested, so it gets the messages of a failed compile
  // too. On success it is reset to success.
  if (errors) FormatShaderCompileErrors(messages, errors);
  if (!ok) return nullptr;
  return device->CreateShaderModule(compiled);
}

}  // namespace

// ---- The recording device

std::shared_ptr<ShaderModule> RecordingDrawDevice::CreateShaderModule(const std::string& text) {
  module_texts.push_back(text);
  return std::make_shared<ShaderModule>(ShaderModule{text});
}

std::shared_ptr<BindGroupLayout> RecordingDrawDevice::CreateBindGroupLayout(std::vector<LayoutEntry> entries) {
  // A forced failure returns before anything is recorded.
  if (fail_layouts) return nullptr;
  layouts.push_back(entries);
  return std::make_shared<BindGroupLayout>(BindGroupLayout{std::move(entries)});
}

std::shared_ptr<PipelineLayout> RecordingDrawDevice::CreatePipelineLayout(
    std::vector<std::shared_ptr<BindGroupLayout>> groups) {
  if (fail_layouts) return nullptr;
  return std::make_shared<PipelineLayout>(PipelineLayout{std::move(groups)});
}

void RecordingDrawDevice::CreateRenderPipelineAsync(RenderPipelineDescriptor descriptor,
                                                    RenderPipelineCallback callback) {
  // The descriptor is recorded at once, but the callback is only queued: callers see no pipeline
  // until the posted tasks run.
  pipelines.push_back(descriptor);
  tasks_.push_back([label = descriptor.label, callback = std::move(callback)] {
    callback(std::make_shared<RenderPipeline>(RenderPipeline{label}));
  });
}

size_t RecordingDrawDevice::RunPostedTasks() {
  size_t count = 0;
  while (!tasks_.empty()) {
    // The task leaves the queue before it runs, so it may post another one; the loop then runs and
    // counts that as well.
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
    ++count;
  }
  return count;
}

// ---- Compilation

bool CompileShaderProgram(const std::string& text, CompiledProgramKind kind, std::string* out,
                          std::vector<CompilationMessage>* messages) {
  (void)kind;  // both kinds compile to WGSL as they are; the stage is the text's
  shc::SourceFile file("program.wgsl", text);
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  // Resolving needs a well-formed tree, so it is skipped after a parse error. Its own findings
  // join the same diagnostics and can make the builder invalid in turn.
  if (builder.IsValid()) shc::ResolveProgram(builder);
  // The old messages are dropped, and the new ones are stored before the validity test so that a
  // failed compile can be explained.
  messages->clear();
  for (const shc::Diagnostic& d : builder.Diagnostics().diagnostics()) {
    // Errors become 0, warnings 1 and everything else 2; the formatter relies on 0 meaning an
    // error.
    const uint32_t type = d.IsError() ? 0 : d.severity == shc::DiagnosticSeverity::kWarning ? 1 : 2;
    messages->push_back({d.message, type, d.source.range.begin.line, d.source.range.begin.column});
  }
  // The output text is left untouched on failure.
  if (!builder.IsValid()) return false;
  *out = text;
  return true;
}

void FormatShaderCompileErrors(const std::vector<CompilationMessage>& messages, CompileErrorSink* sink) {
  sink->success = true;
  bool any_error = false;
  for (const CompilationMessage& m : messages) any_error |= m.type == 0;
  // Warnings alone count as success and are not reported.
  if (!any_error) return;
  sink->success = false;
  std::string text;
  for (const CompilationMessage& m : messages) {
    CHECK(m.message.has_value()) << "a compilation message without its text";
    text += kErrorLinePrefix + std::to_string(m.line) + ":" + std::to_string(m.position) + " " + *m.message + "\n";
  }
  if (sink->reporter) sink->reporter(sink->context, text);
}

// ---- The pipeline

std::unique_ptr<GpuDrawPipeline> BuildGpuDrawPipeline(const DrawContext& context, const PipelineDescription& description,
                                                      const RenderPassDescription& pass, CompileErrorSink* errors) {
  DrawPipelineDevice* device = context.device;
  auto step_it = context.steps.find(description.step_id);
  // An unknown step returns null before any module is made, while an unknown paint is allowed and
  // falls back to the default fragment module.
  if (step_it == context.steps.end()) return nullptr;
  const DrawStepInfo& step = step_it->second;
  const bool step_flag = context.capabilities.step_flag_from_bit1 && (step.flags & 2) != 0;
  (void)step_flag;  // the stand-in generators take their texts from the tables

  // Fragment program: paint id 0 (or a paint without a text) draws without colour writes.
  std::string fragment_text;
  FragmentProgramInfo info;
  if (auto paint = context.paints.find(description.paint_id);
      description.paint_id != 0 && paint != context.paints.end()) {
    fragment_text = paint->second.text;
    info = paint->second.info;
  }
  const bool has_fragment = !fragment_text.empty();
  std::shared_ptr<ShaderModule> fragment_module = context.default_fragment_module;
  if (has_fragment) {
    // The fragment text is compiled first, so when it fails the sink keeps its errors and the
    // vertex compile does not overwrite them.
    fragment_module = CompileModule(device, fragment_text, kCompiledFragment, errors);
    if (!fragment_module) return nullptr;
  }
  auto vertex_it = context.vertex_programs.find(step.id);
  const std::string vertex_text = vertex_it != context.vertex_programs.end() ? vertex_it->second : kDefaultVertexProgram;
  std::shared_ptr<ShaderModule> vertex_module = CompileModule(device, vertex_text, kCompiledVertex, errors);
  if (!vertex_module) return nullptr;

  RenderPipelineDescriptor d;
  d.label = step.name;
  d.vertex_module = vertex_module;
  d.vertex_entry = kEntryPoint;
  d.fragment_module = fragment_module;
  d.fragment_entry = kEntryPoint;
  d.color_format = pass.color_format;
  // Without a paint text the mask is 0, so the draw can still change depth and stencil but not
  // colour.
  d.write_mask = has_fragment && info.color_write ? 0xf : 0;
  // Source times one with destination times zero leaves the source as it is, both for add and for
  // subtract, so no blend state is needed. Reverse subtract would negate the source and is
  // therefore not included.
  const bool replace = (info.blend_equation == 0 || info.blend_equation == 1) && info.src_coefficient == 1 &&
                       info.dst_coefficient == 0;
  if (has_fragment && !replace) {
    // An equation code past the table is treated as add.
    const uint32_t operation = info.blend_equation < std::size(kBlendOperations) ? kBlendOperations[info.blend_equation] : 0;
    d.blend = BlendState{{operation, ColorFactor(info.src_coefficient), ColorFactor(info.dst_coefficient)},
                         {operation, AlphaFactor(info.src_coefficient), AlphaFactor(info.dst_coefficient)}};
  }
  if (pass.has_depth_stencil) {
    DepthStencilState ds;
    ds.format = FormatHasDepth(pass.depth_stencil_format) ? pass.depth_stencil_format : 0;
    // The write needs both flags: a step that never set its depth write does not write depth.
    ds.depth_write = step.depth_write_set && step.depth_write;
    ds.depth_compare = CompareFunction(step.depth_compare);
    // Faces and masks keep their defaults unless the format has stencil bits and the step uses
    // them.
    if (FormatHasStencil(pass.depth_stencil_format) && step.uses_stencil) {
      ds.front = ConvertStencilFace(step.front);
      ds.back = ConvertStencilFace(step.back);
      ds.stencil_read_mask = step.stencil_read_mask;
      ds.stencil_write_mask = step.stencil_write_mask;
    }
    d.depth_stencil = ds;
  }

  // Uniforms: binding 0 always, 1 for the step's uniforms, 2 for the paint's.
  std::vector<LayoutEntry> uniform_entries = {
      {0, kVisibilityVertex | kVisibilityFragment, LayoutEntryKind::kUniformBuffer}};
  // Binding numbers are fixed, not counted: a paint with uniforms stays at 2 even when the step
  // has none and 1 is missing.
  if (!step.uniforms.empty()) {
    uniform_entries.push_back({1, kVisibilityVertex | kVisibilityFragment, LayoutEntryKind::kUniformBuffer});
  }
  const bool paint_uniforms = has_fragment && info.paint_uniform_count > 0;
  if (paint_uniforms) uniform_entries.push_back({2, kVisibilityFragment, LayoutEntryKind::kUniformBuffer});
  auto uniform_layout = device->CreateBindGroupLayout(std::move(uniform_entries));
  if (!uniform_layout) return nullptr;

  std::shared_ptr<BindGroupLayout> texture_layout;
  if (has_fragment && info.texture_count > 0) {
    std::vector<LayoutEntry> entries;
    // Each texture takes two bindings, its sampler on the even number and the texture on the odd
    // one after it; two textures fill 0 to 3.
    for (uint32_t i = 0; i < info.texture_count; ++i) {
      entries.push_back({2 * i, kVisibilityFragment, LayoutEntryKind::kFilteringSampler});
      entries.push_back({2 * i + 1, kVisibilityFragment, LayoutEntryKind::kFloatTexture2D});
    }
    texture_layout = device->CreateBindGroupLayout(std::move(entries));
    if (!texture_layout) return nullptr;
  }
  // Uniforms are group 0 and textures group 1. Without textures the second group is left out
  // rather than sent empty.
  std::vector<std::shared_ptr<BindGroupLayout>> groups = {uniform_layout};
  if (texture_layout) groups.push_back(texture_layout);
  d.layout = device->CreatePipelineLayout(std::move(groups));
  if (!d.layout) return nullptr;

  d.buffers.push_back(MakeBuffer(step.vertex_attributes, 0, kStepModeVertex));
  // Instance attributes continue the location count: after three vertex attributes the first one
  // is at location 3.
  d.buffers.push_back(MakeBuffer(step.instance_attributes, static_cast<uint32_t>(step.vertex_attributes.size()),
                                 kStepModeInstance));
  switch (step.primitive) {
    case 1:
      d.topology = kTopologyStrip;
      // WebGPU takes a strip index format only with strip topologies, so the other cases leave it
      // unset.
      d.strip_index_format = kIndexUint16;
      break;
    case 2:
      d.topology = kTopologyPoints;
      break;
    default:
      d.topology = kTopologyTriangles;
      break;
  }
  d.sample_count = pass.sample_count;
  // The extension is asked for only when there are several samples, a resolve and resolve mode 1
  // together.
  if (pass.sample_count >= 2 && pass.resolve && pass.resolve_mode == 1) {
    d.multisample_extension = kMultisampleResolveExtension;
    d.multisample_extension_enabled = 1;
  }

  auto result = std::make_unique<GpuDrawPipeline>();
  // The slot is empty at first and owned jointly by the result and the callback, so the callback
  // still has a place to write when the result has been destroyed before the device answers.
  result->creation = std::make_shared<std::shared_ptr<RenderPipeline>>();
  result->uniform_layout = uniform_layout;
  result->texture_layout = texture_layout;
  result->primitive = step.primitive;
  result->step_value = step.value;
  result->has_step_uniforms = !step.uniforms.empty();
  result->has_paint_uniforms = paint_uniforms;
  // The descriptor is moved away here, so whatever the result needs is copied before this call.
  // The result is returned whether or not the callback has run; readers must expect an empty slot.
  device->CreateRenderPipelineAsync(std::move(d), [slot = result->creation](std::shared_ptr<RenderPipeline> pipeline) {
    *slot = std::move(pipeline);
  });
  return result;
}

}  // namespace graphics::gpu

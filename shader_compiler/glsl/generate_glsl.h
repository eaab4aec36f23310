#ifndef SHADER_COMPILER_GLSL_GENERATE_GLSL_H_
#define SHADER_COMPILER_GLSL_GENERATE_GLSL_H_

// The GLSL back end's entry: checks the program, runs the syntax-tree pipeline (preparation passes
// and the text writer) or the intermediate-representation pipeline, and packs the text with the
// facts the OpenGL ES back end needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/glsl/transform_manager.h"
#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/glsl_prepare/glsl_ir_printer.h"
#include "shader_compiler/glsl_prepare/texture_query_uniform.h"
#include "shader_compiler/ir/ir.h"
#include "shader_compiler/ir_from_ast/convert_program.h"
#include "shader_compiler/transforms/builtin_polyfill.h"
#include "shader_compiler/transforms/external_texture_expansion.h"
#include "shader_compiler/transforms/index_offsets.h"
#include "shader_compiler/transforms/out_of_bounds_guard.h"
#include "shader_compiler/transforms/runtime_length_from_uniform.h"

namespace shc {

// The builtin replacements GLSL needs: acosh and atanh are undefined outside their domain there,
// float-to-integer conversions do not saturate, and no image format stores bgra8unorm. The bit
// builtins are written as GLSL's own with clamped arguments by the writer.
inline BuiltinPolyfillConfig GlslBuiltinPolyfills() {
  BuiltinPolyfillConfig config;
  config.acosh_level = PolyfillLevel::kRangeGuard;
  config.atanh_level = PolyfillLevel::kRangeGuard;
  config.bgra8unorm = true;
  config.float_to_int_conversion = true;
  return config;
}

struct GlslOptions {
  bool use_ir = false;
  GlslVersion version;
  // Binding points of the generated program by source binding (copied into the preparation).
  GlslBindingMap binding_map;
  // Names of the combined texture-samplers by (sampler, texture) binding; a sampler-less use takes
  // `placeholder_binding` as its sampler binding.
  GlslSamplerTextureNames sampler_texture_names;
  ResourceBinding placeholder_binding;
  // When set, textureNumLevels and textureNumSamples read a uniform buffer at this binding.
  bool texture_queries_from_uniform = false;
  ResourceBinding texture_query_binding;
  // The slots the program's other stages gave out in that buffer (their output
  // texture_query_slots): a binding keeps its slot, a new one takes the next.
  std::unordered_map<ResourceBinding, TextureQuerySlot, ResourceBindingHash> texture_query_slots;
  // The plane-1 and parameter bindings of each external texture, by its binding.
  std::unordered_map<ResourceBinding, ExternalTextureBindingPair, ResourceBindingHash> external_texture_bindings;
  // Where the vertex and instance index offsets are bound (IndexOffsetsLayout).
  ResourceBinding index_offset_binding;
  // When not empty, arrayLength of these storage buffers reads their byte sizes, by size index,
  // from a uniform buffer at `array_length_buffer`.
  std::unordered_map<ResourceBinding, uint32_t, ResourceBindingHash> array_length_size_indices;
  ResourceBinding array_length_buffer;
  // How the bounds guard treats every index and texel access.
  BoundsMode bounds_mode = BoundsMode::kClamped;
  // Buffers whose accesses the back end bounds itself: the bounds guard leaves them alone.
  std::vector<ResourceBinding> bounds_excluded_roots;
  // Which builtins the preparation replaces by generated helpers.
  BuiltinPolyfillConfig builtin_polyfills = GlslBuiltinPolyfills();
};

// The caller's second record, passed through to the preparation step: the entry point the caller
// compiles (empty: every entry point).
struct GlslPreparationInputs {
  std::string entry_point;
  // Values of the pipeline-overridable constants by override id.
  std::unordered_map<uint16_t, double> override_values;
};

struct GlslEntryPoint {
  std::string name;
  PipelineStage stage;
  bool operator==(const GlslEntryPoint&) const = default;
};

struct GlslOutput {
  std::string glsl;
  std::vector<GlslEntryPoint> entry_points;
  // Whether the program reads texture level and sample counts from the query buffer.
  bool preparation_flag = false;
  // Where in that buffer each texture binding's value lies (empty when the flag is clear).
  std::unordered_map<ResourceBinding, TextureQuerySlot, ResourceBindingHash> texture_query_slots;
  // The binding points of the generated program.
  GlslBindingMap preparation_map;
  // Which offsets of the index-offset buffer the program reads.
  bool uses_first_vertex_offset = false;
  bool uses_first_instance_offset = false;
};

using GlslResult = StageResult<GlslOutput>;

// What the preparation step hands on: the prepared program with its flag and map.
struct GlslPreparedProgram {
  std::unique_ptr<ShaderProgram> program;
  // The table rows whose pass changed the program, in run order.
  std::vector<const char*> changed_passes;
  bool flag = false;
  std::unordered_map<ResourceBinding, TextureQuerySlot, ResourceBindingHash> texture_query_slots;
  GlslBindingMap map;
  bool uses_first_vertex_offset = false;
  bool uses_first_instance_offset = false;
};

// The text writer's answer: true with its text, or false with the diagnostics that explain it.
struct GlslTextWriterResult {
  bool ok = false;
  std::string text;
  DiagnosticList diagnostics;
};

// The stages the entry calls; the defaults are the real routines (see DefaultGlslStages).
struct GlslStages {
  std::function<GlslPreparedProgram(const ShaderProgram&, const GlslOptions&, const GlslPreparationInputs&)> prepare;
  std::function<GlslTextWriterResult(const ShaderProgram&, const GlslVersion&)> write_text;
  std::function<StageResult<std::unique_ptr<IrModule>>(const ShaderProgram&)> convert_to_ir;
  // Keeps the named entry point (the module's first when the name is empty) and what it reaches.
  std::function<StageResult<bool>(IrModule&, const std::string&)> first_ir_step;
  std::function<StageResult<bool>(IrModule&)> second_ir_step;
  std::function<StageResult<std::string>(const IrModule&, const GlslVersion&)> print_from_ir;
};
const GlslStages& DefaultGlslStages();

// Writes the result into `result`. The program is only read.
void GenerateGlsl(GlslResult& result, const ShaderProgram& program, const GlslOptions& options,
                  const GlslPreparationInputs& inputs, const GlslStages& stages = DefaultGlslStages());

// --- The default stages ---

// The GLSL preparation step: the passes of the table below that are written, in its order, over
// the program, with their configuration from the options.
GlslPreparedProgram PrepareForGlsl(const ShaderProgram& program, const GlslOptions& options,
                                   const GlslPreparationInputs& inputs);

// One row of the preparation table: the pass's name and its maker, or null while the pass is not
// written.
struct GlslPreparationPass {
  const char* name;
  void (*add)(TransformManager&);
};
std::span<const GlslPreparationPass> GlslPreparationPasses();

// The GLSL text writer: the extension gate, the version line and the module's declarations.
GlslTextWriterResult GenerateGlslText(const ShaderProgram& program, const GlslVersion& version);
// The version line: "#version " and the digits, "0", and " es" for the ES profile.
std::string GlslVersionLine(const GlslVersion& version);

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_GENERATE_GLSL_H_

#ifndef SHADER_COMPILER_HLSL_GENERATE_HLSL_H_
#define SHADER_COMPILER_HLSL_GENERATE_HLSL_H_

// The HLSL back end's entry: checks the program, runs the HLSL preparation passes over a copy of
// it, writes the prepared copy as HLSL and hands back the text with one record per entry point,
// or the diagnostics that stopped it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/transforms/transform_manager.h"

namespace shc {

// The caller's options; only the preparation step reads them.
struct HlslOptions {
  // Values of the pipeline-overridable constants by override id; an override without one takes
  // its initializer.
  std::unordered_map<uint16_t, double> override_values;
  // The locations the fragment stage reads; when given, a vertex entry point returns only those
  // of its location outputs (and its builtins). Absent: every output stays.
  std::optional<std::unordered_set<uint32_t>> interstage_locations;
};

struct HlslEntryPointRecord {
  // The entry point's name as written in the text (a name HLSL reserves is replaced).
  std::string name;
  PipelineStage stage;
  bool operator==(const HlslEntryPointRecord&) const = default;
};

struct HlslOutput {
  std::string hlsl;
  // In the order of the prepared program's functions.
  std::vector<HlslEntryPointRecord> entry_points;
  // What the preparation passes report for the caller (none of the written passes reports yet).
  std::unordered_set<uint32_t> preparation_values;
};

using HlslResult = StageResult<HlslOutput>;

// The preparation step's answer: the prepared program (null when every pass skipped: the input
// goes on unchanged) and the values its passes report.
struct HlslPreparedProgram {
  std::unique_ptr<ShaderProgram> program;
  std::unordered_set<uint32_t> preparation_values;
};

// Writes the result into `result`; the program is only read. A program that is not valid, a pass
// whose result is not valid, a writer failure and any internal compiler error on the way give a
// failure with the diagnostics (internal errors carry their text); nothing of a later step is
// left in a failure.
void GenerateHlsl(HlslResult& result, const ShaderProgram& program, const HlslOptions& options);

// The HLSL preparation step: the written passes of HlslPreparationPasses, in its order.
HlslPreparedProgram PrepareHlslProgram(const ShaderProgram& program, const HlslOptions& options);

// One row of the preparation table: the pass's name and its maker, or null while the pass is not
// written.
struct HlslPreparationPass {
  const char* name;
  void (*add)(TransformManager&);
};
std::span<const HlslPreparationPass> HlslPreparationPasses();

}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_GENERATE_HLSL_H_

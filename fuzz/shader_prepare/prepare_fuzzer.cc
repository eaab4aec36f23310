// Parses, resolves and, when the program is valid, runs the GLSL preparation step over arbitrary
// bytes. The passes must raise no internal compiler error and hand back a program that resolves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/glsl/generate_glsl.h"

using shc_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shc_fuzz::AbortOnInternalErrors();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  const std::optional<shc::ShaderProgram> valid = shc_fuzz::ValidProgram(file);
  if (!valid) return 0;
  const shc::ShaderProgram& program = *valid;
  shc::GlslOptions options;
  options.texture_queries_from_uniform = true;
  options.texture_query_binding = {1000, 0};
  const shc::GlslPreparedProgram prepared = shc::PrepareForGlsl(program, options, shc::GlslPreparationInputs{});
  Require(!prepared.program || prepared.program->IsValid(), "the preparation of a valid program is not valid", input);
  return 0;
}

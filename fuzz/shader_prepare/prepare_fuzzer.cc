// Parses, resolves and, when the program is valid, runs the GLSL preparation step over arbitrary
// bytes. The passes must raise no internal compiler error and hand back a program that resolves.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

using shc_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shc_fuzz::AbortOnInternalErrors();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  shc::ProgramBuilder builder = parser.TakeBuilder();
  if (!builder.Diagnostics().empty() || !shc::ResolveProgram(builder)) return 0;
  const shc::ShaderProgram program(std::move(builder));
  shc::GlslOptions options;
  options.texture_queries_from_uniform = true;
  options.texture_query_binding = {1000, 0};
  const shc::GlslPreparedProgram prepared = shc::PrepareForGlsl(program, options, shc::GlslPreparationInputs{});
  Require(!prepared.program || prepared.program->IsValid(), "the preparation of a valid program is not valid", input);
  return 0;
}

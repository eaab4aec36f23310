// Parses, resolves and, when the program is valid, runs the GLSL preparation step over arbitrary
// bytes. The passes must raise no internal compiler error and hand back a program that resolves,
// unless the program is refused with errors of its own.

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  // A pass may refuse what the program asks (an override without initializer or value, a pointer
  // into a split uniform handed on) with an error of its own; any other error, such as the
  // resolver's on a pass's output, is a fault of the pass.
  if (prepared.program && !prepared.program->IsValid()) {
    for (const shc::Diagnostic& d : prepared.program->Diagnostics().diagnostics()) {
      if (!d.IsError()) continue;
      const bool refusal = d.system == shc::DiagnosticSystem::kTransform &&
                           d.severity != shc::DiagnosticSeverity::kInternalCompilerError &&
                           d.message.find("internal compiler error") == std::string::npos;
      if (!refusal) std::fprintf(stderr, "%s\n", d.message.c_str());
      Require(refusal, "the preparation of a valid program failed in a pass", input);
    }
  }
  return 0;
}

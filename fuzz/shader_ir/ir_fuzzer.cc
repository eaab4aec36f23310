// Parses and resolves arbitrary bytes and, when the program is valid, converts it to the IR,
// validates the module and prints GLSL for each entry point through the IR route. The conversion
// must give a module the IR validator accepts (or a failure), and GLSL generation must end in text
// or an error, with no internal compiler error on the way.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/glsl/generate_glsl.h"

using shc_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shc_fuzz::AbortOnInternalErrors();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  const std::optional<shc::ShaderProgram> valid = shc_fuzz::ValidProgram(file);
  if (!valid) return 0;
  const shc::ShaderProgram& program = *valid;
  shc::StageResult<std::unique_ptr<shc::IrModule>> converted = shc::ConvertProgramToIr(program);
  Require(converted.tag() == 1 || converted.tag() == 2, "the conversion gave neither a module nor diagnostics", input);
  if (converted.tag() != 1) return 0;
  Require(shc::ValidateIrModule(**converted.value(), "fuzz").ok, "the converted module is not valid IR", input);
  for (const shc::AstFunction* function : program.Module().functions()) {
    if (!function->Stage()) continue;
    for (const shc::GlslVersion version : {shc::GlslVersion{1, 3, 1}, shc::GlslVersion{0, 4, 5}}) {
      shc::GlslOptions options;
      options.use_ir = true;
      options.version = version;
      shc::GlslResult result;
      shc::GenerateGlsl(result, program, options, shc::GlslPreparationInputs{shc::SymbolName(function->name()->symbol())});
      Require(result.tag() == 1 || result.tag() == 2, "GLSL generation gave neither text nor diagnostics", input);
    }
  }
  return 0;
}

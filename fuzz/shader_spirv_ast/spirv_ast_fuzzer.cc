// Parses and resolves arbitrary bytes and, when the program is valid, generates SPIR-V straight
// from the syntax tree. The route must end in words or error diagnostics, never an internal error,
// and every module it writes must pass the SPIR-V validator (Vulkan 1.1).

#include <cstddef>
#include <cstdint>
#include <string>

#include <spirv-tools/libspirv.hpp>

#include "fuzz/shader_parser/fuzz_support.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

using shc_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const shc::SourceFile file("fuzz.wgsl", input);
  const std::optional<shc::ShaderProgram> valid = shc_fuzz::ValidProgram(file);
  if (!valid) return 0;
  const shc::StageResult<std::vector<uint32_t>> result = shc::GenerateSpirvFromAst(*valid);
  Require(result.tag() == 1 || result.tag() == 2, "SPIR-V generation gave neither words nor diagnostics", input);
  if (result.tag() != 1) {
    for (const shc::Diagnostic& d : result.diagnostics()->diagnostics()) {
      Require(d.severity != shc::DiagnosticSeverity::kInternalCompilerError, ("internal error: " + d.message).c_str(),
              input);
    }
    return 0;
  }
  static spvtools::SpirvTools* const tools = new spvtools::SpirvTools(SPV_ENV_VULKAN_1_1);
  Require(tools->Validate(*result.value()), "the SPIR-V module is not valid", input);
  return 0;
}

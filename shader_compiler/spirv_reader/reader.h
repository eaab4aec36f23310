// Reading a SPIR-V module into a resolved program: the parser's builder, resolved, then run
// through the reader's lowering passes.
#ifndef SHADER_COMPILER_SPIRV_READER_READER_H_
#define SHADER_COMPILER_SPIRV_READER_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/transforms/transform_manager.h"

namespace shc {

// Puts the reader's lowering passes into `passes`, in the order they run.
void AppendSpirvReaderPasses(TransformManager& passes);

struct SpirvReaderOptions {
  // Translate the module-scope declarations only (no function bodies).
  bool module_scope_only = false;
  // The program turns the derivative uniformity analysis off (a module-scope diagnostic
  // directive), for modules whose derivatives the SPIR-V producer did not keep in uniform control
  // flow.
  bool allow_non_uniform_derivatives = false;
};

struct SpirvReadResult {
  // The reader's failure text; empty when it read the module.
  std::string error;
  // The resolved program after the lowering passes (none when the reader failed); its
  // diagnostics say why it is not valid.
  std::optional<ShaderProgram> program;
  bool ok() const { return error.empty() && program && program->IsValid(); }
};

SpirvReadResult ReadSpirv(std::vector<uint32_t> words, const SpirvReaderOptions& options = {});

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_READER_H_

// Instructions whose translators are not written yet: images and atomics. Each fails with a message
// that names the instruction, so a module that uses one is refused, never read wrongly.
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

ExprWithType SpirvFunctionEmitter::NotTranslatedYet(const spv::Instruction& instruction, std::string_view what) {
  Fail() << what << " are not translated yet: " << spv::Disassemble(instruction);
  return {};
}

bool SpirvFunctionEmitter::TranslateAtomic(const spv::Instruction& instruction) {
  return static_cast<bool>(NotTranslatedYet(instruction, "atomic instructions"));
}

}  // namespace shc

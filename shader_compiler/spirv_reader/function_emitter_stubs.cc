// Instructions whose translators are not written yet: numeric conversions and the opcodes that
// are one builtin call, GLSL.std.450 instructions, images and atomics. Each fails with a message
// that names the instruction, so a module that uses one is refused, never read wrongly.
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

ExprWithType SpirvFunctionEmitter::NotTranslatedYet(const spv::Instruction& instruction, std::string_view what) {
  Fail() << what << " are not translated yet: " << spv::Disassemble(instruction);
  return {};
}

ExprWithType SpirvFunctionEmitter::TranslateBitFieldExtract(const spv::Instruction& instruction) {
  return NotTranslatedYet(instruction, "bit-field extractions");
}

ExprWithType SpirvFunctionEmitter::TranslateBitFieldInsert(const spv::Instruction& instruction) {
  return NotTranslatedYet(instruction, "bit-field insertions");
}

ExprWithType SpirvFunctionEmitter::TranslateBuiltinOpcode(const spv::Instruction& instruction) {
  return NotTranslatedYet(instruction, "opcodes that are builtin calls");
}

ExprWithType SpirvFunctionEmitter::TranslateNumericConversion(const spv::Instruction& instruction) {
  return NotTranslatedYet(instruction, "numeric conversions");
}

ExprWithType SpirvFunctionEmitter::TranslateGlslStd450Instruction(const spv::Instruction& instruction) {
  return NotTranslatedYet(instruction, "GLSL.std.450 instructions");
}

bool SpirvFunctionEmitter::TranslateImageQuery(const spv::Instruction& instruction) {
  return static_cast<bool>(NotTranslatedYet(instruction, "image queries"));
}

bool SpirvFunctionEmitter::TranslateImageAccess(const spv::Instruction& instruction) {
  return static_cast<bool>(NotTranslatedYet(instruction, "image accesses"));
}

bool SpirvFunctionEmitter::TranslateAtomic(const spv::Instruction& instruction) {
  return static_cast<bool>(NotTranslatedYet(instruction, "atomic instructions"));
}

}  // namespace shc

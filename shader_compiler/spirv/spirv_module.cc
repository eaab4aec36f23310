/*
 * Serialises a module held as per-section instruction lists into one flat vector of 32-bit words.
 * Writing appends a five-word header, then a single visitor walk over sections and functions hands
 * each instruction to the encoder, which emits a length-and-opcode word followed by the operands.
 * The length is computed apart from the operand encoding, and the two must agree, because a SPIR-V
 * reader finds the next instruction by that length. Duplicate capability and extension requests
 * are dropped while the module is being built, not during the walk.
 */
#include "shader_compiler/spirv/spirv_module.h"

#include <bit>
#include <cstring>

namespace shc {

uint32_t SpirvOperandWordCount(const SpirvOperand& operand) {
  if (const std::string* text = std::get_if<std::string>(&operand)) {
    // A length that is a multiple of four still needs a further word for the NUL: "abc" takes 3 /
    // 4 + 1 = 1 word, "main" takes 4 / 4 + 1 = 2.
    return static_cast<uint32_t>(text->size() / 4 + 1);
  }
  return 1;
}

uint32_t SpirvInstruction::WordCount() const {
  uint32_t count = 1;
  for (const SpirvOperand& operand : operands) count += SpirvOperandWordCount(operand);
  return count;
}

void SpirvFunction::PushVariable(SpirvOperands operands) {
  variables_.emplace_back(59u, std::move(operands));  // OpVariable
}

void PushSpirvCapability(SpirvModule& module, uint32_t capability) {
  // PushCapability alone does not record the value in the set, so a capability pushed that way
  // would be added again by a later request here.
  if (module.declared_capabilities_.insert(capability).second) module.PushCapability(capability);
}

void PushSpirvExtension(SpirvModule& module, const std::string& name) {
  if (module.declared_extensions_.insert(name).second) module.PushExtension(name);
}

void ForEachSpirvFunctionInstruction(const SpirvFunction& function, const SpirvInstructionVisitor& visitor) {
  visitor(function.declaration());
  for (const SpirvInstruction& param : function.params()) visitor(param);
  // The function stores just the label's operand, so this instruction is a temporary; a visitor
  // must not keep its address after returning.
  visitor(SpirvInstruction(248u, {function.label()}));  // OpLabel
  for (const SpirvInstruction& variable : function.variables()) visitor(variable);
  for (const SpirvInstruction& instruction : function.body()) visitor(instruction);
  visitor(SpirvInstruction(56u, {}));  // OpFunctionEnd
}

void ForEachSpirvModuleInstruction(const SpirvModule& module, const SpirvInstructionVisitor& visitor) {
  for (const SpirvInstructions* section :
       {&module.capabilities(), &module.extensions(), &module.ext_imports(), &module.memory_model(),
        &module.entry_points(), &module.execution_modes(), &module.debug(), &module.annotations(),
        &module.types()}) {
    for (const SpirvInstruction& instruction : *section) visitor(instruction);
  }
  for (const SpirvFunction& function : module.functions()) ForEachSpirvFunctionInstruction(function, visitor);
}

void WriteSpirvHeader(std::vector<uint32_t>& words, uint32_t id_bound, uint32_t generator_version) {
  words.push_back(kSpirvMagic);
  words.push_back(kSpirvVersion13);
  words.push_back((kSpirvToolId << 16) | (generator_version & 0xffffu));
  // One more than the highest id taken: after ids 1 to 4 the bound is 5.
  words.push_back(id_bound);
  words.push_back(0);
}

void WriteSpirvOperand(std::vector<uint32_t>& words, const SpirvOperand& operand) {
  if (const uint32_t* number = std::get_if<uint32_t>(&operand)) {
    words.push_back(*number);
  } else if (const float* value = std::get_if<float>(&operand)) {
    words.push_back(std::bit_cast<uint32_t>(*value));
  } else {
    const std::string& text = std::get<std::string>(operand);
    const size_t start = words.size();
    // Zeroing the words first supplies the padding behind the copied NUL. The position is kept as
    // an index because resizing can move the storage.
    words.resize(start + text.size() / 4 + 1, 0u);
    std::memcpy(words.data() + start, text.c_str(), text.size() + 1);
  }
}

void WriteSpirvInstruction(std::vector<uint32_t>& words, const SpirvInstruction& instruction) {
  words.push_back((instruction.WordCount() << 16) | (instruction.opcode & 0xffffu));
  for (const SpirvOperand& operand : instruction.operands) WriteSpirvOperand(words, operand);
}

std::vector<uint32_t> SpirvBinaryWriter::Write(const SpirvModule& module) const {
  std::vector<uint32_t> words;
  WriteSpirvHeader(words, module.next_id(), generator_version_);
  ForEachSpirvModuleInstruction(module,
                                [&](const SpirvInstruction& instruction) { WriteSpirvInstruction(words, instruction); });
  return words;
}

}  // namespace shc

#ifndef SHADER_COMPILER_SPIRV_SPIRV_MODULE_H_
#define SHADER_COMPILER_SPIRV_SPIRV_MODULE_H_

// A SPIR-V module under construction: instruction sections in the logical layout's order, the
// functions, and the writer that turns it into words. Shared by the SPIR-V writers; it checks
// nothing, so what it is given is written unchanged.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace shc {

// An id or literal number, a literal 32-bit float, or a literal string.
using SpirvOperand = std::variant<uint32_t, float, std::string>;
using SpirvOperands = std::vector<SpirvOperand>;

// The words an operand takes: 1, or length / 4 + 1 for a string (bytes, NUL, zero padding).
uint32_t SpirvOperandWordCount(const SpirvOperand& operand);

struct SpirvInstruction {
  SpirvInstruction() = default;
  SpirvInstruction(uint32_t opcode, SpirvOperands operands) : opcode(opcode), operands(std::move(operands)) {}
  uint32_t opcode = 0;
  SpirvOperands operands;
  uint32_t WordCount() const;
};
using SpirvInstructions = std::vector<SpirvInstruction>;

class SpirvFunction {
 public:
  // An empty function: its declaration is not an OpFunction.
  SpirvFunction() = default;
  SpirvFunction(SpirvInstruction declaration, SpirvOperand label, SpirvInstructions params)
      : declaration_(std::move(declaration)), label_(std::move(label)), params_(std::move(params)) {}

  void PushInstruction(uint32_t opcode, SpirvOperands operands) { body_.emplace_back(opcode, std::move(operands)); }
  // An OpVariable with these operands; written right after the first OpLabel.
  void PushVariable(SpirvOperands operands);

  const SpirvInstruction& declaration() const { return declaration_; }
  const SpirvOperand& label() const { return label_; }
  const SpirvInstructions& params() const { return params_; }
  const SpirvInstructions& variables() const { return variables_; }
  const SpirvInstructions& body() const { return body_; }
  SpirvInstructions& body() { return body_; }

 private:
  SpirvInstruction declaration_;
  SpirvOperand label_ = 0u;
  SpirvInstructions params_;
  SpirvInstructions variables_;
  SpirvInstructions body_;
};

class SpirvModule {
 public:
  // The next unused result id; taking one increments it.
  uint32_t next_id() const { return next_id_; }
  uint32_t TakeNextId() { return next_id_++; }

  void PushCapability(uint32_t capability) { capabilities_.emplace_back(17u, SpirvOperands{capability}); }
  void PushExtension(std::string name) { extensions_.emplace_back(10u, SpirvOperands{std::move(name)}); }
  void PushExtImport(uint32_t opcode, SpirvOperands operands) { ext_imports_.emplace_back(opcode, std::move(operands)); }
  void PushMemoryModel(uint32_t opcode, SpirvOperands operands) { memory_model_.emplace_back(opcode, std::move(operands)); }
  void PushEntryPoint(uint32_t opcode, SpirvOperands operands) { entry_points_.emplace_back(opcode, std::move(operands)); }
  void PushExecutionMode(uint32_t opcode, SpirvOperands operands) {
    execution_modes_.emplace_back(opcode, std::move(operands));
  }
  void PushDebug(uint32_t opcode, SpirvOperands operands) { debug_.emplace_back(opcode, std::move(operands)); }
  void PushType(uint32_t opcode, SpirvOperands operands) { types_.emplace_back(opcode, std::move(operands)); }
  void PushAnnotation(uint32_t opcode, SpirvOperands operands) { annotations_.emplace_back(opcode, std::move(operands)); }
  void PushFunction(SpirvFunction function) { functions_.push_back(std::move(function)); }

  const SpirvInstructions& capabilities() const { return capabilities_; }
  const SpirvInstructions& extensions() const { return extensions_; }
  const SpirvInstructions& ext_imports() const { return ext_imports_; }
  const SpirvInstructions& memory_model() const { return memory_model_; }
  const SpirvInstructions& entry_points() const { return entry_points_; }
  const SpirvInstructions& execution_modes() const { return execution_modes_; }
  const SpirvInstructions& debug() const { return debug_; }
  const SpirvInstructions& types() const { return types_; }
  const SpirvInstructions& annotations() const { return annotations_; }
  const std::vector<SpirvFunction>& functions() const { return functions_; }

 private:
  friend void PushSpirvCapability(SpirvModule& module, uint32_t capability);
  friend void PushSpirvExtension(SpirvModule& module, const std::string& name);

  uint32_t next_id_ = 1;
  SpirvInstructions capabilities_;
  SpirvInstructions extensions_;
  SpirvInstructions ext_imports_;
  SpirvInstructions memory_model_;
  SpirvInstructions entry_points_;
  SpirvInstructions execution_modes_;
  SpirvInstructions debug_;
  SpirvInstructions types_;
  SpirvInstructions annotations_;
  std::vector<SpirvFunction> functions_;
  std::set<uint32_t> declared_capabilities_;
  std::set<std::string> declared_extensions_;
};

// OpCapability (OpExtension) on the first request of a value only.
void PushSpirvCapability(SpirvModule& module, uint32_t capability);
void PushSpirvExtension(SpirvModule& module, const std::string& name);

using SpirvInstructionVisitor = std::function<void(const SpirvInstruction&)>;
// Every instruction in binary order: capabilities, extensions, imports, memory model, entry points,
// execution modes, debug, annotations, types, then each function.
void ForEachSpirvModuleInstruction(const SpirvModule& module, const SpirvInstructionVisitor& visitor);
// OpFunction, parameters, OpLabel of the first block, variables, body, OpFunctionEnd.
void ForEachSpirvFunctionInstruction(const SpirvFunction& function, const SpirvInstructionVisitor& visitor);

void WriteSpirvHeader(std::vector<uint32_t>& words, uint32_t id_bound, uint32_t generator_version);
void WriteSpirvInstruction(std::vector<uint32_t>& words, const SpirvInstruction& instruction);
void WriteSpirvOperand(std::vector<uint32_t>& words, const SpirvOperand& operand);

inline constexpr uint32_t kSpirvMagic = 0x07230203u;
inline constexpr uint32_t kSpirvVersion13 = 0x00010300u;
// No registered tool id: the generator word's upper half is 0.
inline constexpr uint32_t kSpirvToolId = 0;

// The header (id bound: the module's next id) and every instruction.
class SpirvBinaryWriter {
 public:
  explicit SpirvBinaryWriter(uint32_t generator_version = 0) : generator_version_(generator_version) {}
  std::vector<uint32_t> Write(const SpirvModule& module) const;

 private:
  uint32_t generator_version_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_SPIRV_MODULE_H_

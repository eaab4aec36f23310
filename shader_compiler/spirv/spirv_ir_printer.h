#ifndef SHADER_COMPILER_SPIRV_SPIRV_IR_PRINTER_H_
#define SHADER_COMPILER_SPIRV_SPIRV_IR_PRINTER_H_

// The printer from the IR to SPIR-V: result ids, types, constants, variables, functions, blocks,
// instructions and structured control flow, written into a SpirvModule. Types and constants are
// declared on first use and shared; a broken assumption about the IR is an internal compiler error
// after which the printer goes on.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"
#include "shader_compiler/spirv/spirv_module.h"
#include "shader_compiler/transforms/external_texture_expansion.h"

namespace shc {

inline constexpr uint32_t kSpirvNoOpcode = 0x7FFFFFFFu;

struct SpirvIrOptions {
  // Workgroup variables get a null initializer (the device zeroes them); the zeroing pass then
  // has nothing to do.
  bool zero_initialize_workgroup_memory = false;
  // Vertex entry points also write the point size (1.0).
  bool emit_vertex_point_size = false;
  // The raise passes that may be left out.
  bool rewrite_early_returns = true;
  bool demote_discards = true;
  bool specialize_pointer_parameters = true;
  // Compute entry points zero the workgroup memory they reach (unless the variables get null
  // initializers above).
  bool zero_workgroup_memory = true;
  // Uniform matrices whose columns are not 16-byte aligned become one member per column.
  bool decompose_std140_matrices = true;
  // Per external texture variable (by its binding point): the bindings of plane 1 and of the
  // parameters uniform. Plane 0 keeps the texture's own.
  ExternalTextureBindings external_texture_bindings;
};

enum class SpirvIoDirection { kInput, kOutput };

class SpirvIrPrinter {
 public:
  SpirvIrPrinter(IrModule& module, SpirvModule& spirv, SpirvIrOptions options = {})
      : module_(module), spirv_(spirv), options_(options) {}

  IrModule& ir() { return module_; }
  SpirvModule& spirv() { return spirv_; }

  uint32_t GetTypeId(const ShaderType* type);
  uint32_t GetValueId(const IrValue* value);
  uint32_t GetConstantId(const ConstantValue* value);
  uint32_t GetNullConstantId(const ShaderType* type);
  // Records that `value` is written with `id`; an existing entry stays.
  void MapValueToId(const IrValue* value, uint32_t id) { values_.emplace(value, id); }
  uint32_t GetBlockLabel(const IrBlock* block);
  uint32_t GetMergeLabel(const IrControlInstruction* control);

  void EmitIrVar(const IrVar* var);
  void EmitIoDecorations(uint32_t id, const IrInterfaceAttributes& attributes, SpirvIoDirection direction);
  void EmitFunction(const IrFunction* function, uint32_t id);
  void EmitIrBlock(const IrBlock* block);
  void EmitIrBlockInstructions(const IrBlock* block);
  void EmitBlockParamPhis(const IrMultiInBlock* block);
  // False when the class is no terminator.
  bool EmitIrTerminator(const IrInstruction* instruction);
  void EmitMergePhis(const IrControlInstruction* control);

  // Sets the pending opcode to OpExtInst and appends the GLSL.std.450 import (declared on first
  // use) and the instruction number.
  void SelectGlslExtInst(uint32_t& opcode, SpirvOperands& operands, uint32_t instruction);
  void EmitCoreBuiltinCall(const IrCoreBuiltinCall* call);
  void EmitSpirvBuiltinCall(const IrSpirvBuiltinCall* call);

  bool InsideFunction() const { return current_.declaration().opcode == 54; }

 private:
  friend StageResult<bool> GenerateSpirvFromIr(SpirvIrPrinter& printer);

  void Append(uint32_t opcode, SpirvOperands operands);
  // Declares the image type under `id`, or gives the id of the same image type declared before
  // (textures that differ only in access are one SPIR-V image type).
  uint32_t EmitTextureType(const TextureType* texture, uint32_t id);
  void EmitEntryPoint(const IrFunction* function, uint32_t id);
  void EmitAccess(const IrAccess* access);
  void EmitConstruct(const IrInstruction* construct);
  void EmitBinary(const IrBinary* binary);
  void EmitUnary(const IrUnary* unary);
  void EmitConvert(const IrConvert* convert);
  void EmitIf(const IrIf* control);
  void EmitLoop(const IrLoop* control);
  void EmitSwitch(const IrSwitch* control);
  uint32_t GetUndefId(const ShaderType* type);

  IrModule& module_;
  SpirvModule& spirv_;
  SpirvIrOptions options_;
  std::unordered_map<const ShaderType*, uint32_t> types_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> pointer_types_;  // storage class, store type id
  std::unordered_map<const ConstantValue*, uint32_t> constants_;
  std::unordered_map<const ShaderType*, uint32_t> null_constants_;
  std::unordered_map<const ShaderType*, uint32_t> undefs_;
  std::unordered_map<const IrValue*, uint32_t> values_;
  std::unordered_map<const IrBlock*, uint32_t> block_labels_;
  std::unordered_map<const IrControlInstruction*, uint32_t> merge_labels_;
  std::map<std::vector<uint32_t>, uint32_t> function_types_;  // return type id, parameter type ids
  std::map<std::string, uint32_t> ext_imports_;
  std::map<SpirvOperands, uint32_t> image_types_;  // OpTypeImage operands after the id
  uint32_t sampler_type_ = 0;
  std::map<uint32_t, uint32_t> sampled_image_types_;  // image type id, sampled image type id  // extended instruction set name, import id

  SpirvFunction current_;
  // The label of the SPIR-V block being written, and of the block each branch was written in.
  uint32_t current_label_ = 0;
  std::unordered_map<const IrInstruction*, uint32_t> branch_labels_;
  // Exits written per construct, in writing order.
  std::unordered_map<const IrControlInstruction*, std::vector<const IrInstruction*>> exits_;
  // Phis whose incoming labels are known only when the function is done: body index, block.
  std::vector<std::pair<size_t, const IrMultiInBlock*>> pending_phis_;

  uint32_t if_merge_ = 0;
  uint32_t loop_header_ = 0;
  uint32_t loop_merge_ = 0;
  uint32_t switch_merge_ = 0;
};

// Whether the printer writes a call of the core builtin itself (the rest are lowered first or not
// written yet).
bool SpirvPrinterWritesBuiltin(BuiltinFn fn);

// The opcode of a binary operation by its result and left-hand side types; kSpirvNoOpcode when none.
uint32_t SpirvBinaryOpcode(BinaryOp op, const ShaderType* result, const ShaderType* lhs);

// Validates the module, then writes capability Shader, the memory model, the module-scope
// variables and every function with its entry point. Success, or the validation failure.
StageResult<bool> GenerateSpirvFromIr(SpirvIrPrinter& printer);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_SPIRV_IR_PRINTER_H_

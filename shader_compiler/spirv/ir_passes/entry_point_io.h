#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_ENTRY_POINT_IO_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_ENTRY_POINT_IO_H_

// Entry points whose inputs and outputs are parameters and results become parameterless void
// entry points that read their inputs and write their outputs through a back end, and call the old
// body as a plain function. For SPIR-V the back end makes module-scope Input and Output variables.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// What an input or output carries besides its type.
struct IoAttributes {
  std::optional<uint32_t> location;
  std::optional<uint32_t> index;
  std::optional<BuiltinValue> builtin;
  std::optional<IrInterpolation> interpolation;
  bool invariant = false;
};

// One registered input or output.
struct IoEntry {
  Symbol name;
  const ShaderType* type = nullptr;
  IoAttributes attributes;
};

// One per entry point: registers its inputs and outputs and reads and writes them.
class IoBackend {
 public:
  virtual ~IoBackend() = default;
  virtual uint32_t AddInput(Symbol name, const ShaderType* type, const IoAttributes& attributes) = 0;
  virtual uint32_t AddOutput(Symbol name, const ShaderType* type, const IoAttributes& attributes) = 0;
  // A value holding input `index`, made at the builder's insertion point.
  virtual IrValue* GetInput(IrBuilder& builder, uint32_t index) = 0;
  virtual void SetOutput(IrBuilder& builder, uint32_t index, IrValue* value) = 0;
  // Whether a vertex entry point also writes the point size (1.0).
  virtual bool NeedsVertexPointSize() const = 0;
};

using IoBackendFactory = std::function<std::unique_ptr<IoBackend>(IrModule&, IrFunction*)>;

StageResult<bool> WrapEntryPointIo(IrModule& module, const IoBackendFactory& factory);

// The SPIR-V back end: one module-scope variable per input and output, named after the entry point
// and the builtin or location ("<entry>_<builtin>" or "<entry>_loc<N>[_idx<M>]", then "_Input" or
// "_Output"), carrying the attributes from which the printer writes the decorations: integer
// builtin inputs of a fragment entry point are flat, and only vertex outputs and fragment inputs keep
// an interpolation. The variables are made on the first read of an input (write of an output), after
// registration is over.
class SpirvIoBackend final : public IoBackend {
 public:
  SpirvIoBackend(IrModule& module, IrFunction* entry_point, bool emit_vertex_point_size)
      : module_(module), builder_(module), constants_(module.constants()), entry_point_(entry_point),
        entry_name_(SymbolName(module.NameOf(entry_point))), stage_(entry_point->stage()),
        emit_vertex_point_size_(emit_vertex_point_size) {}

  uint32_t AddInput(Symbol name, const ShaderType* type, const IoAttributes& attributes) override;
  uint32_t AddOutput(Symbol name, const ShaderType* type, const IoAttributes& attributes) override;
  IrValue* GetInput(IrBuilder& builder, uint32_t index) override;
  void SetOutput(IrBuilder& builder, uint32_t index, IrValue* value) override;
  bool NeedsVertexPointSize() const override { return emit_vertex_point_size_; }

  IrFunction* entry_point() const { return entry_point_; }
  const InlineVector<IoEntry, 4>& inputs() const { return inputs_; }
  const InlineVector<IoEntry, 4>& outputs() const { return outputs_; }
  const InlineVector<IrVar*, 4>& input_variables() const { return input_vars_; }
  const InlineVector<IrVar*, 4>& output_variables() const { return output_vars_; }

 private:
  friend void EmitIoVariables(SpirvIoBackend& backend, InlineVector<IrVar*, 4>& variables,
                              const InlineVector<IoEntry, 4>& entries, AddressSpace space, Access access,
                              std::string_view suffix);

  IrModule& module_;
  IrBuilder builder_;
  ConstantManager& constants_;
  IrFunction* entry_point_;
  // The entry point's name when the back end was made (the wrapped function is renamed later).
  std::string entry_name_;
  IrFunction::Stage stage_;
  InlineVector<IoEntry, 4> inputs_;
  InlineVector<IoEntry, 4> outputs_;
  InlineVector<IrVar*, 4> input_vars_;
  InlineVector<IrVar*, 4> output_vars_;
  bool emit_vertex_point_size_;
};

// Appends one variable per entry, in entry order.
void EmitIoVariables(SpirvIoBackend& backend, InlineVector<IrVar*, 4>& variables,
                     const InlineVector<IoEntry, 4>& entries, AddressSpace space, Access access,
                     std::string_view suffix);

// The factory the SPIR-V route passes to WrapEntryPointIo.
IoBackendFactory CreateSpirvIoBackend(bool emit_vertex_point_size);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_ENTRY_POINT_IO_H_

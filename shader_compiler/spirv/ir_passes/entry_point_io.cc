/*
 * Splits shader entry points into a plain function holding the old body and a new void entry point
 * that gathers the inputs, calls it and hands out the result. WrapEntryPointIo registers inputs
 * and outputs with a back end and keeps the returned indices, then renames the old function and
 * uses those indices to build the arguments and store the results. SpirvIoBackend only records
 * entries while registering; the first read or write creates the module-scope variables, at the
 * same index as their entries.
 */
#include "shader_compiler/spirv/ir_passes/entry_point_io.h"

#include <algorithm>
#include <vector>

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

// The low eight bits hold the type and the bits above them the sampling plus one, with 0 for no
// sampling: 0x201 gives type 1 and sampling 1, and 0x001 leaves sampling unset.
std::optional<IrInterpolation> UnpackInterpolation(std::optional<uint32_t> packed) {
  if (!packed) return std::nullopt;
  IrInterpolation out;
  out.type = static_cast<InterpolationType>(*packed & 0xff);
  if (const uint32_t sampling = *packed >> 8) out.sampling = static_cast<InterpolationSampling>(sampling - 1);
  return out;
}

IoAttributes MemberAttributes(const StructTypeMember* member) {
  IoAttributes a;
  const StructMemberAttributes& m = member->attributes();
  a.location = m.location;
  a.index = m.index;
  if (m.builtin) a.builtin = static_cast<BuiltinValue>(*m.builtin);
  a.interpolation = UnpackInterpolation(m.interpolation);
  a.invariant = m.invariant;
  return a;
}

bool IsStructure(const ShaderType* type) { return IsInstanceOf<StructType>(type); }

}  // namespace

StageResult<bool> WrapEntryPointIo(IrModule& module, const IoBackendFactory& factory) {
  StageResult<bool> valid = ValidateBeforePass(module, "entry point IO");
  if (valid.tag() != 1) return valid;
  IrBuilder b(module);
  TypeManager& types = module.types();
  SymbolTable& symbols = module.symbols();
  // A copy, because the loop adds a new entry function to the module for each one it wraps.
  const std::vector<IrFunction*> functions = module.functions();
  std::unique_ptr<IoBackend> backend;
  // The structures whose members became inputs or outputs, in the order first met.
  std::vector<const StructType*> io_structures;
  // Structures are only noted here and cleared after the loop: one used as a vertex result and a
  // fragment parameter has to keep its locations until both entry points have registered them.
  auto remember = [&](const StructType* structure) {
    if (std::find(io_structures.begin(), io_structures.end(), structure) == io_structures.end()) {
      io_structures.push_back(structure);
    }
  };
  for (IrFunction* old : functions) {
    if (old->stage() == IrFunction::Stage::kNone) continue;
    const ShaderType* result = old->return_type();
    const bool returns = result && !IsExactClass<VoidType>(result);
    if (old->params().empty() && !returns) continue;
    // The back end is made while `old` still has its name and stage; SpirvIoBackend copies both in
    // its constructor, and they change further down.
    backend = factory(module, old);
    auto unique = [&](Symbol name) {
      return symbols.NewUniqueSymbol(name.id == kIrNoNameId ? std::string_view("input") : SymbolName(name));
    };

    // The interface: inputs per parameter (per member of a structure), outputs of the result.
    std::vector<std::vector<uint32_t>> param_inputs;
    for (const IrFunctionParam* param : old->params()) {
      // Indices are kept in member order, so that the wrapper can pass the values to Construct in
      // the order the structure declares them; a parameter of another type has a single index.
      std::vector<uint32_t> indices;
      if (const auto* structure = CastTo<StructType>(param->Type())) {
        remember(structure);
        for (const StructTypeMember* member : structure->members()) {
          indices.push_back(backend->AddInput(unique(member->name()), member->type(), MemberAttributes(member)));
        }
      } else {
        IoAttributes a;
        a.location = param->location;
        a.builtin = param->builtin;
        a.interpolation = param->interpolation;
        a.invariant = param->invariant;
        indices.push_back(backend->AddInput(unique(module.NameOf(param)), param->Type(), a));
      }
      param_inputs.push_back(std::move(indices));
    }
    std::vector<uint32_t> outputs;
    if (const auto* structure = CastTo<StructType>(result)) {
      remember(structure);
      for (const StructTypeMember* member : structure->members()) {
        outputs.push_back(backend->AddOutput(unique(member->name()), member->type(), MemberAttributes(member)));
      }
    } else if (returns) {
      IoAttributes a;
      a.location = old->return_location;
      a.builtin = old->return_builtin;
      if (old->return_interpolation) a.interpolation = IrInterpolation{*old->return_interpolation, old->return_sampling};
      a.invariant = old->return_invariant;
      outputs.push_back(backend->AddOutput(symbols.NewUniqueSymbol("result"), result, a));
    }
    std::optional<uint32_t> point_size;
    if (old->stage() == IrFunction::Stage::kVertex && backend->NeedsVertexPointSize()) {
      IoAttributes a;
      a.builtin = BuiltinValue::kPointSize;
      point_size = backend->AddOutput(symbols.NewUniqueSymbol("vertex_point_size"), types.F32(), a);
    }

    // The old entry point becomes a plain function; the new one takes its name.
    const std::string name = SymbolName(module.NameOf(old));
    module.SetName(old, SymbolName(symbols.NewUniqueSymbol(name + "_inner")));
    const IrFunction::Stage stage = old->stage();
    const auto workgroup_size = old->workgroup_size;
    // Stage and workgroup size leave the old function, since a function with a stage is an entry
    // point and SPIR-V does not allow an entry point to be called.
    old->SetStage(IrFunction::Stage::kNone);
    old->workgroup_size.reset();
    IrFunction* entry = b.Function(name, types.Void(), stage);
    entry->workgroup_size = workgroup_size;

    b.SetInsertionPoint(entry->body());
    std::vector<IrValue*> args;
    for (size_t p = 0; p < old->params().size(); ++p) {
      const ShaderType* type = old->params()[p]->Type();
      if (IsStructure(type)) {
        std::vector<IrValue*> members;
        for (uint32_t index : param_inputs[p]) members.push_back(backend->GetInput(b, index));
        args.push_back(b.Construct(type, members)->Result());
      } else {
        args.push_back(backend->GetInput(b, param_inputs[p][0]));
      }
    }
    IrValue* value = b.UserCall(old, args)->Result();
    if (const auto* structure = CastTo<StructType>(result)) {
      for (size_t m = 0; m < structure->members().size(); ++m) {
        // The member index doubles as the index into `outputs`, which was filled in the same
        // member order.
        IrValue* part =
            b.Access(structure->members()[m]->type(), value, {b.ConstantU32(static_cast<uint32_t>(m))})->Result();
        backend->SetOutput(b, outputs[m], part);
      }
    } else if (returns) {
      backend->SetOutput(b, outputs[0], value);
    }
    if (point_size) backend->SetOutput(b, *point_size, b.ConstantF32(1.0f));
    b.Return(entry);
  }
  // The members are plain data now: their interface attributes went to the variables.
  for (const StructType* structure : io_structures) types.ClearMemberIoAttributes(structure);
  return valid;
}

uint32_t SpirvIoBackend::AddInput(Symbol name, const ShaderType* type, const IoAttributes& attributes) {
  inputs_.Push(IoEntry{name, type, attributes});
  return static_cast<uint32_t>(inputs_.Length() - 1);
}

uint32_t SpirvIoBackend::AddOutput(Symbol name, const ShaderType* type, const IoAttributes& attributes) {
  outputs_.Push(IoEntry{name, type, attributes});
  return static_cast<uint32_t>(outputs_.Length() - 1);
}

IrValue* SpirvIoBackend::GetInput(IrBuilder& builder, uint32_t index) {
  // True on the first read, and later only if inputs were registered since. The variables are
  // built with the back end's own builder, so the caller's insertion point in the entry body does
  // not move.
  if (input_vars_.Length() < inputs_.Length()) {
    EmitIoVariables(*this, input_vars_, inputs_, AddressSpace::kIn, Access::kRead, "_Input");
  }
  IrValue* from = input_vars_[index]->Result();
  // The sample mask variable is a one-element array, while the registered type is the one the
  // shader uses, so element 0 is addressed before the load.
  if (inputs_[index].attributes.builtin == BuiltinValue::kSampleMask) {
    from = builder.Access(module_.types().Pointer(AddressSpace::kIn, inputs_[index].type, Access::kRead), from,
                          {builder.ConstantU32(0)})->Result();
  }
  return builder.Load(from)->Result();
}

void SpirvIoBackend::SetOutput(IrBuilder& builder, uint32_t index, IrValue* value) {
  if (output_vars_.Length() < outputs_.Length()) {
    EmitIoVariables(*this, output_vars_, outputs_, AddressSpace::kOut, Access::kReadWrite, "_Output");
  }
  IrValue* to = output_vars_[index]->Result();
  if (outputs_[index].attributes.builtin == BuiltinValue::kSampleMask) {
    to = builder.Access(module_.types().Pointer(AddressSpace::kOut, outputs_[index].type, Access::kReadWrite), to,
                        {builder.ConstantU32(0)})->Result();
  }
  builder.Store(to, value);
}

void EmitIoVariables(SpirvIoBackend& backend, InlineVector<IrVar*, 4>& variables,
                     const InlineVector<IoEntry, 4>& entries, AddressSpace space, Access access,
                     std::string_view suffix) {
  IrModule& module = backend.module_;
  TypeManager& types = module.types();
  // Starting at the number of variables already made keeps variable e paired with entry e and
  // makes a repeated call add just the missing ones.
  for (size_t e = variables.Length(); e < entries.Length(); ++e) {
    const IoEntry& entry = entries[e];
    StringStream name;
    name << backend.entry_name_;
    if (entry.attributes.builtin) {
      name << "_" << BuiltinValueName(*entry.attributes.builtin);
    } else {
      // Entry `main` with location 2 and index 1 gives `main_loc2_idx1_Output` for an output; a
      // missing location is written as 0.
      name << "_loc";
      AppendIntegerToStream(name, static_cast<int32_t>(entry.attributes.location.value_or(0)));
      if (entry.attributes.index) {
        name << "_idx";
        AppendIntegerToStream(name, static_cast<int32_t>(*entry.attributes.index));
      }
    }
    name << suffix;
    const ShaderType* store = entry.type;
    // Vulkan declares the sample mask builtin as an array of 32-bit integers; one element covers
    // 32 samples.
    if (entry.attributes.builtin == BuiltinValue::kSampleMask) store = types.Array(types.U32(), 1);
    IrInterfaceAttributes attributes;
    attributes.location = entry.attributes.location;
    attributes.index = entry.attributes.index;
    attributes.builtin = entry.attributes.builtin;
    attributes.interpolation = entry.attributes.interpolation;
    attributes.invariant = entry.attributes.invariant;
    const bool fragment_input = space == AddressSpace::kIn && backend.stage_ == IrFunction::Stage::kFragment;
    // Integers cannot be interpolated, and Vulkan requires Flat on integer fragment inputs. The
    // builtin's type decides it here, whatever the source gave; location inputs keep the
    // interpolation they were registered with.
    if (fragment_input && entry.attributes.builtin && IsIntegerScalarOrVector(store)) {
      attributes.interpolation = IrInterpolation{InterpolationType::kFlat, std::nullopt};
    }
    // Interpolation means something only between the stages: a vertex input or a fragment output
    // may carry it in the source, but Vulkan forbids its decorations there.
    const bool vertex_output = space == AddressSpace::kOut && backend.stage_ == IrFunction::Stage::kVertex;
    if (!fragment_input && !vertex_output) attributes.interpolation.reset();
    backend.builder_.SetInsertionPoint(module.root_block());
    IrVar* var = backend.builder_.Var(name.str(), space, store);
    // The pointer type is set again to carry the wanted access, the same one GetInput and
    // SetOutput use for the mask element.
    var->Result()->SetType(types.Pointer(space, store, access));
    var->attributes = attributes;
    variables.Push(var);
  }
}

IoBackendFactory CreateSpirvIoBackend(bool emit_vertex_point_size) {
  // Captured by value, so the factory can outlive this call; each call of it makes a fresh back
  // end for one entry point.
  return [emit_vertex_point_size](IrModule& module, IrFunction* entry) -> std::unique_ptr<IoBackend> {
    return std::make_unique<SpirvIoBackend>(module, entry, emit_vertex_point_size);
  };
}

}  // namespace shc

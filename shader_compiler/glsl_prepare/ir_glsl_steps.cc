// The two steps that shape a converted module for GLSL: one entry point with what it reaches, and
// that entry point's inputs and outputs as module-scope variables.

#include <functional>

#include "shader_compiler/glsl_prepare/glsl_ir_printer.h"
#include "shader_compiler/ir/builder.h"

namespace shc {

namespace {

DiagnosticList OneError(const std::string& message) {
  DiagnosticList list;
  list.AddError(DiagnosticSystem::kTransform, message, Source{});
  return list;
}

// Calls `visit` for every instruction of `block`, nested blocks included.
void WalkInstructions(IrBlock* block, const std::function<void(IrInstruction*)>& visit) {
  // A null block counts as empty, so callers can pass a body or an inner block without checking
  // it.
  if (!block) return;
  for (IrInstruction* i = block->front(); i;) {
    // The successor is read before the visit, so an instruction that the visitor inserts directly
    // after `i` is not walked. `i` itself must survive the visit, because it is examined for
    // nested blocks afterwards.
    IrInstruction* next = i->next();
    visit(i);
    if (auto* control = CastTo<IrControlInstruction>(i)) {
      control->ForEachBlock([&](IrBlock* inner) { WalkInstructions(inner, visit); });
    }
    i = next;
  }
}

// An empty name selects the first function that has a stage. Functions without a stage are passed
// over even when their name matches.
IrFunction* FindEntryPoint(IrModule& module, const std::string& name) {
  for (IrFunction* f : module.functions()) {
    if (f->stage() == IrFunction::Stage::kNone) continue;
    if (name.empty() || SymbolName(module.NameOf(f)) == name) return f;
  }
  return nullptr;
}

// Takes the first function with a stage, whatever its name, so the choice is the intended one when
// PrepareIrForGlsl has already reduced the module to a single entry point's functions.
IrFunction* EntryPoint(IrModule& module) {
  for (IrFunction* f : module.functions()) {
    if (f->stage() != IrFunction::Stage::kNone) return f;
  }
  return nullptr;
}

// The low byte holds the type and the bits above it hold the sampling plus one, so zero there
// means that no sampling was given. For example, 0x0201 gives type 1 and sampling 1, while 0x0001
// gives type 1 and leaves sampling unset.
std::optional<IrInterpolation> UnpackInterpolation(std::optional<uint32_t> packed) {
  if (!packed) return std::nullopt;
  IrInterpolation out;
  out.type = static_cast<InterpolationType>(*packed & 0xff);
  if (const uint32_t sampling = *packed >> 8) out.sampling = static_cast<InterpolationSampling>(sampling - 1);
  return out;
}

}  // namespace

// Works in three steps whose order matters: find the functions reached from the entry point, empty
// and drop the others, then destroy module-scope instructions whose results are left without uses.
// On failure the module has not been touched.
StageResult<bool> PrepareIrForGlsl(IrModule& module, const std::string& entry_point) {
  IrFunction* entry = FindEntryPoint(module, entry_point);
  if (!entry) {
    return StageResult<bool>::Failure(
        OneError(entry_point.empty() ? "the module has no entry point" : "no entry point named " + entry_point));
  }
  // The functions the entry point reaches, callees first as the module lists them.
  HashSet<const IrFunction*, 8> reached;
  std::vector<IrFunction*> work{entry};
  reached.Add(entry);
  while (!work.empty()) {
    IrFunction* f = work.back();
    work.pop_back();
    WalkInstructions(f->body(), [&](IrInstruction* i) {
      if (auto* call = CastTo<IrUserCall>(i)) {
        // Operand 0 of a user call is the callee. `Add` is true only for a function not yet in the
        // set, so a function called from several places is queued once and the loop ends even if
        // calls form a cycle.
        if (auto* callee = CastTo<IrFunction>(call->Operand(0)); callee && reached.Add(callee)) work.push_back(callee);
      }
    });
  }
  std::vector<IrFunction*> kept;
  // Filtering the module's own list, rather than using the order of discovery, keeps the surviving
  // functions in their original relative order.
  for (IrFunction* f : module.functions()) {
    if (reached.Contains(f)) {
      kept.push_back(f);
    } else {
      // Emptying the body releases its uses of module-scope variables. Without this, a variable
      // used just by a dropped function would still look used in the sweep below.
      f->body()->DestroyContents();
    }
  }
  module.functions() = std::move(kept);
  // Module-scope variables nothing uses any more.
  for (IrInstruction* i = module.root_block()->front(); i;) {
    // The successor is taken first because `i` may be destroyed. Instructions without a result
    // stay, since they have no uses to judge them by.
    IrInstruction* next = i->next();
    if (i->Result() && !i->Result()->IsUsed()) i->Destroy();
    i = next;
  }
  return StageResult<bool>::Success(true);
}

// Turns the entry point into a function without parameters or result. Parameters become loads from
// `__in_N` variables, and returned values become stores to `__out_N` variables that carry the
// interface attributes.
StageResult<bool> LowerIrForGlsl(IrModule& module) {
  IrFunction* entry = EntryPoint(module);
  if (!entry) return StageResult<bool>::Failure(OneError("the module has no entry point"));
  IrBuilder b(module);
  TypeManager& types = module.types();
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  auto make_var = [&](AddressSpace space, const ShaderType* type, IrInterfaceAttributes attributes) {
    // This moves the builder to the module's root block, so code that emits into a function body
    // after calling make_var must set the insertion point again.
    b.SetInsertionPoint(module.root_block());
    const bool in = space == AddressSpace::kIn;
    // Inputs and outputs are counted separately across the whole entry point. A structure
    // parameter with two members followed by a plain one yields __in_0, __in_1 and __in_2, and the
    // first output is still __out_0.
    IrVar* var = b.Var(std::string(in ? "__in_" : "__out_") + std::to_string(in ? inputs++ : outputs++), space, type);
    var->Result()->SetType(types.Pointer(space, type, in ? Access::kRead : Access::kReadWrite));
    var->attributes = attributes;
    return var;
  };

  // Parameters: each read once at the start of the body from its own input variable; a structure
  // is put together from one variable per member.
  IrInstruction* first = entry->body()->front();
  auto at_start = [&] {
    if (first) {
      b.SetInsertionBefore(first);
    } else {
      b.SetInsertionPoint(entry->body());
    }
  };
  for (IrFunctionParam* param : entry->params()) {
    IrValue* value = nullptr;
    if (const auto* structure = CastTo<StructType>(param->Type())) {
      std::vector<IrValue*> members;
      for (const StructTypeMember* m : structure->members()) {
        IrInterfaceAttributes a;
        if (m->attributes().builtin) a.builtin = static_cast<BuiltinValue>(*m->attributes().builtin);
        a.location = m->attributes().location;
        a.interpolation = UnpackInterpolation(m->attributes().interpolation);
        a.invariant = m->attributes().invariant;
        IrVar* var = make_var(AddressSpace::kIn, m->type(), a);
        at_start();
        members.push_back(b.Load(var->Result())->Result());
      }
      at_start();
      value = b.Construct(structure, members)->Result();
    } else {
      // For a plain parameter the attributes sit on the parameter itself, not on a type member,
      // and here the binding is carried over as well.
      IrInterfaceAttributes a{param->builtin, param->location, param->interpolation, param->invariant, param->binding};
      IrVar* var = make_var(AddressSpace::kIn, param->Type(), a);
      at_start();
      value = b.Load(var->Result())->Result();
    }
    // The uses must be redirected before the parameter list is cleared below, or the body would
    // still refer to parameters the function no longer has.
    ReplaceAllUses(param, [&](IrUsage) { return value; });
  }
  entry->SetParams({});

  // The result: every return stores it into the output variables first.
  const ShaderType* result = entry->return_type();
  if (result && !IsExactClass<VoidType>(result)) {
    std::vector<std::pair<IrVar*, int>> outs;  // member index, or -1 for the whole value
    if (const auto* structure = CastTo<StructType>(result)) {
      for (const StructTypeMember* m : structure->members()) {
        IrInterfaceAttributes a;
        if (m->attributes().builtin) a.builtin = static_cast<BuiltinValue>(*m->attributes().builtin);
        a.location = m->attributes().location;
        a.interpolation = UnpackInterpolation(m->attributes().interpolation);
        a.invariant = m->attributes().invariant;
        outs.emplace_back(make_var(AddressSpace::kOut, m->type(), a), static_cast<int>(m->index()));
      }
    } else {
      IrInterfaceAttributes a;
      a.builtin = entry->return_builtin;
      a.location = entry->return_location;
      if (entry->return_interpolation) a.interpolation = IrInterpolation{*entry->return_interpolation, entry->return_sampling};
      a.invariant = entry->return_invariant;
      outs.emplace_back(make_var(AddressSpace::kOut, result, a), -1);
    }
    // The returns are gathered first and edited afterwards, so the walk does not run over blocks
    // while stores are being inserted. Returns inside nested blocks are found too.
    std::vector<IrReturn*> returns;
    WalkInstructions(entry->body(), [&](IrInstruction* i) {
      if (auto* ret = CastTo<IrReturn>(i)) returns.push_back(ret);
    });
    for (IrReturn* ret : returns) {
      // The value is fetched before the operands are cleared. The return then carries nothing,
      // which agrees with the void type set below, and the stores go directly in front of it.
      IrValue* value = ret->Operand(0);
      ret->ClearOperands();
      b.SetInsertionBefore(ret);
      for (const auto& [var, member] : outs) {
        IrValue* part = value;
        // For a structure result each output receives one member, taken by its index: with outputs
        // for members 0 and 1, a return of `r` becomes two accesses and two stores before the bare
        // return. An index of -1 stores the whole value.
        if (member >= 0) {
          const auto* structure = CastTo<StructType>(result);
          part = b.Access(structure->members()[member]->type(), value,
                          {b.ConstantU32(static_cast<uint32_t>(member))})->Result();
        }
        b.Store(var->Result(), part);
      }
    }
    // The attributes now live on the output variables, so they are removed from the function
    // together with its result type.
    entry->SetType(types.Void());
    entry->return_builtin.reset();
    entry->return_location.reset();
    entry->return_interpolation.reset();
    entry->return_sampling.reset();
    entry->return_invariant = false;
  }
  return StageResult<bool>::Success(true);
}

}  // namespace shc

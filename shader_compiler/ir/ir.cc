/*
 * Keeps the IR graph consistent while it is edited, cloned and destroyed. An operand slot and the
 * use recorded on its value are changed together, and instructions sit in doubly linked lists
 * owned by blocks. Cloning goes through an IrCloneContext that maps originals to copies; an
 * operand with no recorded copy keeps the original value, so definitions have to be cloned before
 * the instructions that use them. Names live in a module table keyed by object, which is why
 * clones copy them explicitly. Destroying an instruction unlinks it and marks it dead, but does
 * not free it here.
 */
#include "shader_compiler/ir/ir.h"

#include <string>

namespace shc {

// ---------------------------------------------------------------------------------------------
// Module and names

IrModule::IrModule() : symbols_(0) { root_ = MakeBlock(); }

// The first request makes the IrConstant and later ones return the same object, so the uses of one
// constant gather in one place. Replacing all its uses therefore reaches each user that got it
// from here.
IrConstant* IrModule::GetIrConstant(const ConstantValue* value) {
  if (IrConstant* const* found = ir_constants_.Find(value)) return *found;
  IrConstant* constant = MakeValue<IrConstant>(value);
  ir_constants_.Replace(value, constant);
  return constant;
}

// An object without a name yields a symbol whose id is kIrNoNameId; callers test the id, as
// CopyName does.
Symbol IrModule::NameOf(const CastableObject* object) const {
  if (const Symbol* symbol = names_.Find(object)) return *symbol;
  Symbol none;
  none.id = kIrNoNameId;
  return none;
}

// A second call for the same object replaces its earlier name.
void IrModule::SetName(const CastableObject* object, std::string_view name) {
  names_.Replace(object, symbols_.RegisterSymbol(name));
}

// An unnamed source leaves `to` untouched instead of registering an empty name for it.
void IrCloneContext::CopyName(const CastableObject* from, const CastableObject* to) {
  const Symbol name = module.NameOf(from);
  if (name.id != kIrNoNameId) module.SetName(to, SymbolName(name));
}

// ---------------------------------------------------------------------------------------------
// Clone context

IrValue* IrCloneContext::Clone(IrValue* value) {
  // A value met twice gives the same copy, which keeps shared references shared.
  if (!value) return nullptr;
  if (IrValue* const* copy = values_.Find(static_cast<const IrValue*>(value))) return *copy;
  IrValue* copy = value->CloneIrObject(*this);
  // The mapping is stored only once the copy is complete. A value that can be reached from its own
  // contents has to record itself earlier, as IrFunction does.
  values_.Replace(static_cast<const IrValue*>(value), copy);
  return copy;
}

// Looks up a copy but never makes one. If a cloned block uses a let defined outside it, the
// operand keeps the outer let; a let cloned earlier within the block is replaced by its copy.
IrValue* IrCloneContext::Remap(IrValue* value) const {
  if (!value) return nullptr;
  if (IrValue* const* copy = values_.Find(static_cast<const IrValue*>(value))) return *copy;
  return value;
}

// Keeps length and order: null entries stay null, and a repeated value gives the same copy at each
// position.
std::vector<IrValue*> IrCloneContext::Clone(const std::vector<IrValue*>& values) {
  std::vector<IrValue*> out;
  out.reserve(values.size());
  for (IrValue* v : values) out.push_back(Clone(v));
  return out;
}

IrBlock* IrCloneContext::CloneBlock(IrBlock* block) {
  if (!block) return nullptr;
  IrBlock* copy;
  // The copy has to be the same kind of block, or its parameters and incoming branches would have
  // nowhere to go. It gets no parent here; CloneOwnedBlock sets that.
  if (const IrMultiInBlock* multi = CastTo<IrMultiInBlock>(block)) {
    IrMultiInBlock* m = module.MakeBlock<IrMultiInBlock>();
    // Parameters come before the contents so that instructions in the block find the new
    // parameters when their operands are remapped.
    for (IrBlockParam* p : multi->params) m->params.push_back(CloneAs(p));
    copy = m;
  } else {
    copy = module.MakeBlock();
  }
  block->CloneInto(*this, copy);
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Value clones

IrValue* IrConstant::CloneIrObject(IrCloneContext& context) {
  // The copy is not entered in the table behind GetIrConstant. Cloning an instruction does not
  // come here for its operands, since they are remapped rather than cloned, so a constant operand
  // stays shared.
  IrConstant* copy = context.module.MakeValue<IrConstant>(value_);
  context.CopyName(this, copy);
  return copy;
}

// Has its own version so that the copy is again a SpirvLiteralOperand and not a plain IrConstant.
IrValue* SpirvLiteralOperand::CloneIrObject(IrCloneContext& context) {
  SpirvLiteralOperand* copy = context.module.MakeValue<SpirvLiteralOperand>(value());
  context.CopyName(this, copy);
  return copy;
}

// The attributes are copied one by one; a field added to the class must be added here too, or
// clones lose it.
IrValue* IrFunctionParam::CloneIrObject(IrCloneContext& context) {
  IrFunctionParam* copy = context.module.MakeValue<IrFunctionParam>(type_);
  copy->builtin = builtin;
  copy->location = location;
  copy->interpolation = interpolation;
  copy->invariant = invariant;
  copy->binding = binding;
  context.CopyName(this, copy);
  return copy;
}

// The copy is not yet in a block's parameter list; CloneBlock puts it there.
IrValue* IrBlockParam::CloneIrObject(IrCloneContext& context) {
  IrBlockParam* copy = context.module.MakeValue<IrBlockParam>(type_);
  context.CopyName(this, copy);
  return copy;
}

// Copies only the type and name. CopyPartsInto attaches the copy to its instruction.
IrValue* IrInstructionResult::CloneIrObject(IrCloneContext& context) {
  IrInstructionResult* copy = context.module.MakeValue<IrInstructionResult>(type_);
  context.CopyName(this, copy);
  return copy;
}

// The copy is not added to the module's function list; that is left to the caller.
IrValue* IrFunction::CloneIrObject(IrCloneContext& context) {
  IrFunction* copy = context.module.MakeValue<IrFunction>(type_, stage_);
  context.RecordValue(this, copy);  // recursive calls inside the body refer to the copy
  IrBlock* body = context.module.MakeBlock();
  copy->SetBody(body);
  std::vector<IrFunctionParam*> params;
  for (IrFunctionParam* p : params_) params.push_back(context.CloneAs(p));
  copy->SetParams(std::move(params));
  copy->workgroup_size = workgroup_size;
  copy->return_builtin = return_builtin;
  copy->return_location = return_location;
  copy->return_interpolation = return_interpolation;
  copy->return_sampling = return_sampling;
  copy->return_invariant = return_invariant;
  // Cloned after the parameters and the function itself are recorded, because operands and return
  // targets inside are only looked up. Done earlier, they would still refer to the original
  // function's parameters.
  if (body_) body_->CloneInto(context, body);
  context.CopyName(this, copy);
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Instructions

void IrInstruction::SetOperand(size_t i, IrValue* value) {
  // An index past the end reports an internal error and changes nothing; new slots come from
  // AddOperand.
  if (i >= operands_.Length()) {
    SHC_ICE() << "IR operand index " << static_cast<uint64_t>(i) << " is out of range";
    return;
  }
  const IrUsage use{this, static_cast<uint32_t>(i)};
  // The old use goes before the new one is added. If `value` is already operand i, the reverse
  // order would add nothing to the set and then remove its only entry for this slot.
  if (operands_[i]) operands_[i]->RemoveUse(use);
  operands_[i] = value;
  if (value) value->AddUse(use);
}

// The index is read before the push, so it names the new slot: with two operands present, the
// third gets index 2. A null value takes a slot but records no use.
void IrInstruction::AddOperand(IrValue* value) {
  const uint32_t index = static_cast<uint32_t>(operands_.Length());
  operands_.Push(value);
  if (value) value->AddUse(IrUsage{this, index});
}

// Each slot has its own use entry. A binary with the same value on both sides holds two, with
// indices 0 and 1, and both must go before the list is emptied.
void IrInstruction::ClearOperands() {
  for (size_t i = 0; i < operands_.Length(); ++i) {
    if (operands_[i]) operands_[i]->RemoveUse(IrUsage{this, static_cast<uint32_t>(i)});
  }
  operands_.Clear();
}

// Only unlinks: operands and their uses stay, so the instruction can be inserted again elsewhere.
// Does nothing if it is in no block.
void IrInstruction::Remove() {
  if (block_) block_->Unlink(this);
}

// Uses of this instruction's results are not touched, so they should be replaced first; otherwise
// other instructions keep operands produced by a dead one.
void IrInstruction::Destroy() {
  Remove();
  ClearOperands();
  alive_ = false;
}

// Expects a fresh `copy`, as results and operands are appended. Recording the instruction first
// lets exits in nested blocks find their new target.
void IrInstruction::CopyPartsInto(IrInstruction* copy, IrCloneContext& context) const {
  context.RecordInstruction(this, copy);
  // Results are cloned, which records them for later lookups, while operands are only looked up.
  // That difference is what connects the copied instructions to each other.
  for (IrInstructionResult* result : results_) copy->AddResult(context.CloneAs(result));
  for (IrValue* operand : operands_) copy->AddOperand(context.Remap(operand));
}

// Nested blocks are emptied as well, and control instructions inside them do the same in turn, so
// a whole tree of blocks is destroyed by one call.
void IrControlInstruction::Destroy() {
  IrInstruction::Destroy();
  ForEachBlock([](IrBlock* block) { block->DestroyContents(); });
}

void DestroyControlInstruction(IrControlInstruction* control) { control->Destroy(); }

std::string IrUnary::FriendlyName() const { return std::string("unary ") + std::string(UnaryOpText(op)); }
std::string IrBinary::FriendlyName() const { return std::string("binary ") + std::string(BinaryOpText(op)); }
std::string IrCoreBuiltinCall::FriendlyName() const { return BuiltinCallName(*this); }

std::string BuiltinCallName(const IrCoreBuiltinCall& call) {
  std::string name = "wgsl.";
  name += BuiltinFnName(call.fn);
  return name;
}

std::string_view SpirvDialectFunctionName(SpirvDialectFunction fn) {
  // The enum value is the index, so the order here must follow the enum: value 1 gives
  // "atomic_load". A name missing at the end would still compile and read as an empty string.
  static constexpr std::string_view kNames[kSpirvDialectFunctionCount] = {
      "array_length", "atomic_load", "atomic_store", "atomic_exchange", "atomic_compare_exchange",
      "atomic_iadd", "atomic_isub", "atomic_smin", "atomic_umin", "atomic_smax", "atomic_umax",
      "atomic_and", "atomic_or", "atomic_xor", "dot", "sdot", "udot", "sampled_image",
      "image_sample_implicit_lod", "image_sample_explicit_lod", "image_sample_dref_implicit_lod",
      "image_sample_dref_explicit_lod", "image_gather", "image_dref_gather", "image_fetch", "image_read",
      "image_write", "image_query_size", "image_query_size_lod", "select", "vector_times_scalar",
      "matrix_times_scalar", "vector_times_matrix", "matrix_times_vector", "matrix_times_matrix",
      "no_instruction"};
  const auto i = static_cast<uint32_t>(fn);
  return i < kSpirvDialectFunctionCount ? kNames[i] : std::string_view("unknown");
}

std::string GetSpirvBuiltinCallName(const IrSpirvBuiltinCall& call) {
  std::string name = "spirv.";
  name += SpirvDialectFunctionName(call.fn);
  return name;
}

std::string IrSpirvBuiltinCall::FriendlyName() const { return GetSpirvBuiltinCallName(*this); }

// The arguments are evaluated inside the original's member function, so `op` or `indices` means
// the original's field. State that is not a constructor argument is not copied by this macro.
#define SHC_IR_SIMPLE_CLONE(Class, ...)                                          \
  IrInstruction* Class::CloneIrObject(IrCloneContext& context) {                 \
    Class* copy = context.module.MakeInstruction<Class>(__VA_ARGS__);            \
    CopyPartsInto(copy, context);                                                \
    context.CopyName(this, copy);                                                \
    return copy;                                                                 \
  }
// Written out because `attributes` is set after construction and the macro would drop it.
IrInstruction* IrVar::CloneIrObject(IrCloneContext& context) {
  IrVar* copy = context.module.MakeInstruction<IrVar>();
  CopyPartsInto(copy, context);
  context.CopyName(this, copy);
  copy->attributes = attributes;
  return copy;
}
// IrReturn looks up its function: cloning a whole function points the return at the copy, while
// cloning only part of a body leaves it at the original.
SHC_IR_SIMPLE_CLONE(IrLet)
SHC_IR_SIMPLE_CLONE(IrLoad)
SHC_IR_SIMPLE_CLONE(IrStore)
SHC_IR_SIMPLE_CLONE(IrLoadVectorElement)
SHC_IR_SIMPLE_CLONE(IrStoreVectorElement)
SHC_IR_SIMPLE_CLONE(IrAccess)
SHC_IR_SIMPLE_CLONE(IrConstruct)
SHC_IR_SIMPLE_CLONE(IrConvert)
SHC_IR_SIMPLE_CLONE(IrBitcast)
SHC_IR_SIMPLE_CLONE(IrUserCall)
SHC_IR_SIMPLE_CLONE(IrDiscard)
SHC_IR_SIMPLE_CLONE(IrSwizzle, indices)
SHC_IR_SIMPLE_CLONE(IrUnary, op)
SHC_IR_SIMPLE_CLONE(IrBinary, op)
SHC_IR_SIMPLE_CLONE(IrCoreBuiltinCall, fn)
SHC_IR_SIMPLE_CLONE(IrSpirvBuiltinCall, fn)
SHC_IR_SIMPLE_CLONE(IrReturn, static_cast<IrFunction*>(context.Remap(target)))
SHC_IR_SIMPLE_CLONE(IrUnreachable, nullptr)
SHC_IR_SIMPLE_CLONE(IrTerminateInvocation, nullptr)
#undef SHC_IR_SIMPLE_CLONE

// Exits name their control instruction, which is copied before its blocks.
#define SHC_IR_EXIT_CLONE(Class)                                                                   \
  IrInstruction* Class::CloneIrObject(IrCloneContext& context) {                                   \
    Class* copy = context.module.MakeInstruction<Class>(context.RemapInstruction(target));         \
    CopyPartsInto(copy, context);                                                                  \
    context.CopyName(this, copy);                                                                  \
    return copy;                                                                                   \
  }
SHC_IR_EXIT_CLONE(IrExitIf)
SHC_IR_EXIT_CLONE(IrExitLoop)
SHC_IR_EXIT_CLONE(IrExitSwitch)
SHC_IR_EXIT_CLONE(IrContinue)
SHC_IR_EXIT_CLONE(IrNextIteration)
SHC_IR_EXIT_CLONE(IrBreakIf)
#undef SHC_IR_EXIT_CLONE

namespace {
// A missing block stays missing, as with a loop that has no initializer. The parent becomes the
// copied control instruction, not the original one.
IrBlock* CloneOwnedBlock(IrCloneContext& context, IrBlock* block, IrControlInstruction* parent) {
  IrBlock* copy = context.CloneBlock(block);
  if (copy) copy->SetParent(parent);
  return copy;
}
}  // namespace

IrInstruction* IrIf::CloneIrObject(IrCloneContext& context) {
  IrIf* copy = context.module.MakeInstruction<IrIf>();
  // Must come before the blocks are cloned: an ExitIf inside them looks up the copied if as its
  // target.
  CopyPartsInto(copy, context);
  copy->true_block = CloneOwnedBlock(context, true_block, copy);
  copy->false_block = CloneOwnedBlock(context, false_block, copy);
  context.CopyName(this, copy);
  return copy;
}

namespace {
// Records, on the copied loop's body and continuing, the branches into them found anywhere in the
// copy (a continue may sit inside an if of the body).
void CollectLoopBranches(IrLoop* loop, IrBlock* block) {
  if (!block) return;
  for (IrInstruction* i = block->front(); i; i = i->next()) {
    IrMultiInBlock* into = nullptr;
    // The target decides whose branch it is. A nested loop collected its own branches when it was
    // cloned, so taking them here would list them in the wrong blocks.
    if (IrNextIteration* next = CastTo<IrNextIteration>(i); next && next->target == loop) {
      into = CastTo<IrMultiInBlock>(loop->body);
    } else if (IrContinue* cont = CastTo<IrContinue>(i); cont && cont->target == loop) {
      into = CastTo<IrMultiInBlock>(loop->continuing);
    }
    if (into) into->incoming_branches.push_back(i);
    // Descends into nested loops too, since control instructions at any depth can hold a branch to
    // this loop.
    if (IrControlInstruction* control = CastTo<IrControlInstruction>(i)) {
      control->ForEachBlock([&](IrBlock* sub) { CollectLoopBranches(loop, sub); });
    }
  }
}
}  // namespace

IrInstruction* IrLoop::CloneIrObject(IrCloneContext& context) {
  IrLoop* copy = context.module.MakeInstruction<IrLoop>();
  CopyPartsInto(copy, context);
  // The order follows the flow of values: the body may use what the initializer defines, and the
  // continuing block what the body defines. Cloned the other way round, such operands would keep
  // pointing at the original loop.
  copy->initializer = CloneOwnedBlock(context, initializer, copy);
  copy->body = CloneOwnedBlock(context, body, copy);
  copy->continuing = CloneOwnedBlock(context, continuing, copy);
  // Runs after all the blocks are in place. A continue in the body is cloned before the copy has a
  // continuing block, so it could not be listed there at that moment.
  copy->ForEachBlock([&](IrBlock* block) { CollectLoopBranches(copy, block); });
  context.CopyName(this, copy);
  return copy;
}

IrInstruction* IrSwitch::CloneIrObject(IrCloneContext& context) {
  IrSwitch* copy = context.module.MakeInstruction<IrSwitch>();
  CopyPartsInto(copy, context);
  // Selectors are pointers to constant values and are shared with the original; only the blocks
  // are cloned.
  for (const Case& c : cases) copy->cases.push_back(Case{c.selectors, CloneOwnedBlock(context, c.block, copy)});
  context.CopyName(this, copy);
  return copy;
}

void IrIf::ForEachBlock(const std::function<void(IrBlock*)>& visitor) {
  if (true_block) visitor(true_block);
  if (false_block) visitor(false_block);
}

// A loop made without an initializer is visited as body, then continuing.
void IrLoop::ForEachBlock(const std::function<void(IrBlock*)>& visitor) {
  if (initializer) visitor(initializer);
  if (body) visitor(body);
  if (continuing) visitor(continuing);
}

void IrSwitch::ForEachBlock(const std::function<void(IrBlock*)>& visitor) {
  // Passes the block on without a null check, so a case must have a block, as AddCase ensures.
  for (Case& c : cases) visitor(c.block);
}

// ---------------------------------------------------------------------------------------------
// Blocks

size_t IrBlock::Length() const {
  // Walks the whole list on each call, so test the front instruction when only emptiness matters.
  size_t n = 0;
  for (IrInstruction* i = front_; i; i = i->next_) ++n;
  return n;
}

void IrBlock::Append(IrInstruction* instruction) {
  // Makes this a move if the instruction is already linked, even in this same block. It must come
  // before back_ is read: when the last instruction is appended again, back_ first steps to its
  // predecessor.
  instruction->Remove();
  instruction->block_ = this;
  instruction->prev_ = back_;
  instruction->next_ = nullptr;
  if (back_) {
    back_->next_ = instruction;
  } else {
    front_ = instruction;
  }
  back_ = instruction;
}

// A null `before` means the end of the block, which is how IrBuilder appends. Otherwise `before`
// and `instruction` must be two different instructions.
void IrBlock::InsertBefore(IrInstruction* before, IrInstruction* instruction) {
  if (!before) {
    Append(instruction);
    return;
  }
  // On this error the instruction stays wherever it was linked before.
  if (before->block_ != this) {
    SHC_ICE() << "IR insertion point is not in the block";
    return;
  }
  // Comes before the links of `before` are read, since the instruction may be its direct
  // predecessor and would otherwise end up linked to itself.
  instruction->Remove();
  instruction->block_ = this;
  instruction->next_ = before;
  instruction->prev_ = before->prev_;
  if (before->prev_) {
    before->prev_->next_ = instruction;
  } else {
    front_ = instruction;
  }
  before->prev_ = instruction;
}

void IrBlock::Unlink(IrInstruction* instruction) {
  // An instruction of another block, or of none, is left alone, so this block's ends cannot be
  // changed by mistake.
  if (instruction->block_ != this) return;
  if (instruction->prev_) {
    instruction->prev_->next_ = instruction->next_;
  } else {
    front_ = instruction->next_;
  }
  if (instruction->next_) {
    instruction->next_->prev_ = instruction->prev_;
  } else {
    back_ = instruction->prev_;
  }
  instruction->block_ = nullptr;
  // Clearing the links means next() gives null after removal; a loop that removes instructions
  // must fetch the next one first.
  instruction->prev_ = instruction->next_ = nullptr;
}

// Goes from the back so that users are destroyed before the earlier instructions they depend on.
// The loop ends because each Destroy unlinks the instruction and moves back_.
void IrBlock::DestroyContents() {
  while (back_) back_->Destroy();
}

void IrBlock::CloneInto(IrCloneContext& context, IrBlock* into) const {
  // Front to back, so each result is recorded before later instructions look it up. The copies go
  // after whatever `into` already holds.
  for (IrInstruction* i = front_; i; i = i->next()) into->Append(i->CloneIrObject(context));
}

void IrMultiInBlock::CloneInto(IrCloneContext& context, IrBlock* into) const {
  // Parameters were cloned with the block; branches into the copy register themselves as they
  // are cloned by their owners.
  IrBlock::CloneInto(context, into);
}

// ---------------------------------------------------------------------------------------------
// Uses

void ForEachUse(IrValue* value, const std::function<void(IrUsage)>& visitor) {
  // A copy of the set: the visitor may add or remove uses of the value.
  HashSet<IrUsage, 6> uses;
  for (const auto& entry : value->Uses().map()) uses.Add(entry.key);
  // Uses added during the walk are not visited, while one removed by an earlier visit still is.
  for (const auto& entry : uses.map()) visitor(entry.key);
}

// Takes one use at a time and reads the set afresh, because SetOperand removes the entry just
// handled. Uses that `replacement` itself adds are replaced too, so one that adds a new use on
// each call would never finish. A null replacement leaves the operand slot empty.
void ReplaceAllUses(IrValue* value, const std::function<IrValue*(IrUsage)>& replacement) {
  while (!value->Uses().IsEmpty()) {
    const IrUsage use = value->Uses().map().begin()->key;
    IrValue* with = replacement(use);
    // Setting the same value again would remove the use and add it back, and the set would never
    // become empty.
    if (with == value) {
      SHC_ICE() << "ReplaceAllUses was given the replaced value as its replacement";
      return;
    }
    use.instruction->SetOperand(use.index, with);
  }
}

}  // namespace shc

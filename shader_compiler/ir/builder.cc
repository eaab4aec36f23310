/*
 * Builds IR by allocating values, blocks and instructions in one module and wiring them together.
 * Instruction methods share one course: make the instruction, give it a result if it yields a
 * value, add its operands in a fixed order, then Insert it. With a null current block, Insert
 * links nothing and still returns the instruction. Making a control instruction leaves the
 * insertion point where it was, so a caller must move it to fill the new blocks. Types and
 * operands are not checked against each other here; that is up to the caller.
 */
#include "shader_compiler/ir/builder.h"

namespace shc {

// The vector type comes from the scalar's own type, so an f32 constant with width 3 gives a
// three-element f32 vector. Going through Constant keeps the one-object-per-value rule for splats
// too.
IrConstant* IrBuilder::Splat(const IrConstant* scalar, uint32_t width) {
  const ShaderType* type = types().Vector(scalar->Type(), width);
  return Constant(module_.constants().CreateSplat(type, scalar->value(), width));
}

// The body block exists from the start, so a caller can pass it to SetInsertionPoint at once; this
// method does not move the insertion point itself. Parameters are made separately with
// FunctionParam.
IrFunction* IrBuilder::Function(std::string_view name, const ShaderType* return_type, IrFunction::Stage stage) {
  IrFunction* function = module_.MakeValue<IrFunction>(return_type, stage);
  function->SetBody(module_.MakeBlock());
  module_.SetName(function, name);
  module_.functions().push_back(function);
  return function;
}

// The parameter belongs to no function yet: the caller still has to hand it over through
// SetParams. With an empty name nothing is registered, and NameOf then reports kIrNoNameId.
IrFunctionParam* IrBuilder::FunctionParam(std::string_view name, const ShaderType* type) {
  IrFunctionParam* param = module_.MakeValue<IrFunctionParam>(type);
  if (!name.empty()) module_.SetName(param, name);
  return param;
}

// The result is a value separate from the instruction. It is what Var and Let attach their names
// to.
IrInstructionResult* IrBuilder::AddResult(IrInstruction* instruction, const ShaderType* type) {
  IrInstructionResult* result = module_.MakeValue<IrInstructionResult>(type);
  instruction->AddResult(result);
  return result;
}

// The result is a read-write pointer to `store`, not a `store` value, so reading the variable
// takes a Load.
IrVar* IrBuilder::Var(std::string_view name, AddressSpace space, const ShaderType* store, IrValue* initializer) {
  IrVar* var = module_.MakeInstruction<IrVar>();
  IrInstructionResult* result = AddResult(var, types().Pointer(space, store, Access::kReadWrite));
  if (!name.empty()) module_.SetName(result, name);
  // Added even when null, so operand 0 exists for a variable without an initializer and can be
  // filled later with SetOperand(0, ...). A null operand records no use.
  var->AddOperand(initializer);
  return Insert(var);
}

// The result takes its type from `value`, which therefore must not be null.
IrLet* IrBuilder::Let(std::string_view name, IrValue* value) {
  IrLet* let = module_.MakeInstruction<IrLet>();
  IrInstructionResult* result = AddResult(let, value->Type());
  if (!name.empty()) module_.SetName(result, name);
  let->AddOperand(value);
  return Insert(let);
}

// A pointer to f32 gives an f32 result. A `from` that is not a pointer gives a result of its own
// type.
IrLoad* IrBuilder::Load(IrValue* from) {
  IrLoad* load = module_.MakeInstruction<IrLoad>();
  const PointerType* pointer = CastTo<PointerType>(from->Type());
  AddResult(load, pointer ? pointer->store_type() : from->Type());
  load->AddOperand(from);
  return Insert(load);
}

// Operand 0 is the destination and operand 1 the value; there is no result to use.
IrStore* IrBuilder::Store(IrValue* to, IrValue* value) {
  IrStore* store = module_.MakeInstruction<IrStore>();
  store->AddOperand(to);
  store->AddOperand(value);
  return Insert(store);
}

// `from` must point to a vector: a pointer to a vector of four f32 gives an f32 result. For other
// types `element` stays null and so does the result's type.
IrLoadVectorElement* IrBuilder::LoadVectorElement(IrValue* from, IrValue* index) {
  IrLoadVectorElement* load = module_.MakeInstruction<IrLoadVectorElement>();
  const ShaderType* element = nullptr;
  if (const PointerType* pointer = CastTo<PointerType>(from->Type())) {
    if (const VectorType* vector = CastTo<VectorType>(pointer->store_type())) element = vector->element();
  }
  AddResult(load, element);
  load->AddOperand(from);
  load->AddOperand(index);
  return Insert(load);
}

// The operand order is destination, index, value, so the first two match LoadVectorElement.
IrStoreVectorElement* IrBuilder::StoreVectorElement(IrValue* to, IrValue* index, IrValue* value) {
  IrStoreVectorElement* store = module_.MakeInstruction<IrStoreVectorElement>();
  store->AddOperand(to);
  store->AddOperand(index);
  store->AddOperand(value);
  return Insert(store);
}

namespace {
// A null `first` is left out rather than stored as an empty slot, so `rest` then starts at operand
// 0 instead of 1.
template <typename T>
T* WithOperands(T* instruction, IrValue* first, const std::vector<IrValue*>& rest) {
  if (first) instruction->AddOperand(first);
  instruction->AddOperands(rest);
  return instruction;
}
}  // namespace

// The object is operand 0 and indices[k] is operand k + 1: two indices make three operands. `type`
// is the type reached after all the indices.
IrAccess* IrBuilder::Access(const ShaderType* type, IrValue* object, const std::vector<IrValue*>& indices) {
  IrAccess* access = module_.MakeInstruction<IrAccess>();
  AddResult(access, type);
  return Insert(WithOperands(access, object, indices));
}

// The indices are plain numbers kept in the instruction, not operands, so they have no uses to
// track or replace. Only `object` is an operand.
IrSwizzle* IrBuilder::Swizzle(const ShaderType* type, IrValue* object, std::vector<uint32_t> indices) {
  IrSwizzle* swizzle = module_.MakeInstruction<IrSwizzle>(std::move(indices));
  AddResult(swizzle, type);
  swizzle->AddOperand(object);
  return Insert(swizzle);
}

// Argument k is operand k, since nothing is put in front of them.
IrConstruct* IrBuilder::Construct(const ShaderType* type, const std::vector<IrValue*>& args) {
  IrConstruct* construct = module_.MakeInstruction<IrConstruct>();
  AddResult(construct, type);
  return Insert(WithOperands(construct, nullptr, args));
}

IrConvert* IrBuilder::Convert(const ShaderType* type, IrValue* value) {
  IrConvert* convert = module_.MakeInstruction<IrConvert>();
  AddResult(convert, type);
  convert->AddOperand(value);
  return Insert(convert);
}

IrBitcast* IrBuilder::Bitcast(const ShaderType* type, IrValue* value) {
  IrBitcast* bitcast = module_.MakeInstruction<IrBitcast>();
  AddResult(bitcast, type);
  bitcast->AddOperand(value);
  return Insert(bitcast);
}

IrUnary* IrBuilder::Unary(UnaryOp op, const ShaderType* type, IrValue* value) {
  IrUnary* unary = module_.MakeInstruction<IrUnary>(op);
  AddResult(unary, type);
  unary->AddOperand(value);
  return Insert(unary);
}

// The left side is operand 0 and the right side operand 1, which matters for operators such as
// subtraction.
IrBinary* IrBuilder::Binary(BinaryOp op, const ShaderType* type, IrValue* lhs, IrValue* rhs) {
  IrBinary* binary = module_.MakeInstruction<IrBinary>(op);
  AddResult(binary, type);
  binary->AddOperand(lhs);
  binary->AddOperand(rhs);
  return Insert(binary);
}

IrCoreBuiltinCall* IrBuilder::Call(BuiltinFn fn, const ShaderType* type, const std::vector<IrValue*>& args) {
  IrCoreBuiltinCall* call = module_.MakeInstruction<IrCoreBuiltinCall>(fn);
  AddResult(call, type);
  return Insert(WithOperands(call, nullptr, args));
}

IrSpirvBuiltinCall* IrBuilder::CreateSpirvBuiltinCall(const ShaderType* type, SpirvDialectFunction fn,
                                                      const std::vector<IrValue*>& args) {
  IrSpirvBuiltinCall* call = module_.MakeInstruction<IrSpirvBuiltinCall>(fn);
  AddResult(call, type);
  return Insert(WithOperands(call, nullptr, args));
}

// Bypasses Constant and its lookup: two calls with 4 make two operand objects, each with its own
// uses.
SpirvLiteralOperand* IrBuilder::MakeLiteralOperand(uint32_t value) {
  return module_.MakeValue<SpirvLiteralOperand>(module_.constants().CreateU32(types().U32(), value));
}

// The callee is operand 0, so the call appears among the function's uses, and args[k] is operand k
// + 1. `function` must not be null because its return type is read first.
IrUserCall* IrBuilder::UserCall(IrFunction* function, const std::vector<IrValue*>& args) {
  IrUserCall* call = module_.MakeInstruction<IrUserCall>();
  AddResult(call, function->return_type());
  return Insert(WithOperands(call, function, args));
}

IrDiscard* IrBuilder::Discard() { return Insert(module_.MakeInstruction<IrDiscard>()); }

// Both blocks are made even if one will stay empty. Their parent is set here so that code inside
// them can find the enclosing instruction.
IrIf* IrBuilder::If(IrValue* condition) {
  IrIf* control = module_.MakeInstruction<IrIf>();
  control->AddOperand(condition);
  control->true_block = module_.MakeBlock();
  control->false_block = module_.MakeBlock();
  control->true_block->SetParent(control);
  control->false_block->SetParent(control);
  return Insert(control);
}

// The body and the continuing block are multi-in blocks because they take parameters and record
// the branches that enter them. The initializer is a plain block, made only on request.
IrLoop* IrBuilder::Loop(bool with_initializer) {
  IrLoop* control = module_.MakeInstruction<IrLoop>();
  if (with_initializer) {
    control->initializer = module_.MakeBlock();
    control->initializer->SetParent(control);
  }
  control->body = module_.MakeBlock<IrMultiInBlock>();
  control->continuing = module_.MakeBlock<IrMultiInBlock>();
  control->body->SetParent(control);
  control->continuing->SetParent(control);
  return Insert(control);
}

// Starts without cases; AddCase supplies them.
IrSwitch* IrBuilder::Switch(IrValue* selector) {
  IrSwitch* control = module_.MakeInstruction<IrSwitch>();
  control->AddOperand(selector);
  return Insert(control);
}

// One block serves all the given selectors: {1, 2} makes a single case, not two. Cases keep the
// order of the calls.
IrBlock* IrBuilder::AddCase(IrSwitch* control, std::vector<const ConstantValue*> selectors) {
  IrBlock* block = module_.MakeBlock();
  block->SetParent(control);
  control->cases.push_back(IrSwitch::Case{std::move(selectors), block});
  return block;
}

// A null value adds no operand, so a return without a value has zero operands, unlike Var, which
// keeps a null one.
IrReturn* IrBuilder::Return(IrFunction* function, IrValue* value) {
  IrReturn* ret = module_.MakeInstruction<IrReturn>(function);
  if (value) ret->AddOperand(value);
  return Insert(ret);
}

IrExitIf* IrBuilder::ExitIf(IrIf* target, const std::vector<IrValue*>& values) {
  IrExitIf* exit = module_.MakeInstruction<IrExitIf>(target);
  exit->AddOperands(values);
  return Insert(exit);
}

IrExitLoop* IrBuilder::ExitLoop(IrLoop* target) { return Insert(module_.MakeInstruction<IrExitLoop>(target)); }
IrExitSwitch* IrBuilder::ExitSwitch(IrSwitch* target) {
  return Insert(module_.MakeInstruction<IrExitSwitch>(target));
}
// The branch is listed in the continuing block as soon as it is made, whether or not there is a
// current block to insert it into. A null target skips the listing.
IrContinue* IrBuilder::Continue(IrLoop* target, const std::vector<IrValue*>& values) {
  IrContinue* branch = module_.MakeInstruction<IrContinue>(target);
  branch->AddOperands(values);
  if (IrMultiInBlock* into = target ? CastTo<IrMultiInBlock>(target->continuing) : nullptr) {
    into->incoming_branches.push_back(branch);
  }
  return Insert(branch);
}
// Works like Continue, but the branch is listed in the loop's body, so the values are meant for
// the body's parameters.
IrNextIteration* IrBuilder::NextIteration(IrLoop* target, const std::vector<IrValue*>& values) {
  IrNextIteration* branch = module_.MakeInstruction<IrNextIteration>(target);
  branch->AddOperands(values);
  if (IrMultiInBlock* into = target ? CastTo<IrMultiInBlock>(target->body) : nullptr) {
    into->incoming_branches.push_back(branch);
  }
  return Insert(branch);
}
// Parameters are appended, so the order of the calls must match the order of the values passed to
// Continue or NextIteration.
IrBlockParam* IrBuilder::BlockParam(IrMultiInBlock* block, std::string_view name, const ShaderType* type) {
  IrBlockParam* param = module_.MakeValue<IrBlockParam>(type);
  if (!name.empty()) module_.SetName(param, name);
  block->params.push_back(param);
  return param;
}
IrBreakIf* IrBuilder::BreakIf(IrLoop* target, IrValue* condition) {
  IrBreakIf* exit = module_.MakeInstruction<IrBreakIf>(target);
  exit->AddOperand(condition);
  return Insert(exit);
}
// There is no function or control instruction to leave to, hence the null target.
IrUnreachable* IrBuilder::Unreachable() { return Insert(module_.MakeInstruction<IrUnreachable>(nullptr)); }
IrTerminateInvocation* IrBuilder::TerminateInvocation() {
  return Insert(module_.MakeInstruction<IrTerminateInvocation>(nullptr));
}

}  // namespace shc

// Expressions: an explicit work list in place of recursion, so that depth costs list entries and
// not machine stack. Each expression is scheduled once; its emit action runs after its operands.

#include <functional>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir_from_ast/conversion_state.h"
#include "shader_compiler/overload/builtin_table.h"

namespace shc {

// Makes the instruction without putting it in a block; the caller has to append it. The
// short-circuit operators are refused because both operands are already evaluated here, while
// their right side may run only under a condition.
IrBinary* EmitBinaryForOperator(IrConversionState& state, const ShaderType* type, IrValue* lhs, IrValue* rhs,
                                BinaryOp op) {
  if (IsShortCircuit(op)) {
    SHC_ICE() << "a short-circuit operator reached the binary instruction maker";
    return nullptr;
  }
  IrBinary* binary = state.module->MakeInstruction<IrBinary>(op);
  state.builder.AddResult(binary, type);
  // The order of these two calls fixes the operand indices: the left side is operand 0 and the
  // right side is operand 1.
  binary->AddOperand(lhs);
  binary->AddOperand(rhs);
  return binary;
}

namespace {

struct HashPointerKey {
  uint64_t operator()(const AstExpression* key) const { return Hasher<const AstExpression*>()(key); }
};

// Converts one expression tree. Scheduling an expression pushes its emit action and the actions of
// its operands on a stack; the emit actions read the operands' values from bindings_ and add their
// own. An expression that fails gets no binding, and its parents see that as a missing operand.
class WorkList {
 public:
  explicit WorkList(IrConversionState& state) : state_(state) {}

  // Runs until the stack is empty. A root that could not be converted has no binding and comes
  // back as kNothing, which differs from a call without a result: that one is a value holding
  // null.
  ExpressionBinding Run(const AstExpression* root) {
    ScheduleExpression(root);
    while (!actions_.IsEmpty()) {
      // The action must leave the stack before it runs, because it may push actions of its own and
      // a later Pop would then remove one of those.
      std::function<void()> action = std::move(actions_.Back());
      actions_.Pop();
      action();
    }
    const ExpressionBinding* bound = bindings_.Find(root);
    return bound ? *bound : ExpressionBinding{};
  }

 private:
  void Push(std::function<void()> action) { actions_.Push(std::move(action)); }
  // Pushes `actions` so that they run in the order given.
  void Then(std::initializer_list<std::function<void()>> actions) {
    // The stack runs the last entry first, so the list is pushed from its end. For the actions a,
    // b the pushes are b, a, and a runs first. Whatever a pushes also finishes before b starts,
    // which is why b can rely on the operands of a.
    for (auto it = std::rbegin(actions); it != std::rend(actions); ++it) Push(*it);
  }
  // Wraps the scheduling itself in an action, so that an operand is expanded only when its turn
  // comes and not while its parent is being expanded.
  std::function<void()> ScheduleAction(const AstExpression* e) {
    return [this, e] { ScheduleExpression(e); };
  }

  const SemanticValueExpression* ValueOf(const AstExpression* e) const {
    return CastTo<SemanticValueExpression>(state_.Semantic(e));
  }
  const ShaderType* ResultType(const AstExpression* e) {
    const SemanticValueExpression* value = ValueOf(e);
    return value ? state_.CarryType(value->type) : nullptr;
  }

  void ScheduleExpression(const AstExpression* e) {
    if (!e) {
      SHC_ICE() << "a null expression";
      return;
    }
    // An expression with a known constant value becomes that constant and its operands are not
    // visited, so no instructions are made for them. If the constant cannot be carried, the
    // expression goes on to the ordinary conversion below.
    if (const SemanticValueExpression* value = ValueOf(e); value && value->value) {
      if (IrConstant* constant = state_.CarryConstant(value->value)) {
        bindings_.Add(e, ExpressionBinding::Value(constant));
        return;
      }
    }
    if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
      if (IsShortCircuit(binary->op())) {
        // BeginShortCircuit has to run between the operands: it switches the current block, so
        // that the instructions of the right side land inside the if. FinishShortCircuit switches
        // back.
        Then({ScheduleAction(binary->lhs()), [this, binary] { BeginShortCircuit(binary); },
              ScheduleAction(binary->rhs()), [this, binary] { FinishShortCircuit(binary); }});
      } else {
        Then({ScheduleAction(binary->lhs()), ScheduleAction(binary->rhs()),
              [this, binary] { EmitBinaryInstruction(binary); }});
      }
    } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
      Then({ScheduleAction(index->object()), ScheduleAction(index->index()),
            [this, index] { EmitAccessInstruction(index); }});
    } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
      Then({ScheduleAction(member->object()), [this, member] { EmitAccessInstruction(member); }});
    } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
      Then({ScheduleAction(unary->operand()), [this, unary] { EmitUnaryInstruction(unary); }});
    } else if (const auto* call = CastTo<AstCallExpression>(e)) {
      // The call is pushed first, so it runs last, and the arguments are pushed from last to
      // first, so they are evaluated from left to right. For f(x, y) the pushes are the call, y,
      // x. The callee is not scheduled; the emit action finds it by name.
      Push([this, call] { EmitCallInstruction(call); });
      const auto arguments = call->arguments();
      for (size_t i = arguments.size(); i-- > 0;) Push(ScheduleAction(arguments[i]));
    } else if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) {
      Then({ScheduleAction(bitcast->operand()), [this, bitcast] { EmitBitcastInstruction(bitcast); }});
    } else if (IsInstanceOf<AstLiteralExpression>(e)) {
      const SemanticValueExpression* value = ValueOf(e);
      if (!value) {
        state_.AddConversionError(e->source(), std::string("no semantic node for ") + e->ClassName());
      } else if (IrConstant* constant = state_.CarryConstant(value->value)) {
        BindExpressionValue(e, constant);
      } else {
        state_.AddConversionError(e->source(), std::string("the literal's value cannot be used here: ") + e->ClassName());
      }
    } else if (const auto* identifier = CastTo<AstIdentifierExpression>(e)) {
      const Symbol name = identifier->identifier()->symbol();
      // ScopeOf gives the innermost scope that binds the name, so a name redeclared inside the
      // continuing block is still usable; only one that resolves to the loop body's own scope is
      // refused.
      if (state_.loop_body_scope >= 0 && state_.ScopeOf(name) == state_.loop_body_scope) {
        state_.AddConversionError(e->source(), "the IR route cannot use the loop body's " + SymbolName(name) +
                                                   " in the continuing block");
      } else if (IrValue* found = state_.Lookup(name)) {
        BindExpressionValue(e, found);
      } else {
        state_.AddConversionError(e->source(), "the IR route cannot use the name " + SymbolName(name));
      }
    } else {
      SHC_ICE() << "unexpected expression " << e->ClassName();
    }
  }

  // The place where memory turns into a value: if the semantic tree has an implicit load at this
  // expression, the load is emitted in the current block and its result is bound instead of the
  // pointer. Emit actions whose result may be a pointer must bind through here.
  void BindExpressionValue(const AstExpression* e, IrValue* value) {
    if (IsExactClass<SemanticLoad>(state_.Semantic(e))) value = state_.At().Load(value)->Result();
    bindings_.Add(e, ExpressionBinding::Value(value));
  }

  // Null can mean three things: the expression was not converted, it is a vector element that is
  // not loaded yet, or it is a call without a result. Callers that must tell these apart have to
  // look in bindings_ themselves.
  IrValue* LookupExpressionValue(const AstExpression* e) const {
    const ExpressionBinding* bound = bindings_.Find(e);
    return bound && bound->kind == ExpressionBinding::Kind::kValue ? bound->value : nullptr;
  }

  // --- Operators ---

  void EmitBinaryInstruction(const AstBinaryExpression* e) {
    const ShaderType* type = ResultType(e);
    IrValue* lhs = LookupExpressionValue(e->lhs());
    IrValue* rhs = LookupExpressionValue(e->rhs());
    // Returning without a binding passes the failure on to the parent expression without adding
    // another error here.
    if (!lhs || !rhs) return;
    IrBinary* binary = EmitBinaryForOperator(state_, type, lhs, rhs, e->op());
    if (!binary) return;
    state_.current_block->Append(binary);
    BindExpressionValue(e, binary->Result());
  }

  // Builds an if on the left operand. For a && b the false block leaves at once with false and b
  // is converted into the true block; for a || b the true block leaves with true and b goes into
  // the false block.
  void BeginShortCircuit(const AstBinaryExpression* e) {
    IrValue* lhs = LookupExpressionValue(e->lhs());
    if (!lhs) return;
    IrIf* control = state_.At().If(lhs);
    IrInstructionResult* result = state_.builder.AddResult(control, state_.module->types().Bool());
    const bool is_and = e->op() == BinaryOp::kLogicalAnd;
    IrBuilder b(*state_.module);
    b.SetInsertionPoint(is_and ? control->false_block : control->true_block);
    b.ExitIf(control, {state_.ConstantBool(!is_and)});
    // A stack is needed because the right side may hold another short-circuit operator, as in a &&
    // (b || c), which saves and restores a block of its own in between.
    saved_blocks_.Push(state_.current_block);
    state_.current_block = is_and ? control->true_block : control->false_block;
    // Bound before the right side is converted: FinishShortCircuit finds the if through this
    // result, and takes a missing binding to mean that nothing was begun.
    bindings_.Add(e, ExpressionBinding::Value(result));
  }

  void FinishShortCircuit(const AstBinaryExpression* e) {
    IrValue* bound = LookupExpressionValue(e);
    // The left operand failed: nothing was begun and its error is already reported.
    if (!bound) return;
    const auto* result = CastTo<IrInstructionResult>(bound);
    IrIf* control = result ? CastTo<IrIf>(result->instruction()) : nullptr;
    if (!control || saved_blocks_.IsEmpty()) {
      SHC_ICE() << "a short-circuit value is not the result of an if";
      return;
    }
    // The exit goes into the block that is current now, so it must be made before the saved block
    // is restored. If the right side failed there is no exit, but the block is restored all the
    // same, so that later code is not appended inside the if.
    if (IrValue* rhs = LookupExpressionValue(e->rhs())) {
      state_.At().ExitIf(control, {rhs});
    }
    state_.current_block = saved_blocks_.Back();
    saved_blocks_.Pop();
  }

  void EmitUnaryInstruction(const AstUnaryOpExpression* e) {
    IrValue* operand = LookupExpressionValue(e->operand());
    if (!operand) return;
    const ShaderType* type = ResultType(e);
    IrInstruction* made = nullptr;
    switch (e->op()) {
      case UnaryOp::kAddressOf:
      case UnaryOp::kIndirection:
        // A pointer and the memory it points to are one IR value.
        BindExpressionValue(e, operand);
        return;
      case UnaryOp::kComplement:
      case UnaryOp::kNegation:
        made = state_.At().Unary(e->op(), type, operand);
        break;
      case UnaryOp::kNot:
        made = state_.At().Unary(UnaryOp::kNot, type, operand);
        break;
    }
    if (made) BindExpressionValue(e, made->Result());
  }

  void EmitBitcastInstruction(const AstBitcastExpression* e) {
    IrValue* operand = LookupExpressionValue(e->operand());
    if (!operand) return;
    BindExpressionValue(e, state_.At().Bitcast(ResultType(e), operand)->Result());
  }

  void EmitCallInstruction(const AstCallExpression* e) {
    const auto* value = ValueOf(e);
    // A call whose value is known is never emitted as a call: it becomes a constant or an error.
    if (value && value->value) {
      if (IrConstant* constant = state_.CarryConstant(value->value)) {
        bindings_.Add(e, ExpressionBinding::Value(constant));
      } else {
        state_.AddConversionError(e->source(), std::string("the call's value cannot be used here: ") + e->ClassName());
      }
      return;
    }
    std::vector<IrValue*> arguments;
    for (const AstExpression* argument : e->arguments()) {
      IrValue* v = LookupExpressionValue(argument);
      // This catches both an argument that failed and one that is a call without a result.
      if (!v) {
        state_.AddConversionError(argument->source(), "the argument has no value");
        return;
      }
      arguments.push_back(v);
    }
    const auto* call = CastTo<SemanticCall>(state_.Semantic(e));
    if (!call) {
      state_.AddConversionError(e->source(), std::string("the call did not resolve: ") + e->ClassName());
      return;
    }
    IrInstruction* made = nullptr;
    // What the call resolved to decides the instruction: a builtin, a constructor or a conversion,
    // and otherwise a user function.
    if (const auto* builtin = CastTo<SemanticBuiltinFn>(call->target)) {
      const ShaderType* type = builtin->return_type ? state_.CarryType(builtin->return_type) : state_.module->types().Void();
      made = state_.At().Call(static_cast<BuiltinFn>(builtin->builtin), type, arguments);
    } else if (const auto* ctor = CastTo<SemanticValueConstructor>(call->target)) {
      made = state_.At().Construct(state_.CarryType(ctor->return_type), arguments);
    } else if (const auto* conv = CastTo<SemanticValueConversion>(call->target)) {
      if (arguments.empty()) return;
      made = state_.At().Convert(state_.CarryType(conv->return_type), arguments[0]);
    } else {
      const AstIdentifier* callee = e->target()->identifier();
      if (IsInstanceOf<AstTemplatedIdentifier>(callee)) {
        SHC_ICE() << "a user function called through a templated identifier";
        return;
      }
      // User functions are found by name in the scopes like variables, so a function must be bound
      // before any call of it is converted.
      auto* function = CastTo<IrFunction>(state_.Lookup(callee->symbol()));
      if (!function) {
        state_.AddConversionError(e->source(), "the IR route cannot call " + SymbolName(callee->symbol()));
        return;
      }
      made = state_.At().UserCall(function, arguments);
    }
    if (!made) return;
    IrValue* result = made->Result();
    // A result of type void is not usable as a value. It is bound as null, so that the expression
    // counts as converted and is not mistaken for a failed one.
    if (result && IsExactClass<VoidType>(result->Type())) result = nullptr;
    if (result) {
      BindExpressionValue(e, result);
    } else {
      bindings_.Add(e, ExpressionBinding::Value(nullptr));
    }
  }

  // --- Accessors ---

  void EmitAccessInstruction(const AstAccessorExpression* x) {
    const SemanticNode* node = state_.Semantic(x);
    const SemanticNode* seen = ThroughLoad(node);
    const AstExpression* object_expression = x->object();

    // One element of a vector in memory.
    const SemanticValueExpression* sem_object = nullptr;
    if (const auto* s = CastTo<SemanticIndexAccessor>(seen)) sem_object = s->object;
    if (const auto* s = CastTo<SemanticSwizzle>(seen)) sem_object = s->object;
    if (const auto* s = CastTo<SemanticStructMemberAccess>(seen)) sem_object = s->object;
    if (sem_object) {
      const auto* reference = CastTo<ReferenceType>(sem_object->type);
      // Only an object still in memory takes this path; a vector that is already a value is
      // indexed by the general code below. For v.z the index is the constant 2.
      if (reference && IsInstanceOf<VectorType>(reference->store_type())) {
        IrValue* vector = LookupExpressionValue(object_expression);
        IrValue* index = nullptr;
        if (const auto* swizzle = CastTo<SemanticSwizzle>(seen)) {
          if (!swizzle->indices.empty()) index = state_.ConstantU32(swizzle->indices[0]);
        } else if (const auto* accessor = CastTo<SemanticIndexAccessor>(seen)) {
          index = IndexValue(accessor);
        }
        if (vector && index && !IsInstanceOf<SemanticStructMemberAccess>(seen)) {
          // When the element is read, as in x = v.z, it is loaded now. Without a load, as in v.z =
          // x, the vector and the index are kept apart so that the statement can store to the
          // element.
          if (IsExactClass<SemanticLoad>(node)) {
            bindings_.Add(x, ExpressionBinding::Value(state_.At().LoadVectorElement(vector, index)->Result()));
          } else {
            bindings_.Add(x, ExpressionBinding::Element({vector, index}));
          }
          return;
        }
      }
    }

    IrValue* object = LookupExpressionValue(object_expression);
    if (!object) {
      // The object's own error was reported when it was converted.
      if (!bindings_.Find(object_expression)) return;
      SHC_ICE() << "an accessor's object has no value";
      return;
    }
    const auto* value = CastTo<SemanticValueExpression>(seen);
    if (!value) {
      SHC_ICE() << "an accessor has no semantic node";
      return;
    }
    const ShaderType* element = state_.module->ImportType(TypeManager::UnwrapReference(value->type));
    // Indexing memory gives memory: if the object is a pointer, the result is a pointer to the
    // element with the same address space and access. If the object is a plain value, the result
    // is the element itself.
    if (const auto* pointer = CastTo<PointerType>(object->Type()); pointer && !IsInstanceOf<PointerType>(element)) {
      element = state_.module->types().Pointer(pointer->address_space(), element, pointer->access());
    }
    IrValue* index = nullptr;
    if (const auto* accessor = CastTo<SemanticIndexAccessor>(seen)) {
      index = IndexValue(accessor);
      if (!index) return;
    } else if (const auto* member = CastTo<SemanticStructMemberAccess>(seen)) {
      if (member->member) {
        index = state_.ConstantU32(member->member->member->index());
      } else {
        // Builtin result structures (modf, frexp, compare-exchange) have no declared members: the
        // member is found by name.
        const auto* structure = CastTo<StructType>(TypeManager::UnwrapReference(member->object->type));
        const auto* accessor = CastTo<AstMemberAccessorExpression>(x);
        if (structure && accessor) {
          for (const StructTypeMember* m : structure->members()) {
            if (m->name() == accessor->member()->symbol()) index = state_.ConstantU32(m->index());
          }
        }
        if (!index) {
          SHC_ICE() << "a structure member access names no member";
          return;
        }
      }
    } else if (const auto* swizzle = CastTo<SemanticSwizzle>(seen)) {
      // One component is an ordinary access with a constant index, so .y gives index 1 and can
      // join a chain. Several components need a swizzle instruction.
      if (swizzle->indices.size() == 1) {
        index = state_.ConstantU32(swizzle->indices[0]);
      } else {
        BindExpressionValue(x, state_.At().Swizzle(element, object, swizzle->indices)->Result());
        return;
      }
    } else {
      SHC_ICE() << "unexpected accessor " << seen->ClassName();
      return;
    }

    // Merge into the unnamed access that made the object.
    auto* result = CastTo<IrInstructionResult>(object);
    auto* access = result ? CastTo<IrAccess>(result->instruction()) : nullptr;
    // For a[i].b this gives one access with the operands a, i and the index of b, in place of two
    // instructions. A named object is left alone because changing its type would change what the
    // name stands for, and an access in another block is left where it is.
    if (access && state_.module->NameOf(object).id == kIrNoNameId && access->block() == state_.current_block) {
      access->AddOperand(index);
      result->SetType(element);
      // The result now has the type of the longer chain, so the binding of the shorter one no
      // longer describes it and is dropped.
      bindings_.Remove(object_expression);
      // The new index may have been computed by instructions placed after the access, as in m[i][j
      // + 1]. Moving the access to the end puts it behind them, so that each operand is defined
      // before it is used.
      if (state_.current_block->back() != access) {
        access->Remove();
        state_.current_block->Append(access);
      }
      BindExpressionValue(x, result);
      return;
    }
    BindExpressionValue(x, state_.At().Access(element, object, {index})->Result());
  }

  // The index of an index accessor: its constant, or the value its expression converted to.
  IrValue* IndexValue(const SemanticIndexAccessor* accessor) {
    if (accessor->index && accessor->index->value) {
      IrConstant* constant = state_.CarryConstant(accessor->index->value);
      if (!constant) SHC_ICE() << "a constant index cannot be carried into the module";
      return constant;
    }
    return accessor->index ? LookupExpressionValue(accessor->index->declaration) : nullptr;
  }

  IrConversionState& state_;
  // One entry for each short-circuit operator whose right side is being converted, innermost last.
  InlineVector<IrBlock*, 8> saved_blocks_;
  InlineVector<std::function<void()>, 64> actions_;
  // Holds the results for this one tree, keyed by syntax node. An entry can be dropped again when
  // an access is merged into a longer one.
  HashMap<const AstExpression*, ExpressionBinding, 96> bindings_;
};

}  // namespace

// Each call has its own work list and bindings; what calls share is the state. Instructions are
// appended to the state's current block.
ExpressionBinding ConvertExpression(IrConversionState& state, const AstExpression* expression) {
  WorkList work(state);
  return work.Run(expression);
}

// For callers that need a value and cannot use a reference to a vector element. Null means either
// that the conversion failed or that the expression is a call without a result.
IrValue* ConvertValueExpression(IrConversionState& state, const AstExpression* expression) {
  const ExpressionBinding binding = ConvertExpression(state, expression);
  if (binding.kind == ExpressionBinding::Kind::kValue) return binding.value;
  if (binding.kind == ExpressionBinding::Kind::kVectorElement) {
    // The pending element is read at this point, in the block that is current after the whole
    // expression has been converted.
    return state.At().LoadVectorElement(binding.element.vector, binding.element.index)->Result();
  }
  return nullptr;
}

}  // namespace shc

// Expression resolution: the iterative walk over an expression tree, identifiers, literals, binary
// operators and bitcasts, materialization of abstract values and the address-space usage of types.

#include <algorithm>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/overload/resolve.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

// The deepest an expression node may lie below the root of its tree.
constexpr uint64_t kMaxExpressionNesting = 512;

// A node waiting to be collected. `depth` is its distance from the root, not the size of the
// stack, so the many arguments of one call share a single depth.
struct WorkEntry {
  const AstExpression* node;
  uint64_t depth;
};

std::string Quoted(Symbol symbol) { return "'" + SymbolName(symbol) + "'"; }

}  // namespace

// Hands the direct children of a node to `push` in source order and returns false for a class
// without a rule. ResolveExpression uses it to collect nodes and SkipSubtree to mark them, so a
// new expression class needs a branch here and another in ResolveExpression. The left-to-right
// order matters to ResolveExpression, which depends on left operands being resolved before right
// ones.
template <typename Push>
bool Resolver::PushChildren(const AstExpression* expression, Push&& push) {
  if (IsExactClass<AstIdentifierExpression>(expression)) {
    const AstIdentifier* identifier = static_cast<const AstIdentifierExpression*>(expression)->identifier();
    if (IsExactClass<AstTemplatedIdentifier>(identifier)) {
      // Template arguments count as children, so in `vec3<f32>` the `f32` is resolved before the
      // identifier that carries it.
      for (const AstExpression* argument : static_cast<const AstTemplatedIdentifier*>(identifier)->arguments()) {
        push(argument);
      }
    }
  } else if (IsExactClass<AstIndexAccessorExpression>(expression)) {
    const auto* accessor = static_cast<const AstIndexAccessorExpression*>(expression);
    push(accessor->object());
    push(accessor->index());
  } else if (IsExactClass<AstBinaryExpression>(expression)) {
    const auto* binary = static_cast<const AstBinaryExpression*>(expression);
    push(binary->lhs());
    push(binary->rhs());
  } else if (IsExactClass<AstBitcastExpression>(expression)) {
    // The target type is not pushed. ResolveBitcastExpression gives it to ResolveTypeExpression,
    // which starts a walk of its own, and pushing it here would take the same nodes through
    // MarkNodeResolved twice.
    push(static_cast<const AstBitcastExpression*>(expression)->operand());
  } else if (IsExactClass<AstCallExpression>(expression)) {
    const auto* call = static_cast<const AstCallExpression*>(expression);
    push(call->target());
    for (const AstExpression* argument : call->arguments()) push(argument);
  } else if (IsExactClass<AstMemberAccessorExpression>(expression)) {
    push(static_cast<const AstMemberAccessorExpression*>(expression)->object());
  } else if (IsExactClass<AstUnaryOpExpression>(expression)) {
    push(static_cast<const AstUnaryOpExpression*>(expression)->operand());
  } else if (!IsInstanceOf<AstLiteralExpression>(expression) && !IsExactClass<AstPhonyExpression>(expression)) {
    // Literals and the phony expression are leaves and fall through to true; any other class ends
    // here.
    return false;
  }
  return true;
}

// Works in two passes without recursion over the tree: the first collects and checks the nodes,
// the second resolves them from the leaves up and stores each result in the semantic table, where
// the parent finds it. Returns the root's semantic node, or null as soon as one node fails, with
// the rest left unresolved.
const SemanticExpression* Resolver::ResolveExpression(const AstExpression* root) {
  if (!root) {
    SHC_ICE() << "ResolveExpression called without an expression";
    AddInternalErrorDiagnostic("an expression to resolve is missing", Source{});
    return nullptr;
  }
  auto traversal_failed = [&] {
    AddErrorDiagnostic("the expression could not be traversed", root->source());
    return nullptr;
  };

  // Collect every node before its children; the list read backwards is the post-order.
  InlineVector<WorkEntry, 32> stack;
  InlineVector<const AstExpression*, 64> collected;
  stack.Push(WorkEntry{root, 0});
  while (!stack.IsEmpty()) {
    const WorkEntry entry = stack.Back();
    stack.Pop();
    const AstExpression* node = entry.node;
    if (!node) {
      SHC_ICE() << "null node in an expression tree";
      return traversal_failed();
    }
    // The root has depth 0, so a node at depth 512 is still accepted and one at 513 is rejected.
    // The error points at the node that is too deep, not at the root.
    if (entry.depth > kMaxExpressionNesting) {
      StringStream text;
      text << "expression nests too deeply: the limit is " << kMaxExpressionNesting << " levels";
      AddErrorDiagnostic(text.str(), node->source());
      return nullptr;
    }
    if (!MarkNodeResolved(node)) return nullptr;
    if (IsExactClass<AstBinaryExpression>(node)) {
      const auto* binary = static_cast<const AstBinaryExpression*>(node);
      // Remembers which operator a left operand belongs to, so that the second pass can look it up
      // as soon as that operand has a value. Right operands are not entered.
      if (IsShortCircuit(binary->op())) logical_operands_.Replace(binary->lhs(), binary);
    }
    // The stack is popped from the back, so for `a && b` the list becomes `&&`, b, a. Read
    // backwards it gives a, b, `&&`: children before parents, and the left operand before the
    // right.
    collected.Push(node);
    const uint64_t child_depth = entry.depth + 1;
    if (!PushChildren(node, [&](const AstExpression* child) { stack.Push(WorkEntry{child, child_depth}); })) {
      SHC_ICE() << "expression class without a traversal rule: " << node->ClassName();
      return traversal_failed();
    }
  }

  SemanticTable& table = builder_->Semantics();
  // The index is compared before it is decremented, which lets the unsigned counter run down to 0
  // without wrapping. Entry 0 is the root.
  for (size_t i = collected.size(); i-- > 0;) {
    const AstExpression* node = collected[i];
    if (!node) {
      SHC_ICE() << "null node in a collected expression";
      return nullptr;
    }
    const SemanticExpression* result = nullptr;
    if (IsExactClass<AstIndexAccessorExpression>(node)) {
      result = ResolveIndexAccessor(static_cast<const AstIndexAccessorExpression*>(node));
    } else if (IsExactClass<AstBinaryExpression>(node)) {
      result = ResolveBinaryExpression(static_cast<const AstBinaryExpression*>(node));
    } else if (IsExactClass<AstBitcastExpression>(node)) {
      result = ResolveBitcastExpression(static_cast<const AstBitcastExpression*>(node));
    } else if (IsExactClass<AstCallExpression>(node)) {
      result = ResolveCall(static_cast<const AstCallExpression*>(node));
    } else if (IsExactClass<AstIdentifierExpression>(node)) {
      result = ResolveIdentifierExpression(static_cast<const AstIdentifierExpression*>(node));
    } else if (IsInstanceOf<AstLiteralExpression>(node)) {
      result = ResolveLiteralExpression(static_cast<const AstLiteralExpression*>(node));
    } else if (IsExactClass<AstMemberAccessorExpression>(node)) {
      result = ResolveMemberAccessor(static_cast<const AstMemberAccessorExpression*>(node));
    } else if (IsExactClass<AstUnaryOpExpression>(node)) {
      result = ResolveUnaryOp(static_cast<const AstUnaryOpExpression*>(node));
    } else if (IsExactClass<AstPhonyExpression>(node)) {
      // The phony expression has no value to give: it gets the void type, the runtime stage and a
      // null constant.
      result = table.Create<SemanticValueExpression>(node, current_statement_, builder_->Types().Void(),
                                                     EvaluationStage::kRuntime, nullptr);
    } else {
      SHC_ICE() << "unexpected expression class " << node->ClassName();
      return nullptr;
    }
    if (!result) return nullptr;

    const auto* value = CastTo<SemanticValueExpression>(result);
    // A constraint is active when its text is set. It is checked on each value in the tree, not
    // just on the root, so the message can point at the subexpression that is evaluated too late.
    if (value && expression_constraint_.text &&
        !validator_.CheckEvaluationStage(value, expression_constraint_.limit, expression_constraint_.text)) {
      return nullptr;
    }
    // The entry must be in place before the parent is resolved, since ValueOf and ResolveUnaryOp
    // fetch their operands from the table. The parent may replace it later with a load or a
    // materialized value.
    table.Set(node, result);
    if (node == root) return result;

    // A constant left operand that decides a && or || keeps the right operand from being evaluated.
    if (value && value->value) {
      // This is done the moment the left operand is known, while the right one is still waiting in
      // the list. In `false && (1 / 0 == 1)` the whole right side is marked before its division is
      // reached, so it is type-checked but not computed.
      if (const AstBinaryExpression* const* logical = logical_operands_.Find(node)) {
        const auto* scalar = CastTo<ScalarValue>(value->value);
        if (scalar && scalar->kind() == ScalarKind::kBool) {
          const bool left = scalar->BoolValue();
          const BinaryOp op = (*logical)->op();
          // `false &&` and `true ||` settle the result. For `true &&` and `false ||` the right
          // operand decides, and it is resolved as usual.
          if ((!left && op == BinaryOp::kLogicalAnd) || (left && op == BinaryOp::kLogicalOr)) {
            if (!SkipSubtree((*logical)->rhs(), root)) return nullptr;
          }
        }
      }
    }
  }
  // The loop returns when it reaches the root at index 0, so control gets here only if that entry
  // was not met.
  AddInternalErrorDiagnostic("the root of the expression was never resolved", root->source());
  return nullptr;
}

// Enters a whole subtree into skip_constant_evaluation_, the root of the subtree included. `whole`
// serves only to give the error a position. Returns false, with an error added, when a node is
// null or has no traversal rule.
bool Resolver::SkipSubtree(const AstExpression* subtree, const AstExpression* whole) {
  InlineVector<const AstExpression*, 32> stack;
  stack.Push(subtree);
  while (!stack.IsEmpty()) {
    const AstExpression* node = stack.Back();
    stack.Pop();
    bool known = node != nullptr;
    if (known) {
      skip_constant_evaluation_.Add(node);
      known = PushChildren(node, [&](const AstExpression* child) { stack.Push(child); });
    }
    if (!known) {
      SHC_ICE() << "cannot walk the right operand of a logical expression: "
                << (node ? node->ClassName() : "null node");
      AddErrorDiagnostic("the expression could not be traversed", whole->source());
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Values

const SemanticValueExpression* Resolver::Load(const SemanticValueExpression* expression) {
  // Null passes through, so callers can chain Load onto a lookup and test the result once.
  if (!expression) return nullptr;
  const auto* reference = CastTo<ReferenceType>(expression->type);
  // A value that is not a reference is already loaded and comes back unchanged, which makes a
  // second Load harmless.
  if (!reference) return expression;
  auto* load = builder_->Semantics().Create<SemanticLoad>(expression, reference->store_type());
  // The table entry of the syntax node now leads to the load, so later lookups of the same operand
  // see the stored value and not the reference.
  builder_->Semantics().Set(expression->declaration, load);
  RecordMemoryAccess(expression, false);
  return load;
}

// Fetches an operand that the walk has already resolved and loads it if it is a reference. It
// depends on the children-first order of ResolveExpression; an operand with no entry is an
// internal error.
const SemanticValueExpression* Resolver::ValueOf(const AstExpression* expression) {
  const auto* semantic = CastTo<SemanticExpression>(semantic_lookup_.Get(expression));
  if (!semantic) {
    AddInternalErrorDiagnostic("an operand has no semantic information", expression ? expression->source() : Source{});
    return nullptr;
  }
  return Load(semantic_lookup_.AsValueExpression(semantic));
}

// The suffix picks the type. Without one the literal stays abstract, so `1` can still become i32,
// u32 or a float type when MaterializeExpression learns what the context wants.
const SemanticExpression* Resolver::ResolveLiteralExpression(const AstLiteralExpression* literal) {
  TypeManager& types = builder_->Types();
  ConstantManager& constants = builder_->Constants();
  const ShaderType* type = nullptr;
  const ConstantValue* value = nullptr;
  if (const auto* boolean = CastTo<AstBoolLiteral>(literal)) {
    type = types.Bool();
    value = constants.CreateBool(type, boolean->value());
  } else if (const auto* integer = CastTo<AstIntLiteral>(literal)) {
    switch (integer->suffix()) {
      case IntSuffix::kNone:
        type = types.AbstractInt();
        value = constants.CreateAbstractInt(type, integer->value());
        break;
      case IntSuffix::kI:
        type = types.I32();
        value = constants.CreateI32(type, static_cast<int32_t>(integer->value()));
        break;
      case IntSuffix::kU:
        type = types.U32();
        value = constants.CreateU32(type, static_cast<uint32_t>(integer->value()));
        break;
    }
  } else if (const auto* number = CastTo<AstFloatLiteral>(literal)) {
    switch (number->suffix()) {
      case FloatSuffix::kNone:
        type = types.AbstractFloat();
        value = constants.CreateAbstractFloat(type, number->value());
        break;
      case FloatSuffix::kF:
        type = types.F32();
        value = constants.CreateF32(type, static_cast<float>(number->value()));
        break;
      case FloatSuffix::kH:
        // This test comes before the check for skipped literals, so an `h` literal in an operand
        // that is not evaluated still has to pass it.
        if (!CheckF16(literal->source())) return nullptr;
        type = types.F16();
        value = constants.CreateF16(type, static_cast<float>(number->value()));
        break;
    }
  }
  // Type stays null when neither a literal class nor a suffix matched above.
  if (!type) {
    SHC_ICE() << "unexpected literal class " << literal->ClassName();
    AddInternalErrorDiagnostic(std::string("unexpected literal ") + literal->ClassName(), literal->source());
    return nullptr;
  }
  // A literal in a right operand that is never evaluated has no value either.
  if (IsSkipped(literal)) {
    return builder_->Semantics().Create<SemanticValueExpression>(literal, current_statement_, type,
                                                                 EvaluationStage::kNotEvaluated, nullptr);
  }
  return builder_->Semantics().Create<SemanticValueExpression>(literal, current_statement_, type,
                                                               EvaluationStage::kConstant, value);
}

const SemanticExpression* Resolver::ResolveBinaryExpression(const AstBinaryExpression* expression) {
  const SemanticValueExpression* lhs = ValueOf(expression->lhs());
  if (!lhs) return nullptr;
  const SemanticValueExpression* rhs = ValueOf(expression->rhs());
  if (!rhs) return nullptr;

  // Takes the greater of the two stages by enumerator value, so the order of EvaluationStage
  // matters here. The overload lookup needs the stage, which is why it is computed before the
  // operands are converted.
  const EvaluationStage stage = std::max(lhs->stage, rhs->stage);
  const OverloadContext context{overload_table_, &builder_->Types(), &builder_->Symbols(), diagnostics_};
  const OverloadResult overload =
      LookupBinaryOperator(context, expression->op(), lhs->type, rhs->type, stage, expression->source(), false);
  if (!overload) return nullptr;
  // Guards the two index accesses below.
  if (overload->parameters.size() != 2) {
    AddInternalErrorDiagnostic("a binary operator overload without two parameters", expression->source());
    return nullptr;
  }
  // Abstract operands take the parameter types the overload chose.
  lhs = MaterializeExpression(lhs, overload->parameters[0].type);
  if (!lhs) return nullptr;
  rhs = MaterializeExpression(rhs, overload->parameters[1].type);
  if (!rhs) return nullptr;

  const bool skipped = IsSkipped(expression);
  // const_eval is a pointer to a member function of the constant evaluator. An overload without
  // one cannot be computed during compilation, so its result belongs to the runtime stage.
  EvaluationStage result_stage = overload->const_eval ? stage : EvaluationStage::kRuntime;
  const ConstantValue* value = nullptr;
  // The order of these branches matters. A skipped operator must not compute anything even if both
  // values are present, and a decided `&&` or `||` has to be caught before the general case, since
  // its right operand has no value to pass on.
  if (skipped) {
    result_stage = EvaluationStage::kNotEvaluated;
  } else if (IsShortCircuit(expression->op()) && lhs->value && rhs->stage == EvaluationStage::kNotEvaluated) {
    // The left operand decided the result; the right one was never evaluated.
    value = lhs->value;
    result_stage = EvaluationStage::kConstant;
  } else if (lhs->value && rhs->value && overload->const_eval) {
    const ConstantValue* const arguments[2] = {lhs->value, rhs->value};
    const EvalResult result =
        (constant_evaluator_.*(overload->const_eval))(overload->return_type, ConstantArgs(arguments), expression->source());
    if (!result.ok()) {
      // A null result should come with an error for the user. If evaluation failed and no error is
      // recorded, an internal one is added so that compilation does not stop without a message.
      if (!diagnostics_->ContainsErrors()) {
        AddInternalErrorDiagnostic("constant evaluation of an operator failed silently", expression->source());
      }
      return nullptr;
    }
    value = result.value;
  }
  auto* semantic = builder_->Semantics().Create<SemanticValueExpression>(expression, current_statement_,
                                                                         overload->return_type, result_stage, value);
  // The result carries the behaviors and side effects of both operands, so that later checks need
  // not walk the tree again.
  semantic->behaviors = lhs->behaviors | rhs->behaviors;
  semantic->has_side_effects = lhs->has_side_effects || rhs->has_side_effects;
  return semantic;
}

// Handles two groups: `*` and `&`, which turn pointers into references and back without touching
// memory, and the arithmetic and logical operators, which load their operand and may compute a
// constant.
const SemanticExpression* Resolver::ResolveUnaryOp(const AstUnaryOpExpression* expression) {
  const auto* semantic = CastTo<SemanticExpression>(semantic_lookup_.Get(expression->operand()));
  if (!semantic) {
    AddInternalErrorDiagnostic("an operand has no semantic information", expression->operand()->source());
    return nullptr;
  }
  // The operand is deliberately not loaded here, unlike in ValueOf: `&x` needs the reference
  // itself, and loading it would leave a plain value with no address.
  const SemanticValueExpression* operand = semantic_lookup_.AsValueExpression(semantic);
  if (!operand) return nullptr;
  TypeManager& types = builder_->Types();
  const Source& at = expression->operand()->source();
  const bool skipped = IsSkipped(expression);

  const ShaderType* type = nullptr;
  EvaluationStage stage = EvaluationStage::kRuntime;
  const ConstantValue* value = nullptr;
  switch (expression->op()) {
    case UnaryOp::kIndirection: {
      const auto* pointer = CastTo<PointerType>(operand->type);
      if (!IsExactClass<PointerType>(operand->type)) {
        AddErrorDiagnostic(
            "cannot dereference expression of type " + QuotedType(TypeManager::UnwrapReference(operand->type)), at);
        return nullptr;
      }
      // Address space, store type and access carry over from the pointer unchanged, just as `&`
      // carries them the other way, so `*&x` has the same type as `x`.
      type = types.Reference(pointer->address_space(), pointer->store_type(), pointer->access());
      break;
    }
    case UnaryOp::kAddressOf: {
      const auto* reference = CastTo<ReferenceType>(operand->type);
      if (!reference) {
        AddErrorDiagnostic("cannot take the address of expression", at);
        return nullptr;
      }
      // Handle types are refused before the component test, judged by the type the reference
      // stores.
      if (IsHandleType(reference->store_type())) {
        AddErrorDiagnostic("cannot take the address of expression in handle address space", at);
        return nullptr;
      }
      // Both `v[0]` and `v.x` on a vector are refused. The object's type is unwrapped first
      // because `v` is usually itself a reference. Indexing an array or a matrix passes, since the
      // object is then no vector.
      const SemanticValueExpression* object = nullptr;
      if (const auto* index = CastTo<SemanticIndexAccessor>(operand)) object = index->object;
      if (const auto* swizzle = CastTo<SemanticSwizzle>(operand)) object = swizzle->object;
      if (object && IsInstanceOf<VectorType>(TypeManager::UnwrapReference(object->type))) {
        AddErrorDiagnostic("cannot take the address of a vector component", at);
        return nullptr;
      }
      type = types.Pointer(reference->address_space(), reference->store_type(), reference->access());
      break;
    }
    case UnaryOp::kComplement:
    case UnaryOp::kNegation:
    case UnaryOp::kNot: {
      const OverloadContext context{overload_table_, &types, &builder_->Symbols(), diagnostics_};
      const OverloadResult overload =
          LookupUnaryOperator(context, expression->op(), operand->type, operand->stage, expression->source());
      if (!overload) return nullptr;
      if (overload->parameters.size() != 1) {
        AddInternalErrorDiagnostic("a unary operator overload without one parameter", expression->source());
        return nullptr;
      }
      // An abstract parameter keeps the operand abstract (`-1` stays an abstract integer).
      const ShaderType* parameter = overload->parameters[0].type;
      const auto* vector = CastTo<VectorType>(parameter);
      // The element type is what counts for vectors, so `-vec2(1, 2)` stays abstract in the same
      // way. Converting early would fix the type to i32 or f32 before the context had its say.
      if (!IsInstanceOf<AbstractNumericType>(vector ? vector->element() : parameter)) {
        operand = MaterializeExpression(operand, parameter);
        if (!operand) return nullptr;
      }
      // A reference passes through MaterializeExpression untouched, because ConcreteTypeOf has no
      // conversion for it, and is loaded here. A value that was just materialized is no reference
      // and passes through Load in turn.
      operand = Load(operand);
      if (!operand) return nullptr;
      stage = operand->stage;
      // Only the constant stage is lowered to runtime when the overload has no constant
      // evaluation. An operand at another stage keeps it.
      if (stage == EvaluationStage::kConstant && !overload->const_eval) stage = EvaluationStage::kRuntime;
      if (!skipped && operand->value && overload->const_eval) {
        const ConstantValue* const arguments[1] = {operand->value};
        const EvalResult result = (constant_evaluator_.*(overload->const_eval))(
            overload->return_type, ConstantArgs(arguments), expression->source());
        if (!result.ok()) {
          if (!diagnostics_->ContainsErrors()) {
            AddInternalErrorDiagnostic("constant evaluation of an operator failed silently", expression->source());
          }
          return nullptr;
        }
        value = result.value;
      }
      type = overload->return_type;
      break;
    }
  }
  // Placed after the switch so that it overrides whatever stage the operator chose. The type is
  // still set, as the parent needs it.
  if (skipped) stage = EvaluationStage::kNotEvaluated;
  auto* result = builder_->Semantics().Create<SemanticValueExpression>(expression, current_statement_, type, stage,
                                                                       value);
  result->behaviors = operand->behaviors;
  result->has_side_effects = operand->has_side_effects;
  // `&x` and `*p` still lead back to the same variable, which is how a let holding a pointer finds
  // what it points to.
  result->root_identifier = operand->root_identifier;
  return result;
}

// The target type is resolved first, by a walk separate from the operand's. The operand was
// already resolved as a child of this node.
const SemanticExpression* Resolver::ResolveBitcastExpression(const AstBitcastExpression* expression) {
  const ShaderType* to = ResolveTypeExpression(expression->type());
  if (!to) return nullptr;
  // With no target type an abstract operand takes its default, so the `1` in `bitcast<u32>(1)`
  // becomes an i32 and its bits are then read as u32. A null from ValueOf passes straight through.
  const SemanticValueExpression* operand = MaterializeExpression(ValueOf(expression->operand()), nullptr);
  if (!operand) return nullptr;
  if (!validator_.CheckBitcast(expression, operand->type, to)) return nullptr;

  const bool skipped = IsSkipped(expression);
  const ConstantValue* value = nullptr;
  if (!skipped && operand->value) {
    const ConstantValue* const arguments[1] = {operand->value};
    const EvalResult result = constant_evaluator_.Bitcast(to, arguments, expression->source());
    if (!result.ok()) {
      if (!diagnostics_->ContainsErrors()) {
        AddInternalErrorDiagnostic("constant evaluation of a bitcast failed silently", expression->source());
      }
      return nullptr;
    }
    value = result.value;
  }
  // The stage is that of the operand: reinterpreting bits adds no later stage of its own.
  auto* semantic = builder_->Semantics().Create<SemanticValueExpression>(
      expression, current_statement_, to, skipped ? EvaluationStage::kNotEvaluated : operand->stage, value);
  semantic->behaviors = operand->behaviors;
  semantic->has_side_effects = operand->has_side_effects;
  return semantic;
}

// ---------------------------------------------------------------------------------------------
// Identifiers

void Resolver::RunGlobalReferenceCallbacks(const SemanticGlobalVariable* variable) {
  // Every registered callback is told, the outer ones as well as the innermost. The size is read
  // again on each round, so a callback added meanwhile is reached too.
  for (size_t i = 0; i < global_reference_callbacks_.size(); ++i) global_reference_callbacks_[i](variable);
}

// Looks for a use in a continuing block of a name that a `continue` may have jumped over. It
// climbs from the current statement to the nearest enclosing continuing block, then to the loop
// body around that. Outside a continuing block, or in a loop body without a recorded continue,
// there is nothing to check and it returns true.
bool Resolver::CheckContinueBypass(const AstIdentifierExpression* expression, const SemanticVariable*) {
  const SemanticStatement* statement = current_statement_;
  while (statement && !IsExactClass<SemanticContinuingBlock>(statement)) statement = statement->parent;
  if (!statement) return true;
  while (statement && !IsExactClass<SemanticLoopBodyBlock>(statement)) statement = statement->parent;
  if (!statement) return true;
  const auto* body = static_cast<const SemanticLoopBodyBlock*>(statement);
  if (!body->first_continue) return true;
  const Symbol name = expression->identifier()->symbol();
  for (const SemanticLoopBodyBlock::Declaration& declared : body->declarations) {
    // With first_continue_index 2, a declaration at index 1 has run before any jump and is passed
    // over, while one at index 2 or later is reported.
    if (declared.name != name || declared.index < body->first_continue_index) continue;
    const std::string quoted = Quoted(name);
    AddErrorDiagnostic("continue statement bypasses declaration of " + quoted, body->first_continue->source());
    AddNoteDiagnostic("identifier " + quoted + " declared here", declared.declaration->source());
    AddNoteDiagnostic("identifier " + quoted + " referenced in continuing block here", expression->source());
    return false;
  }
  return true;
}

// Turns the binding made by the dependency scan into a semantic node. The switch deals with
// builtin names and unresolved text; alternative 1, a declaration, leaves it and is sorted below
// into variable, type or function.
const SemanticExpression* Resolver::ResolveIdentifierExpression(const AstIdentifierExpression* expression) {
  const AstIdentifier* identifier = expression->identifier();
  if (!MarkNodeResolved(identifier)) return nullptr;
  // The key is the identifier, not the expression around it, as in DependencyScanner.
  const ResolvedIdentifier* resolved = dependencies_.resolved_identifiers.Find(identifier);
  if (!resolved) {
    AddInternalErrorDiagnostic("identifier " + Quoted(identifier->symbol()) + " was not resolved",
                               identifier->source());
    return nullptr;
  }
  SemanticTable& table = builder_->Semantics();
  auto unhandled = [&]() -> const SemanticExpression* {
    SHC_ICE() << "unhandled resolved identifier: " << DescribeResolvedIdentifier(*resolved);
    return nullptr;
  };
  // An enumerant of one of the builtin vocabularies, never templated.
  auto enumerant = [&]<typename Node, typename Enum>(std::string_view kind, Enum value) -> const SemanticExpression* {
    if (!CheckNotTemplated(kind, identifier)) return nullptr;
    return table.Create<Node>(expression, current_statement_, value);
  };

  switch (resolved->index()) {
    case 0:
      // An unknown name is not reported here. The node stands for it, so that whoever consumes the
      // expression can word the error for its own context.
      return table.Create<UnresolvedIdentifierExpression>(expression, current_statement_);
    case 2: {
      const BuiltinFn builtin = std::get<BuiltinFn>(*resolved);
      if (static_cast<uint32_t>(builtin) >= kBuiltinFnCount) return unhandled();
      if (!CheckNotTemplated("builtin function", identifier)) return nullptr;
      return table.Create<SemanticBuiltinFunctionExpression>(expression, current_statement_,
                                                             static_cast<uint8_t>(builtin));
    }
    case 3: {
      const Access access = std::get<Access>(*resolved);
      if (access == Access::kUndefined) return unhandled();
      return enumerant.template operator()<SemanticAccessExpression>("access", access);
    }
    case 4: {
      const AddressSpace space = std::get<AddressSpace>(*resolved);
      if (space == AddressSpace::kUndefined) return unhandled();
      return enumerant.template operator()<SemanticAddressSpaceExpression>("address space", space);
    }
    case 5: {
      // No CheckNotTemplated here: a builtin type may have template arguments, so the whole
      // identifier is passed on.
      const ShaderType* type = ResolvePredeclaredTypeName(std::get<BuiltinType>(*resolved), identifier);
      if (!type) return nullptr;
      return table.Create<SemanticTypeExpression>(expression, current_statement_, type);
    }
    case 6:
      return enumerant.template operator()<SemanticBuiltinValueExpression>("builtin value",
                                                                          std::get<BuiltinValue>(*resolved));
    case 7:
      return enumerant.template operator()<SemanticInterpolationSamplingExpression>(
          "interpolation sampling", std::get<InterpolationSampling>(*resolved));
    case 8:
      return enumerant.template operator()<SemanticInterpolationTypeExpression>(
          "interpolation type", std::get<InterpolationType>(*resolved));
    case 9: {
      const TexelFormat format = std::get<TexelFormat>(*resolved);
      if (format == TexelFormat::kUndefined) return unhandled();
      return enumerant.template operator()<SemanticTexelFormatExpression>("texel format", format);
    }
    case 1:
      break;
    default:
      return unhandled();
  }

  const AstNode* declaration = std::get<const AstNode*>(*resolved);
  // The declaration must have been resolved earlier, which holds when declarations are taken in
  // the order BuildDependencyGraph produced.
  const SemanticNode* semantic = table.Get(declaration);
  if (!semantic) {
    AddInternalErrorDiagnostic("the declaration of " + Quoted(identifier->symbol()) + " has no semantic information",
                               identifier->source());
    return nullptr;
  }

  if (const auto* variable = CastTo<SemanticVariable>(semantic)) {
    if (!CheckNotTemplated("variable", identifier)) return nullptr;
    const bool skipped = IsSkipped(expression);
    const ShaderType* type = variable->type;
    if (IsExactClass<AstVar>(variable->declaration) && type && !IsInstanceOf<ReferenceType>(type)) {
      // A `var` names memory, so its uses get a reference type and are loaded when a value is
      // needed. The other variables stand for plain values. A type that is already a reference is
      // not wrapped a second time.
      type = builder_->Types().Reference(variable->address_space, type, variable->access);
    }
    auto* user = table.Create<SemanticVariableUser>(expression, current_statement_, type,
                                                    skipped ? EvaluationStage::kNotEvaluated : variable->stage,
                                                    skipped ? nullptr : variable->initial_value, variable);
    // A let holding a pointer leads to the variable the pointer was taken from.
    user->root_identifier = variable;
    if (IsExactClass<AstLet>(variable->declaration) && IsInstanceOf<PointerType>(variable->type) &&
        variable->initializer && variable->initializer->root_identifier) {
      // After `let p = &x;` a use of `p` has `x` as its root identifier. The initializer already
      // carries the root found for it, so a chain such as `let q = p;` also ends at `x`.
      user->root_identifier = variable->initializer->root_identifier;
    }
    if (!CheckContinueBypass(expression, variable)) return nullptr;
    if (const auto* global = CastTo<SemanticGlobalVariable>(variable)) {
      // Runs before the scope check below, so the callbacks hear of the reference even if it is
      // then refused.
      RunGlobalReferenceCallbacks(global);
      // No current function means the reference sits in a module-scope declaration, where a `var`
      // has no value to offer yet. Constants and overrides pass.
      if (!current_function_ && IsExactClass<AstVar>(global->declaration)) {
        const std::string name = Quoted(identifier->symbol());
        AddErrorDiagnostic("module-scope var " + name + " cannot be referenced at module scope",
                           identifier->source());
        AddNoteDiagnostic("var " + name + " declared here", global->declaration->source());
        return nullptr;
      }
    }
    // The use is entered only after the checks have passed, so a refused reference does not appear
    // among the variable's users.
    variable->users.push_back(user);
    return user;
  }

  const ShaderType* type = nullptr;
  if (const auto* structure = CastTo<SemanticStruct>(semantic)) {
    type = structure->type;
  } else if (const auto* alias = CastTo<SemanticTypeExpression>(semantic)) {
    type = alias->type;  // a type alias records the type expression it names
  }
  if (type) {
    if (!CheckNotTemplated("type", identifier)) return nullptr;
    if (const auto* array = CastTo<SemanticArrayType>(type); array && !global_reference_callbacks_.IsEmpty()) {
      // The array type may have been built earlier, when its overrides were reported to other
      // callbacks. Given `override n` and `alias A = array<f32, n>`, a later mention of `A` has to
      // count as a reference to `n`, so the stored overrides are announced again.
      for (const AstOverride* override_declaration : array->referenced_overrides()) {
        if (const auto* global = table.GetAs<SemanticGlobalVariable>(override_declaration)) {
          RunGlobalReferenceCallbacks(global);
        }
      }
    }
    return table.Create<SemanticTypeExpression>(expression, current_statement_, type);
  }
  if (const auto* function = CastTo<SemanticFunction>(semantic)) {
    if (!CheckNotTemplated("function", identifier)) return nullptr;
    return table.Create<SemanticFunctionExpression>(expression, current_statement_, function);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Types, materialization, address spaces

const ShaderType* Resolver::ResolveTypeExpression(const AstExpression* expression) {
  InlineVector<const AstOverride*, 4> overrides;
  // The callback holds a reference to the local list, so it has to be removed before this function
  // returns. There must be no return between Push and Pop. Nested calls push and pop in pairs, so
  // Pop removes this very callback.
  global_reference_callbacks_.Push([&overrides](const SemanticGlobalVariable* variable) {
    if (IsExactClass<AstOverride>(variable->declaration)) {
      overrides.Push(static_cast<const AstOverride*>(variable->declaration));
    }
  });
  const SemanticTypeExpression* type_expression =
      semantic_lookup_.RequireTypeExpression(ResolveExpression(expression));
  global_reference_callbacks_.Pop();
  if (!type_expression || !type_expression->type) return nullptr;
  if (const auto* array = IsExactClass<SemanticArrayType>(type_expression->type)
                              ? static_cast<const SemanticArrayType*>(type_expression->type)
                              : nullptr) {
    // For `array<f32, n + m>` both n and m are attached. For a type that is no array the gathered
    // list is dropped.
    for (const AstOverride* declaration : overrides) array->AddReferencedOverride(declaration);
  }
  return type_expression->type;
}

// Finds the type an abstract value should be converted to: the target if there is one, else the
// default, i32 for abstract integers and f32 for abstract floats. Null means there is nothing to
// convert. The target is returned without checking that it fits; MaterializeExpression leaves that
// to CheckMaterialization.
const ShaderType* Resolver::ConcreteTypeOf(const ShaderType* type, const ShaderType* target, const Source& source) {
  if (!type) return nullptr;
  TypeManager& types = builder_->Types();
  if (IsExactClass<AbstractIntType>(type)) return target ? target : types.I32();
  if (IsExactClass<AbstractFloatType>(type)) return target ? target : types.F32();
  if (const auto* vector = CastTo<VectorType>(type)) {
    if (IsExactClass<AbstractIntType>(vector->element())) {
      // The default keeps the width: three abstract integers become a vec3 of i32.
      return target ? target : types.Vector(types.I32(), vector->width());
    }
    if (IsExactClass<AbstractFloatType>(vector->element())) {
      return target ? target : types.Vector(types.F32(), vector->width());
    }
    return nullptr;
  }
  if (const auto* matrix = CastTo<MatrixType>(type)) {
    // Matrices are tested for abstract floats only; one with another element type counts as
    // concrete.
    if (!IsExactClass<AbstractFloatType>(matrix->element())) return nullptr;
    return target ? target : types.Matrix(types.F32(), matrix->columns(), matrix->rows());
  }
  if (const auto* array = CastTo<ArrayType>(type)) {
    const auto* target_array = CastTo<ArrayType>(target);
    const ShaderType* element =
        ConcreteTypeOf(array->element(), target_array ? target_array->element() : nullptr, source);
    if (!element) return nullptr;
    return MakeArrayType(source, element, array->count(), 0);
  }
  // A struct that lists conversion targets is itself abstract, and the first in the list is its
  // default.
  if (const auto* structure = CastTo<StructType>(type); structure && !structure->conversion_targets().empty()) {
    return target ? target : structure->conversion_targets().front();
  }
  return nullptr;
}

const SemanticValueExpression* Resolver::MaterializeExpression(const SemanticValueExpression* expression,
                                                               const ShaderType* target) {
  if (!expression) return nullptr;
  const Source& source = expression->declaration->source();
  const ShaderType* concrete = ConcreteTypeOf(expression->type, target, source);
  // Already concrete, so the caller gets its expression back and can call this without testing the
  // type first.
  if (!concrete) return expression;
  if (!validator_.CheckMaterialization(concrete, expression->type, source)) return nullptr;

  const ConstantValue* converted = nullptr;
  // An abstract value exists only during compilation and must therefore have a constant to
  // convert. The exception is a skipped operand: it has no value, and gets the concrete type with
  // a null constant.
  if (!IsSkipped(expression->declaration)) {
    if (!expression->value) {
      AddInternalErrorDiagnostic(FormatSourceRange(source) + "\n" + expression->declaration->ClassName() +
                                     " has an abstract type but no constant value",
                                 source);
      return nullptr;
    }
    const ConstantValue* const arguments[1] = {expression->value};
    const EvalResult result = constant_evaluator_.Conv(concrete, arguments, source);
    // A failed conversion returns with nothing added here. The test below covers the remaining
    // outcomes that gave no value and turns them into an internal error naming both types.
    if (result.failed()) return nullptr;
    if (!result.ok() || !result.value) {
      AddInternalErrorDiagnostic(FormatSourceRange(source) + "\nconverting a value of type " +
                                     semantic_lookup_.TypeDisplayName(expression->value->Type()) + " to " +
                                     concrete->TypeDisplayName() + " gave no value",
                                 source);
      return nullptr;
    }
    converted = result.value;
  }
  auto* materialized =
      builder_->Semantics().Create<SemanticMaterialize>(expression, current_statement_, concrete, converted);
  // From here on the syntax node leads to the converted value, so later lookups no longer see the
  // abstract one.
  builder_->Semantics().Set(expression->declaration, materialized);
  return materialized;
}

void Resolver::RegisterStruct(const SemanticStruct* structure) {
  // Makes the struct findable by its type. ApplyAddressSpaceUsage needs this to reach the members;
  // a struct type that is not registered is judged there as a whole.
  if (structure && structure->type) structs_.Replace(structure->type, structure);
}

// Records that a type is used in an address space and checks that it may be. It goes into structs
// by recursion over the members and through arrays by looping on the element type. Returns false
// once an error has been added.
bool Resolver::ApplyAddressSpaceUsage(AddressSpace space, const ShaderType* type, const Source& usage) {
  // Each address space has one bit in a 32-bit mask, so enumerator values must stay below 32.
  const uint32_t space_bit = 1u << static_cast<uint32_t>(space);
  for (;;) {
    type = TypeManager::UnwrapReference(type);
    if (const auto* structure = CastTo<StructType>(type)) {
      if (const SemanticStruct* const* semantic = structs_.Find(structure)) {
        uint32_t& spaces = *struct_address_spaces_.GetOrAdd(structure).value;
        // A struct is walked once per address space. The bit is set before the members are
        // visited, so a struct used by many variables is not checked again and its errors are not
        // repeated.
        if (spaces & space_bit) return true;
        spaces |= space_bit;
        (*semantic)->address_spaces |= space_bit;
        for (const SemanticStructMember* member : (*semantic)->members) {
          if (!member->declaration) continue;
          // The usage position becomes the member's type, so an error points into the struct and
          // not at the variable. Each enclosing struct then adds its note on the way out,
          // innermost first, which shows the path to the faulty member.
          if (!ApplyAddressSpaceUsage(space, member->member->type(), member->declaration->type()->source())) {
            AddNoteDiagnostic("while analyzing structure member " + structure->TypeDisplayName() + "." +
                                  SymbolName(member->member->name()),
                              member->declaration->source());
            return false;
          }
        }
        return true;
      }
    }
    if (const auto* array = CastTo<ArrayType>(type)) {
      // These limits do not apply to storage. Elsewhere a count of 65535 passes and 65536 is
      // refused.
      if (space != AddressSpace::kStorage) {
        if (IsInstanceOf<RuntimeArrayCount>(array->count())) {
          AddErrorDiagnostic("runtime-sized arrays can only be used in the <storage> address space", usage);
          return false;
        }
        if (const auto* constant = CastTo<ConstantArrayCount>(array->count()); constant && constant->value() >= 65536) {
          StringStream text;
          text << "array count (" << constant->value() << ") must be less than 65536";
          AddErrorDiagnostic(text.str(), usage);
          return false;
        }
      }
      // Moves on to the element, so `array<array<S, 2>, 4>` reaches S after two rounds and each
      // level has its count checked.
      type = array->element();
      continue;
    }
    // Reached with what remains after arrays are peeled off and registered structs are handled
    // through their members, so the message names the innermost type that does not fit. Other
    // address spaces have no such demand.
    if ((space == AddressSpace::kPushConstant || space == AddressSpace::kStorage || space == AddressSpace::kUniform) &&
        !validator_.IsHostShareable(type)) {
      AddErrorDiagnostic("type '" + semantic_lookup_.TypeDisplayName(type) + "' cannot be used in address space '" +
                             std::string(AddressSpaceName(space)) + "' as it is non-host-shareable",
                         usage);
      return false;
    }
    return true;
  }
}

void Resolver::ReportInvalidAttribute(const AstAttribute* attribute, std::string_view kind) {
  // The `@` is added here, and `kind` ends the sentence, so callers pass it as a noun phrase.
  AddErrorDiagnostic("@" + std::string(attribute->Name()) + " is not valid for " + std::string(kind),
                     attribute->source());
}

}  // namespace shc

// Expressions: the dispatch, loads and stores, identifiers, accessor chains, unary and binary
// operators, short-circuit operators, bitcasts and calls.

#include <deque>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

namespace shc {

namespace {

const char* ClassNameOf(const CastableObject* object) { return object ? object->ClassName() : "(null)"; }

// Gives the type of the stored value, for results that hold a value rather than a pointer; other
// types pass through unchanged.
const ShaderType* WithoutReference(const ShaderType* type) {
  if (const auto* reference = CastTo<ReferenceType>(type)) return reference->store_type();
  return type;
}

const SemanticValueExpression* ValueOf(const SpirvAstBuilder& builder, const AstExpression* expression) {
  return builder.semantics.GetAs<SemanticValueExpression>(expression);
}

// Returns null if the expression has no semantic value. The reference is stripped because
// operators choose their opcode by the value's type.
const ShaderType* OperandType(const SpirvAstBuilder& builder, const AstExpression* expression) {
  const SemanticValueExpression* value = ValueOf(builder, expression);
  return value ? WithoutReference(value->type) : nullptr;
}

// The running state of one accessor chain.
struct SpirvAccessChainState {
  // While indices is not empty, this is still the pointer the chain starts from, although type has
  // already moved on to the indexed element. The two match again once the indices are written out.
  uint32_t id = 0;
  const ShaderType* type = nullptr;
  // Ids of index values, not literal numbers, gathered only while type is a reference.
  std::vector<uint32_t> indices;
};

bool IsAccessor(const SemanticValueExpression* expression) {
  return IsInstanceOf<SemanticIndexAccessor>(expression) || IsInstanceOf<SemanticStructMemberAccess>(expression) ||
         IsInstanceOf<SemanticSwizzle>(expression);
}

// Steps one link inwards, for example from `a.b[i]` to `a.b`.
const AstExpression* ObjectOf(const SemanticValueExpression* expression) {
  const auto* accessor = CastTo<AstAccessorExpression>(expression->declaration);
  return accessor ? accessor->object() : nullptr;
}

// Applies one `[index]` step to the state. On memory it only records the index; on a value it
// writes an extraction at once. A constant index works on any composite value, but a runtime index
// only on a vector, since SPIR-V cannot pick an element of an array or matrix value by a runtime
// index.
bool EmitIndexAccessor(SpirvAstBuilder& builder, const SemanticIndexAccessor* expression,
                       SpirvAccessChainState& state) {
  const auto* ast = CastTo<AstIndexAccessorExpression>(expression->declaration);
  const SemanticValueExpression* index = ValueOf(builder, ast->index());
  const uint32_t index_id = EmitSpirvSemanticExpression(builder, index);
  if (index_id == 0) return false;
  // No instruction yet: EmitAccessorExpression joins the gathered indices into a single access
  // chain.
  if (IsInstanceOf<ReferenceType>(state.type)) {
    state.indices.push_back(index_id);
    state.type = expression->type;
    return true;
  }
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, expression->type);
  if (type_id == 0) return false;
  const uint32_t id = builder.TakeId();
  // Extraction by constant takes the number itself as operand, not the id of a constant, hence
  // bits() rather than index_id.
  if (const auto* constant = CastTo<ScalarValue>(index->value)) {
    if (!PushSpirvFunctionInstruction(builder, 81, {type_id, id, state.id, static_cast<uint32_t>(constant->bits())})) {
      return false;
    }
  } else if (IsInstanceOf<VectorType>(state.type)) {
    if (!PushSpirvFunctionInstruction(builder, 77, {type_id, id, state.id, index_id})) return false;
  } else {
    SHC_ICE() << "a runtime index into a value that is no vector";
    return false;
  }
  state.id = id;
  state.type = expression->type;
  return true;
}

// One member or component: an access-chain index on memory, an extract on a value.
bool EmitSingleMember(SpirvAstBuilder& builder, const SemanticValueExpression* expression, uint32_t index,
                      SpirvAccessChainState& state) {
  // An access chain takes ids, so member 2 is first turned into an unsigned constant holding 2.
  // The extraction further down takes the literal 2 directly.
  if (IsInstanceOf<ReferenceType>(state.type)) {
    const uint32_t index_id = EmitSpirvScalarConstant(builder, {index, SpirvScalarConstant::kU32});
    if (index_id == 0) return false;
    state.indices.push_back(index_id);
    state.type = expression->type;
    return true;
  }
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, expression->type);
  if (type_id == 0) return false;
  const uint32_t id = builder.TakeId();
  if (!PushSpirvFunctionInstruction(builder, 81, {type_id, id, state.id, index})) return false;
  state.id = id;
  state.type = expression->type;
  return true;
}

// Handles structure members and swizzles. One member or component is passed to EmitSingleMember
// and may stay a pointer; a swizzle of several components always ends as a value.
bool EmitMemberAccessor(SpirvAstBuilder& builder, const SemanticValueExpression* expression,
                        SpirvAccessChainState& state) {
  if (const auto* member = CastTo<SemanticStructMemberAccess>(expression)) {
    if (member->member) return EmitSingleMember(builder, expression, member->member->member->index(), state);
    // A structure no declaration made (the result of frexp or modf): the member by its name.
    const auto* structure = CastTo<StructType>(WithoutReference(state.type));
    // state.type may still be a reference here, so it is stripped before the structure's members
    // are searched.
    const auto* ast = CastTo<AstMemberAccessorExpression>(expression->declaration);
    if (structure && ast) {
      const std::string name = SymbolName(ast->member()->symbol());
      for (const StructTypeMember* candidate : structure->members()) {
        if (SymbolName(candidate->name()) == name) return EmitSingleMember(builder, expression, candidate->index(), state);
      }
    }
    SHC_ICE() << "a member access without its structure member";
    return false;
  }
  const auto* swizzle = CastTo<SemanticSwizzle>(expression);
  if (!swizzle) {
    SHC_ICE() << "the SPIR-V writer has no member access for " << ClassNameOf(expression);
    return false;
  }
  // `v.y` is simply component 1 and gives a scalar. On memory it remains part of the pointer, so
  // it can still be the target of a store.
  if (swizzle->indices.size() == 1) return EmitSingleMember(builder, expression, swizzle->indices[0], state);
  const ShaderType* previous_type = state.type;
  // A shuffle works on values, so pending indices must first become a pointer that can be loaded.
  // For `s.pos.zx` in memory this writes the chain to `pos`, then the load, then a shuffle with
  // components 2 and 0. Clearing the indices keeps them from being applied a second time at the
  // end.
  if (!state.indices.empty()) {
    const uint32_t type_id = EmitSpirvTypeFromAst(builder, state.type);
    if (type_id == 0) return false;
    const uint32_t id = builder.TakeId();
    SpirvOperands operands{type_id, id, state.id};
    for (uint32_t index : state.indices) AppendSpirvId(operands, index);
    if (!PushSpirvFunctionInstruction(builder, 65, std::move(operands))) return false;
    state.id = id;
    state.indices.clear();
  }
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, swizzle->type);
  if (type_id == 0) return false;
  uint32_t vector = state.id;
  // If the object was already a value, state.id is the vector itself and no load is needed.
  if (IsInstanceOf<ReferenceType>(previous_type)) {
    vector = EmitSpirvLoad(builder, previous_type, state.id);
    if (vector == 0) return false;
  }
  const uint32_t id = builder.TakeId();
  // The shuffle takes two vectors and numbers their components consecutively. Passing the same
  // vector twice satisfies that form, and the swizzle's indices select from the first.
  SpirvOperands operands{type_id, id, vector, vector};
  for (uint32_t component : swizzle->indices) AppendSpirvId(operands, component);
  if (!PushSpirvFunctionInstruction(builder, 79, std::move(operands))) return false;
  state.id = id;
  state.type = swizzle->type;
  return true;
}

// Writes a whole chain of accessors with as few instructions as it can. For `lights[i].color.x` in
// memory, the chain holds three accessors, each adds one index id, and one access chain with three
// indices is written. The result is then a pointer; loading it is left to the SemanticLoad around
// the expression.
uint32_t EmitAccessorExpression(SpirvAstBuilder& builder, const SemanticValueExpression* outermost) {
  // Innermost accessor first; the walk stops at an object that is no accessor, is folded or is
  // loaded, which becomes the chain's source.
  std::deque<const SemanticValueExpression*> chain;
  const SemanticValueExpression* current = outermost;
  const SemanticValueExpression* source = nullptr;
  while (true) {
    chain.push_front(current);
    const SemanticValueExpression* object = ValueOf(builder, ObjectOf(current));
    if (!object) {
      SHC_ICE() << "an accessor without a resolved object";
      return 0;
    }
    if (object->value || !IsAccessor(object)) {
      source = object;
      break;
    }
    current = object;
  }
  // The source is evaluated once and before the index expressions, which follow from the innermost
  // outwards.
  SpirvAccessChainState state;
  state.id = EmitSpirvSemanticExpression(builder, source);
  if (state.id == 0) return 0;
  state.type = source->type;
  for (const SemanticValueExpression* accessor : chain) {
    bool ok = false;
    if (const auto* index = CastTo<SemanticIndexAccessor>(accessor)) {
      ok = EmitIndexAccessor(builder, index, state);
    } else {
      ok = EmitMemberAccessor(builder, accessor, state);
    }
    if (!ok) return 0;
  }
  // With no pending indices, the steps already produced their result through extraction or
  // shuffling.
  if (state.indices.empty()) return state.id;
  // The pointer type comes from the outermost accessor, because the single instruction jumps there
  // directly from the source.
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, outermost->type);
  if (type_id == 0) return 0;
  const uint32_t id = builder.TakeId();
  SpirvOperands operands{type_id, id, state.id};
  for (uint32_t index : state.indices) AppendSpirvId(operands, index);
  return PushSpirvFunctionInstruction(builder, 65, std::move(operands)) ? id : 0;
}

// Returns the variable's id without loading from it: for a variable in memory that is a pointer,
// and a read is added by the enclosing SemanticLoad. Names that are not variables, such as types
// or functions, end in the error.
uint32_t EmitIdentifierExpression(SpirvAstBuilder& builder, const SemanticValueExpression* expression) {
  if (const auto* user = CastTo<SemanticVariableUser>(expression)) return LookupSpirvVariableId(builder, user->variable);
  const auto* identifier = CastTo<AstIdentifierExpression>(expression->declaration);
  SHC_ICE() << "identifier '" << (identifier ? SymbolName(identifier->identifier()->symbol()) : "")
            << "' does not name a variable here";
  return 0;
}

uint32_t EmitUnaryExpression(SpirvAstBuilder& builder, const AstUnaryOpExpression* expression) {
  if (expression->op() == UnaryOp::kAddressOf || expression->op() == UnaryOp::kIndirection) {
    // Pointers and references are one thing in SPIR-V.
    return EmitSpirvExpression(builder, expression->operand());
  }
  // Taken before the operand is written, so it is lower than ids the operand takes. SPIR-V does
  // not require ids to ascend.
  const uint32_t id = builder.TakeId();
  const ShaderType* type = OperandType(builder, expression);
  uint32_t opcode = 200;  // OpNot
  // Negation has separate instructions for floats and integers, while the other operators here
  // need no such choice.
  if (expression->op() == UnaryOp::kNegation) opcode = IsFloatScalarOrVector(type) ? 127 : 126;
  if (expression->op() == UnaryOp::kNot) opcode = 168;
  const uint32_t operand = EmitSpirvExpression(builder, expression->operand());
  if (operand == 0) return 0;
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  return PushSpirvFunctionInstruction(builder, opcode, {type_id, id, operand}) ? id : 0;
}

// SPIR-V has no addition or subtraction of whole matrices, so this works column by column and
// assembles the result. A matrix of 3 columns takes 3 × 3 instructions plus the final one. The
// caller has checked that both shapes are equal, so `matrix` describes both operands, and it
// passes the opcode to use on the columns.
uint32_t EmitMatrixAddSub(SpirvAstBuilder& builder, uint32_t left, uint32_t right, const MatrixType* matrix,
                          uint32_t opcode) {
  const uint32_t column_type = EmitSpirvTypeFromAst(builder, builder.types.Vector(matrix->element(), matrix->rows()));
  if (column_type == 0) return 0;
  SpirvOperands columns;
  for (uint32_t i = 0; i < matrix->columns(); ++i) {
    const uint32_t a = builder.TakeId();
    if (!PushSpirvFunctionInstruction(builder, 81, {column_type, a, left, i})) return 0;
    const uint32_t b = builder.TakeId();
    if (!PushSpirvFunctionInstruction(builder, 81, {column_type, b, right, i})) return 0;
    const uint32_t column = builder.TakeId();
    if (!PushSpirvFunctionInstruction(builder, opcode, {column_type, column, a, b})) return 0;
    AppendSpirvId(columns, column);
  }
  const uint32_t id = builder.TakeId();
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, matrix);
  if (type_id == 0) return 0;
  SpirvOperands operands{type_id, id};
  operands.insert(operands.end(), columns.begin(), columns.end());
  return PushSpirvFunctionInstruction(builder, 80, std::move(operands)) ? id : 0;
}

// Branches so that the right operand runs only when it is needed. For `a && b` with a false,
// control goes straight to the merge block and the result is a itself, which is false; `||` uses
// the same layout with the branch targets exchanged. No extra true or false constant is needed.
uint32_t EmitShortCircuitExpression(SpirvAstBuilder& builder, const AstBinaryExpression* expression) {
  const uint32_t left = EmitSpirvExpression(builder, expression->lhs());
  if (left == 0) return 0;
  // Must be read after the left operand is written: a nested short-circuit operator there moves
  // current_label to its own merge block.
  const uint32_t left_block = builder.current_label;
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, OperandType(builder, expression));
  if (type_id == 0) return 0;
  const uint32_t merge = builder.TakeId();
  const uint32_t right_label = builder.TakeId();
  const bool is_and = expression->op() == BinaryOp::kLogicalAnd;
  // Structured control flow requires the merge block to be declared directly before the
  // conditional branch, so nothing may be written between these two.
  if (!PushSpirvFunctionInstruction(builder, 247, {merge, 0u})) return 0;
  if (!PushSpirvFunctionInstruction(builder, 250, {left, is_and ? right_label : merge, is_and ? merge : right_label})) {
    return 0;
  }
  if (!PushSpirvFunctionInstruction(builder, 248, {right_label})) return 0;
  builder.current_label = right_label;
  // The right operand's block does not dominate the merge: what it constructs is not shared after it.
  PushSpirvScope(builder);
  const uint32_t right = EmitSpirvExpression(builder, expression->rhs());
  PopSpirvScope(builder);
  if (right == 0) return 0;
  // The block in which the right operand ended need not be right_label. In `a && (b || c)` it is
  // the merge block of the inner operator, and the phi must name the real predecessor.
  const uint32_t right_block = builder.current_label;
  if (!PushSpirvFunctionInstruction(builder, 249, {merge}) || !PushSpirvFunctionInstruction(builder, 248, {merge})) {
    return 0;
  }
  // Later expressions must see the merge block as the current one, or their phis would name a
  // wrong predecessor.
  builder.current_label = merge;
  const uint32_t id = builder.TakeId();
  // A phi must stand at the start of its block, so the type and both operands had to be ready
  // before the merge label was written.
  return PushSpirvFunctionInstruction(builder, 245, {type_id, id, left, left_block, right, right_block}) ? id : 0;
}

// Evaluates the operands left to right, brings mixed scalar and vector operands to one shape, and
// picks the opcode from the operator and the operand types. Returns 0 on failure, like the
// functions it calls.
uint32_t EmitBinaryExpression(SpirvAstBuilder& builder, const AstBinaryExpression* expression) {
  if (IsShortCircuit(expression->op())) return EmitShortCircuitExpression(builder, expression);
  uint32_t left = EmitSpirvExpression(builder, expression->lhs());
  if (left == 0) return 0;
  uint32_t right = EmitSpirvExpression(builder, expression->rhs());
  if (right == 0) return 0;
  const uint32_t id = builder.TakeId();
  const ShaderType* type = OperandType(builder, expression);
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  const ShaderType* left_type = OperandType(builder, expression->lhs());
  const ShaderType* right_type = OperandType(builder, expression->rhs());
  const BinaryOp op = expression->op();
  // Matrix sums leave early, because the type tests that choose between add and subtract opcodes
  // below cover only scalars and vectors.
  if ((op == BinaryOp::kAdd || op == BinaryOp::kSubtract) && IsFloatMatrix(left_type) && IsFloatMatrix(right_type)) {
    const auto* a = CastTo<MatrixType>(left_type);
    const auto* b = CastTo<MatrixType>(right_type);
    if (a->columns() != b->columns() || a->rows() != b->rows()) {
      SHC_ICE() << "matrices of different shapes added or subtracted";
      return 0;
    }
    return EmitMatrixAddSub(builder, left, right, a, op == BinaryOp::kAdd ? 129 : 131);
  }
  const auto is_numeric_scalar = [](const ShaderType* t) { return IsInstanceOf<ScalarType>(t) && !IsInstanceOf<BoolType>(t); };
  // Arithmetic instructions want operands of equal shape, so in `vec3(1, 2, 3) + 2` the 2 is
  // widened to `vec3(2, 2, 2)`. A float vector times a float scalar is left alone because SPIR-V
  // has an instruction for exactly that. The type variable is updated along with the id, so the
  // tests below see two vectors.
  if (IsArithmetic(op)) {
    const bool scaling = op == BinaryOp::kMultiply && ((IsFloatScalar(left_type) && IsFloatVector(right_type)) ||
                                                       (IsFloatVector(left_type) && IsFloatScalar(right_type)));
    if (!scaling) {
      if (IsInstanceOf<VectorType>(left_type) && is_numeric_scalar(right_type)) {
        right = EmitSpirvSplat(builder, right, left_type);
        if (right == 0) return 0;
        right_type = left_type;
      } else if (is_numeric_scalar(left_type) && IsInstanceOf<VectorType>(right_type)) {
        left = EmitSpirvSplat(builder, left, right_type);
        if (left == 0) return 0;
        left_type = right_type;
      }
    }
  }
  // The operand type decides, not the result type: a comparison of two u32 values yields a bool,
  // yet needs the unsigned opcode. `i` covers both signed and unsigned integers, so where the sign
  // matters `u` is tested and what remains is treated as signed.
  const bool f = IsFloatScalarOrVector(left_type);
  const bool b = IsBoolScalarOrVector(left_type);
  const bool i = IsIntegerScalarOrVector(left_type);
  const bool u = IsUnsignedIntegerScalarOrVector(left_type);
  // Set for `2.0 * v` and `2.0 * m`: the scaling instructions take the vector or matrix first and
  // the scalar second.
  bool swap = false;
  uint32_t opcode = 0;
  switch (op) {
    case BinaryOp::kAnd:
    case BinaryOp::kOr:
      if (i) {
        opcode = op == BinaryOp::kAnd ? 199 : 197;
      } else if (b) {
        // Unlike `&&` and `||`, these evaluate both operands, which has already happened above.
        opcode = op == BinaryOp::kAnd ? 167 : 166;
      } else {
        SHC_ICE() << "a bitwise operator on " << ClassNameOf(left_type);
        return 0;
      }
      break;
    case BinaryOp::kXor: opcode = 198; break;
    case BinaryOp::kEqual:
    case BinaryOp::kNotEqual: {
      const bool equal = op == BinaryOp::kEqual;
      if (f) {
        opcode = equal ? 180 : 182;
      } else if (b) {
        opcode = equal ? 164 : 165;
      } else if (i) {
        opcode = equal ? 170 : 171;
      } else {
        SHC_ICE() << "an equality operator on " << ClassNameOf(left_type);
        return 0;
      }
      break;
    }
    case BinaryOp::kLessThan: opcode = f ? 184 : u ? 176 : 177; break;
    case BinaryOp::kGreaterThan: opcode = f ? 186 : u ? 172 : 173; break;
    case BinaryOp::kLessThanEqual: opcode = f ? 188 : u ? 178 : 179; break;
    case BinaryOp::kGreaterThanEqual: opcode = f ? 190 : u ? 174 : 175; break;
    case BinaryOp::kShiftLeft: opcode = 196; break;
    // A signed shift must copy the sign bit, so that -8 >> 1 gives -4; an unsigned one fills with
    // zeros.
    case BinaryOp::kShiftRight: opcode = IsSignedIntegerScalarOrVector(left_type) ? 195 : 194; break;
    case BinaryOp::kAdd: opcode = f ? 129 : 128; break;
    case BinaryOp::kSubtract: opcode = f ? 131 : 130; break;
    case BinaryOp::kDivide: opcode = f ? 136 : u ? 134 : 135; break;
    case BinaryOp::kModulo: opcode = f ? 140 : u ? 137 : 138; break;
    case BinaryOp::kMultiply: {
      const bool ls = IsFloatScalar(left_type), lv = IsFloatVector(left_type), lm = IsFloatMatrix(left_type);
      const bool rs = IsFloatScalar(right_type), rv = IsFloatVector(right_type), rm = IsFloatMatrix(right_type);
      // Integers need one opcode for all shapes, since a scalar mixed with a vector was widened
      // above.
      if (i) {
        opcode = 132;
      } else if ((ls && rs) || (lv && rv)) {
        opcode = 133;
      } else if (ls && rv) {
        opcode = 142;
        swap = true;
      } else if (lv && rs) {
        opcode = 142;
      } else if (ls && rm) {
        opcode = 143;
        swap = true;
      } else if (lm && rs) {
        opcode = 143;
      } else if (lv && rm) {
        // Vector times matrix and matrix times vector are different products with their own
        // opcodes, so operand order is kept in both.
        opcode = 144;
      } else if (lm && rv) {
        opcode = 145;
      } else if (lm && rm) {
        opcode = 146;
      } else {
        SHC_ICE() << "a multiplication of " << ClassNameOf(left_type) << " and " << ClassNameOf(right_type);
        return 0;
      }
      break;
    }
    default:
      SHC_ICE() << "an unknown binary operator " << static_cast<uint32_t>(op);
      return 0;
  }
  if (swap) std::swap(left, right);
  return PushSpirvFunctionInstruction(builder, opcode, {type_id, id, left, right}) ? id : 0;
}

uint32_t EmitBitcast(SpirvAstBuilder& builder, const AstBitcastExpression* expression) {
  const uint32_t id = builder.TakeId();
  const ShaderType* type = OperandType(builder, expression);
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  const uint32_t operand = EmitSpirvExpression(builder, expression->operand());
  if (operand == 0) return 0;
  // The types are compared by pointer. If source and target are the same type, nothing is
  // reinterpreted and a different opcode is used.
  const uint32_t opcode = type == OperandType(builder, expression->operand()) ? 83 : 124;
  return PushSpirvFunctionInstruction(builder, opcode, {type_id, id, operand}) ? id : 0;
}

// A call of a user function. Entry-point wrappers call their inner functions, so this is written
// with the rest of the expressions.
uint32_t EmitUserFunctionCall(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticFunction* target) {
  // Uses the same key, the symbol id of the name, under which EmitSpirvFunction registers a
  // finished function.
  auto found = builder.function_ids.find(target->declaration->name()->symbol().id);
  if (found == builder.function_ids.end()) {
    SHC_ICE() << "a call of " << SymbolName(target->declaration->name()->symbol()) << " before it was written";
    return 0;
  }
  const ShaderType* return_type = target->return_type ? target->return_type : builder.types.Void();
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, return_type);
  if (type_id == 0) return 0;
  // The 0 keeps the place of the result id, which is taken and filled in once the arguments have
  // been written.
  SpirvOperands operands{type_id, 0u, found->second};
  for (const SemanticValueExpression* argument : call->arguments) {
    const uint32_t id = EmitSpirvSemanticExpression(builder, argument);
    if (id == 0) return 0;
    AppendSpirvId(operands, id);
  }
  // A call of a void function gets an id as well, and callers rely on it being non-zero to tell
  // success from failure.
  const uint32_t id = builder.TakeId();
  operands[1] = id;
  return PushSpirvFunctionInstruction(builder, 57, std::move(operands)) ? id : 0;
}

}  // namespace

// Takes the type of the reference, not of the result: the loaded value has its store type. Returns
// the id of the value, or 0.
uint32_t EmitSpirvLoad(SpirvAstBuilder& builder, const ShaderType* reference_type, uint32_t pointer) {
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, WithoutReference(reference_type));
  if (type_id == 0) return 0;
  const uint32_t id = builder.TakeId();
  return PushSpirvFunctionInstruction(builder, 61, {type_id, id, pointer}) ? id : 0;
}

// Writes no conversion, so the value must already have the type the pointer points to.
bool EmitSpirvStore(SpirvAstBuilder& builder, uint32_t pointer, uint32_t value) {
  return PushSpirvFunctionInstruction(builder, 62, {pointer, value});
}

// Repeats the scalar's id once per component, so for a vec4 the same id appears four times.
// Returns 0 if vector_type is not a vector.
uint32_t EmitSpirvSplat(SpirvAstBuilder& builder, uint32_t scalar, const ShaderType* vector_type) {
  const auto* vector = CastTo<VectorType>(vector_type);
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, vector_type);
  if (type_id == 0 || !vector) return 0;
  const uint32_t id = builder.TakeId();
  SpirvOperands operands{type_id, id};
  for (uint32_t i = 0; i < vector->width(); ++i) AppendSpirvId(operands, scalar);
  return PushSpirvFunctionInstruction(builder, 80, std::move(operands)) ? id : 0;
}

// Chooses the form of the call by its target. The false given to EmitSpirvValueConstructor
// contrasts with the true that module-scope initializers pass, where a constant is required.
uint32_t EmitSpirvCallExpression(SpirvAstBuilder& builder, const AstCallExpression* expression) {
  const auto* call = builder.semantics.GetAs<SemanticCall>(expression);
  if (!call) {
    SHC_ICE() << "a call without semantic information";
    return 0;
  }
  if (!call->target) {
    SHC_ICE() << "a call without a target";
    return 0;
  }
  if (const auto* function = CastTo<SemanticFunction>(call->target)) return EmitUserFunctionCall(builder, call, function);
  if (IsInstanceOf<SemanticValueConstructor>(call->target) || IsInstanceOf<SemanticValueConversion>(call->target)) {
    return EmitSpirvValueConstructor(builder, call, false);
  }
  if (const auto* builtin = CastTo<SemanticBuiltinFn>(call->target)) return EmitSpirvBuiltinCall(builder, call, builtin);
  SHC_ICE() << "a call of an unknown target " << call->target->ClassName();
  return 0;
}

// Entry for callers that hold a syntax node. It continues with the semantic node, which may add a
// load or a materialization that the syntax does not show.
uint32_t EmitSpirvExpression(SpirvAstBuilder& builder, const AstExpression* expression) {
  if (!expression) {
    SHC_ICE() << "a null expression";
    return 0;
  }
  const SemanticValueExpression* value = ValueOf(builder, expression);
  if (!value) {
    SHC_ICE() << "an expression without a value: " << expression->ClassName();
    return 0;
  }
  return EmitSpirvSemanticExpression(builder, value);
}

// The order of the tests matters: known values first, then the purely semantic wrappers, and only
// then the dispatch on syntax. Returns an id, or 0 after a failure.
uint32_t EmitSpirvSemanticExpression(SpirvAstBuilder& builder, const SemanticValueExpression* expression) {
  if (!expression) {
    SHC_ICE() << "a null expression";
    return 0;
  }
  // A folded expression becomes one constant and its operands are never visited, so `1 + 2` writes
  // just the 3.
  if (expression->value) return EmitSpirvConstantValue(builder, expression->value);
  // Has to be handled before the dispatch on syntax, which knows nothing of loads: there a
  // variable's name would yield its pointer instead of its contents.
  if (const auto* load = CastTo<SemanticLoad>(expression)) {
    const uint32_t pointer = EmitSpirvSemanticExpression(builder, load->reference);
    if (pointer == 0) return 0;
    return EmitSpirvLoad(builder, load->reference->type, pointer);
  }
  // Needs no instruction of its own; if the materialized value was known, the constant was already
  // written above.
  if (const auto* materialize = CastTo<SemanticMaterialize>(expression)) {
    return EmitSpirvSemanticExpression(builder, materialize->expression);
  }
  const AstExpression* ast = expression->declaration;
  if (!ast) {
    SHC_ICE() << "a null expression";
    return 0;
  }
  // Accessors and identifiers receive the semantic node itself, which may be the reference inside
  // a load unwrapped just above.
  if (IsInstanceOf<AstAccessorExpression>(ast)) return EmitAccessorExpression(builder, expression);
  if (const auto* binary = CastTo<AstBinaryExpression>(ast)) return EmitBinaryExpression(builder, binary);
  if (const auto* bitcast = CastTo<AstBitcastExpression>(ast)) return EmitBitcast(builder, bitcast);
  if (const auto* call = CastTo<AstCallExpression>(ast)) return EmitSpirvCallExpression(builder, call);
  if (IsInstanceOf<AstIdentifierExpression>(ast)) return EmitIdentifierExpression(builder, expression);
  if (const auto* unary = CastTo<AstUnaryOpExpression>(ast)) return EmitUnaryExpression(builder, unary);
  if (IsInstanceOf<AstLiteralExpression>(ast)) {
    SHC_ICE() << "a literal without its value";
    return 0;
  }
  SHC_ICE() << "the SPIR-V writer has no expression " << ast->ClassName();
  return 0;
}

}  // namespace shc

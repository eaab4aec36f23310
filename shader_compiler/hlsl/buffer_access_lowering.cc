/*
 * Turns reads, writes and atomic operations on storage and uniform buffers into calls of helper
 * functions that take a byte offset. A scan first follows each access chain back to its buffer and
 * records the place as buffer, offset and type; the rewrite then makes the helpers and registers a
 * replacement for every recorded expression or statement. Helpers for scalars and vectors, and
 * those for atomics, have no body and carry an intrinsic attribute, while arrays, matrices and
 * structures get bodies that call the helpers of their parts. One State holds the records, the
 * helpers and the clone context for a single run, and all helpers must exist before the module is
 * copied.
 */
#include "shader_compiler/hlsl/buffer_access_lowering.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/hlsl/hlsl_attributes.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/transforms/node_scan.h"

namespace shc {

namespace {

using Operation = HlslMemoryIntrinsicAttribute::Operation;

// Helper bodies look their parameters up by name, so the declaration and every use must take the
// spelling from these constants.
constexpr std::string_view kOffsetParameter = "offset";
constexpr std::string_view kValueParameter = "value";

// Helpers are looked up by type pointer, so a reference has to be stripped first: otherwise the
// same stored type could end up with two helpers.
const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// Declared early because an offset is built through State, while State in turn stores records that
// contain offsets.
struct State;

// The byte offset of an access: a constant plus a sum of (index x stride) terms whose indices are
// expressions of the source.
class BufferOffsetExpression {
 public:
  // The index is a node of the source program. It has to be cloned before it can appear in the
  // output, and its address also serves as the key for hoisted indices.
  struct Term {
    const AstExpression* index;
    uint32_t stride;
  };

  // Extends a copy and leaves this offset as it was. The sum is u32 arithmetic, so it wraps on
  // overflow.
  BufferOffsetExpression Plus(uint32_t bytes) const {
    BufferOffsetExpression out = *this;
    out.constant_ += bytes;
    return out;
  }
  // Terms are appended, which keeps them in source order: for a[i][j] the term of i precedes that
  // of j. Build and the hoisting of indices both walk this order, so i is still evaluated before
  // j.
  BufferOffsetExpression PlusTerm(const AstExpression* index, uint32_t stride) const {
    BufferOffsetExpression out = *this;
    out.terms_.push_back({index, stride});
    return out;
  }
  bool IsConstant() const { return terms_.empty(); }
  const std::vector<Term>& terms() const { return terms_; }
  // The offset as an expression of the destination.
  const AstExpression* Build(State& s) const;

 private:
  // Collects everything known at compile time: structure member offsets, constant indices times
  // their stride, and single-component swizzles.
  uint32_t constant_ = 0;
  std::vector<Term> terms_;
};

// A place in a buffer. The type is that of the place itself, so an atomic keeps its AtomicType
// here and is unwrapped only when its helper is made. A missing place is expressed by an empty
// optional, not by a null buffer.
struct AccessRecord {
  const SemanticGlobalVariable* buffer = nullptr;
  BufferOffsetExpression offset;
  const ShaderType* type = nullptr;
};

// Everything one run of the pass shares between the scan, the helper makers and the replacement
// callbacks. The callbacks hold a reference to it, so it must outlive the copy of the module.
struct State {
  // The clone context is given the address of the builder, so b must stay declared ahead of clone.
  // The source is only referenced and has to outlive this object.
  explicit State(const ShaderProgram& source) : source(source), clone(&b, source.program_id()) {}

  const ShaderProgram& source;
  ProgramBuilder b;
  CloneContext clone;
  // Every access chain of the source that names a place in a buffer.
  std::unordered_map<const AstExpression*, std::optional<AccessRecord>> chains;
  // The accesses that are read, in the order they were found.
  std::unordered_map<const AstExpression*, AccessRecord> loads;
  // The rewrite iterates this list and not the map, whose order is unspecified. Helper names are
  // handed out in that loop, so the output would otherwise vary between standard libraries.
  std::vector<const AstExpression*> load_order;
  // Helper functions by (buffer, value type, operation).
  std::map<std::tuple<const SemanticGlobalVariable*, const ShaderType*, uint32_t>, Symbol> helpers;
  // The helpers in the order they were made (parts before the composites built from them).
  std::vector<const AstFunction*> helper_functions;
  // The result structures of compare-exchange helpers by stored type: the builtin's own result
  // structure has no name a declaration can use.
  std::map<const ShaderType*, Symbol> compare_exchange_results;
  // Filled once per stored type and emitted ahead of the helpers, whose declarations name these
  // structures as their result.
  std::vector<const AstStruct*> result_structures;
  // Indices evaluated once into a `let` before a read-modify-write, while its offsets are built.
  std::unordered_map<const AstExpression*, Symbol> hoisted_indices;

  const SemanticTable& semantics() const { return source.Semantics(); }
  // The explicit u suffix keeps offset arithmetic in u32 throughout.
  const AstExpression* U32(uint32_t value) { return b.Create<AstIntLiteral>(Source{}, value, IntSuffix::kU); }
  const AstIdentifierExpression* Name(Symbol symbol) { return MakeIdentifierExpression(b, symbol); }
  const AstExpression* Binary(BinaryOp op, const AstExpression* lhs, const AstExpression* rhs) {
    return b.Create<AstBinaryExpression>(Source{}, op, lhs, rhs);
  }
  const AstCallExpression* Call(Symbol function, ExpressionList arguments) {
    return b.Create<AstCallExpression>(Source{}, Name(function), std::move(arguments));
  }
  // A symbol belongs to the program that made it, so the buffer's source symbol is translated
  // before it is used in the output.
  Symbol BufferName(const SemanticGlobalVariable* buffer) {
    return clone.CloneSymbol(buffer->declaration->name()->symbol());
  }

  std::optional<AccessRecord> AccessOf(const AstExpression* expression);
  Symbol LoadHelper(const SemanticGlobalVariable* buffer, const ShaderType* type);
  Symbol StoreHelper(const SemanticGlobalVariable* buffer, const ShaderType* type);
  Symbol AtomicHelper(const SemanticGlobalVariable* buffer, const ShaderType* element, Operation operation,
                      const SemanticCall* call);
};

// Emits the terms first and the constant last. With an array of stride 32 at offset 16 and a
// member at offset 8, a[i].m holds the constant 24 and the term (i, 32), which gives i * 32u +
// 24u, or u32(i) * 32u + 24u for a signed i. Each call makes fresh nodes, so building an offset
// twice also evaluates its indices twice.
const AstExpression* BufferOffsetExpression::Build(State& s) const {
  const AstExpression* sum = nullptr;
  for (const Term& term : terms_) {
    // Indices may be signed: the offset is unsigned arithmetic.
    const auto hoisted = s.hoisted_indices.find(term.index);
    // A hoisted index is read from its let. Any other index goes through the clone context, where
    // the replacements are registered, so a buffer read inside an index, as in a[b[i]], is lowered
    // too.
    const AstExpression* index =
        hoisted != s.hoisted_indices.end() ? s.Name(hoisted->second) : s.clone.Clone(term.index);
    const auto* index_sem = s.semantics().GetAs<SemanticValueExpression>(term.index);
    if (!index_sem || !IsExactClass<U32Type>(Unref(index_sem->type))) {
      ExpressionList argument;
      argument.Push(index);
      index = s.b.Create<AstCallExpression>(Source{}, s.b.Expr(Source{}, "u32"), std::move(argument));
    }
    // A stride of 1 needs no multiplication; likewise a zero constant is left out below unless it
    // is the whole offset.
    const AstExpression* scaled = term.stride == 1 ? index : s.Binary(BinaryOp::kMultiply, index, s.U32(term.stride));
    sum = sum ? s.Binary(BinaryOp::kAdd, sum, scaled) : scaled;
  }
  if (!sum) return s.U32(constant_);
  return constant_ ? s.Binary(BinaryOp::kAdd, sum, s.U32(constant_)) : sum;
}

bool IsBufferSpace(AddressSpace space) { return space == AddressSpace::kStorage || space == AddressSpace::kUniform; }

// The index value of a constant index expression.
std::optional<uint32_t> ConstantIndex(const SemanticValueExpression* index) {
  // An index without semantic information or without a constant scalar value yields nothing, and
  // the caller then treats it as a runtime term.
  const auto* value = index ? CastTo<ScalarValue>(index->value) : nullptr;
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(value->bits());
}

// Resolves an expression to its place in a buffer by recursing towards the root of the chain and
// adding offsets on the way back. A chain can start only at an identifier of a module-scope
// storage or uniform variable, so a pointer kept in a local variable or a parameter gives no
// record. A load around the expression asked about is stripped; a load around an object inside the
// chain ends the search.
std::optional<AccessRecord> State::AccessOf(const AstExpression* expression) {
  if (!expression) return std::nullopt;
  // Failures are remembered as empty records as well, so a chain that leads to no buffer is walked
  // only once.
  if (const auto found = chains.find(expression); found != chains.end()) return found->second;
  std::optional<AccessRecord> out;
  const auto* outer = semantics().GetAs<SemanticValueExpression>(expression);
  const SemanticValueExpression* sem = StripValueWrappers(outer);
  // An object that is read as a whole value ends the chain: what follows works on the value.
  auto object_access = [&](const AstExpression* object) -> std::optional<AccessRecord> {
    // If the object was already loaded, the accessor picks a part out of a value in hand. Going on
    // would turn that into a second buffer read.
    if (IsInstanceOf<SemanticLoad>(semantics().GetAs<SemanticValueExpression>(object))) return std::nullopt;
    return AccessOf(object);
  };
  if (const auto* identifier = CastTo<AstIdentifierExpression>(expression)) {
    const auto* user = CastTo<SemanticVariableUser>(sem);
    const auto* global = user ? CastTo<SemanticGlobalVariable>(user->variable) : nullptr;
    (void)identifier;
    // The root of a chain: constant 0, no terms, and the variable's store type.
    if (global && IsBufferSpace(global->address_space)) out = AccessRecord{global, {}, StoreTypeOf(global)};
  } else if (const auto* member = CastTo<AstMemberAccessorExpression>(expression)) {
    if (std::optional<AccessRecord> object = object_access(member->object())) {
      if (const auto* access = CastTo<SemanticStructMemberAccess>(sem); access && access->member) {
        out = AccessRecord{object->buffer, object->offset.Plus(access->member->member->offset()),
                           access->member->member->type()};
      } else if (const auto* swizzle = CastTo<SemanticSwizzle>(sem); swizzle && swizzle->indices.size() == 1) {
        const auto* vector = CastTo<VectorType>(object->type);
        if (vector) {
          // For .z on a vector of f32 the component index is 2 and the element size 4, so 8 bytes
          // are added and the place becomes a single f32. A swizzle of several components does not
          // name one contiguous place and gets no record here.
          out = AccessRecord{object->buffer, object->offset.Plus(swizzle->indices[0] * vector->element()->Size()),
                             vector->element()};
        }
      }
    }
  } else if (const auto* index = CastTo<AstIndexAccessorExpression>(expression)) {
    if (std::optional<AccessRecord> object = object_access(index->object())) {
      uint32_t stride = 0;
      const ShaderType* element = nullptr;
      if (const auto* array = CastTo<ArrayType>(object->type)) {
        stride = array->stride();
        element = array->element();
      } else if (const auto* matrix = CastTo<MatrixType>(object->type)) {
        // Columns lie at multiples of their alignment, not their size: a column of three f32
        // values takes 12 bytes but is aligned to 16, so column 2 starts at byte 32.
        stride = matrix->column_type()->Align();
        element = matrix->column_type();
      } else if (const auto* vector = CastTo<VectorType>(object->type)) {
        // A vector component is addressed directly, even with a runtime index, so writing one
        // component does not touch its neighbours.
        stride = vector->element()->Size();
        element = vector->element();
      }
      if (element) {
        const auto* index_sem = semantics().GetAs<SemanticValueExpression>(index->index());
        // A constant index folds into the constant part: index 3 with stride 16 adds 48 bytes and
        // no term. Other indices are kept as terms and computed at run time.
        if (const std::optional<uint32_t> constant = ConstantIndex(index_sem)) {
          out = AccessRecord{object->buffer, object->offset.Plus(*constant * stride), element};
        } else {
          out = AccessRecord{object->buffer, object->offset.PlusTerm(index->index(), stride), element};
        }
      }
    }
  } else if (const auto* unary = CastTo<AstUnaryOpExpression>(expression)) {
    // Taking an address and dereferencing do not move the place. This is how the pointer argument
    // of an atomic, such as &buf.counter, reaches its record.
    if (unary->op() == UnaryOp::kAddressOf || unary->op() == UnaryOp::kIndirection) out = AccessOf(unary->operand());
  }
  chains.emplace(expression, out);
  return out;
}

// Marks a helper as an intrinsic: the first attribute tells which buffer, operation and data type
// it stands for, the second lets a function without a body pass validation.
AttributeList IntrinsicAttributes(State& s, const SemanticGlobalVariable* buffer, AddressSpace space,
                                  Operation operation, uint32_t code) {
  AttributeList attributes;
  attributes.Push(s.b.Create<HlslMemoryIntrinsicAttribute>(Source{}, s.BufferName(buffer), space, operation, code));
  attributes.Push(s.b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kFunctionWithoutBody));
  return attributes;
}

const AstParameter* Parameter(State& s, std::string_view name, const AstExpression* type) {
  return s.b.Create<AstParameter>(Source{}, s.b.Ident(Source{}, name), type, AttributeList{});
}

// for (var i = 0u; i < count; i++) { body(i) }
template <typename Body>
const AstStatement* CountedLoop(State& s, uint32_t count, Body&& body) {
  // A unique name keeps the counter from hiding anything the body refers to. The body callback
  // runs once and returns the single statement of the loop.
  const Symbol i = s.b.Symbols().NewUniqueSymbol("i");
  const AstStatement* init = MakeDeclStatement(s.b, MakeVar(s.b, i, nullptr, s.U32(0)));
  const AstExpression* condition = s.Binary(BinaryOp::kLessThan, s.Name(i), s.U32(count));
  const AstStatement* step = s.b.Create<AstIncrementDecrementStatement>(Source{}, s.Name(i), true);
  StatementList statements;
  statements.Push(body(i));
  return s.b.Create<AstForLoopStatement>(Source{}, init, condition, step, MakeBlock(s.b, std::move(statements)),
                                         AttributeList{});
}

// offset + i * stride
const AstExpression* OffsetPlus(State& s, Symbol i, uint32_t stride) {
  return s.Binary(BinaryOp::kAdd, s.b.Expr(Source{}, kOffsetParameter),
                  s.Binary(BinaryOp::kMultiply, s.Name(i), s.U32(stride)));
}
const AstExpression* OffsetPlus(State& s, uint32_t bytes) {
  // The first part of a composite sits at offset 0 and gets the bare parameter without an added
  // 0u.
  if (bytes == 0) return s.b.Expr(Source{}, kOffsetParameter);
  return s.Binary(BinaryOp::kAdd, s.b.Expr(Source{}, kOffsetParameter), s.U32(bytes));
}

// Whole-array helpers loop over a fixed number of elements, so a runtime-sized array cannot be
// loaded or stored as one value. Reaching that case is an internal error; the returned 1 merely
// lets the caller carry on after the report.
uint32_t ArrayCountOf(const ArrayType* array) {
  if (const std::optional<uint32_t> count = array->ConstantCount()) return *count;
  SHC_ICE() << "a buffer array without a constant count";
  return 1;
}

// Returns the helper that reads a value of this type at a given offset, making it on first use.
// Composites recurse into their parts: a structure with a u32 at 0 and a mat2x2 of f32 at 8 needs
// helpers for u32, for the two-component column, for the matrix and for the structure, whose body
// returns S(load_u32(offset), load_matrix(offset + 8u)).
Symbol State::LoadHelper(const SemanticGlobalVariable* buffer, const ShaderType* type) {
  type = Unref(type);
  // The last element separates the kinds of helper for the same buffer and type: 0 here, 1 for
  // stores, the operation's number for atomics.
  const auto key = std::make_tuple(buffer, type, 0u);
  if (const auto found = helpers.find(key); found != helpers.end()) return found->second;
  const Symbol name = b.Symbols().NewUniqueSymbol(SymbolName(BufferName(buffer)) + "_load");
  helpers.emplace(key, name);
  ParameterList parameters;
  parameters.Push(Parameter(*this, kOffsetParameter, b.Expr(Source{}, "u32")));
  uint32_t code = 0;
  // Scalars and vectors with a data type code end the recursion: the function gets a null body,
  // and the attributes carry its meaning. The buffer's own address space goes along, since uniform
  // buffers are read this way too.
  if (HlslIntrinsicDataType(type, code)) {
    helper_functions.push_back(b.Create<AstFunction>(
        Source{}, MakeIdentifier(b, name), std::move(parameters), TypeExpressionFor(clone, type), nullptr,
        IntrinsicAttributes(*this, buffer, buffer->address_space, Operation::kLoad, code), AttributeList{}));
    return name;
  }
  StatementList body;
  if (const auto* array = CastTo<ArrayType>(type)) {
    const uint32_t count = ArrayCountOf(array);
    const Symbol element = LoadHelper(buffer, array->element());
    const Symbol arr = b.Symbols().NewUniqueSymbol("arr");
    body.Push(MakeDeclStatement(b, MakeVar(b, arr, TypeExpressionFor(clone, type), nullptr)));
    // Elements are read in a loop into a local array, so the helper's size does not grow with the
    // element count. The stride comes from the array type and may exceed the element's size.
    body.Push(CountedLoop(*this, count, [&](Symbol i) -> const AstStatement* {
      ExpressionList arguments;
      arguments.Push(OffsetPlus(*this, i, array->stride()));
      return b.Create<AstAssignmentStatement>(Source{}, b.Create<AstIndexAccessorExpression>(Source{}, Name(arr), Name(i)),
                                              Call(element, std::move(arguments)));
    }));
    body.Push(b.Create<AstReturnStatement>(Source{}, Name(arr)));
  } else {
    ExpressionList values;
    if (const auto* matrix = CastTo<MatrixType>(type)) {
      const Symbol column = LoadHelper(buffer, matrix->column_type());
      for (uint32_t i = 0; i < matrix->columns(); ++i) {
        ExpressionList arguments;
        arguments.Push(OffsetPlus(*this, i * matrix->column_type()->Align()));
        values.Push(Call(column, std::move(arguments)));
      }
    } else if (const auto* structure = CastTo<StructType>(type)) {
      for (const StructTypeMember* member : structure->members()) {
        const Symbol helper = LoadHelper(buffer, member->type());
        ExpressionList arguments;
        arguments.Push(OffsetPlus(*this, member->offset()));
        values.Push(Call(helper, std::move(arguments)));
      }
    }
    // The type's name is called as a constructor, so the values must be in declaration order:
    // columns for a matrix, members for a structure.
    body.Push(b.Create<AstReturnStatement>(
        Source{}, b.Create<AstCallExpression>(Source{}, CastTo<AstIdentifierExpression>(TypeExpressionFor(clone, type)),
                                             std::move(values))));
  }
  // Listed only now, after the recursive calls have listed the parts, which keeps every callee
  // ahead of its caller in the output.
  helper_functions.push_back(b.Create<AstFunction>(Source{}, MakeIdentifier(b, name), std::move(parameters),
                                               TypeExpressionFor(clone, type), MakeBlock(b, std::move(body)),
                                               AttributeList{}, AttributeList{}));
  return name;
}

// The counterpart of LoadHelper, with the value as a second parameter and no result. It splits
// composites along the same offsets but writes each part with a call statement, so padding between
// members or columns is never written.
Symbol State::StoreHelper(const SemanticGlobalVariable* buffer, const ShaderType* type) {
  type = Unref(type);
  const auto key = std::make_tuple(buffer, type, 1u);
  if (const auto found = helpers.find(key); found != helpers.end()) return found->second;
  const Symbol name = b.Symbols().NewUniqueSymbol(SymbolName(BufferName(buffer)) + "_store");
  helpers.emplace(key, name);
  ParameterList parameters;
  parameters.Push(Parameter(*this, kOffsetParameter, b.Expr(Source{}, "u32")));
  parameters.Push(Parameter(*this, kValueParameter, TypeExpressionFor(clone, type)));
  uint32_t code = 0;
  if (HlslIntrinsicDataType(type, code)) {
    // The address space is fixed to storage because uniform buffers are read-only.
    helper_functions.push_back(b.Create<AstFunction>(
        Source{}, MakeIdentifier(b, name), std::move(parameters), nullptr, nullptr,
        IntrinsicAttributes(*this, buffer, AddressSpace::kStorage, Operation::kStore, code), AttributeList{}));
    return name;
  }
  StatementList body;
  auto store = [&](Symbol helper, const AstExpression* offset, const AstExpression* value) -> const AstStatement* {
    ExpressionList arguments;
    arguments.Push(offset);
    arguments.Push(value);
    return b.Create<AstCallStatement>(Source{}, Call(helper, std::move(arguments)));
  };
  auto element_of_value = [&](const AstExpression* index) -> const AstExpression* {
    return b.Create<AstIndexAccessorExpression>(Source{}, b.Expr(Source{}, kValueParameter), index);
  };
  if (const auto* array = CastTo<ArrayType>(type)) {
    const uint32_t count = ArrayCountOf(array);
    const Symbol element = StoreHelper(buffer, array->element());
    body.Push(CountedLoop(*this, count, [&](Symbol i) {
      return store(element, OffsetPlus(*this, i, array->stride()), element_of_value(Name(i)));
    }));
  } else if (const auto* matrix = CastTo<MatrixType>(type)) {
    const Symbol column = StoreHelper(buffer, matrix->column_type());
    for (uint32_t i = 0; i < matrix->columns(); ++i) {
      body.Push(store(column, OffsetPlus(*this, i * matrix->column_type()->Align()), element_of_value(U32(i))));
    }
  } else if (const auto* structure = CastTo<StructType>(type)) {
    for (const StructTypeMember* member : structure->members()) {
      const Symbol helper = StoreHelper(buffer, member->type());
      // The value parameter has the cloned structure type, so the member's symbol must be cloned
      // as well to match it.
      const AstExpression* value = b.Create<AstMemberAccessorExpression>(
          Source{}, b.Expr(Source{}, kValueParameter), MakeIdentifier(b, clone.CloneSymbol(member->name())));
      body.Push(store(helper, OffsetPlus(*this, member->offset()), value));
    }
  }
  helper_functions.push_back(b.Create<AstFunction>(Source{}, MakeIdentifier(b, name), std::move(parameters), nullptr,
                                               MakeBlock(b, std::move(body)), AttributeList{}, AttributeList{}));
  return name;
}

// Makes one helper per buffer, stored type and atomic operation. The first call found supplies the
// signature; later calls with the same key reuse it, which works because the operand types follow
// from the stored type.
Symbol State::AtomicHelper(const SemanticGlobalVariable* buffer, const ShaderType* element, Operation operation,
                           const SemanticCall* call) {
  const auto key = std::make_tuple(buffer, element, static_cast<uint32_t>(operation));
  if (const auto found = helpers.find(key); found != helpers.end()) return found->second;
  const Symbol name = b.Symbols().NewUniqueSymbol(SymbolName(BufferName(buffer)) + "_atomic");
  helpers.emplace(key, name);
  ParameterList parameters;
  parameters.Push(Parameter(*this, kOffsetParameter, b.Expr(Source{}, "u32")));
  // Argument 0 is the pointer, which the offset parameter replaces, so counting starts at 1 and
  // the first remaining operand becomes param_0.
  for (size_t i = 1; i < call->arguments.size(); ++i) {
    const Symbol parameter = b.Symbols().NewUniqueSymbol("param_" + std::to_string(i - 1));
    parameters.Push(b.Create<AstParameter>(Source{}, MakeIdentifier(b, parameter),
                                           TypeExpressionFor(clone, Unref(call->arguments[i]->type)), AttributeList{}));
  }
  uint32_t code = 0;
  // Atomics store u32 or i32, so the code is 0 or 2.
  HlslIntrinsicDataType(element, code);
  const ShaderType* result = call->type ? Unref(call->type) : nullptr;
  if (IsInstanceOf<VoidType>(result)) result = nullptr;
  const AstExpression* result_type = nullptr;
  // An operation that returns nothing, such as an atomic store, keeps a null result type.
  // Compare-exchange is left out here because its result needs the structure made below.
  if (result && operation != Operation::kAtomicCompareExchangeWeak) result_type = TypeExpressionFor(clone, result);
  if (operation == Operation::kAtomicCompareExchangeWeak) {
    // {old_value, exchanged} under a name of the program's own.
    auto [found, added] = compare_exchange_results.try_emplace(element);
    if (added) {
      found->second = b.Symbols().NewUniqueSymbol("atomic_compare_exchange_result_" + element->TypeDisplayName());
      StructMemberList members;
      members.Push(b.Create<AstStructMember>(Source{}, b.Ident(Source{}, "old_value"), TypeExpressionFor(clone, element),
                                             AttributeList{}));
      members.Push(
          b.Create<AstStructMember>(Source{}, b.Ident(Source{}, "exchanged"), b.Expr(Source{}, "bool"), AttributeList{}));
      result_structures.push_back(
          b.Create<AstStruct>(Source{}, MakeIdentifier(b, found->second), std::move(members), AttributeList{}));
    }
    result_type = Name(found->second);
  }
  helper_functions.push_back(b.Create<AstFunction>(
      Source{}, MakeIdentifier(b, name), std::move(parameters), result_type,
      nullptr, IntrinsicAttributes(*this, buffer, buffer->address_space, operation, code), AttributeList{}));
  return name;
}

// Tells whether building the offset twice would repeat an effect, for example a function call used
// as an index.
bool OffsetHasSideEffects(State& s, const BufferOffsetExpression& offset) {
  for (const BufferOffsetExpression::Term& term : offset.terms()) {
    const auto* sem = s.semantics().GetAs<SemanticValueExpression>(term.index);
    if (sem && sem->has_side_effects) return true;
  }
  return false;
}

}  // namespace

// Encodes a scalar or vector type as 4 * (width - 1) + kind, with a scalar counting as width 1:
// u32 gives 0, a three-component f32 vector gives 4 * 2 + 1 = 9. For any other type it returns
// false and leaves the code unchanged, which the load and store helpers take as the sign to split
// the type into parts.
bool HlslIntrinsicDataType(const ShaderType* type, uint32_t& code) {
  const ShaderType* element = type;
  uint32_t width = 1;
  if (const auto* vector = CastTo<VectorType>(type)) {
    element = vector->element();
    width = vector->width();
  }
  uint32_t kind;
  if (IsExactClass<U32Type>(element)) {
    kind = 0;
  } else if (IsExactClass<F32Type>(element)) {
    kind = 1;
  } else if (IsExactClass<I32Type>(element)) {
    kind = 2;
  } else if (IsExactClass<F16Type>(element)) {
    kind = 3;
  } else {
    return false;
  }
  code = 4 * (width - 1) + kind;
  return true;
}

// Works in two phases: collect only records accesses of the source, and rewrite then makes
// helpers, registers replacements and copies the module. Nothing of the output is built during the
// scan.
TransformResult BufferAccessLowering::Apply(const ShaderProgram& source, const TransformDataSet& /*inputs*/,
                                            TransformDataSet& /*outputs*/) const {
  State s(source);
  // A statement that writes to a buffer: an assignment, a compound assignment, or an increment or
  // decrement. The rewrite tells them apart by casting the statement.
  struct Store {
    const AstStatement* statement;
    AccessRecord access;
  };
  struct Atomic {
    const AstCallExpression* call;
    AccessRecord access;
    const SemanticCall* sem;
    Operation operation;
  };
  std::vector<Store> stores;
  std::vector<Atomic> atomics;
  const SemanticTable& semantics = source.Semantics();
  auto collect = [&](const AstNode* node) {
    if (const auto* expression = CastTo<AstExpression>(node)) {
      if (const auto* call = CastTo<AstCallExpression>(expression)) {
        const SemanticCall* sem = SemanticCallOf(semantics, call);
        const SemanticBuiltinFn* builtin = BuiltinTargetOf(sem);
        // The range test relies on the atomic builtins being consecutive in BuiltinFn, from the
        // load to the compare-exchange. Atomics on memory outside buffers pass it too but find no
        // access record and stay as they are.
        if (builtin && builtin->builtin >= static_cast<uint32_t>(BuiltinFn::kAtomicLoad) &&
            builtin->builtin <= static_cast<uint32_t>(BuiltinFn::kAtomicCompareExchangeWeak) &&
            !call->arguments().empty()) {
          if (std::optional<AccessRecord> access = s.AccessOf(call->arguments()[0])) {
            const auto* atomic = CastTo<AtomicType>(access->type);
            if (!atomic) {
              SHC_ICE() << "an atomic builtin on a buffer place that is not atomic";
              return true;
            }
            // Maps builtin to operation by its distance from the atomic load, so both enumerations
            // must list the atomics in the same order.
            atomics.push_back({call, *access, sem,
                               static_cast<Operation>(static_cast<uint32_t>(Operation::kAtomicLoad) + builtin->builtin -
                                                      static_cast<uint32_t>(BuiltinFn::kAtomicLoad))});
            return true;
          }
        }
        return false;
      }
      // Only the expression where the value is really loaded counts. In buf.a[i].m that is the
      // whole chain, so the member alone is read and not the array around it.
      if (!IsInstanceOf<SemanticLoad>(semantics.GetAs<SemanticValueExpression>(expression))) return false;
      std::optional<AccessRecord> access = s.AccessOf(expression);
      if (!access) return false;
      if (!access->type) SHC_ICE() << "a buffer access without a value type";
      if (s.loads.emplace(expression, *access).second) s.load_order.push_back(expression);
      return true;
    }
    const AstExpression* lhs = nullptr;
    if (const auto* assignment = CastTo<AstAssignmentStatement>(node)) lhs = assignment->lhs();
    if (const auto* compound = CastTo<AstCompoundAssignmentStatement>(node)) lhs = compound->lhs();
    if (const auto* step = CastTo<AstIncrementDecrementStatement>(node)) lhs = step->lhs();
    if (!lhs) return false;
    std::optional<AccessRecord> access = s.AccessOf(lhs);
    if (!access) return false;
    stores.push_back({CastTo<AstStatement>(node), *access});
    return true;
  };
  auto rewrite = [&]() {
    // The source's symbols are copied before any helper is named, so that new unique names avoid
    // those already in use.
    s.clone.CloneSymbolsOf(source.Symbols());
    // Helpers first, in the order the accesses were found, so that their names do not depend on
    // the order of the copy.
    for (const AstExpression* expression : s.load_order) {
      const AccessRecord& access = s.loads.at(expression);
      const Symbol helper = s.LoadHelper(access.buffer, access.type);
      // The callback keeps its own copy of the record and runs when the copy reaches the
      // expression. The helper was made beforehand, since the list of helpers is inserted before
      // the module is cloned.
      s.clone.Replace(expression, [&s, helper, access]() -> const AstNode* {
        ExpressionList arguments;
        arguments.Push(access.offset.Build(s));
        return s.Call(helper, std::move(arguments));
      });
    }
    for (const Store& store : stores) {
      const Symbol helper = s.StoreHelper(store.access.buffer, store.access.type);
      if (const auto* assignment = CastTo<AstAssignmentStatement>(store.statement)) {
        // A plain assignment needs the offset once, so nothing has to be hoisted. The offset comes
        // first among the arguments, which keeps the indices of the left side ahead of the right
        // side.
        s.clone.Replace(store.statement, [&s, helper, store, assignment]() -> const AstNode* {
          ExpressionList arguments;
          arguments.Push(store.access.offset.Build(s));
          arguments.Push(s.clone.Clone(assignment->rhs()));
          return s.b.Create<AstCallStatement>(Source{}, s.Call(helper, std::move(arguments)));
        });
        continue;
      }
      // A read-modify-write computes the offset twice: indices with side effects are evaluated
      // once, into lets in a block that takes the statement's place.
      const bool hoist = OffsetHasSideEffects(s, store.access.offset);
      if (hoist) {
        const auto* statement = semantics.GetAs<SemanticStatement>(store.statement);
        // The lets need a block around them, and a block can replace a statement only inside
        // another block, not in the header of a for loop. Such a statement is reported as an
        // internal error and gets no replacement.
        if (!statement || !statement->parent || !IsInstanceOf<AstBlockStatement>(statement->parent->declaration)) {
          SHC_ICE() << "a read-modify-write of a buffer in a for loop's header whose index has side effects";
          continue;
        }
      }
      const Symbol load = s.LoadHelper(store.access.buffer, store.access.type);
      // Builds load, operation and store as one call. With f() returning u32, buf.a[f()] += 2u on
      // an array of stride 4 becomes a block holding let buffer_index = f(); and
      // store(buffer_index * 4u, load(buffer_index * 4u) + 2u);
      s.clone.Replace(store.statement, [&s, helper, load, store, hoist]() -> const AstNode* {
        StatementList lets;
        if (hoist) {
          for (const BufferOffsetExpression::Term& term : store.access.offset.terms()) {
            const auto* sem = s.semantics().GetAs<SemanticValueExpression>(term.index);
            if (!sem || !sem->has_side_effects || s.hoisted_indices.count(term.index)) continue;
            const Symbol name = s.b.Symbols().NewUniqueSymbol("buffer_index");
            // Terms are visited in source order, so several hoisted indices are still evaluated
            // from left to right. Indices without side effects are not hoisted and appear in both
            // offsets.
            lets.Push(MakeDeclStatement(s.b, MakeLet(s.b, name, nullptr, s.clone.Clone(term.index))));
            s.hoisted_indices.emplace(term.index, name);
          }
        }
        ExpressionList load_arguments;
        load_arguments.Push(store.access.offset.Build(s));
        const AstExpression* current = s.Call(load, std::move(load_arguments));
        const AstExpression* value = nullptr;
        if (const auto* compound = CastTo<AstCompoundAssignmentStatement>(store.statement)) {
          // The loaded value must be the left operand: subtraction, division, shifts and products
          // with a matrix depend on the order.
          value = s.Binary(compound->op(), current, s.clone.Clone(compound->rhs()));
        } else {
          const auto* step = CastTo<AstIncrementDecrementStatement>(store.statement);
          // The literal takes the signedness of the stored type, because both operands of the
          // addition or subtraction must have the same type.
          const AstExpression* one = s.b.Create<AstIntLiteral>(
              Source{}, 1, IsExactClass<U32Type>(store.access.type) ? IntSuffix::kU : IntSuffix::kI);
          value = s.Binary(step->increment() ? BinaryOp::kAdd : BinaryOp::kSubtract, current, one);
        }
        ExpressionList arguments;
        arguments.Push(store.access.offset.Build(s));
        arguments.Push(value);
        const AstStatement* call = s.b.Create<AstCallStatement>(Source{}, s.Call(helper, std::move(arguments)));
        if (!hoist) return call;
        // The lets are visible only inside this block, so their names are dropped once both
        // offsets are built; a later Build must not refer to them.
        for (const BufferOffsetExpression::Term& term : store.access.offset.terms()) s.hoisted_indices.erase(term.index);
        lets.Push(call);
        return MakeBlock(s.b, std::move(lets));
      });
    }
    for (const Atomic& atomic : atomics) {
      const auto* type = CastTo<AtomicType>(atomic.access.type);
      // The helper is made for the type inside the atomic, since its operands and result are plain
      // values.
      const Symbol helper = s.AtomicHelper(atomic.access.buffer, type->stored_type(), atomic.operation, atomic.sem);
      s.clone.Replace(atomic.call, [&s, helper, atomic]() -> const AstNode* {
        ExpressionList arguments;
        arguments.Push(atomic.access.offset.Build(s));
        // The pointer is the offset now; the other arguments follow in order.
        for (size_t i = 1; i < atomic.call->arguments().size(); ++i) {
          arguments.Push(s.clone.Clone(atomic.call->arguments()[i]));
        }
        return s.Call(helper, std::move(arguments));
      });
    }
    // The helpers go in front of the first function: after the buffers they read, before their
    // callers.
    const auto globals = CloneContext::GlobalList(source.Module());
    const AstNode* anchor = nullptr;
    for (const AstNode* global : globals) {
      if (IsInstanceOf<AstFunction>(global)) {
        anchor = global;
        break;
      }
    }
    // Structures are inserted ahead of the functions, because the compare-exchange helpers name
    // them as result types.
    for (const AstStruct* structure : s.result_structures) {
      if (anchor) {
        s.clone.InsertBefore(globals, anchor, static_cast<const AstNode*>(structure));
      } else {
        s.b.Module().AddTypeDecl(structure);
      }
    }
    for (const AstFunction* helper : s.helper_functions) {
      if (anchor) {
        s.clone.InsertBefore(globals, anchor, static_cast<const AstNode*>(helper));
      } else {
        s.b.Module().AddFunction(helper);
      }
    }
    // The copy comes last: replacements and insertions take effect only if they are registered on
    // the clone context before it runs.
    s.clone.CloneModule(source.Module());
    return ResolveTransformResult(std::move(s.b));
  };
  return ScanNodesThenRewrite(source, collect, rewrite);
}

}  // namespace shc

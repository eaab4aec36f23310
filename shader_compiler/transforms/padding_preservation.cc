/*
 * Keeps padding bytes in storage buffers intact when a whole composite value is stored. Apply
 * first collects the assignments whose target is a padded type in storage memory, then replaces
 * them during the clone. MakePaddingPreservingAssignment picks between a plain assignment and a
 * call, and CopyFunction generates the called function; the two recurse into each other until they
 * reach parts without padding. PaddingState carries the cache that gives each type one copy
 * function.
 */
#include "shader_compiler/transforms/padding_preservation.h"

#include <unordered_map>
#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

// Works from layout alone: a gap may lie between elements or columns, between members, after the
// last member, or inside a nested type. Scalars and vectors end at the final false, so a lone
// `vec3<f32>` counts as unpadded.
bool TypeHasPadding(const ShaderType* type) {
  if (!type) return false;
  if (const auto* array = CastTo<ArrayType>(type)) {
    const ShaderType* element = array->element();
    // A `vec3<f32>` element has size 12 and alignment 16, and 12 % 16 is not 0, so four bytes
    // follow each element. The stride test catches a stride wider than the element.
    if (element->Size() % element->Align() != 0 || array->stride() > element->Size()) return true;
    return TypeHasPadding(element);
  }
  if (const auto* matrix = CastTo<MatrixType>(type); matrix && IsExactClass<MatrixType>(type)) {
    const ShaderType* column = matrix->column_type();
    // The columns of `mat3x3<f32>` are 12 bytes aligned to 16, hence padded; those of
    // `mat2x2<f32>` are 8 and 8, hence not.
    if (column->Align() > column->Size()) return true;
    return TypeHasPadding(column);
  }
  if (const auto* structure = CastTo<StructType>(type)) {
    // End of the bytes covered so far; the members must come in offset order. With an f32 at 0 and
    // a `vec3<f32>` at 16, running is 4 when the second member is reached, and 16 > 4 is a gap.
    uint32_t running = 0;
    for (const StructTypeMember* member : structure->members()) {
      if (member->offset() > running) return true;
      if (TypeHasPadding(member->type())) return true;
      running = member->offset() + member->type()->Size();
    }
    // Tail padding: a structure holding one `vec3<f32>` covers 12 bytes of its 16.
    return running < structure->Size();
  }
  return false;
}

namespace {

struct PaddingState {
  ProgramBuilder& b;
  CloneContext& clone;
  // Keyed by type pointer, so two stores of the same type object share a function.
  std::unordered_map<const ShaderType*, Symbol> copy_functions;
};

const AstStatement* MakePaddingPreservingAssignment(PaddingState& s, const ShaderType* type,
                                                    const AstExpression* destination, const AstExpression* value);

// fn copy(dst : ptr<storage, T, read_write>, value : T) { ... }
Symbol CopyFunction(PaddingState& s, const ShaderType* type) {
  // Returns the name of the function for `type`, building it on first use. Functions for nested
  // padded types are added to the module while this body is being built, ahead of this one.
  if (const auto found = s.copy_functions.find(type); found != s.copy_functions.end()) return found->second;
  ProgramBuilder& b = s.b;
  const Symbol name = b.Symbols().NewUniqueSymbol("preserve_padding");
  s.copy_functions[type] = name;
  const Symbol dst = b.Symbols().NewUniqueSymbol("dst");
  const Symbol value = b.Symbols().NewUniqueSymbol("value");
  // Makes new nodes on each call, so no two statements of the body share a subtree.
  auto deref = [&]() { return b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kIndirection, NameExpression(b, dst)); };
  StatementList body;
  if (const auto* structure = CastTo<StructType>(type)) {
    for (const StructTypeMember* member : structure->members()) {
      const Symbol m = b.Symbols().RegisterSymbol(SymbolName(member->name()));
      body.Push(MakePaddingPreservingAssignment(
          s, member->type(), b.Create<AstMemberAccessorExpression>(Source{}, deref(), MakeIdentifier(b, m)),
          b.Create<AstMemberAccessorExpression>(Source{}, NameExpression(b, value), MakeIdentifier(b, m))));
    }
  } else {
    // Arrays element by element, matrices column by column.
    const auto* array = CastTo<ArrayType>(type);
    const auto* matrix = CastTo<MatrixType>(type);
    // WGSL assigns constructible values only, so an array that gets here has a constant element
    // count.
    const uint32_t count = array ? array->ConstantCount().value_or(0) : matrix->columns();
    const ShaderType* element = array ? array->element() : matrix->column_type();
    const Symbol i = b.Symbols().NewUniqueSymbol("i");
    auto index = [&]() { return NameExpression(b, i); };
    // For `mat3x3<f32>` the loop runs i from 0u while i < 3u and does `(*dst)[i] = value[i]`. Each
    // step writes a 12-byte column and skips the four bytes after it. If the element is itself
    // padded, the loop body is a call of that element's copy function.
    const AstStatement* copy = MakePaddingPreservingAssignment(
        s, element, b.Create<AstIndexAccessorExpression>(Source{}, deref(), index()),
        b.Create<AstIndexAccessorExpression>(Source{}, NameExpression(b, value), index()));
    const auto u32 = [&](uint32_t v) { return b.Create<AstIntLiteral>(Source{}, v, IntSuffix::kU); };
    body.Push(b.Create<AstForLoopStatement>(
        Source{}, MakeDeclStatement(b, MakeVar(b, i, b.Expr(Source{}, "u32"), u32(0))),
        b.Create<AstBinaryExpression>(Source{}, BinaryOp::kLessThan, index(), u32(count)),
        b.Create<AstIncrementDecrementStatement>(Source{}, index(), true), MakeBlock(b, StatementList{copy}),
        AttributeList{}));
  }
  AttributeList dst_attributes;
  // A pointer into storage memory, to any part of a buffer.
  dst_attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kAddressSpace));
  dst_attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kPointerArgumentRoot));
  const auto* pointer = b.TemplatedIdent(
      Source{}, "ptr", ExpressionList{b.Expr(Source{}, "storage"), TypeExpressionFor(s.clone, type), b.Expr(Source{}, "read_write")});
  ParameterList parameters;
  parameters.Push(b.Create<AstParameter>(Source{}, MakeIdentifier(b, dst), b.Expr(pointer), std::move(dst_attributes)));
  // Passed by value, so the right-hand side is evaluated once, at the call, however many parts are
  // copied.
  parameters.Push(b.Create<AstParameter>(Source{}, MakeIdentifier(b, value), TypeExpressionFor(s.clone, type), AttributeList{}));
  b.Module().AddFunction(b.Create<AstFunction>(Source{}, MakeIdentifier(b, name), std::move(parameters), nullptr,
                                               MakeBlock(b, std::move(body)), AttributeList{}, AttributeList{}));
  return name;
}

const AstStatement* MakePaddingPreservingAssignment(PaddingState& s, const ShaderType* type,
                                                    const AstExpression* destination, const AstExpression* value) {
  // The matrix test is for the exact class, as in TypeHasPadding; a composite without gaps is
  // still stored with one assignment.
  const bool composite = IsInstanceOf<ArrayType>(type) || IsExactClass<MatrixType>(type) || IsInstanceOf<StructType>(type);
  if (!composite || !TypeHasPadding(type)) return s.b.Create<AstAssignmentStatement>(Source{}, destination, value);
  const Symbol function = CopyFunction(s, type);
  const AstExpression* address = s.b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kAddressOf, destination);
  return s.b.Create<AstCallStatement>(
      Source{}, s.b.Create<AstCallExpression>(Source{}, NameExpression(s.b, function), ExpressionList{address, value}));
}

}  // namespace

TransformResult PaddingPreservation::Apply(const ShaderProgram& source, const TransformDataSet&, TransformDataSet&) const {
  const SemanticTable& semantics = source.Semantics();
  std::unordered_set<const AstNode*> stores;
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const auto* a = CastTo<AstAssignmentStatement>(source.NodeAt(i));
    // Classes derived from the plain assignment are passed over, and a phony target has no memory
    // to preserve.
    if (!a || !IsExactClass<AstAssignmentStatement>(a) || IsInstanceOf<AstPhonyExpression>(a->lhs())) continue;
    const auto* lhs = semantics.GetAs<SemanticValueExpression>(a->lhs());
    const auto* reference = lhs ? CastTo<ReferenceType>(lhs->type) : nullptr;
    if (reference && reference->address_space() == AddressSpace::kStorage && TypeHasPadding(reference->store_type())) {
      stores.insert(a);
    }
  }
  if (stores.empty()) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  PaddingState state{destination, clone, {}};
  AddReplaceRule<AstAssignmentStatement>(clone, [&state, &stores, &semantics](const AstAssignmentStatement* a) -> const AstNode* {
    // Null leaves the assignment to the ordinary clone.
    if (!stores.count(a)) return nullptr;
    // No null check is needed: a statement enters `stores` only after its target was found to have
    // this semantic node and a reference type.
    const ShaderType* type = TypeManager::UnwrapReference(semantics.GetAs<SemanticValueExpression>(a->lhs())->type);
    const AstExpression* value = state.clone.Clone(a->rhs());
    const AstExpression* target = state.clone.Clone(a->lhs());
    return MakePaddingPreservingAssignment(state, type, target, value);
  });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc

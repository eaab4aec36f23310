/*
 * Replaces calls to `arrayLength` with arithmetic on a buffer size read from a uniform buffer that
 * the pass adds to the module. It first looks for the builtin among those the functions call, then
 * walks the nodes and records the buffer's size slot, the array's offset and its stride for each
 * call it can rewrite. From these records it declares the uniform and registers one replacement
 * per call. The replacements have to be registered before the module is cloned at the end, since
 * cloning is what builds the new program. The slots that the rewritten calls read are handed back
 * as an output.
 */
#include "shader_compiler/transforms/runtime_length_from_uniform.h"

#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/sem/semantic_table.h"
#include "shader_compiler/transforms/back_end_layouts.h"

namespace shc {

namespace {

struct LengthCall {
  const AstCallExpression* call;
  // Counts single u32 values, not vec4s; it is split into a vector and a component when the read
  // is built.
  uint32_t size_index;
  uint32_t offset;  // of the array in its buffer
  uint32_t stride;
};

// False for a call whose target is not a builtin, as the lookup then gives null.
bool IsArrayLength(const SemanticCall* call) {
  const auto* fn = BuiltinTargetOf(call);
  return fn && static_cast<BuiltinFn>(fn->builtin) == BuiltinFn::kArrayLength;
}

}  // namespace

TransformResult RuntimeLengthFromUniform::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                                TransformDataSet& outputs) const {
  // Checked before the search for calls, so a missing configuration is reported even for a program
  // that never asks for an array length.
  const auto* config = FindTransformInput<RuntimeLengthFromUniformConfig>(inputs);
  if (!config) return MissingTransformConfiguration("RuntimeLengthFromUniform", "RuntimeLengthFromUniformConfig");
  const SemanticTable& semantics = source.Semantics();
  bool any = false;
  for (const AstFunction* f : source.Module().functions()) {
    const auto* sf = semantics.GetAs<SemanticFunction>(f);
    if (!sf) continue;
    for (const SemanticBuiltinFn* fn : sf->called_builtins) {
      any = any || static_cast<BuiltinFn>(fn->builtin) == BuiltinFn::kArrayLength;
    }
  }
  if (!any) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  // Done before new names are made, so that the unique symbols below cannot clash with names from
  // the source.
  clone.CloneSymbolsOf(source.Symbols());
  std::vector<LengthCall> calls;
  uint32_t largest = 0;
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const auto* c = CastTo<AstCallExpression>(source.NodeAt(i));
    const SemanticCall* call = c ? SemanticCallOf(semantics, c) : nullptr;
    if (!call || !IsArrayLength(call)) continue;
    // A call that stands as its own statement has its result dropped. The whole statement goes,
    // because the division that replaces other calls is an expression and cannot stand as a
    // statement.
    if (const auto* statement = call->statement ? CastTo<AstCallStatement>(call->statement->declaration) : nullptr;
        statement && statement->call() == c) {
      const auto* block = call->statement->parent ? CastTo<AstBlockStatement>(call->statement->parent->declaration) : nullptr;
      if (block) clone.Remove(block->statements(), statement);
      continue;
    }
    // Only `&buffer` and `&buffer.member` are understood. A pointer held in a `let` or received as
    // a parameter must have been replaced by its address expression beforehand, or it ends in the
    // internal error below.
    const auto* address = c->arguments().empty() ? nullptr : CastTo<AstUnaryOpExpression>(c->arguments()[0]);
    const AstExpression* operand = address && address->op() == UnaryOp::kAddressOf ? address->operand() : nullptr;
    // Stays 0 when the buffer variable is itself the array.
    uint32_t offset = 0;
    if (const auto* member = CastTo<AstMemberAccessorExpression>(operand)) {
      const auto* access = semantics.GetAs<SemanticStructMemberAccess>(member);
      if (access && access->member) offset = access->member->member->offset();
      operand = member->object();
    }
    const auto* user = operand ? semantics.GetAs<SemanticVariableUser>(operand) : nullptr;
    if (!user || !IsExactClass<SemanticVariableUser>(user)) {
      SHC_ICE() << "the argument of arrayLength is not the address of a module-scope buffer or of its member";
      continue;
    }
    const auto* variable = CastTo<SemanticGlobalVariable>(user->variable);
    if (!variable) {
      SHC_ICE() << "arrayLength of a non-module-scope buffer";
      continue;
    }
    // A buffer with no binding point, or with none listed in the configuration, keeps its
    // `arrayLength` call.
    if (!variable->binding_point) continue;
    const auto found = config->size_index_by_binding.find(*variable->binding_point);
    if (found == config->size_index_by_binding.end()) continue;
    // The stride comes from the type the argument points to, since the variable's own type may be
    // the enclosing struct.
    const auto* array = CastTo<ArrayType>(TypeManager::UnwrapReference(
        CastTo<PointerType>(call->arguments[0]->type) ? CastTo<PointerType>(call->arguments[0]->type)->store_type()
                                                      : nullptr));
    if (!array) continue;
    // The highest slot in use decides how many vec4s the uniform array gets.
    largest = std::max(largest, found->second);
    calls.push_back({c, found->second, offset, array->stride()});
  }
  std::set<uint32_t> used;
  if (!calls.empty()) {
    ProgramBuilder& b = destination;
    const Symbol structure = b.Symbols().NewUniqueSymbol("ArrayLengths");
    const auto* vector_type = b.TemplatedIdent(Source{}, "vec4", ExpressionList{b.Expr(Source{}, "u32")});
    const auto* array_type = b.TemplatedIdent(
        Source{}, "array",
        ExpressionList{b.Expr(vector_type),
                       b.Create<AstIntLiteral>(Source{}, ArrayLengthsVectorCount(largest), IntSuffix::kU)});
    StructMemberList members;
    members.Push(b.Create<AstStructMember>(Source{}, b.Ident(Source{}, kArrayLengthsMember), b.Expr(array_type),
                                           AttributeList{}));
    b.Module().AddTypeDecl(b.Create<AstStruct>(Source{}, MakeIdentifier(b, structure), std::move(members), AttributeList{}));
    const Symbol buffer = b.Symbols().NewUniqueSymbol("array_lengths");
    AttributeList attributes = BindingAttributes(b, config->size_buffer.group, config->size_buffer.binding);
    // Lets the configured binding point coincide with one that the module already uses.
    attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kBindingPointCollision));
    b.Module().AddGlobalVariable(b.Create<AstVar>(Source{}, MakeIdentifier(b, buffer), NameExpression(b, structure),
                                                  b.Expr(Source{}, "uniform"), nullptr, nullptr, std::move(attributes)));
    for (const LengthCall& l : calls) {
      // Collected here rather than in the callback, so the set is complete before it is moved into
      // the outputs, whenever the callback runs.
      used.insert(l.size_index);
      clone.Replace(l.call, [&b, buffer, l]() -> const AstNode* {
        const auto u32 = [&b](uint32_t v) { return b.Create<AstIntLiteral>(Source{}, v, IntSuffix::kU); };
        const AstExpression* sizes =
            b.Create<AstMemberAccessorExpression>(Source{}, NameExpression(b, buffer), b.Ident(Source{}, kArrayLengthsMember));
        // Four sizes share a vec4: slot 6 is read from vector 1, component 2.
        const AstExpression* size = b.Create<AstIndexAccessorExpression>(
            Source{}, b.Create<AstIndexAccessorExpression>(Source{}, sizes, u32(l.size_index / 4)), u32(l.size_index % 4));
        // The slot holds the size of the whole buffer in bytes, so whatever precedes the array is
        // taken off first. With 80 bytes, offset 16 and stride 8 the result is (80 - 16) / 8 = 8
        // elements; the u32 division drops a partial element at the end.
        const AstExpression* bytes =
            l.offset ? b.Create<AstBinaryExpression>(Source{}, BinaryOp::kSubtract, size, u32(l.offset)) : size;
        return b.Create<AstBinaryExpression>(Source{}, BinaryOp::kDivide, bytes, u32(l.stride));
      });
    }
  }
  outputs.Emplace<RuntimeLengthFromUniformResult>(std::move(used));
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc

/*
 * Gives buffer variables block-marked structures in two phases. Apply first gathers the buffer
 * variables and lets StructsUsedOtherwise find the structures that must keep their plain
 * declaration. It then registers insertions and replacements with a CloneContext, and the closing
 * CloneModule carries them out while copying the source, which is only read, into a new program. A
 * set of marked declarations and a map of wrappers by store type make buffers of one type share
 * one block structure.
 */
#include "shader_compiler/transforms/buffer_block_wrapping.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

// The bit mask in StructsUsedOtherwise names the same three address spaces, so a change to one
// needs the same change to the other.
bool IsBufferSpace(AddressSpace space) {
  return space == AddressSpace::kUniform || space == AddressSpace::kStorage || space == AddressSpace::kPushConstant;
}

// Structures the program uses other than as a buffer's whole store type: as a value, inside
// another type, in another address space or at an entry point's interface. Those keep their plain
// declaration and their buffers get a wrapper.
std::unordered_set<const StructType*> StructsUsedOtherwise(const ShaderProgram& source) {
  std::unordered_set<const StructType*> used;
  // Strips array levels, however deep, and records the structure beneath: array<array<S, 4>, 2>
  // adds S. A type that ends in anything else adds nothing.
  auto add_nested = [&](const ShaderType* type) {
    while (const auto* array = CastTo<ArrayType>(type)) type = array->element();
    if (const auto* s = CastTo<StructType>(type)) used.insert(s);
  };
  const SemanticTable& semantics = source.Semantics();
  for (const AstTypeDecl* declaration : source.Module().type_decls()) {
    const auto* s = semantics.GetAs<SemanticStruct>(declaration);
    if (!s) continue;
    // Being a member is enough to rule out marking in place, even when both structures occur only
    // in buffers: for Outer { a: array<Inner, 4> } this loop adds Inner but not Outer.
    for (const StructTypeMember* member : s->type->members()) add_nested(member->type());
    // address_spaces holds one bit per AddressSpace value, so a bit left after masking these three
    // off means a use outside buffers.
    const uint32_t buffer_bits = (1u << static_cast<uint32_t>(AddressSpace::kUniform)) |
                                 (1u << static_cast<uint32_t>(AddressSpace::kStorage)) |
                                 (1u << static_cast<uint32_t>(AddressSpace::kPushConstant));
    if ((s->address_spaces & ~buffer_bits) != 0 || s->pipeline_io_usage != 0) used.insert(s->type);
  }
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const auto* e = semantics.GetAs<SemanticValueExpression>(source.NodeAt(i));
    if (!e || !e->type) continue;
    // A whole structure loaded, passed or made as a value needs its plain declaration.
    if (const auto* s = CastTo<StructType>(e->type)) used.insert(s);
    // The test above sees no structure in a reference, so reading buf.x does not count against the
    // type of buf. Arrays are looked up through references, so naming a buffer of type array<S>
    // already adds S.
    if (const auto* array = CastTo<ArrayType>(TypeManager::UnwrapReference(e->type))) add_nested(array);
    if (const auto* pointer = CastTo<PointerType>(e->type)) {
      if (!IsBufferSpace(pointer->address_space())) add_nested(pointer->store_type());
    }
  }
  for (const AstFunction* f : source.Module().functions()) {
    const auto* sf = semantics.GetAs<SemanticFunction>(f);
    if (!sf) continue;
    if (sf->return_type) add_nested(sf->return_type);
    for (const SemanticParameter* p : sf->parameters) add_nested(TypeManager::UnwrapReference(p->type));
  }
  return used;
}

}  // namespace

TransformResult BufferBlockWrapping::Apply(const ShaderProgram& source, const TransformDataSet&,
                                           TransformDataSet&) const {
  const SemanticTable& semantics = source.Semantics();
  std::vector<const SemanticGlobalVariable*> buffers;
  for (const AstVariable* v : source.Module().global_variables()) {
    const auto* sv = semantics.GetAs<SemanticGlobalVariable>(v);
    if (sv && IsExactClass<AstVar>(v) && IsBufferSpace(sv->address_space)) buffers.push_back(sv);
  }
  if (buffers.empty()) return TransformResult::Skip();
  const std::unordered_set<const StructType*> used_otherwise = StructsUsedOtherwise(source);
  std::unordered_map<const StructType*, const AstStruct*> declarations;
  for (const AstTypeDecl* declaration : source.Module().type_decls()) {
    if (const auto* s = semantics.GetAs<SemanticStruct>(declaration)) declarations[s->type] = s->declaration;
  }

  ProgramBuilder destination;
  CloneContext clone(&destination);
  // The source's symbols go in before any new name is made, so that NewUniqueSymbol can steer
  // clear of them.
  clone.CloneSymbolsOf(source.Symbols());
  const auto globals = CloneContext::GlobalList(source.Module());
  std::unordered_set<const AstStruct*> marked;
  std::unordered_map<const ShaderType*, Symbol> wrappers;
  const Symbol member = destination.Symbols().RegisterSymbol(kBufferBlockMember);
  for (const SemanticGlobalVariable* sv : buffers) {
    const ShaderType* store = TypeManager::UnwrapReference(sv->type);
    if (const auto* s = CastTo<StructType>(store); s && !used_otherwise.count(s) && declarations.count(s)) {
      const AstStruct* declaration = declarations[s];
      // One mark however many buffers share the structure.
      if (marked.insert(declaration).second) {
        clone.InsertBack(declaration->attributes(), [&destination]() -> const AstNode* {
          return destination.Create<AstBufferBlockAttribute>(Source{});
        });
      }
      continue;
    }
    // The first buffer of a store type names the wrapper and later ones reuse it. A variable data
    // of type array<f32> gives data_block { inner: array<f32> }, and a second array<f32> buffer is
    // declared as data_block too.
    auto found = wrappers.find(store);
    if (found == wrappers.end()) {
      const Symbol name = destination.Symbols().NewUniqueSymbol(
          std::string(SymbolName(sv->declaration->name()->symbol())) + kBufferBlockSuffix);
      StructMemberList members;
      members.Push(destination.Create<AstStructMember>(Source{}, destination.Create<AstIdentifier>(Source{}, member),
                                                       TypeExpressionFor(clone, store), AttributeList{}));
      AttributeList attributes;
      attributes.Push(destination.Create<AstBufferBlockAttribute>(Source{}));
      const AstStruct* wrapper = destination.Create<AstStruct>(
          Source{}, destination.Create<AstIdentifier>(Source{}, name), std::move(members), std::move(attributes));
      clone.InsertBefore(globals, sv->declaration, wrapper);
      found = wrappers.emplace(store, name).first;
    }
    const Symbol wrapper_name = found->second;
    if (sv->declaration->type()) {
      clone.ReplaceNode(sv->declaration->type(),
                        destination.Expr(destination.Create<AstIdentifier>(Source{}, wrapper_name)));
    }
    const Symbol variable_name = clone.CloneSymbol(sv->declaration->name()->symbol());
    // Each use becomes variable.inner. The access is built on a new identifier, not on a clone of
    // the use, because the use is the very node being replaced.
    for (const SemanticVariableUser* user : sv->users) {
      const AstExpression* access = destination.Create<AstMemberAccessorExpression>(
          user->declaration->packed_source(),
          destination.Expr(destination.Create<AstIdentifier>(user->declaration->packed_source(), variable_name)),
          destination.Create<AstIdentifier>(Source{}, member));
      clone.ReplaceNode(user->declaration, access);
    }
  }
  // Must come after the registrations above, since the copy is what applies them.
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc

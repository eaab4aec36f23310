/*
 * Renames local variables and parameters whose semantic node records a shadowed declaration,
 * together with the expressions that refer to them. Apply registers a replacement for each such
 * declaration and one for identifier expressions; they run later, when CloneModule copies the
 * program. Both sides share the `renames` map: RenameShadowingDeclaration fills it when a
 * declaration is copied, and uses look it up afterwards. This relies on a local being copied
 * before its uses, as WGSL declares locals before they are used.
 */
#include "shader_compiler/transforms/shadowed_name_renaming.h"

#include <unordered_map>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/statement_makers.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

const AstNode* RenameShadowingDeclaration(ProgramBuilder& b, CloneContext& clone,
                                          std::unordered_map<const SemanticVariable*, Symbol>& renames,
                                          const SemanticVariable* v) {
  const AstVariable* d = v->declaration;
  if (!d) {
    SHC_ICE() << "missing node: a shadowing variable without declaration";
    return nullptr;
  }
  const Symbol name = b.Symbols().NewUniqueSymbol(SymbolName(d->name()->symbol()));
  // The key is the variable and not its spelling. In `let a = a;` the initializer refers to the
  // outer variable, so this entry does not affect it, and the result has the form `let a_1 = a;`.
  renames[v] = name;
  const AstIdentifier* identifier = MakeIdentifier(b, name);
  const AstExpression* type = d->type() ? clone.Clone(d->type()) : nullptr;
  const AstExpression* initializer = d->initializer() ? clone.Clone(d->initializer()) : nullptr;
  AttributeList attributes;
  for (const AstAttribute* a : d->attributes()) attributes.Push(clone.Clone(a));
  // The node is built anew by kind because the kinds carry different parts; only a var has an
  // address space and an access mode to copy.
  if (const auto* var = CastTo<AstVar>(d)) {
    return b.Create<AstVar>(d->packed_source(), identifier, type, var->address_space() ? clone.Clone(var->address_space()) : nullptr,
                            var->access() ? clone.Clone(var->access()) : nullptr, initializer, std::move(attributes));
  }
  if (IsExactClass<AstLet>(d)) return b.Create<AstLet>(d->packed_source(), identifier, type, initializer);
  if (IsExactClass<AstConst>(d)) return b.Create<AstConst>(d->packed_source(), identifier, type, initializer, std::move(attributes));
  if (IsExactClass<AstParameter>(d)) return b.Create<AstParameter>(d->packed_source(), identifier, type, std::move(attributes));
  SHC_ICE() << "unexpected shadowing declaration " << d->ClassName();
  return nullptr;
}

}  // namespace

TransformResult ShadowedNameRenaming::Apply(const ShaderProgram& source, const TransformDataSet&, TransformDataSet&) const {
  const SemanticTable& semantics = source.Semantics();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  std::unordered_map<const SemanticVariable*, Symbol> renames;
  bool any = false;
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const auto* declaration = CastTo<AstVariable>(source.NodeAt(i));
    if (!declaration) continue;
    const SemanticNode* node = semantics.Get(declaration);
    const SemanticVariable* shadowing = nullptr;
    if (const auto* local = CastTo<SemanticLocalVariable>(node); local && local->shadows) shadowing = local;
    if (const auto* parameter = CastTo<SemanticParameter>(node); parameter && parameter->shadows) shadowing = parameter;
    if (!shadowing) continue;
    // `shadowing` is captured by value because it ends with this iteration, while the callback
    // runs during CloneModule.
    clone.Replace(declaration, [&destination, &clone, &renames, shadowing]() {
      return RenameShadowingDeclaration(destination, clone, renames, shadowing);
    });
    any = true;
  }
  if (!any) return TransformResult::Skip();
  clone.ReplaceAll<AstIdentifierExpression>([&semantics, &renames, &destination](const AstIdentifierExpression* e) -> const AstNode* {
    const auto* value = semantics.GetAs<SemanticValueExpression>(e);
    // The wrappers around a value are stripped to reach the variable it names. An identifier that
    // names no variable yields a null user and is copied as it is.
    const auto* user = value ? CastTo<SemanticVariableUser>(StripValueWrappers(value)) : nullptr;
    if (!user) return nullptr;
    const auto found = renames.find(user->variable);
    if (found == renames.end()) return nullptr;
    return MakeIdentifierExpression(destination, found->second);
  });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc

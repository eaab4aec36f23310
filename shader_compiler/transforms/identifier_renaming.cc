/*
 * Walks the node store once to collect the identifier nodes and symbol ids that must keep their
 * text, then copies the module under a rule that gives the other chosen identifiers fresh symbols.
 * Entry points and builtin variables are kept by symbol id; uses whose meaning depends on where
 * they stand are kept by node. A map from source symbol id to new symbol is filled at the first
 * meeting, so a declaration and its uses agree, and it ends up as the old-to-new record in the
 * outputs. The walk has to finish before the copy starts, because the rule only looks up its
 * results.
 */
#include "shader_compiler/transforms/identifier_renaming.h"

#include <unordered_set>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/module.h"
#include "shader_compiler/glsl_prepare/glsl_names.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

// Looks at each underscore and its right neighbour: `a_b_c` fails, `a__b` matches at index 1. A
// trailing underscore has no neighbour, and the size test keeps the read inside the view.
bool HasDoubleUnderscore(std::string_view n) {
  for (size_t at = n.find('_'); at != std::string_view::npos; at = n.find('_', at + 1)) {
    if (at + 1 < n.size() && n[at + 1] == '_') return true;
  }
  return false;
}

// The order of the tests decides. kRenameAll and kRenameNamed answer first, so
// keep_non_ascii_names has no effect on them; for the other targets that flag alone settles a
// non-ASCII name.
bool ShouldRename(std::string_view n, const RenameConfig& config) {
  if (config.target == kRenameAll) return true;
  if (config.target == kRenameNamed) return config.names.count(std::string(n)) != 0;
  if (!IsAsciiText(n)) return !config.keep_non_ascii_names;
  if (config.target == kGlslReserved) {
    return IsReservedGlslWord(n) || (n.size() > 2 && n.substr(0, 3) == "gl_") || HasDoubleUnderscore(n);
  }
  return true;
}

const ShaderType* UnwrapReference(const ShaderType* type) {
  if (const auto* reference = CastTo<ReferenceType>(type)) return reference->store_type();
  return type;
}

}  // namespace

// The cast matters where char is signed: a byte such as 0xC3 would compare as negative and pass
// for ASCII. Empty text counts as ASCII.
bool IsAsciiText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

TransformResult IdentifierRenaming::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                          TransformDataSet& outputs) const {
  const SemanticTable& semantics = source.Semantics();
  // A type or constructor name outside this set was not declared by the module, so it has to keep
  // its text.
  std::unordered_set<uint32_t> user_types;
  for (const AstTypeDecl* declaration : source.Module().type_decls()) user_types.insert(declaration->name()->symbol().id);
  const auto user_type = [&user_types](const AstIdentifier* i) { return user_types.count(i->symbol().id) != 0; };

  // The interface lowering's GLSL built-in variables (gl_Position, ...) are GLSL's own names, and
  // callers know entry points by name (the writer names them main).
  std::unordered_set<uint32_t> builtin_variables;
  for (const AstFunction* function : source.Module().functions()) {
    if (function->Stage()) builtin_variables.insert(function->name()->symbol().id);
  }
  for (const AstVariable* variable : source.Module().global_variables()) {
    for (const AstAttribute* attribute : variable->attributes()) {
      if (attribute->Name() == "builtin") builtin_variables.insert(variable->name()->symbol().id);
    }
  }

  // Held by node, not by symbol: the `x` of a swizzle `v.x` stays while a variable also called `x`
  // can still be renamed.
  std::unordered_set<const AstIdentifier*> preserved;
  for (size_t index = 0; index < source.NodeCount(); ++index) {
    const AstNode* node = source.NodeAt(index);
    if (const auto* accessor = CastTo<AstMemberAccessorExpression>(node)) {
      const auto* value = semantics.GetAs<SemanticValueExpression>(accessor);
      if (value && IsInstanceOf<SemanticSwizzle>(StripValueWrappers(value))) {
        preserved.insert(accessor->member());
        continue;
      }
      const auto* object = semantics.GetAs<SemanticValueExpression>(accessor->object());
      const auto* structure = object ? CastTo<StructType>(UnwrapReference(object->type)) : nullptr;
      // A structure the module does not declare brings its own member names, so an access to them
      // must stay as written.
      if (structure && user_types.count(structure->name().id) == 0) preserved.insert(accessor->member());
    } else if (const auto* call = CastTo<AstCallExpression>(node)) {
      const auto* value = semantics.GetAs<SemanticValueExpression>(call);
      const auto* sem_call = value ? CastTo<SemanticCall>(StripValueWrappers(value)) : nullptr;
      if (!sem_call || !sem_call->target) continue;
      const AstIdentifier* target = call->target()->identifier();
      // A call of a user function matches neither branch, so its name changes together with the
      // declaration.
      if (IsInstanceOf<SemanticBuiltinFn>(sem_call->target)) {
        preserved.insert(target);
      } else if ((IsInstanceOf<SemanticValueConstructor>(sem_call->target) || IsInstanceOf<SemanticValueConversion>(sem_call->target)) &&
                 !user_type(target)) {
        preserved.insert(target);
      }
    } else if (const auto* expression = CastTo<AstIdentifierExpression>(node)) {
      const SemanticNode* sem = semantics.Get(expression);
      if (IsInstanceOf<SemanticEnumerantExpression>(sem)) {
        preserved.insert(expression->identifier());
      } else if (IsInstanceOf<SemanticTypeExpression>(sem) && !user_type(expression->identifier())) {
        preserved.insert(expression->identifier());
      }
    }
  }

  RenameConfig config;
  if (const auto* given = FindTransformInput<RenameConfig>(inputs)) config = *given;

  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  // Kept names keep their text; generated ones avoid every name of the source.
  clone.CloneSymbolsOf(source.Symbols());
  // Source name id -> (source name, its new name).
  std::unordered_map<uint32_t, std::pair<Symbol, Symbol>> renames;
  // Returning null leaves the node to the ordinary copy. The rule works on locals by reference, so
  // they have to live until CloneModule is done.
  clone.ReplaceAll<AstIdentifier>([&](const AstIdentifier* i) -> const AstNode* {
    if (preserved.count(i) || builtin_variables.count(i->symbol().id)) return nullptr;
    if (!ShouldRename(SymbolName(i->symbol()), config)) return nullptr;
    auto found = renames.find(i->symbol().id);
    if (found == renames.end()) {
      const std::string base = config.target == kRenameNamed ? std::string(SymbolName(i->symbol())) : std::string();
      found = renames.emplace(i->symbol().id, std::pair{i->symbol(), destination.Symbols().NewUniqueSymbol(base)}).first;
    }
    // A templated identifier has to stay templated. Its arguments are cloned through the same
    // context, so names inside them are renamed too; a plain AstIdentifier would lose them.
    if (const auto* templated = CastTo<AstTemplatedIdentifier>(i)) {
      ExpressionList arguments;
      for (const AstExpression* argument : templated->arguments()) arguments.Push(clone.Clone(argument));
      return destination.Create<AstTemplatedIdentifier>(i->packed_source(), found->second.second, std::move(arguments));
    }
    return destination.Create<AstIdentifier>(i->packed_source(), found->second.second);
  });
  clone.CloneModule(source.Module());

  // Filled after CloneModule, because `renames` grows only while identifiers are copied, and
  // before `destination`, whose table made the new symbols, is moved away.
  auto* data = outputs.Emplace<RenameData>();
  for (const auto& [id, names] : renames) {
    data->remappings.emplace(SymbolName(names.first), SymbolName(names.second));
  }
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc

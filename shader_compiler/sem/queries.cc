/*
 * Answers questions about a resolved program by reading its semantic nodes and changing none of
 * them. The resource queries walk a function's transitively referenced globals in stored order;
 * those that need a binding point share one filtering walk and differ only in the predicate they
 * pass, while the two builtin queries read declaration attributes instead. The severity query
 * starts from a syntax node's semantic node and searches outwards through statements, function and
 * module until a level sets the rule. Results point at existing variables and attributes, so they
 * must not outlive the program they were taken from.
 */
#include "shader_compiler/sem/queries.h"

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"

namespace shc {

const SemanticValueExpression* StripValueWrappers(const SemanticValueExpression* expression) {
  // Wrappers can nest in either order, so each pass peels one layer and tests again. A
  // materialization around a load around a use of `x` takes two passes and returns the use of `x`.
  for (;;) {
    if (const auto* load = CastTo<SemanticLoad>(expression)) {
      expression = load->reference;
    } else if (const auto* materialized = CastTo<SemanticMaterialize>(expression)) {
      expression = materialized->expression;
    } else {
      return expression;
    }
  }
}

const SemanticVariable* VariableNamedBy(const SemanticValueExpression* expression) {
  const auto* user = CastTo<SemanticVariableUser>(StripValueWrappers(expression));
  return user ? user->variable : nullptr;
}

namespace {

// Walks the variables the function uses, first use first, and keeps those `wanted` accepts
// (given the variable and its type without reference) that have a binding point.
template <typename Wanted>
BoundVariables BoundWhere(const SemanticFunction& function, Wanted&& wanted) {
  BoundVariables out;
  for (const SemanticGlobalVariable* variable : function.transitively_referenced_globals) {
    // The binding point is dereferenced below, so variables without one must be dropped here,
    // before the predicate sees them.
    if (!variable || !variable->binding_point) continue;
    if (wanted(*variable, TypeManager::UnwrapReference(variable->type))) {
      out.emplace_back(variable, *variable->binding_point);
    }
  }
  return out;
}

// Runtime counterpart of a class test for when the class is known only as a value. It climbs the
// base chain comparing addresses, so it relies on each class having a single ClassInfo object. A
// null type belongs to no class.
bool IsOfClass(const ShaderType* type, const ClassInfo& type_class) {
  if (!type) return false;
  for (const ClassInfo* c = type->class_info(); c; c = c->base) {
    if (c == &type_class) return true;
  }
  return false;
}

// A rule's setting in one severity list; none when absent.
std::optional<RuleSeverity> Lookup(const RuleSeverities* severities, const DiagnosticRuleName& rule) {
  // A missing list counts the same as a list without the rule, so the caller simply moves on to
  // the next level out.
  if (!severities) return std::nullopt;
  for (const DiagnosticControl& control : *severities) {
    if (control.rule_name == rule) return control.severity;
  }
  return std::nullopt;
}

}  // namespace

BoundVariables ReferencedUniformBuffers(const SemanticFunction& function) {
  return BoundWhere(function, [](const SemanticGlobalVariable& v, const ShaderType*) {
    return v.address_space == AddressSpace::kUniform;
  });
}

BoundVariables ReferencedStorageBuffers(const SemanticFunction& function) {
  return BoundWhere(function, [](const SemanticGlobalVariable& v, const ShaderType*) {
    return v.address_space == AddressSpace::kStorage;
  });
}

std::vector<std::pair<const SemanticGlobalVariable*, const AstBuiltinAttribute*>> ReferencedBuiltinVariables(
    const SemanticFunction& function) {
  std::vector<std::pair<const SemanticGlobalVariable*, const AstBuiltinAttribute*>> out;
  for (const SemanticGlobalVariable* variable : function.transitively_referenced_globals) {
    // Builtins are found through attributes, so a declaration is required here but a binding point
    // is not.
    if (!variable || !variable->declaration) continue;
    for (const AstAttribute* attribute : variable->declaration->attributes()) {
      if (IsExactClass<AstBuiltinAttribute>(attribute)) {
        // The scan goes on after a match: a variable with two builtin attributes gives two pairs.
        out.emplace_back(variable, static_cast<const AstBuiltinAttribute*>(attribute));
      }
    }
  }
  return out;
}

void CollectReferencedBuiltinVariables(const SemanticFunction& function, ReferencedBuiltinList& out) {
  // Clearing keeps the vector's capacity, so a caller can pass the same list for many functions
  // without allocating each time.
  out.clear();
  for (const SemanticGlobalVariable* variable : function.transitively_referenced_globals) {
    if (!variable || !variable->declaration) continue;
    for (const AstAttribute* attribute : variable->declaration->attributes()) {
      if (IsExactClass<AstBuiltinAttribute>(attribute)) {
        out.emplace_back(variable, static_cast<const AstBuiltinAttribute*>(attribute));
        // Leaves only the attribute loop, which limits a variable to one pair per visit; the walk
        // continues with the next variable.
        break;
      }
    }
  }
}

BoundVariables ReferencedSamplers(const SemanticFunction& function, SamplerKind kind) {
  return BoundWhere(function, [kind](const SemanticGlobalVariable&, const ShaderType* type) {
    // The exact class test must come first, as it is what makes the downcast valid.
    return IsExactClass<SamplerType>(type) && static_cast<const SamplerType*>(type)->kind() == kind;
  });
}

BoundVariables ReferencedSampledTextures(const SemanticFunction& function, bool multisampled) {
  return BoundWhere(function, [multisampled](const SemanticGlobalVariable&, const ShaderType* type) {
    if (!IsInstanceOf<TextureType>(type)) return false;
    return multisampled ? IsExactClass<MultisampledTextureType>(type) : IsExactClass<SampledTextureType>(type);
  });
}

BoundVariables ReferencedVariablesOfType(const SemanticFunction& function, const ClassInfo& type_class) {
  return BoundWhere(function, [&type_class](const SemanticGlobalVariable&, const ShaderType* type) {
    // Unlike the exact tests above, this also accepts classes derived from `type_class`.
    return IsOfClass(type, type_class);
  });
}

std::optional<RuleSeverity> DiagnosticSeverityAt(const SemanticTable& table, const SemanticModule* module,
                                                 const AstNode* node, const DiagnosticRuleName& rule) {
  const SemanticNode* semantic = table.Get(node);
  const SemanticStatement* statement = nullptr;
  const SemanticFunction* function = nullptr;
  if (!semantic) {
    SHC_ICE() << "node without semantic information";
  } else if (const auto* expression = CastTo<SemanticValueExpression>(semantic)) {
    statement = expression->statement;  // null outside every function: the module's setting
  } else if (const auto* s = CastTo<SemanticStatement>(semantic)) {
    statement = s;
  } else if (IsExactClass<SemanticFunction>(semantic)) {
    function = static_cast<const SemanticFunction*>(semantic);
  }
  // The innermost setting wins. If an inner block says nothing, its parent turns the rule off and
  // the module makes it an error, the second step returns off and the module is never consulted.
  for (const SemanticStatement* s = statement; s; s = s->parent) {
    if (auto found = Lookup(s->severities.get(), rule)) return found;
    // The function is taken from the outermost statement, the one without a parent, so it becomes
    // known only once every enclosing statement has failed to set the rule.
    if (!s->parent) function = s->function;
  }
  if (function) {
    if (auto found = Lookup(function->severities.get(), rule)) return found;
  }
  if (module) {
    // Last level of the search; the first matching entry decides if a rule is listed twice.
    for (const DiagnosticControl& control : module->severities) {
      if (control.rule_name == rule) return control.severity;
    }
  }
  SHC_ICE() << "diagnostic rule '" << rule.ToString() << "' has no severity at this node";
  return std::nullopt;
}

}  // namespace shc

// Module-scope const, override and var declarations, override ids, and the single-value attribute
// evaluators (@location, @index, @binding, @group).

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

// Turns module-scope and function-scope variable declarations into semantic variables and
// evaluates the attributes that carry a single integer. Two dispatchers pick a resolver by the
// declaration's exact class; it creates the semantic node, records it in the semantic table, then
// fills in type, initializer, stage and attributes, and a validator check comes last. Failure
// travels upward as null, false or an empty optional. The resolvers share the expression
// constraint, which limits the stage an expression may be evaluated at, the stack of
// global-reference callbacks, and the registry of override ids. Explicit @id values enter that
// registry while overrides resolve, so AllocateOverrideIds must run once they are all resolved.
std::string Quoted(const AstVariable* variable) { return "'" + SymbolName(variable->name()->symbol()) + "'"; }

}  // namespace

// Pops the global-reference callback pushed for a declaration on every path.
class Resolver::GlobalReferenceScope {
 public:
  // Pushes a callback that appends each module-scope variable reported to it to
  // `variable->referenced_globals`. The callback holds the raw pointer, so the variable must
  // outlive the scope; scopes must end in reverse order of creation, because the destructor pops
  // whatever is on top.
  GlobalReferenceScope(Resolver& resolver, SemanticGlobalVariable* variable) : resolver_(&resolver) {
    resolver.global_reference_callbacks_.Push([variable](const SemanticGlobalVariable* referenced) {
      // The linear search keeps the list free of duplicates and in order of first use: references
      // a, b, a leave {a, b}.
      for (const SemanticGlobalVariable* known : variable->referenced_globals) {
        if (known == referenced) return;
      }
      variable->referenced_globals.push_back(referenced);
    });
  }
  ~GlobalReferenceScope() { resolver_->global_reference_callbacks_.Pop(); }
  // A copy would run the destructor a second time and pop a callback that belongs to an enclosing
  // declaration.
  GlobalReferenceScope(const GlobalReferenceScope&) = delete;
  GlobalReferenceScope& operator=(const GlobalReferenceScope&) = delete;

 private:
  Resolver* resolver_;
};

// Returns null if resolving or the final check fails. Even then the semantic table may hold a node
// for the declaration, since the resolvers register it before they can fail.
const SemanticVariable* Resolver::ResolveModuleVariable(const AstVariable* variable) {
  if (!MarkNodeResolved(variable->name())) return nullptr;
  const SemanticVariable* resolved = nullptr;
  if (IsExactClass<AstConst>(variable)) {
    resolved = ResolveConstDeclaration(static_cast<const AstConst*>(variable), true);
  } else if (IsExactClass<AstOverride>(variable)) {
    resolved = ResolveOverrideDeclaration(static_cast<const AstOverride*>(variable));
  } else if (IsExactClass<AstVar>(variable)) {
    resolved = ResolveVarDeclaration(static_cast<const AstVar*>(variable), true);
  } else {
    SHC_ICE() << "unexpected module-scope variable " << variable->ClassName();
    AddInternalErrorDiagnostic(std::string("unexpected module-scope variable ") + variable->ClassName(),
                               variable->source());
    return nullptr;
  }
  if (!resolved) return nullptr;
  // The cast holds because the three branches above create a SemanticGlobalVariable: two pass
  // `true` for module scope, and the override resolver creates one directly. The check runs last
  // so that it sees the finished attributes and any explicit id already in the registry.
  return validator_.CheckGlobalVariable(static_cast<const SemanticGlobalVariable*>(resolved), override_ids_) ? resolved
                                                                                                           : nullptr;
}

// Narrows a resolved expression to a value. Names of types, functions or enumerants have semantic
// nodes that are not value expressions, so callers here must be ready for null.
const SemanticValueExpression* Resolver::ResolveValueExpression(const AstExpression* expression) {
  return semantic_lookup_.AsValueExpression(ResolveExpression(expression));
}

// Accepts let, const and var; an override lands in the internal-error branch because it exists
// only at module scope. Unlike the module-scope dispatcher, this one marks the declaration node
// itself as well as its name.
const SemanticVariable* Resolver::ResolveFunctionScopeVariable(const AstVariable* variable) {
  if (!MarkNodeResolved(variable) || !MarkNodeResolved(variable->name())) return nullptr;
  const SemanticVariable* resolved = nullptr;
  if (IsExactClass<AstLet>(variable)) {
    resolved = ResolveLetDeclaration(static_cast<const AstLet*>(variable));
  } else if (IsExactClass<AstConst>(variable)) {
    resolved = ResolveConstDeclaration(static_cast<const AstConst*>(variable), false);
  } else if (IsExactClass<AstVar>(variable)) {
    resolved = ResolveVarDeclaration(static_cast<const AstVar*>(variable), false);
  } else {
    SHC_ICE() << "unexpected function-scope variable " << variable->ClassName();
    AddInternalErrorDiagnostic(std::string("unexpected function-scope variable ") + variable->ClassName(),
                               variable->source());
    return nullptr;
  }
  if (!resolved) return nullptr;
  return validator_.CheckLocalVariable(resolved) ? resolved : nullptr;
}

SemanticVariable* Resolver::MakeVariable(const AstVariable* declaration, bool module_scope) {
  SemanticVariable* variable = nullptr;
  if (module_scope) {
    variable = builder_->Semantics().Create<SemanticGlobalVariable>(declaration);
  } else {
    // A local is tied to the statement being resolved, so current_statement_ must already be set
    // to the one that declares it.
    variable = builder_->Semantics().Create<SemanticLocalVariable>(declaration, current_statement_);
  }
  // Registered before type and initializer are known, so a table lookup during or after a failed
  // resolution can find a node whose `type` is still null.
  builder_->Semantics().Set(declaration, variable);
  return variable;
}

// Marks the attributes one by one and stops at the first that is not internal. An empty list
// succeeds. `kind` is the wording used for the declaration in the error.
bool Resolver::ResolveInternalAttributes(const AstVariable* declaration, std::string_view kind) {
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!MarkNodeResolved(attribute)) return false;
    if (!IsInstanceOf<AstInternalAttribute>(attribute)) {
      ReportInvalidAttribute(attribute, kind);
      return false;
    }
  }
  return true;
}

// A let needs an initializer, while its type is optional. A written type is resolved first because
// the initializer is then materialized to it.
const SemanticVariable* Resolver::ResolveLetDeclaration(const AstLet* declaration) {
  SemanticVariable* variable = MakeVariable(declaration, false);
  variable->stage = EvaluationStage::kRuntime;
  const ShaderType* type = nullptr;
  if (declaration->type()) {
    type = ResolveTypeExpression(declaration->type());
    if (!type) return nullptr;
  }
  if (!ResolveInternalAttributes(declaration, "'let' declarations")) return nullptr;
  if (!declaration->initializer()) {
    AddErrorDiagnostic("'let' declaration must have an initializer", declaration->source());
    return nullptr;
  }
  const SemanticValueExpression* initializer =
      Load(MaterializeExpression(ResolveValueExpression(declaration->initializer()), type));
  if (!initializer) return nullptr;
  variable->initializer = initializer;
  if (!type) type = TypeManager::UnwrapReference(initializer->type);
  variable->type = type;
  if (!validator_.CheckVariableInitializer(declaration, type, initializer)) return nullptr;
  // A let has no address space of its own, so the usage is applied with kUndefined. The note after
  // a failure ties the error to this declaration.
  if (!ApplyAddressSpaceUsage(AddressSpace::kUndefined, type, declaration->source())) {
    AddNoteDiagnostic("while instantiating 'let' " + Quoted(declaration), declaration->source());
    return nullptr;
  }
  return variable;
}

const SemanticVariable* Resolver::ResolveConstDeclaration(const AstConst* declaration, bool module_scope) {
  SemanticVariable* variable = MakeVariable(declaration, module_scope);
  variable->stage = EvaluationStage::kConstant;
  // No attribute is accepted on a const, so reporting the first is enough and resolution ends
  // there.
  if (!declaration->attributes().empty()) {
    const AstAttribute* first = declaration->attributes()[0];
    if (!MarkNodeResolved(first)) return nullptr;
    ReportInvalidAttribute(first, "'const' declarations");
    return nullptr;
  }
  if (!declaration->initializer()) {
    AddErrorDiagnostic("'const' declaration must have an initializer", declaration->source());
    return nullptr;
  }
  // Stays in force until the function returns, so the written type below is resolved under the
  // constant-stage constraint as well.
  ConstraintScope constraint(expression_constraint_, {EvaluationStage::kConstant, "'const' initializer"});
  const SemanticValueExpression* initializer = ResolveValueExpression(declaration->initializer());
  if (!initializer) return nullptr;
  // Without a written type the initializer is not materialized, so `const n = 1` keeps its
  // abstract type and later uses can still convert it. With `const n : f32 = 1` the value is
  // converted first.
  const ShaderType* type = initializer->type;
  if (declaration->type()) {
    type = ResolveTypeExpression(declaration->type());
    if (!type) return nullptr;
    initializer = MaterializeExpression(initializer, type);
    if (!initializer) return nullptr;
  }
  variable->type = type;
  variable->initializer = initializer;
  // Read after any materialization, so the stored constant matches `type`. Uses of the const can
  // take their value from here.
  variable->initial_value = initializer->value;
  if (!validator_.CheckVariableInitializer(declaration, type, initializer)) return nullptr;
  if (!ApplyAddressSpaceUsage(AddressSpace::kUndefined, type, declaration->source())) {
    AddNoteDiagnostic("while instantiating 'const' " + Quoted(declaration), declaration->source());
    return nullptr;
  }
  return variable;
}

// Either a type or an initializer is required. Attributes come last, and @id is the sole kind
// accepted. An override without @id leaves here with `override_id` empty and gets its number from
// AllocateOverrideIds.
const SemanticVariable* Resolver::ResolveOverrideDeclaration(const AstOverride* declaration) {
  // Created directly instead of through MakeVariable, because an override is always global and
  // `override_id` below needs the SemanticGlobalVariable type.
  auto* variable = builder_->Semantics().Create<SemanticGlobalVariable>(declaration);
  builder_->Semantics().Set(declaration, variable);
  variable->stage = EvaluationStage::kOverride;
  // Opened before the type and kept to the end, so globals named in the type, the initializer or
  // the attributes are all recorded as references of this override.
  GlobalReferenceScope references(*this, variable);

  const ShaderType* type = nullptr;
  if (declaration->type()) {
    type = ResolveTypeExpression(declaration->type());
    if (!type) return nullptr;
  }
  if (declaration->initializer()) {
    const SemanticValueExpression* initializer = nullptr;
    {
      ConstraintScope constraint(expression_constraint_, {EvaluationStage::kOverride, "'override' initializer"});
      initializer = MaterializeExpression(ResolveValueExpression(declaration->initializer()), type);
    }
    if (!initializer) return nullptr;
    variable->initializer = initializer;
    if (!type) type = initializer->type;
    variable->type = type;
    if (!validator_.CheckVariableInitializer(declaration, type, initializer)) return nullptr;
  } else if (!type) {
    AddErrorDiagnostic("'override' declaration requires a type or initializer", declaration->source());
    return nullptr;
  } else {
    variable->type = type;
  }
  if (!ApplyAddressSpaceUsage(AddressSpace::kUndefined, type, declaration->source())) {
    AddNoteDiagnostic("while instantiating 'override' " + Quoted(declaration), declaration->source());
    return nullptr;
  }

  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!MarkNodeResolved(attribute)) return nullptr;
    if (!IsExactClass<AstIdAttribute>(attribute)) {
      ReportInvalidAttribute(attribute, "'override' declarations");
      return nullptr;
    }
    ConstraintScope constraint(expression_constraint_, {EvaluationStage::kConstant, "@id value"});
    const SemanticValueExpression* value =
        MaterializeExpression(ResolveValueExpression(static_cast<const AstIdAttribute*>(attribute)->expression()), nullptr);
    if (!value) return nullptr;
    const auto* scalar = CastTo<ScalarValue>(value->value);
    // The type test refuses values such as 1.0, and the scalar test refuses an integer expression
    // that has no constant scalar behind it.
    if (!(IsExactClass<I32Type>(value->type) || IsExactClass<U32Type>(value->type)) || !scalar) {
      AddErrorDiagnostic("@id must be an i32 or u32 value", attribute->source());
      return nullptr;
    }
    // Widening to 64 bits keeps both kinds distinct: an i32 of -1 stays negative for the next
    // check, and a u32 of 4294967295 stays positive and fails the upper bound instead.
    const int64_t id = scalar->kind() == ScalarKind::kI32 ? scalar->I32Value() : int64_t{scalar->U32Value()};
    if (id < 0) {
      AddErrorDiagnostic("@id value must be non-negative", attribute->source());
      return nullptr;
    }
    // This bound makes the narrowing to uint16_t below exact; 65536 would otherwise turn into id
    // 0.
    if (id > 65535) {
      AddErrorDiagnostic("@id value must be between 0 and 65535", attribute->source());
      return nullptr;
    }
    variable->override_id = static_cast<uint16_t>(id);
    // Makes the id visible to CheckGlobalVariable and to AllocateOverrideIds, which skips ids
    // found in this registry.
    override_ids_.Add(static_cast<uint16_t>(id), variable);
  }
  return variable;
}

// Gives overrides without @id the lowest free numbers in declaration order. All explicit ids must
// be registered beforehand, or an automatic id could equal one that is added later. Returns false
// after reporting an error.
bool Resolver::AllocateOverrideIds() {
  uint32_t next = 0;
  bool exhausted = false;
  auto too_many = [&](const AstNode* declaration) {
    AddErrorDiagnostic("number of 'override' variables exceeded the limit of 65535", declaration->source());
    return false;
  };
  for (const AstNode* declaration : builder_->Module().global_declarations()) {
    if (!IsExactClass<AstOverride>(declaration)) continue;
    auto* variable = const_cast<SemanticGlobalVariable*>(builder_->Semantics().GetAs<SemanticGlobalVariable>(declaration));
    if (!variable) {
      AddInternalErrorDiagnostic("an override declaration was not resolved", declaration->source());
      return false;
    }
    bool has_id = false;
    for (const AstAttribute* attribute : static_cast<const AstOverride*>(declaration)->attributes()) {
      has_id = has_id || IsInstanceOf<AstIdAttribute>(attribute);
    }
    if (has_id) continue;
    if (exhausted) return too_many(declaration);
    // Skips explicit ids. With 0 and 2 taken, the first two overrides without @id get 1 and 3.
    // Reaching 65535 while it is taken means no id is left.
    while (override_ids_.Contains(static_cast<uint16_t>(next))) {
      if (next == 65535) return too_many(declaration);
      ++next;
    }
    // The id is not added to the registry; automatic ids stay distinct because `next` only moves
    // upward.
    variable->override_id = static_cast<uint16_t>(next);
    // 65535 can still be handed out, but `next` must not pass it, since the cast of 65536 would
    // give 0 again. The flag delays the error until another override actually needs an id.
    if (next == 65535) {
      exhausted = true;
    } else {
      ++next;
    }
  }
  return true;
}

// Shared evaluator for attributes with one integer argument. The argument must be a constant i32
// or u32; the result is empty after any failure. The caller passes the expression separately
// because the base attribute type does not say which one it is.
std::optional<uint32_t> Resolver::EvaluateAttributeValue(const AstAttribute* attribute, const AstExpression* argument) {
  const std::string name(attribute->Name());
  // Declared before the constraint scope so that it is destroyed after it; the scope is given a
  // raw pointer into this string.
  const std::string text = "@" + name + " value";
  ConstraintScope constraint(expression_constraint_, {EvaluationStage::kConstant, text.c_str()});
  const SemanticValueExpression* value = MaterializeExpression(ResolveValueExpression(argument), nullptr);
  if (!value) return std::nullopt;
  const auto* scalar = CastTo<ScalarValue>(value->value);
  if (!(IsExactClass<I32Type>(value->type) || IsExactClass<U32Type>(value->type)) || !scalar) {
    AddErrorDiagnostic("@" + name + " must be an i32 or u32 value", attribute->source());
    return std::nullopt;
  }
  const int64_t number = scalar->kind() == ScalarKind::kI32 ? scalar->I32Value() : int64_t{scalar->U32Value()};
  if (IsExactClass<AstIndexAttribute>(attribute)) {
    // The unsigned cast covers both ends in one comparison: -1 becomes 18446744073709551615 and is
    // refused just like 2.
    if (static_cast<uint64_t>(number) >= 2) {
      AddErrorDiagnostic("@index value must be zero or one", attribute->source());
      return std::nullopt;
    }
  } else if (number < 0) {
    AddErrorDiagnostic("@" + name + " value must be non-negative", attribute->source());
    return std::nullopt;
  }
  // Both branches have refused negatives, and the source was at most 32 bits wide, so the cast
  // loses nothing.
  return static_cast<uint32_t>(number);
}

// This and the three wrappers after it only supply the attribute's own expression. The difference
// in accepted range comes from the attribute's class, which the shared evaluator tests.
std::optional<uint32_t> Resolver::EvaluateLocationAttribute(const AstLocationAttribute* attribute) {
  return EvaluateAttributeValue(attribute, attribute->expression());
}
std::optional<uint32_t> Resolver::EvaluateIndexAttribute(const AstIndexAttribute* attribute) {
  return EvaluateAttributeValue(attribute, attribute->expression());
}
std::optional<uint32_t> Resolver::EvaluateBindingAttribute(const AstBindingAttribute* attribute) {
  return EvaluateAttributeValue(attribute, attribute->expression());
}
std::optional<uint32_t> Resolver::EvaluateGroupAttribute(const AstGroupAttribute* attribute) {
  return EvaluateAttributeValue(attribute, attribute->expression());
}

// Works in a fixed order: store type, initializer, address space, access, then attributes. Later
// steps build on earlier ones: the store type can come from the initializer, the default address
// space depends on the store type, and the default access depends on the address space.
const SemanticVariable* Resolver::ResolveVarDeclaration(const AstVar* declaration, bool module_scope) {
  SemanticVariable* variable = MakeVariable(declaration, module_scope);
  variable->stage = EvaluationStage::kRuntime;
  auto* global = module_scope ? static_cast<SemanticGlobalVariable*>(variable) : nullptr;
  // Optional because only a global collects its own references. For a local nothing is pushed, so
  // the callback already on top stays in effect.
  std::optional<GlobalReferenceScope> references;
  if (global) references.emplace(*this, global);

  const ShaderType* store = nullptr;
  if (declaration->type()) {
    store = ResolveTypeExpression(declaration->type());
    if (!store) return nullptr;
  }
  const SemanticValueExpression* initializer = nullptr;
  if (declaration->initializer()) {
    {
      ConstraintScope constraint(expression_constraint_,
                                 module_scope ? ExpressionConstraint{EvaluationStage::kOverride, "module-scope 'var' initializer"}
                                              : ExpressionConstraint{EvaluationStage::kRuntime, "'var' initializer"});
      initializer = Load(MaterializeExpression(ResolveValueExpression(declaration->initializer()), store));
    }
    if (!initializer) return nullptr;
    variable->initializer = initializer;
    // The initializer has been loaded, so `var b = a;` takes the value type of `a` and not a
    // reference to it.
    if (!store) store = initializer->type;
  }
  if (!store) {
    AddErrorDiagnostic("'var' declaration requires a type or initializer", declaration->source());
    return nullptr;
  }

  AddressSpace space = AddressSpace::kUndefined;
  if (declaration->address_space()) {
    const std::optional<AddressSpace> written = ResolveAddressSpaceExpression(declaration->address_space());
    if (!written) return nullptr;
    space = *written;
    // Any other written address space is refused inside a function unless the declaration's
    // attributes carry the address-space waiver.
    if (!module_scope && space != AddressSpace::kFunction &&
        !HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kAddressSpace)) {
      AddErrorDiagnostic("function-scope 'var' declaration must use 'function' address space", declaration->source());
      return nullptr;
    }
  } else if (!module_scope) {
    space = AddressSpace::kFunction;
  } else if (IsHandleType(TypeManager::UnwrapReference(store))) {
    space = AddressSpace::kHandle;
  }
  // Defaults that a written access replaces: `var<storage>` is read-only, `var<storage,
  // read_write>` is not, and `var<private>` starts as read-write.
  Access access = (space == AddressSpace::kHandle || space == AddressSpace::kStorage || space == AddressSpace::kUniform)
                      ? Access::kRead
                      : Access::kReadWrite;
  if (declaration->access()) {
    if (!ResolveExpression(declaration->access())) return nullptr;
    const std::optional<Access> written = TemplateAccess(declaration->access());
    if (!written) return nullptr;
    access = *written;
  }
  variable->address_space = space;
  variable->access = access;
  variable->type = store;
  // The variable itself keeps the plain store type; the reference type is built for the usage
  // check, which needs address space and access together.
  const ReferenceType* reference = builder_->Types().Reference(space, store, access);
  if (initializer && !validator_.CheckVariableInitializer(declaration, store, initializer)) return nullptr;
  if (!ApplyAddressSpaceUsage(space, reference,
                              declaration->type() ? declaration->type()->source() : declaration->source())) {
    AddNoteDiagnostic("while instantiating 'var' " + Quoted(declaration), declaration->source());
    return nullptr;
  }

  // Locals finish here with internal attributes only. Everything below may rely on `global` being
  // non-null.
  if (!global) return ResolveInternalAttributes(declaration, "function-scope 'var' declarations") ? variable : nullptr;
  std::optional<uint32_t> binding;
  std::optional<uint32_t> group;
  // The attributes for shader inputs and outputs are accepted just for these two spaces.
  // `@location(0)` on a private var falls through to the invalid-attribute error.
  const bool io = space == AddressSpace::kIn || space == AddressSpace::kOut;
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!MarkNodeResolved(attribute)) return nullptr;
    if (const auto* a = CastTo<AstBindingAttribute>(attribute)) {
      binding = EvaluateBindingAttribute(a);
      if (!binding) return nullptr;
    } else if (const auto* g = CastTo<AstGroupAttribute>(attribute)) {
      group = EvaluateGroupAttribute(g);
      if (!group) return nullptr;
    } else if (IsInstanceOf<AstInternalAttribute>(attribute)) {
      continue;
    } else if (io && IsExactClass<AstLocationAttribute>(attribute)) {
      const std::optional<uint32_t> location = EvaluateLocationAttribute(static_cast<const AstLocationAttribute*>(attribute));
      if (!location) return nullptr;
      global->location = location;
    } else if (io && IsExactClass<AstIndexAttribute>(attribute)) {
      const std::optional<uint32_t> index = EvaluateIndexAttribute(static_cast<const AstIndexAttribute*>(attribute));
      if (!index) return nullptr;
      global->index = index;
    } else if (io && IsExactClass<AstInvariantAttribute>(attribute)) {
      continue;
    } else if (io && IsExactClass<AstBuiltinAttribute>(attribute)) {
      // Only success matters here: the attribute is resolved so that errors surface, and nothing
      // is stored on the variable.
      if (!ResolveBuiltinAttribute(static_cast<const AstBuiltinAttribute*>(attribute))) return nullptr;
    } else if (io && IsExactClass<AstInterpolateAttribute>(attribute)) {
      if (!ResolveInterpolateAttribute(static_cast<const AstInterpolateAttribute*>(attribute))) return nullptr;
    } else {
      ReportInvalidAttribute(attribute, "module-scope 'var' declarations");
      return nullptr;
    }
  }
  // Set only when both attributes are present, group first: `@group(1) @binding(3)` gives {1, 3}.
  // With just one of them the binding point stays empty.
  if (binding && group) global->binding_point = ResourceBinding{*group, *binding};
  return variable;
}

std::optional<AddressSpace> Resolver::ResolveAddressSpaceExpression(const AstExpression* expression) {
  if (!ResolveExpression(expression)) return std::nullopt;
  const std::optional<AddressSpace> space = TemplateAddressSpace(expression);
  // An empty optional compares unequal to kPixelLocal, so an expression that yields no address
  // space skips this check and is returned as empty.
  if (space == AddressSpace::kPixelLocal && !IsEnabled(Extension::kPixelLocal)) {
    AddErrorDiagnostic("the 'pixel_local' address space requires extension '" +
                           std::string(ExtensionName(Extension::kPixelLocal)) + "' to be enabled",
                       expression->source());
    return std::nullopt;
  }
  return space;
}

}  // namespace shc

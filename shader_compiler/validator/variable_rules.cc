// The validator's rules of variable declarations: module-scope and function-scope vars, lets,
// overrides, parameters, and the evaluation stage of constrained expressions.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/types.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

// Uses an explicit worklist instead of recursion, and the first unsuitable type ends the walk. For
// a structure with members f32 and array<atomic<u32>, 4>, the array's constant count passes, its
// atomic element is queued, and the atomic then matches no accepted kind, so the result is false.
bool IsConstructible(const ShaderType* type) {
  std::vector<const ShaderType*> pending{type};
  while (!pending.empty()) {
    const ShaderType* t = pending.back();
    pending.pop_back();
    if (IsInstanceOfAny<ScalarType, VectorType, MatrixType>(t)) continue;
    if (const auto* array = CastTo<ArrayType>(t)) {
      // Only a constant count lets the walk go on to the element; runtime-sized and override-sized
      // arrays both stop here.
      if (!IsInstanceOf<ConstantArrayCount>(array->count())) return false;
      pending.push_back(array->element());
    } else if (const auto* structure = CastTo<StructType>(t)) {
      for (const StructTypeMember* member : structure->members()) pending.push_back(member->type());
    } else {
      return false;
    }
  }
  return true;
}

namespace {

// Looks at the count of the outermost array only, after removing a reference, so both a variable's
// reference type and a plain value type can be passed.
bool IsOverrideSizedArray(const ShaderType* type) {
  const auto* array = CastTo<SemanticArrayType>(TypeManager::UnwrapReference(type));
  return array && IsInstanceOfAny<NamedOverrideArrayCount, UnnamedOverrideArrayCount>(array->count());
}

// Both attributes must be present, in either order; a declaration with @group alone gives false.
bool HasBindingPoint(const AstVariable* declaration) {
  bool group = false;
  bool binding = false;
  for (const AstAttribute* attribute : declaration->attributes()) {
    group = group || IsExactClass<AstGroupAttribute>(attribute);
    binding = binding || IsExactClass<AstBindingAttribute>(attribute);
  }
  return group && binding;
}

const AstAttribute* FirstResourceAttribute(const AstVariable* declaration) {
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (IsExactClass<AstGroupAttribute>(attribute) || IsExactClass<AstBindingAttribute>(attribute)) return attribute;
  }
  return nullptr;
}

const char* StageName(EvaluationStage stage) {
  switch (stage) {
    case EvaluationStage::kNotEvaluated: return "not evaluated";
    case EvaluationStage::kConstant: return "const-expression";
    case EvaluationStage::kOverride: return "override-expression";
    case EvaluationStage::kRuntime: return "runtime-expression";
  }
  return "unknown stage";
}

}  // namespace

// Rejects the array whatever the address space is, so a caller that accepts workgroup variables
// has to test for that before calling.
bool Validator::CheckOverrideSizedArray(const SemanticVariable* variable) const {
  if (!IsOverrideSizedArray(variable->type)) return true;
  const AstVariable* declaration = variable->declaration;
  // The error goes to the written type if there is one, otherwise to the initializer the type was
  // inferred from, and to the whole declaration as a last resort.
  const Source& at = declaration->type()                ? declaration->type()->source()
                     : declaration->initializer()       ? declaration->initializer()->source()
                                                        : declaration->source();
  AddError("array with an 'override' element count can only be used as the store type of a 'var<workgroup>'", at);
  return false;
}

bool Validator::CheckLocalVariable(const SemanticVariable* variable) const {
  // Comes before the constructible test, which would refuse the same array with a less specific
  // message.
  if (!CheckOverrideSizedArray(variable)) return false;
  const AstVariable* declaration = variable->declaration;
  if (!declaration) {
    SHC_ICE() << "a local variable without declaration";
    return false;
  }
  if (IsExactClass<AstVar>(declaration)) {
    // The waiver lifts only the constructible requirement; the declaration still goes through
    // CheckVarDeclaration below.
    if (!HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kAddressSpace) &&
        !IsConstructible(TypeManager::UnwrapReference(variable->type))) {
      AddError("function-scope 'var' must have a constructible type",
               declaration->type() ? declaration->type()->source() : declaration->source());
      return false;
    }
    return CheckVarDeclaration(variable);
  }
  if (IsExactClass<AstLet>(declaration)) return CheckLetDeclaration(variable);
  // A local const has no further rule here beyond the override-sized array test above.
  if (IsExactClass<AstConst>(declaration)) return true;
  SHC_ICE() << "unexpected local declaration " << declaration->ClassName();
  return false;
}

bool Validator::CheckLetDeclaration(const SemanticVariable* variable) const {
  const ShaderType* type = TypeManager::UnwrapReference(variable->type);
  // Pointers need their own test because IsConstructible rejects them, yet a let may hold one.
  // Textures, samplers and atomics fail both tests.
  if (IsConstructible(type) || IsInstanceOf<PointerType>(type)) return true;
  AddError(QuotedType(type) + " cannot be used as the type of a 'let'", variable->declaration->source());
  return false;
}

bool Validator::CheckGlobalVariable(const SemanticGlobalVariable* variable,
                                    const HashMap<uint16_t, const SemanticGlobalVariable*, 8>& override_ids) const {
  // Workgroup is the one address space where an override-sized array may be the store type, so the
  // test is skipped for it.
  if (variable->address_space != AddressSpace::kWorkgroup && !CheckOverrideSizedArray(variable)) return false;
  const AstVariable* declaration = variable->declaration;
  if (!declaration) {
    SHC_ICE() << "a module-scope variable without declaration";
    return false;
  }
  if (IsExactClass<AstVar>(declaration)) {
    const auto* var = static_cast<const AstVar*>(declaration);
    // The comparison relies on the stages being ordered from earliest to latest: a
    // const-expression or an override-expression passes, a runtime-expression does not.
    if (variable->initializer && variable->initializer->stage > EvaluationStage::kOverride) {
      AddError("module-scope 'var' initializer must be a constant or override-expression",
               variable->initializer->declaration->source());
      return false;
    }
    // A var without a written address space gets through only when it is a texture or sampler.
    // CheckVarDeclaration refuses the opposite case, a handle type with a written address space.
    if (var->address_space() || IsHandleType(TypeManager::UnwrapReference(variable->type))) {
      if (!CheckVarDeclaration(variable)) return false;
    } else {
      AddError("module-scope 'var' declarations that are not of texture or sampler types must provide an address "
               "space",
               declaration->source());
      return false;
    }
  } else if (IsExactClass<AstOverride>(declaration)) {
    if (!CheckOverrideDeclaration(variable, override_ids)) return false;
  } else if (!IsExactClass<AstConst>(declaration)) {
    SHC_ICE() << "unexpected module-scope declaration " << declaration->ClassName();
    return false;
  }

  // Reached by var, override and const alike once their own rules have passed. The resolved
  // address space, not the kind of declaration, decides whether a binding point is required or
  // forbidden.
  switch (variable->address_space) {
    case AddressSpace::kStorage:
    case AddressSpace::kUniform:
    case AddressSpace::kHandle:
      if (!HasBindingPoint(declaration)) {
        AddError("resource variables require @group and @binding attributes", declaration->source());
        return false;
      }
      break;
    case AddressSpace::kFunction:
      AddError("module-scope 'var' must not use address space 'function'", declaration->source());
      return false;
    default:
      // Either attribute alone is enough for the error here, whereas the resource spaces above
      // need the two together.
      if (FirstResourceAttribute(declaration)) {
        AddError("non-resource variables must not have @group or @binding attributes", declaration->source());
        return false;
      }
      break;
  }
  return true;
}

// Shared by function-scope and module-scope variables. The cast needs a declaration that is
// exactly an AstVar, which both callers establish beforehand.
bool Validator::CheckVarDeclaration(const SemanticVariable* variable) const {
  const auto* declaration = static_cast<const AstVar*>(variable->declaration);
  const ShaderType* store = TypeManager::UnwrapReference(variable->type);
  const bool handle = IsHandleType(store);
  if (!IsPlainType(store) && !handle) {
    AddError(QuotedType(store) + " cannot be used as the type of a 'var'", declaration->source());
    return false;
  }
  if (handle && declaration->address_space()) {
    AddError("variables of type " + QuotedType(store) + " must not specify an address space", declaration->source());
    return false;
  }
  // Tests the access mode as written in the source, not the resolved one in variable->access, so a
  // variable that merely has a default mode is not reported.
  if (declaration->access() && variable->address_space != AddressSpace::kStorage) {
    AddError("only variables in <storage> address space may specify an access mode", declaration->source());
    return false;
  }
  // For example, var<workgroup> n: u32 = 1 is refused, while the same initializer is accepted in
  // the private space.
  if (variable->initializer && variable->address_space != AddressSpace::kFunction &&
      variable->address_space != AddressSpace::kPrivate) {
    AddError("var of address space '" + std::string(AddressSpaceName(variable->address_space)) +
                 "' cannot have an initializer. var initializers are only supported for the address spaces "
                 "'private' and 'function'",
             declaration->source());
    return false;
  }
  // The declaration's attributes are passed along so that the store type rules can take waivers
  // into account.
  if (!CheckStoreTypeInAddressSpace(store, variable->access, variable->address_space, declaration->attributes(),
                                    declaration->source())) {
    return false;
  }
  // Must stay after the checks above: the waiver excuses only the input/output restriction that
  // follows, not the store type, access mode or initializer rules.
  if (HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kAddressSpace)) return true;
  if (variable->address_space == AddressSpace::kIn || variable->address_space == AddressSpace::kOut) {
    AddError("invalid use of input/output address space", declaration->source());
    return false;
  }
  return true;
}

bool Validator::CheckOverrideDeclaration(const SemanticGlobalVariable* variable,
                                         const HashMap<uint16_t, const SemanticGlobalVariable*, 8>& override_ids) const {
  const AstVariable* declaration = variable->declaration;
  if (variable->initializer && variable->initializer->stage > EvaluationStage::kOverride) {
    AddError("'override' initializer must be an override-expression", variable->initializer->declaration->source());
    return false;
  }
  // Only a written @id is checked. If override_ids maps 7 to variable A, checking a variable B
  // that also has @id(7) finds A and reports B; checking A finds itself and passes. An id absent
  // from the map passes too, so the map must be filled before this call for a clash to be seen.
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!IsExactClass<AstIdAttribute>(attribute) || !variable->override_id) continue;
    const SemanticGlobalVariable* const* holder = override_ids.Find(*variable->override_id);
    if (!holder || *holder == variable) continue;
    AddError("@id values must be unique", attribute->source());
    // The note points at the other override's @id attribute, or at its declaration when it has
    // none.
    const AstNode* first = (*holder)->declaration;
    for (const AstAttribute* other : (*holder)->declaration->attributes()) {
      if (IsExactClass<AstIdAttribute>(other)) first = other;
    }
    AddNote("a override with an ID of " + std::to_string(*variable->override_id) + " was previously declared here:",
            first->source());
    return false;
  }
  const ShaderType* type = TypeManager::UnwrapReference(variable->type);
  // Vectors, matrices, arrays and structures are refused even when they are constructible.
  if (!IsInstanceOf<ScalarType>(type)) {
    AddError(QuotedType(type) + " cannot be used as the type of a 'override'", declaration->source());
    return false;
  }
  return true;
}

// The parameter waiver skips every rule below, while the address space waiver skips only the
// pointer restriction.
bool Validator::CheckParameter(const SemanticParameter* parameter) const {
  const AstVariable* declaration = parameter->declaration;
  if (HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kParameter)) return true;
  const ShaderType* type = parameter->type;
  if (IsExactClass<PointerType>(type) && !HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kAddressSpace)) {
    // No extension of this compiler allows storage, uniform or workgroup pointer parameters.
    const AddressSpace space = static_cast<const PointerType*>(type)->address_space();
    // A pointer in the function or private space continues past this block; it is not a plain
    // type, so the handle and pointer test near the end accepts it.
    if (space != AddressSpace::kFunction && space != AddressSpace::kPrivate) {
      AddError("function parameter of pointer type cannot be in '" + std::string(AddressSpaceName(space)) +
                   "' address space",
               declaration->source());
      return false;
    }
  }
  if (IsPlainType(type)) {
    // Plain types include atomics and arrays without a constant count, so being plain is not
    // enough for passing by value.
    if (!IsConstructible(type)) {
      AddError("type of function parameter must be constructible",
               declaration->type() ? declaration->type()->source() : declaration->source());
      return false;
    }
    return true;
  }
  if (IsHandleType(type) || IsInstanceOf<PointerType>(type)) return true;
  AddError("type of function parameter cannot be " + QuotedType(type), declaration->source());
  return false;
}

// Stages compare from earliest to latest, so a limit of kOverride admits constants and overrides.
// With a limit of kConstant and a runtime value, the message ends in "requires a const-expression,
// but expression is a runtime-expression".
bool Validator::CheckEvaluationStage(const SemanticValueExpression* expression, EvaluationStage limit,
                                     std::string_view constraint) const {
  if (expression->stage <= limit) return true;
  const std::string_view found = StageName(expression->stage);
  // Picks the article for the stage that was found: "an override-expression" but "a
  // runtime-expression". The empty test guards the access to the first character.
  const bool vowel = !found.empty() && std::string_view("aeiou").find(found[0]) != std::string_view::npos;
  AddError(std::string(constraint) + " requires a " + StageName(limit) + ", but expression is " + (vowel ? "an " : "a ") +
               std::string(found),
           expression->declaration->source());
  // The hint is added only when the expression belongs to a statement declaring a const, since a
  // let would accept a value computed at runtime. Expressions outside a statement get the error
  // alone.
  if (const SemanticStatement* statement = expression->statement) {
    if (const auto* declaration = CastTo<AstVariableDeclStatement>(statement->declaration);
        declaration && IsExactClass<AstConst>(declaration->variable())) {
      AddNote("consider changing 'const' to 'let'", declaration->source());
    }
  }
  return false;
}

}  // namespace shc

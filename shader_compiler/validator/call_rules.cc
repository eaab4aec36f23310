// The rules on calls: unused results, builtins without a result, constant and ranged builtin
// arguments, extension-gated builtins and user-function calls matching their callee.

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

// Checks resolved calls one rule group at a time; each check adds its error and returns false at
// the first violation. The semantic call supplies the target, the argument types and any constant
// values, while its declaration supplies the source position. Whether a result is used is decided
// by comparing the call with the call statement around it, which serves both the must-use rule and
// the rule against using a void result. Constant argument limits go through one range check shared
// by the texture parameters.
std::string BuiltinName(const SemanticBuiltinFn* builtin) {
  return std::string(BuiltinFnName(static_cast<BuiltinFn>(builtin->builtin)));
}

std::string FunctionName(const SemanticFunction* function) {
  return SymbolName(function->declaration->name()->symbol());
}

// User functions carry the demand as an attribute in their declaration, other call targets as a
// flag. A target that is neither counts as not must-use.
bool IsMustUse(const SemanticNode* target) {
  if (const auto* function = CastTo<SemanticFunction>(target)) {
    for (const AstAttribute* attribute : function->declaration->attributes()) {
      if (IsExactClass<AstMustUseAttribute>(attribute)) return true;
    }
    return false;
  }
  const auto* call_target = CastTo<SemanticCallTarget>(target);
  return call_target && call_target->must_use;
}

// True when `call` is the whole expression of the call statement `current`.
bool IsCallStatementOf(const SemanticCall* call, const SemanticStatement* current) {
  const auto* statement = current ? CastTo<AstCallStatement>(current->declaration) : nullptr;
  // Comparing the syntax nodes tells the outer call from nested ones: in the statement `f(g());`
  // this holds for f and not for g, whose result is used as an argument.
  return statement && statement->call() == call->declaration;
}

// A constant as a signed 64-bit integer (integers only; anything else reads as 0).
int64_t IntegerOf(const ConstantValue* value) {
  const auto* scalar = CastTo<ScalarValue>(value);
  if (!scalar) return 0;
  switch (scalar->kind()) {
    case ScalarKind::kAbstractInt: return scalar->AbstractIntValue();
    case ScalarKind::kI32: return scalar->I32Value();
    case ScalarKind::kU32: return scalar->U32Value();
    default: return 0;
  }
}

}  // namespace

bool Validator::CheckCallResultUse(const SemanticCall* call, const SemanticStatement* current) const {
  // Passes unless both hold: the result must be used, and the call stands alone as a statement.
  if (!IsMustUse(call->target) || !IsCallStatementOf(call, current)) return true;
  const Source& at = call->declaration->source();
  // Picks the wording by the kind of target. A user function also gets a note at its declaration,
  // where the attribute stands; the last branch catches other must-use targets.
  if (const auto* function = CastTo<SemanticFunction>(call->target)) {
    AddError("ignoring return value of function '" + FunctionName(function) + "' annotated with @must_use", at);
    AddNote("function '" + FunctionName(function) + "' declared here", function->declaration->source());
  } else if (const auto* builtin = CastTo<SemanticBuiltinFn>(call->target)) {
    AddError("ignoring return value of builtin '" + BuiltinName(builtin) + "'", at);
  } else if (IsExactClass<SemanticValueConversion>(call->target)) {
    AddError("value conversion evaluated but not used", at);
  } else if (IsExactClass<SemanticValueConstructor>(call->target)) {
    AddError("value constructor evaluated but not used", at);
  } else {
    AddError("return value of call not used", at);
  }
  return false;
}

bool Validator::CheckBuiltinCallResult(const SemanticCall* call) const {
  if (!IsExactClass<VoidType>(call->type)) return true;
  // A void builtin is fine as a statement of its own. In a larger expression, or with no statement
  // at all, the call reaches the error.
  if (IsCallStatementOf(call, call->statement)) return true;
  const auto* builtin = CastTo<SemanticBuiltinFn>(call->target);
  AddError("builtin function '" + (builtin ? BuiltinName(builtin) : std::string("<unknown>")) +
               "' does not return a value",
           call->declaration->source());
  return false;
}

// Returns false without a message when the target is not a builtin, so callers should pass builtin
// calls. Overloads without the ranged flag pass untouched.
bool Validator::CheckTextureBuiltinArguments(const SemanticCall* call) const {
  const auto* builtin = CastTo<SemanticBuiltinFn>(call->target);
  if (!builtin) return false;
  if (!builtin->overload || !builtin->overload->Is(kOverloadRangedArguments)) return true;
  // The && stops after a bad offset, so one call yields at most one range error. An offset must
  // lie in -8 to 7, a component in 0 to 3, both ends included.
  return CheckConstantArgumentRange(builtin, call, static_cast<uint8_t>(ParameterUsage::kOffset), -8, 7) &&
         CheckConstantArgumentRange(builtin, call, static_cast<uint8_t>(ParameterUsage::kComponent), 0, 3);
}

bool Validator::CheckConstantArgumentRange(const SemanticCallTarget* target, const SemanticCall* call, uint8_t usage,
                                           int64_t minimum, int64_t maximum) const {
  const int index = target->ParameterIndex(usage);
  // A negative index means the target has no such parameter, and an index past the end means the
  // call left it out; both pass. The negative test must come first, since the cast would turn -1
  // into a huge number.
  if (index < 0 || static_cast<size_t>(index) >= call->arguments.size()) return true;
  const SemanticValueExpression* argument = call->arguments[index];
  const std::string name(ParameterUsageName(static_cast<ParameterUsage>(usage)));
  const Source& at = argument->declaration->source();
  // A missing value means the argument could not be evaluated at compile time, so there is nothing
  // to compare with the limits.
  if (!argument->value) {
    AddError("the " + name + " argument must be a const-expression", at);
    return false;
  }
  const ConstantValue* value = argument->value;
  // Each component is held to the limits on its own, numbered from 0 in the message: an offset of
  // (3, 9) against -8 to 7 fails with component 1 is 9.
  if (IsInstanceOf<VectorType>(value->Type())) {
    const uint32_t width = static_cast<const VectorType*>(value->Type())->width();
    for (uint32_t i = 0; i < width; ++i) {
      const int64_t v = IntegerOf(value->Index(i));
      if (v < minimum || v > maximum) {
        StringStream text;
        text << "each component of the " << name << " argument must be at least " << minimum << " and at most "
             << maximum << ". " << name << " component " << i << " is " << v;
        AddError(text.str(), at);
        return false;
      }
    }
    return true;
  }
  // Scalar case: a component argument of 4 against 0 to 3 is rejected, 3 is accepted.
  const int64_t v = IntegerOf(value);
  if (v < minimum || v > maximum) {
    StringStream text;
    text << "the " << name << " argument must be at least " << minimum << " and at most " << maximum << ". " << name
         << " is " << v;
    AddError(text.str(), at);
    return false;
  }
  return true;
}

bool Validator::CheckWorkgroupUniformLoadCall(const SemanticCall* call) const {
  if (!IsExactClass<SemanticBuiltinFn>(call->target)) return false;
  // The argument count and the pointer type are tested before use, and a mismatch is reported as
  // an internal error because it does not stem from a rule of the language.
  if (call->arguments.empty()) {
    AddError("internal compiler error: workgroupUniformLoad without an argument", call->declaration->source());
    return false;
  }
  const auto* pointer = CastTo<PointerType>(call->arguments[0]->type);
  if (!pointer) {
    AddError("internal compiler error: workgroupUniformLoad of a non-pointer", call->declaration->source());
    return false;
  }
  const ShaderType* store = pointer->store_type();
  // The first test finds a bare atomic; the set finds composite types recorded as containing one.
  // Without the set, just the bare case is detected.
  if (IsInstanceOf<AtomicType>(store) || (atomic_members_ && atomic_members_->Contains(store))) {
    AddError("workgroupUniformLoad must not be called with an argument that contains an atomic type",
             call->arguments[0]->declaration->source());
    return false;
  }
  return true;
}

bool Validator::CheckSubgroupBroadcastCall(const SemanticCall* call) const {
  if (!IsExactClass<SemanticBuiltinFn>(call->target)) return false;
  // Must precede the read of the second argument below.
  if (call->arguments.size() != 2) {
    AddError("internal compiler error: subgroupBroadcast without two arguments", call->declaration->source());
    return false;
  }
  if (!call->arguments[1]->value) {
    AddError("the sourceLaneIndex argument of subgroupBroadcast must be a const-expression",
             call->arguments[1]->declaration->source());
    return false;
  }
  return true;
}

// Unlike the checks for particular builtins, this one returns true for other targets, so it can be
// run on any call. The extension needed comes from the chosen overload, not from the builtin's
// name.
bool Validator::CheckBuiltinExtension(const SemanticCall* call) const {
  const auto* builtin = CastTo<SemanticBuiltinFn>(call->target);
  if (!builtin || !builtin->overload || builtin->overload->extension == kNoExtension) return true;
  const auto extension = static_cast<Extension>(builtin->overload->extension);
  if (IsEnabled(extension)) return true;
  AddError("cannot call built-in function '" + BuiltinName(builtin) + "' without extension '" +
               std::string(ExtensionName(extension)) + "'",
           call->declaration->source());
  return false;
}

bool Validator::CheckF16Enabled(const Source& source) const {
  if (IsEnabled(Extension::kF16)) return true;
  AddError("f16 type used without 'f16' extension enabled", source);
  return false;
}

// Tests run from the call's place to its details: scope, entry point, argument count, each
// argument, then use of a void result. A target or syntax node of another kind returns false
// without a message.
bool Validator::CheckFunctionCall(const SemanticCall* call, const SemanticStatement* current) const {
  const auto* function = CastTo<SemanticFunction>(call->target);
  const auto* syntax = CastTo<AstCallExpression>(call->declaration);
  if (!function || !syntax) return false;
  const Source& at = syntax->source();
  const std::string name = FunctionName(function);
  // No enclosing statement means that the call stands in a module-scope initializer or similar
  // place.
  if (!current) {
    AddError("functions cannot be called at module-scope", at);
    return false;
  }
  if (function->declaration->Stage()) {
    AddError("entry point functions cannot be the target of a function call", at);
    return false;
  }
  const size_t arguments = syntax->arguments().size();
  const size_t parameters = function->parameters.size();
  // Equal counts are what let the loop below index arguments by parameter number. Two arguments
  // for three parameters give "too few", expected 3, got 2.
  if (arguments != parameters) {
    StringStream text;
    text << "too " << (arguments > parameters ? "many" : "few") << " arguments in call to '" << name << "', expected "
         << parameters << ", got " << arguments;
    AddError(text.str(), at);
    return false;
  }
  for (size_t i = 0; i < parameters; ++i) {
    const SemanticParameter* parameter = function->parameters[i];
    const SemanticValueExpression* argument = call->arguments[i];
    // Naming a variable yields a reference, while the parameter takes the value behind it, so the
    // reference is removed before comparing.
    const ShaderType* type = TypeManager::UnwrapReference(argument->type);
    const Source& argument_at = argument->declaration->source();
    // Types are compared by address, which relies on equal types being one shared object.
    if (type != parameter->type) {
      StringStream text;
      text << "type mismatch for argument " << (i + 1) << " in call to '" << name << "', expected "
           << QuotedType(parameter->type) << ", got " << QuotedType(type);
      AddError(text.str(), argument_at);
      return false;
    }
    if (const auto* pointer = CastTo<PointerType>(parameter->type)) {
      // No extension here lets a pointer argument point into a part of its variable.
      const SemanticVariable* root = argument->root_identifier;
      const ShaderType* root_type = root ? root->type : nullptr;
      const ShaderType* root_store = nullptr;
      // Finds the type of the whole variable behind the pointer. The root may be a pointer, such
      // as a parameter passed on, a reference, or a var that records its plain store type;
      // anything else is an internal error.
      if (const auto* root_pointer = CastTo<PointerType>(root_type)) {
        root_store = root_pointer->store_type();
      } else if (const auto* root_reference = CastTo<ReferenceType>(root_type)) {
        root_store = root_reference->store_type();
      } else if (root && IsExactClass<AstVar>(root->declaration)) {
        root_store = root_type;  // a var keeps its store type; its users see the reference
      } else {
        AddError("internal compiler error: a pointer argument without a memory root", argument_at);
        return false;
      }
      const auto* argument_pointer = CastTo<PointerType>(type);
      // A pointer to the whole variable has the same store type as its root. For `v : array<i32,
      // 4>`, `&v` matches, while `&v[1]` has store type i32 against array<i32, 4> and is an error,
      // unless the parameter carries the waiver.
      if (argument_pointer && root_store != argument_pointer->store_type() &&
          !HasValidationWaiver(parameter->declaration->attributes(), ValidationWaiverKind::kPointerArgumentRoot)) {
        AddError("arguments of pointer type must not point to a subset of the originating variable", argument_at);
        return false;
      }
      (void)pointer;
    }
  }
  // A void function may be called as a statement of its own; in any other position its missing
  // result would be needed.
  if (IsExactClass<VoidType>(function->return_type) && !IsCallStatementOf(call, current)) {
    AddError("function '" + name + "' does not return a value", at);
    return false;
  }
  return true;
}

}  // namespace shc

// Call expressions: user-function calls, builtin calls, value constructors and conversions, and the
// alias analysis of pointer arguments.

#include <algorithm>
#include <span>

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/overload/resolve.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

// Linear search with ==, so the list keeps its insertion order and T must be equality comparable.
// For pointer items this compares identity, which means two separate objects with equal contents
// would both be kept.
template <typename T>
void AddOnce(std::vector<T>& list, T item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The constructor kind of a vector or matrix name written without its template list.
std::optional<CtorConvKind> InferredKindOf(BuiltinType name) {
  // Arrays are left out because their element type and count come from the arguments, and
  // ResolveCall handles them before it asks here. Any other name gives nullopt, which the caller
  // turns into an internal error.
  switch (name) {
    case BuiltinType::kVec2: return CtorConvKind::kVec2;
    case BuiltinType::kVec3: return CtorConvKind::kVec3;
    case BuiltinType::kVec4: return CtorConvKind::kVec4;
    case BuiltinType::kMat2x2: return CtorConvKind::kMat2x2;
    case BuiltinType::kMat2x3: return CtorConvKind::kMat2x3;
    case BuiltinType::kMat2x4: return CtorConvKind::kMat2x4;
    case BuiltinType::kMat3x2: return CtorConvKind::kMat3x2;
    case BuiltinType::kMat3x3: return CtorConvKind::kMat3x3;
    case BuiltinType::kMat3x4: return CtorConvKind::kMat3x4;
    case BuiltinType::kMat4x2: return CtorConvKind::kMat4x2;
    case BuiltinType::kMat4x3: return CtorConvKind::kMat4x3;
    case BuiltinType::kMat4x4: return CtorConvKind::kMat4x4;
    default: return std::nullopt;
  }
}

// The table is indexed by the numeric value of CtorConvKind, so its order must match the enum.
// ResolveTypeInitializerTarget also does arithmetic on these values: vectors must stay consecutive
// by width, and matrices by columns and then rows.
std::string_view CtorConvName(uint32_t kind) {
  static constexpr std::string_view kNames[] = {"bool",   "i32",    "u32",    "f32",    "f16",    "vec2",
                                                "vec3",   "vec4",   "mat2x2", "mat2x3", "mat2x4", "mat3x2",
                                                "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4"};
  return kind < std::size(kNames) ? kNames[kind] : std::string_view("<unknown>");
}

// Gives `target` the signature, stage and flags of the chosen overload.
void FillTarget(SemanticCallTarget* target, const ResolvedOverload& overload) {
  target->return_type = overload.return_type;
  // The lists are appended to, not replaced, so the target must be freshly created. Parameters and
  // usages are pushed in pairs and stay parallel, so one index serves both.
  for (const ResolvedParameter& parameter : overload.parameters) {
    target->parameters.push_back(parameter.type);
    target->usages.push_back(parameter.usage);
  }
  target->overload = overload.overload;
  target->stage = overload.overload->Stage();
  target->const_eval = overload.const_eval;
  target->must_use = overload.overload->Is(kOverloadMustUse);
  target->deprecated = overload.overload->Is(kOverloadDeprecated);
  target->has_side_effects = overload.overload->Is(kOverloadHasSideEffects);
}

// Peels off loads first and materializations second, then expects a plain use of a variable. The
// result is null when something else remains, so callers must be ready for an argument that can't
// be traced to a variable.
const SemanticVariable* VariableOf(const SemanticValueExpression* expression) {
  while (const auto* load = CastTo<SemanticLoad>(expression)) expression = load->reference;
  while (const auto* materialized = CastTo<SemanticMaterialize>(expression)) expression = materialized->expression;
  const auto* user = CastTo<SemanticVariableUser>(expression);
  return user ? user->variable : nullptr;
}

}  // namespace

// Dispatches on what the call target resolved to: a function, a type or a builtin. The target and
// all arguments must already have semantic nodes, since this method only looks them up. Null means
// the call failed.
const SemanticExpression* Resolver::ResolveCall(const AstCallExpression* expression) {
  const auto* target = CastTo<SemanticExpression>(semantic_lookup_.Get(expression->target()));
  if (!target) {
    AddInternalErrorDiagnostic("the target of a call has no semantic information", expression->source());
    return nullptr;
  }
  InlineVector<const SemanticValueExpression*, 8> arguments;
  EvaluationStage stage = EvaluationStage::kConstant;
  StatementBehaviors behaviors = 0;
  bool has_side_effects = false;
  for (const AstExpression* argument : expression->arguments()) {
    const SemanticValueExpression* value =
        semantic_lookup_.AsValueExpression(CastTo<SemanticExpression>(semantic_lookup_.Get(argument)));
    if (!value) return nullptr;
    arguments.Push(value);
    // The stage starts at constant and can only rise, so one runtime argument among several
    // constant ones makes the whole set runtime. A call without arguments stays constant.
    stage = std::max(stage, value->stage);
    behaviors |= value->behaviors;
    has_side_effects = has_side_effects || value->has_side_effects;
  }
  const CallContext context{expression, arguments.Span(), stage, has_side_effects};

  const SemanticCall* result = nullptr;
  if (const auto* function = CastTo<SemanticFunctionExpression>(target)) {
    // The arguments' "next" behavior is dropped because whether control goes on after the call
    // depends on the callee, whose behaviors are merged in later. Keeping it would claim that
    // control continues even after a callee that never does.
    result = ResolveUserFunctionCall(expression, function->function, arguments.Span(), behaviors & ~kBehaviorNext);
  } else if (const auto* type_expression = CastTo<SemanticTypeExpression>(target)) {
    const auto* inferred = CastTo<InferredTemplateType>(type_expression->type);
    // A type that is already complete goes straight to its constructor. The branches below serve
    // names written without a template list, where the arguments must supply the missing parts.
    if (!inferred) {
      result = ResolveTypeInitializerTarget(context, type_expression->type);
    } else if (inferred->name() == BuiltinType::kArray) {
      InlineVector<const ShaderType*, 8> types;
      for (const SemanticValueExpression* argument : arguments) {
        // References are unwrapped so that a variable contributes the type of its stored value and
        // can share a common type with plain values.
        types.Push(TypeManager::UnwrapReference(argument->type));
      }
      const ShaderType* element = CommonTypeOf(types.Span());
      if (!element) {
        AddErrorDiagnostic("cannot infer common array element type from constructor arguments",
                           expression->source());
        std::vector<const ShaderType*> noted;
        for (size_t i = 0; i < types.size(); ++i) {
          // Each distinct type is noted once, at the first argument that has it. For argument
          // types i32, f32, i32 the notes cover arguments 0 and 1, and argument 2 is passed over.
          if (std::find(noted.begin(), noted.end(), types[i]) != noted.end()) continue;
          noted.push_back(types[i]);
          AddNoteDiagnostic("argument " + std::to_string(i) + " is of type '" +
                                semantic_lookup_.TypeDisplayName(types[i]) + "'",
                            expression->arguments()[i]->source());
        }
        return nullptr;
      }
      // The argument count becomes the array's element count, so three arguments with common type
      // f32 give an array of three f32.
      const ArrayType* array =
          MakeArrayType(expression->source(), element,
                        builder_->Types().ConstantCount(static_cast<uint32_t>(arguments.size())), 0);
      if (!array) return nullptr;
      result = ResolveTypeInitializerTarget(context, array);
    } else if (const auto kind = InferredKindOf(inferred->name())) {
      // The null element type leaves the overload lookup to find it from the arguments. The
      // explicit form, in ResolveTypeInitializerTarget, passes the written element type instead.
      result = ResolveInferredConstructor(context, static_cast<uint32_t>(*kind), nullptr);
    } else {
      AddInternalErrorDiagnostic("unhandled inferred type " + std::string(BuiltinTypeName(inferred->name())),
                                 expression->source());
      return nullptr;
    }
    // The target now names the type the arguments gave it.
    if (result && inferred) const_cast<SemanticTypeExpression*>(type_expression)->type = result->type;
  } else if (const auto* builtin = CastTo<SemanticBuiltinFunctionExpression>(target)) {
    result = ResolveBuiltinCall(expression, builtin->value, arguments.Span());
  } else {
    semantic_lookup_.ReportUnexpectedExpressionKind(target, "call target", {});
    return nullptr;
  }
  if (!result) return nullptr;
  // This runs on the finished call for all three kinds of target, so a new branch above needs no
  // check of its own for how the result is used.
  if (!validator_.CheckCallResultUse(result, current_statement_)) return nullptr;
  return result;
}

bool Resolver::MaterializeAndLoadArguments(std::span<const SemanticValueExpression* const> arguments,
                                           std::span<const ShaderType* const> parameters,
                                           std::vector<const SemanticValueExpression*>& out) {
  // Shared by every kind of call. `out` is emptied first and may be partly filled when the result
  // is false, so callers must drop it on failure.
  out.clear();
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Arguments beyond the parameter list get a null parameter type instead of reading past its
    // end. A count mismatch therefore doesn't fail here; callers rely on a separate check for it.
    const ShaderType* parameter = i < parameters.size() ? parameters[i] : nullptr;
    // Materialization comes before the load, with the parameter type as its goal, so the list ends
    // up holding values in the form the callee takes them.
    const SemanticValueExpression* argument = Load(MaterializeExpression(arguments[i], parameter));
    if (!argument) return false;
    out.push_back(argument);
  }
  return true;
}

const SemanticCall* Resolver::ResolveUserFunctionCall(const AstCallExpression* call, const SemanticFunction* function,
                                                      std::span<const SemanticValueExpression* const> arguments,
                                                      StatementBehaviors behaviors) {
  std::vector<const ShaderType*> parameters;
  for (const SemanticParameter* parameter : function->parameters) parameters.push_back(parameter->type);
  std::vector<const SemanticValueExpression*> loaded;
  if (!MaterializeAndLoadArguments(arguments, parameters, loaded)) return nullptr;

  // A function without a declared return type yields void, so the call node has a type in either
  // case. User functions are not evaluated at compile time: the stage is runtime and the value
  // null, even if all arguments are constant.
  const ShaderType* type = function->return_type ? function->return_type : builder_->Types().Void();
  auto* semantic = builder_->Semantics().Create<SemanticCall>(call, current_statement_, type,
                                                              EvaluationStage::kRuntime, nullptr);
  semantic->target = function;
  semantic->arguments = std::move(loaded);
  // A call may do anything its body does.
  semantic->has_side_effects = true;
  // Control passes through the arguments and then the body, so the call has the behaviors of both.
  // The caller of this method has already removed "next" from the argument part.
  semantic->behaviors = behaviors | function->behaviors;
  // The check comes before anything is recorded in the caller, so a call rejected here leaves no
  // entry in the caller's use lists.
  if (!validator_.CheckFunctionCall(semantic, current_statement_)) return nullptr;

  if (current_function_) {
    auto* caller = const_cast<SemanticFunction*>(current_function_);
    // Calls do not recurse, so the callee and what it reaches never hold the caller.
    caller->AddUse({function, nullptr});
    caller->user_calls.push_back(semantic);
    // The callee's texture uses in the caller's terms: a parameter stands for what this call passes.
    auto in_caller = [&](const SemanticVariable* variable) -> const SemanticVariable* {
      const auto* parameter = CastTo<SemanticParameter>(variable);
      // Variables that don't belong to the callee, such as module-scope ones, mean the same thing
      // in both functions and pass through unchanged. Only the callee's own parameters need
      // translating.
      if (!parameter || parameter->owner != function) return variable;
      // A parameter without a matching argument has no counterpart in the caller. Null makes the
      // loop below skip that use.
      if (parameter->index >= semantic->arguments.size()) return nullptr;
      return VariableOf(semantic->arguments[parameter->index]);
    };
    // If f(t, s) samples t with s, and g calls f(tex, smp), g gains the pair (tex, smp). If tex is
    // itself a parameter of g, the pair is translated again when g is called, so uses climb the
    // call graph step by step. This needs the callee's list to be complete before its callers are
    // resolved.
    for (const SemanticFunction::TextureSamplerUse& use : function->texture_sampler_uses) {
      const SemanticVariable* texture = in_caller(use.texture);
      if (!texture) continue;
      const SemanticVariable* sampler = use.sampler ? in_caller(use.sampler) : nullptr;
      // A use that has a sampler which can't be traced is dropped entirely. Storing it with a null
      // sampler would make it look like a use that needs no sampler.
      if (use.sampler && !sampler) continue;
      AddOnce(caller->texture_sampler_uses, SemanticFunction::TextureSamplerUse{texture, sampler});
    }
  }
  if (!CheckCallPointerAliasing(semantic)) return nullptr;
  return semantic;
}

const SemanticCall* Resolver::ResolveBuiltinCall(const AstCallExpression* call, uint32_t builtin,
                                                 std::span<const SemanticValueExpression* const> arguments) {
  EvaluationStage argument_stage = EvaluationStage::kConstant;
  InlineVector<const ShaderType*, 8> types;
  for (const SemanticValueExpression* argument : arguments) {
    argument_stage = std::max(argument_stage, argument->stage);
    // The lookup sees the argument types as they stand, references included. Conversion has to
    // wait until an overload is chosen, because only then are the parameter types known.
    types.Push(argument->type);
  }
  const std::string_view name = BuiltinFnName(static_cast<BuiltinFn>(builtin));
  const OverloadContext context{overload_table_, &builder_->Types(), &builder_->Symbols(), diagnostics_};
  const OverloadResult overload =
      LookupBuiltinCall(context, name, builtin, types.Span(), argument_stage, call->source());
  if (!overload) return nullptr;

  // Calls that pick the same overload with the same return and parameter types share one target
  // object. Besides saving memory, this makes pointer comparison enough to tell that two calls use
  // the same builtin signature.
  BuiltinTargetKey key{overload->overload, overload->return_type, {}};
  for (const ResolvedParameter& parameter : overload->parameters) key.parameters.Push(parameter.type);
  const SemanticBuiltinFn* target = nullptr;
  if (const SemanticBuiltinFn* const* cached = builtin_targets_.Find(key)) {
    target = *cached;
  } else {
    auto* made = builder_->Semantics().Create<SemanticBuiltinFn>(builtin);
    FillTarget(made, *overload);
    builtin_targets_.Add(std::move(key), made);
    target = made;
  }

  std::vector<const SemanticValueExpression*> loaded;
  if (!MaterializeAndLoadArguments(arguments, target->parameters, loaded)) return nullptr;
  // Deprecation only warns and resolution goes on. Coming after the argument conversion, the
  // warning is not given for a call whose arguments already failed.
  if (target->deprecated) {
    Diagnostic diagnostic;
    diagnostic.severity = DiagnosticSeverity::kWarning;
    diagnostic.system = DiagnosticSystem::kResolver;
    diagnostic.source = call->source();
    diagnostic.message = "use of deprecated builtin '" + std::string(name) + "'";
    diagnostics_->Add(std::move(diagnostic));
  }

  // The later of the two stages wins: a builtin that could be evaluated at compile time still
  // becomes a runtime call when one argument is only known at runtime.
  EvaluationStage stage = std::max(target->stage, argument_stage);
  if (stage < EvaluationStage::kConstant) stage = EvaluationStage::kNotEvaluated;
  const ConstantValue* value = nullptr;
  if (stage == EvaluationStage::kConstant) {
    // A skipped call is never handed to the evaluator, so it gets no value and can't raise
    // evaluation errors.
    if (IsSkipped(call)) {
      stage = EvaluationStage::kNotEvaluated;
    } else if (target->const_eval) {
      InlineVector<const ConstantValue*, 8> values;
      for (const SemanticValueExpression* argument : loaded) values.Push(argument->value);
      const EvalResult result = (constant_evaluator_.*(target->const_eval))(
          target->return_type, ConstantArgs(values.Span()), call->source());
      // A failed evaluation rejects the whole call; it doesn't fall back to runtime.
      if (!result.ok()) return nullptr;
      value = result.value;
    }
  }

  auto* semantic = builder_->Semantics().Create<SemanticCall>(call, current_statement_, target->return_type, stage, value);
  semantic->target = target;
  semantic->has_side_effects = target->has_side_effects;
  // The call takes on the side effects and behaviors of its arguments. This loop must stay ahead
  // of the move below, which empties `loaded`.
  for (const SemanticValueExpression* argument : loaded) {
    semantic->has_side_effects = semantic->has_side_effects || argument->has_side_effects;
    semantic->behaviors |= argument->behaviors;
  }
  semantic->arguments = std::move(loaded);
  if (current_function_) {
    auto* function = const_cast<SemanticFunction*>(current_function_);
    // AddOnce compares target pointers, so the cache above is what keeps this list free of
    // repeated signatures. The list of calls, by contrast, gets an entry for every call.
    AddOnce(function->called_builtins, target);
    function->builtin_calls.push_back(semantic);
  }

  if (!validator_.CheckBuiltinExtension(semantic)) return nullptr;
  // A negative index means the overload takes no texture. The texture checks come first, so pairs
  // are collected only from calls that passed them.
  if (target->ParameterIndex(static_cast<uint8_t>(ParameterUsage::kTexture)) >= 0) {
    if (!validator_.CheckTextureBuiltinArguments(semantic)) return nullptr;
    CollectTextureSamplerPairs(target, semantic->arguments);
  }
  if (builtin == static_cast<uint32_t>(BuiltinFn::kWorkgroupUniformLoad) &&
      !validator_.CheckWorkgroupUniformLoadCall(semantic)) {
    return nullptr;
  }
  if (builtin == static_cast<uint32_t>(BuiltinFn::kSubgroupBroadcast) &&
      !validator_.CheckSubgroupBroadcastCall(semantic)) {
    return nullptr;
  }
  if (!validator_.CheckBuiltinCallResult(semantic)) return nullptr;
  return semantic;
}

void Resolver::CollectTextureSamplerPairs(const SemanticBuiltinFn* target,
                                          std::span<const SemanticValueExpression* const> arguments) {
  // Records which texture is used with which sampler in the current function, in terms of that
  // function's own variables and parameters. ResolveUserFunctionCall later carries these pairs to
  // the callers.
  const int texture_index = target->ParameterIndex(static_cast<uint8_t>(ParameterUsage::kTexture));
  if (texture_index < 0 || static_cast<size_t>(texture_index) >= arguments.size()) {
    AddInternalErrorDiagnostic("a texture builtin without a texture parameter", Source{});
    return;
  }
  const SemanticVariable* texture = VariableOf(arguments[texture_index]);
  // Without a variable there is nothing to name, and outside a function there is no list to add
  // to. Neither case is an error.
  if (!texture || !current_function_) return;
  // Storage textures are not used with samplers, so they stay out of the pair list.
  if (IsInstanceOf<StorageTextureType>(TypeManager::UnwrapReference(texture->type))) return;
  // Null is a valid entry meaning that the texture is used without a sampler. Code that reads the
  // list must allow for it, as the translation in ResolveUserFunctionCall does.
  const SemanticVariable* sampler = nullptr;
  const int sampler_index = target->ParameterIndex(static_cast<uint8_t>(ParameterUsage::kSampler));
  if (sampler_index >= 0 && static_cast<size_t>(sampler_index) < arguments.size()) {
    sampler = VariableOf(arguments[sampler_index]);
  }
  AddOnce(const_cast<SemanticFunction*>(current_function_)->texture_sampler_uses,
          SemanticFunction::TextureSamplerUse{texture, sampler});
}

// --- Value constructors and conversions ---------------------------------------------------------

const SemanticCall* Resolver::ResolveTypeInitializerTarget(const CallContext& context, const ShaderType* type) {
  auto not_constructible = [&]() -> const SemanticCall* {
    AddErrorDiagnostic("type is not constructible", context.call->source());
    return nullptr;
  };
  // A null type is reported in the same way as one that can't be constructed, so the user gets an
  // error and not a silent null.
  if (!type) return not_constructible();
  using K = CtorConvKind;
  auto kind = [](K k) { return static_cast<uint32_t>(k); };
  if (IsExactClass<I32Type>(type)) return ResolveInferredConstructor(context, kind(K::kI32), nullptr);
  if (IsExactClass<U32Type>(type)) return ResolveInferredConstructor(context, kind(K::kU32), nullptr);
  if (IsExactClass<F32Type>(type)) return ResolveInferredConstructor(context, kind(K::kF32), nullptr);
  if (IsExactClass<BoolType>(type)) return ResolveInferredConstructor(context, kind(K::kBool), nullptr);
  if (IsExactClass<F16Type>(type)) {
    // The extension check comes before the overload lookup, so a disabled f16 is reported as such
    // and no target is created.
    if (!validator_.CheckF16Enabled(context.call->source())) return nullptr;
    return ResolveInferredConstructor(context, kind(K::kF16), nullptr);
  }
  if (const auto* vector = CastTo<VectorType>(type)) {
    if (vector->packed()) {
      AddInternalErrorDiagnostic("packed vectors have no constructor", context.call->source());
      return nullptr;
    }
    if (vector->width() < 2 || vector->width() > 4) return not_constructible();
    // Turns the width into a kind by offset from vec2. In the name table vec2 is entry 5, so width
    // 3 gives 5 + 3 - 2 = 6, which is vec3. The range check above keeps the sum from reaching the
    // matrix kinds.
    return ResolveInferredConstructor(context, kind(K::kVec2) + vector->width() - 2, vector->element());
  }
  if (const auto* matrix = CastTo<MatrixType>(type)) {
    if (matrix->columns() < 2 || matrix->columns() > 4 || matrix->rows() < 2 || matrix->rows() > 4) {
      return not_constructible();
    }
    // Each column count covers three kinds, one per row count from 2 to 4. A matrix with 3 columns
    // and 2 rows gives 8 + (3 - 2) * 3 + 2 - 2 = 11, the table entry mat3x2.
    return ResolveInferredConstructor(context, kind(K::kMat2x2) + (matrix->columns() - 2) * 3 + matrix->rows() - 2,
                                      matrix->element());
  }
  if (const auto* array = CastTo<SemanticArrayType>(type)) return ResolveArrayConstructor(context, array);
  if (const auto* structure = CastTo<StructType>(type)) return ResolveStructConstructor(context, structure);
  return not_constructible();
}

const SemanticCall* Resolver::ResolveInferredConstructor(const CallContext& context, uint32_t kind,
                                                         const ShaderType* element) {
  // Scalars, vectors and matrices all come through here, and the overload table decides which
  // argument lists they accept. Arrays and structs have user-defined shapes, so they build their
  // targets by hand instead.
  InlineVector<const ShaderType*, 8> types;
  for (const SemanticValueExpression* argument : context.arguments) types.Push(argument->type);
  const OverloadContext overloads{overload_table_, &builder_->Types(), &builder_->Symbols(), diagnostics_};
  const OverloadResult overload = LookupValueConstructor(overloads, CtorConvName(kind), kind, element, types.Span(),
                                                         context.stage, context.call->source());
  if (!overload) return nullptr;
  SemanticCallTarget* target = nullptr;
  // The overload's flag, not the syntax, decides between conversion and constructor, since both
  // are written as a type name followed by arguments.
  if (overload->overload->Is(kOverloadIsConversion)) {
    target = builder_->Semantics().Create<SemanticValueConversion>();
  } else {
    target = builder_->Semantics().Create<SemanticValueConstructor>();
  }
  FillTarget(target, *overload);
  // A constructed or converted value is always meant to be used.
  target->must_use = true;
  std::vector<const SemanticValueExpression*> loaded;
  if (!MaterializeAndLoadArguments(context.arguments, target->parameters, loaded)) return nullptr;
  return MakeTypeInitializerCall(context, loaded, target);
}

const SemanticCall* Resolver::ResolveArrayConstructor(const CallContext& context, const SemanticArrayType* array) {
  // The argument count is part of the key because the target holds one parameter per argument. The
  // same array type called with no arguments and with three therefore needs two targets.
  const ArrayConstructorKey key{array, static_cast<uint32_t>(context.arguments.size()), context.stage};
  const SemanticCallTarget* target = nullptr;
  if (const SemanticCallTarget* const* cached = array_constructors_.Find(key)) {
    target = *cached;
  } else {
    auto* made = builder_->Semantics().Create<SemanticValueConstructor>();
    made->return_type = array;
    // Every argument gets the element type as its parameter, even if there are more arguments than
    // elements. The array check further down looks at the call afterwards.
    made->parameters.assign(context.arguments.size(), array->element());
    made->usages.assign(context.arguments.size(), overload_table_->unnamed_usage);
    // Constant is the lowest stage a constructor call can have. MakeTypeInitializerCall raises it
    // to the stage of the arguments.
    made->stage = EvaluationStage::kConstant;
    made->must_use = true;
    array_constructors_.Add(key, made);
    target = made;
  }
  std::vector<const SemanticValueExpression*> loaded;
  if (!MaterializeAndLoadArguments(context.arguments, target->parameters, loaded)) return nullptr;
  if (!validator_.ValidateArrayConstructor(context.call, array)) return nullptr;
  return MakeTypeInitializerCall(context, loaded, target);
}

const SemanticCall* Resolver::ResolveStructConstructor(const CallContext& context, const StructType* structure) {
  auto* target = builder_->Semantics().Create<SemanticValueConstructor>();
  target->return_type = structure;
  for (const StructTypeMember* member : structure->members()) {
    // Only as many members are taken as there are arguments: two arguments for a struct of three
    // members give two parameters, and none give an empty list. With too many arguments the list
    // ends at the last member, and ValidateStructConstructor runs after the conversion.
    if (target->parameters.size() == context.arguments.size()) break;
    target->parameters.push_back(member->type());
    target->usages.push_back(overload_table_->unnamed_usage);
  }
  target->stage = EvaluationStage::kConstant;
  target->must_use = true;
  std::vector<const SemanticValueExpression*> loaded;
  if (!MaterializeAndLoadArguments(context.arguments, target->parameters, loaded)) return nullptr;
  if (!validator_.ValidateStructConstructor(context.call, structure)) return nullptr;
  return MakeTypeInitializerCall(context, loaded, target);
}

const SemanticCall* Resolver::MakeTypeInitializerCall(const CallContext& context,
                                                      std::span<const SemanticValueExpression* const> arguments,
                                                      const SemanticCallTarget* target) {
  // Common last step for all constructors and conversions. It settles the stage, computes a
  // constant value where possible and builds the call node; the arguments must already be
  // converted and loaded.
  EvaluationStage stage = std::max(context.stage, target->stage);
  const ConstantValue* value = nullptr;
  if (stage == EvaluationStage::kConstant) {
    if (IsSkipped(context.call)) {
      stage = EvaluationStage::kNotEvaluated;
    } else {
      InlineVector<const ConstantValue*, 8> values;
      bool all = true;
      for (const SemanticValueExpression* argument : arguments) {
        // One argument without a value rules out evaluation, since a composite can't be built
        // around a gap. With no arguments the flag stays true, which leads to the zero value
        // below.
        all = all && argument->value;
        values.Push(argument->value);
      }
      if (all) {
        EvalResult result = EvalResult::Success(nullptr);
        // There are three ways to a value: the overload's own evaluator, the zero value for an
        // empty argument list, or a composite of the arguments in order. For example, array<i32,
        // 3>(1, 2, 3) has no evaluator and becomes a composite of its three elements.
        if (target->const_eval) {
          result = (constant_evaluator_.*(target->const_eval))(target->return_type, ConstantArgs(values.Span()),
                                                                context.call->source());
        } else if (values.IsEmpty()) {
          result = constant_evaluator_.Zero(target->return_type, {}, context.call->source());
        } else {
          ConstantList elements;
          for (const ConstantValue* element : values) elements.Push(element);
          result = EvalResult::Success(builder_->Constants().CreateComposite(target->return_type, std::move(elements)));
        }
        if (!result.ok()) return nullptr;
        value = result.value;
      }
      // A constant call must carry a value, so one that ended up without any is demoted to
      // runtime.
      if (!value) stage = EvaluationStage::kRuntime;
    }
  }
  auto* semantic =
      builder_->Semantics().Create<SemanticCall>(context.call, current_statement_, target->return_type, stage, value);
  semantic->target = target;
  semantic->arguments.assign(arguments.begin(), arguments.end());
  // Side effects were gathered in ResolveCall, while behaviors are gathered here from the
  // converted arguments.
  semantic->has_side_effects = context.has_side_effects;
  for (const SemanticValueExpression* argument : arguments) semantic->behaviors |= argument->behaviors;
  return semantic;
}

// --- Pointer aliasing ---------------------------------------------------------------------------

void Resolver::RecordMemoryAccess(const SemanticValueExpression* view, bool write) {
  // Collects, per function, which module-scope variables and pointer parameters it reads or
  // writes. CheckCallPointerAliasing uses these records for the callee, so they must be filled
  // before the function is called.
  if (!view || !current_function_) return;
  AliasAccessRecord& record = alias_records_[current_function_];
  const SemanticVariable* root = view->root_identifier;
  if (const auto* global = CastTo<SemanticGlobalVariable>(root)) {
    // Only module-scope `var` declarations are tracked; other globals don't name memory that can
    // be written. The view is stored along with the variable so that a later error can point at
    // the access.
    if (!IsExactClass<AstVar>(global->declaration)) return;
    (write ? record.module_scope_writes : record.module_scope_reads).Add(global, view);
  } else if (const auto* parameter = CastTo<SemanticParameter>(root)) {
    // A parameter passed by value is the function's own copy and can't alias anything, so only
    // pointers count.
    if (!IsInstanceOf<PointerType>(parameter->type)) return;
    (write ? record.parameter_writes : record.parameter_reads).Add(parameter);
  }
}

bool Resolver::CheckCallPointerAliasing(const SemanticCall* call) {
  const auto* callee = CastTo<SemanticFunction>(call->target);
  if (!callee) return true;
  if (HasValidationWaiver(callee->declaration->attributes(), ValidationWaiverKind::kPointerAlias)) return true;
  const AliasAccessRecord& callee_record = alias_records_[callee];
  AliasAccessRecord* caller_record = current_function_ ? &alias_records_[current_function_] : nullptr;

  // These maps hold the roots of the pointer arguments handled so far. If f writes p and reads q,
  // then f(&a, &a) stores a as written at argument 0 and finds it again at argument 1, which is an
  // error. If f only reads both, nothing conflicts.
  HashMap<const SemanticVariable*, const SemanticValueExpression*, 4> argument_writes;
  HashMap<const SemanticVariable*, const SemanticValueExpression*, 4> argument_reads;
  for (size_t i = 0; i < call->arguments.size() && i < callee->parameters.size(); ++i) {
    const SemanticValueExpression* argument = call->arguments[i];
    if (!IsExactClass<PointerType>(argument->type)) continue;
    const SemanticVariable* root = argument->root_identifier;
    const SemanticParameter* parameter = callee->parameters[i];
    const auto* global = CastTo<SemanticGlobalVariable>(root);
    const auto* root_parameter = CastTo<SemanticParameter>(root);
    // Writes are tested first, so a parameter that is both read and written gets the stricter
    // treatment: a write conflicts with any other access, a read only with writes.
    if (callee_record.parameter_writes.Contains(parameter)) {
      if (const auto* other = argument_writes.Find(root)) {
        ReportPointerAliasing(argument, {*other, 0, "write"});
        return false;
      }
      if (const auto* other = argument_reads.Find(root)) {
        ReportPointerAliasing(argument, {*other, 0, "read"});
        return false;
      }
      // The callee can also reach the variable by its own name, without the pointer. Passing &g to
      // a parameter it writes conflicts with any direct use of g inside it.
      if (global) {
        if (const auto* other = callee_record.module_scope_reads.Find(global)) {
          ReportPointerAliasing(argument, {*other, 1, "read"});
          return false;
        }
        if (const auto* other = callee_record.module_scope_writes.Find(global)) {
          ReportPointerAliasing(argument, {*other, 1, "write"});
          return false;
        }
      }
      // Added only after the checks, so that an argument is never compared with itself.
      argument_writes.Add(root, argument);
      // Handing a pointer to a function that writes through it counts as a write by the caller
      // too. This lets the check see through several levels of calls, for module-scope variables
      // as well as for the caller's own pointer parameters.
      if (caller_record && global) caller_record->module_scope_writes.Add(global, argument);
      if (caller_record && root_parameter) caller_record->parameter_writes.Add(root_parameter);
    } else if (callee_record.parameter_reads.Contains(parameter)) {
      if (const auto* other = argument_writes.Find(root)) {
        ReportPointerAliasing(argument, {*other, 0, "write"});
        return false;
      }
      if (global) {
        if (const auto* other = callee_record.module_scope_writes.Find(global)) {
          ReportPointerAliasing(argument, {*other, 1, "write"});
          return false;
        }
      }
      argument_reads.Add(root, argument);
      if (caller_record && global) caller_record->module_scope_reads.Add(global, argument);
      if (caller_record && root_parameter) caller_record->parameter_reads.Add(root_parameter);
    }
  }
  // Module-scope accesses hold for every function up the call chain, so they are copied to the
  // caller. The callee's parameters mean nothing there and were already translated argument by
  // argument above. The inequality test keeps a record from being added to while it is being
  // iterated.
  if (caller_record && caller_record != &callee_record) {
    for (const auto& entry : callee_record.module_scope_reads) caller_record->module_scope_reads.Add(entry.key, entry.value);
    for (const auto& entry : callee_record.module_scope_writes) caller_record->module_scope_writes.Add(entry.key, entry.value);
  }
  return true;
}

void Resolver::ReportPointerAliasing(const SemanticValueExpression* argument, const AliasAccess& access) {
  AddErrorDiagnostic("invalid aliased pointer argument", argument->declaration->source());
  // Kind 1 means a conflict with a direct module-scope access, and the note names the function
  // that contains it. Views are copied up the call chain unchanged, so if main calls f, f calls g
  // and g writes v, the note can name g. Any other kind is a conflict between two arguments of the
  // same call.
  if (access.kind == 1) {
    std::string function = "<unknown>";
    if (access.other->statement && access.other->statement->function) {
      function = SymbolName(access.other->statement->function->declaration->name()->symbol());
    }
    AddNoteDiagnostic(std::string("aliases with module-scope variable ") + access.access + " in '" + function + "'",
                      access.other->declaration->source());
  } else {
    AddNoteDiagnostic("aliases with another argument passed here", access.other->declaration->source());
  }
}

}  // namespace shc

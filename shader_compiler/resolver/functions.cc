// Function declarations: attributes (with @workgroup_size), parameters, return types and their
// attributes, bodies with their behaviours, the pipeline IO usage of structures, and the entry
// points the whole-program checks and the uniformity analysis walk.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

// Renders a name for a message with single quotes around it, so a parameter named x gives 'x'.
std::string Quoted(const AstIdentifier* identifier) { return "'" + SymbolName(identifier->symbol()) + "'"; }

// Matches the exact class only: an attribute of a class derived from T gives null. The else-if
// chains below rely on that null to fall through to the next kind.
template <typename T>
const T* As(const AstAttribute* attribute) {
  return IsExactClass<T>(attribute) ? static_cast<const T*>(attribute) : nullptr;
}

// False when the list holds the item already.
template <typename T>
bool AddOnce(std::vector<T>& list, T item) {
  // A linear search that keeps the list in order of first insertion. Items are compared with ==,
  // so for the pointer lists used here identity decides, not content.
  for (const T& known : list) {
    if (known == item) return false;
  }
  list.push_back(item);
  return true;
}

// Abstract-int is accepted because a plain literal, as in @workgroup_size(8), has no concrete type
// until EvaluateWorkgroupSizeAttribute materializes it.
bool IsWorkgroupSizeType(const ShaderType* type) {
  return IsExactClass<I32Type>(type) || IsExactClass<U32Type>(type) || IsExactClass<AbstractIntType>(type);
}

}  // namespace

void Resolver::ReportParameterAttributeNotAllowed(const AstAttribute* attribute) {
  // These four kinds do exist on entry point parameters, so the message narrows to non-entry
  // points. For a helper function's parameter, @location is reported against "non-entry point
  // function parameters", but @group against plain "function parameters".
  const bool entry_point_only = IsExactClass<AstLocationAttribute>(attribute) || IsExactClass<AstBuiltinAttribute>(attribute) ||
                                IsExactClass<AstInvariantAttribute>(attribute) ||
                                IsExactClass<AstInterpolateAttribute>(attribute);
  ReportInvalidAttribute(attribute, entry_point_only ? "non-entry point function parameters" : "function parameters");
}

// Works in three passes: resolve each argument and check its type and stage, find one type common
// to all of them, then convert to that type and check the values. The common type depends on every
// argument, so no value can be converted during the first pass.
std::optional<WorkgroupSizeValues> Resolver::EvaluateWorkgroupSizeAttribute(const AstWorkgroupAttribute* attribute) {
  WorkgroupSizeValues values;
  const AstExpression* const arguments[3] = {attribute->x(), attribute->y(), attribute->z()};
  const SemanticValueExpression* resolved[3] = {};
  const ShaderType* types[3] = {};
  size_t count = 0;
  // Stops at the first absent dimension, so count is the number of leading arguments present.
  // Later entries of values keep their default-constructed state.
  for (const AstExpression* argument : arguments) {
    if (!argument) break;
    const SemanticValueExpression* value = ResolveValueExpression(argument);
    if (!value) return std::nullopt;
    if (!IsWorkgroupSizeType(value->type) ||
        (value->stage != EvaluationStage::kConstant && value->stage != EvaluationStage::kOverride)) {
      AddErrorDiagnostic("workgroup_size argument must be a constant or override-expression of type abstract-integer, "
                         "i32 or u32",
                         argument->source());
      return std::nullopt;
    }
    resolved[count] = value;
    types[count] = value->type;
    ++count;
  }

  // Only the first count entries are filled in; the rest are null and must stay out of the span.
  // With (8, 4u) the abstract 8 can become u32, while (8i, 4u) has no common type and is an error.
  const ShaderType* common = CommonTypeOf(std::span<const ShaderType* const>(types, count));
  if (!common) {
    AddErrorDiagnostic("workgroup_size arguments must be of the same type, either i32 or u32", attribute->source());
    return std::nullopt;
  }
  // When every argument is abstract, as in (8, 8, 1), nothing picks a concrete type, so i32 is
  // chosen.
  if (IsExactClass<AbstractIntType>(common)) common = builder_->Types().I32();

  for (size_t i = 0; i < count; ++i) {
    const SemanticValueExpression* value = MaterializeExpression(resolved[i], common);
    if (!value) return std::nullopt;
    // An override-expression has no value yet. Its entry is stored as unknown and skips the check
    // for at least 1, which needs a number.
    const auto* scalar = CastTo<ScalarValue>(value->value);
    if (!scalar) {
      values[i] = WorkgroupSizeEntry{0, false};  // known when the pipeline is created
      continue;
    }
    // Widening to 64 bits lets one signed comparison serve both types: i32 -1 stays negative, and
    // u32 4294967295 stays positive instead of turning into -1.
    const int64_t number = scalar->kind() == ScalarKind::kI32 ? int64_t{scalar->I32Value()} : int64_t{scalar->U32Value()};
    if (number <= 0) {
      AddErrorDiagnostic("workgroup_size argument must be at least 1", arguments[i]->source());
      return std::nullopt;
    }
    values[i] = WorkgroupSizeEntry{static_cast<uint32_t>(number), true};
  }

  // Counting an unknown dimension as 1 makes the product a lower bound, so an error here holds
  // whatever value of 1 or more the override gets later.
  auto known_or_one = [](const WorkgroupSizeEntry& entry) { return entry.known ? uint64_t{entry.value} : 1; };
  constexpr uint64_t kLimit = uint64_t{1} << 32;
  // Each factor is below 2^32, so this product fits in 64 bits. Testing it before multiplying by z
  // keeps the second product below 2^64 too; a single test of x*y*z could wrap around and pass.
  // For example, 65536 * 65536 is exactly 2^32 and is rejected here.
  const uint64_t xy = known_or_one(values[0]) * known_or_one(values[1]);
  // x alone is at most 0xffffffff, so reaching the limit takes a y of at least 2, and the error
  // points at y.
  if (xy >= kLimit) {
    AddErrorDiagnostic("total workgroup_size must not exceed 0xffffffff", arguments[1]->source());
    return std::nullopt;
  }
  if (xy * known_or_one(values[2]) >= kLimit) {
    AddErrorDiagnostic("total workgroup_size must not exceed 0xffffffff", arguments[2]->source());
    return std::nullopt;
  }
  return values;
}

// Without a stage the function is not an entry point and nothing is recorded; a type that is not a
// registered structure is skipped as well. Bits are ORed in, so a structure returned by a vertex
// entry point and taken by a fragment one ends up with both usages.
void Resolver::AddPipelineIoUsage(const ShaderType* type, std::optional<PipelineStage> stage, bool output) {
  if (!stage) return;
  const auto* structure = CastTo<StructType>(type);
  const SemanticStruct* semantic = structure ? StructOf(structure) : nullptr;
  if (!semantic) return;
  switch (*stage) {
    case PipelineStage::kVertex:
      semantic->pipeline_io_usage |= output ? kVertexOutputUsage : kVertexInputUsage;
      break;
    case PipelineStage::kFragment:
      semantic->pipeline_io_usage |= output ? kFragmentOutputUsage : kFragmentInputUsage;
      break;
    case PipelineStage::kCompute:
      semantic->pipeline_io_usage |= output ? kComputeOutputUsage : kComputeInputUsage;
      break;
  }
}

// The caller has marked the declaration itself; its name and attributes are marked here. Returns
// null after the first error, and sets neither the owner nor the pipeline usage, which
// ResolveFunctionDeclaration adds on success.
const SemanticParameter* Resolver::ResolveParameter(const AstParameter* declaration, const AstFunction* function,
                                                    uint32_t index) {
  if (!MarkNodeResolved(declaration->name())) return nullptr;
  SemanticTable& table = builder_->Semantics();
  auto* parameter = table.Create<SemanticParameter>(declaration, index);
  table.Set(declaration, parameter);

  const bool entry_point = function->Stage().has_value();
  std::optional<uint32_t> group;
  std::optional<uint32_t> binding;
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!MarkNodeResolved(attribute)) return nullptr;
    // Tested through the base class and ahead of the entry point check, so internal attributes are
    // accepted on the parameters of helper functions as well.
    if (IsInstanceOf<AstInternalAttribute>(attribute)) continue;
    if (!entry_point) {
      ReportParameterAttributeNotAllowed(attribute);
      return nullptr;
    }
    if (const auto* location = As<AstLocationAttribute>(attribute)) {
      parameter->location = EvaluateLocationAttribute(location);
      if (!parameter->location) return nullptr;
    } else if (const auto* builtin = As<AstBuiltinAttribute>(attribute)) {
      // Only success matters here: the builtin value is not stored on the parameter. The same goes
      // for the interpolation below.
      if (!ResolveBuiltinAttribute(builtin)) return nullptr;
    } else if (const auto* interpolate = As<AstInterpolateAttribute>(attribute)) {
      if (!ResolveInterpolateAttribute(interpolate)) return nullptr;
    } else if (IsExactClass<AstInvariantAttribute>(attribute)) {
      continue;
    } else if ((IsExactClass<AstBindingAttribute>(attribute) || IsExactClass<AstGroupAttribute>(attribute)) &&
               HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kEntryPointIo)) {
      // Reached only with the entry point IO waiver among the parameter's own attributes. Without
      // it, @binding and @group fall to the last branch and are reported as invalid.
      if (const auto* b = As<AstBindingAttribute>(attribute)) {
        binding = EvaluateBindingAttribute(b);
        if (!binding) return nullptr;
      } else {
        group = EvaluateGroupAttribute(static_cast<const AstGroupAttribute*>(attribute));
        if (!group) return nullptr;
      }
    } else {
      ReportInvalidAttribute(attribute, "function parameters");
      return nullptr;
    }
  }
  // The two attributes can come in either order, so they are combined after the loop. One without
  // the other leaves binding_point unset.
  if (group && binding) parameter->binding_point = ResourceBinding{*group, *binding};
  // Duplicates are looked for after the loop, so of two @location attributes the second has
  // already overwritten the first when the parameter is refused here.
  if (!validator_.CheckDuplicateAttributes(declaration->attributes())) return nullptr;

  const ShaderType* type = ResolveTypeExpression(declaration->type());
  if (!type) return nullptr;
  parameter->type = type;
  // The parameter itself lives in no named address space, hence kUndefined. A pointer parameter
  // needs a second check, because its store type must also suit the space it points into.
  bool usage = ApplyAddressSpaceUsage(AddressSpace::kUndefined, type, declaration->type()->source());
  if (usage && IsExactClass<PointerType>(type)) {
    const auto* pointer = static_cast<const PointerType*>(type);
    usage = ApplyAddressSpaceUsage(pointer->address_space(), pointer->store_type(), declaration->source());
  }
  if (!usage) {
    // Either check can have failed with an error about the type; this note ties that error to the
    // parameter that used it.
    AddNoteDiagnostic("while instantiating parameter " + Quoted(declaration->name()), declaration->source());
    return nullptr;
  }
  return validator_.CheckParameter(parameter) ? parameter : nullptr;
}

// Keeps the attributes on the semantic function in source order. @diagnostic and @workgroup_size
// carry arguments to resolve; stage, must-use and internal attributes only need marking.
bool Resolver::ResolveFunctionAttributes(const AstFunction* declaration, SemanticFunction* function) {
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!MarkNodeResolved(attribute)) return false;
    function->attributes.push_back(attribute);
    if (const auto* diagnostic = As<AstDiagnosticAttribute>(attribute)) {
      if (!ResolveDiagnosticControl(diagnostic->control(), attribute->source())) return false;
    } else if (IsExactClass<AstStageAttribute>(attribute) || IsExactClass<AstMustUseAttribute>(attribute)) {
      continue;
    } else if (const auto* workgroup = As<AstWorkgroupAttribute>(attribute)) {
      const std::optional<WorkgroupSizeValues> size = EvaluateWorkgroupSizeAttribute(workgroup);
      if (!size) return false;
      function->workgroup_size = *size;
    } else if (IsInstanceOf<AstInternalAttribute>(attribute)) {
      continue;
    } else {
      ReportInvalidAttribute(attribute, "functions");
      return false;
    }
  }
  return validator_.CheckDuplicateAttributes(declaration->attributes());
}

// Duplicates are not checked here; ResolveFunctionDeclaration does that after the body.
bool Resolver::ResolveReturnTypeAttributes(const AstFunction* declaration, SemanticFunction* function) {
  const auto attributes = declaration->return_type_attributes();
  if (!declaration->Stage()) {
    if (attributes.empty()) return true;
    // Marking just the first attribute is enough: the failure ends the module's resolution before
    // the sweep for unresolved nodes runs.
    if (!MarkNodeResolved(attributes[0])) return false;
    ReportInvalidAttribute(attributes[0], "non-entry point function return types");
    return false;
  }
  // Either waiver counts, and both are read from the function's attributes, not from those of the
  // return type.
  const bool waived = HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kEntryPointIo) ||
                      HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kParameter);
  for (const AstAttribute* attribute : attributes) {
    if (!MarkNodeResolved(attribute)) return false;
    if (const auto* location = As<AstLocationAttribute>(attribute)) {
      function->return_location = EvaluateLocationAttribute(location);
      if (!function->return_location) return false;
    } else if (const auto* index = As<AstIndexAttribute>(attribute)) {
      function->return_index = EvaluateIndexAttribute(index);
      if (!function->return_index) return false;
    } else if (const auto* builtin = As<AstBuiltinAttribute>(attribute)) {
      if (!ResolveBuiltinAttribute(builtin)) return false;
    } else if (const auto* interpolate = As<AstInterpolateAttribute>(attribute)) {
      if (!ResolveInterpolateAttribute(interpolate)) return false;
    } else if (IsExactClass<AstInvariantAttribute>(attribute) || IsInstanceOf<AstInternalAttribute>(attribute)) {
      continue;
    } else if (const auto* binding = As<AstBindingAttribute>(attribute); binding && waived) {
      // Evaluated for its errors only; the number is not kept on the function. The same holds for
      // @group below.
      if (!EvaluateBindingAttribute(binding)) return false;
    } else if (const auto* group = As<AstGroupAttribute>(attribute); group && waived) {
      if (!EvaluateGroupAttribute(group)) return false;
    } else {
      ReportInvalidAttribute(attribute, "entry point return types");
      return false;
    }
  }
  return true;
}

bool Resolver::ResolveFunctionBody(const AstFunction* declaration, SemanticFunction* function) {
  const AstBlockStatement* body = declaration->body();
  if (!MarkNodeResolved(body)) return false;
  if (current_compound_statement_) {
    AddInternalErrorDiagnostic("a function's resolution must start outside any compound statement", body->source());
    return false;
  }
  // The body is a block statement of its own frame (diagnostic scope, statement level 1).
  const SemanticBlockStatement* block = ResolveBlockStatement(body);
  if (!block) return false;
  function->body = block;
  // A call that completes goes on after the call.
  function->behaviors = block->behaviors;
  // Turns Return into Next: a body with behaviours {Return} or {Next, Return} gives the function
  // {Next}. Return describes leaving this body and must not look like a return of the caller.
  if (function->behaviors & kBehaviorReturn) function->behaviors = (function->behaviors & ~kBehaviorReturn) | kBehaviorNext;
  return true;
}

// Sets up the state that nested resolution reads, runs the steps in a lambda, then restores that
// state whatever the outcome.
const SemanticFunction* Resolver::ResolveFunctionDeclaration(const AstFunction* declaration) {
  if (!MarkNodeResolved(declaration->name())) return nullptr;
  SemanticTable& table = builder_->Semantics();
  auto* function = table.Create<SemanticFunction>(declaration);
  table.Set(declaration, function);
  const SemanticFunction* saved_function = current_function_;
  current_function_ = function;
  // Pushed before the attributes, so an override named in @workgroup_size counts as a reference
  // just like one in the body. AddOnce lets a variable used many times give a single list entry
  // and a single use.
  global_reference_callbacks_.Push([function](const SemanticGlobalVariable* variable) {
    if (AddOnce(function->directly_referenced_globals, variable)) function->AddUse({nullptr, variable});
  });
  // Must precede the attributes: a @diagnostic on the function is recorded in the current filter
  // scope and has to end with the function.
  validator_.PushScope();

  const std::optional<PipelineStage> stage = declaration->Stage();
  // A lambda, so that each early return still reaches the pops and the restore below.
  auto resolve = [&]() -> bool {
    if (!ResolveFunctionAttributes(declaration, function)) return false;

    uint32_t index = 0;
    for (const AstParameter* parameter_declaration : declaration->parameters()) {
      if (!MarkNodeResolved(parameter_declaration)) return false;
      const SemanticParameter* parameter = ResolveParameter(parameter_declaration, declaration, index++);
      if (!parameter) return false;
      // ResolveParameter hands back a const pointer to a node it created as mutable, which is why
      // the cast is allowed.
      const_cast<SemanticParameter*>(parameter)->owner = function;
      function->parameters.push_back(parameter);
      AddPipelineIoUsage(parameter->type, stage, false);
    }

    if (declaration->return_type()) {
      function->return_type = ResolveTypeExpression(declaration->return_type());
      if (!function->return_type) return false;
    } else {
      function->return_type = builder_->Types().Void();
    }
    if (!ResolveReturnTypeAttributes(declaration, function)) return false;
    if (IsInstanceOf<StructType>(function->return_type)) {
      if (!ApplyAddressSpaceUsage(AddressSpace::kUndefined, function->return_type, declaration->source())) {
        AddNoteDiagnostic("while instantiating return type for " + Quoted(declaration->name()), declaration->source());
        return false;
      }
      AddPipelineIoUsage(function->return_type, stage, true);
    }

    // Follows the attributes, so the severities include the function's own @diagnostic controls.
    ApplyDiagnosticSeverities(function);
    // Pushed before the body is resolved. If a later step fails, the entry stays listed, but
    // ResolveModuleDeclarations returns before validating entry points.
    if (stage) entry_points_.Push(function);
    // Comes after the parameters and return type, so they are already set on current_function_
    // while statements are resolved. A declaration without a body goes straight to the checks.
    if (declaration->body() && !ResolveFunctionBody(declaration, function)) return false;

    if (!validator_.CheckDuplicateAttributes(declaration->return_type_attributes())) return false;
    if (!validator_.CheckFunction(function, stage)) return false;
    if (stage) {
      // Tells each callee which entry point reaches it. The cast gives both arguments the same
      // element type; without it the deduction of T would conflict.
      for (const SemanticFunction* callee : function->called_functions) AddOnce(callee->ancestor_entry_points, static_cast<const SemanticFunction*>(function));
    }
    return true;
  };
  const bool ok = resolve();

  validator_.PopScope();
  global_reference_callbacks_.Pop();
  current_function_ = saved_function;
  return ok ? function : nullptr;
}

}  // namespace shc

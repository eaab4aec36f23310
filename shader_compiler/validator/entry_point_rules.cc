// The validator's rules of functions and entry points: function attributes, the parameter limit,
// returns, the pipeline interface of entry points (builtins, locations, interpolation, invariance)
// and unique resource binding points.

#include <array>
#include <string>

#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/sem/types.h"
#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

// The limit is inclusive: a function with 255 parameters passes and one with 256 is rejected by
// CheckFunction.
constexpr size_t kMaxFunctionParameters = 255;

// Narrows an attribute to T, or gives null when it is of another class. The match is on the exact
// class, so an attribute class derived from T would not be found, and the static_cast is only
// reached once the class is known to be T.
template <typename T>
const T* As(const AstAttribute* attribute) {
  return IsExactClass<T>(attribute) ? static_cast<const T*>(attribute) : nullptr;
}

std::string Quoted(const AstIdentifier* name) { return "'" + SymbolName(name->symbol()) + "'"; }
std::string DirectionWord(bool is_input) { return is_input ? "input" : "output"; }

// Which builtin values a stage reads or writes, and their one type.
enum class BuiltinTypeRule : uint8_t { kU32, kBool, kF32, kVec3U32, kVec4F32 };
// One row of the table that CheckBuiltinAttribute searches. A builtin has a single allowed type
// here, whatever stage or direction it is used in.
struct BuiltinRule {
  BuiltinValue value;
  BuiltinTypeRule type;
  // Bits: 1 vertex input, 2 vertex output, 4 fragment input, 8 fragment output, 16 compute input.
  uint8_t uses;
  // Rows with this flag have uses of 0, since CheckBuiltinAttribute decides them by extension and
  // stage before it reaches the mask test.
  bool subgroup;
};
// Each constant is a separate bit, so a row can allow several uses at once: kFragmentIn |
// kFragmentOut is 4 | 8 = 12. A new constant must take the next free bit of the uint8_t.
constexpr uint8_t kVertexIn = 1, kVertexOut = 2, kFragmentIn = 4, kFragmentOut = 8, kComputeIn = 16;
// The array size must grow with each added row. Too small a size does not compile, but too large a
// size leaves zero-filled rows at the end, and those would match whichever BuiltinValue has the
// value 0.
constexpr std::array<BuiltinRule, 15> kBuiltinRules = {{
    {BuiltinValue::kPosition, BuiltinTypeRule::kVec4F32, kVertexOut | kFragmentIn, false},
    {BuiltinValue::kVertexIndex, BuiltinTypeRule::kU32, kVertexIn, false},
    {BuiltinValue::kInstanceIndex, BuiltinTypeRule::kU32, kVertexIn, false},
    {BuiltinValue::kFrontFacing, BuiltinTypeRule::kBool, kFragmentIn, false},
    {BuiltinValue::kFragDepth, BuiltinTypeRule::kF32, kFragmentOut, false},
    {BuiltinValue::kSampleIndex, BuiltinTypeRule::kU32, kFragmentIn, false},
    {BuiltinValue::kSampleMask, BuiltinTypeRule::kU32, kFragmentIn | kFragmentOut, false},
    {BuiltinValue::kLocalInvocationIndex, BuiltinTypeRule::kU32, kComputeIn, false},
    {BuiltinValue::kLocalInvocationId, BuiltinTypeRule::kVec3U32, kComputeIn, false},
    {BuiltinValue::kGlobalInvocationId, BuiltinTypeRule::kVec3U32, kComputeIn, false},
    {BuiltinValue::kWorkgroupId, BuiltinTypeRule::kVec3U32, kComputeIn, false},
    {BuiltinValue::kNumWorkgroups, BuiltinTypeRule::kVec3U32, kComputeIn, false},
    {BuiltinValue::kSubgroupInvocationId, BuiltinTypeRule::kU32, 0, true},
    {BuiltinValue::kSubgroupSize, BuiltinTypeRule::kU32, 0, true},
    // Added by the entry-point IO lowering.
    {BuiltinValue::kPointSize, BuiltinTypeRule::kF32, kVertexOut, false},
}};

// Expects a type already stripped of its reference, as CheckBuiltinAttribute does before calling.
// Matching is exact, so an i32 does not pass for a u32 builtin, nor a vec4 for a vec3 one.
bool MatchesTypeRule(const ShaderType* type, BuiltinTypeRule rule) {
  switch (rule) {
    case BuiltinTypeRule::kU32:
      return IsExactClass<U32Type>(type);
    case BuiltinTypeRule::kBool:
      return IsExactClass<BoolType>(type);
    case BuiltinTypeRule::kF32:
      return IsExactClass<F32Type>(type);
    case BuiltinTypeRule::kVec3U32: {
      const auto* vector = CastTo<VectorType>(type);
      // The integer test also accepts scalars, so it is the cast and the width test that confine
      // this case to three-component vectors.
      return vector && vector->width() == 3 && IsUnsignedIntegerScalarOrVector(type);
    }
    case BuiltinTypeRule::kVec4F32: {
      const auto* vector = CastTo<VectorType>(type);
      return vector && vector->width() == 4 && IsExactClass<F32Type>(vector->element());
    }
  }
  // Neither switch over BuiltinTypeRule has a default. A rule added to the enum needs a case here,
  // or it matches no type, and one in TypeRuleName, or the error message shows an empty type name.
  return false;
}

std::string_view TypeRuleName(BuiltinTypeRule rule) {
  switch (rule) {
    case BuiltinTypeRule::kU32:
      return "u32";
    case BuiltinTypeRule::kBool:
      return "bool";
    case BuiltinTypeRule::kF32:
      return "f32";
    case BuiltinTypeRule::kVec3U32:
      return "vec3<u32>";
    case BuiltinTypeRule::kVec4F32:
      return "vec4<f32>";
  }
  return "";
}

// Maps a stage and direction to the one bit that a row's uses must contain.
uint8_t UseBit(PipelineStage stage, bool is_input) {
  switch (stage) {
    case PipelineStage::kVertex:
      return is_input ? kVertexIn : kVertexOut;
    case PipelineStage::kFragment:
      return is_input ? kFragmentIn : kFragmentOut;
    case PipelineStage::kCompute:
      // Compute has no output bit. The 0 makes the mask test in CheckBuiltinAttribute fail for any
      // row that reaches it with a compute output.
      return is_input ? kComputeIn : 0;
  }
  return 0;
}

std::string BuiltinText(BuiltinValue value) { return "@builtin(" + std::string(BuiltinValueName(value)) + ")"; }

}  // namespace

// Reads the builtin from the semantic tree, not from the attribute's text, so it depends on the
// resolver having run on the expression. The result is empty when there is no lookup or the
// expression did not resolve to a builtin value; callers have to handle that case.
std::optional<BuiltinValue> Validator::BuiltinValueOf(const AstBuiltinAttribute* attribute) const {
  const auto* value = lookup_ ? CastTo<SemanticBuiltinValueExpression>(lookup_->Get(attribute->expression())) : nullptr;
  if (!value) return std::nullopt;
  return value->Value();
}

// Checks the rules shared by all functions, and hands over to CheckEntryPoint when a stage is
// given. It stops at the first error, so a function gets at most one error from each call.
bool Validator::CheckFunction(const SemanticFunction* function, std::optional<PipelineStage> stage) const {
  const AstFunction* declaration = function->declaration;
  // A missing return type counts as void, so the later return checks can use function->return_type
  // without testing it for null.
  const bool returns_void = !function->return_type || IsExactClass<VoidType>(function->return_type);
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (IsExactClass<AstWorkgroupAttribute>(attribute)) {
      // An empty stage also compares unequal to kCompute, so workgroup_size on an ordinary
      // function is rejected by the same test as on a vertex or fragment entry point.
      if (stage != PipelineStage::kCompute) {
        AddError("the workgroup_size attribute is only valid for compute stages", attribute->source());
        return false;
      }
    } else if (IsExactClass<AstMustUseAttribute>(attribute)) {
      if (returns_void) {
        AddError("@must_use can only be applied to functions that return a value", attribute->source());
        return false;
      }
    }
  }

  const size_t count = declaration->parameters().size();
  if (count > kMaxFunctionParameters) {
    StringStream text;
    text << "function declares " << count << " parameters, maximum is " << kMaxFunctionParameters;
    AddError(text.str(), declaration->source());
    return false;
  }

  // Void functions skip this whole block: they may end without a return, and a missing body is not
  // examined for them.
  if (!returns_void) {
    if (!IsConstructible(function->return_type)) {
      // The error points at the written return type when there is one, and otherwise at the whole
      // function.
      AddError("function return type must be a constructible type",
               declaration->return_type() ? declaration->return_type()->source() : declaration->source());
      return false;
    }
    if (function->body) {
      const auto& statements = declaration->body()->statements();
      // Only the last statement is needed, because its behaviors tell whether control can run past
      // the end of the body. An if whose two branches both return lacks kBehaviorNext and passes,
      // while an if without an else keeps it and fails. Without semantic information the pointer
      // is null and no error is raised for a body that has statements.
      const SemanticStatement* last =
          statements.empty() || !lookup_ ? nullptr : CastTo<SemanticStatement>(lookup_->Get(statements.back()));
      if (statements.empty() || (last && (last->behaviors & kBehaviorNext))) {
        AddError("missing return at end of function", declaration->source());
        return false;
      }
    } else if (!HasValidationWaiver(declaration->attributes(), ValidationWaiverKind::kFunctionWithoutBody)) {
      SHC_ICE() << "function " << Quoted(declaration->name()) << " has no body";
      return false;
    }
  }

  if (stage && !CheckEntryPoint(function, *stage)) return false;

  // By this point the behaviors of a finished function must be either empty or exactly
  // kBehaviorNext. Any other bit is treated as an internal error of an earlier step and not as a
  // mistake in the shader.
  if (function->behaviors != 0 && function->behaviors != kBehaviorNext) {
    SHC_ICE() << "function " << Quoted(declaration->name()) << " behaviors are " << function->behaviors;
    return false;
  }
  return true;
}

// Checks the inputs, then the outputs, then the rules that need the whole entry point. The order
// matters: the context is reused for both directions, and the position check reads what the output
// pass has left in it.
bool Validator::CheckEntryPoint(const SemanticFunction* function, PipelineStage stage) const {
  const AstFunction* declaration = function->declaration;
  // One context serves all parameters, so a builtin or location used by two different parameters,
  // or by a parameter and a member of a struct parameter, is found as a duplicate.
  EntryPointIoContext context{declaration, stage, {}, {}};
  for (const SemanticParameter* parameter : function->parameters) {
    // Parameters pass no blend index; only the return value and struct members can bring one.
    if (!CheckEntryPointIo(context, parameter->declaration->attributes(), parameter->type,
                           parameter->declaration->source(), false, parameter->location, std::nullopt)) {
      return false;
    }
  }

  // Inputs and the return value are separate namespaces of builtins and locations.
  context.builtins.Clear();
  context.locations.Clear();
  const bool returns_void = !function->return_type || IsExactClass<VoidType>(function->return_type);
  if (!returns_void && !CheckEntryPointIo(context, declaration->return_type_attributes(), function->return_type,
                                          declaration->source(), true, function->return_location,
                                          function->return_index)) {
    return false;
  }

  // After the clear above, the set holds output builtins only, so a position found here was really
  // returned. A void vertex function reaches this with an empty set and must have a position among
  // its referenced globals.
  if (stage == PipelineStage::kVertex && !context.builtins.Contains(BuiltinValue::kPosition)) {
    bool found = false;
    for (const SemanticGlobalVariable* global : function->transitively_referenced_globals) {
      for (const AstAttribute* attribute : global->declaration->attributes()) {
        if (const auto* builtin = As<AstBuiltinAttribute>(attribute)) {
          // An unresolved builtin is an empty optional, which never equals kPosition, so it counts
          // as not found. The search of this variable ends at its first builtin attribute.
          found = BuiltinValueOf(builtin) == BuiltinValue::kPosition;
          break;
        }
      }
      if (found) break;
    }
    if (!found) {
      AddError("a vertex shader must include the 'position' builtin in its return type", declaration->source());
      return false;
    }
  }

  // The counterpart of the test in CheckFunction: there the attribute is refused outside compute
  // stages, here a compute stage is refused without it.
  if (stage == PipelineStage::kCompute) {
    bool has_size = false;
    for (const AstAttribute* attribute : declaration->attributes()) has_size = has_size || IsExactClass<AstWorkgroupAttribute>(attribute);
    if (!has_size) {
      AddError("a compute shader must include 'workgroup_size' in its attributes", declaration->source());
      return false;
    }
  }

  // Puts the group in the high 32 bits, so that swapped pairs differ before the multiplication:
  // group 0, binding 1 gives 1, while group 1, binding 0 gives 4294967296.
  struct BindingHasher {
    uint64_t operator()(const ResourceBinding& binding) const {
      return (uint64_t{binding.group} << 32 | binding.binding) * 0x9e3779b97f4a7c15ull;
    }
  };
  HashMap<ResourceBinding, const AstVariable*, 12, BindingHasher> bindings;
  for (const SemanticGlobalVariable* global : function->transitively_referenced_globals) {
    // Only variables reached from this entry point are compared, directly or through called
    // functions. Two variables may therefore share a binding point as long as no single entry
    // point uses both.
    if (!IsExactClass<AstVar>(global->declaration) || !global->binding_point) continue;
    const ResourceBinding point = *global->binding_point;
    // The map holds the first variable seen at each point. Later ones are compared with that one
    // and not added, so the note always names the first.
    const AstVariable* const* first = bindings.Find(point);
    if (!first) {
      bindings.Add(point, global->declaration);
      continue;
    }
    // A waiver on either of the two variables is enough to permit the collision, so it does not
    // matter which of them is visited first.
    if (HasValidationWaiver(global->declaration->attributes(), ValidationWaiverKind::kBindingPointCollision) ||
        HasValidationWaiver((*first)->attributes(), ValidationWaiverKind::kBindingPointCollision)) {
      continue;
    }
    StringStream text;
    text << "entry point " << Quoted(declaration->name())
         << " references multiple variables that use the same resource binding @group(" << point.group
         << "), @binding(" << point.binding << ")";
    AddError(text.str(), global->declaration->source());
    AddNote("first resource binding usage declared here", (*first)->source());
    return false;
  }
  return true;
}

// Checks the parameter or return value itself and then, if it is a struct, each member. One level
// is enough without recursion, because a member that is itself a struct is rejected by the member
// check unless it carries a waiver.
bool Validator::CheckEntryPointIo(EntryPointIoContext& context, std::span<const AstAttribute* const> attributes,
                                  const ShaderType* type, const Source& source, bool is_output,
                                  std::optional<uint32_t> location, std::optional<uint32_t> index) const {
  if (!ValidateEntryPointIoAttributes(context, attributes, type, source, is_output, false, location, index)) {
    return false;
  }
  const SemanticStruct* structure = SemanticStructOf(TypeManager::UnwrapReference(type));
  if (!structure) return true;
  for (const SemanticStructMember* member : structure->members) {
    // A member's location and index are taken from its own resolved attributes, not from the
    // arguments, which describe the outer value.
    const StructMemberAttributes& io = member->member->attributes();
    if (!ValidateEntryPointIoAttributes(context, member->declaration->attributes(), member->member->type(),
                                        member->declaration->source(), is_output, true, io.location, io.index)) {
      // The member error points into the struct, which several entry points may share, so the note
      // says which one was being checked.
      AddNote("while analyzing entry point " + Quoted(context.entry_point->name()), context.entry_point->source());
      return false;
    }
  }
  return true;
}

// Works in two passes: the loop checks every attribute on its own and remembers the ones it met,
// then the code after it checks how they combine with each other and with the type. The combined
// rules must wait until the loop ends because attributes can be written in any order.
bool Validator::ValidateEntryPointIoAttributes(EntryPointIoContext& context,
                                               std::span<const AstAttribute* const> attributes,
                                               const ShaderType* type, const Source& source, bool is_output,
                                               bool is_struct_member, std::optional<uint32_t> location,
                                               std::optional<uint32_t> index) const {
  const bool is_input = !is_output;
  const AstAttribute* io_attribute = nullptr;
  const AstLocationAttribute* location_attribute = nullptr;
  const AstIndexAttribute* index_attribute = nullptr;
  const AstInterpolateAttribute* interpolate = nullptr;
  const AstInvariantAttribute* invariant = nullptr;
  std::optional<BuiltinValue> io_builtin;

  // Dereferences io_attribute, so it may only be called once a builtin or location has been
  // recorded. One value can have either of them, but not both and not two of a kind.
  auto multiple_io = [&](const AstAttribute* later) {
    AddError("multiple entry point IO attributes", later->source());
    AddNote(std::string("previously consumed ") + (IsExactClass<AstBuiltinAttribute>(io_attribute) ? "@builtin" : "@location"),
            io_attribute->source());
  };
  auto compute_stage_error = [&](const AstAttribute* attribute) {
    AddError("'" + std::string(attribute->Name()) + "' attribute is not valid for compute shader " +
                 DirectionWord(is_input),
             attribute->source());
  };

  // The whole list is walked: an @index does not end it, so a @location after it is still checked.
  for (const AstAttribute* attribute : attributes) {
    if (!attribute) continue;
    if (const auto* builtin = As<AstBuiltinAttribute>(attribute)) {
      if (io_attribute) {
        multiple_io(attribute);
        return false;
      }
      const std::optional<BuiltinValue> value = BuiltinValueOf(builtin);
      if (!value) {
        SHC_ICE() << "a builtin attribute without its value";
        return false;
      }
      // The set spans the whole direction, so a second parameter with @builtin(vertex_index) is
      // caught here. The error points at the entry point because the two uses may lie in different
      // declarations.
      if (context.builtins.Contains(*value)) {
        AddError(BuiltinText(*value) + " appears multiple times as pipeline " + DirectionWord(is_input),
                 context.entry_point->source());
        return false;
      }
      // The builtin is recorded only after it has passed its own check.
      if (!CheckBuiltinAttribute(builtin, type, context.stage, is_input)) return false;
      context.builtins.Add(*value);
      io_attribute = attribute;
      io_builtin = value;
    } else if (const auto* a = As<AstLocationAttribute>(attribute)) {
      if (io_attribute) {
        multiple_io(attribute);
        return false;
      }
      // The attribute node and its resolved number arrive separately. This test is also what
      // permits *location to be read without a check further down.
      if (!location) {
        SHC_ICE() << "a location attribute without its value";
        return false;
      }
      if (!ValidateLocationAttribute(a, type, context.stage, source, is_input)) return false;
      io_attribute = attribute;
      location_attribute = a;
    } else if (const auto* a = As<AstIndexAttribute>(attribute)) {
      if (!ValidateIndexAttribute(a, context.stage)) return false;
      // An @index is not an IO attribute by itself: it leaves io_attribute unset, so a value with
      // @index alone still fails as lacking one.
      index_attribute = a;
    } else if (const auto* a = As<AstInterpolateAttribute>(attribute)) {
      if (context.stage == PipelineStage::kCompute) {
        compute_stage_error(attribute);
        return false;
      }
      if (!CheckInterpolateAttribute(a, type)) return false;
      interpolate = a;
    } else if (const auto* a = As<AstInvariantAttribute>(attribute)) {
      if (context.stage == PipelineStage::kCompute) {
        compute_stage_error(attribute);
        return false;
      }
      invariant = a;
    }
  }

  // The waiver comes after the loop on purpose: duplicate builtins and badly typed attributes are
  // still reported, while the rules below on nesting, missing attributes, flat interpolation and
  // repeated locations are dropped. A waived location is not entered in the context either.
  if (HasValidationWaiver(attributes, ValidationWaiverKind::kEntryPointIo)) return true;

  const ShaderType* store = TypeManager::UnwrapReference(type);
  const bool is_struct = IsInstanceOf<StructType>(store);
  if (is_struct_member && is_struct) {
    AddError("nested structures cannot be used for entry point IO", source);
    return false;
  }
  // A struct needs no attribute of its own, since its members carry them. Everything else must
  // have a builtin or a location.
  if (!is_struct && !io_attribute) {
    std::string text = "missing entry point IO attribute";
    if (!is_struct_member) text += is_input ? " on parameter" : " on return type";
    AddError(text, source);
    return false;
  }

  // Testing for the mere presence of @interpolate is enough, as CheckInterpolateAttribute has
  // already refused a non-flat type on integers. A fragment input @location(0) of type u32 fails
  // without the attribute. Vertex inputs and fragment outputs do not need it.
  if (location_attribute && IsIntegerScalarOrVector(store) && !interpolate) {
    if (context.stage == PipelineStage::kVertex && is_output) {
      AddError("integral user-defined vertex outputs must have a flat interpolation attribute", source);
      return false;
    }
    if (context.stage == PipelineStage::kFragment && is_input) {
      AddError("integral user-defined fragment inputs must have a flat interpolation attribute", source);
      return false;
    }
  }

  if (location_attribute) {
    // Location and blend index together form the key, so @location(0) @index(0) and @location(0)
    // @index(1) can stand side by side, while a second @location(0) @index(0) makes Add return
    // false.
    const uint32_t blend_index = index_attribute && index ? *index : kNoBlendIndex;
    if (!context.locations.Add(EntryPointIoContext::LocationIndex{*location, blend_index})) {
      StringStream text;
      text << "@location(" << *location << ")";
      if (blend_index != kNoBlendIndex) text << " @index(" << blend_index << ")";
      text << " appears multiple times";
      AddError(text.str(), location_attribute->source());
      return false;
    }
  }

  if (interpolate && !location_attribute) {
    AddError("@interpolate can only be used with @location", interpolate->source());
    return false;
  }
  // The optional is also unequal to kPosition when no builtin was given, so @invariant on a plain
  // location fails here as well.
  if (invariant && io_builtin != BuiltinValue::kPosition) {
    AddError("@invariant must only be applied to a position builtin", invariant->source());
    return false;
  }
  return true;
}

// The tests run from general to specific: extension, type, then stage. An empty stage ends the
// check after the type, which lets the caller validate a builtin that is not yet tied to an entry
// point.
bool Validator::CheckBuiltinAttribute(const AstBuiltinAttribute* attribute, const ShaderType* type,
                                      std::optional<PipelineStage> stage, bool is_input) const {
  type = TypeManager::UnwrapReference(type);
  const std::optional<BuiltinValue> value = BuiltinValueOf(attribute);
  // An unresolved builtin passes here, so a caller that needs the value has to test for it, as
  // ValidateEntryPointIoAttributes does.
  if (!value) return true;
  const BuiltinRule* rule = nullptr;
  for (const BuiltinRule& candidate : kBuiltinRules) {
    if (candidate.value == *value) rule = &candidate;
  }
  // A builtin without a row in the table is accepted with no type or stage check.
  if (!rule) return true;

  const std::string name = BuiltinText(*value);
  if (rule->subgroup && !IsEnabled(Extension::kSubgroups)) {
    AddError("use of " + name + " attribute requires enabling extension '" +
                 std::string(ExtensionName(Extension::kSubgroups)) + "'",
             attribute->source());
    return false;
  }
  if (!MatchesTypeRule(type, rule->type)) {
    AddError("store type of " + name + " must be '" + std::string(TypeRuleName(rule->type)) + "'",
             attribute->source());
    return false;
  }
  if (!stage) return true;
  // Has to come before the mask test, which would refuse these builtins in every stage because
  // their uses are 0.
  if (rule->subgroup) {
    if (*stage == PipelineStage::kCompute) return true;
    AddError(name + " is only valid as a compute shader input", attribute->source());
    return false;
  }
  // For position, uses is 2 | 4 = 6. A vertex output asks for bit 2 and passes, while a vertex
  // input asks for bit 1, and 6 & 1 = 0 gives the error.
  if ((rule->uses & UseBit(*stage, is_input)) == 0) {
    AddError(name + " cannot be used for " + std::string(PipelineStageName(*stage)) + " shader " +
                 DirectionWord(is_input),
             attribute->source());
    return false;
  }
  return true;
}

// Looks only at the attribute and the type. Whether the attribute stands next to a location, or
// was left out where integers need it, is settled by ValidateEntryPointIoAttributes.
bool Validator::CheckInterpolateAttribute(const AstInterpolateAttribute* attribute, const ShaderType* type) const {
  type = TypeManager::UnwrapReference(type);
  const auto* interpolation =
      lookup_ ? CastTo<SemanticInterpolationTypeExpression>(lookup_->Get(attribute->type())) : nullptr;
  // The resolver has reported an expression that names no interpolation type.
  if (!interpolation) return false;
  const bool flat = interpolation->Value() == InterpolationType::kFlat;
  if (IsIntegerScalarOrVector(type) && !flat) {
    AddError("interpolation type must be 'flat' for integral user-defined IO types", attribute->source());
    return false;
  }
  // Flat takes the value from one vertex without interpolating, so a sampling position has no
  // meaning for it.
  if (attribute->sampling() && flat) {
    AddError("flat interpolation attribute must not have a sampling parameter", attribute->source());
    return false;
  }
  return true;
}

}  // namespace shc

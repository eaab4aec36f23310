/*
 * Rewrites a shader module so that its overrides become module constants. Apply looks for
 * overrides first, then registers a rule that sends each one to ReplaceOverride while the module
 * is cloned. ReplaceOverride looks the configured value up by override id and has MakeLiteral turn
 * it into a typed literal; without a value it clones the override's own initializer. Errors go to
 * the destination's diagnostics, and a null return tells the clone to keep the node.
 */
#include "shader_compiler/transforms/override_to_constant.h"

#include <cmath>
#include <limits>
#include <string>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

// The largest finite f16.
constexpr double kF16Max = 65504.0;

struct OverrideState {
  const ShaderProgram* source;
  ProgramBuilder* destination;
  CloneContext* clone;
  const OverrideValueMap* values;
};

std::string Describe(const AstOverride* o, double value) {
  return "override '" + std::string(SymbolName(o->name()->symbol())) + "': the value " + std::to_string(value);
}

// The literal of `value` for an override of `type`, or null after an error.
const AstExpression* MakeLiteral(OverrideState& state, const AstOverride* o, const ShaderType* type, double value) {
  ProgramBuilder& b = *state.destination;
  auto fail = [&](const std::string& why) -> const AstExpression* {
    b.Diagnostics().AddError(DiagnosticSystem::kTransform, Describe(o, value) + " " + why, o->source());
    return nullptr;
  };
  // Tested before the finite check because a bool takes infinities and NaN too: 0.0 and -0.0 give
  // false, anything else true.
  if (IsExactClass<BoolType>(type)) {
    // Unordered: NaN is true.
    return b.Create<AstBoolLiteral>(Source{}, !(value == 0.0));
  }
  if (!std::isfinite(value)) return fail("is not a finite number, which the type " + type->TypeDisplayName() + " needs");
  if (IsExactClass<I32Type>(type)) {
    // Truncation comes before the range test, so 2147483647.9 becomes 2147483647 and passes, while
    // 2147483648.0 fails.
    const double t = std::trunc(value);
    if (t < -2147483648.0 || t > 2147483647.0) return fail("is outside the range of i32");
    return b.Create<AstIntLiteral>(Source{}, static_cast<int64_t>(t), IntSuffix::kI);
  }
  if (IsExactClass<U32Type>(type)) {
    // By the same order -0.5 truncates to negative zero, which is not below 0.0, and yields 0u;
    // -1.0 is an error.
    const double t = std::trunc(value);
    if (t < 0.0 || t > 4294967295.0) return fail("is outside the range of u32");
    return b.Create<AstIntLiteral>(Source{}, static_cast<int64_t>(t), IntSuffix::kU);
  }
  if (IsExactClass<F32Type>(type)) {
    // Compared as double, before the narrowing: converting a double beyond float's range to float
    // is undefined in C++.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
      return fail("is outside the range of f32");
    }
    return b.Create<AstFloatLiteral>(Source{}, static_cast<double>(static_cast<float>(value)), FloatSuffix::kF);
  }
  if (IsExactClass<F16Type>(type)) {
    const float rounded = RoundToF16(static_cast<float>(value));
    // A value slightly above 65504 is accepted as long as it still rounds to a finite f16; both
    // conditions must hold for the error.
    if (std::fabs(value) > kF16Max && !std::isfinite(rounded)) return fail("is outside the range of f16");
    return b.Create<AstFloatLiteral>(Source{}, static_cast<double>(rounded), FloatSuffix::kH);
  }
  b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                           "override '" + std::string(SymbolName(o->name()->symbol())) +
                               "': no literal can be made for its type " + type->TypeDisplayName(),
                           o->source());
  return nullptr;
}

const AstNode* ReplaceOverride(OverrideState& state, const AstOverride* o) {
  const auto* sv = state.source->Semantics().GetAs<SemanticGlobalVariable>(o);
  if (!sv) return nullptr;
  ProgramBuilder& b = *state.destination;
  const AstIdentifier* name = state.clone->Clone(o->name());
  // Null when the override declares no type. The const then takes its type from the initializer,
  // which is why MakeLiteral gives its numbers the suffix of the resolved type.
  const AstExpression* type = o->type() ? state.clone->Clone(o->type()) : nullptr;
  const AstExpression* initializer = nullptr;
  if (state.values && sv->override_id) {
    const auto found = state.values->values.find(*sv->override_id);
    if (found != state.values->values.end()) {
      initializer = MakeLiteral(state, o, TypeManager::UnwrapReference(sv->type), found->second);
      if (!initializer) return nullptr;
    }
  }
  if (!initializer) {
    if (!o->initializer()) {
      b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                               "override '" + std::string(SymbolName(o->name()->symbol())) +
                                   "' has neither an initializer nor a value",
                               o->source());
      return nullptr;
    }
    initializer = state.clone->Clone(o->initializer());
  }
  // The attributes are dropped: `@id` may stand on an override, not on a const.
  return b.Create<AstConst>(o->packed_source(), name, type, initializer, AttributeList{});
}

}  // namespace

TransformResult OverrideToConstant::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                          TransformDataSet&) const {
  bool any = false;
  for (const AstVariable* v : source.Module().global_variables()) any = any || IsExactClass<AstOverride>(v);
  if (!any) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination);
  clone.CloneSymbolsOf(source.Symbols());
  // The rule below holds this state by reference and runs inside CloneModule, so the state must
  // live until that call returns.
  OverrideState state{&source, &destination, &clone, FindTransformInput<OverrideValueMap>(inputs)};
  AddReplaceRule<AstOverride>(clone, [&state](const AstOverride* o) { return ReplaceOverride(state, o); });
  clone.CloneModule(source.Module());
  // An error above leaves the override as it was; the result carries the error.
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc

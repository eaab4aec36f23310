/*
 * Keeps a stack of scopes, each a list of rule names with severities, and forwards errors and
 * notes to the caller's diagnostic list, which is held by pointer and must outlive the validator.
 * A severity is written to the innermost scope, while lookups walk outward from it and stop at the
 * first match. A flattened view of the stack is built on demand and cached for reuse.
 */
#include "shader_compiler/validator/validator.h"

namespace shc {

bool HasValidationWaiver(std::span<const AstAttribute* const> attributes, ValidationWaiverKind kind) {
  for (const AstAttribute* attribute : attributes) {
    // The exact class match is what makes the downcast to read the kind valid.
    if (IsExactClass<AstValidationWaiverAttribute>(attribute) &&
        static_cast<const AstValidationWaiverAttribute*>(attribute)->kind() == kind) {
      return true;
    }
  }
  return false;
}

std::string QuotedType(const ShaderType* type) {
  return "'" + (type ? type->TypeDisplayName() : std::string("<none>")) + "'";
}

Validator::Validator(DiagnosticList& diagnostics) : diagnostics_(&diagnostics) {
  // The module scope has to exist first, because SetSeverity writes to the back of the stack.
  PushScope();
  SetSeverity(DiagnosticControl{RuleSeverity::kError, DiagnosticRuleName{"", "derivative_uniformity"}});
  SetSeverity(DiagnosticControl{RuleSeverity::kError, DiagnosticRuleName{"", "subgroup_uniformity"}});
  SetSeverity(DiagnosticControl{RuleSeverity::kWarning, DiagnosticRuleName{"pelvanta", "unreachable_code"}});
}

void Validator::AddError(std::string_view text, const Source& source) const {
  diagnostics_->AddError(DiagnosticSystem::kResolver, text, source);
}

void Validator::AddNote(std::string_view text, const Source& source) const {
  diagnostics_->AddNote(DiagnosticSystem::kResolver, text, source);
}

void Validator::SetSeverity(const DiagnosticControl& control) {
  std::vector<DiagnosticControl>& scope = scopes_.back();
  for (DiagnosticControl& existing : scope) {
    if (existing.rule_name == control.rule_name) {
      existing.severity = control.severity;
      return;
    }
  }
  scope.push_back(control);
  snapshot_.reset();
}

std::shared_ptr<const RuleSeverities> Validator::CurrentSeverities() const {
  if (snapshot_) return snapshot_;
  auto severities = std::make_shared<RuleSeverities>();
  // Inner scopes are visited first and a known rule is skipped, so a rule set to error at module
  // scope and to warning in a function appears once, as a warning.
  for (size_t i = scopes_.size(); i-- > 0;) {
    for (const DiagnosticControl& control : scopes_[i]) {
      bool known = false;
      for (const DiagnosticControl& existing : *severities) known = known || existing.rule_name == control.rule_name;
      if (!known) severities->push_back(control);
    }
  }
  snapshot_ = std::move(severities);
  return snapshot_;
}

// The result points into a scope's vector, so adding a control to that scope or popping it can
// leave the pointer dangling.
const RuleSeverity* Validator::SeverityOf(const DiagnosticRuleName& rule) const {
  for (size_t i = scopes_.size(); i-- > 0;) {
    for (const DiagnosticControl& control : scopes_[i]) {
      if (control.rule_name == rule) return &control.severity;
    }
  }
  return nullptr;
}

}  // namespace shc

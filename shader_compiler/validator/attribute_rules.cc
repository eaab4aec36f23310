// Attribute lists: no attribute twice, and diagnostic controls that agree with each other. Also the
// rule names the diagnostic controls may name.

#include <array>
#include <string>
#include <unordered_map>

#include "shader_compiler/validator/validator.h"

namespace shc {

namespace {

// Rule numbers start at 1; 0 is unknown.
constexpr std::array<std::string_view, 2> kCoreRules = {"derivative_uniformity", "subgroup_uniformity"};
// Numbered separately from the core rules: both tables start at 1, so a rule number means
// something only together with its table.
constexpr std::array<std::string_view, 1> kOwnRules = {"unreachable_code"};

// Returns the position plus one, so "subgroup_uniformity" at index 1 of the core table gives 2.
// Reordering a table changes the numbers, and a table must stay within 255 entries to fit the
// result.
template <size_t N>
uint8_t ParseRule(const std::array<std::string_view, N>& rules, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (rules[i] == name) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

}  // namespace

// Moves the start back to the category when there is one, so the range covers the whole
// `category.name`.
Source RuleNameSource(const DiagnosticRuleName& rule, const Source& fallback) {
  if (!rule.name_node) return fallback;
  Source source = rule.name_node->source();
  if (rule.category_node) source.range.begin = rule.category_node->source().range.begin;
  return source;
}

uint8_t ParseCoreRule(std::string_view name) { return ParseRule(kCoreRules, name); }
uint8_t ParseOwnRule(std::string_view name) { return ParseRule(kOwnRules, name); }
// The views point at string literals and stay valid after the returned vector is gone.
std::vector<std::string_view> CoreRuleNames() { return {kCoreRules.begin(), kCoreRules.end()}; }
std::vector<std::string_view> OwnRuleNames() { return {kOwnRules.begin(), kOwnRules.end()}; }

// Diagnostic attributes may repeat, so they are collected and judged together at the end; others
// are compared by class.
bool Validator::CheckDuplicateAttributes(std::span<const AstAttribute* const> attributes) const {
  std::unordered_map<const ClassInfo*, Source> first_of_class;
  std::vector<LocatedControl> controls;
  for (const AstAttribute* attribute : attributes) {
    if (const auto* diagnostic = CastTo<AstDiagnosticAttribute>(attribute)) {
      controls.push_back({&diagnostic->control(), RuleNameSource(diagnostic->control().rule_name, attribute->source())});
      continue;
    }
    // emplace leaves an existing entry alone, so the map keeps the first source for the note.
    // Internal attributes are let through even when their class repeats.
    auto [it, added] = first_of_class.emplace(attribute->class_info(), attribute->source());
    if (added || IsInstanceOf<AstInternalAttribute>(attribute)) continue;
    AddError("duplicate " + std::string(attribute->Name()) + " attribute", attribute->source());
    AddNote("first attribute declared here", it->second);
    return false;
  }
  return ValidateDiagnosticControls(controls, "attribute");
}

bool Validator::ValidateDiagnosticControls(std::span<const LocatedControl> controls, std::string_view use) const {
  struct Key {
    std::string category;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHasher {
    size_t operator()(const Key& key) const {
      return std::hash<std::string>()(key.category) * 31 + std::hash<std::string>()(key.name);
    }
  };
  std::unordered_map<Key, const LocatedControl*, KeyHasher> first;
  first.reserve(12);
  for (const LocatedControl& control : controls) {
    const DiagnosticRuleName& rule = control.control->rule_name;
    auto [it, added] = first.emplace(Key{rule.category, rule.name}, &control);
    // Repeating a rule with the same severity is allowed. Comparing with the first control
    // suffices because the loop stops at the first difference: off, off, error fails at the third.
    if (added || it->second->control->severity == control.control->severity) continue;
    AddError("conflicting diagnostic " + std::string(use), control.source);
    // The note stands at the first control, so it names the first control's severity.
    AddNote("severity of '" + rule.ToString() + "' set to '" +
                std::string(RuleSeverityName(it->second->control->severity)) + "' here",
            it->second->source);
    return false;
  }
  return true;
}

}  // namespace shc

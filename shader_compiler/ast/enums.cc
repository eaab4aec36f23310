/*
 * Converts the syntax tree's enums to their source text and, for the kinds the parser reads by
 * name, back again. Operators and pipeline stages go through switches. The other enums use string
 * tables in which an enumerator's number is its index, so a table and its enum must keep the same
 * order. Lookups by text scan a table and return nullopt when nothing matches, while lookups by
 * value return a placeholder in angle brackets when the number is out of range. The views returned
 * point at string literals, so callers may keep them for the life of the program.
 */
#include "shader_compiler/ast/enums.h"

namespace shc {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when an operator is added. Some texts are shared with UnaryOpText ("&", "*" and "-"), so the
// text alone does not identify an operator.
std::string_view BinaryOpText(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAnd: return "&";
    case BinaryOp::kOr: return "|";
    case BinaryOp::kXor: return "^";
    case BinaryOp::kLogicalAnd: return "&&";
    case BinaryOp::kLogicalOr: return "||";
    case BinaryOp::kEqual: return "==";
    case BinaryOp::kNotEqual: return "!=";
    case BinaryOp::kLessThan: return "<";
    case BinaryOp::kGreaterThan: return ">";
    case BinaryOp::kLessThanEqual: return "<=";
    case BinaryOp::kGreaterThanEqual: return ">=";
    case BinaryOp::kShiftLeft: return "<<";
    case BinaryOp::kShiftRight: return ">>";
    case BinaryOp::kAdd: return "+";
    case BinaryOp::kSubtract: return "-";
    case BinaryOp::kMultiply: return "*";
    case BinaryOp::kDivide: return "/";
    case BinaryOp::kModulo: return "%";
  }
  // Reached only by a value that is no enumerator, for example static_cast<BinaryOp>(18).
  return "<unknown operator>";
}

std::string_view UnaryOpText(UnaryOp op) {
  switch (op) {
    case UnaryOp::kAddressOf: return "&";
    case UnaryOp::kComplement: return "~";
    case UnaryOp::kIndirection: return "*";
    case UnaryOp::kNegation: return "-";
    case UnaryOp::kNot: return "!";
  }
  return "<unknown operator>";
}

std::string_view PipelineStageName(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::kCompute: return "compute";
    case PipelineStage::kFragment: return "fragment";
    case PipelineStage::kVertex: return "vertex";
  }
  return "<unknown stage>";
}

namespace {
// Indexed by RuleSeverity: kInfo is 2 and finds "info". The array takes its size from the list, so
// a name left out is not caught at compile time.
constexpr std::string_view kSeverityNames[] = {"error", "warning", "info", "off"};
// Indexed by Extension. The explicit size makes a surplus name a compile error, but too few names
// would silently leave empty entries at the end.
constexpr std::string_view kExtensionNames[kExtensionCount] = {
    "clip_distances", "dual_source_blending", "f16",           "framebuffer_fetch", "pixel_local",
    "primitive_index", "push_constant",        "subgroups",     "subgroups_f16",     "multi_draw_indirect",
    "readable_storage_textures",
};
}  // namespace

std::string_view RuleSeverityName(RuleSeverity severity) {
  const auto i = static_cast<size_t>(severity);
  // A value past the table, such as 7 with four names, gets the placeholder instead of an
  // out-of-bounds read.
  return i < std::size(kSeverityNames) ? kSeverityNames[i] : "<unknown severity>";
}

std::optional<RuleSeverity> ParseRuleSeverity(std::string_view text) {
  for (size_t i = 0; i < std::size(kSeverityNames); ++i) {
    // The whole text must match, including case: "warning" matches at index 1 and becomes
    // kWarning, while "Warning" gives nullopt.
    if (kSeverityNames[i] == text) return static_cast<RuleSeverity>(i);
  }
  return std::nullopt;
}

std::string_view ExtensionName(Extension extension) {
  const auto i = static_cast<size_t>(extension);
  return i < std::size(kExtensionNames) ? kExtensionNames[i] : "<unknown extension>";
}

std::optional<Extension> ParseExtension(std::string_view text) {
  for (size_t i = 0; i < std::size(kExtensionNames); ++i) {
    // The cast is valid because the table index is the enumerator's number: "f16" is found at 2,
    // which is kF16.
    if (kExtensionNames[i] == text) return static_cast<Extension>(i);
  }
  return std::nullopt;
}

namespace {

// E appears only in the return type, so callers must name it; N is deduced from the table.
template <typename E, size_t N>
std::optional<E> FindName(const std::string_view (&names)[N], std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Here E is deduced from the value, and the bound comes from the table passed in, so each enum
// must be paired with its own table.
template <typename E, size_t N>
std::string_view NameOf(const std::string_view (&names)[N], E value) {
  const size_t i = static_cast<size_t>(value);
  return i < N ? names[i] : std::string_view("<unknown>");
}

// Keeps the text of each X(name, text) pair and drops the name, so the names come out in the order
// of the BuiltinType enumerators, which expand from the same list.
#define SHC_NAME(name, text) text,
constexpr std::string_view kBuiltinTypeNames[] = {SHC_BUILTIN_TYPES(SHC_NAME)};
#undef SHC_NAME
// Written by hand, so it must be edited together with BuiltinValue: "frag_depth" is at index 4
// because kFragDepth is the fifth enumerator.
constexpr std::string_view kBuiltinValueNames[] = {
    "position",      "vertex_index", "instance_index",         "front_facing",  "frag_depth",
    "local_invocation_id", "local_invocation_index", "global_invocation_id", "workgroup_id", "num_workgroups",
    "sample_index",  "sample_mask",  "clip_distances",         "subgroup_invocation_id", "subgroup_size",
    "primitive_index", "__point_size",
};
constexpr std::string_view kInterpolationTypeNames[] = {"perspective", "linear", "flat"};
constexpr std::string_view kInterpolationSamplingNames[] = {"center", "centroid", "sample", "first", "either"};

}  // namespace

std::optional<BuiltinType> ParseBuiltinType(std::string_view text) { return FindName<BuiltinType>(kBuiltinTypeNames, text); }
std::string_view BuiltinTypeName(BuiltinType type) { return NameOf(kBuiltinTypeNames, type); }
std::optional<BuiltinValue> ParseBuiltinValue(std::string_view text) {
  return FindName<BuiltinValue>(kBuiltinValueNames, text);
}
std::string_view BuiltinValueName(BuiltinValue value) { return NameOf(kBuiltinValueNames, value); }
std::optional<InterpolationType> ParseInterpolationType(std::string_view text) {
  return FindName<InterpolationType>(kInterpolationTypeNames, text);
}
std::string_view InterpolationTypeName(InterpolationType type) { return NameOf(kInterpolationTypeNames, type); }
std::optional<InterpolationSampling> ParseInterpolationSampling(std::string_view text) {
  return FindName<InterpolationSampling>(kInterpolationSamplingNames, text);
}
std::string_view InterpolationSamplingName(InterpolationSampling sampling) {
  return NameOf(kInterpolationSamplingNames, sampling);
}

}  // namespace shc

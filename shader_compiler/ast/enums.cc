#include "shader_compiler/ast/enums.h"

namespace shc {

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
constexpr std::string_view kSeverityNames[] = {"error", "warning", "info", "off"};
constexpr std::string_view kExtensionNames[kExtensionCount] = {
    "clip_distances", "dual_source_blending", "f16",           "framebuffer_fetch", "pixel_local",
    "primitive_index", "push_constant",        "subgroups",     "subgroups_f16",     "multi_draw_indirect",
};
}  // namespace

std::string_view RuleSeverityName(RuleSeverity severity) {
  const auto i = static_cast<size_t>(severity);
  return i < std::size(kSeverityNames) ? kSeverityNames[i] : "<unknown severity>";
}

std::optional<RuleSeverity> ParseRuleSeverity(std::string_view text) {
  for (size_t i = 0; i < std::size(kSeverityNames); ++i) {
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
    if (kExtensionNames[i] == text) return static_cast<Extension>(i);
  }
  return std::nullopt;
}

}  // namespace shc

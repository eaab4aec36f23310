#ifndef SHADER_COMPILER_AST_ENUMS_H_
#define SHADER_COMPILER_AST_ENUMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shc {

enum class BinaryOp : uint32_t {
  kAnd = 0,         // &
  kOr = 1,          // |
  kXor = 2,         // ^
  kLogicalAnd = 3,  // &&
  kLogicalOr = 4,   // ||
  kEqual = 5,       // ==
  kNotEqual = 6,    // !=
  kLessThan = 7,    // <
  kGreaterThan = 8,
  kLessThanEqual = 9,
  kGreaterThanEqual = 10,
  kShiftLeft = 11,
  kShiftRight = 12,
  kAdd = 13,
  kSubtract = 14,
  kMultiply = 15,
  kDivide = 16,
  kModulo = 17,
};

inline bool IsShortCircuit(BinaryOp op) { return op == BinaryOp::kLogicalAnd || op == BinaryOp::kLogicalOr; }
inline bool IsArithmetic(BinaryOp op) { return op >= BinaryOp::kAdd && op <= BinaryOp::kModulo; }
inline bool IsComparison(BinaryOp op) { return op >= BinaryOp::kEqual && op <= BinaryOp::kGreaterThanEqual; }
std::string_view BinaryOpText(BinaryOp op);

enum class UnaryOp : uint32_t {
  kAddressOf = 0,   // &
  kComplement = 1,  // ~
  kIndirection = 2, // *
  kNegation = 3,    // -
  kNot = 4,         // !
};
std::string_view UnaryOpText(UnaryOp op);

enum class PipelineStage : uint8_t {
  kCompute = 0,
  kFragment = 1,
  kVertex = 2,
};
std::string_view PipelineStageName(PipelineStage stage);

// Severity of a diagnostic directive or attribute.
enum class RuleSeverity : uint8_t {
  kError = 0,
  kWarning = 1,
  kInfo = 2,
  kOff = 3,
};
std::string_view RuleSeverityName(RuleSeverity severity);
std::optional<RuleSeverity> ParseRuleSeverity(std::string_view text);

// The extensions an enable directive can name.
enum class Extension : uint8_t {
  kClipDistances = 0,
  kDualSourceBlending = 1,
  kF16 = 2,
  kFramebufferFetch = 3,
  kPixelLocal = 4,
  kPrimitiveIndex = 5,
  kPushConstant = 6,
  kSubgroups = 7,
  kSubgroupsF16 = 8,
  kMultiDrawIndirect = 9,
};
inline constexpr int kExtensionCount = 10;
std::string_view ExtensionName(Extension extension);
std::optional<Extension> ParseExtension(std::string_view text);

// A rule name as written: `name` or `category.name`.
struct DiagnosticRuleName {
  std::string category;  // empty without a category
  std::string name;
  std::string ToString() const { return category.empty() ? name : category + "." + name; }
  bool operator==(const DiagnosticRuleName&) const = default;
};

struct DiagnosticControl {
  RuleSeverity severity = RuleSeverity::kError;
  DiagnosticRuleName rule_name;
  bool operator==(const DiagnosticControl&) const = default;
};

// Literal suffixes; 0 is "none" (an abstract literal).
enum class IntSuffix : uint32_t {
  kNone = 0,
  kI = 1,
  kU = 2,
};
enum class FloatSuffix : uint32_t {
  kNone = 0,
  kF = 1,
  kH = 2,
};

}  // namespace shc

#endif  // SHADER_COMPILER_AST_ENUMS_H_

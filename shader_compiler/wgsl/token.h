#ifndef SHADER_COMPILER_WGSL_TOKEN_H_
#define SHADER_COMPILER_WGSL_TOKEN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "shader_compiler/core/source.h"

namespace shc::wgsl {

enum class TokenKind : int32_t {
  kError = -2,
  kEndOfFile = 2,
  kIdentifier = 3,
  kAbstractFloatLiteral = 4,
  kF32Literal = 5,
  kF16Literal = 6,
  kAbstractIntLiteral = 7,
  kI32Literal = 8,
  kU32Literal = 9,
  kAnd = 10,                // &
  kAndAnd = 11,             // &&
  kArrow = 12,              // ->
  kAttr = 13,               // @
  kForwardSlash = 14,       // /
  kBang = 15,               // !
  kBracketLeft = 16,        // [
  kBracketRight = 17,       // ]
  kBraceLeft = 18,          // {
  kBraceRight = 19,         // }
  kColon = 20,              // :
  kComma = 21,              // ,
  kEqual = 22,              // =
  kEqualEqual = 23,         // ==
  kTemplateArgsRight = 24,  // > closing a template list
  kGreaterThan = 25,        // >
  kGreaterThanEqual = 26,   // >=
  kShiftRight = 27,         // >>
  kTemplateArgsLeft = 28,   // < opening a template list
  kLessThan = 29,           // <
  kLessThanEqual = 30,      // <=
  kShiftLeft = 31,          // <<
  kMod = 32,                // %
  kMinus = 33,              // -
  kMinusMinus = 34,         // --
  kNotEqual = 35,           // !=
  kPeriod = 36,             // .
  kPlus = 37,               // +
  kPlusPlus = 38,           // ++
  kOr = 39,                 // |
  kOrOr = 40,               // ||
  kParenLeft = 41,          // (
  kParenRight = 42,         // )
  kSemicolon = 43,          // ;
  kStar = 44,               // *
  kTilde = 45,              // ~
  kUnderscore = 46,         // _
  kXor = 47,                // ^
  kPlusEqual = 48,          // +=
  kMinusEqual = 49,         // -=
  kTimesEqual = 50,         // *=
  kDivisionEqual = 51,      // /=
  kModEqual = 52,           // %=
  kAndEqual = 53,           // &=
  kOrEqual = 54,            // |=
  kXorEqual = 55,           // ^=
  kShiftLeftEqual = 56,     // <<=
  kShiftRightEqual = 57,    // >>=
  kAlias = 58,
  kBitcast = 59,
  kBreak = 60,
  kCase = 61,
  kConst = 62,
  kConstAssert = 63,
  kContinue = 64,
  kContinuing = 65,
  kDefault = 66,
  kDiagnostic = 67,
  kDiscard = 68,
  kElse = 69,
  kEnable = 70,
  kFallthrough = 71,
  kFalse = 72,
  kFn = 73,
  kFor = 74,
  kIf = 75,
  kLet = 76,
  kLoop = 77,
  kOverride = 78,
  kRequires = 79,
  kReturn = 80,
  kStruct = 81,
  kSwitch = 82,
  kTrue = 83,
  kVar = 84,
  kWhile = 85,
};

// The eighteen kinds that are binary operators in expressions, as one mask over (kind - 10).
inline constexpr uint64_t BinaryOperatorMask() {
  uint64_t mask = 0;
  for (int kind : {10, 11, 14, 23, 25, 26, 27, 29, 30, 31, 32, 33, 35, 37, 39, 40, 44, 47}) {
    mask |= uint64_t{1} << (kind - 10);
  }
  return mask;
}
inline bool IsBinaryOperator(TokenKind kind) {
  const int bit = static_cast<int>(kind) - 10;
  return bit >= 0 && bit < 64 && ((BinaryOperatorMask() >> bit) & 1) != 0;
}

// The name of a kind in parser messages ("';'", "identifier", "end of file").
std::string_view TokenKindName(TokenKind kind);

struct Token {
  // Tag 0 integer literals, 1 float literals, 2 messages built at run time, 3 identifier text
  // (a view of the source) and fixed messages.
  using Value = std::variant<int64_t, double, std::string, std::string_view>;

  TokenKind kind = TokenKind::kEndOfFile;
  Source source;
  Value value{int64_t{0}};

  bool Is(TokenKind k) const { return kind == k; }
  bool IsError() const { return kind == TokenKind::kError; }
  bool IsIdentifier() const { return kind == TokenKind::kIdentifier; }
  bool IsLiteral() const { return kind >= TokenKind::kAbstractFloatLiteral && kind <= TokenKind::kU32Literal; }

  int64_t IntValue() const { return std::holds_alternative<int64_t>(value) ? std::get<int64_t>(value) : 0; }
  double FloatValue() const { return std::holds_alternative<double>(value) ? std::get<double>(value) : 0.0; }
  // The text of an identifier or error token; empty for other kinds.
  std::string_view Text() const;
  std::string_view IdentifierText() const { return IsIdentifier() ? Text() : std::string_view(); }
  // For messages: identifier and error text, integers in decimal, floats in shortest round-trip
  // form, suffixed literals followed by their suffix; other kinds give their display name.
  std::string ToText() const;
};

}  // namespace shc::wgsl

#endif  // SHADER_COMPILER_WGSL_TOKEN_H_

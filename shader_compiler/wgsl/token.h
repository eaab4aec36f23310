#ifndef SHADER_COMPILER_WGSL_TOKEN_H_
#define SHADER_COMPILER_WGSL_TOKEN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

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

// One token in 40 bytes: the kind, the position in 32-bit lines and columns with the file, and
// the value (an integer or float literal, or the text of an identifier or error, viewed in place:
// identifiers in the source, messages in fixed texts). Tokens copy as plain bytes, which keeps
// lexing a large module cheap.
class Token {
 public:
  Token() : integer_(0) {}
  Token(TokenKind kind, const Source& source, int64_t value) : kind(kind), integer_(value), source_(source) {}
  Token(TokenKind kind, const Source& source, double value) : kind(kind), real_(value), source_(source) {}
  // `text` must outlive the token: a view of the source, or a fixed message.
  Token(TokenKind kind, const Source& source, std::string_view text)
      : kind(kind), size_(static_cast<uint32_t>(text.size())), text_(text.data()), source_(source) {}
  // The same from the two ends.
  Token(TokenKind kind, SourceLocation begin, SourceLocation end, const SourceFile* file, int64_t value)
      : kind(kind), integer_(value), source_(begin, end, file) {}
  Token(TokenKind kind, SourceLocation begin, SourceLocation end, const SourceFile* file, std::string_view text)
      : kind(kind), size_(static_cast<uint32_t>(text.size())), text_(text.data()), source_(begin, end, file) {}
  Token(TokenKind kind, const PackedSource& source, int64_t value) : kind(kind), integer_(value), source_(source) {}
  Token(TokenKind kind, const PackedSource& source, double value) : kind(kind), real_(value), source_(source) {}
  Token(TokenKind kind, const PackedSource& source, std::string_view text)
      : kind(kind), size_(static_cast<uint32_t>(text.size())), text_(text.data()), source_(source) {}

  TokenKind kind = TokenKind::kEndOfFile;

  Source source() const { return source_.Unpack(); }
  const PackedSource& packed_source() const { return source_; }
  SourceLocation begin() const { return source_.Begin(); }
  SourceLocation end() const { return source_.End(); }
  const SourceFile* file() const { return source_.file; }
  // Lines and columns are kept in 32 bits; the lexer refuses larger sources.
  void set_source(const Source& source) { source_ = PackedSource(source); }
  void set_begin(SourceLocation location) { source_.SetBegin(location); }
  void set_end(SourceLocation location) { source_.SetEnd(location); }

  bool Is(TokenKind k) const { return kind == k; }
  bool IsError() const { return kind == TokenKind::kError; }
  bool IsIdentifier() const { return kind == TokenKind::kIdentifier; }
  bool IsLiteral() const { return kind >= TokenKind::kAbstractFloatLiteral && kind <= TokenKind::kU32Literal; }
  bool IsIntegerLiteral() const { return kind >= TokenKind::kAbstractIntLiteral && kind <= TokenKind::kU32Literal; }
  bool IsFloatLiteral() const { return kind >= TokenKind::kAbstractFloatLiteral && kind <= TokenKind::kF16Literal; }

  int64_t IntValue() const { return IsIntegerLiteral() ? integer_ : 0; }
  double FloatValue() const { return IsFloatLiteral() ? real_ : 0.0; }
  // An error token whose message is `lead` followed by the token's own source text.
  static Token ErrorNamingItself(const Source& source, std::string_view lead) {
    Token token(TokenKind::kError, source, lead);
    token.size_ |= kNamesItself;
    return token;
  }

  // The text of an identifier or the fixed part of an error message; empty for other kinds.
  std::string_view Text() const;
  // The whole message of an error token.
  std::string Message() const;
  std::string_view IdentifierText() const { return IsIdentifier() ? Text() : std::string_view(); }
  // The source text the token covers (on its first line).
  std::string_view SourceText() const;
  // For messages: identifier and error text, integers in decimal, floats in shortest round-trip
  // form, suffixed literals followed by their suffix; other kinds give their display name.
  std::string ToText() const;

 private:
  static constexpr uint32_t kNamesItself = 1u << 31;
  uint32_t size_ = 0;  // of the text, with the kNamesItself flag
  union {
    int64_t integer_;
    double real_;
    const char* text_;
  };
  PackedSource source_;
};
static_assert(sizeof(Token) == 40 && std::is_trivially_copyable_v<Token>);

}  // namespace shc::wgsl

#endif  // SHADER_COMPILER_WGSL_TOKEN_H_

#ifndef SHADER_COMPILER_WGSL_LEXER_H_
#define SHADER_COMPILER_WGSL_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/token.h"

namespace shc::wgsl {

// Turns one WGSL source file into its token list (ending with the end-of-file token). Blank space
// and comments produce no tokens; each lexical error is one error token whose text is the message,
// and lexing goes on after it. The `<` and `>` of template lists get their own kinds, found in the
// same single pass (linear time).
class Lexer {
 public:
  explicit Lexer(const SourceFile* file);

  std::vector<Token> Lex();

  // The number recognisers. Each starts at the current location; the float recognisers decline
  // (nullopt, nothing consumed) for text that is not a literal of their kind.
  std::optional<Token> TryLexHexFloat();
  std::optional<Token> TryLexFloat();
  // The caller has decided that an integer of `base` starts here: `digits_start` is the index of
  // its first digit in the line, `prefix_length` the count of characters before it ("0x": 2).
  Token TryLexInteger(Source source, size_t digits_start, size_t prefix_length, int base);

  // Lexer state, as the recognisers see it.
  const SourceFile* file() const { return file_; }
  const SourceLocation& location() const { return location_; }
  void set_location(SourceLocation location) { location_ = location; }
  std::string_view Line() const { return line_; }
  // The byte at `index` of the current line is `c` (false at or beyond the end of the line).
  bool Matches(size_t index, char c) const { return index < line_.size() && line_[index] == c; }
  std::string_view Substr(size_t start, size_t length) const { return line_.substr(start, length); }
  // Moves to line `line` (1-based), column 1.
  void SetLine(uint64_t line);

 private:
  size_t Index() const { return location_.column - 1; }
  bool AtEndOfLine() const { return Index() >= line_.size(); }
  void Advance(size_t bytes) { location_.column += bytes; }
  Source BeginSource() const { return Source{{location_, location_}, file_}; }
  Token Finish(Token token) const;

  // Skips blank space and comments across lines; false at the end of the file. An unterminated
  // block comment is reported through `error`.
  bool SkipBlankAndComments(std::optional<Token>* error);
  // Each lexes one token and pushes it.
  [[gnu::always_inline]] inline void Next();
  void LexIdentifier();
  void LexPunctuation();
  Token LexNumber();
  // Pushes a decimal literal of a plain form whose value needs no correct-rounding work (at most
  // fifteen significant digits, no exponent, in range); false, with nothing consumed, for any
  // other text, which LexNumber then reads.
  bool LexPlainNumber();
  Token InvalidCharacter();

  // Appends a token, then runs the template-list discovery on it, which sees every token in order
  // (and may split a `>`-led one).
  // Tokens are made in place: copying one just built would read it back before its stores land.
  template <typename... Args>
  void Push(Args&&... args) {
    tokens_.emplace_back(std::forward<Args>(args)...);
    Pushed();
  }
  // Most tokens (names, literals, most punctuation) take no part in the discovery: one mask test
  // lets them pass.
  void Pushed() {
    if (TemplateDiscoverySees(tokens_.back().kind)) DiscoverTemplates();
  }
  static bool TemplateDiscoverySees(TokenKind kind) {
    const int bit = static_cast<int>(kind) - 10;
    return bit >= 0 && bit < 64 && ((kTemplateDiscoveryKinds >> bit) & 1) != 0;
  }
  // The kinds the template-list discovery acts on, as one mask over (kind - 10).
  static constexpr uint64_t kTemplateDiscoveryKinds = [] {
    uint64_t mask = 0;
    for (TokenKind kind :
         {TokenKind::kLessThan, TokenKind::kLessThanEqual, TokenKind::kGreaterThan, TokenKind::kGreaterThanEqual,
          TokenKind::kShiftRight, TokenKind::kShiftRightEqual, TokenKind::kParenLeft, TokenKind::kBracketLeft,
          TokenKind::kParenRight, TokenKind::kBracketRight, TokenKind::kAndAnd, TokenKind::kOrOr, TokenKind::kEqual,
          TokenKind::kPlusEqual, TokenKind::kMinusEqual, TokenKind::kTimesEqual, TokenKind::kDivisionEqual,
          TokenKind::kModEqual, TokenKind::kAndEqual, TokenKind::kOrEqual, TokenKind::kXorEqual,
          TokenKind::kShiftLeftEqual, TokenKind::kSemicolon, TokenKind::kBraceLeft, TokenKind::kColon}) {
      mask |= uint64_t{1} << (static_cast<int>(kind) - 10);
    }
    return mask;
  }();
  void DiscoverTemplates();
  [[gnu::always_inline]] inline void DiscoverTemplatesAfterOneByte(TokenKind kind);
  // The source of a token on the current line from `begin_index` to the current location.
  PackedSource SourceFrom(size_t begin_index) const {
    return PackedSource::OnOneLine(static_cast<uint32_t>(location_.line), static_cast<uint32_t>(begin_index + 1),
                                   static_cast<uint32_t>(location_.column), file_);
  }
  // Pushes the name at [start, end) of the line, which the location has passed: `_`, a keyword or
  // an identifier.
  void PushName(size_t start, size_t end);
  bool ClosesTemplate();
  void ResetTemplates() {
    pending_.clear();
    nesting_depth_ = 0;
  }

  const SourceFile* file_;
  SourceLocation location_{1, 1};
  std::string_view line_;
  std::vector<Token> tokens_;

  struct Candidate {
    size_t token_index;
    uint64_t depth;
  };
  std::vector<Candidate> pending_;
  uint64_t nesting_depth_ = 0;
};

// Lexes `file` whole.
std::vector<Token> Lex(const SourceFile& file);

// Whether `text` is one of the 136 reserved words (exact, case-sensitive).
bool IsReservedWord(std::string_view text);
// The reserved words, for tests and tools.
const std::vector<std::string_view>& ReservedWords();
// The keywords, sorted.
const std::vector<std::string_view>& Keywords();

// Whether a code point may start / continue an identifier (XID_Start / XID_Continue).
bool IsXidStart(uint32_t code_point);
bool IsXidContinue(uint32_t code_point);

// The f16 value nearest to `value` (round to nearest even), as an f32. `value` lies within the
// f16 range.
float QuantizeToF16(float value);

// The fixed messages of rejected literals.
namespace messages {
inline constexpr std::string_view kU32OutOfRange = "value cannot be represented as 'u32'";
inline constexpr std::string_view kI32OutOfRange = "value cannot be represented as 'i32'";
inline constexpr std::string_view kAbstractIntOutOfRange = "value cannot be represented as 'abstract-int'";
inline constexpr std::string_view kF32OutOfRange = "value cannot be represented as 'f32'";
inline constexpr std::string_view kF16OutOfRange = "value cannot be represented as 'f16'";
inline constexpr std::string_view kAbstractFloatOutOfRange = "value cannot be represented as 'abstract-float'";
inline constexpr std::string_view kF32Inexact = "value cannot be exactly represented as 'f32'";
inline constexpr std::string_view kF16Inexact = "value cannot be exactly represented as 'f16'";
inline constexpr std::string_view kHexMantissaTooLarge = "mantissa is too large for hex float";
inline constexpr std::string_view kHexExponentTooLarge = "exponent is too large for hex float";
inline constexpr std::string_view kHexExponentMissing = "expected an exponent value for hex float";
inline constexpr std::string_view kHexValueTooLargeF32 = "value is too large for 'f32'";
inline constexpr std::string_view kHexValueTooLargeF16 = "value is too large for 'f16'";
inline constexpr std::string_view kHexValueTooLargeAbstract = "value is too large for 'abstract-float'";
// Followed by the literal's text.
inline constexpr std::string_view kExponentMissing = "incomplete exponent for floating point literal: ";
inline constexpr std::string_view kLeadingZeros = "integer literal cannot have leading 0s";
inline constexpr std::string_view kInvalidCharacter = "invalid character found";
inline constexpr std::string_view kUnterminatedComment = "unterminated block comment";
inline constexpr std::string_view kSourceTooLarge = "the source is too large (4 GiB or more)";
}  // namespace messages

}  // namespace shc::wgsl

#endif  // SHADER_COMPILER_WGSL_LEXER_H_

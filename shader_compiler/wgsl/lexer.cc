/*
 * Turns the text of a WGSL source file into a flat vector of tokens that ends with kEndOfFile,
 * with unreadable input turned into kError tokens in the stream. The main loop skips blanks and
 * comments, places one-byte tokens itself and sends the rest by first byte to the name, number or
 * punctuation code. All of these share the current line and location_, which moves past a token
 * before its source range is made. As tokens arrive, a stack of pending `<` candidates is kept so
 * that `<` and `>` can be retagged as template brackets. Keyword and reserved-word lookups, built
 * from tables here, also serve outside callers.
 */
#include "shader_compiler/wgsl/lexer.h"

#include <algorithm>
#include <array>
#include <limits>

namespace shc::wgsl {
namespace {

// Both ends are inclusive, so a single code point has first equal to last.
struct CodePointRange {
  uint32_t first;
  uint32_t last;
};
#include "shader_compiler/wgsl/unicode_xid.inc"

// The ranges must be sorted by first and must not overlap. upper_bound finds the first range that
// starts after cp, so only the one before it can hold cp. With {10,20} and {30,40}, 25 lands on
// the second range, and the first ends at 20, so the answer is false. A cp below the first range
// gives begin(), which has no predecessor to read.
template <size_t N>
bool InRanges(const CodePointRange (&ranges)[N], uint32_t cp) {
  const CodePointRange* it =
      std::upper_bound(std::begin(ranges), std::end(ranges), cp, [](uint32_t v, const CodePointRange& r) {
        return v < r.first;
      });
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}

// These tests are plain ASCII comparisons: no locale plays a part, and a negative char is simply
// false, where std::isalpha would be undefined.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Keyword {
  std::string_view text;
  TokenKind kind;
};
// Sorted by text.
constexpr Keyword kKeywords[] = {
    {"alias", TokenKind::kAlias},
    {"bitcast", TokenKind::kBitcast},
    {"break", TokenKind::kBreak},
    {"case", TokenKind::kCase},
    {"const", TokenKind::kConst},
    {"const_assert", TokenKind::kConstAssert},
    {"continue", TokenKind::kContinue},
    {"continuing", TokenKind::kContinuing},
    {"default", TokenKind::kDefault},
    {"diagnostic", TokenKind::kDiagnostic},
    {"discard", TokenKind::kDiscard},
    {"else", TokenKind::kElse},
    {"enable", TokenKind::kEnable},
    {"fallthrough", TokenKind::kFallthrough},
    {"false", TokenKind::kFalse},
    {"fn", TokenKind::kFn},
    {"for", TokenKind::kFor},
    {"if", TokenKind::kIf},
    {"let", TokenKind::kLet},
    {"loop", TokenKind::kLoop},
    {"override", TokenKind::kOverride},
    {"requires", TokenKind::kRequires},
    {"return", TokenKind::kReturn},
    {"struct", TokenKind::kStruct},
    {"switch", TokenKind::kSwitch},
    {"true", TokenKind::kTrue},
    {"var", TokenKind::kVar},
    {"while", TokenKind::kWhile},
};

// Relies on TokenKind listing the keyword kinds contiguously from kAlias to kWhile. A keyword kind
// placed outside that span would no longer count as a name before `<` in DiscoverTemplates.
bool IsKeywordKind(TokenKind kind) { return kind >= TokenKind::kAlias && kind <= TokenKind::kWhile; }

// The keywords in an open-addressing table keyed by length and first and last byte: an
// identifier costs one hash and usually no comparison.
constexpr size_t kKeywordSlots = 128;
// The mask works as a modulo because kKeywordSlots is a power of two. For "if": 2*37 + 105*11 +
// 102*5 = 1739, and 1739 & 127 is slot 75.
constexpr size_t KeywordHash(size_t size, char first, char last) {
  return (size * 37 + static_cast<uint8_t>(first) * 11 + static_cast<uint8_t>(last) * 5) & (kKeywordSlots - 1);
}
// Filled at compile time with linear probing. The table must keep empty slots, since an empty slot
// is what ends an unsuccessful search in FindKeyword, and a keyword index must fit in int8_t.
struct KeywordTable {
  int8_t slots[kKeywordSlots];  // index into kKeywords, -1 when empty
  constexpr KeywordTable() : slots() {
    for (int8_t& slot : slots) slot = -1;
    for (size_t k = 0; k < std::size(kKeywords); ++k) {
      const std::string_view text = kKeywords[k].text;
      // On a collision the keyword goes to the next free slot, wrapping from 127 to 0. FindKeyword
      // has to probe in the same order.
      size_t h = KeywordHash(text.size(), text.front(), text.back());
      while (slots[h] >= 0) h = (h + 1) & (kKeywordSlots - 1);
      slots[h] = static_cast<int8_t>(k);
    }
  }
};
constexpr KeywordTable kKeywordTable;

// Gives the entry of kKeywords, or null when the text is no keyword. The hash sees only length and
// end bytes, so the full comparison decides.
const Keyword* FindKeyword(std::string_view text) {
  // The limits are the shortest and longest keywords, "fn" and "const_assert"; a longer keyword
  // needs a higher limit. The test also keeps front() and back() off empty text.
  if (text.size() < 2 || text.size() > 12) return nullptr;
  for (size_t h = KeywordHash(text.size(), text.front(), text.back());; h = (h + 1) & (kKeywordSlots - 1)) {
    const int8_t k = kKeywordTable.slots[h];
    if (k < 0) return nullptr;
    if (kKeywords[k].text == text) return &kKeywords[k];
  }
}

// ASCII bytes that continue an identifier (no byte from 0x80 up: those are decoded).
constexpr std::array<bool, 256> kIdentifierContinue = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return table;
}();

// What the first byte of a token says it starts.
enum class Start : uint8_t { kPunctuation, kAsciiName, kDigit, kPeriod, kNonAscii };
constexpr std::array<Start, 256> kStarts = [] {
  // Entries left alone are kPunctuation, the enumerator with value zero. Unknown ASCII bytes
  // therefore reach LexPunctuation, whose default case reports them.
  std::array<Start, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      table[c] = Start::kAsciiName;
    } else if (c >= '0' && c <= '9') {
      table[c] = Start::kDigit;
    } else if (c == '.') {
      table[c] = Start::kPeriod;
    } else if (c >= 0x80) {
      table[c] = Start::kNonAscii;
    }
  }
  return table;
}();


// Bytes that are a token of one byte whatever follows them, with its kind; kError for the rest.
constexpr std::array<TokenKind, 256> kOneByteTokens = [] {
  std::array<TokenKind, 256> table{};
  // kError is the "not here" mark, so it must be set explicitly. A byte may be listed below only
  // if no longer token starts with it: `.` is left out because it can begin a number.
  for (TokenKind& kind : table) kind = TokenKind::kError;
  table['@'] = TokenKind::kAttr;
  table['['] = TokenKind::kBracketLeft;
  table[']'] = TokenKind::kBracketRight;
  table['{'] = TokenKind::kBraceLeft;
  table['}'] = TokenKind::kBraceRight;
  table[':'] = TokenKind::kColon;
  table[','] = TokenKind::kComma;
  table['('] = TokenKind::kParenLeft;
  table[')'] = TokenKind::kParenRight;
  table[';'] = TokenKind::kSemicolon;
  table['~'] = TokenKind::kTilde;
  return table;
}();

}  // namespace

// `_` is not a start character here, though IsXidContinue accepts it; LexIdentifier allows a
// leading `_` by its own test.
bool IsXidStart(uint32_t cp) {
  if (cp < 0x80) return IsAsciiLetter(static_cast<char>(cp));
  return InRanges(kXidStartRanges, cp);
}

bool IsXidContinue(uint32_t cp) {
  if (cp < 0x80) {
    const char c = static_cast<char>(cp);
    return IsAsciiLetter(c) || IsDigit(c) || c == '_';
  }
  return InRanges(kXidContinueRanges, cp);
}

// Only the pointer is kept, so the file must outlive the lexer.
Lexer::Lexer(const SourceFile* file) : file_(file) { SetLine(1); }

void Lexer::SetLine(uint64_t line) {
  const auto& lines = file_->content().lines();
  line_ = line >= 1 && line <= lines.size() ? lines[line - 1] : std::string_view();
  location_ = {line, 1};
}

std::vector<Token> Lex(const SourceFile& file) { return Lexer(&file).Lex(); }

// Takes the current location as the end, so it must be called after Advance has consumed the
// token.
Token Lexer::Finish(Token token) const {
  token.set_end(location_);
  return token;
}

std::vector<Token> Lexer::Lex() {
  tokens_.clear();
  // Tokens keep lines and columns in 32 bits.
  if (file_->content().data().size() >= std::numeric_limits<uint32_t>::max()) {
    // Even this refusal ends with kEndOfFile, so a reader of the tokens can rely on finding it
    // last.
    tokens_.push_back(Token{TokenKind::kError, BeginSource(), messages::kSourceTooLarge});
    tokens_.push_back(Token{TokenKind::kEndOfFile, BeginSource(), int64_t{0}});
    // The result is a member, so without the move the return would copy the whole vector. The
    // clear() at the top makes the moved-from vector usable again.
    return std::move(tokens_);
  }
  // Dense code averages about three bytes per token, and a token never takes less than one:
  // room for one per two bytes leaves at most one regrowth, for the densest text. Only the
  // part used is ever touched.
  tokens_.reserve(file_->content().data().size() / 2 + 16);
  ResetTemplates();
  SetLine(1);
  for (;;) {
    // Most tokens follow the one before on the same line, directly or after blanks.
    size_t i = Index();
    const char* bytes = line_.data();
    const size_t size = line_.size();
    while (i < size && bytes[i] == ' ') ++i;
    if (i < size) {
      const char c = bytes[i];
      // Brackets and separators, the commonest tokens, are placed here at once.
      if (const TokenKind kind = kOneByteTokens[static_cast<uint8_t>(c)]; kind != TokenKind::kError) {
        // Columns count from 1, so the byte at index i is column i + 1 and the one after it i + 2.
        // The location has to move before SourceFrom(i), as it does for the other tokens.
        location_.column = i + 2;
        tokens_.emplace_back(kind, SourceFrom(i), int64_t{0});
        DiscoverTemplatesAfterOneByte(kind);
        continue;
      }
      // These three bytes may start blank space or a comment and need the full skip. When they
      // don't, as with a division or another character led by 0xE2, the skip consumes nothing and
      // Next takes the token.
      if (c != '\t' && c != '/' && c != '\xE2') {
        // The spaces were skipped only in the local i; Next starts from location_, so it must
        // catch up first.
        location_.column = i + 1;
        Next();
        continue;
      }
    }
    std::optional<Token> error;
    const bool more = SkipBlankAndComments(&error);
    // The error goes in before the loop ends, so an unterminated comment appears just ahead of
    // kEndOfFile.
    if (error) Push(*error);
    if (!more) break;
    Next();
  }
  tokens_.push_back(Token{TokenKind::kEndOfFile, BeginSource(), int64_t{0}});
  return std::move(tokens_);
}

bool Lexer::SkipBlankAndComments(std::optional<Token>* error) {
  const uint64_t line_count = file_->content().lines().size();
  uint64_t comment_depth = 0;
  Source comment_start;
  for (;;) {
    // Line ends are handled before any byte is read, so Index() is valid below. The depth lives
    // outside the loop, which is how a block comment spans lines.
    if (AtEndOfLine()) {
      if (location_.line >= line_count) {
        if (comment_depth > 0) {
          comment_start.range.end = location_;
          *error = Token{TokenKind::kError, comment_start, messages::kUnterminatedComment};
        }
        return false;
      }
      SetLine(location_.line + 1);
      continue;
    }
    const size_t i = Index();
    const char c = line_[i];
    // Comes before the other tests so that `//` and blanks inside a block comment have no meaning
    // of their own.
    if (comment_depth > 0) {
      if (c == '/' && Matches(i + 1, '*')) {
        ++comment_depth;
        Advance(2);
      } else if (c == '*' && Matches(i + 1, '/')) {
        --comment_depth;
        Advance(2);
      } else {
        Advance(1);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      size_t end = i + 1;
      while (end < line_.size() && (line_[end] == ' ' || line_[end] == '\t')) ++end;
      Advance(end - i);
      continue;
    }
    // U+200E and U+200F (left-to-right and right-to-left marks) are blank space too.
    if (c == '\xE2' && Matches(i + 1, '\x80') && (Matches(i + 2, '\x8E') || Matches(i + 2, '\x8F'))) {
      Advance(3);
      continue;
    }
    if (c == '/' && Matches(i + 1, '/')) {
      // Puts the column just past the last byte; the next round sees the end of the line and moves
      // on, or stops on the last line.
      location_.column = line_.size() + 1;
      continue;
    }
    if (c == '/' && Matches(i + 1, '*')) {
      comment_start = BeginSource();
      comment_depth = 1;
      Advance(2);
      continue;
    }
    return true;
  }
}

// Needs location_ on a byte of the line, because bytes[i] is read without a check; both call sites
// in Lex make sure of it.
void Lexer::Next() {
  const size_t i = Index();
  const char* bytes = line_.data();
  const size_t size = line_.size();
  switch (kStarts[static_cast<uint8_t>(bytes[i])]) {
    case Start::kAsciiName: {
      size_t end = i + 1;
      while (end < size && kIdentifierContinue[static_cast<uint8_t>(bytes[end])]) ++end;
      // A name that goes on past ASCII is decoded from its start.
      if (end < size && static_cast<uint8_t>(bytes[end]) >= 0x80) return LexIdentifier();
      Advance(end - i);
      return PushName(i, end);
    }
    case Start::kDigit:
      if (LexPlainNumber()) return;
      return Push(LexNumber());
    case Start::kPeriod:
      // `.5` is a number, while in `v.x` the period stands alone as a token.
      if (i + 1 < size && IsDigit(bytes[i + 1])) {
        if (LexPlainNumber()) return;
        return Push(LexNumber());
      }
      return LexPunctuation();
    case Start::kNonAscii: return LexIdentifier();
    case Start::kPunctuation: return LexPunctuation();
  }
}

// A well-formed character is consumed whole, so it yields one error and not one for each of its
// bytes. When decoding fails, one byte is taken: without that step the main loop would meet the
// same byte for ever.
Token Lexer::InvalidCharacter() {
  Source source = BeginSource();
  uint32_t cp = 0;
  const size_t length = DecodeUtf8(line_.substr(Index()), &cp);
  Advance(length == 0 ? 1 : length);
  return Finish(Token{TokenKind::kError, source, messages::kInvalidCharacter});
}

// Handles names that contain non-ASCII characters, decoding from the first byte even when an ASCII
// prefix was already scanned by Next.
void Lexer::LexIdentifier() {
  const size_t start = Index();
  uint32_t cp = 0;
  size_t length = DecodeUtf8(line_.substr(start), &cp);
  if (length == 0 || !(cp == '_' || IsXidStart(cp))) return Push(InvalidCharacter());
  size_t end = start + length;
  const size_t size = line_.size();
  const char* bytes = line_.data();
  while (end < size) {
    const uint8_t next = static_cast<uint8_t>(bytes[end]);
    if (next < 0x80) {
      if (!kIdentifierContinue[next]) break;
      ++end;
      continue;
    }
    length = DecodeUtf8(line_.substr(end), &cp);
    // A malformed or unsuitable character ends the name without an error here. It stays unread and
    // is dealt with as the start of the next token.
    if (length == 0 || !IsXidContinue(cp)) break;
    end += length;
  }
  Advance(end - start);
  PushName(start, end);
}

// Names take no part in the template-list discovery: they are placed without it.
void Lexer::PushName(size_t start, size_t end) {
  const std::string_view text = line_.substr(start, end - start);
  // A lone `_` has its own kind; `_a` goes on to be an ordinary identifier. Reserved words also
  // come out as kIdentifier, since IsReservedWord is not consulted here.
  if (text == "_") {
    tokens_.emplace_back(TokenKind::kUnderscore, SourceFrom(start), int64_t{0});
  } else if (const Keyword* keyword = FindKeyword(text)) {
    tokens_.emplace_back(keyword->kind, SourceFrom(start), int64_t{0});
  } else {
    tokens_.emplace_back(TokenKind::kIdentifier, SourceFrom(start), text);
  }
}

// The order matters: floats are tried first because an integer reading would stop early, taking
// `1` from `1.5`. An attempt that yields nothing must leave location_ where it was, as Index() is
// read again after both.
Token Lexer::LexNumber() {
  if (std::optional<Token> hex_float = TryLexHexFloat()) return std::move(*hex_float);
  if (std::optional<Token> decimal_float = TryLexFloat()) return std::move(*decimal_float);
  const size_t i = Index();
  Source source = BeginSource();
  // A hexadecimal digit is required after the prefix. `0xg` fails the test and goes on to the
  // decimal call at the end, which starts at the `0`.
  if (Matches(i, '0') && (Matches(i + 1, 'x') || Matches(i + 1, 'X')) && i + 2 < line_.size() &&
      IsHexDigit(line_[i + 2])) {
    return TryLexInteger(source, i + 2, 2, 16);
  }
  // The whole run of digits becomes a single error, so `007` gives one token and not three. A
  // plain `0` has no digit after it and passes on as a decimal integer.
  if (Matches(i, '0') && i + 1 < line_.size() && IsDigit(line_[i + 1])) {
    size_t end = i + 1;
    while (end < line_.size() && IsDigit(line_[end])) ++end;
    Advance(end - i);
    return Finish(Token{TokenKind::kError, source, messages::kLeadingZeros});
  }
  return TryLexInteger(source, i, 0, 10);
}

void Lexer::LexPunctuation() {
  const size_t i = Index();
  // Past the end of the line this gives '\0', which matches no operator byte, so the lookahead
  // needs no bounds tests.
  const auto at = [&](size_t k) { return i + k < line_.size() ? line_[i + k] : '\0'; };
  TokenKind kind;
  size_t length = 1;
  switch (at(0)) {
    case '&':
      // The comma expressions set the length along with the kind. Longer spellings are tested
      // first, so `&&` is never read as two `&`.
      kind = at(1) == '&' ? (length = 2, TokenKind::kAndAnd)
             : at(1) == '=' ? (length = 2, TokenKind::kAndEqual)
                            : TokenKind::kAnd;
      break;
    case '-':
      kind = at(1) == '>' ? (length = 2, TokenKind::kArrow)
             : at(1) == '-' ? (length = 2, TokenKind::kMinusMinus)
             : at(1) == '=' ? (length = 2, TokenKind::kMinusEqual)
                            : TokenKind::kMinus;
      break;
    // The main loop places one-byte tokens only when at most spaces come before them on the line.
    // After a tab, a comment or a line break they arrive here through Next, so these cases must
    // give the same kinds as kOneByteTokens.
    case '@': kind = TokenKind::kAttr; break;
    case '/': kind = at(1) == '=' ? (length = 2, TokenKind::kDivisionEqual) : TokenKind::kForwardSlash; break;
    case '!': kind = at(1) == '=' ? (length = 2, TokenKind::kNotEqual) : TokenKind::kBang; break;
    case '[': kind = TokenKind::kBracketLeft; break;
    case ']': kind = TokenKind::kBracketRight; break;
    case '{': kind = TokenKind::kBraceLeft; break;
    case '}': kind = TokenKind::kBraceRight; break;
    case ':': kind = TokenKind::kColon; break;
    case ',': kind = TokenKind::kComma; break;
    case '=': kind = at(1) == '=' ? (length = 2, TokenKind::kEqualEqual) : TokenKind::kEqual; break;
    case '>':
      if (at(1) == '>') {
        kind = at(2) == '=' ? (length = 3, TokenKind::kShiftRightEqual) : (length = 2, TokenKind::kShiftRight);
      } else {
        kind = at(1) == '=' ? (length = 2, TokenKind::kGreaterThanEqual) : TokenKind::kGreaterThan;
      }
      break;
    case '<':
      if (at(1) == '<') {
        kind = at(2) == '=' ? (length = 3, TokenKind::kShiftLeftEqual) : (length = 2, TokenKind::kShiftLeft);
      } else {
        kind = at(1) == '=' ? (length = 2, TokenKind::kLessThanEqual) : TokenKind::kLessThan;
      }
      break;
    case '%': kind = at(1) == '=' ? (length = 2, TokenKind::kModEqual) : TokenKind::kMod; break;
    case '.': kind = TokenKind::kPeriod; break;
    case '+':
      kind = at(1) == '+' ? (length = 2, TokenKind::kPlusPlus)
             : at(1) == '=' ? (length = 2, TokenKind::kPlusEqual)
                            : TokenKind::kPlus;
      break;
    case '|':
      kind = at(1) == '|' ? (length = 2, TokenKind::kOrOr)
             : at(1) == '=' ? (length = 2, TokenKind::kOrEqual)
                            : TokenKind::kOr;
      break;
    case '(': kind = TokenKind::kParenLeft; break;
    case ')': kind = TokenKind::kParenRight; break;
    case ';': kind = TokenKind::kSemicolon; break;
    case '*': kind = at(1) == '=' ? (length = 2, TokenKind::kTimesEqual) : TokenKind::kStar; break;
    case '~': kind = TokenKind::kTilde; break;
    case '^': kind = at(1) == '=' ? (length = 2, TokenKind::kXorEqual) : TokenKind::kXor; break;
    default:
      // InvalidCharacter moves the location itself, hence the return ahead of the Advance below.
      return Push(InvalidCharacter());
  }
  Advance(length);
  Push(kind, SourceFrom(i), int64_t{0});
}

// Template-list discovery over the token stream, following the character-level algorithm of the
// language: a `<` directly after a name opens a candidate list at the current ( and [ nesting
// depth; a `>` at the same depth closes the innermost candidate; assignments, `;`, `{` and `:`
// drop every candidate, `&&` and `||` those of the current depth, and a closing ) or ] those
// opened inside it. Each token is seen once and each candidate pushed and popped once.
bool Lexer::ClosesTemplate() {
  // Candidates are stacked with the innermost last. In `a < (b > c)` the `<` waits at depth 0
  // while the `>` is met at depth 1, so they do not pair and both stay comparisons.
  if (pending_.empty() || pending_.back().depth != nesting_depth_) return false;
  // The opening `<` is retagged only now that its partner is known; one that never finds a partner
  // keeps kLessThan. An index is stored because tokens_ may move when it grows.
  tokens_[pending_.back().token_index].kind = TokenKind::kTemplateArgsLeft;
  pending_.pop_back();
  return true;
}

// The discovery's steps for the one-byte tokens, which never split or look back.
void Lexer::DiscoverTemplatesAfterOneByte(TokenKind kind) {
  switch (kind) {
    case TokenKind::kParenLeft:
    case TokenKind::kBracketLeft:
      ++nesting_depth_;
      break;
    // Candidates go before the depth drops, as those opened inside the brackets carry the inner
    // depth. In `(a < b)` the `<` waits at depth 1 and the `)` discards it.
    case TokenKind::kParenRight:
    case TokenKind::kBracketRight:
      while (!pending_.empty() && pending_.back().depth >= nesting_depth_) pending_.pop_back();
      // A closing bracket without an opening one leaves the depth at zero.
      if (nesting_depth_ > 0) --nesting_depth_;
      break;
    case TokenKind::kSemicolon:
    case TokenKind::kBraceLeft:
    case TokenKind::kColon:
      ResetTemplates();
      break;
    default:
      break;
  }
}

// Runs the template-list discovery on the token just pushed, the last of the list.
void Lexer::DiscoverTemplates() {
  const size_t index = tokens_.size() - 1;
  // Keywords count as names for the sake of `var<private>` and `bitcast<f32>`. The test looks at
  // the previous token, so blanks or comments before the `<` make no difference.
  const auto after_name = [&] {
    return index > 0 && (tokens_[index - 1].kind == TokenKind::kIdentifier || IsKeywordKind(tokens_[index - 1].kind));
  };
  // Splits the first byte off a `>`-led token as a template close; the rest is seen again.
  const auto split_close = [&](TokenKind rest) {
    // The copy is taken before the original is shortened, and the reference `close` is finished
    // with before Push, which may move the vector. In `array<vec2<f32>>` the `>>` at column 15
    // becomes a close ending at column 16, and a `>` that begins there and closes the outer list.
    Token remainder = tokens_[index];
    SourceLocation split = remainder.begin();
    split.column += 1;
    Token& close = tokens_[index];
    close.kind = TokenKind::kTemplateArgsRight;
    close.set_end(split);
    remainder.kind = rest;
    remainder.set_begin(split);
    Push(remainder);
  };
  switch (tokens_[index].kind) {
    case TokenKind::kLessThan:
      if (after_name()) pending_.push_back({index, nesting_depth_});
      break;
    case TokenKind::kLessThanEqual:
      // After a name the `<=` is consumed whole; elsewhere its `=` ends the expression.
      if (!after_name()) ResetTemplates();
      break;
    case TokenKind::kGreaterThan:
      if (ClosesTemplate()) tokens_[index].kind = TokenKind::kTemplateArgsRight;
      break;
    case TokenKind::kGreaterThanEqual:
      // In `vec2<f32>=v` the `>` closes the list and the remaining `=` is examined as a token in
      // its own right, dropping the candidates still waiting.
      if (ClosesTemplate()) split_close(TokenKind::kEqual);
      break;
    case TokenKind::kShiftRight:
      if (ClosesTemplate()) split_close(TokenKind::kGreaterThan);
      break;
    case TokenKind::kShiftRightEqual:
      // The rest can split again: with two lists open, as in `a<b<c>>=d`, the three bytes end up
      // as two closes and an `=`.
      if (ClosesTemplate()) split_close(TokenKind::kGreaterThanEqual);
      break;
    case TokenKind::kParenLeft:
    case TokenKind::kBracketLeft:
    case TokenKind::kParenRight:
    case TokenKind::kBracketRight:
    case TokenKind::kSemicolon:
    case TokenKind::kBraceLeft:
    case TokenKind::kColon:
      DiscoverTemplatesAfterOneByte(tokens_[index].kind);
      break;
    // Keeps `a < b && c > d` two comparisons, since the `<` is gone when the `>` arrives.
    // Candidates of a lower depth survive, so `a<(b && c)>` is still a template list.
    case TokenKind::kAndAnd:
    case TokenKind::kOrOr:
      while (!pending_.empty() && pending_.back().depth >= nesting_depth_) pending_.pop_back();
      break;
    // `==` and `!=` are absent because they may stand inside an expression without ending it; they
    // fall to the default and keep the candidates.
    case TokenKind::kEqual:
    case TokenKind::kPlusEqual:
    case TokenKind::kMinusEqual:
    case TokenKind::kTimesEqual:
    case TokenKind::kDivisionEqual:
    case TokenKind::kModEqual:
    case TokenKind::kAndEqual:
    case TokenKind::kOrEqual:
    case TokenKind::kXorEqual:
    case TokenKind::kShiftLeftEqual:
      ResetTemplates();
      break;
    default:
      break;
  }
}

// Reserved words.

const std::vector<std::string_view>& ReservedWords() {
  // Built on first use and kept for the life of the program. Words added here must be ASCII and 2
  // to 16 bytes long, the limits IsReservedWord is built on.
  static const std::vector<std::string_view> words = {
      "NULL", "Self", "abstract", "alignas", "alignof", "as", "asm", "asm_fragment", "async", "attribute", "auto",
      "await", "become", "binding_array", "cast", "catch", "class", "co_await", "co_return",
      "co_yield", "coherent", "column_major", "compile", "compile_fragment", "concept", "const_cast", "consteval",
      "constexpr", "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper", "do",
      "dynamic_cast", "enum", "explicit", "export", "extends", "extern", "external", "final", "finally", "friend",
      "from", "fxgroup", "goto", "groupshared", "highp", "impl", "implements", "import", "inline",
      "instanceof", "interface", "layout", "lowp", "macro", "macro_rules", "match", "mediump", "meta", "mod", "move",
      "mut", "mutable", "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation", "noperspective",
      "null", "nullptr", "of", "operator", "package", "packoffset", "partition", "pass", "patch", "pixelfragment",
      "precise", "precision", "premerge", "priv", "protected", "pub", "public", "readonly", "ref",
      "regardless", "register", "reinterpret_cast", "require", "resource", "restrict", "self", "shared",
      "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "subroutine", "super", "template",
      "this", "thread_local", "throw", "trait", "try", "type", "typedef", "typeid", "typename", "typeof", "union",
      "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual", "volatile", "wgsl",
      "where", "with", "writeonly", "yield",
  };
  return words;
}

const std::vector<std::string_view>& Keywords() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> texts;
    // Taken from kKeywords, so the lexer and callers of this list cannot disagree about the set.
    for (const Keyword& keyword : kKeywords) texts.push_back(keyword.text);
    return texts;
  }();
  return words;
}

// Tests length, then first and last byte, then searches the words of that length. "uv" stops at
// the first byte, as no two-letter word starts with `u`; "color" passes both filters thanks to
// words such as "class" and "super" and is turned down by the search. Case counts.
bool IsReservedWord(std::string_view text) {
  if (text.size() < 2 || text.size() > 16) return false;
  // One sorted table per length; the search compares whole words. Most names a shader declares
  // share no length with first and last letter of a reserved word, which one bit per pair tells.
  struct Table {
    // Seventeen entries let a length of up to 16 be the index directly.
    std::array<std::vector<std::string_view>, 17> words;
    std::array<std::array<uint64_t, 2>, 17> first_bytes{};
    std::array<std::array<uint64_t, 2>, 17> last_bytes{};
  };
  static const Table by_length = [] {
    Table table;
    for (std::string_view word : ReservedWords()) {
      table.words[word.size()].push_back(word);
      const auto first = static_cast<unsigned char>(word.front());
      const auto last = static_cast<unsigned char>(word.back());
      // The upper bits of the byte choose one of two 64-bit words and the low six the bit: `d` is
      // 100, so word 1, bit 36.
      table.first_bytes[word.size()][first >> 6] |= uint64_t{1} << (first & 63);
      table.last_bytes[word.size()][last >> 6] |= uint64_t{1} << (last & 63);
    }
    for (auto& words : table.words) std::sort(words.begin(), words.end());
    return table;
  }();
  const auto first = static_cast<unsigned char>(text.front());
  const auto last = static_cast<unsigned char>(text.back());
  // Two words cover only bytes below 128; a larger one, such as the lead byte of a non-ASCII name,
  // would index past them.
  if (first >= 128 || last >= 128) return false;
  if (((by_length.first_bytes[text.size()][first >> 6] >> (first & 63)) & 1) == 0) return false;
  if (((by_length.last_bytes[text.size()][last >> 6] >> (last & 63)) & 1) == 0) return false;
  const auto& words = by_length.words[text.size()];
  return std::binary_search(words.begin(), words.end(), text);
}

}  // namespace shc::wgsl

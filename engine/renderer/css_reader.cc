/*
 * Turns style sheet text into rules and declarations, and writes those out as JSON. Text is first
 * mended, then cut into a flat vector of tokens that point into the mended text by offset, and the
 * parser walks index ranges of that vector. Methods that read a rule take a cursor and move it
 * past what they consumed even when they reject it, so one bad rule does not stop the next.
 * Preludes and values are written back from the tokens, not copied from the input. The entry
 * points that take text refuse anything above kMaxStyleSheetBytes before tokenizing.
 */
#include "engine/renderer/css_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/strings/utf.h"

namespace engine::css {
namespace {

// A kFunction token covers the name and its "(", so it opens a block just as kOpenParen does. A
// kUrl token covers the whole unquoted url(...), closer included.
enum class T : uint8_t {
  kIdent, kFunction, kAtKeyword, kHash, kString, kBadString, kUrl, kBadUrl, kDelim, kNumber,
  kPercentage, kDimension, kWhitespace, kCdo, kCdc, kColon, kSemicolon, kComma, kOpenSquare,
  kCloseSquare, kOpenParen, kCloseParen, kOpenCurly, kCloseCurly, kEof,
};

// Tokens own their value but know the source only by offset. Comments make no token, so a gap
// between one token's end and the next one's begin shows that a comment stood there.
struct Token {
  T type;
  // The token's text in the source (after the input's newlines and NULs were mended).
  size_t begin;
  size_t end;
  // The value of an ident, function (its name), at-keyword, hash, string or url; the delim.
  std::string value;
  bool hash_id = false;  // a hash that would read as an ident
};

// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 character passes through a
// name byte by byte without being decoded.
bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsName(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// CR and FF are not listed because Preprocess has already turned them into LF.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Folds ASCII letters only, for example 'A' (65) to 'a' (97). Bytes of multi-byte characters stay
// as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// An escape's code point: NUL, a surrogate or one past the last reads as U+FFFD.
void AppendUtf8(std::string* out, uint32_t code) {
  base::AppendUtf8(code == 0 || code > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(code), out);
}

// The input stream: CR, CR LF and FF read as LF, NUL as U+FFFD.
std::string Preprocess(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out.push_back('\n');
      // The LF of a CR LF pair is skipped, so "a\r\nb" becomes three characters with a single
      // newline.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\f') {
      out.push_back('\n');
    } else if (c == '\0') {
      // One NUL byte grows to three bytes here, so token offsets fit the mended text and not the
      // caller's.
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Cuts the text in one forward pass. pos_ is the only state that changes: the Starts and Valid
// tests look ahead without moving it, and the Consume methods leave it just past what they took.
class Tokenizer {
 public:
  // Keeps a reference, so the string must outlive the tokenizer.
  explicit Tokenizer(const std::string& s) : s_(s) {}

  std::vector<Token> Run() {
    std::vector<Token> tokens;
    while (true) {
      Token token = Next();
      // The end marker is not stored, so code that reads the vector has to test its index against
      // a bound before each access.
      if (token.type == T::kEof) break;
      tokens.push_back(std::move(token));
    }
    return tokens;
  }

 private:
  // Gives 0 past the end, which lets the tests look ahead freely. Preprocess has removed real
  // NULs, so 0 cannot be mistaken for a character of the text.
  unsigned char At(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }
  // A backslash before a newline, or as the last character, starts no escape.
  bool ValidEscape(size_t i) const { return At(i) == '\\' && i + 1 < s_.size() && At(i + 1) != '\n'; }
  bool StartsIdent(size_t i) const {
    // A leading "-" needs a name start, a second "-" or an escape after it: "-a" and "--x" start
    // an ident, "-1" does not.
    if (At(i) == '-') return (i + 1 < s_.size() && (IsNameStart(At(i + 1)) || At(i + 1) == '-')) || ValidEscape(i + 1);
    if (i < s_.size() && IsNameStart(At(i))) return true;
    return ValidEscape(i);
  }
  // Looks at up to three characters: "+.5" starts a number, while "+." and "+a" do not.
  bool StartsNumber(size_t i) const {
    if (At(i) == '+' || At(i) == '-') {
      if (IsDigit(At(i + 1)) && i + 1 < s_.size()) return true;
      return At(i + 1) == '.' && IsDigit(At(i + 2)) && i + 2 < s_.size();
    }
    if (At(i) == '.') return i + 1 < s_.size() && IsDigit(At(i + 1));
    return i < s_.size() && IsDigit(At(i));
  }

  // After a backslash at pos_ - 1.
  void ConsumeEscape(std::string* out) {
    if (pos_ >= s_.size()) { out->append("\xEF\xBF\xBD"); return; }
    if (IsHex(At(pos_))) {
      uint32_t code = 0;
      // At most six hex digits are taken, which is 24 bits and cannot overflow code.
      for (int n = 0; n < 6 && pos_ < s_.size() && IsHex(At(pos_)); ++n, ++pos_) {
        const unsigned char c = At(pos_);
        code = code * 16 + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      // One white space character after the digits belongs to the escape. "\41 b" gives 4 * 16 + 1
      // = 65, the letter A, and then "b", so the name reads "Ab".
      if (pos_ < s_.size() && IsSpace(At(pos_))) ++pos_;
      AppendUtf8(out, code);
      return;
    }
    // Takes a single byte. The remaining bytes of a multi-byte character are 0x80 or more and are
    // picked up by the caller's own loop.
    out->push_back(s_[pos_++]);
  }

  // Does not check that the name begins as an ident must. Callers test that first, except for a
  // hash, where "#12" is allowed and gives "12".
  std::string ConsumeName() {
    std::string name;
    while (pos_ < s_.size()) {
      if (IsName(At(pos_))) {
        name.push_back(s_[pos_++]);
      } else if (ValidEscape(pos_)) {
        ++pos_;
        ConsumeEscape(&name);
      } else {
        break;
      }
    }
    return name;
  }

  // Takes the current pos_ as the token's end, so it must be called after the token's characters
  // were consumed.
  Token Make(T type, size_t begin, std::string value = {}) { return Token{type, begin, pos_, std::move(value)}; }

  Token Next() {
    // Comments go between tokens.
    while (At(pos_) == '/' && At(pos_ + 1) == '*' && pos_ + 1 < s_.size()) {
      const size_t close = s_.find("*/", pos_ + 2);
      pos_ = close == std::string::npos ? s_.size() : close + 2;
    }
    const size_t begin = pos_;
    if (pos_ >= s_.size()) return Make(T::kEof, begin);
    const unsigned char c = At(pos_);
    if (IsSpace(c)) {
      while (pos_ < s_.size() && IsSpace(At(pos_))) ++pos_;
      return Make(T::kWhitespace, begin);
    }
    if (c == '"' || c == '\'') return ConsumeString(c);
    if (c == '#') {
      // A "#" with no name character or escape after it falls through to the switch below and
      // becomes a delim.
      if ((IsName(At(pos_ + 1)) && pos_ + 1 < s_.size()) || ValidEscape(pos_ + 1)) {
        ++pos_;
        // Has to be asked before ConsumeName moves pos_: "#a1" reads as an ident, "#1a" does not.
        const bool id = StartsIdent(pos_);
        Token token = Make(T::kHash, begin, ConsumeName());
        token.end = pos_;
        token.hash_id = id;
        return token;
      }
    }
    if (c == '+' || c == '.') {
      if (StartsNumber(pos_)) return ConsumeNumeric();
    }
    if (c == '-') {
      if (StartsNumber(pos_)) return ConsumeNumeric();
      // Tested before StartsIdent, which also accepts "--". In the other order "-->" would read as
      // the ident "--" and a ">".
      if (At(pos_ + 1) == '-' && At(pos_ + 2) == '>') { pos_ += 3; return Make(T::kCdc, begin); }
      if (StartsIdent(pos_)) return ConsumeIdentLike();
    }
    if (c == '<' && s_.compare(pos_, 4, "<!--") == 0) { pos_ += 4; return Make(T::kCdo, begin); }
    if (c == '@') {
      // A lone "@" is left for the switch and becomes a delim.
      if (StartsIdent(pos_ + 1)) {
        ++pos_;
        std::string name = ConsumeName();
        return Make(T::kAtKeyword, begin, std::move(name));
      }
    }
    if (c == '\\') {
      if (ValidEscape(pos_)) return ConsumeIdentLike();
    }
    if (IsDigit(c)) return ConsumeNumeric();
    if (IsNameStart(c)) return ConsumeIdentLike();
    // What reaches this point is one character long. That includes a backslash that starts no
    // escape; it becomes a delim, which OneDeclaration and NormalizeValue look for.
    ++pos_;
    switch (c) {
      case '(': return Make(T::kOpenParen, begin);
      case ')': return Make(T::kCloseParen, begin);
      case '[': return Make(T::kOpenSquare, begin);
      case ']': return Make(T::kCloseSquare, begin);
      case '{': return Make(T::kOpenCurly, begin);
      case '}': return Make(T::kCloseCurly, begin);
      case ',': return Make(T::kComma, begin);
      case ':': return Make(T::kColon, begin);
      case ';': return Make(T::kSemicolon, begin);
      default: return Make(T::kDelim, begin, std::string(1, static_cast<char>(c)));
    }
  }

  Token ConsumeString(unsigned char quote) {
    // begin stays on the opening quote, which ClosedString later compares with the token's last
    // character.
    const size_t begin = pos_++;
    std::string value;
    while (pos_ < s_.size()) {
      const unsigned char c = At(pos_);
      if (c == quote) { ++pos_; return Make(T::kString, begin, std::move(value)); }
      if (c == '\n') return Make(T::kBadString, begin);  // the newline is not part of it
      if (c == '\\') {
        // A backslash that ends the text adds nothing to the value.
        if (pos_ + 1 >= s_.size()) { ++pos_; continue; }
        // An escaped newline continues the string on the next line and leaves no trace in the
        // value.
        if (At(pos_ + 1) == '\n') { pos_ += 2; continue; }
        ++pos_;
        ConsumeEscape(&value);
        continue;
      }
      value.push_back(static_cast<char>(c));
      ++pos_;
    }
    // Text that ends inside the string still gives a kString. Text() finds such a token through
    // ClosedString and writes it again with quotes.
    return Make(T::kString, begin, std::move(value));
  }

  // The value keeps the number as it was written, with "%" or the lower-cased unit added: "10PX"
  // gives "10px". KeyframeSelector converts the percentage text later.
  Token ConsumeNumeric() {
    const size_t begin = pos_;
    if (At(pos_) == '+' || At(pos_) == '-') ++pos_;
    while (pos_ < s_.size() && IsDigit(At(pos_))) ++pos_;
    // The dot is taken only with a digit after it, so "1.a" is the number 1 followed by a "."
    // delim and an ident.
    if (At(pos_) == '.' && IsDigit(At(pos_ + 1)) && pos_ + 1 < s_.size()) {
      pos_ += 2;
      while (pos_ < s_.size() && IsDigit(At(pos_))) ++pos_;
    }
    if ((At(pos_) == 'e' || At(pos_) == 'E') && pos_ + 1 < s_.size()) {
      size_t at = pos_ + 1;
      if (At(at) == '+' || At(at) == '-') ++at;
      // pos_ moves only once a digit is seen in the exponent. "1e3" is a number, while in "1em"
      // the "e" is left in place and "em" becomes the unit.
      if (at < s_.size() && IsDigit(At(at))) {
        pos_ = at;
        while (pos_ < s_.size() && IsDigit(At(pos_))) ++pos_;
      }
    }
    std::string number = s_.substr(begin, pos_ - begin);
    if (StartsIdent(pos_)) {
      std::string unit = ConsumeName();
      return Make(T::kDimension, begin, number + Lower(unit));
    }
    if (At(pos_) == '%' && pos_ < s_.size()) {
      ++pos_;
      return Make(T::kPercentage, begin, number + "%");
    }
    return Make(T::kNumber, begin, std::move(number));
  }

  Token ConsumeIdentLike() {
    const size_t begin = pos_;
    std::string name = ConsumeName();
    if (At(pos_) == '(' && pos_ < s_.size()) {
      ++pos_;
      if (Lower(name) == "url") {
        // Peeks past white space without moving pos_. With a quote next, as in url( "a" ), the
        // result is an ordinary function token and the string follows as a token of its own.
        size_t at = pos_;
        while (at < s_.size() && IsSpace(At(at))) ++at;
        if (At(at) != '"' && At(at) != '\'') return ConsumeUrl(begin);
      }
      return Make(T::kFunction, begin, std::move(name));
    }
    return Make(T::kIdent, begin, std::move(name));
  }

  // begin comes from the caller because the token must also cover "url(", which is already
  // consumed.
  Token ConsumeUrl(size_t begin) {
    std::string value;
    while (pos_ < s_.size() && IsSpace(At(pos_))) ++pos_;
    while (pos_ < s_.size()) {
      const unsigned char c = At(pos_);
      if (c == ')') { ++pos_; return Make(T::kUrl, begin, std::move(value)); }
      if (IsSpace(c)) {
        while (pos_ < s_.size() && IsSpace(At(pos_))) ++pos_;
        if (pos_ >= s_.size()) break;
        if (At(pos_) == ')') { ++pos_; return Make(T::kUrl, begin, std::move(value)); }
        // White space may stand only before the closer: url(a ) is a url, url(a b) is a bad one.
        return BadUrl(begin);
      }
      // Quotes, "(" and control characters cannot stand unescaped in an unquoted url. White space
      // was dealt with above.
      if (c == '"' || c == '\'' || c == '(' || c < 0x09 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F)
        return BadUrl(begin);
      if (c == '\\') {
        if (!ValidEscape(pos_)) return BadUrl(begin);
        ++pos_;
        ConsumeEscape(&value);
        continue;
      }
      value.push_back(static_cast<char>(c));
      ++pos_;
    }
    return Make(T::kUrl, begin, std::move(value));
  }

  // Swallows the rest up to the ")", so that what remains of a broken url is not read as tokens of
  // the value or rule around it.
  Token BadUrl(size_t begin) {
    while (pos_ < s_.size()) {
      if (At(pos_) == ')') { ++pos_; break; }
      // An escaped ")" does not end the bad url, so both characters are stepped over together.
      if (ValidEscape(pos_)) { pos_ += 2; continue; }
      ++pos_;
    }
    return Make(T::kBadUrl, begin);
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// Meant for openers only. The default serves both "(" and a function, which close with the same
// token.
T CloserOf(T open) {
  switch (open) {
    case T::kOpenCurly: return T::kCloseCurly;
    case T::kOpenSquare: return T::kCloseSquare;
    default: return T::kCloseParen;
  }
}
bool Opens(T type) { return type == T::kOpenCurly || type == T::kOpenSquare || type == T::kOpenParen || type == T::kFunction; }

// A range of tokens.
struct Span {
  size_t begin;
  size_t end;
  // The range is half open, and a begin that has passed end also counts as empty.
  bool empty() const { return begin >= end; }
};

// Works by index ranges over tokens_, which stays unchanged once the constructor is done, so spans
// and references to tokens hold for as long as the parser lives.
class Parser {
 public:
  // The text must be mended and stored in source_ before it is tokenized, because the token
  // offsets point into that member. A null check accepts whatever selector list Selectors can
  // split.
  explicit Parser(std::string_view text, SelectorCheck check = nullptr) : source_(Preprocess(text)), check_(check) {
    tokens_ = Tokenizer(source_).Run();
  }

  size_t size() const { return tokens_.size(); }

  // The index past the component value at `i` (a block or function with everything to its closer).
  size_t SkipComponent(size_t i, size_t end) const {
    if (i >= end) return end;
    if (!Opens(tokens_[i].type)) return i + 1;
    // A stack of expected closers takes the place of recursion, so deeply nested brackets cost
    // heap and not call stack. A closer that does not match the innermost opener is passed over:
    // "( ] )" is one component of all its tokens.
    std::vector<T> closers{CloserOf(tokens_[i].type)};
    for (++i; i < end; ++i) {
      const T type = tokens_[i].type;
      if (type == closers.back()) {
        closers.pop_back();
        if (closers.empty()) return i + 1;
      } else if (Opens(type)) {
        closers.push_back(CloserOf(type));
      }
    }
    // An unclosed block takes everything up to end.
    return end;
  }

  // The tokens inside the block at `i` (its opener), with `*after` past its closer.
  Span Inside(size_t i, size_t end, size_t* after) const {
    const size_t past = SkipComponent(i, end);
    *after = past;
    // When the opener is the last token, past is i + 1 and the span comes out empty.
    const bool closed = past > i + 1 && past <= end && tokens_[past - 1].type == CloserOf(tokens_[i].type);
    return Span{i + 1, closed ? past - 1 : past};
  }

  // Written again: comments gone, white space one space, trimmed.
  std::string Text(Span span) const {
    while (!span.empty() && tokens_[span.begin].type == T::kWhitespace) ++span.begin;
    while (!span.empty() && tokens_[span.end - 1].type == T::kWhitespace) --span.end;
    // Built from source slices, so escapes and letter case stay as the author of the sheet wrote
    // them, apart from the mending of tokens the text ended inside.
    std::string out;
    // Blocks the text ends inside are closed, as they were read.
    std::vector<T> open;
    for (size_t i = span.begin; i < span.end; ++i) {
      const Token& token = tokens_[i];
      if (token.type == T::kWhitespace) {
        out.push_back(' ');
        continue;
      }
      // Two tokens a comment kept apart stay apart.
      if (i > span.begin && tokens_[i - 1].end != token.begin && tokens_[i - 1].type != T::kWhitespace)
        out.append("/**/");
      if (Opens(token.type)) {
        // Tracks open blocks as SkipComponent does, so the closers added at the end match how the
        // tokens were read.
        open.push_back(CloserOf(token.type));
      } else if (!open.empty() && token.type == open.back()) {
        open.pop_back();
      }
      if (token.type == T::kString && !ClosedString(token)) {
        AppendString(&out, token.value);
        continue;
      }
      out.append(source_, token.begin, token.end - token.begin);
      if (token.type == T::kUrl && source_[token.end - 1] != ')') out.push_back(')');
    }
    // With blocks still open, closers follow below, so the escape is not at the very end and keeps
    // its space.
    if (open.empty()) DropEscapeEnd(&out);
    while (!open.empty()) {
      // The innermost block is closed first: "(a [b" is written as "(a [b])".
      out.push_back(open.back() == T::kCloseCurly ? '}' : open.back() == T::kCloseSquare ? ']' : ')');
      open.pop_back();
    }
    return out;
  }

  // The white space ending a hex escape at the very end of a text ends nothing there.
  static void DropEscapeEnd(std::string* out) {
    if (out->empty() || !IsSpace(static_cast<unsigned char>(out->back()))) return;
    const size_t slash = out->find_last_of('\\');
    if (slash == std::string::npos) return;
    // Counts the characters between the backslash and the final space. For "\31 " the size is 4
    // and the slash is at 0, so digits is 4 - 1 - 1 = 2.
    const size_t digits = out->size() - 1 - (slash + 1);
    if (digits < 1 || digits > 6) return;
    for (size_t k = slash + 1; k + 1 < out->size(); ++k)
      if (!IsHex(static_cast<unsigned char>((*out)[k]))) return;
    // The backslash must itself be unescaped.
    size_t slashes = 0;
    // An odd number of backslashes before this one means it is itself escaped, and the space is
    // then real and must stay.
    for (size_t k = slash; k > 0 && (*out)[k - 1] == '\\'; --k) ++slashes;
    if (slashes % 2 == 0) out->pop_back();
  }

  // Whether a string token ends with its quote (else the text ended inside it).
  bool ClosedString(const Token& token) const {
    if (token.end - token.begin < 2 || source_[token.end - 1] != source_[token.begin]) return false;
    // An escaped quote does not close it: count the backslashes before the last quote.
    size_t slashes = 0;
    // For the text "a\" with its opening quote, one backslash stands before the last quote. One is
    // odd, so that quote is escaped and the string is not closed.
    for (size_t k = token.end - 1; k > token.begin + 1 && source_[k - 1] == '\\'; --k) ++slashes;
    return slashes % 2 == 0;
  }
  static void AppendString(std::string* out, std::string_view value) {
    out->push_back('"');
    for (char c : value) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') out->push_back('\\');
      // A newline, 0x0A, comes out as "\a " and 0x1F as "\1f ". The space ends the escape, so a
      // hex digit that follows in the value is not drawn into it.
      if (u < 0x20 || u == 0x7F) {
        // Control characters as hex escapes (a newline would end the string).
        static const char kHex[] = "0123456789abcdef";
        out->push_back('\\');
        if (u >= 16) out->push_back(kHex[u >> 4]);
        out->push_back(kHex[u & 15]);
        out->push_back(' ');
        continue;
      }
      out->push_back(c);
    }
    out->push_back('"');
  }

  Span Trim(Span span) const {
    while (!span.empty() && tokens_[span.begin].type == T::kWhitespace) ++span.begin;
    while (!span.empty() && tokens_[span.end - 1].type == T::kWhitespace) --span.end;
    return span;
  }

  // ---- Rules ----

  std::vector<Rule> RuleList(Span span, bool top_level, size_t depth) {
    std::vector<Rule> rules;
    // Starts false in a nested list, so an @import inside a block is dropped from the outset.
    bool imports_allowed = top_level;
    size_t i = span.begin;
    while (i < span.end) {
      const Token& token = tokens_[i];
      if (token.type == T::kWhitespace || (top_level && (token.type == T::kCdo || token.type == T::kCdc))) {
        ++i;
        continue;
      }
      std::optional<Rule> rule;
      if (token.type == T::kAtKeyword) {
        rule = AtRule(&i, span.end, depth);
        // An at-rule that did not read leaves imports_allowed as it was. AtRule has already moved
        // i, so the loop still goes forward.
        if (!rule) continue;
        if (rule->kind == Rule::Kind::kImport) {
          // An @import is parsed even where it is not allowed, because that is how i gets past it.
          // @layer statements and other imports may come before it.
          if (!imports_allowed) continue;
        } else if (rule->kind != Rule::Kind::kLayerStatement) {
          imports_allowed = false;
        }
      } else {
        rule = QualifiedRule(&i, span.end);
        // Even a style rule that fails to read ends the stretch in which imports are accepted.
        imports_allowed = false;
        if (!rule) continue;
      }
      rules.push_back(std::move(*rule));
    }
    return rules;
  }

  // The prelude and `{}` block of a qualified rule at `*i`, which moves past them; false (the rest
  // consumed) when the text ends in the prelude, which then reads as nothing.
  bool PreludeAndBlock(size_t* i, size_t end, Span* prelude, Span* block) {
    const size_t start = *i;
    size_t at = start;
    while (at < end && tokens_[at].type != T::kOpenCurly) at = SkipComponent(at, end);
    // There is no block to read, so the cursor goes to the end and the caller's loop stops.
    if (at >= end) {
      *i = end;
      return false;
    }
    *prelude = Span{start, at};
    *block = Inside(at, end, i);
    return true;
  }

  // A style rule at `*i`; empty (what it held consumed) when it does not read.
  std::optional<Rule> QualifiedRule(size_t* i, size_t end) {
    Span prelude{}, block{};
    if (!PreludeAndBlock(i, end, &prelude, &block)) return std::nullopt;
    Rule rule;
    rule.kind = Rule::Kind::kStyle;
    // The cursor is already past the block here, so a rejected selector costs this one rule and
    // reading goes on after its "}".
    if (!Selectors(prelude, &rule)) return std::nullopt;
    rule.declarations = DeclarationList(block);
    return rule;
  }

  // Splits the prelude at its top-level commas and fills rule as it goes. On failure rule is left
  // half filled, so the caller has to discard it.
  bool Selectors(Span prelude, Rule* rule) {
    prelude = Trim(prelude);
    if (prelude.empty()) return false;
    std::string all;
    std::string matched;
    size_t from = prelude.begin;
    // The bound includes prelude.end so that the last part, which no comma follows, is handled by
    // the same branch as the others.
    for (size_t at = prelude.begin; at <= prelude.end;) {
      if (at == prelude.end || tokens_[at].type == T::kComma) {
        Span part = Trim(Span{from, at});
        // One empty part, as in "a, , b" or "a,", rejects the whole list.
        if (part.empty()) return false;
        Selector selector;
        selector.text = Text(part);
        selector.specificity = Specificity(part);
        selector.match = MatchText(part);
        if (!all.empty()) all += ", ";
        all += selector.text;
        if (!matched.empty()) matched += ", ";
        // The joined match texts are what check_ sees, so it judges the list after MatchText has
        // made its replacements.
        matched += selector.match;
        rule->selectors.push_back(std::move(selector));
        if (at == prelude.end) break;
        from = ++at;
        continue;
      }
      // Steps over whole blocks, so the comma in ":is(a, b)" does not split the list.
      at = SkipComponent(at, prelude.end);
    }
    // The selector reader decides what a selector is.
    if (check_ && !check_(matched)) return false;
    rule->prelude = std::move(all);
    return true;
  }

  // A selector's text with the pseudo-classes of states never on written as ":not(*)".
  std::string MatchText(Span span) const {
    static constexpr std::string_view kNeverOn[] = {
        "active", "visited", "focus-visible", "target", "target-within", "autofill", "-webkit-autofill",
        "popover-open", "playing", "paused", "picture-in-picture", "open", "closed", "blank", "current", "past",
        "future", "local-link", "lang", "dir", "-webkit-any-link", "-moz-focusring", "-webkit-full-screen"};
    span = Trim(span);
    std::string out;
    for (size_t i = span.begin; i < span.end;) {
      const Token& token = tokens_[i];
      // The test of the token before keeps the second colon of "::" from starting a pseudo-class,
      // so names of pseudo-elements are not replaced.
      if (token.type == T::kColon && i + 1 < span.end && (i == span.begin || tokens_[i - 1].type != T::kColon) &&
          (tokens_[i + 1].type == T::kIdent || tokens_[i + 1].type == T::kFunction)) {
        const std::string name = Lower(tokens_[i + 1].value);
        if (std::find(std::begin(kNeverOn), std::end(kNeverOn), name) != std::end(kNeverOn)) {
          out += ":not(*)";
          // Skips the name, or for a function its arguments as well: "a:visited b" becomes
          // "a:not(*) b", and ":lang(en)" goes as a whole.
          i = SkipComponent(i + 1, span.end);
          continue;
        }
      }
      if (token.type == T::kWhitespace) {
        out.push_back(' ');
      } else {
        if (i > span.begin && tokens_[i - 1].end != token.begin && tokens_[i - 1].type != T::kWhitespace)
          out.append("/**/");
        out.append(source_, token.begin, token.end - token.begin);
      }
      // Moves by single tokens and not by components, so names inside arguments are replaced too:
      // ":not(:active)" becomes ":not(:not(*))".
      ++i;
    }
    DropEscapeEnd(&out);
    return out;
  }

  // The specificity of a complex selector's tokens.
  std::array<uint32_t, 3> Specificity(Span span, size_t depth = 0) const {
    // Counts ids, then classes, attributes and pseudo-classes, then types and pseudo-elements.
    // "a.b#c:hover" gives 1, 2, 1.
    std::array<uint32_t, 3> result{};
    auto add = [&](const std::array<uint32_t, 3>& more) {
      for (int n = 0; n < 3; ++n) result[n] += more[n];
    };
    // Arguments recurse through MaxOf with depth + 1. Past the limit they add nothing, which
    // bounds the call stack.
    if (depth > kMaxRuleNesting) return result;
    for (size_t i = span.begin; i < span.end;) {
      const Token& token = tokens_[i];
      // The default step is a whole component, so the names inside "[...]" are not counted as
      // types.
      const size_t next = SkipComponent(i, span.end);
      switch (token.type) {
        case T::kHash: ++result[0]; break;
        case T::kOpenSquare: ++result[1]; break;
        case T::kIdent: ++result[2]; break;
        case T::kDelim:
          if (token.value == "." && i + 1 < span.end && tokens_[i + 1].type == T::kIdent) {
            ++result[1];
            i += 2;
            continue;
          }
          break;
        case T::kColon: {
          const bool element = i + 1 < span.end && tokens_[i + 1].type == T::kColon;
          size_t at = element ? i + 2 : i + 1;
          if (at >= span.end) break;
          const Token& name = tokens_[at];
          const std::string lower = Lower(name.value);
          if (name.type == T::kIdent) {
            // These four may be written with a single colon and still count as pseudo-elements.
            const bool legacy = lower == "before" || lower == "after" || lower == "first-line" || lower == "first-letter";
            ++result[element || legacy ? 2 : 1];
            i = at + 1;
            continue;
          }
          if (name.type == T::kFunction) {
            size_t after = 0;
            const Span args = Inside(at, span.end, &after);
            if (element) {
              ++result[2];
              if (lower == "slotted") add(MaxOf(args, depth + 1));
            } else if (lower == "where") {
            } else if (lower == "is" || lower == "not" || lower == "has" || lower == "matches" || lower == "any") {
              // These add only their strongest argument and nothing for themselves: ":is(#a, .b)"
              // counts 1, 0, 0.
              add(MaxOf(args, depth + 1));
            } else if (lower == "host" || lower == "host-context") {
              ++result[1];
              add(MaxOf(args, depth + 1));
            } else if (lower.starts_with("nth-")) {
              ++result[1];
              for (size_t k = args.begin; k < args.end; k = SkipComponent(k, args.end)) {
                if (tokens_[k].type == T::kIdent && Lower(tokens_[k].value) == "of") {
                  // The list after "of" counts on top of the pseudo-class: ":nth-child(2n+1 of .a,
                  // #b)" is 0, 1, 0 plus 1, 0, 0, which makes 1, 1, 0.
                  add(MaxOf(Span{k + 1, args.end}, depth + 1));
                  break;
                }
              }
            } else {
              ++result[1];
            }
            i = after;
            continue;
          }
          break;
        }
        default: break;
      }
      i = next;
    }
    return result;
  }

  // Splits at top-level commas as Selectors does, but an empty part is no error here and simply
  // counts as zeros.
  std::array<uint32_t, 3> MaxOf(Span list, size_t depth) const {
    std::array<uint32_t, 3> best{};
    size_t from = list.begin;
    for (size_t at = list.begin; at <= list.end;) {
      if (at == list.end || tokens_[at].type == T::kComma) {
        // Arrays compare from the first element on, so 1, 0, 0 beats 0, 9, 9, as specificity
        // requires.
        best = std::max(best, Specificity(Trim(Span{from, at}), depth));
        if (at == list.end) break;
        from = ++at;
        continue;
      }
      at = SkipComponent(at, list.end);
    }
    return best;
  }

  std::optional<Rule> AtRule(size_t* i, size_t end, size_t depth) {
    const std::string name = Lower(tokens_[*i].value);
    const size_t prelude_begin = *i + 1;
    size_t at = prelude_begin;
    // SkipComponent carries the scan over brackets, so a ";" or "{" inside parentheses does not
    // end the prelude.
    while (at < end && tokens_[at].type != T::kOpenCurly && tokens_[at].type != T::kSemicolon) {
      if (tokens_[at].type == T::kCloseCurly) break;  // the enclosing block ends the rule
      at = SkipComponent(at, end);
    }
    const Span prelude = Trim(Span{prelude_begin, at});
    std::optional<Span> block;
    // If the text ends in the prelude, the rule ends there with neither a block nor a ";".
    size_t after = at;
    if (at < end && tokens_[at].type == T::kOpenCurly) {
      block = Inside(at, end, &after);
    } else if (at < end && tokens_[at].type == T::kSemicolon) {
      after = at + 1;
    }
    *i = std::max(after, *i + 1);
    // The cursor is past the rule from here on, so each return below may reject it without leaving
    // the caller stuck.
    Rule rule;
    // Starts at the at-keyword itself and takes in the block or ";". An unclosed "@foo { a" is
    // stored as "@foo { a}".
    rule.text = Text(Span{prelude_begin - 1, after});
    // Keeps the name in prelude, while the rule's body survives only as text. It also serves known
    // rules nested too deep.
    auto unknown = [&] {
      rule.kind = Rule::Kind::kUnknown;
      rule.prelude = "@" + name;
      return rule;
    };
    if (name == "charset") return std::nullopt;
    // With a limit of N, blocks at depths 0 to N - 2 are read. Deeper ones are kept as unknown
    // rules, so RuleList does not recurse into them.
    const bool nested_ok = depth + 1 < kMaxRuleNesting;
    if (name == "media") {
      if (!block) return std::nullopt;
      if (!nested_ok) return unknown();
      rule.kind = Rule::Kind::kMedia;
      rule.prelude = Text(prelude);
      rule.rules = RuleList(*block, false, depth + 1);
      return rule;
    }
    if (name == "supports") {
      if (!block || prelude.empty()) return std::nullopt;
      if (!nested_ok) return unknown();
      rule.kind = Rule::Kind::kSupports;
      rule.prelude = Text(prelude);
      rule.rules = RuleList(*block, false, depth + 1);
      return rule;
    }
    if (name == "layer") {
      if (block) {
        if (!nested_ok) return unknown();
        rule.kind = Rule::Kind::kLayerBlock;
        rule.prelude = Text(prelude);
        rule.rules = RuleList(*block, false, depth + 1);
        return rule;
      }
      // Without a block this is a statement, which has to name something.
      if (prelude.empty()) return std::nullopt;
      rule.kind = Rule::Kind::kLayerStatement;
      rule.prelude = Text(prelude);
      return rule;
    }
    if (name == "import") {
      if (block || prelude.empty()) return std::nullopt;
      size_t k = prelude.begin;
      const Token& first = tokens_[k];
      if (first.type == T::kString || first.type == T::kUrl) {
        rule.prelude = first.value;
        ++k;
      } else if (first.type == T::kFunction && Lower(first.value) == "url") {
        // A quoted url arrives as a function token, since the tokenizer makes a kUrl only of the
        // unquoted form. Its argument must be exactly one string.
        size_t past = 0;
        const Span args = Trim(Inside(k, prelude.end, &past));
        if (args.empty() || args.end - args.begin != 1 || tokens_[args.begin].type != T::kString) return std::nullopt;
        rule.prelude = tokens_[args.begin].value;
        k = past;
      } else {
        return std::nullopt;
      }
      while (k < prelude.end && tokens_[k].type == T::kWhitespace) ++k;
      if (k < prelude.end && tokens_[k].type == T::kIdent && Lower(tokens_[k].value) == "layer") {
        // Assigning marks the layer as present even though it has no name. Without the keyword the
        // optional stays unset, and AppendRules leaves the key out.
        rule.layer = "";
        ++k;
      } else if (k < prelude.end && tokens_[k].type == T::kFunction && Lower(tokens_[k].value) == "layer") {
        size_t past = 0;
        rule.layer = Text(Inside(k, prelude.end, &past));
        k = past;
      }
      while (k < prelude.end && tokens_[k].type == T::kWhitespace) ++k;
      // The parts are read in a fixed order: layer, then supports. Whatever is left, including one
      // of these written out of order, goes to media as text.
      if (k < prelude.end && tokens_[k].type == T::kFunction && Lower(tokens_[k].value) == "supports") {
        size_t past = 0;
        rule.supports = Text(Inside(k, prelude.end, &past));
        k = past;
      }
      rule.media = Text(Span{k, prelude.end});
      rule.kind = Rule::Kind::kImport;
      return rule;
    }
    if (name == "font-face" || name == "page") {
      if (!block) return std::nullopt;
      rule.kind = name == "page" ? Rule::Kind::kPage : Rule::Kind::kFontFace;
      rule.prelude = Text(prelude);
      rule.declarations = DeclarationList(*block);
      return rule;
    }
    if (name == "keyframes" || name == "-webkit-keyframes") {
      // The name must be a single token, so an empty prelude or two names reject the rule.
      if (!block || prelude.end - prelude.begin != 1) return std::nullopt;
      const Token& named = tokens_[prelude.begin];
      if (named.type == T::kIdent) {
        // A name that is a keyword of every property, or none, names no animation.
        const std::string lower = Lower(named.value);
        for (const char* keyword : {"none", "initial", "inherit", "unset", "revert", "revert-layer", "default"})
          if (lower == keyword) return std::nullopt;
      } else if (named.type != T::kString) {
        // A quoted name skips the keyword test above, so a string "none" is accepted where the
        // ident is not.
        return std::nullopt;
      }
      rule.kind = Rule::Kind::kKeyframes;
      rule.prelude = named.value;
      rule.rules = KeyframeList(*block);
      return rule;
    }
    if (name == "namespace") {
      if (block) return std::nullopt;
      rule.kind = Rule::Kind::kNamespace;
      rule.prelude = Text(prelude);
      return rule;
    }
    return unknown();
  }

  // ---- Keyframes ----

  // The keyframes of a @keyframes block: those whose offsets do not read are dropped, and so are
  // at-rules inside it.
  std::vector<Rule> KeyframeList(Span span) {
    std::vector<Rule> out;
    size_t i = span.begin;
    while (i < span.end) {
      if (tokens_[i].type == T::kWhitespace || tokens_[i].type == T::kSemicolon) {
        ++i;
        continue;
      }
      if (tokens_[i].type == T::kAtKeyword) {
        // Called only to move i past the rule; its result is thrown away.
        AtRule(&i, span.end, kMaxRuleNesting);
        continue;
      }
      // A keyframe that does not read still moves i, at least past its block, so the ones after it
      // are kept.
      if (std::optional<Rule> keyframe = Keyframe(&i, span.end)) out.push_back(std::move(*keyframe));
    }
    return out;
  }

  std::optional<Rule> Keyframe(size_t* i, size_t end) {
    Span prelude{}, block{};
    if (!PreludeAndBlock(i, end, &prelude, &block)) return std::nullopt;
    // The offsets are checked before the block is read, so a bad list drops the keyframe with its
    // declarations.
    std::optional<std::string> offsets = KeyframeSelector(prelude);
    if (!offsets) return std::nullopt;
    Rule rule;
    rule.kind = Rule::Kind::kKeyframe;
    rule.prelude = std::move(*offsets);
    // An !important declaration in a keyframe is ignored.
    for (Declaration& declaration : DeclarationList(block))
      if (!declaration.important) rule.declarations.push_back(std::move(declaration));
    return rule;
  }

  // "from", "to" and percentages from 0% to 100%, comma separated, written as percentages.
  std::optional<std::string> KeyframeSelector(Span span) const {
    std::string out;
    size_t k = span.begin;
    for (;;) {
      while (k < span.end && tokens_[k].type == T::kWhitespace) ++k;
      // Reached for an empty list and after a trailing comma, which both fail.
      if (k >= span.end) return std::nullopt;
      const Token& token = tokens_[k];
      double percent = 0;
      if (token.type == T::kIdent && Lower(token.value) == "from") {
        percent = 0;
      } else if (token.type == T::kIdent && Lower(token.value) == "to") {
        percent = 100;
      } else if (token.type == T::kPercentage) {
        // The token's value is text such as "50%", and strtod stops at the "%".
        percent = std::strtod(token.value.c_str(), nullptr);
        // Written as a negated range so that a value which compares false with everything is
        // refused as well.
        if (!(percent >= 0 && percent <= 100)) return std::nullopt;
      } else {
        return std::nullopt;
      }
      char number[32];
      // Turns a negative zero into plain zero, so "-0%" is written "0%". Six significant digits
      // are kept: 33.3333333% becomes "33.3333%".
      std::snprintf(number, sizeof number, "%.6g%%", percent == 0 ? 0.0 : percent);
      if (!out.empty()) out += ", ";
      out += number;
      ++k;
      while (k < span.end && tokens_[k].type == T::kWhitespace) ++k;
      if (k >= span.end) return out;
      // Two offsets need a comma between them: "from, 50%" gives "0%, 50%", while "from 50%"
      // fails.
      if (tokens_[k].type != T::kComma) return std::nullopt;
      ++k;
    }
  }

  // ---- Declarations ----

  std::vector<Declaration> DeclarationList(Span span) {
    std::vector<Declaration> out;
    size_t i = span.begin;
    while (i < span.end) {
      const T type = tokens_[i].type;
      if (type == T::kWhitespace || type == T::kSemicolon) {
        ++i;
        continue;
      }
      // The declaration runs to the next ";" outside any block, so one inside parentheses or
      // braces does not cut it. In "b { x: y } top: 0" everything is one piece and is dropped as a
      // whole.
      size_t stop = i;
      while (stop < span.end && tokens_[stop].type != T::kSemicolon) stop = SkipComponent(stop, span.end);
      if (type == T::kIdent) {
        // The span starts with an ident and so is not empty, which OneDeclaration relies on when
        // it reads the first token.
        if (std::optional<Declaration> declaration = OneDeclaration(Span{i, stop})) out.push_back(std::move(*declaration));
      }
      // At-rules and anything else in a declaration list are dropped up to the next ";".
      i = stop;
    }
    return out;
  }

  std::optional<Declaration> OneDeclaration(Span span) {
    Declaration declaration;
    const std::string& name = tokens_[span.begin].value;
    const bool custom = name.starts_with("--");
    // Custom properties are case sensitive and keep their spelling. Other names are folded, so
    // "COLOR" is stored as "color".
    declaration.name = custom ? name : Lower(name);
    // No property is named but with letters, digits, "-" and "_".
    if (!custom && !std::all_of(declaration.name.begin(), declaration.name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        }))
      return std::nullopt;
    // Nor does one begin with a digit or "-" and a digit, nor is one "-" alone (only an escape names
    // one so): written again it would read as a number or a delimiter.
    const std::string& n = declaration.name;
    if (!custom && (IsDigit(n[0]) || n == "-" || (n[0] == '-' && IsDigit(n[1])))) return std::nullopt;
    size_t i = span.begin + 1;
    while (i < span.end && tokens_[i].type == T::kWhitespace) ++i;
    if (i >= span.end || tokens_[i].type != T::kColon) return std::nullopt;
    Span value = Trim(Span{i + 1, span.end});
    // !important at the end.
    if (!value.empty() && tokens_[value.end - 1].type == T::kIdent && Lower(tokens_[value.end - 1].value) == "important") {
      // White space may stand between "!" and "important". In "red ! important" k steps back over
      // the space to the "!", and the value is cut before it and trimmed to "red".
      size_t k = value.end - 1;
      while (k > value.begin && tokens_[k - 1].type == T::kWhitespace) --k;
      if (k > value.begin && tokens_[k - 1].type == T::kDelim && tokens_[k - 1].value == "!") {
        declaration.important = true;
        value = Trim(Span{value.begin, k - 1});
      }
    }
    // A custom property may have an empty value; for other names it is an error.
    if (!custom && value.empty()) return std::nullopt;
    // What no value may hold: bad strings and urls, a lone backslash (it would escape what is
    // written after it), closers of nothing, "!" at its top level, and (but in a custom property)
    // a {} block.
    for (size_t k = value.begin; k < value.end; ++k) {
      const Token& token = tokens_[k];
      if (token.type == T::kBadString || token.type == T::kBadUrl || (token.type == T::kDelim && token.value == "\\"))
        return std::nullopt;
    }
    for (size_t k = value.begin; k < value.end; k = SkipComponent(k, value.end)) {
      const Token& token = tokens_[k];
      if (token.type == T::kCloseCurly || token.type == T::kCloseParen || token.type == T::kCloseSquare ||
          (token.type == T::kDelim && token.value == "!") || (!custom && token.type == T::kOpenCurly))
        return std::nullopt;
    }
    declaration.value = Text(value);
    return declaration;
  }

  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::string source_;
  SelectorCheck check_;
  std::vector<Token> tokens_;
};

// Escapes what JSON requires and checks multi-byte sequences, since the source bytes were passed
// on without being decoded.
void AppendJsonString(std::string* out, std::string_view text) {
  out->push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out->append(buffer);
        } else if (c >= 0x80) {
          // Only whole UTF-8 sequences go out; anything else is U+FFFD.
          const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
          // The length is checked against the text first, so a sequence cut off at the end is not
          // read past it.
          bool whole = length > 0 && i + length <= text.size();
          for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
          if (whole && length == 3) {
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            // A second byte below 0xA0 after 0xE0 is an overlong form, and one from 0xA0 up after
            // 0xED is a surrogate.
            whole = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0);
          }
          if (whole && length == 4) {
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one from 0x90 up lies
            // past U+10FFFF.
            whole = !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
          }
          if (whole) {
            out->append(text.substr(i, length));
            // The loop's own ++i accounts for the last byte of the sequence.
            i += length - 1;
          } else {
            // Only the current byte is replaced and the next one is tried afresh, so ED A0 80
            // gives three replacement characters.
            out->append("\xEF\xBF\xBD");
          }
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

// The switch has no default, so a kind without a case falls to the return at the end. A layer
// block and a layer statement differ by one letter in their names.
const char* KindName(Rule::Kind kind) {
  switch (kind) {
    case Rule::Kind::kStyle: return "style";
    case Rule::Kind::kMedia: return "media";
    case Rule::Kind::kSupports: return "supports";
    case Rule::Kind::kImport: return "import";
    case Rule::Kind::kLayerBlock: return "layer";
    case Rule::Kind::kLayerStatement: return "layers";
    case Rule::Kind::kFontFace: return "font-face";
    case Rule::Kind::kPage: return "page";
    case Rule::Kind::kNamespace: return "namespace";
    case Rule::Kind::kKeyframes: return "keyframes";
    case Rule::Kind::kKeyframe: return "keyframe";
    case Rule::Kind::kUnknown: return "unknown";
  }
  return "unknown";
}

// Each declaration becomes [name, value, important], for example ["color","red",false].
void AppendDeclarations(std::string* out, const std::vector<Declaration>& declarations) {
  out->push_back('[');
  for (size_t i = 0; i < declarations.size(); ++i) {
    if (i) out->push_back(',');
    out->push_back('[');
    AppendJsonString(out, declarations[i].name);
    out->push_back(',');
    AppendJsonString(out, declarations[i].value);
    out->append(declarations[i].important ? ",true]" : ",false]");
  }
  out->push_back(']');
}

// Recurses for nested rules. "k" and "p" are written for each rule; the other keys depend on the
// kind or on what the rule holds.
void AppendRules(std::string* out, const std::vector<Rule>& rules) {
  out->push_back('[');
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    if (i) out->push_back(',');
    out->append("{\"k\":\"");
    out->append(KindName(rule.kind));
    out->append("\",\"p\":");
    AppendJsonString(out, rule.prelude);
    if (!rule.selectors.empty()) {
      out->append(",\"s\":[");
      for (size_t k = 0; k < rule.selectors.size(); ++k) {
        const Selector& selector = rule.selectors[k];
        if (k) out->push_back(',');
        out->push_back('[');
        AppendJsonString(out, selector.text);
        // The three counts stand between the two texts, so "a.b" is written as
        // ["a.b",0,1,1,"a.b"].
        for (uint32_t part : selector.specificity) out->append("," + std::to_string(part));
        out->push_back(',');
        AppendJsonString(out, selector.match);
        out->push_back(']');
      }
      out->push_back(']');
    }
    if (rule.kind == Rule::Kind::kStyle || rule.kind == Rule::Kind::kFontFace || rule.kind == Rule::Kind::kPage ||
        rule.kind == Rule::Kind::kKeyframe) {
      // Written for these kinds even when the list is empty, as an empty array.
      out->append(",\"d\":");
      AppendDeclarations(out, rule.declarations);
    }
    if (rule.kind == Rule::Kind::kMedia || rule.kind == Rule::Kind::kSupports || rule.kind == Rule::Kind::kLayerBlock ||
        rule.kind == Rule::Kind::kKeyframes) {
      out->append(",\"r\":");
      AppendRules(out, rule.rules);
    }
    if (rule.kind == Rule::Kind::kImport) {
      out->append(",\"m\":");
      AppendJsonString(out, rule.media);
      out->append(",\"u\":");
      AppendJsonString(out, rule.supports);
      // The key appears only if the import named a layer, which keeps "no layer" apart from "a
      // layer without a name".
      if (rule.layer) {
        out->append(",\"l\":");
        AppendJsonString(out, *rule.layer);
      }
    }
    // Only these two kinds carry their full text out, though AtRule fills it for the others too.
    if (rule.kind == Rule::Kind::kUnknown || rule.kind == Rule::Kind::kNamespace) {
      out->append(",\"t\":");
      AppendJsonString(out, rule.text);
    }
    out->push_back('}');
  }
  out->push_back(']');
}

}  // namespace

StyleSheet ParseStyleSheet(std::string_view text, SelectorCheck check) {
  StyleSheet sheet;
  // Too long a text gives a sheet without rules, with nothing to tell it from an empty one. A text
  // of exactly the limit is still read.
  if (text.size() > kMaxStyleSheetBytes) return sheet;
  Parser parser(text, check);
  sheet.rules = parser.RuleList(Span{0, parser.size()}, true, 0);
  return sheet;
}

// Reads bare declarations without braces around them. No selector check is passed, because no
// selectors are read on this path.
std::vector<Declaration> ParseDeclarations(std::string_view text) {
  if (text.size() > kMaxStyleSheetBytes) return {};
  Parser parser(text);
  return parser.DeclarationList(Span{0, parser.size()});
}

std::optional<Rule> ParseRule(std::string_view text, SelectorCheck check) {
  if (text.size() > kMaxStyleSheetBytes) return std::nullopt;
  Parser parser(text, check);
  const Span all = parser.Trim(Span{0, parser.size()});
  if (all.empty()) return std::nullopt;
  size_t i = all.begin;
  std::optional<Rule> rule;
  const auto& tokens = parser.tokens();
  if (tokens[i].type == T::kAtKeyword) {
    // The order rule for @import belongs to RuleList, so a single @import is accepted here.
    rule = parser.AtRule(&i, all.end, 0);
  } else {
    rule = parser.QualifiedRule(&i, all.end);
  }
  // Only white space may follow (a statement's ";" was taken with it).
  while (i < all.end && tokens[i].type == T::kWhitespace) ++i;
  // Exactly one rule is wanted: for "a{} b{}" i stops at "b" and the result is empty, although the
  // first rule did read.
  if (i < all.end) return std::nullopt;
  return rule;
}

std::optional<Rule> ParseKeyframe(std::string_view text) {
  if (text.size() > kMaxStyleSheetBytes) return std::nullopt;
  Parser parser(text);
  const Span all = parser.Trim(Span{0, parser.size()});
  if (all.empty()) return std::nullopt;
  size_t i = all.begin;
  // Moves i past the keyframe even when it is rejected. The test after it then refuses a second
  // one or any other trailing token.
  std::optional<Rule> rule = parser.Keyframe(&i, all.end);
  const auto& tokens = parser.tokens();
  while (i < all.end && tokens[i].type == T::kWhitespace) ++i;
  if (i < all.end) return std::nullopt;
  return rule;
}

std::optional<std::string> ParseKeyframeSelector(std::string_view text) {
  if (text.size() > kMaxStyleSheetBytes) return std::nullopt;
  Parser parser(text);
  return parser.KeyframeSelector(Span{0, parser.size()});
}

// Gives the value as Text would write it, or nothing when it holds a token that cannot stand at
// the top level of a value. An "!" is refused, so "!important" does not pass.
std::optional<std::string> NormalizeValue(std::string_view text) {
  if (text.size() > kMaxStyleSheetBytes) return std::nullopt;
  Parser parser(text);
  const auto& tokens = parser.tokens();
  const Span all = Span{0, parser.size()};
  for (size_t i = all.begin; i < all.end;) {
    const T type = tokens[i].type;
    if (type == T::kSemicolon || (type == T::kDelim && (tokens[i].value == "!" || tokens[i].value == "\\")) ||
        type == T::kCloseCurly ||
        type == T::kCloseParen || type == T::kCloseSquare || type == T::kBadString || type == T::kBadUrl)
      return std::nullopt;
    if (Opens(type)) {
      size_t after = 0;
      const Span inside = parser.Inside(i, all.end, &after);
      if (inside.end == after) return std::nullopt;  // unclosed
      // Goes on after the block without looking at what is in it, so a ";" inside parentheses is
      // accepted.
      i = after;
      continue;
    }
    ++i;
  }
  return parser.Text(all);
}

std::string RulesToJson(const std::vector<Rule>& rules) {
  std::string out;
  AppendRules(&out, rules);
  return out;
}

std::string DeclarationsToJson(const std::vector<Declaration>& declarations) {
  std::string out;
  AppendDeclarations(&out, declarations);
  return out;
}

}  // namespace engine::css

/*
 * Parses CSS selector text into lists of compounds joined by combinators, and matches DOM elements
 * against them. SelectorList::Parse drives a Reader through ParseList, ParseCompound and
 * ParsePseudo, which call back into ParseList for arguments such as those of :not(); an error at
 * any depth rejects the whole text. Matching goes right to left: a Matcher tests the last compound
 * on the element, then follows the combinators to parents, siblings or the shadow host. The
 * Matcher remembers failed pairs of compound and element, so it serves one call, during which the
 * tree and the Context must not change.
 */
#include "engine/renderer/selector.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

#include "base/strings/utf.h"

namespace engine {
namespace {

// The longest chain of compounds one selector may have (matching recurses once per compound).
constexpr size_t kMaxCompounds = 1024;

// Bytes from 0x80 up count as name characters, so UTF-8 names pass through undecoded, and a
// backslash counts because it starts an escape. The cast matters: isalpha is undefined for a
// negative char. A leading "-" is left to Reader::Ident.
bool IsNameStart(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalpha(u) || c == '_' || u >= 0x80 || c == '\\';
}
// Adds digits and "-" to what may start a name.
bool IsNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '_' || u >= 0x80 || c == '\\';
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Works byte by byte, so under the default C locale letters outside ASCII stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Several names can share a value: :link and :any-link both read as kLink. The four kNth values
// use Simple's a and b, kHost and kHostContext its list, and kState its value.
enum class Pseudo {
  kRoot, kEmpty, kFirstChild, kLastChild, kOnlyChild, kFirstOfType, kLastOfType, kOnlyOfType,
  kNthChild, kNthLastChild, kNthOfType, kNthLastOfType, kChecked, kDisabled, kEnabled, kLink, kFocus, kFullscreen, kScope, kDefined,
  kHost, kHostContext, kState, kRequired, kOptional, kReadOnly, kReadWrite, kValid, kInvalid, kFocusWithin, kHover,
  kDefault, kIndeterminate, kModal, kNeverOn, kPlaceholderShown, kUserValid, kUserInvalid, kInRange, kOutOfRange,
};

// Whether a pseudo-class is one of those whose matching needs the page's constraint validation.
bool NeedsValidity(Pseudo pseudo) {
  // Has to agree with the cases of MatchPseudo that read the Context's valid, invalid and range
  // sets: Parse derives uses_validity_ from this test.
  return pseudo == Pseudo::kValid || pseudo == Pseudo::kInvalid || pseudo == Pseudo::kUserValid ||
         pseudo == Pseudo::kUserInvalid || pseudo == Pseudo::kInRange || pseudo == Pseudo::kOutOfRange;
}

// kNone marks the leftmost compound of a selector, which has nothing before it.
enum class Combinator { kNone, kDescendant, kChild, kNext, kSubsequent };

}  // namespace

// One condition of a compound. `kind` says which of the other fields count: name, op, value and
// case_blind for an attribute, list for the kinds that take selectors as their argument. "#x" and
// ".x" are stored as attribute tests too.
struct Simple {
  // kHas: :has() of relative selectors, each of whose first compound is kAnchor (the element that
  // has them, which nothing else matches).
  enum class Kind { kTag, kAttribute, kPseudo, kNot, kIs, kPseudoElement, kHas, kAnchor };
  // kIncludes looks for a whole word in a list separated by white space. kDash takes the value
  // itself or the value followed by "-": with "en" it accepts "en" and "en-us" but not "english".
  enum class Op { kExists, kEquals, kIncludes, kDash, kPrefix, kSuffix, kContains };
  Kind kind = Kind::kTag;
  std::string name;  // tag or attribute, lower case
  Op op = Op::kExists;
  // Already in lower case when case_blind is set. For :state() it holds the state's name, in the
  // case it was written.
  std::string value;
  bool case_blind = false;
  Pseudo pseudo = Pseudo::kRoot;
  int64_t a = 0, b = 0;  // an+b
  // The selectors in the parentheses of :not(), :is(), :has(), :host() and :host-context(). Empty
  // for a plain :host.
  std::vector<SelectorList::Complex> list;
};

// "div.a > p" gives two of these: the tag div with class a, joined by kNone, and the tag p, joined
// by kChild.
struct SelectorList::Compound {
  std::vector<Simple> simples;
  Combinator combinator = Combinator::kNone;  // what joins it to the compound before it
  bool pseudo_element = false;  // ends with one (::slotted(), ::before, ...): no element is it
};

namespace {

// A cursor over the selector text. Reads that fail leave the cursor where they stopped, with no
// way back, which is enough because a failure rejects the whole selector.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return at_ >= text_.size(); }
  // Past the end this gives a NUL, so comparing with an expected character simply fails there.
  // AtEnd tells the end from a NUL in the text.
  char Peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  void Next() { ++at_; }
  // Tells whether it skipped anything; ParseList needs that to see a descendant combinator, which
  // is nothing but white space.
  bool SkipSpace() {
    const size_t start = at_;
    while (!AtEnd() && IsSpace(Peek())) Next();
    return at_ != start;
  }
  // An identifier, escapes decoded.
  bool Ident(std::string* out) {
    out->clear();
    // "-a" and "--x" are identifiers, while "-1" and a lone "-" are not.
    if (Peek() == '-' && (IsNameStart(Peek(1)) || Peek(1) == '-')) {
      out->push_back('-');
      Next();
    } else if (!IsNameStart(Peek())) {
      return false;
    }
    while (!AtEnd() && IsNameChar(Peek())) {
      if (Peek() == '\\') {
        // Escape moves past all it reads, so the loop must not step again.
        if (!Escape(out)) return false;
        continue;
      }
      out->push_back(Peek());
      Next();
    }
    return !out->empty();
  }
  // Expects the cursor on the opening quote, and on success leaves it past the closing one. The
  // other kind of quote may stand inside.
  bool Quoted(std::string* out) {
    const char quote = Peek();
    Next();
    out->clear();
    while (!AtEnd() && Peek() != quote) {
      if (Peek() == '\\') {
        // A backslash before a line break continues the string on the next line and adds nothing.
        // It is handled here because Escape refuses it.
        if (Peek(1) == '\n') {
          Next();
          Next();
          continue;
        }
        if (!Escape(out)) return false;
        continue;
      }
      if (Peek() == '\n') return false;
      out->push_back(Peek());
      Next();
    }
    // The loop also stops at the end of the text, which means the string was not closed.
    if (AtEnd()) return false;
    Next();
    return true;
  }
  std::string_view Rest() const { return text_.substr(at_); }
  size_t at() const { return at_; }
  void Seek(size_t at) { at_ = at; }

 private:
  // A backslash escape: up to six hex digits (and one white space after) or one character.
  bool Escape(std::string* out) {
    // Steps over the backslash.
    Next();
    // A backslash as the last character stands for U+FFFD.
    if (AtEnd()) {
      base::AppendUtf8(0xFFFD, out);
      return true;
    }
    if (std::isxdigit(static_cast<unsigned char>(Peek()))) {
      uint32_t code = 0;
      // At most six digits are read, so the code stays within 24 bits. In "\31 23" the digits 31
      // give the character 1, the space ends the escape, and the name reads "123".
      for (int i = 0; i < 6 && std::isxdigit(static_cast<unsigned char>(Peek())); ++i) {
        code = code * 16 + static_cast<uint32_t>(std::stoi(std::string(1, Peek()), nullptr, 16));
        Next();
      }
      // This one white space belongs to the escape. Left in place, it would end the identifier.
      if (IsSpace(Peek())) Next();
      base::AppendUtf8(code == 0 ? 0xFFFD : code, out);
      return true;
    }
    if (Peek() == '\n') return false;
    // Takes one byte. The rest of a multi-byte character follows as ordinary name characters,
    // since those bytes are all 0x80 or above.
    out->push_back(Peek());
    Next();
    return true;
  }

  // A view, not a copy: the text has to outlive the reader.
  std::string_view text_;
  size_t at_ = 0;
};

// an+b: "odd", "even", "<int>", "<a>n", "<a>n+<b>", "-n+<b>", "n", white space around signs.
bool ParseNth(std::string_view text, int64_t* a, int64_t* b) {
  // The form without white space and in lower case: " 2N + 1 " becomes "2n+1".
  std::string compact;
  for (char c : text) {
    if (!IsSpace(c)) compact.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // Spaces inside a number or between a sign and "n" are not allowed; checked loosely by the
  // compact form's shape below.
  if (compact == "odd") {
    *a = 2;
    *b = 1;
    return true;
  }
  if (compact == "even") {
    *a = 2;
    *b = 0;
    return true;
  }
  auto number = [](std::string_view digits, int64_t* out) {
    // Nine digits at most, so a value stays below 1000000000 and the arithmetic in NthMatches
    // cannot overflow. The empty case refuses a sign with nothing after it, as in "2n+".
    if (digits.empty() || digits.size() > 9) return false;
    int64_t value = 0;
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
  };
  const size_t n = compact.find('n');
  // Without an "n" it is a single position: "3" gives a = 0, b = 3. "-3" parses too but matches
  // nothing, since positions start at 1.
  if (n == std::string::npos) {
    std::string_view digits = compact;
    int64_t sign = 1;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      sign = digits[0] == '-' ? -1 : 1;
      digits.remove_prefix(1);
    }
    if (!number(digits, b)) return false;
    *b *= sign;
    *a = 0;
    return true;
  }
  // Split around the first "n": "-2n+3" has the head "-2" and the tail "+3", giving a = -2, b = 3.
  std::string_view head = std::string_view(compact).substr(0, n);
  std::string_view tail = std::string_view(compact).substr(n + 1);
  // A missing number before "n" counts as 1, so "-n+3" gives a = -1, b = 3, which matches
  // positions 1 to 3.
  if (head.empty() || head == "+") {
    *a = 1;
  } else if (head == "-") {
    *a = -1;
  } else {
    int64_t sign = 1;
    if (head[0] == '+' || head[0] == '-') {
      sign = head[0] == '-' ? -1 : 1;
      head.remove_prefix(1);
    }
    if (!number(head, a)) return false;
    *a *= sign;
  }
  if (tail.empty()) {
    *b = 0;
    return true;
  }
  // What follows "n" must start with a sign: "2n3" is an error.
  if (tail[0] != '+' && tail[0] != '-') return false;
  const int64_t sign = tail[0] == '-' ? -1 : 1;
  if (!number(tail.substr(1), b)) return false;
  *b *= sign;
  return true;
}

bool ParseList(Reader& reader, size_t nesting, bool nested, std::vector<SelectorList::Complex>* out,
               bool relative = false);

// The text up to the ")" closing a functional pseudo-class (quotes and nested parentheses kept).
bool Argument(Reader& reader, std::string* out) {
  int depth = 0;
  out->clear();
  while (!reader.AtEnd()) {
    const char c = reader.Peek();
    // Tested before the depth changes, so the closing parenthesis is consumed but not copied:
    // "a(b)c)" gives "a(b)c".
    if (c == ')' && depth == 0) {
      reader.Next();
      return true;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    out->push_back(c);
    reader.Next();
  }
  // The text ended before the closing parenthesis.
  return false;
}

// Starts just after the colon and ends after the name, or after the ")" of a functional form. A
// name that exists in only one form fails in the other: ":nth-child" without an argument and
// ":root()" are both errors.
bool ParsePseudo(Reader& reader, size_t nesting, Simple* simple) {
  std::string name;
  if (!reader.Ident(&name)) return false;
  name = Lower(name);
  // The parenthesis has to follow the name directly, with no white space between.
  const bool functional = reader.Peek() == '(';
  if (functional) reader.Next();
  static const std::pair<const char*, Pseudo> kPlain[] = {
      {"root", Pseudo::kRoot},           {"empty", Pseudo::kEmpty},          {"first-child", Pseudo::kFirstChild},
      {"last-child", Pseudo::kLastChild}, {"only-child", Pseudo::kOnlyChild}, {"first-of-type", Pseudo::kFirstOfType},
      {"last-of-type", Pseudo::kLastOfType}, {"only-of-type", Pseudo::kOnlyOfType}, {"checked", Pseudo::kChecked},
      {"disabled", Pseudo::kDisabled},   {"enabled", Pseudo::kEnabled},      {"link", Pseudo::kLink},
      {"any-link", Pseudo::kLink},       {"focus", Pseudo::kFocus},          {"scope", Pseudo::kScope},
      {"fullscreen", Pseudo::kFullscreen}, {"defined", Pseudo::kDefined}, {"required", Pseudo::kRequired},
      {"optional", Pseudo::kOptional},   {"read-only", Pseudo::kReadOnly},   {"read-write", Pseudo::kReadWrite},
      {"valid", Pseudo::kValid},         {"invalid", Pseudo::kInvalid},      {"focus-within", Pseudo::kFocusWithin},
      {"hover", Pseudo::kHover},
      {"default", Pseudo::kDefault},     {"indeterminate", Pseudo::kIndeterminate}, {"modal", Pseudo::kModal},
      {"placeholder-shown", Pseudo::kPlaceholderShown}, {"user-valid", Pseudo::kUserValid},
      {"user-invalid", Pseudo::kUserInvalid}, {"in-range", Pseudo::kInRange}, {"out-of-range", Pseudo::kOutOfRange},
      // States of the pointer and the URL a page never has here: they read, and match nothing.
      {"active", Pseudo::kNeverOn},       {"visited", Pseudo::kNeverOn},
      {"focus-visible", Pseudo::kNeverOn}, {"target", Pseudo::kNeverOn},     {"target-within", Pseudo::kNeverOn}};
  static const std::pair<const char*, Pseudo> kNth[] = {{"nth-child", Pseudo::kNthChild},
                                                         {"nth-last-child", Pseudo::kNthLastChild},
                                                         {"nth-of-type", Pseudo::kNthOfType},
                                                         {"nth-last-of-type", Pseudo::kNthLastOfType}};
  // Leaves the list empty, which MatchHost takes as any shadow host.
  if (!functional && name == "host") {
    simple->kind = Simple::Kind::kPseudo;
    simple->pseudo = Pseudo::kHost;
    return true;
  }
  if (!functional) {
    for (const auto& [text, pseudo] : kPlain) {
      if (name == text) {
        simple->kind = Simple::Kind::kPseudo;
        simple->pseudo = pseudo;
        return true;
      }
    }
    return false;
  }
  // All but :not() become kIs and match alike.
  if (name == "not" || name == "is" || name == "where" || name == "matches") {
    // Bounds the recursion of the parser, and with it that of matching and of ListUsesValidity,
    // which descend through the same nested lists.
    if (nesting >= kMaxSelectorNesting) return false;
    simple->kind = name == "not" ? Simple::Kind::kNot : Simple::Kind::kIs;
    reader.SkipSpace();
    if (!ParseList(reader, nesting + 1, true, &simple->list)) return false;
    if (reader.Peek() != ')') return false;
    // A nested ParseList stops in front of the ")" and leaves it to its caller.
    reader.Next();
    return true;
  }
  if (name == "has") {
    // Relative selectors; one inside another :has() and a pseudo-element in one are errors.
    if (nesting >= kMaxSelectorNesting) return false;
    simple->kind = Simple::Kind::kHas;
    reader.SkipSpace();
    // The last argument makes the list relative, so each selector in it gets an anchor as its
    // first compound.
    if (!ParseList(reader, nesting + 1, true, &simple->list, true) || reader.Peek() != ')') return false;
    reader.Next();
    for (const SelectorList::Complex& complex : simple->list) {
      for (const SelectorList::Compound& compound : complex) {
        if (compound.pseudo_element) return false;
        for (const Simple& inner : compound.simples) {
          if (inner.kind == Simple::Kind::kHas) return false;
        }
      }
    }
    return true;
  }
  if (name == "host" || name == "host-context") {
    // A compound selector the shadow host (or, for :host-context(), it or an element around it)
    // matches.
    if (nesting >= kMaxSelectorNesting) return false;
    simple->kind = Simple::Kind::kPseudo;
    simple->pseudo = name == "host" ? Pseudo::kHost : Pseudo::kHostContext;
    reader.SkipSpace();
    if (!ParseList(reader, nesting + 1, true, &simple->list) || reader.Peek() != ')') return false;
    reader.Next();
    // One compound for each selector: ":host(.a, .b)" passes with two selectors of one compound,
    // while ":host(.a .b)" is refused.
    for (const SelectorList::Complex& complex : simple->list) {
      if (complex.size() != 1) return false;
    }
    return true;
  }
  if (name == "state") {
    reader.SkipSpace();
    // The case is kept, since MatchPseudo compares the name exactly with the element's custom
    // states.
    if (!reader.Ident(&simple->value)) return false;
    reader.SkipSpace();
    if (reader.Peek() != ')') return false;
    reader.Next();
    simple->kind = Simple::Kind::kPseudo;
    simple->pseudo = Pseudo::kState;
    return true;
  }
  for (const auto& [text, pseudo] : kNth) {
    if (name != text) continue;
    std::string argument;
    if (!Argument(reader, &argument)) return false;
    simple->kind = Simple::Kind::kPseudo;
    simple->pseudo = pseudo;
    // The argument has to be an+b and nothing more. ":nth-child(2n+1 of .a)" fails, because
    // "1of.a" is no number.
    return ParseNth(argument, &simple->a, &simple->b);
  }
  return false;
}

// Starts just after "[" and ends after "]". For [Data-x ^= "Ab" i] it stores the name data-x,
// kPrefix, the value "ab" and case_blind. For a bare [name] the operator keeps its default,
// kExists.
bool ParseAttribute(Reader& reader, Simple* simple) {
  reader.SkipSpace();
  simple->kind = Simple::Kind::kAttribute;
  if (!reader.Ident(&simple->name)) return false;
  simple->name = Lower(simple->name);
  reader.SkipSpace();
  if (reader.Peek() == ']') {
    reader.Next();
    return true;
  }
  const char op = reader.Peek();
  if (op == '=') {
    simple->op = Simple::Op::kEquals;
  } else {
    if (op == '~') simple->op = Simple::Op::kIncludes;
    else if (op == '|') simple->op = Simple::Op::kDash;
    else if (op == '^') simple->op = Simple::Op::kPrefix;
    else if (op == '$') simple->op = Simple::Op::kSuffix;
    else if (op == '*') simple->op = Simple::Op::kContains;
    else return false;
    // Moves from the first character of a two-character operator to its "=", so that both forms
    // stand on "=" when it is stepped over below.
    reader.Next();
    if (reader.Peek() != '=') return false;
  }
  reader.Next();
  reader.SkipSpace();
  // An unquoted value must be an identifier: [a="1"] is read, [a=1] is an error.
  if (reader.Peek() == '"' || reader.Peek() == '\'') {
    if (!reader.Quoted(&simple->value)) return false;
  } else if (!reader.Ident(&simple->value)) {
    return false;
  }
  reader.SkipSpace();
  // The flag "s" is accepted and leaves the comparison sensitive to case, which is the default
  // here.
  if (reader.Peek() == 'i' || reader.Peek() == 'I' || reader.Peek() == 's' || reader.Peek() == 'S') {
    simple->case_blind = reader.Peek() == 'i' || reader.Peek() == 'I';
    reader.Next();
    reader.SkipSpace();
  }
  if (reader.Peek() != ']') return false;
  reader.Next();
  // Lowered once here, so that matching has to lower just the element's value.
  if (simple->case_blind) simple->value = Lower(simple->value);
  return true;
}

// The pseudo-elements CSS 2 wrote with one colon.
bool LegacyPseudoElementAhead(const Reader& reader) {
  // Looks ahead without moving the cursor, which stands just after the first colon.
  const std::string_view rest = reader.Rest();
  for (std::string_view name : {"before", "after", "first-line", "first-letter"}) {
    if (rest.size() < name.size() || Lower(std::string(rest.substr(0, name.size()))) != name) continue;
    // The name must end here: ":before" counts, ":before-x" does not and goes on to ParsePseudo.
    if (rest.size() == name.size() || !IsNameChar(rest[name.size()])) return true;
  }
  return false;
}

// A pseudo-element's name and argument: ::slotted() takes a compound selector, ::part() names,
// the rest none (or any text for the functional ones of later levels).
bool ParsePseudoElement(Reader& reader, size_t nesting) {
  // Checks the syntax and keeps neither name nor argument. A compound that ends in a
  // pseudo-element matches no element, so the only question is whether the selector is valid.
  std::string name;
  if (!reader.Ident(&name)) return false;
  name = Lower(name);
  static const char* const kPlain[] = {"before", "after", "first-line", "first-letter", "marker", "placeholder",
                                        "selection", "backdrop", "file-selector-button", "cue", "target-text",
                                        "spelling-error", "grammar-error"};
  if (reader.Peek() != '(') {
    for (const char* known : kPlain) {
      if (name == known) return true;
    }
    // An unknown name makes the whole selector list invalid.
    return false;
  }
  reader.Next();
  if (name == "slotted") {
    if (nesting >= kMaxSelectorNesting) return false;
    std::vector<SelectorList::Complex> list;
    reader.SkipSpace();
    // Exactly one selector of one compound: "::slotted(a, b)" and "::slotted(a b)" are both
    // errors.
    if (!ParseList(reader, nesting + 1, true, &list) || reader.Peek() != ')' || list.size() != 1 || list[0].size() != 1)
      return false;
    reader.Next();
    return true;
  }
  if (name != "part" && name != "cue" && name != "highlight") return false;
  std::string argument;
  // An argument of nothing but white space is refused.
  return Argument(reader, &argument) && argument.find_first_not_of(" \t\n\r\f") != std::string::npos;
}

// Reads an optional tag name or "*" and then any number of simple selectors with no white space
// between them. It stops at the first character that starts none and leaves that character to
// ParseList.
bool ParseCompound(Reader& reader, size_t nesting, SelectorList::Compound* compound) {
  if (reader.Peek() == '*') {
    reader.Next();
    Simple any;
    any.kind = Simple::Kind::kTag;  // empty name: any element
    compound->simples.push_back(std::move(any));
  } else if (IsNameStart(reader.Peek()) || reader.Peek() == '-') {
    Simple tag;
    tag.kind = Simple::Kind::kTag;
    if (!reader.Ident(&tag.name)) return false;
    tag.name = Lower(tag.name);
    compound->simples.push_back(std::move(tag));
  }
  for (;;) {
    const char c = reader.Peek();
    Simple simple;
    if (c == '#' || c == '.') {
      reader.Next();
      simple.kind = Simple::Kind::kAttribute;
      if (!reader.Ident(&simple.value)) {
        // An id may start with a digit only when escaped; "#1" is an error, as in CSS.
        return false;
      }
      // "#x" becomes an exact test of the id attribute, ".x" a word test of the class attribute,
      // so both go through MatchAttribute.
      simple.name = c == '#' ? "id" : "class";
      simple.op = c == '#' ? Simple::Op::kEquals : Simple::Op::kIncludes;
    } else if (c == '[') {
      reader.Next();
      if (!ParseAttribute(reader, &simple)) return false;
    } else if (c == ':') {
      reader.Next();
      if (reader.Peek() == ':' || LegacyPseudoElementAhead(reader)) {
        // A pseudo-element ends the compound (and the selector): no element is one.
        if (reader.Peek() == ':') reader.Next();
        if (!ParsePseudoElement(reader, nesting)) return false;
        simple.kind = Simple::Kind::kPseudoElement;
        compound->simples.push_back(std::move(simple));
        compound->pseudo_element = true;
        // Returns without reading further; ParseList then insists that the selector ends here.
        return true;
      }
      if (!ParsePseudo(reader, nesting, &simple)) return false;
    } else {
      break;
    }
    compound->simples.push_back(std::move(simple));
  }
  // Nothing read is an error. That is how "a,,b" and a dangling "a >" are refused.
  return !compound->simples.empty();
}

// A comma-separated list; `nested` stops at ")" (inside :not() and :is()). Each selector of a
// `relative` list (:has()'s) starts at the anchor: with a combinator, or else as its descendant.
bool ParseList(Reader& reader, size_t nesting, bool nested, std::vector<SelectorList::Complex>* out,
               bool relative) {
  // `complex` is the selector being read and `pending` the combinator that will join the next
  // compound to it. For "a > b, c": a is stored with kNone, then b with kChild, the comma finishes
  // that selector, and c starts a new one with kNone.
  SelectorList::Complex complex;
  Combinator pending = Combinator::kNone;
  reader.SkipSpace();
  for (;;) {
    // Puts the anchor in front, so ":has(> img)" is stored as the anchor followed by img joined
    // with kChild. With no combinator written, the first compound is a descendant of the anchor.
    if (relative && complex.empty()) {
      SelectorList::Compound anchor;
      Simple simple;
      simple.kind = Simple::Kind::kAnchor;
      anchor.simples.push_back(std::move(simple));
      complex.push_back(std::move(anchor));
      const char c = reader.Peek();
      pending = Combinator::kDescendant;
      if (c == '>' || c == '+' || c == '~') {
        reader.Next();
        reader.SkipSpace();
        pending = c == '>' ? Combinator::kChild : c == '+' ? Combinator::kNext : Combinator::kSubsequent;
      }
    }
    SelectorList::Compound compound;
    compound.combinator = pending;
    if (!ParseCompound(reader, nesting, &compound)) return false;
    const bool ended = compound.pseudo_element;
    complex.push_back(std::move(compound));
    // Keeps MatchFrom's recursion bounded. The anchor of a relative selector counts too.
    if (complex.size() > kMaxCompounds) return false;
    // Remembered before the next character is examined. White space around ">" is not a combinator
    // of its own, so an explicit combinator is tested first and this is used only when there is
    // none.
    const bool space = reader.SkipSpace();
    const char c = reader.Peek();
    // After a pseudo-element only the end of the selector may follow, so "::before a" and
    // "::before > a" are errors.
    if (ended && !(reader.AtEnd() || c == ',' || (nested && c == ')'))) return false;
    if (reader.AtEnd() || c == ',' || (nested && c == ')')) {
      out->push_back(std::move(complex));
      complex.clear();
      pending = Combinator::kNone;
      // A nested list has to end at its ")": ":not(a" fails here because the text ran out.
      if (reader.AtEnd() || c == ')') return !nested || c == ')';
      // After a comma another selector must follow. For "a," the next turn finds no compound and
      // fails.
      reader.Next();
      reader.SkipSpace();
      continue;
    }
    if (c == '>' || c == '+' || c == '~') {
      reader.Next();
      reader.SkipSpace();
      pending = c == '>' ? Combinator::kChild : c == '+' ? Combinator::kNext : Combinator::kSubsequent;
      continue;
    }
    // Two compounds with neither white space nor a combinator between them, or a stray character
    // such as the ")" in "a)".
    if (!space) return false;
    pending = Combinator::kDescendant;
  }
}

// Null at the top of a tree, where the parent is missing or is no element.
const DomNode* ParentElement(const DomNode* node) {
  const DomNode* parent = node->parent();
  return parent && parent->is_element() ? parent : nullptr;
}

// The host of the shadow tree whose top `node` is (its parent the shadow root), else null: a
// selector in that tree sees the host above, featureless (only :host and its kin match it).
const DomNode* HostAbove(const DomNode* node) {
  const DomNode* parent = node->parent();
  return parent && parent->shadow() ? parent->shadow()->host : nullptr;
}

// The element above `node` in the tree of trees: its parent element, else its shadow tree's host.
const DomNode* ComposedParentElement(const DomNode* node) {
  if (const DomNode* parent = ParentElement(node)) return parent;
  return HostAbove(node);
}

// Skips text and other nodes that are no elements, so "+" and "~" see element siblings alone.
const DomNode* PreviousElement(const DomNode* node) {
  for (const DomNode* at = node->previous_sibling(); at; at = at->previous_sibling()) {
    if (at->is_element()) return at;
  }
  return nullptr;
}

// `want` has to be in lower case already when case_blind is set, since only the tokens are
// lowered. In "big red" the token "red" is found, but "re" is not, because whole tokens are
// compared.
bool HasToken(const std::string& value, const std::string& want, bool case_blind) {
  size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && IsSpace(value[at])) ++at;
    size_t end = at;
    while (end < value.size() && !IsSpace(value[end])) ++end;
    if (end > at) {
      std::string token = value.substr(at, end - at);
      if (case_blind) token = Lower(token);
      if (token == want) return true;
    }
    at = end;
  }
  return false;
}

// The element's 1-based position among its element siblings (of its type with `same_type`),
// counted from the end with `from_end`; the parent keeps them while its children stay.
int64_t PositionOf(const DomNode& element, bool same_type, bool from_end) {
  return element.ElementPosition(same_type, from_end);
}

// Asks whether position = a*k + b for some k of 0 or more. For 2n+1 at position 5 the difference
// is 4, which 2 divides with k = 2: a match. For -n+3 at position 5 the difference is 2 and k =
// -2: no match.
bool NthMatches(int64_t a, int64_t b, int64_t position) {
  // Also keeps the division below from dividing by zero.
  if (a == 0) return position == b;
  const int64_t diff = position - b;
  return diff % a == 0 && diff / a >= 0;
}

// An XML element is never one, so an XML element that happens to be named "input" gets no form
// control behaviour from the helpers that ask here.
bool IsHtml(const DomNode& element, const char* tag) { return !element.xml && element.tag() == tag; }

// An input's type as its `type` attribute gives it: lower case, "text" for none or one unknown.
std::string InputType(const DomNode& input) {
  static const char* const kTypes[] = {"hidden", "text", "search", "tel", "url", "email", "password", "date",
                                       "month", "week", "time", "datetime-local", "number", "range", "color",
                                       "checkbox", "radio", "file", "submit", "image", "reset", "button"};
  const std::string* type = input.GetAttribute("type");
  const std::string kind = type ? Lower(*type) : std::string();
  for (const char* known : kTypes) {
    if (kind == known) return kind;
  }
  // A misspelt type therefore behaves as a text field in the helpers that use this one.
  return "text";
}

// The controls a fieldset disables (and that :enabled sees), a form-associated custom element too.
bool IsListedControl(const DomNode& element) {
  // Options and optgroups are not in this set; the callers that care about them test for them
  // separately.
  if (element.xml) return false;
  const std::string& tag = element.tag();
  return tag == "button" || tag == "input" || tag == "select" || tag == "textarea" || tag == "fieldset" ||
         element.form_associated;
}

// Whether a disabled fieldset around `element` disables it: one with a `disabled` attribute of
// whose first legend child it is no descendant.
bool InDisabledFieldset(const DomNode& element) {
  // `inside` trails one step behind `up`: it is the child of `up` that holds the element, or the
  // element itself.
  const DomNode* inside = &element;
  for (const DomNode* up = ParentElement(&element); up; inside = up, up = ParentElement(up)) {
    if (!IsHtml(*up, "fieldset") || !up->GetAttribute("disabled")) continue;
    const DomNode* legend = nullptr;
    for (const std::unique_ptr<DomNode>& child : up->children()) {
      if (child->is_element() && IsHtml(*child, "legend")) {
        legend = child.get();
        break;
      }
    }
    // An input in the fieldset's first legend has inside == legend and escapes this fieldset, but
    // the walk goes on, as one further out may still disable it. In a second legend, or with no
    // legend, it is disabled.
    if (!legend || legend != inside) return true;
  }
  return false;
}

// What :disabled matches: a listed control disabled by its attribute or a fieldset, an optgroup
// with the attribute, an option with it or in such an optgroup.
bool IsActuallyDisabled(const DomNode& element) {
  // The attribute counts by its presence, so disabled="false" disables as well.
  if (IsListedControl(element)) return element.GetAttribute("disabled") || InDisabledFieldset(element);
  if (IsHtml(element, "optgroup")) return element.GetAttribute("disabled");
  if (IsHtml(element, "option")) {
    if (element.GetAttribute("disabled")) return true;
    // Looks at the direct parent only: an option deeper inside a disabled optgroup is not caught.
    const DomNode* parent = ParentElement(&element);
    return parent && IsHtml(*parent, "optgroup") && parent->GetAttribute("disabled");
  }
  return false;
}

// The controls `required` applies to (:required and :optional see only them).
bool TakesRequired(const DomNode& element) {
  if (IsHtml(element, "select") || IsHtml(element, "textarea")) return true;
  if (!IsHtml(element, "input")) return false;
  const std::string type = InputType(element);
  // Written as exclusions, so check boxes, radio buttons and files take `required` along with the
  // text types.
  return type != "hidden" && type != "range" && type != "color" && type != "submit" && type != "image" &&
         type != "reset" && type != "button";
}

// Whether the user may edit the element's text: a text field or text area neither read-only nor
// disabled, or an element inside an editing host (`contenteditable`, nearest one wins).
bool IsReadWrite(const DomNode& element) {
  if (IsHtml(element, "input")) {
    static const char* const kTextTypes[] = {"text", "search", "url", "tel", "email", "password", "date",
                                             "month", "week", "time", "datetime-local", "number"};
    const std::string type = InputType(element);
    // Returns before the contenteditable walk, so a check box inside an editing host is not
    // read-write.
    if (std::none_of(std::begin(kTextTypes), std::end(kTextTypes), [&](const char* t) { return type == t; }))
      return false;
    return !element.GetAttribute("readonly") && !IsActuallyDisabled(element);
  }
  if (IsHtml(element, "textarea")) return !element.GetAttribute("readonly") && !IsActuallyDisabled(element);
  // Climbs to the nearest element whose contenteditable has one of the values tested here. Any
  // other value is passed over and the parent decides.
  for (const DomNode* at = &element; at; at = ParentElement(at)) {
    const std::string* editable = at->GetAttribute("contenteditable");
    if (!editable) continue;
    const std::string value = Lower(*editable);
    if (value == "" || value == "true" || value == "plaintext-only") return true;
    if (value == "false") return false;
  }
  return false;
}

// A button element submits unless its type says "button" or "reset", so one with a missing or
// unknown type counts. An input needs the type spelled out, because InputType turns unknown ones
// into "text".
bool IsSubmitButton(const DomNode& element) {
  if (IsHtml(element, "button")) {
    const std::string* type = element.GetAttribute("type");
    const std::string kind = type ? Lower(*type) : std::string();
    return kind != "button" && kind != "reset";
  }
  if (!IsHtml(element, "input")) return false;
  const std::string type = InputType(element);
  return type == "submit" || type == "image";
}

// :default: a check box or radio button checked by its markup, an option selected by it, and a
// form's default button (its first submit button).
bool IsDefault(const DomNode& element) {
  // Reads the attributes rather than checked_state, so the answer does not change when the box is
  // toggled.
  if (IsHtml(element, "input") && (InputType(element) == "checkbox" || InputType(element) == "radio"))
    return element.GetAttribute("checked") != nullptr;
  if (IsHtml(element, "option")) return element.GetAttribute("selected") != nullptr;
  if (!IsSubmitButton(element)) return false;
  const DomNode* form = FormOwnerOf(element);
  if (!form) return false;
  const DomNode* first = nullptr;
  // Searches the whole tree and compares form owners, rather than searching below the form, so a
  // button whose owner is the form counts wherever it stands. The visit has no early end; the test
  // of `first` keeps the first one found.
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(element.Root()), [&](DomNode* node) {
    if (!first && node->is_element() && IsSubmitButton(*node) && FormOwnerOf(*node) == form) first = node;
  });
  return first == &element;
}

// :indeterminate: a check box script made indeterminate, a radio button whose group has none
// checked, a progress bar with no value.
bool IsIndeterminate(const DomNode& element) {
  if (IsHtml(element, "progress")) return element.GetAttribute("value") == nullptr;
  if (!IsHtml(element, "input")) return false;
  const std::string type = InputType(element);
  if (type == "checkbox") return element.indeterminate;
  if (type != "radio") return false;
  // A state set at run time wins; without one the `checked` attribute decides.
  auto checked = [](const DomNode& radio) { return radio.checked_state.value_or(radio.GetAttribute("checked") != nullptr); };
  if (checked(element)) return false;
  const std::string* name = element.GetAttribute("name");
  // A radio button without a name has no group, so being unchecked itself is enough.
  if (!name || name->empty()) return true;
  bool any = false;
  DomNode* root = const_cast<DomNode*>(element.Root());
  const DomNode* form = FormOwnerOf(element);
  DomDocument::ForEachNodeIn(root, [&](DomNode* node) {
    if (any || !node->is_element() || !IsHtml(*node, "input") || InputType(*node) != "radio") return;
    const std::string* other = node->GetAttribute("name");
    // The group is the radio inputs of the same tree with the same name, compared by case, and the
    // same form owner. Two buttons that both have no form count as having the same one.
    if (other && *other == *name && FormOwnerOf(*node) == form && checked(*node)) any = true;
  });
  return !any;
}

// The fields and text areas that show a placeholder while they have no text.
bool TakesPlaceholder(const DomNode& element) {
  if (IsHtml(element, "textarea")) return true;
  if (!IsHtml(element, "input")) return false;
  static const char* const kTypes[] = {"text", "search", "url", "tel", "email", "password", "number"};
  const std::string type = InputType(element);
  // A missing or unknown type has become "text" by now and so takes a placeholder.
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
}

// The run-time state, when there is one, overrides the `checked` or `selected` attribute. Inputs
// other than check boxes and radio buttons are never checked, even with the attribute.
bool IsChecked(const DomNode& element) {
  if (element.tag() == "input") {
    const std::string* type = element.GetAttribute("type");
    const std::string kind = type ? Lower(*type) : std::string();
    if (kind != "checkbox" && kind != "radio") return false;
    return element.checked_state.value_or(element.GetAttribute("checked") != nullptr);
  }
  if (element.tag() == "option") return element.checked_state.value_or(element.GetAttribute("selected") != nullptr);
  return false;
}

}  // namespace

// Tests elements against selectors for one Context. Querying many elements with the same matcher
// lets them share failed_: what failed on a common ancestor is not tried again for the next
// element.
class SelectorList::Matcher {
 public:
  // Keeps a reference, so the Context has to outlive the matcher.
  explicit Matcher(const Context& context) : context_(context) {}

  // `featureless`: `element` is a shadow host seen from inside its shadow tree.
  bool MatchesList(const std::vector<Complex>& list, const DomNode& element, bool featureless = false) {
    // One matching selector is enough, and an empty list matches nothing. Each selector starts at
    // its last compound, the one that describes the element itself.
    for (const Complex& complex : list) {
      if (MatchFrom(complex, complex.size() - 1, element, featureless)) return true;
    }
    return false;
  }

 private:
  // Whether compounds 0..index of `complex` match with compound `index` on `element`. Above the
  // top of a shadow tree the walk reaches its host, featureless, and goes no further.
  bool MatchFrom(const Complex& complex, size_t index, const DomNode& element, bool featureless) {
    const Compound& compound = complex[index];
    // Without this, a selector with several descendant combinators would try the same ancestors
    // again for each way of reaching them.
    if (failed_.count({&compound, &element, featureless})) return false;
    bool matched = false;
    if (MatchCompound(compound, element, featureless)) {
      if (index == 0) {
        matched = true;
      } else if (!featureless) {
        // Reached with compounds left to match on the left. A featureless host skips the switch
        // and so fails: nothing outside its shadow tree can be named from inside.
        switch (compound.combinator) {
          case Combinator::kChild:
          // kNone appears on the leftmost compound alone, which index 0 has already settled.
          case Combinator::kNone:
            if (const DomNode* parent = ParentElement(&element)) matched = MatchFrom(complex, index - 1, *parent, false);
            else if (const DomNode* host = HostAbove(&element)) matched = MatchFrom(complex, index - 1, *host, true);
            break;
          case Combinator::kDescendant: {
            // Tries the ancestors from the nearest up until the rest of the selector fits. For "a
            // > b c", a nearer b whose parent is no a does not end the search; a b further up may
            // still do.
            const DomNode* top = &element;
            for (const DomNode* up = ParentElement(&element); up && !matched; up = ParentElement(up)) {
              matched = MatchFrom(complex, index - 1, *up, false);
              top = up;
            }
            // `top` is now the last element of this tree, the one place from which HostAbove can
            // find the host.
            if (!matched) {
              if (const DomNode* host = HostAbove(top)) matched = MatchFrom(complex, index - 1, *host, true);
            }
            break;
          }
          case Combinator::kNext:
            if (const DomNode* before = PreviousElement(&element)) matched = MatchFrom(complex, index - 1, *before, false);
            break;
          case Combinator::kSubsequent:
            // Tries each earlier sibling in turn, since the nearest one that fits this compound
            // may fail further left.
            for (const DomNode* before = PreviousElement(&element); before && !matched;
                 before = PreviousElement(before))
              matched = MatchFrom(complex, index - 1, *before, false);
            break;
        }
      }
    }
    // Only failures need remembering: a success is passed straight up and ends the search.
    if (!matched) failed_.insert({&compound, &element, featureless});
    return matched;
  }

  bool MatchCompound(const Compound& compound, const DomNode& element, bool featureless) {
    if (!element.is_element() || compound.pseudo_element) return false;
    bool host_matched = false;
    for (const Simple& simple : compound.simples) {
      const bool of_host = simple.kind == Simple::Kind::kPseudo &&
                           (simple.pseudo == Pseudo::kHost || simple.pseudo == Pseudo::kHostContext);
      if (featureless) {
        // A featureless host: only :host, :host() and :host-context() (and :is() of them) see it.
        if (of_host) {
          if (!MatchHost(simple, element)) return false;
          host_matched = true;
        } else if (simple.kind == Simple::Kind::kIs) {
          if (!MatchesList(simple.list, element, true)) return false;
          host_matched = true;
        } else {
          return false;
        }
        continue;
      }
      // On an ordinary element, :host and :host-context() match nothing, not even on a shadow host
      // seen from the tree it stands in.
      if (of_host) return false;
      if (!MatchSimple(simple, element)) return false;
    }
    return !featureless || host_matched;
  }

  bool MatchHost(const Simple& simple, const DomNode& host) {
    // Only an element with a shadow root is a host.
    if (!host.shadow_root) return false;
    if (simple.list.empty()) return true;
    // The argument is matched with the host's own features visible, so ":host(.a)" sees its class
    // although a plain ".a" in the shadow tree does not match it.
    if (simple.pseudo == Pseudo::kHost) return MatchesList(simple.list, host);
    // Climbs from the host itself through parents and, at the top of a shadow tree, on to the next
    // host, so the context may lie several trees out.
    for (const DomNode* at = &host; at; at = ComposedParentElement(at)) {
      if (MatchesList(simple.list, *at)) return true;
    }
    return false;
  }

  bool MatchSimple(const Simple& simple, const DomNode& element) {
    switch (simple.kind) {
      case Simple::Kind::kPseudoElement:
        return false;
      case Simple::Kind::kTag:
        // An XML element's name keeps its case; a selector names it in any.
        return simple.name.empty() || element.tag() == simple.name || (element.xml && Lower(element.tag()) == simple.name);
      case Simple::Kind::kAttribute:
        return MatchAttribute(simple, element);
      case Simple::Kind::kNot:
        // True when none of the listed selectors matches, so ":not(a, b)" means neither.
        return !MatchesList(simple.list, element);
      case Simple::Kind::kIs:
        return MatchesList(simple.list, element);
      case Simple::Kind::kPseudo:
        return MatchPseudo(simple, element);
      case Simple::Kind::kHas:
        return MatchHas(simple, element);
      case Simple::Kind::kAnchor:
        // anchor_ is set only in the matcher that MatchHas creates; in any other it is null and
        // equals no element.
        return anchor_ == &element;
    }
    return false;
  }

  // Whether an element below `element` (or, for a selector that starts with "+" or "~", beside it
  // after it, or below one of those) matches a relative selector of :has() anchored at it. A
  // matcher of its own keeps what failed for this anchor apart from the others.
  bool MatchHas(const Simple& simple, const DomNode& element) {
    Matcher inner(context_);
    inner.anchor_ = &element;
    for (const Complex& complex : simple.list) {
      if (complex.size() < 2) continue;
      // The combinator between the anchor and the first compound written. It decides where
      // candidates can lie: below the element, or among its later siblings and what is below them.
      const Combinator lead = complex[1].combinator;
      const bool beside = lead == Combinator::kNext || lead == Combinator::kSubsequent;
      // Tries the nodes below `top` as the last compound. MatchFrom then works its way back and
      // succeeds only if it arrives at the anchor.
      const auto subtree_matches = [&](const DomNode& top, bool include_top) {
        if (include_top && inner.MatchFrom(complex, complex.size() - 1, top, false)) return true;
        for (const DomNode* node = DomDocument::NextInTree(&top, &top); node; node = DomDocument::NextInTree(node, &top)) {
          if (node->is_element() && inner.MatchFrom(complex, complex.size() - 1, *node, false)) return true;
        }
        return false;
      };
      if (!beside) {
        if (subtree_matches(element, false)) return true;
        continue;
      }
      for (const DomNode* after = element.next_sibling(); after; after = after->next_sibling()) {
        // The sibling itself is included: ":has(+ p)" is met by the sibling, ":has(+ p a)" by an
        // element inside it.
        if (after->is_element() && subtree_matches(*after, true)) return true;
      }
    }
    return false;
  }

  static bool MatchAttribute(const Simple& simple, const DomNode& element) {
    const std::string* found = element.GetAttribute(simple.name);
    // The exact lookup uses the lower-case name, which misses an XML attribute written with
    // capitals, so those are compared again in lower case.
    if (!found && element.xml) {
      for (const auto& [name, value] : element.attributes()) {
        if (Lower(name) == simple.name) found = &value;
      }
    }
    if (!found) return false;
    const std::string value = simple.case_blind ? Lower(*found) : *found;
    const std::string& want = simple.value;
    switch (simple.op) {
      case Simple::Op::kExists:
        return true;
      case Simple::Op::kEquals:
        return value == want;
      case Simple::Op::kIncludes:
        // An empty word, or one that contains white space, can never be a single token. HasToken
        // need not fold case, as `value` is already lowered when the selector asks for it.
        return !want.empty() && want.find_first_of(" \t\n\r\f") == std::string::npos &&
               HasToken(value, want, false);
      case Simple::Op::kDash:
        return value == want || (value.size() > want.size() && value.compare(0, want.size(), want) == 0 &&
                                 value[want.size()] == '-');
      case Simple::Op::kPrefix:
        // An empty operand would be a prefix, suffix or part of every value; these three operators
        // treat it as matching nothing.
        return !want.empty() && value.compare(0, want.size(), want) == 0;
      case Simple::Op::kSuffix:
        // The length is tested first because the subtraction is unsigned and would wrap for a
        // shorter value.
        return !want.empty() && value.size() >= want.size() &&
               value.compare(value.size() - want.size(), want.size(), want) == 0;
      case Simple::Op::kContains:
        return !want.empty() && value.find(want) != std::string::npos;
    }
    return false;
  }

  bool MatchPseudo(const Simple& simple, const DomNode& element) {
    switch (simple.pseudo) {
      case Pseudo::kRoot:
        // The top element of a detached or shadow tree has no document as its parent and is not
        // :root.
        return element.parent() && element.parent()->type() == DomNode::Type::kDocument;
      case Pseudo::kEmpty:
        // Comments do not count as content, but text does, even a single space.
        for (const std::unique_ptr<DomNode>& child : element.children()) {
          if (child->is_element() || (child->type() == DomNode::Type::kText && !child->text().empty())) return false;
        }
        return true;
      case Pseudo::kFirstChild:
        return PositionOf(element, false, false) == 1;
      case Pseudo::kLastChild:
        return PositionOf(element, false, true) == 1;
      case Pseudo::kOnlyChild:
        // First from both ends means there is no other element beside it.
        return PositionOf(element, false, false) == 1 && PositionOf(element, false, true) == 1;
      case Pseudo::kFirstOfType:
        return PositionOf(element, true, false) == 1;
      case Pseudo::kLastOfType:
        return PositionOf(element, true, true) == 1;
      case Pseudo::kOnlyOfType:
        return PositionOf(element, true, false) == 1 && PositionOf(element, true, true) == 1;
      case Pseudo::kNthChild:
        return NthMatches(simple.a, simple.b, PositionOf(element, false, false));
      case Pseudo::kNthLastChild:
        return NthMatches(simple.a, simple.b, PositionOf(element, false, true));
      case Pseudo::kNthOfType:
        return NthMatches(simple.a, simple.b, PositionOf(element, true, false));
      case Pseudo::kNthLastOfType:
        return NthMatches(simple.a, simple.b, PositionOf(element, true, true));
      case Pseudo::kChecked:
        return IsChecked(element);
      case Pseudo::kDisabled:
        return IsActuallyDisabled(element);
      case Pseudo::kEnabled:
        // Not the opposite of :disabled: a div matches neither.
        return (IsListedControl(element) || IsHtml(element, "optgroup") || IsHtml(element, "option")) &&
               !IsActuallyDisabled(element);
      case Pseudo::kRequired:
        return TakesRequired(element) && element.GetAttribute("required");
      case Pseudo::kOptional:
        return TakesRequired(element) && !element.GetAttribute("required");
      case Pseudo::kReadWrite:
        return IsReadWrite(element);
      case Pseudo::kReadOnly:
        // Here it is the plain opposite, so an ordinary paragraph is read-only.
        return !IsReadWrite(element);
      case Pseudo::kValid:
        // Validity is not worked out here. The caller supplies the sets, and a missing set makes
        // the pseudo-class match nothing.
        return context_.valid && context_.valid->count(&element);
      case Pseudo::kInvalid:
        return context_.invalid && context_.invalid->count(&element);
      case Pseudo::kUserValid:
        // Needs user_changed as well; without that function, neither :user-valid nor :user-invalid
        // matches.
        return context_.valid && context_.valid->count(&element) && context_.user_changed &&
               context_.user_changed(element);
      case Pseudo::kUserInvalid:
        return context_.invalid && context_.invalid->count(&element) && context_.user_changed &&
               context_.user_changed(element);
      case Pseudo::kInRange:
        return context_.in_range && context_.in_range->count(&element);
      case Pseudo::kOutOfRange:
        return context_.out_of_range && context_.out_of_range->count(&element);
      case Pseudo::kPlaceholderShown: {
        const std::string* placeholder = element.GetAttribute("placeholder");
        if (!placeholder || placeholder->empty() || !TakesPlaceholder(element)) return false;
        // The control's current text when the caller can give it, otherwise what the markup holds:
        // a text area's content or an input's value attribute.
        if (context_.control_text) return context_.control_text(element).empty();
        if (IsHtml(element, "textarea")) return element.TextContent().empty();
        const std::string* value = element.GetAttribute("value");
        return !value || value->empty();
      }
      case Pseudo::kLink:
        return (element.tag() == "a" || element.tag() == "area") && element.GetAttribute("href");
      case Pseudo::kFocus:
        // A host whose shadow tree holds the focus is focused too.
        return context_.focused == &element ||
               (context_.focused && element.shadow_root && element.shadow_root->ContainsComposed(context_.focused));
      case Pseudo::kHover:
        // The element the pointer is over, and every element around it (a host around its shadow tree too).
        return context_.hovered &&
               (element.ContainsComposed(context_.hovered) ||
                (element.shadow_root && element.shadow_root->ContainsComposed(context_.hovered)));
      case Pseudo::kFocusWithin:
        // The focused element, and every element around it (a host around its shadow tree too).
        return context_.focused &&
               (element.ContainsComposed(context_.focused) ||
                (element.shadow_root && element.shadow_root->ContainsComposed(context_.focused)));
      case Pseudo::kDefault:
        return IsDefault(element);
      case Pseudo::kIndeterminate:
        return IsIndeterminate(element);
      case Pseudo::kModal:
        // A dialog shown modally, and the element shown full screen.
        return (IsHtml(element, "dialog") && element.modal_order && element.GetAttribute("open")) ||
               context_.fullscreen == &element;
      case Pseudo::kNeverOn:
        return false;
      case Pseudo::kDefined:
        // An element that may be a custom one (its name has a dash, or an `is` names one) is
        // defined once a definition constructed it; every other HTML element is.
        if (element.custom_defined || element.xml) return true;
        // Reached for HTML elements that no definition has constructed: "x-card" is not defined
        // yet, "div" is, and a div with an `is` attribute is not.
        return element.tag().find('-') == std::string::npos && !element.GetAttribute("is");
      case Pseudo::kFullscreen:
        return context_.fullscreen == &element;
      case Pseudo::kScope:
        // With no scope, or one that is no element, such as a document, :scope means the same as
        // :root.
        if (context_.scope && context_.scope->is_element()) return context_.scope == &element;
        return element.parent() && element.parent()->type() == DomNode::Type::kDocument;
      case Pseudo::kState:
        return std::find(element.custom_states.begin(), element.custom_states.end(), simple.value) !=
               element.custom_states.end();
      case Pseudo::kHost:
      case Pseudo::kHostContext:
        return false;  // only a featureless host (MatchCompound)
    }
    return false;
  }

  const Context& context_;
  // The element a :has() being matched is of (its relative selectors' kAnchor).
  const DomNode* anchor_ = nullptr;
  // Compounds are told apart by address, so the selector list must stay in place while the matcher
  // lives. The flag is part of the key because a host can fail when seen from inside its shadow
  // tree and still match from outside.
  std::set<std::tuple<const Compound*, const DomNode*, bool>> failed_;
};

// The vector is there from the start, and the other methods dereference it without a test. A list
// that was moved from has lost it and may only be assigned to or destroyed.
SelectorList::SelectorList() : selectors_(std::make_unique<std::vector<Complex>>()) {}
// The destructor and the moves are defined here, where Compound and Simple are complete types.
SelectorList::~SelectorList() = default;
SelectorList::SelectorList(SelectorList&&) noexcept = default;
SelectorList& SelectorList::operator=(SelectorList&&) noexcept = default;

size_t SelectorList::size() const { return selectors_->size(); }

namespace {
// Follows nested lists, so ":not(:valid)" counts as using validity.
bool ListUsesValidity(const std::vector<SelectorList::Complex>& list) {
  for (const SelectorList::Complex& complex : list) {
    for (const SelectorList::Compound& compound : complex) {
      for (const Simple& simple : compound.simples) {
        if (simple.kind == Simple::Kind::kPseudo && NeedsValidity(simple.pseudo)) return true;
        if (!simple.list.empty() && ListUsesValidity(simple.list)) return true;
      }
    }
  }
  return false;
}
}  // namespace

std::optional<SelectorList> SelectorList::Parse(std::string_view text) {
  // Refuses overlong text before any work is done on it.
  if (text.size() > kMaxSelectorLength) return std::nullopt;
  Reader reader(text);
  SelectorList list;
  // All or nothing: one bad selector, as in "a, :unknown", rejects the good ones with it.
  if (!ParseList(reader, 0, false, list.selectors_.get()) || !reader.AtEnd() || list.selectors_->empty())
    return std::nullopt;
  list.uses_validity_ = ListUsesValidity(*list.selectors_);
  return list;
}

// The matcher and what it remembers last for this one call, so changes to the tree between calls
// are seen.
bool SelectorList::Matches(const DomNode& element, const Context& context) const {
  Matcher matcher(context);
  return matcher.MatchesList(*selectors_, element);
}

// Tests the host as its own shadow tree sees it, where only :host, :host-context() and :is()
// around them can match.
bool SelectorList::MatchesFromShadowTree(const DomNode& host, const Context& context) const {
  Matcher matcher(context);
  return matcher.MatchesList(*selectors_, host, true);
}

const DomNode* SelectorList::QueryFirst(const DomDocument& document) const {
  // The default Context lasts until the end of this statement, which covers the matcher's
  // reference to it.
  return QueryFirstIn(*document.root(), Context());
}

const DomNode* SelectorList::QueryFirstIn(const DomNode& root, const Context& context) const {
  Matcher matcher(context);
  // The root is not a candidate itself, but it and the elements above it still count for
  // combinators: "body p" finds a p even when the search starts inside body.
  for (const DomNode* node = DomDocument::NextInTree(&root, &root); node; node = DomDocument::NextInTree(node, &root)) {
    if (node->is_element() && matcher.MatchesList(*selectors_, *node)) return node;
  }
  return nullptr;
}

// Elements come in tree order and once each, even when several selectors of the list match. The
// pointers are not owned and hold only while the nodes exist.
std::vector<const DomNode*> SelectorList::QueryAllIn(const DomNode& root, const Context& context) const {
  Matcher matcher(context);
  std::vector<const DomNode*> found;
  for (const DomNode* node = DomDocument::NextInTree(&root, &root); node; node = DomDocument::NextInTree(node, &root)) {
    if (node->is_element() && matcher.MatchesList(*selectors_, *node)) found.push_back(node);
  }
  return found;
}

}  // namespace engine

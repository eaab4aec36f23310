/*
 * Turns structured header text into typed items and back. The parse functions each build one
 * Parser over the text, whose methods descend from list or dictionary to member, item, parameters
 * and bare item, all moving one shared position; the writers append to one output string in the
 * same nesting. Failure travels up as false, at which the outer functions drop the partial result
 * and return nullopt, so half-built output stays inside. The parser only views its input, while
 * the items it yields own their text.
 */
#include "net/http/structured_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "absl/strings/escaping.h"

namespace net::structured_headers {
namespace {

bool IsLcAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlpha(char c) { return IsLcAlpha(c) || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// tchar of RFC 9110, plus ':' and '/' which tokens of this format allow.
bool IsTokenChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~': case ':': case '/':
      return true;
    default:
      return false;
  }
}

// Checks the whole key before appending, so a refused key adds nothing to `out`. A key starts with
// a lower-case letter or '*': "a-1" and "*x" pass, "1a" and "Ab" do not.
bool WriteKey(const std::string& key, std::string* out) {
  if (key.empty() || !(IsLcAlpha(key[0]) || key[0] == '*')) return false;
  for (char c : key) {
    if (!(IsLcAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == '*')) return false;
  }
  out->append(key);
  return true;
}

// On failure `out` may already hold part of the value, such as an opening quote, so callers must
// discard it.
bool WriteBareItem(const Item& item, std::string* out) {
  if (const auto* number = std::get_if<int64_t>(&item.value)) {
    // Fifteen nines, the largest number of 15 digits; the parser has the same limit, so what is
    // written can be read back.
    constexpr int64_t kLimit = 999'999'999'999'999;
    if (*number > kLimit || *number < -kLimit) return false;
    out->append(std::to_string(*number));
    return true;
  }
  if (const auto* text = std::get_if<std::string>(&item.value)) {
    out->push_back('"');
    for (char c : *text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte > 0x7e) return false;
      if (c == '"' || c == '\\') out->push_back('\\');
      out->push_back(c);
    }
    out->push_back('"');
    return true;
  }
  if (const auto* token = std::get_if<Token>(&item.value)) {
    const std::string& t = token->text;
    // The first character is held to a narrower set than the rest: a digit there would read back
    // as a number.
    if (t.empty() || !(IsAlpha(t[0]) || t[0] == '*')) return false;
    for (char c : t) {
      if (!IsTokenChar(c)) return false;
    }
    out->append(t);
    return true;
  }
  if (const auto* decimal = std::get_if<Decimal>(&item.value)) {
    // Infinity and NaN have no written form in this format.
    if (!std::isfinite(decimal->value)) return false;
    // Three fraction digits, ties to even, as the format asks.
    const double rounded = std::nearbyint(decimal->value * 1000.0) / 1000.0;
    // Tested after rounding, since that can add a digit: 999999999999.9996 becomes 1000000000000
    // and is refused.
    if (std::fabs(rounded) >= 1e12) return false;
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "%.3f", rounded);
    // The loop below drops trailing zeros but keeps one digit after the point: "1.500" becomes
    // "1.5" and "2.000" becomes "2.0".
    std::string text(buffer);
    while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    // A small negative such as -0.0001 rounds to negative zero, which is written without its sign.
    if (text == "-0.0") text = "0.0";
    out->append(text);
    return true;
  }
  if (const auto* bytes = std::get_if<ByteSequence>(&item.value)) {
    out->push_back(':');
    out->append(absl::Base64Escape(bytes->bytes));
    out->push_back(':');
    return true;
  }
  out->append(std::get<bool>(item.value) ? "?1" : "?0");
  return true;
}

bool WriteParameters(const Parameters& params, std::string* out) {
  for (const auto& [key, value] : params) {
    out->push_back(';');
    if (!WriteKey(key, out)) return false;
    // True is left implicit: ";a" for true, ";a=?0" for false.
    const auto* flag = std::get_if<bool>(&value.value);
    if (flag != nullptr && *flag) continue;
    out->push_back('=');
    if (!WriteBareItem(value, out)) return false;
  }
  return true;
}

// The RFC's parsing algorithms over one input; every Parse* leaves the position after what it read
// and answers false on the first fault.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    while (!text_.empty() && text_.front() == ' ') text_.remove_prefix(1);
    while (!text_.empty() && text_.back() == ' ') text_.remove_suffix(1);
  }

  bool AtEnd() const { return pos_ >= text_.size(); }

  bool ParseList(ParsedList* out) {
    while (!AtEnd()) {
      ListMember member;
      if (!ParseMember(&member)) return false;
      out->push_back(std::move(member));
      if (!SkipListSeparator()) return false;
    }
    return true;
  }

  bool ParseDictionary(Dictionary* out) {
    while (!AtEnd()) {
      std::string key;
      if (!ParseKey(&key)) return false;
      ListMember member;
      if (Peek() == '=') {
        ++pos_;
        if (!ParseMember(&member)) return false;
      } else {
        // A bare key stands for true and its parameters go to the member itself, whereas "a=?1;x"
        // keeps them with the item; SerializeDictionary writes both as "a;x".
        member.items.push_back({Item::Boolean(true), {}});
        if (!ParseParameters(&member.params)) return false;
      }
      // Searched only after the member has parsed in full. A repeat overwrites in place: "a=1,
      // b=2, a=3" gives a=3, then b=2.
      auto it = std::find_if(out->begin(), out->end(), [&](const auto& entry) { return entry.first == key; });
      if (it != out->end()) {
        it->second = std::move(member);
      } else {
        out->emplace_back(std::move(key), std::move(member));
      }
      if (!SkipListSeparator()) return false;
    }
    return true;
  }

  bool ParseParameterizedItem(ParameterizedMember* out) {
    return ParseBareItem(&out->item) && ParseParameters(&out->params);
  }

 private:
  // Gives NUL at the end, which no caller takes for a valid start, so callers can look ahead
  // without a bounds check.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpaces() {
    while (!AtEnd() && text_[pos_] == ' ') ++pos_;
  }
  void SkipOws() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // After a list or dictionary member: the end, or a comma with optional white space around it
  // that is followed by another member.
  bool SkipListSeparator() {
    SkipOws();
    if (AtEnd()) return true;
    if (text_[pos_] != ',') return false;
    ++pos_;
    SkipOws();
    // Another member must follow the comma, so "a," fails here, while "a" has already ended with
    // true above.
    return !AtEnd();
  }

  bool ParseMember(ListMember* out) {
    // An inner list holds only items: ParseInnerList calls ParseParameterizedItem rather than this
    // method, so lists cannot nest deeper and recursion stays bounded.
    if (Peek() == '(') {
      out->inner_list = true;
      return ParseInnerList(out);
    }
    ParameterizedMember item;
    if (!ParseParameterizedItem(&item)) return false;
    out->items.push_back(std::move(item));
    return true;
  }

  bool ParseInnerList(ListMember* out) {
    ++pos_;  // '('
    while (!AtEnd()) {
      SkipSpaces();
      if (Peek() == ')') {
        ++pos_;
        return ParseParameters(&out->params);
      }
      ParameterizedMember item;
      if (!ParseParameterizedItem(&item)) return false;
      out->items.push_back(std::move(item));
      // Items need a space between them: "(a b)" passes and "(a,b)" fails. At the end of the text
      // Peek gives NUL, so an unclosed "(a" fails here too.
      if (Peek() != ' ' && Peek() != ')') return false;
    }
    return false;
  }

  bool ParseParameters(Parameters* out) {
    // Spaces may follow ';' but not precede it: "a; b" parses, while in "a ;b" the loop stops at
    // the space.
    while (Peek() == ';') {
      ++pos_;
      SkipSpaces();
      std::string key;
      if (!ParseKey(&key)) return false;
      Item value = Item::Boolean(true);
      if (Peek() == '=') {
        ++pos_;
        if (!ParseBareItem(&value)) return false;
      }
      auto it = std::find_if(out->begin(), out->end(), [&](const auto& entry) { return entry.first == key; });
      if (it != out->end()) {
        it->second = std::move(value);
      } else {
        out->emplace_back(std::move(key), std::move(value));
      }
    }
    return true;
  }

  bool ParseKey(std::string* out) {
    const char first = Peek();
    if (!IsLcAlpha(first) && first != '*') return false;
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (!(IsLcAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == '*')) break;
      out->push_back(c);
      ++pos_;
    }
    return true;
  }

  // The first character alone fixes the kind, so no branch needs to back up. At the end Peek gives
  // NUL, which matches none, so empty text is no item.
  bool ParseBareItem(Item* out) {
    const char c = Peek();
    if (c == '-' || IsDigit(c)) return ParseNumber(out);
    if (c == '"') return ParseString(out);
    if (c == '*' || IsAlpha(c)) return ParseToken(out);
    if (c == ':') return ParseByteSequence(out);
    if (c == '?') return ParseBoolean(out);
    return false;
  }

  bool ParseNumber(Item* out) {
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (!IsDigit(Peek())) return false;
    std::string digits;
    bool decimal = false;
    size_t integer_digits = 0;
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (IsDigit(c)) {
        digits.push_back(c);
      } else if (c == '.' && !decimal) {
        if (digits.size() > 12) return false;
        integer_digits = digits.size();
        decimal = true;
        digits.push_back(c);
      } else {
        break;
      }
      ++pos_;
      if (!decimal && digits.size() > 15) return false;
      // Sixteen covers 12 integer digits, the point and 3 fraction digits. A shorter integer part
      // can still have too many fraction digits here, which the check after the loop catches:
      // "1.2345".
      if (decimal && digits.size() > 16) return false;
    }
    if (!decimal) {
      int64_t value = 0;
      for (char d : digits) value = value * 10 + (d - '0');
      *out = Item::Integer(negative ? -value : value);
      return true;
    }
    // `digits` includes the point, hence the 1: "12.50" has 5 characters and 2 integer digits,
    // leaving 2. "1." leaves 0 and fails.
    const size_t fraction_digits = digits.size() - integer_digits - 1;
    if (fraction_digits == 0 || fraction_digits > 3) return false;
    const double value = std::strtod(digits.c_str(), nullptr);
    *out = Item::DecimalItem(negative ? -value : value);
    return true;
  }

  bool ParseString(Item* out) {
    ++pos_;  // '"'
    std::string text;
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (c == '\\') {
        if (AtEnd()) return false;
        const char next = text_[pos_++];
        if (next != '"' && next != '\\') return false;
        text.push_back(next);
      } else if (c == '"') {
        *out = Item::String(std::move(text));
        return true;
      } else {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) return false;
        text.push_back(c);
      }
    }
    return false;
  }

  // ParseBareItem has checked the first character, so the text is never empty.
  bool ParseToken(Item* out) {
    std::string text;
    while (!AtEnd() && (IsTokenChar(text_[pos_]))) text.push_back(text_[pos_++]);
    *out = Item::TokenItem(std::move(text));
    return true;
  }

  bool ParseByteSequence(Item* out) {
    ++pos_;  // ':'
    const size_t end = text_.find(':', pos_);
    if (end == std::string_view::npos) return false;
    const std::string_view encoded = text_.substr(pos_, end - pos_);
    // Refuses characters, such as white space, that a lenient decoder could skip.
    for (char c : encoded) {
      if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '/' || c == '=')) return false;
    }
    std::string bytes;
    if (!absl::Base64Unescape(absl::string_view(encoded.data(), encoded.size()), &bytes)) return false;
    pos_ = end + 1;
    *out = Item::Bytes(std::move(bytes));
    return true;
  }

  bool ParseBoolean(Item* out) {
    ++pos_;  // '?'
    const char c = Peek();
    if (c != '0' && c != '1') return false;
    ++pos_;
    *out = Item::Boolean(c == '1');
    return true;
  }

  // A view: the text passed in must outlive the parser.
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// The view points into this item, so it must not outlive it.
std::string_view Item::text() const {
  if (const auto* string = std::get_if<std::string>(&value)) return *string;
  if (const auto* token = std::get_if<Token>(&value)) return token->text;
  return {};
}

std::optional<ParameterizedMember> ParseItem(std::string_view text) {
  Parser parser(text);
  ParameterizedMember item;
  // The AtEnd test refuses leftovers: "1, 2" reads as item 1 and then fails.
  if (!parser.ParseParameterizedItem(&item) || !parser.AtEnd()) return std::nullopt;
  return item;
}

std::optional<ParsedList> ParseList(std::string_view text) {
  Parser parser(text);
  ParsedList list;
  // Empty text gives an empty list, not nullopt.
  if (!parser.ParseList(&list)) return std::nullopt;
  return list;
}

std::optional<Dictionary> ParseDictionary(std::string_view text) {
  Parser parser(text);
  Dictionary dictionary;
  if (!parser.ParseDictionary(&dictionary)) return std::nullopt;
  return dictionary;
}

std::optional<std::string> SerializeItem(const Item& item) {
  std::string out;
  if (!WriteBareItem(item, &out)) return std::nullopt;
  return out;
}

std::optional<std::string> SerializeList(const List& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out.append(", ");
    if (!WriteBareItem(list[i].item, &out) || !WriteParameters(list[i].params, &out)) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> SerializeDictionary(const Dictionary& dictionary) {
  std::string out;
  for (size_t i = 0; i < dictionary.size(); ++i) {
    const auto& [key, member] = dictionary[i];
    if (i != 0) out.append(", ");
    if (!WriteKey(key, &out)) return std::nullopt;
    if (member.inner_list) {
      out.append("=(");
      for (size_t j = 0; j < member.items.size(); ++j) {
        if (j != 0) out.push_back(' ');
        if (!WriteBareItem(member.items[j].item, &out) || !WriteParameters(member.items[j].params, &out))
          return std::nullopt;
      }
      out.push_back(')');
    } else {
      // A plain member holds exactly one item; true is written as the key alone.
      if (member.items.size() != 1) return std::nullopt;
      const auto* flag = std::get_if<bool>(&member.items[0].item.value);
      if (flag == nullptr || !*flag) {
        out.push_back('=');
        if (!WriteBareItem(member.items[0].item, &out)) return std::nullopt;
      }
      // A parsed plain member keeps its parameters with its item.
      if (!WriteParameters(member.items[0].params, &out)) return std::nullopt;
    }
    // For a parsed plain "a=1;x" these are empty, as the parameters sit with the item; for inner
    // lists and bare keys they hold the member's parameters.
    if (!WriteParameters(member.params, &out)) return std::nullopt;
  }
  return out;
}

}  // namespace net::structured_headers

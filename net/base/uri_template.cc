/*
 * Expands a template in one pass from left to right. ExpandUriTemplate copies the text between
 * expressions and hands each brace body to ExpandExpression, which picks a row of kOperators and
 * appends the defined variables in the form that row prescribes. A value is cut by Prefix before
 * AppendEncoded sees it, so a length counts characters of the raw value, not of its encoded form.
 * Both functions append to the one target string, and a failure leaves there what was written
 * before it.
 */
#include "net/base/uri_template.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {
namespace {

// Holds what differs between operators, so that ExpandExpression needs no branch for each symbol.
// With x = "1" and y empty, "{?x,y}" gives "?x=1&y=" while "{;x,y}" gives ";x=1;y", because only
// the first row has "=" in if_empty.
struct Operator {
  char symbol;          // 0 for simple string expansion
  const char* first;    // text before the first defined value
  char separator;       // between values
  bool named;           // "name=value" pairs
  const char* if_empty; // after the name when the value is empty
  bool allow_reserved;  // reserved characters and percent-triplets pass unencoded
};

// The row for simple expansion must stay first: ExpandExpression starts from index 0 and passes
// over symbol 0 when matching.
constexpr Operator kOperators[] = {
    {0, "", ',', false, "", false},    {'+', "", ',', false, "", true},
    {'.', ".", '.', false, "", false}, {'/', "/", '/', false, "", false},
    {';', ";", ';', true, "", false},  {'?', "?", '&', true, "=", false},
    {'&', "&", '&', true, "=", false}, {'#', "#", ',', false, "", true},
};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsReserved(char c) {
  static constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";
  return kReserved.find(c) != std::string_view::npos;
}

void AppendEncoded(std::string_view value, bool allow_reserved, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (IsUnreserved(c) || (allow_reserved && IsReserved(c))) {
      out->push_back(c);
    } else if (allow_reserved && c == '%' && i + 2 < value.size() && IsHex(value[i + 1]) && IsHex(value[i + 2])) {
      // A triplet in the value is kept whole, so "%41" stays "%41" under "+" and "#"; a "%"
      // without two hex digits after it becomes "%25".
      out->append(value.substr(i, 3));
      i += 2;
    } else {
      // Unsigned, so that the shift brings in no sign bits: byte 0xC3 gives indexes 12 and 3,
      // hence "%C3".
      auto byte = static_cast<uint8_t>(c);
      out->push_back('%');
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xf]);
    }
  }
}

// The first `max_chars` characters (code points) of a UTF-8 value.
std::string_view Prefix(std::string_view value, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls before
    // a character's first byte. With max_chars 1, the bytes C3 A9 61 are cut at index 2.
    if ((static_cast<uint8_t>(value[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return value.substr(0, i);
      ++chars;
    }
  }
  return value;
}

// varname = varchar *( ["."] varchar ), varchar = ALPHA / DIGIT / "_" / pct-encoded
bool IsValidVarName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (IsAlpha(c) || IsDigit(c) || c == '_') continue;
    // The first character is known not to be a dot, so name[i - 1] exists here; two dots in a row
    // are refused.
    if (c == '.' && name[i - 1] != '.') continue;
    if (c == '%' && i + 2 < name.size() && IsHex(name[i + 1]) && IsHex(name[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool ExpandExpression(std::string_view expression, const std::map<std::string, std::string>& parameters,
                      std::string* target, std::set<std::string>* vars_found) {
  if (expression.empty()) return false;
  const Operator* op = &kOperators[0];
  for (const Operator& candidate : kOperators) {
    if (candidate.symbol != 0 && expression.front() == candidate.symbol) {
      op = &candidate;
      expression.remove_prefix(1);
      break;
    }
  }
  // Operators that RFC 6570 reserves for future extensions.
  if (op->symbol == 0 && !expression.empty() && std::string_view("=,!@|").find(expression.front()) != std::string_view::npos)
    return false;

  // Cleared by the first defined variable, not the first listed: with only b = "2" defined,
  // "{?a,b}" gives "?b=2", and with none defined nothing is appended.
  bool first = true;
  while (true) {
    size_t comma = expression.find(',');
    std::string_view spec = expression.substr(0, comma);
    size_t max_chars = 0;  // 0: no prefix modifier
    if (!spec.empty() && spec.back() == '*') {
      spec.remove_suffix(1);  // explode: no effect on string values
    } else if (size_t colon = spec.find(':'); colon != std::string_view::npos) {
      std::string_view digits = spec.substr(colon + 1);
      // One to four digits without a leading zero keep the length within 1 to 9999, which leaves 0
      // free to mean no prefix.
      if (digits.empty() || digits.size() > 4 || digits.front() == '0') return false;
      for (char c : digits) {
        if (!IsDigit(c)) return false;
        max_chars = max_chars * 10 + static_cast<size_t>(c - '0');
      }
      spec = spec.substr(0, colon);
    }
    // Also refuses the empty names that "{a,}" and "{+}" leave.
    if (!IsValidVarName(spec)) return false;
    std::string name(spec);
    // Recorded before the lookup so that undefined names are reported too; names found before a
    // later failure stay in the set.
    if (vars_found) vars_found->insert(name);
    auto it = parameters.find(name);
    if (it != parameters.end()) {
      if (first) {
        target->append(op->first);
      } else {
        target->push_back(op->separator);
      }
      first = false;
      std::string_view value = it->second;
      if (max_chars) value = Prefix(value, max_chars);
      if (op->named) {
        target->append(name);
        if (value.empty()) {
          target->append(op->if_empty);
        } else {
          target->push_back('=');
        }
      }
      AppendEncoded(value, op->allow_reserved, target);
    }
    if (comma == std::string_view::npos) break;
    expression.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace

bool ExpandUriTemplate(std::string_view uri_template, const std::map<std::string, std::string>& parameters,
                       std::string* target, std::set<std::string>* vars_found) {
  // Cleared before the template is read, so `uri_template` must not point into `*target`.
  target->clear();
  size_t pos = 0;
  while (pos < uri_template.size()) {
    size_t open = uri_template.find('{', pos);
    std::string_view literal = uri_template.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    // A "}" here has no opening brace. Literal text is otherwise copied without encoding, unlike
    // values.
    if (literal.find('}') != std::string_view::npos) return false;
    target->append(literal);
    if (open == std::string_view::npos) break;
    size_t close = uri_template.find('}', open + 1);
    if (close == std::string_view::npos) return false;
    std::string_view expression = uri_template.substr(open + 1, close - open - 1);
    if (expression.find('{') != std::string_view::npos) return false;
    if (!ExpandExpression(expression, parameters, target, vars_found)) return false;
    pos = close + 1;
  }
  return true;
}

}  // namespace net

/*
 * Splits a header value into directives at the semicolons outside quotation marks and checks them
 * one by one as they are found. Each piece passes through SplitDirective for its name and unquoted
 * value, then its lower-cased name is held against those seen before. Results gather in local
 * variables and reach the caller's struct only after the scan, and only when max-age was found.
 */
#include "net/http/transport_security_header.h"

#include <limits>
#include <optional>
#include <set>
#include <string>

namespace net {
namespace {

bool IsTokenChar(char c) {
  // Bytes above 0x7f fail on either signedness of char: negative values by the first test, large
  // ones by the second.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\': case '"':
    case '/': case '[': case ']': case '?': case '=': case '{': case '}':
      return false;
    default:
      return true;
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// 1*DIGIT, saturating.
std::optional<int64_t> DeltaSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, as signed overflow is undefined. Once at the maximum every
    // further digit keeps it there, but the loop runs on, so "99999999999999999999x" is still
    // refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) value = std::numeric_limits<int64_t>::max();
    else value = value * 10 + digit;
  }
  return value;
}

// One directive's text: its name and its value (a quoted string unquoted); false for text that is
// no directive. `has_value` tells "name=" from "name".
bool SplitDirective(std::string_view text, std::string_view* name, std::string* value, bool* has_value) {
  const size_t equals = text.find('=');
  *name = Trim(text.substr(0, equals));
  if (!IsToken(*name)) return false;
  *has_value = equals != std::string_view::npos;
  value->clear();
  if (!*has_value) return true;
  std::string_view raw = Trim(text.substr(equals + 1));
  if (raw.empty() || raw.front() != '"') {
    // "max-age=" lands here with an empty value, which is no token, so it fails; only a quoted ""
    // can give an empty value.
    if (!IsToken(raw)) return false;
    value->assign(raw);
    return true;
  }
  // quoted-string: "\" escapes the next character; nothing may follow the closing quote.
  for (size_t i = 1; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\') {
      if (++i == raw.size()) return false;
      value->push_back(raw[i]);
    } else if (c == '"') {
      return i + 1 == raw.size();
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
      return false;
    } else {
      value->push_back(c);
    }
  }
  return false;
}

}  // namespace

bool ParseHstsHeader(std::string_view value, HstsHeader* out) {
  std::optional<int64_t> max_age;
  bool include_subdomains = false;
  std::set<std::string> seen;
  // Semicolons inside a quoted string do not end a directive.
  size_t start = 0;
  bool quoted = false;
  // Runs one step past the last character so that the end closes the final directive as a
  // semicolon would. In "max-age=10; x" the pieces are [0, 10) and [11, 13).
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      const char c = value[i];
      if (quoted && c == '\\') {
        ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (quoted || c != ';') continue;
    } else if (quoted) {
      return false;
    }
    const std::string_view text = value.substr(start, i - start);
    start = i + 1;
    // Blank pieces are skipped, so a trailing or doubled semicolon is allowed.
    if (Trim(text).empty()) continue;
    std::string_view name;
    std::string directive_value;
    bool has_value = false;
    if (!SplitDirective(text, &name, &directive_value, &has_value)) return false;
    std::string lower(name);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Every directive appears once at most, the ones not known too.
    if (!seen.insert(lower).second) return false;
    if (lower == "max-age") {
      if (!has_value) return false;
      // The value arrives unquoted, so max-age="10" and max-age=10 mean the same.
      max_age = DeltaSeconds(directive_value);
      if (!max_age) return false;
    } else if (lower == "includesubdomains") {
      if (has_value) return false;
      include_subdomains = true;
    }
  }
  // Zero is a valid max-age; only its absence fails here.
  if (!max_age) return false;
  out->max_age = *max_age;
  out->include_subdomains = include_subdomains;
  return true;
}

}  // namespace net

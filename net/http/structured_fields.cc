#include "net/http/structured_fields.h"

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

bool WriteKey(const std::string& key, std::string* out) {
  if (key.empty() || !(IsLcAlpha(key[0]) || key[0] == '*')) return false;
  for (char c : key) {
    if (!(IsLcAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == '*')) return false;
  }
  out->append(key);
  return true;
}

bool WriteBareItem(const Item& item, std::string* out) {
  if (const auto* number = std::get_if<int64_t>(&item.value)) {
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
    if (t.empty() || !(IsAlpha(t[0]) || t[0] == '*')) return false;
    for (char c : t) {
      if (!IsTokenChar(c)) return false;
    }
    out->append(t);
    return true;
  }
  out->append(std::get<bool>(item.value) ? "?1" : "?0");
  return true;
}

bool WriteParameters(const Parameters& params, std::string* out) {
  for (const auto& [key, value] : params) {
    out->push_back(';');
    if (!WriteKey(key, out)) return false;
    const auto* flag = std::get_if<bool>(&value.value);
    if (flag != nullptr && *flag) continue;
    out->push_back('=');
    if (!WriteBareItem(value, out)) return false;
  }
  return true;
}

}  // namespace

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

}  // namespace net::structured_headers

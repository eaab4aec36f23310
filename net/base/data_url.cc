/*
 * Splits a data URL at its first comma into a description and a body, then decodes the body. The
 * description is cut at semicolons into a media type, parameters and an optional final base64
 * mark. Results are built in locals and moved to the outputs after the last check that can fail,
 * which keeps the outputs untouched on failure. The string overload parses the URL and calls the
 * other.
 */
#include "net/base/data_url.h"

#include <absl/strings/escaping.h>

#include <vector>

#include "base/strings/string_util.h"

namespace net {
namespace {

bool IsAsciiWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && IsAsciiWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// RFC 7230 token characters, which a media type's type and subtype are made of.
bool IsTokenChar(char c) {
  // The casts make bytes from 0x80 up fail whether or not char is signed.
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  for (char s : std::string_view("()<>@,;:\\\"/[]?={}"))
    if (c == s) return false;
  return true;
}

bool IsMediaType(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != slash && !IsTokenChar(text[i])) return false;
  return true;
}

}  // namespace

bool ParseDataUrl(const Url& url, std::string* mime_type, std::string* charset, std::string* data) {
  if (!url.is_valid() || !url.SchemeIs("data")) return false;
  std::string_view content = url.content();
  // Runs on the still encoded text, so a `%23` in the data survives and decodes to '#' later.
  const size_t hash = content.find('#');
  if (hash != std::string_view::npos) content = content.substr(0, hash);
  const size_t comma = content.find(',');
  if (comma == std::string_view::npos) return false;

  std::vector<std::string_view> parameters;
  std::string_view meta = content.substr(0, comma);
  while (true) {
    const size_t semicolon = meta.find(';');
    // With no semicolon the count is npos and the rest is taken, so `parameters` gets at least one
    // entry, possibly an empty one.
    parameters.push_back(meta.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    meta.remove_prefix(semicolon + 1);
  }
  bool base64 = false;
  // The mark counts only in last place after a semicolon: `data:base64,QQ` has one entry, which is
  // read as a malformed media type, and its data stays `QQ`.
  if (parameters.size() > 1 && EqualsIgnoringAsciiCase(TrimWhitespace(parameters.back()), "base64")) {
    base64 = true;
    parameters.pop_back();
  }

  std::string type(TrimWhitespace(parameters.front()));
  std::string found_charset;
  for (size_t i = 1; i < parameters.size(); ++i) {
    std::string_view parameter = TrimWhitespace(parameters[i]);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualsIgnoringAsciiCase(TrimWhitespace(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = TrimWhitespace(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    found_charset = std::string(value);
  }
  if (!IsMediaType(type)) {
    type = "text/plain";
    // A charset that was given survives the fallback: `;charset=utf-8` alone gives text/plain with
    // utf-8.
    if (found_charset.empty()) found_charset = "US-ASCII";
  }

  std::string bytes = base::PercentDecode(content.substr(comma + 1));
  if (base64) {
    std::string compact;
    compact.reserve(bytes.size());
    // White space is removed after percent-decoding, so an encoded `%0A` is ignored as well.
    for (char c : bytes)
      if (!IsAsciiWhitespace(c)) compact.push_back(c);
    std::string decoded;
    if (!absl::Base64Unescape(compact, &decoded)) return false;
    bytes = std::move(decoded);
  }
  *mime_type = std::move(type);
  *charset = std::move(found_charset);
  *data = std::move(bytes);
  return true;
}

bool ParseDataUrl(std::string_view url, std::string* mime_type, std::string* charset,
                  std::string* data) {
  return ParseDataUrl(Url::Parse(url), mime_type, charset, data);
}

}  // namespace net

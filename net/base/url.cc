/*
 * Cleans a URL's text and records the scheme's length only once its colon is found, so a length of
 * 0 marks the URL as invalid.
 */
#include "net/base/url.h"

namespace net {
namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) {
  return IsAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

Url Url::Parse(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  Url url;
  url.text_.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') url.text_.push_back(c);
  size_t i = 0;
  if (url.text_.empty() || !IsAsciiAlpha(url.text_[0])) return url;
  while (i < url.text_.size() && IsSchemeChar(url.text_[i])) ++i;
  if (i == url.text_.size() || url.text_[i] != ':') return url;
  // Done after the colon is confirmed, so invalid text keeps its case; "HTTP:x" becomes "http:x"
  // with a scheme length of 4.
  for (size_t k = 0; k < i; ++k)
    if (url.text_[k] >= 'A' && url.text_[k] <= 'Z') url.text_[k] = static_cast<char>(url.text_[k] + 32);
  url.scheme_length_ = i;
  return url;
}

}  // namespace net

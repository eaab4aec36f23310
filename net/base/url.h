// A parsed URL as far as the framework's converters need one: the text with its scheme checked
// and lower-cased. It may hold an invalid URL, which callers test where it matters.
#ifndef BRONTILE_NET_BASE_URL_H_
#define BRONTILE_NET_BASE_URL_H_

#include <string>
#include <string_view>

namespace net {

class Url {
 public:
  Url() = default;
  // Leading and trailing spaces and control characters are dropped, tabs and line breaks inside
  // removed; the URL is valid when what remains starts with a scheme (a letter, then letters,
  // digits, "+", "-" or ".") and a colon.
  static Url Parse(std::string_view text);

  bool is_valid() const { return scheme_length_ > 0; }
  // The cleaned text, scheme lower-cased; for an invalid URL the cleaned text as it was.
  const std::string& text() const { return text_; }
  std::string_view scheme() const { return std::string_view(text_).substr(0, scheme_length_); }
  // What follows the scheme's colon.
  std::string_view content() const {
    return is_valid() ? std::string_view(text_).substr(scheme_length_ + 1) : std::string_view();
  }
  bool SchemeIs(std::string_view lower_case_scheme) const { return scheme() == lower_case_scheme; }

 private:
  std::string text_;
  size_t scheme_length_ = 0;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_URL_H_

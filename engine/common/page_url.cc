/*
 * Splits URL text into scheme, host, path, query and fragment, resolves references against a
 * parsed URL, and puts the parts back together as text. Parse and Resolve both cut the fragment
 * first, then the query, and pass what is left of a URL with an authority through
 * RemoveDotSegments, so such a path starts with "/". Percent escapes stay as written until
 * DecodedPath is asked for. Separate flags tell an empty query or fragment from an absent one.
 */
#include "engine/common/page_url.h"

#include <cctype>
#include <vector>

namespace engine {
namespace {

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// holding a non-ASCII byte may have.
bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// Length of the scheme at the start of `text` (before its ':'), 0 when there is none.
size_t SchemeLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') return i;
    // A "/", "?" or "#" ahead of the colon ends the search, so "a/b:c" has no scheme and Resolve
    // takes it as a relative path.
    if (!IsSchemeChar(text[i], i == 0)) return 0;
  }
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// For "/a/./b/../c", `out` grows to a, b, loses b at "..", then gains c, giving "/a/c". A ".."
// with nothing left to remove is dropped, so the result can't climb above the root.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t at = 0;
  bool trailing_slash = false;
  // `at` may equal the size: after a final "/" one more, empty segment is read and kept, which is
  // how "/a/" keeps its slash.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    std::string_view segment =
        path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else if (!(segment.empty() && at == 0)) {
      out.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    at = slash + 1;
  }
  std::string result;
  for (std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  // A path ending in "." or ".." names a directory: "/a/b/.." becomes "/a/". An empty path becomes
  // "/".
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A NUL written as it is ends the path for the system as an escaped one would.
    if (text[i] == '\0') return std::nullopt;
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, "%4" does not.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    out += c;
    // Steps over the two digits; decoded output is not scanned again, so "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::optional<PageUrl> PageUrl::Parse(std::string_view text) {
  // Surrounding white space is not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  const size_t scheme_length = SchemeLength(text);
  if (scheme_length == 0) return std::nullopt;
  PageUrl url;
  for (char c : text.substr(0, scheme_length))
    url.scheme_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = text.substr(scheme_length + 1);
  // The fragment goes before the query is looked for, so a "?" after the "#" stays in the
  // fragment.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    url.has_fragment_ = true;
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
    url.has_query_ = true;
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    url.has_authority_ = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // With no slash, `slash` is npos and the whole rest is the host. A port, if written, stays
    // part of it.
    for (char c : rest.substr(0, slash))
      url.host_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    url.path_ = RemoveDotSegments(rest);
  } else {
    // Without an authority the path is kept untouched, as "blank" in "about:blank".
    url.path_ = std::string(rest);
  }
  return url;
}

std::optional<PageUrl> PageUrl::Resolve(std::string_view reference) const {
  while (!reference.empty() && static_cast<unsigned char>(reference.front()) <= ' ') reference.remove_prefix(1);
  while (!reference.empty() && static_cast<unsigned char>(reference.back()) <= ' ') reference.remove_suffix(1);
  if (SchemeLength(reference) > 0) return Parse(reference);
  if (!has_authority_) return std::nullopt;  // "about:blank" is no base for relative references
  if (reference.starts_with("//")) return Parse(scheme_ + ":" + std::string(reference));
  PageUrl url = *this;
  url.fragment_.clear();
  url.has_fragment_ = false;
  if (const size_t hash = reference.find('#'); hash != std::string_view::npos) {
    url.fragment_ = std::string(reference.substr(hash + 1));
    url.has_fragment_ = true;
    reference = reference.substr(0, hash);
  }
  std::string_view path = reference;
  if (const size_t question = reference.find('?'); question != std::string_view::npos) {
    url.query_ = std::string(reference.substr(question + 1));
    url.has_query_ = true;
    path = reference.substr(0, question);
  } else if (!reference.empty()) {
    // A reference with a path of its own drops the base's query. An empty or fragment-only one
    // such as "#top" keeps it.
    url.query_.clear();
    url.has_query_ = false;
  }
  if (path.empty()) return url;
  if (path.front() == '/') {
    url.path_ = RemoveDotSegments(path);
  } else {
    const size_t last_slash = path_.rfind('/');
    // The base's last segment is replaced: "../c" against "/a/b/d" merges to "/a/b/../c" and ends
    // as "/a/c".
    std::string merged = last_slash == std::string::npos ? "/" : path_.substr(0, last_slash + 1);
    merged += path;
    url.path_ = RemoveDotSegments(merged);
  }
  return url;
}

bool PageUrl::is_about_blank() const { return scheme_ == kAboutScheme && path_ == "blank"; }
bool PageUrl::is_about_srcdoc() const { return scheme_ == kAboutScheme && path_ == "srcdoc"; }

std::optional<std::string> PageUrl::DecodedPath() const { return PercentDecode(path_); }

std::string PageUrl::spec() const {
  if (scheme_.empty()) return std::string();  // no URL
  std::string text = scheme_ + ":";
  if (has_authority_) text += "//" + host_;
  text += path_;
  if (has_query_) text += "?" + query_;
  return text;
}

std::string PageUrl::SpecWithFragment() const {
  std::string text = spec();
  if (has_fragment_ && !text.empty()) text += "#" + fragment_;
  return text;
}

std::string PageUrl::Origin() const {
  if (!has_authority_) return "null";
  return scheme_ + "://" + host_;
}

std::string OriginHeaderValue(const std::string& origin) {
  return origin.starts_with("file:") ? std::string("null") : origin;
}

}  // namespace engine

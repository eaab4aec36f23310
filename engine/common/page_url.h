// Page URLs: what a frame loads and what its scripts name. Three kinds matter to pages here:
// "file:///abs/path", "brontile-archive://app/<path>" (the application's own files) and
// "about:blank"; other schemes parse the same way and reach the loader registered for them.
#ifndef BRONTILE_ENGINE_COMMON_PAGE_URL_H_
#define BRONTILE_ENGINE_COMMON_PAGE_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace engine {

inline constexpr char kFileScheme[] = "file";
inline constexpr char kAboutScheme[] = "about";
inline constexpr char kAboutBlankUrl[] = "about:blank";
// The document of an iframe whose srcdoc attribute holds its HTML.
inline constexpr char kAboutSrcdocUrl[] = "about:srcdoc";
inline constexpr char kAppArchiveScheme[] = "brontile-archive";
inline constexpr char kAppArchiveHost[] = "app";

class PageUrl {
 public:
  PageUrl() = default;

  // Null for text that is not an absolute URL ("scheme:" followed by anything).
  static std::optional<PageUrl> Parse(std::string_view text);

  // `reference` read against this URL as its base (a full URL, "//host/...", "/path", or a
  // relative path with "." and ".." segments). Null when it cannot be read.
  std::optional<PageUrl> Resolve(std::string_view reference) const;

  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }
  // The path as written (percent escapes kept), "." and ".." segments removed.
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  bool has_authority() const { return has_authority_; }
  bool is_about_blank() const;
  bool is_about_srcdoc() const;

  // The path with percent escapes decoded; null when an escape is malformed or the path holds a NUL
  // (escaped or not).
  std::optional<std::string> DecodedPath() const;

  // The fragment after "#" (kept for the document; never part of a request).
  const std::string& fragment() const { return fragment_; }
  bool has_fragment() const { return has_fragment_; }

  // The URL as text, without its fragment; "" for a URL that was never set.
  std::string spec() const;
  // The same with its fragment, as a document's location shows it.
  std::string SpecWithFragment() const;
  // "scheme://host" for URLs with an authority ("file://" for files), "null" otherwise.
  std::string Origin() const;

 private:
  std::string scheme_;
  bool has_authority_ = false;
  std::string host_;
  std::string path_;
  std::string query_;
  bool has_query_ = false;
  std::string fragment_;
  bool has_fragment_ = false;
};

// The origin as a request's Origin header (and a server's Access-Control-Allow-Origin) names it:
// "null" for a file: document's, whose origin the web holds opaque; else the origin itself.
std::string OriginHeaderValue(const std::string& origin);

// RFC 3986 dot-segment removal on an absolute path ("/a/./b/../c" -> "/a/c").
std::string RemoveDotSegments(std::string_view path);
// Percent-decoding; null for a malformed escape or a NUL, escaped or not.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PAGE_URL_H_

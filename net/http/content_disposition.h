// The Content-Disposition response header (RFC 6266, with the RFC 8187 `filename*` form and the
// RFC 2231 continuations of it) and the file name a download is stored under.
//
//   ContentDisposition disposition = ParseContentDisposition(header_value);
//   if (disposition.is_attachment()) ...
//   std::string name = GenerateFileName(disposition, url_path, "download");
#ifndef BRONTILE_NET_HTTP_CONTENT_DISPOSITION_H_
#define BRONTILE_NET_HTTP_CONTENT_DISPOSITION_H_

#include <string>
#include <string_view>

namespace net {

struct ContentDisposition {
  enum class Type { kInline, kAttachment };
  // An absent or empty header is inline; a type other than "inline" is an attachment.
  Type type = Type::kInline;
  // The lower-case disposition type as written ("" for none).
  std::string type_text;
  // The file name the header gives, as UTF-8, not made safe: the `filename*` form when it decodes,
  // else `filename`; empty for none.
  std::string filename;

  bool is_attachment() const { return type == Type::kAttachment; }
};

ContentDisposition ParseContentDisposition(std::string_view value);

// A name that stays inside the folder it is joined to: separators, control characters and NUL
// become '_', and so do leading dots (no hidden files, no "." or ".."); cut to 255 bytes as
// FitFileName cuts. An empty result gives `default_name`.
std::string SanitizeFileName(std::string_view name, std::string_view default_name);

// `name` cut to at most `max_bytes` bytes on a character boundary, its extension (the part from
// the last dot, when that is at most 32 bytes) kept: what a longer name needs to fit a folder
// entry once a caller's suffixes (" (2)", ".part") are added.
std::string FitFileName(std::string_view name, size_t max_bytes);

// The header's file name, else the last segment of the URL path (percent-decoded), else the
// default; made safe with SanitizeFileName.
std::string GenerateFileName(const ContentDisposition& disposition, std::string_view url_path,
                             std::string_view default_name);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_CONTENT_DISPOSITION_H_

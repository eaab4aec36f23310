// "data:" URLs: a MIME type, optional parameters (the charset among them), an optional ";base64"
// and the percent-encoded (or base64) bytes after the first comma, read as browsers read them. A
// data URL is outside input: any text either reads or is refused, never more.
#ifndef BRONTILE_ENGINE_COMMON_DATA_URL_H_
#define BRONTILE_ENGINE_COMMON_DATA_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace engine {

inline constexpr char kDataScheme[] = "data";

struct DataUrl {
  // The type's essence, lower case ("text/plain" when the URL names none or one that does not read).
  std::string mime_type;
  // The charset parameter, lower case; empty when there is none.
  std::string charset;
  // The bytes the URL carries.
  std::string body;

  // The type with its charset, as a response's Content-Type: "text/html;charset=utf-8".
  std::string ContentType() const;
};

// `url`: the whole URL ("data:...", the scheme in any case; a fragment is not part of it). Null
// when it is no data URL (no comma) or its base64 does not decode.
std::optional<DataUrl> ParseDataUrl(std::string_view url);

// `bytes` in `charset` (a label as documents name it: "utf-8", "iso-8859-1", "windows-1252",
// "us-ascii", "utf-16le", "utf-16be", and what the system's converter knows) as UTF-8. Text in an
// unknown charset is taken for UTF-8, as a document without one is.
std::string DecodeText(std::string_view bytes, std::string_view charset);

// The document a frame shows for a data URL's content: HTML (text/html, application/xhtml+xml) as
// UTF-8; an image as a document holding it (`url` is its source); anything else as its text.
std::string DataUrlDocument(const DataUrl& data, std::string_view url);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_DATA_URL_H_

/*
 * Stateless helpers for reading HTTP header values and choosing MIME types. A Range value goes
 * through ParseRangeHeader, which knows nothing of the resource, and each resulting range then
 * through ComputeBounds once the size is known. For a response's type, ParseContentType splits the
 * declared value, ShouldSniffMimeType tells whether that type is to be doubted, and
 * SniffDeclaredMimeType settles it from the first bytes. The parsers work on views into the
 * caller's text and copy only what they output.
 */
#include "net/http/http_util.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace net {
namespace {

// Strips spaces and tabs only, so a line break at either end stays. The result points into the
// caller's buffer.
std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The cast matters: std::tolower is undefined for negative values other than EOF, which bytes from
// 0x80 up would be where char is signed.
std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Sizes are compared first because std::equal takes no end for `b` and would read past a shorter
// one.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A non-negative decimal number made of digits only.
bool ParseDecimal(std::string_view text, int64_t* out) {
  // std::from_chars would accept a leading minus, so the digits are checked beforehand; "-5" and
  // "+5" both fail.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // A number too large for int64_t comes back as an error and leaves `*out` as it was, so overflow
  // is refused rather than wrapped.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// The views point at string literals and stay valid for the whole run of the program.
std::string_view HttpStatusReasonPhrase(int32_t status_code) {
  switch (status_code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// A field of -1 means "not given", and the range is rewritten in place. When the answer is false,
// the fields are as they were before the call.
bool HttpByteRange::ComputeBounds(int64_t size) {
  if (size < 0) return false;
  if (first < 0 && suffix_length >= 0) {
    // "-n": the last n bytes.
    if (suffix_length == 0 || size == 0) return false;
    // With 200 bytes, "-50" becomes 150 to 199, and "-500" is cut to the whole resource, 0 to 199.
    first = size - std::min(suffix_length, size);
    last = size - 1;
    // The range is now an absolute one, so a second call with the same size takes the path below
    // and yields the same bounds.
    suffix_length = -1;
    return true;
  }
  // This also refuses every start in an empty resource, since `first >= 0` holds there.
  if (first < 0 || first >= size) return false;
  // An open or overlong end is cut to the last byte: "100-999" of 500 bytes becomes 100 to 499.
  if (last < 0 || last >= size) last = size - 1;
  // Fails only for a range filled in by hand with its ends reversed; ParseRangeHeader lets none
  // through.
  return first <= last;
}

// One bad item refuses the whole value, and `*ranges` is written only after the last item has
// parsed. Ranges keep the order of the header and are neither merged nor sorted.
bool ParseRangeHeader(std::string_view value, std::vector<HttpByteRange>* ranges) {
  value = TrimSpaces(value);
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos || !EqualsIgnoringCase(TrimSpaces(value.substr(0, equals)), "bytes"))
    return false;
  std::string_view rest = value.substr(equals + 1);
  std::vector<HttpByteRange> parsed;
  for (;;) {
    const size_t comma = rest.find(',');
    std::string_view item = TrimSpaces(rest.substr(0, comma));
    const size_t dash = item.find('-');
    // An empty item has no dash and ends here, so "bytes=" and "bytes=0-1,,5-6" fail, and success
    // means at least one range.
    if (dash == std::string_view::npos) return false;
    std::string_view first_text = TrimSpaces(item.substr(0, dash));
    std::string_view last_text = TrimSpaces(item.substr(dash + 1));
    HttpByteRange range;
    if (first_text.empty()) {
      // A lone "-" fails because its number is empty. "-0" parses, and ComputeBounds refuses it
      // later.
      if (!ParseDecimal(last_text, &range.suffix_length)) return false;
    } else {
      if (!ParseDecimal(first_text, &range.first)) return false;
      // For "200-" `last` keeps its -1, which ComputeBounds reads as "to the end". The comparison
      // runs only once `last` has been parsed.
      if (!last_text.empty() && (!ParseDecimal(last_text, &range.last) || range.last < range.first)) return false;
    }
    parsed.push_back(range);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  *ranges = std::move(parsed);
  return true;
}

void ParseContentType(std::string_view value, std::string* mime_type, std::string* charset) {
  const size_t semicolon = value.find(';');
  std::string_view type = TrimSpaces(value.substr(0, semicolon));
  const size_t slash = type.find('/');
  // Refuses "text", "/html" and "text/", as well as several types joined by commas. Returning here
  // skips the parameters, so the charset stays unchanged too.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size() ||
      type.find_first_of(" \t,") != std::string_view::npos)
    return;
  *mime_type = ToLower(type);
  if (semicolon == std::string_view::npos) return;
  std::string_view params = value.substr(semicolon + 1);
  while (!params.empty()) {
    const size_t next = params.find(';');
    std::string_view param = TrimSpaces(params.substr(0, next));
    const size_t equals = param.find('=');
    if (equals != std::string_view::npos && EqualsIgnoringCase(TrimSpaces(param.substr(0, equals)), "charset")) {
      std::string_view name = TrimSpaces(param.substr(equals + 1));
      // The length test keeps a single quote character from counting as both the opening and the
      // closing one, which would make `size() - 2` wrap.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (!name.empty()) *charset = ToLower(name);
    }
    // Without this break `next + 1` would wrap to 0 and the loop would read the same parameter
    // forever.
    if (next == std::string_view::npos) break;
    params = params.substr(next + 1);
  }
}

std::optional<std::string> MimeTypeFromExtension(std::string_view extension) {
  struct Entry {
    const char* extension;
    const char* mime_type;
  };
  static constexpr Entry kTable[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"shtml", "text/html"},
      {"xhtml", "application/xhtml+xml"}, {"css", "text/css"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"json", "application/json"},  {"txt", "text/plain"},
      {"text", "text/plain"},       {"xml", "text/xml"},           {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},        {"bmp", "image/bmp"},
      {"ico", "image/vnd.microsoft.icon"}, {"avif", "image/avif"}, {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},   {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},          {"flac", "audio/flac"},
      {"mp4", "video/mp4"},         {"m4a", "audio/mp4"},          {"webm", "video/webm"},
      {"ogv", "video/ogg"},         {"woff", "font/woff"},         {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},           {"zip", "application/zip"},
      {"gz", "application/gzip"},   {"csv", "text/csv"},           {"md", "text/markdown"},
  };
  // The whole extension must match, so ".html" with its dot and "tar.gz" find nothing.
  for (const Entry& entry : kTable)
    if (EqualsIgnoringCase(extension, entry.extension)) return std::string(entry.mime_type);
  return std::nullopt;
}

namespace {

// Binary when a control byte other than the usual whitespace (and escape, form feed) shows up.
bool LooksBinary(std::string_view bytes) {
  // Bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, do not fall below
  // 0x20 and count as control bytes.
  for (unsigned char c : bytes) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) return true;
  }
  return false;
}

}  // namespace

// Tests run from the most specific to the least: fixed prefixes, marks at an offset, markup, and
// last the text or binary guess. Empty input passes through them all and ends as "text/plain".
std::string SniffMimeType(std::string_view bytes) {
  struct Signature {
    std::string_view prefix;
    const char* mime_type;
  };
  // The WebAssembly prefix begins with a zero byte, so its length is given. Measured as a C string
  // it would be empty and match any input.
  static constexpr Signature kBinary[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"BM", "image/bmp"},
      {"%PDF-", "application/pdf"},
      {"OggS", "application/ogg"},
      {"\x1a\x45\xdf\xa3", "video/webm"},
      {"ID3", "audio/mpeg"},
      {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b\x08", "application/gzip"},
      {std::string_view("\0asm", 4), "application/wasm"},
  };
  for (const Signature& signature : kBinary)
    if (bytes.substr(0, signature.prefix.size()) == signature.prefix) return signature.mime_type;
  // The form name stands at offset 8, after the "RIFF" tag and a four-byte size. The length test
  // comes first because `substr` throws when its start lies past the end.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE") return "audio/wav";
  if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") return "video/mp4";

  // Markup: the first non-space characters open a known tag.
  size_t at = 0;
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") at = 3;
  while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
  std::string_view start = bytes.substr(at);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                                   "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE",
                                                   "<B", "<BODY", "<BR", "<P", "<!--"};
  // The character after the tag keeps short names from matching longer ones: for "<body>", "<B" is
  // followed by "o" and passed over, and "<BODY" matches later. Input that stops right after the
  // tag name does not count.
  for (std::string_view tag : kHtmlTags) {
    if (!StartsWithIgnoringCase(start, tag)) continue;
    // The tag ends with a space or '>' (a comment needs nothing after it).
    if (tag == "<!--" || (start.size() > tag.size() && (start[tag.size()] == ' ' || start[tag.size()] == '>')))
      return "text/html";
  }
  if (StartsWithIgnoringCase(start, "<?xml")) return "text/xml";

  return LooksBinary(bytes) ? "application/octet-stream" : "text/plain";
}

bool ShouldSniffMimeType(std::string_view scheme, std::string_view mime_type) {
  if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https")) return false;
  // Types are compared whole, so a value still carrying "; charset=..." matches none of them; the
  // type should come without its parameters, as ParseContentType gives it.
  static constexpr std::string_view kSniffed[] = {"", "unknown/unknown", "application/unknown", "*/*", "text/plain"};
  for (std::string_view type : kSniffed) {
    if (EqualsIgnoringCase(mime_type, type)) return true;
  }
  return false;
}

std::string SniffDeclaredMimeType(std::string_view mime_type, std::string_view first_bytes) {
  // Markup and signatures are not looked for here: "<html>" declared as "text/plain" stays text,
  // while the same bytes with no declared type become "text/html".
  if (EqualsIgnoringCase(mime_type, "text/plain")) return LooksBinary(first_bytes) ? "application/octet-stream" : "text/plain";
  return SniffMimeType(first_bytes);
}

}  // namespace net

/*
 * Turns the text of a data URL into bytes with a type, and those bytes into a UTF-8 document.
 * ParseDataUrl cuts the URL at the first comma, percent-decodes what follows, undoes base64 if the
 * part before the comma asks for it, and then reads the type and charset there. DataUrlDocument
 * takes the result and gives HTML, an image element or escaped text. DecodeText chooses a decoder
 * by byte-order mark first and by label second. The functions share no state; each works on what
 * the one before returned.
 */
#include "engine/common/data_url.h"

#include <errno.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/strings/utf.h"

namespace engine {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ASCII letters only, whatever the locale, so the bytes of multi-byte characters pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsAsciiWhitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// Unlike the set above, this one has no form feed: one that follows a subtype is not trimmed and
// makes the token check fail.
bool IsHttpWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string_view TrimAscii(std::string_view text) {
  while (!text.empty() && IsAsciiWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimHttpTrailing(std::string_view text) {
  while (!text.empty() && IsHttpWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view built from the literal leaves out its terminating NUL, so a NUL byte is no token
  // character.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

bool IsQuotedStringChar(char c) {
  // Bytes from 0x80 up are allowed; without the cast they would compare as negative where char is
  // signed.
  const unsigned char u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as URLs do it: a '%' without two hex digits after it stays as it is.
std::string PercentDecodeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, 'A'; "%2541" gives "%41",
    // since decoded output is not scanned again.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as browsers forgive it: white space anywhere, padding optional, the last bits dropped.
std::optional<std::string> ForgivingBase64Decode(std::string_view text) {
  std::string data;
  data.reserve(text.size());
  for (char c : text)
    if (!IsAsciiWhitespace(c)) data += c;
  // Padding counts only when it completes a group of four: "YWI=" loses its '=', while "YW=" keeps
  // it and fails below, because '=' has no value.
  if (data.size() % 4 == 0 && !data.empty() && data.back() == '=') {
    data.pop_back();
    if (!data.empty() && data.back() == '=') data.pop_back();
  }
  // One character left over holds six bits, too few for a byte, so "YWJjZ" is refused.
  if (data.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(data.size() / 4 * 3 + 2);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : data) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    // At most 12 bits are pending here, so what shifts out of the 32 has already been written.
    // "YWI" has the values 24, 22 and 8: the second yields 0x61 with 4 bits left, the third 0x62
    // with 2 bits left, which are dropped.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The essence and charset of a MIME type; false when the text is no MIME type.
bool ParseMimeType(std::string_view text, std::string* essence, std::string* charset) {
  while (!text.empty() && IsHttpWhitespace(text.front())) text.remove_prefix(1);
  text = TrimHttpTrailing(text);
  const size_t slash = text.find('/');
  // Nothing is written to the outputs until both halves are known to be tokens, so a false return
  // leaves them alone.
  if (slash == std::string_view::npos || !IsToken(text.substr(0, slash))) return false;
  size_t at = slash + 1;
  size_t end = text.find(';', at);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view subtype = TrimHttpTrailing(text.substr(at, end - at));
  if (!IsToken(subtype)) return false;
  *essence = Lowered(text.substr(0, slash)) + "/" + Lowered(subtype);
  charset->clear();
  bool have_charset = false;
  at = end;
  // At the head of each round `at` stands on a ';' or at the end; each path through the body has
  // to leave it so.
  while (at < text.size()) {
    ++at;  // the ';'
    while (at < text.size() && IsHttpWhitespace(text[at])) ++at;
    size_t name_end = at;
    while (name_end < text.size() && text[name_end] != ';' && text[name_end] != '=') ++name_end;
    const std::string name = Lowered(text.substr(at, name_end - at));
    at = name_end;
    // A parameter without '=' is skipped; `at` is already on the next ';'.
    if (at < text.size() && text[at] == ';') continue;
    if (at >= text.size()) break;
    ++at;  // the '='
    std::string value;
    if (at < text.size() && text[at] == '"') {
      ++at;
      // A quoted value may hold ';' and escaped characters: "a\;b" reads as a;b. One that is never
      // closed runs to the end of the text and is kept.
      while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') break;
        if (c == '\\') {
          if (at >= text.size()) {
            value += '\\';
            break;
          }
          value += text[at++];
          continue;
        }
        value += c;
      }
      while (at < text.size() && text[at] != ';') ++at;
    } else {
      size_t value_end = text.find(';', at);
      if (value_end == std::string_view::npos) value_end = text.size();
      value = std::string(TrimHttpTrailing(text.substr(at, value_end - at)));
      at = value_end;
      // An empty unquoted value does not count as the charset, so a later parameter can still set
      // it; an empty quoted one does count.
      if (value.empty()) continue;
    }
    bool quoted_ok = true;
    for (char c : value) quoted_ok = quoted_ok && IsQuotedStringChar(c);
    // The first charset that passes wins; later ones are ignored.
    if (name == "charset" && !have_charset && quoted_ok) {
      *charset = Lowered(value);
      have_charset = true;
    }
  }
  return true;
}

bool IsOneOf(std::string_view label, std::initializer_list<std::string_view> labels) {
  for (std::string_view each : labels)
    if (label == each) return true;
  return false;
}

constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string FromWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Only 0x80 to 0x9F need the table: byte 0x80 takes entry 0, U+20AC, while 0xE9 becomes U+00E9
    // as it is.
    base::AppendUtf8(u >= 0x80 && u < 0xA0 ? kWindows1252High[u - 0x80] : u, &out);
  }
  return out;
}

std::string FromUtf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t at) {
    const unsigned char a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char16_t first = unit(at);
    // A pair needs four bytes from here on. 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, and `at` moves past both units.
    if (first >= 0xD800 && first < 0xDC00 && at + 3 < bytes.size()) {
      const char16_t second = unit(at + 2);
      if (second >= 0xDC00 && second < 0xE000) {
        base::AppendUtf8(0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (second - 0xDC00), &out);
        at += 2;
        continue;
      }
    }
    // A surrogate with no partner becomes U+FFFD; the unit after it is not consumed and is decoded
    // in its own right.
    base::AppendUtf8(first >= 0xD800 && first < 0xE000 ? kReplacement : first, &out);
  }
  // An odd byte at the end is half a unit and also becomes U+FFFD.
  if (at < bytes.size()) base::AppendUtf8(kReplacement, &out);
  return out;
}

// Through the system's converter; null when it does not know the charset.
std::optional<std::string> FromSystemCharset(std::string_view bytes, const std::string& charset) {
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer.data();
    size_t to_left = buffer.size();
    // iconv moves in and in_left forward itself, so each round goes on from where the last one
    // stopped, and what it wrote before an error is kept.
    const size_t done = iconv(converter, &in, &in_left, &to, &to_left);
    out.append(buffer.data(), buffer.size() - to_left);
    if (done != static_cast<size_t>(-1)) break;
    // The output buffer was full and has just been emptied into out, so the call is repeated.
    if (errno == E2BIG) continue;
    // A byte that does not convert, or a sequence cut short at the end.
    base::AppendUtf8(kReplacement, &out);
    if (errno == EINVAL) break;
    // Only one byte is skipped, so the text after it still converts.
    ++in;
    --in_left;
  }
  iconv_close(converter);
  return out;
}

// The result is used both as element text and inside a double-quoted attribute, hence the quote as
// well as the angle brackets.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string DataUrl::ContentType() const { return charset.empty() ? mime_type : mime_type + ";charset=" + charset; }

std::optional<DataUrl> ParseDataUrl(std::string_view url) {
  constexpr std::string_view kPrefix = "data:";
  if (url.size() < kPrefix.size() || Lowered(url.substr(0, kPrefix.size())) != kPrefix) return std::nullopt;
  std::string_view input = url.substr(kPrefix.size());
  // The fragment goes before the comma is looked for, so "data:#a,b" is refused. A '#' meant as
  // data has to be written %23.
  input = input.substr(0, input.find('#'));
  input = TrimAscii(input);
  const size_t comma = input.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string mime(TrimAscii(input.substr(0, comma)));
  DataUrl data;
  // Decoded before the base64 step, so base64 whose '=' or '+' came as %3D or %2B still reads.
  data.body = PercentDecodeBytes(input.substr(comma + 1));
  // ";base64" at the type's end (spaces allowed before the word).
  if (mime.size() >= 6 && Lowered(std::string_view(mime).substr(mime.size() - 6)) == "base64") {
    // "image/png;base64" has 16 characters: end is 10, the ';' is at 9, and resize(9) leaves
    // "image/png". With no ';' before it, as in "text/base64", the word is part of the type and
    // the body stays as it is.
    size_t end = mime.size() - 6;
    while (end > 0 && mime[end - 1] == ' ') --end;
    if (end > 0 && mime[end - 1] == ';') {
      mime.resize(end - 1);
      std::optional<std::string> decoded = ForgivingBase64Decode(data.body);
      if (!decoded) return std::nullopt;
      data.body = std::move(*decoded);
    }
  }
  // ";charset=utf-8" becomes "text/plain;charset=utf-8". An empty type stays empty and does not
  // parse, which leads to the defaults below.
  if (!mime.empty() && mime.front() == ';') mime = "text/plain" + mime;
  if (!ParseMimeType(mime, &data.mime_type, &data.charset)) {
    data.mime_type = "text/plain";
    data.charset = "us-ascii";
  }
  return data;
}

std::string DecodeText(std::string_view bytes, std::string_view charset) {
  // A byte-order mark decides over the label.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return FromUtf16(bytes.substr(2), /*big_endian=*/true);
  if (bytes.starts_with("\xFF\xFE")) return FromUtf16(bytes.substr(2), /*big_endian=*/false);
  const std::string label = Lowered(TrimAscii(charset));
  if (label.empty() ||
      IsOneOf(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}))
    return std::string(bytes);
  // ASCII and Latin-1 labels share the windows-1252 decoder, as in browsers, so "data:,%E9",
  // us-ascii by default, shows U+00E9.
  if (IsOneOf(label, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                      "us-ascii", "windows-1252", "x-cp1252"}))
    return FromWindows1252(bytes);
  if (IsOneOf(label, {"utf-16", "utf-16le", "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff"}))
    return FromUtf16(bytes, /*big_endian=*/false);
  if (IsOneOf(label, {"utf-16be", "unicodefffe"})) return FromUtf16(bytes, /*big_endian=*/true);
  // Only names the converter can take as they are (no option suffixes).
  if (label.find('/') == std::string::npos)
    if (std::optional<std::string> converted = FromSystemCharset(bytes, label)) return *converted;
  return std::string(bytes);
}

std::string DataUrlDocument(const DataUrl& data, std::string_view url) {
  if (data.mime_type == "text/html" || data.mime_type == "application/xhtml+xml")
    return DecodeText(data.body, data.charset);
  // The body is not used here: the image element loads the URL itself.
  if (data.mime_type.starts_with("image/"))
    return "<!doctype html><body style=\"margin:0\"><img src=\"" + EscapeHtml(url) + "\"></body>";
  return "<!doctype html><pre>" + EscapeHtml(DecodeText(data.body, data.charset)) + "</pre>";
}

}  // namespace engine

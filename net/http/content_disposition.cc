#include "net/http/content_disposition.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/strings/utf.h"

namespace net {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ToLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// An RFC 8187 ext-value: charset'language'percent-encoded. Only UTF-8 and ISO-8859-1 (and its
// US-ASCII subset) are read; anything else does not decode.
std::optional<std::string> DecodeExtValue(std::string_view value) {
  const size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = Lower(Trim(value.substr(0, first)));
  std::string bytes = PercentDecode(value.substr(second + 1));
  if (charset == "utf-8") {
    if (!base::IsValidUtf8(bytes)) return std::nullopt;
    return bytes;
  }
  if (charset == "iso-8859-1" || charset == "latin1") return Latin1ToUtf8(bytes);
  if (charset == "us-ascii") {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    return bytes;
  }
  return std::nullopt;
}

struct Parameter {
  std::string name;  // lower case
  std::string value;
  bool quoted = false;
};

// Reads "name=value" pairs separated by ';' after the type; a quoted-string value loses its quotes
// and backslash escapes. Pieces without '=' are skipped.
std::vector<Parameter> ReadParameters(std::string_view text) {
  std::vector<Parameter> params;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (IsSpace(text[i]) || text[i] == ';')) ++i;
    const size_t name_start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ';') ++i;
    if (i >= text.size() || text[i] == ';') continue;
    Parameter param;
    param.name = Lower(Trim(text.substr(name_start, i - name_start)));
    ++i;  // '='
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '"') {
      param.quoted = true;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        param.value.push_back(text[i]);
        ++i;
      }
      if (i < text.size()) ++i;  // closing quote
      while (i < text.size() && text[i] != ';') ++i;
    } else {
      const size_t value_start = i;
      while (i < text.size() && text[i] != ';') ++i;
      param.value = std::string(Trim(text.substr(value_start, i - value_start)));
    }
    if (!param.name.empty()) params.push_back(std::move(param));
  }
  return params;
}

// The RFC 2231 continuations filename*0, filename*1*, ... joined; the first piece may carry the
// charset when it is an extended one.
std::optional<std::string> JoinContinuations(const std::vector<Parameter>& params) {
  std::map<int, const Parameter*> pieces;
  for (const Parameter& param : params) {
    constexpr std::string_view kPrefix = "filename*";
    if (param.name.size() <= kPrefix.size() || param.name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string_view rest = std::string_view(param.name).substr(kPrefix.size());
    if (!rest.empty() && rest.back() == '*') rest.remove_suffix(1);
    if (rest.empty() || rest.size() > 3) continue;
    int index = 0;
    bool digits = true;
    for (char c : rest) {
      if (c < '0' || c > '9') digits = false;
      else index = index * 10 + (c - '0');
    }
    if (!digits || (rest.size() > 1 && rest[0] == '0')) continue;
    pieces.emplace(index, &param);
  }
  if (pieces.empty() || pieces.begin()->first != 0) return std::nullopt;
  std::string charset;
  std::string bytes;
  int expected = 0;
  for (const auto& [index, param] : pieces) {
    if (index != expected++) break;
    const bool extended = param->name.back() == '*';
    std::string_view value = param->value;
    if (extended && index == 0) {
      const size_t first = value.find('\'');
      const size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
      if (second == std::string_view::npos) return std::nullopt;
      charset = std::string(value.substr(0, second + 1));
      value = value.substr(second + 1);
    }
    if (extended) bytes += std::string(value);
    else {
      // A plain piece is taken as written: escape its percent signs for the joint decoding.
      for (char c : value) {
        if (c == '%') bytes += "%25";
        else bytes.push_back(c);
      }
    }
  }
  if (charset.empty()) return PercentDecode(bytes);
  return DecodeExtValue(charset + bytes);
}

}  // namespace

ContentDisposition ParseContentDisposition(std::string_view value) {
  ContentDisposition result;
  value = Trim(value);
  const size_t semicolon = value.find(';');
  const std::string_view type = Trim(value.substr(0, semicolon));
  result.type_text = Lower(type);
  // RFC 6266 section 4.2: an unknown type is handled as "attachment"; a header without a type
  // (one that starts with a parameter) is inline.
  if (!result.type_text.empty() && result.type_text.find('=') == std::string::npos &&
      result.type_text != "inline")
    result.type = ContentDisposition::Type::kAttachment;
  if (result.type_text.find('=') != std::string::npos) result.type_text.clear();
  if (semicolon == std::string_view::npos) return result;

  const std::vector<Parameter> params = ReadParameters(value.substr(semicolon + 1));
  std::optional<std::string> extended;
  std::optional<std::string> plain;
  for (const Parameter& param : params) {
    if (param.name == "filename*" && !extended) {
      if (param.quoted) continue;  // an ext-value is never a quoted string
      extended = DecodeExtValue(param.value);
    } else if (param.name == "filename" && !plain) {
      plain = param.value;
    }
  }
  if (!extended) extended = JoinContinuations(params);
  if (extended) result.filename = *extended;
  else if (plain) result.filename = *plain;
  return result;
}

namespace {

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary. A
// UTF-8 character has at most three continuation bytes: a longer run is no UTF-8 (a name taken raw
// from a URL) and is cut at `max_bytes`, never walked back to nothing.
std::string_view CutOnCharacter(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  constexpr size_t kMaxContinuationBytes = 3;
  size_t cut = max_bytes;
  while (cut > 0 && max_bytes - cut < kMaxContinuationBytes &&
         (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max_bytes;
  return text.substr(0, cut);
}

}  // namespace

std::string FitFileName(std::string_view name, size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  constexpr size_t kMaxKeptExtension = 32;
  const size_t dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension &&
      name.size() - dot < max_bytes)
    extension = name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(CutOnCharacter(stem, max_bytes - extension.size())) + std::string(extension);
}

std::string SanitizeFileName(std::string_view name, std::string_view default_name) {
  std::string out(name);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  // Folder entries have at most 255 bytes; the cut never splits a character and keeps the
  // extension. It comes before the dot rule below: a cut name may start at its extension's dot.
  constexpr size_t kMaxName = 255;
  out = FitFileName(out, kMaxName);
  // "." and ".." (and longer runs of dots) name no file of their own.
  if (out.find_first_not_of('.') == std::string::npos) return std::string(default_name);
  for (char& c : out) {
    if (c != '.') break;
    c = '_';
  }
  if (Trim(out).empty()) return std::string(default_name);
  return out;
}

std::string GenerateFileName(const ContentDisposition& disposition, std::string_view url_path,
                             std::string_view default_name) {
  if (!disposition.filename.empty()) return SanitizeFileName(disposition.filename, default_name);
  const size_t slash = url_path.find_last_of('/');
  const std::string_view segment = slash == std::string_view::npos ? url_path : url_path.substr(slash + 1);
  std::string decoded = PercentDecode(segment);
  if (!base::IsValidUtf8(decoded)) decoded = std::string(segment);
  return SanitizeFileName(decoded, default_name);
}

}  // namespace net

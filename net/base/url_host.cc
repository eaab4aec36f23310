/*
 * Splits URLs and brings the different spellings of a host to one text. ParseUrl cleans the input,
 * reads the scheme and takes one of three ways: schemes that are not special keep their remainder
 * unparsed, file URLs go to ParseFileUrlRest, and for the others the credentials, host and port
 * are separated in place. Hosts go through CanonicalizeHost, which chooses between bracketed IPv6,
 * IPv4 and a name. IsPlainHostName is a shortcut beside it that judges a host by its bytes, and
 * the two must agree on what is already canonical.
 */
#include "net/base/url_host.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "net/base/ip_address.h"

namespace net {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that IsHexDigit accepts; anything else is computed as if it were an
// upper-case letter.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Consulted after percent-decoding, so "%2F" cannot bring a slash into a host. Bytes from 0x80 up
// are not marked here; CanonicalizeHost tests for them itself.
constexpr auto kForbiddenHostBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[c] = true;
  table[0x7F] = true;
  for (char c : std::string_view("#%/:<>?@[\\]^|")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsForbiddenHostByte(unsigned char c) { return kForbiddenHostBytes[c]; }

// One part of an IPv4 host in the URL standard's forms: decimal, 0x-hex or 0-octal.
std::optional<uint64_t> ParseIPv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    // A bare "0x" reads as zero.
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (base == 16 && IsHexDigit(c)) {
      digit = HexValue(c);
    } else if (c >= '0' && c <= '9' && c - '0' < base) {
      // The comparison with the base keeps 8 and 9 out of octal: "010" gives 8, "09" gives
      // nothing.
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Pinned just above the largest IPv4 address after each digit, so a long run of digits cannot
    // wrap round to a small number.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays out of range
  }
  return value;
}

bool EndsInNumber(std::string_view host) {
  // The last label, ignoring one trailing dot.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ParseIPv4Number(last).has_value();
}

std::optional<std::string> ParseIPv4Host(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, as in EndsInNumber; an empty part anywhere else fails in
  // ParseIPv4Number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ParseIPv4Number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier ones leave, 5 minus the number of parts. "127.1"
  // has two parts, so the last must be below 2^24 and the result is 127.0.0.1. A single part may
  // take all 32 bits, hence the 64-bit shift.
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return IPAddress(static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                   static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address))
      .ToString();
}

bool IsSpecialScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

CanonicalHost CanonicalizeHost(std::string_view host) {
  // The kind starts as kBroken, so each early return of `result` without a kind set reports a
  // broken host.
  CanonicalHost result;
  if (host.empty()) return result;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return result;
    auto address = IPAddress::FromLiteral(host.substr(1, host.size() - 2));
    if (!address || !address->IsIPv6()) return result;
    result.text = "[" + address->ToString() + "]";
    result.kind = HostKind::kIPv6;
    return result;
  }
  std::string decoded;
  decoded.reserve(host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !IsHexDigit(host[i + 1]) || !IsHexDigit(host[i + 2])) return result;
      c = static_cast<char>(HexValue(host[i + 1]) * 16 + HexValue(host[i + 2]));
      i += 2;
    }
    auto byte = static_cast<unsigned char>(c);
    // Judges the decoded byte, and lower-casing follows, so "%41" ends as "a".
    if (byte >= 0x80 || IsForbiddenHostByte(byte)) return result;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    decoded.push_back(c);
  }
  // Tested on the decoded text, so digits written as percent-triplets still make an address.
  if (EndsInNumber(decoded)) {
    auto ipv4 = ParseIPv4Host(decoded);
    if (!ipv4) return result;
    result.text = *ipv4;
    result.kind = HostKind::kIPv4;
    return result;
  }
  result.text = std::move(decoded);
  result.kind = HostKind::kName;
  return result;
}

namespace {

#if defined(__x86_64__)

// The lanes of `v` that hold a byte a plain host name may not: anything but lower-case letters,
// digits, "-", "_" and ".".
[[gnu::always_inline]] inline int NotPlainHostLanes(__m128i v) {
  // A byte from `low` to `low + span`: its distance from `low` is at most `span`, unsigned.
  const auto within = [v](char low, char span) {
    // The subtraction wraps, so a byte below `low` gets a large distance and fails. From 'a' with
    // span 25, 'z' is at 25 and passes, while the byte just before 'a' is at 255.
    const __m128i distance = _mm_sub_epi8(v, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(distance, _mm_set1_epi8(span)), distance);
  };
  // "-" and "." are neighbours in ASCII, so one range of span 1 covers both.
  const __m128i plain = _mm_or_si128(_mm_or_si128(within('a', 25), within('0', 9)),
                                     _mm_or_si128(within('-', 1), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
  // Flips the sixteen mask bits, leaving a 1 for each offending lane.
  return _mm_movemask_epi8(plain) ^ 0xffff;
}

template <typename T>
[[gnu::always_inline]] inline uint64_t LoadBytes(const char* at) {
  T v;
  // A copy instead of a pointer cast, since `at` may be unaligned. The result is widened with
  // zeros so that two loads can be joined by a shift.
  std::memcpy(&v, at, sizeof(v));
  return v;
}

// Whether every byte of `text` (not empty) is one a plain host name holds, 16 at a time. Only the
// text's own bytes are read: a text of 16 or more ends with a block that overlaps the one before
// it, a shorter one is read as two halves that overlap.
inline bool OnlyPlainHostBytes(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n >= 16) {
    // The strict bound leaves the final block to the read after the loop: 32 bytes take blocks at
    // 0 and 16, 17 bytes take blocks at 0 and 1.
    for (size_t i = 0; i + 16 < n; i += 16)
      if (NotPlainHostLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) return false;
    return NotPlainHostLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) == 0;
  }
  if (n >= 8) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
    return NotPlainHostLanes(_mm_unpacklo_epi64(first, last)) == 0;
  }
  uint64_t word = 0;
  int lanes = 0;  // the lanes of `word` that hold the text's bytes
  if (n >= 4) {
    // Five bytes "abcde" are read as "abcd" and "bcde", which fills eight lanes.
    word = LoadBytes<uint32_t>(p) | LoadBytes<uint32_t>(p + n - 4) << 32;
    lanes = 0xff;
  } else if (n >= 2) {
    word = LoadBytes<uint16_t>(p) | LoadBytes<uint16_t>(p + n - 2) << 16;
    lanes = 0x0f;
  } else {
    // Exactly one byte is left here, as IsPlainHostName turns an empty host away before the call.
    word = static_cast<unsigned char>(p[0]);
    lanes = 0x01;
  }
  // The lanes above the text are zero, which is no plain byte, so without the mask every short
  // host would be refused.
  return (NotPlainHostLanes(_mm_cvtsi64_si128(static_cast<int64_t>(word))) & lanes) == 0;
}

#else

// The bytes of a plain host name: lower-case letters, digits, '-', '_' and '.'.
constexpr auto kPlainHostBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 'a'; c <= 'z'; ++c) bytes[c] = true;
  for (int c = '0'; c <= '9'; ++c) bytes[c] = true;
  bytes['-'] = bytes['_'] = bytes['.'] = true;
  return bytes;
}();

// Must accept the same bytes as NotPlainHostLanes, or the answer would depend on the processor.
inline bool OnlyPlainHostBytes(std::string_view text) {
  for (char c : text)
    if (!kPlainHostBytes[static_cast<unsigned char>(c)]) return false;
  return true;
}

#endif

}  // namespace

bool IsPlainHostName(std::string_view host) {
  if (host.empty() || host.front() == '.' || !OnlyPlainHostBytes(host)) return false;
  std::string_view last = host.size() > 1 && host.back() == '.' ? host.substr(0, host.size() - 1) : host;
  last = last.substr(last.rfind('.') + 1);  // npos + 1 is 0
  // A label that reads as a number starts with a digit, so this one test covers "12" and "0x10".
  // It also turns away "1b", which is a name but is left to CanonicalizeHost.
  return !last.empty() && !(last.front() >= '0' && last.front() <= '9');
}

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// A file URL has a host only when its path starts with exactly two slashes ("file://host/p"); three
// ("file:///p") give an empty host, as do one or none. "localhost" names this machine, so it is
// empty too. File URLs carry no credentials and no port.
std::optional<ParsedUrl> ParseFileUrlRest(std::string_view rest, ParsedUrl parsed) {
  if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/\\?#");
    std::string_view host = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (host.find('@') != std::string_view::npos) return std::nullopt;
    // A colon outside brackets would start a port.
    if (!host.empty() && host.front() != '[' && host.find(':') != std::string_view::npos) return std::nullopt;
    if (!host.empty()) {
      CanonicalHost canonical = CanonicalizeHost(host);
      if (canonical.kind == HostKind::kBroken) return std::nullopt;
      // Compared in canonical form, so "LOCALHOST" counts as well.
      if (canonical.text != "localhost") parsed.host = std::move(canonical.text);
    }
  }
  parsed.rest = (rest.empty() || !IsSlash(rest.front())) ? "/" + std::string(rest) : std::string(rest);
  return parsed;
}

}  // namespace

std::optional<ParsedUrl> ParseUrl(std::string_view url) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and newlines removed.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string input;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  ParsedUrl parsed;
  for (size_t i = 0; i < colon; ++i) {
    char c = input[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    parsed.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // A view into `input`, so whatever is kept in `parsed` has to be copied out.
  std::string_view rest = std::string_view(input).substr(colon + 1);
  if (!IsSpecialScheme(parsed.scheme)) {
    parsed.rest = std::string(rest);
    return parsed;
  }
  if (parsed.scheme == "file") return ParseFileUrlRest(rest, std::move(parsed));
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  parsed.rest = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  // The last "@" ends the credentials, so "u@x@h" has the host "h"; the credentials are dropped.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  size_t port_colon = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    // The colons inside an IPv6 literal separate no port, so a port is looked for only right after
    // the bracket.
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port_colon = close + 1;
    }
  } else {
    port_colon = authority.rfind(':');
  }
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  // "h:" is accepted and leaves the port absent.
  if (!port.empty()) {
    uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checked after each digit, so the value never passes 655359 and cannot overflow.
      if (value > 65535) return std::nullopt;
    }
    parsed.port = static_cast<uint16_t>(value);
  }
  CanonicalHost canonical = CanonicalizeHost(host);
  if (canonical.kind == HostKind::kBroken) return std::nullopt;
  parsed.host = std::move(canonical.text);
  return parsed;
}

}  // namespace net

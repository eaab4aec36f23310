/*
 * Converts DNS names between wire form and dotted text, and checks and compares them. Both
 * conversions report bad input as nullopt, and IsValidDnsDomain builds on the conversion to wire
 * form for its length and empty-label rules.
 */
#include "net/dns/dns_names.h"

#include "net/dns/dns_protocol.h"
#include "absl/strings/match.h"
#include "base/strings/string_util.h"

namespace net::dns {

std::optional<std::string> WireNameToDotted(BigEndianReader& reader, bool require_complete) {
  std::string result;
  size_t total = 0;
  while (true) {
    if (reader.remaining() == 0) {
      if (require_complete) return std::nullopt;
      return result;
    }
    // Catches compression pointers, whose top two bits are set. Length bytes from 64 to 191 pass
    // this test and are refused by the label size check below.
    if (reader.rest()[0] >= kLabelPointerMask) return std::nullopt;
    std::span<const uint8_t> label;
    if (!reader.ReadU8LengthPrefixed(&label) || label.size() > kMaxLabelLength) return std::nullopt;
    total += label.size() + (label.empty() ? 0 : 1);
    if (total > kMaxNameLength) return std::nullopt;
    if (label.empty()) return result;
    if (!result.empty()) result.push_back('.');
    result.append(AsText(label));
  }
}

std::optional<std::string> WireNameToDotted(std::span<const uint8_t> name, bool require_complete) {
  BigEndianReader reader(name);
  return WireNameToDotted(reader, require_complete);
}

std::optional<std::string> DottedNameToWire(std::string_view dotted) {
  if (dotted == "." ) dotted = {};
  std::string wire;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    size_t end = dot == std::string_view::npos ? dotted.size() : dot;
    size_t length = end - start;
    // "a..b" fails here on its empty middle label. "a." does not: after its dot, start equals the
    // size and the loop ends.
    if (length == 0 || length > kMaxLabelLength) return std::nullopt;
    wire.push_back(static_cast<char>(length));
    wire.append(dotted.substr(start, length));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  wire.push_back('\0');
  if (wire.size() > kMaxNameLength) return std::nullopt;
  return wire;
}

bool IsValidDnsDomain(std::string_view name) {
  auto wire = DottedNameToWire(name);
  // The root name converts to the single zero byte.
  if (!wire || wire->size() <= 1) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(base::AbslView(a), base::AbslView(b));
}

}  // namespace net::dns

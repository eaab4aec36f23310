/*
 * Converts between the text of an ICE candidate line and a candidate record. Reading splits the
 * line at spaces, takes eight fixed fields, then optional fields in a fixed order, then name/value
 * extensions, and stops at the first error with a report. Writing emits the fields in the same
 * order, so the two directions have to be changed together. Both use the same pair of type tables
 * and the same protocol names, since records hold other type words than SDP does.
 */
#include "rtc/sdp/candidate_lines.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"

namespace rtc {
namespace {

constexpr std::string_view kOneLineOnlyText = "Expect one line only";
constexpr std::string_view kRawCandidateSuffix = ":<candidate-str>";
constexpr std::string_view kInvalidPortText = "Invalid port number.";
constexpr std::string_view kUnsupportedTransportText = "Unsupported transport type.";
constexpr std::string_view kUnsupportedTypeText = "Unsupported candidate type.";
constexpr std::string_view kInvalidTcpTypeText = "Invalid TCP candidate type.";
constexpr std::string_view kNonTcpText = "Invalid non-TCP candidate";
// Pins the message lengths, so an accidental change to a text fails to compile.
static_assert(kOneLineOnlyText.size() == 20 && kRawCandidateSuffix.size() == 16 && kInvalidPortText.size() == 20);
static_assert(kUnsupportedTransportText.size() == 27 && kUnsupportedTypeText.size() == 27);
static_assert(kInvalidTcpTypeText.size() == 27 && kNonTcpText.size() == 25);

constexpr uint16_t kMaxNetworkCost = 999;

// Translates the SDP type word into the word that records use: "host" becomes "local" and "srflx"
// becomes "stun", while "prflx" and "relay" read the same on both sides. InternalTypeToSdp() is
// the inverse, so a new type needs an entry in both.
std::optional<std::string_view> SdpTypeToInternal(std::string_view type) {
  if (type == kCandidateHost) return kLocalPortType;
  if (type == kCandidateSrflx) return kStunPortType;
  if (type == kCandidatePrflx) return kPrflxPortType;
  if (type == kCandidateRelay) return kRelayPortType;
  return std::nullopt;
}

std::optional<std::string_view> InternalTypeToSdp(std::string_view type) {
  if (type == kLocalPortType) return kCandidateHost;
  if (type == kStunPortType) return kCandidateSrflx;
  if (type == kPrflxPortType) return kCandidatePrflx;
  if (type == kRelayPortType) return kCandidateRelay;
  return std::nullopt;
}

// Reads into 32 bits before narrowing, so that 70000 is reported as an invalid port instead of
// wrapping to 4464. Port 0 is accepted, and `*port` is written on success alone.
bool ReadPort(std::string_view line, std::string_view text, uint16_t* port, SdpErrorReport* error) {
  int32_t value = 0;
  if (!GetValueFromString(line, text, &value, error)) return false;
  if (value < 0 || value > 65535) return ParseFailed(line, std::string(kInvalidPortText), error);
  *port = static_cast<uint16_t>(value);
  return true;
}

// Text that is not an IP literal is kept as a host name with no lookup, so a name never makes the
// parse fail here.
EndpointAddress MakeAddress(std::string_view host, uint16_t port) {
  EndpointAddress address;
  if (std::optional<net::IPAddress> ip = net::IPAddress::FromLiteral(host)) {
    address.ip = *ip;
  } else {
    address.hostname = std::string(host);
  }
  address.port = port;
  return address;
}

}  // namespace

std::optional<CandidateProtocol> StringToCandidateProtocol(std::string_view name) {
  std::string lower(name);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "udp") return CandidateProtocol::kUdp;
  if (lower == "tcp") return CandidateProtocol::kTcp;
  if (lower == "tls") return CandidateProtocol::kTls;
  return std::nullopt;
}

std::string_view CandidateProtocolName(CandidateProtocol protocol) {
  switch (protocol) {
    case CandidateProtocol::kUdp: return "udp";
    case CandidateProtocol::kTcp: return "tcp";
    case CandidateProtocol::kTls: return "tls";
  }
  return "udp";
}

// Fields are collected in a local record that is moved to `candidate` as the last step, which is
// what keeps the caller's record unchanged on failure. `raw` affects just the error text for a
// missing attribute; either form may come with or without "a=".
bool ParseCandidateLine(std::string_view text, IceCandidateRecord* candidate, SdpErrorReport* error, bool raw) {
  // 1. One line only.
  std::string_view line = text;
  size_t feed = text.find('\n');
  if (feed != std::string_view::npos) {
    // A line feed is allowed as the very last character. For "x\n" the feed is at 1 and 1 + 1
    // equals the size 2, so parsing goes on; anything after the feed is an error.
    if (feed + 1 < text.size()) return ParseFailed(text, std::string(kOneLineOnlyText), error);
    line = text.substr(0, feed);
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // 2, 3. The attribute, with or without a=.
  std::string_view attribute_line = line;
  if (attribute_line.substr(0, 2) == "a=") attribute_line.remove_prefix(2);
  size_t colon = attribute_line.find(':');
  if (colon == std::string_view::npos || attribute_line.substr(0, colon) != kAttributeCandidate) {
    if (raw) {
      return ParseFailed(line, absl::StrCat(base::AbslView(kExpectLineText), base::AbslView(kAttributeCandidate),
                                            base::AbslView(kRawCandidateSuffix)),
                         error);
    }
    return ParseFailedExpectLine(line, 0, kLineTypeAttribute, kAttributeCandidate, error);
  }
  // 4.
  std::vector<std::string_view> fields = base::SplitStringView(attribute_line.substr(colon + 1), ' ');
  // Indices 0 to 7 are foundation, component, protocol, priority, host, port, the word "typ" and
  // the type. The size test has to come first, as it guards these indexed reads.
  if (fields.size() < 8 || fields[6] != "typ") return ParseFailedExpectMinFieldNum(line, 8, error);
  // 5, 6.
  IceCandidateRecord parsed;
  parsed.foundation = std::string(fields[0]);
  if (!GetValueFromString(line, fields[1], &parsed.component, error)) return false;
  if (!GetValueFromString(line, fields[3], &parsed.priority, error)) return false;
  uint16_t port = 0;
  if (!ReadPort(line, fields[5], &port, error)) return false;
  parsed.address = MakeAddress(fields[4], port);
  // 7.
  std::optional<CandidateProtocol> protocol = StringToCandidateProtocol(fields[2]);
  if (!protocol) return ParseFailed(line, std::string(kUnsupportedTransportText), error);
  // TLS counts as TCP-based, so it may carry a tcptype too.
  const bool tcp = *protocol != CandidateProtocol::kUdp;
  // Stores the lower-case name whatever case the line used, so "UDP" is kept as "udp".
  parsed.protocol = std::string(CandidateProtocolName(*protocol));
  // 8.
  std::optional<std::string_view> type = SdpTypeToInternal(fields[7]);
  if (!type) return ParseFailed(line, std::string(kUnsupportedTypeText), error);
  parsed.type = std::string(*type);
  // 9, 10.
  size_t position = 8;
  std::string related_host;
  bool has_related = false;
  // The optional fields are matched by position: raddr, then rport, then tcptype, each moving
  // `position` on when present. With raddr and rport it goes from 8 to 10 to 12, and tcptype is
  // looked for at 12. Without raddr, rport is looked for at 8.
  if (fields.size() >= 10 && fields[8] == "raddr") {
    related_host = std::string(fields[9]);
    has_related = true;
    position = 10;
  }
  uint16_t related_port = 0;
  if (fields.size() >= position + 2 && fields[position] == "rport") {
    if (!ReadPort(line, fields[position + 1], &related_port, error)) return false;
    has_related = true;
    position += 2;
  }
  // 11.
  std::string tcptype = tcp ? std::string(kTcpCandidatePassive) : std::string();
  // A TCP-based candidate that names no tcptype keeps "passive" from the line above, and a UDP one
  // keeps an empty text.
  if (fields.size() >= position + 2 && fields[position] == "tcptype") {
    std::string_view value = fields[position + 1];
    // The value is checked before the protocol, so an unknown tcptype on a UDP line is reported as
    // an invalid type, and a known one as belonging to a non-TCP candidate.
    if (value != kTcpCandidateActive && value != kTcpCandidatePassive && value != kTcpCandidateSimultaneousOpen) {
      return ParseFailed(line, std::string(kInvalidTcpTypeText), error);
    }
    if (!tcp) return ParseFailed(line, std::string(kNonTcpText), error);
    tcptype = std::string(value);
    position += 2;
  }
  // 12. Extensions in name/value pairs; a name without a value ends them.
  for (; position + 1 < fields.size(); position += 2) {
    // An unknown name is skipped together with its value, so new extensions do not break parsing.
    // When a name is repeated, the last value stays.
    std::string_view name = fields[position];
    std::string_view value = fields[position + 1];
    if (name == "generation") {
      if (!GetValueFromString(line, value, &parsed.generation, error)) return false;
    } else if (name == "ufrag") {
      parsed.username = std::string(value);
    } else if (name == "pwd") {
      parsed.password = std::string(value);
    } else if (name == "network-id") {
      if (!GetValueFromString(line, value, &parsed.network_id, error)) return false;
    } else if (name == "network-cost") {
      if (!GetValueFromString(line, value, &parsed.network_cost, error)) return false;
      // Larger costs are capped rather than refused: 5000 becomes 999.
      parsed.network_cost = std::min(parsed.network_cost, kMaxNetworkCost);
    }
  }
  // 13.
  if (has_related) parsed.related_address = MakeAddress(related_host, related_port);
  parsed.tcptype = tcptype;
  *candidate = std::move(parsed);
  return true;
}

// Appends to `out` and leaves what it already holds, so a caller can build a description piece by
// piece.
void WriteCandidateLines(const std::vector<IceCandidateRecord>& candidates, bool include_ufrag, std::string* out) {
  if (!out) return;
  for (const IceCandidateRecord& candidate : candidates) {
    std::optional<std::string_view> type = InternalTypeToSdp(candidate.type);
    if (!type) continue;
    std::string line = absl::StrCat("a=", base::AbslView(kAttributeCandidate), ":", candidate.foundation, " ",
                                    candidate.component, " ", candidate.protocol, " ", candidate.priority, " ",
                                    candidate.address.HostText(), " ", candidate.address.port, " typ ",
                                    base::AbslView(*type), " ");
    // The related address and port are written as a pair, in the order in which the parser looks
    // for them.
    if (!candidate.related_address.IsNil()) {
      absl::StrAppend(&line, "raddr ", candidate.related_address.HostText(), " rport ",
                      candidate.related_address.port, " ");
    }
    // TCP-based protocols carry their TCP type too, so that the line reads back as it was.
    std::optional<CandidateProtocol> protocol = StringToCandidateProtocol(candidate.protocol);
    if (protocol && *protocol != CandidateProtocol::kUdp && !candidate.tcptype.empty()) {
      absl::StrAppend(&line, "tcptype ", candidate.tcptype, " ");
    }
    absl::StrAppend(&line, "generation ", candidate.generation);
    if (include_ufrag && !candidate.username.empty()) absl::StrAppend(&line, " ufrag ", candidate.username);
    // An id or a cost of zero is left out of the line, unlike the generation, which is written
    // even when it is 0.
    if (candidate.network_id != 0) absl::StrAppend(&line, " network-id ", candidate.network_id);
    if (candidate.network_cost != 0) absl::StrAppend(&line, " network-cost ", candidate.network_cost);
    absl::StrAppend(out, line, kSdpLineBreak);
  }
}

// Builds the full line, then cuts two characters from the front and two from the end, hence the
// size minus 4. A candidate of unknown type yields no line, so `out` becomes empty and the result
// is false.
bool IceCandidateToSdpLine(const SdpIceCandidate& candidate, std::string* out) {
  if (!out) return false;
  std::string text;
  WriteCandidateLines({candidate.candidate()}, /*include_ufrag=*/true, &text);
  // Without the a= prefix and the line break, as signalling carries a candidate alone.
  if (text.size() >= 4) text = text.substr(2, text.size() - 4);
  *out = std::move(text);
  return !out->empty();
}

}  // namespace rtc

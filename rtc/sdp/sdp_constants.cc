/*
 * Answers yes-or-no questions about protocol names, payload types and parameter names, and looks
 * up digest lengths by hash name. All text comparisons are exact and case-sensitive, and nothing
 * here keeps state.
 */
#include "rtc/sdp/sdp_constants.h"

#include <array>

namespace rtc {
namespace {

// Shortens `text` in place only on a match. substr clamps its length, so a text shorter than the
// prefix simply compares unequal.
bool ConsumePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

bool IsRtpProtocol(std::string_view protocol) {
  // At most one prefix is removed, as the second is tried only when the first is absent.
  if (!ConsumePrefix(protocol, "UDP/TLS/")) ConsumePrefix(protocol, "TCP/DTLS/");
  return protocol == "RTP/AVP" || protocol == "RTP/AVPF" || protocol == "RTP/SAVP" ||
         protocol == "RTP/SAVPF";
}

bool IsDtlsSctpProtocol(std::string_view protocol) {
  return protocol == "UDP/DTLS/SCTP" || protocol == "TCP/DTLS/SCTP" || protocol == "DTLS/SCTP";
}

bool IsValidRtpPayloadType(int64_t payload_type) { return payload_type >= 0 && payload_type <= 127; }

bool IsFmtpParameter(std::string_view name) { return name != kAttributePtime && name != kAttributeMaxPtime; }

// "sha-256" gives 32, while "SHA-256" gives no value, so callers must lower the case first.
std::optional<size_t> FingerprintDigestLength(std::string_view name) {
  struct Entry {
    std::string_view name;
    size_t length;
  };
  static constexpr std::array<Entry, 7> kHashes = {{{"md2", 16}, {"md5", 16}, {"sha-1", 20},
                                                    {"sha-224", 28}, {"sha-256", 32},
                                                    {"sha-384", 48}, {"sha-512", 64}}};
  for (const Entry& entry : kHashes) {
    if (entry.name == name) return entry.length;
  }
  return std::nullopt;
}

}  // namespace rtc

/*
 * Checks protocol names and payload types, reads bounded decimal numbers, and converts certificate
 * fingerprints between text and bytes. The three number readers share one digit loop and differ
 * only in the limit they pass and in sign handling. Failures come back as an empty optional or a
 * null pointer, without a reason.
 */
#include "rtc/sdp/sdp_format.h"

#include <cctype>
#include <limits>

namespace rtc {
namespace {

constexpr std::string_view kRtpProfiles[] = {"RTP/AVP", "RTP/AVPF", "RTP/SAVP", "RTP/SAVPF"};
constexpr std::string_view kRtpPrefixes[] = {"", "UDP/TLS/", "TCP/DTLS/"};
constexpr std::string_view kSctpProtocols[] = {"UDP/DTLS/SCTP", "TCP/DTLS/SCTP", "DTLS/SCTP"};

struct HashFunction {
  std::string_view name;
  size_t digest_size;
};
constexpr HashFunction kHashFunctions[] = {{"md2", 16},     {"md5", 16},     {"sha-1", 20},  {"sha-224", 28},
                                           {"sha-256", 32}, {"sha-384", 48}, {"sha-512", 64}};

// Digits only; false for an empty text or one beyond `limit`.
bool ReadDigits(std::string_view text, uint64_t limit, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps `value` within the limit before the next multiplication, so
    // with the 32-bit-sized limits used here the 64-bit sum cannot wrap, however long the text is.
    if (value > limit) return false;
  }
  *out = value;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsRtpProtocol(std::string_view protocol) {
  for (std::string_view prefix : kRtpPrefixes) {
    // The empty prefix matches any text, which is how bare profiles are tested. Past this check
    // the text is at least as long as the prefix, so the substr below cannot throw.
    if (protocol.substr(0, prefix.size()) != prefix) continue;
    for (std::string_view profile : kRtpProfiles)
      if (protocol.substr(prefix.size()) == profile) return true;
  }
  return false;
}

bool IsDtlsSctpProtocol(std::string_view protocol) {
  for (std::string_view sctp : kSctpProtocols)
    if (protocol == sctp) return true;
  return false;
}

bool IsValidRtpPayloadType(int32_t payload_type) { return payload_type >= 0 && payload_type <= 127; }

std::optional<int32_t> ReadDecimalInt32(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  uint64_t value = 0;
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not. A lone
  // "-" leaves no digits and fails, as does a leading "+".
  const uint64_t limit = negative ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max();
  if (!ReadDigits(text, limit, &value)) return std::nullopt;
  // The negation is done in 64 bits because 2147483648 does not fit int32_t before its sign is
  // applied.
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
}

std::optional<uint32_t> ReadDecimalUint32(std::string_view text) {
  uint64_t value = 0;
  if (!ReadDigits(text, std::numeric_limits<uint32_t>::max(), &value)) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<uint16_t> ReadDecimalUint16(std::string_view text) {
  uint64_t value = 0;
  if (!ReadDigits(text, std::numeric_limits<uint16_t>::max(), &value)) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool IsFmtpParameter(std::string_view name) { return name != "ptime" && name != "maxptime"; }

std::unique_ptr<CertificateFingerprint> MakeCertificateFingerprint(std::string_view algorithm,
                                                                   std::string_view text) {
  std::string name(algorithm);
  // Any letter case is accepted and the lower-case name is stored. The cast to unsigned char is
  // needed because std::tolower is undefined for negative values other than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const HashFunction* hash = nullptr;
  for (const HashFunction& candidate : kHashFunctions)
    if (candidate.name == name) hash = &candidate;
  if (!hash) return nullptr;
  // Pairs with one colon between them: 3n - 1 characters.
  if (text.size() != hash->digest_size * 3 - 1) return nullptr;
  auto fingerprint = std::make_unique<CertificateFingerprint>();
  fingerprint->algorithm = name;
  for (size_t i = 0; i < hash->digest_size; ++i) {
    int high = HexDigit(text[i * 3]), low = HexDigit(text[i * 3 + 1]);
    if (high < 0 || low < 0) return nullptr;
    // No colon follows the last pair, and for it the index i * 3 + 2 would equal the text's size.
    if (i + 1 < hash->digest_size && text[i * 3 + 2] != ':') return nullptr;
    fingerprint->digest.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return fingerprint;
}

// Writes upper-case pairs, so bytes 10 and 171 become "0A:AB". An empty digest gives an empty
// text.
std::string FingerprintToRfc8122Text(const CertificateFingerprint& fingerprint) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < fingerprint.digest.size(); ++i) {
    if (i) text += ':';
    text += kHex[fingerprint.digest[i] >> 4];
    text += kHex[fingerprint.digest[i] & 0xf];
  }
  return text;
}

}  // namespace rtc

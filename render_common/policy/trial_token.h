// Trial tokens: a site's signed permission to switch on an experimental engine feature for its
// pages. The text is the Base64 of {version (2 or 3), 64-byte Ed25519 signature, 4-byte big-endian
// payload length n, n bytes of JSON}; the signature covers the version byte, the length and the
// payload. The JSON object's keys:
//
//   "source"        string, required        the origin the token is for (not opaque)
//   "allSubhosts"   bool, optional          also matches subdomains of the origin's host
//   "trialId"       string, required        the trial's name, not empty
//   "endsAt"        integer >= 1, required  expiry, seconds since 1970-01-01 UTC
//   "crossContext"  bool, optional, v3      the token is for use by foreign origins
//   "scope"         string, optional, v3    "" (none) or "narrow" (the restricted usage)
//
// Outcomes are status codes, never exceptions.
#ifndef BRONTILE_RENDER_COMMON_POLICY_TRIAL_TOKEN_H_
#define BRONTILE_RENDER_COMMON_POLICY_TRIAL_TOKEN_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/base/origin.h"

namespace render_common {

enum TrialTokenStatus : int32_t {
  kTrialTokenSuccess = 0,
  kTrialTokenNotSupported = 1,
  kTrialTokenInsecure = 2,
  kTrialTokenExpired = 3,
  kTrialTokenWrongOrigin = 4,
  kTrialTokenInvalidSignature = 5,
  kTrialTokenMalformed = 6,
  kTrialTokenWrongVersion = 7,
  kTrialTokenForeignOriginNotAllowed = 8,
  kTrialTokenFeatureDisabled = 9,
  kTrialTokenDisabled = 10,
  kTrialTokenUnknownTrial = 11,
};

inline constexpr size_t kMaxTrialTokenTextLength = 6144;
inline constexpr size_t kMaxTrialTokenPayloadLength = 4096;
inline constexpr size_t kTrialTokenSignatureSize = 64;
inline constexpr size_t kTrialTokenPublicKeySize = 32;
inline constexpr size_t kTrialTokenHeaderSize = 69;
inline constexpr int kTrialTokenJsonNesting = 200;

inline constexpr std::string_view kTrialKeyOrigin = "source";
inline constexpr std::string_view kTrialKeySubdomains = "allSubhosts";
inline constexpr std::string_view kTrialKeyFeature = "trialId";
inline constexpr std::string_view kTrialKeyExpiry = "endsAt";
inline constexpr std::string_view kTrialKeyForeignOrigin = "crossContext";
inline constexpr std::string_view kTrialKeyUsage = "scope";
inline constexpr std::string_view kTrialUsageRestricted = "narrow";

struct TrialToken {
  net::Origin origin;
  bool match_subdomains = false;
  std::string feature_name;
  // Microseconds since 1601-01-01 UTC.
  int64_t expiry_time = 0;
  // The 64 signature bytes, kept for the policy's checks.
  std::string signature;
  bool is_foreign_origin = false;
  // 0 none, 1 the restricted usage.
  int32_t usage_restriction = 0;
};

using TrialPublicKey = std::span<const uint8_t, kTrialTokenPublicKeySize>;

// Checks the text's form and its signature against `key`; on success the payload, signature and
// version are stored.
int32_t DecodeTrialToken(std::string_view text, TrialPublicKey key, std::string* payload, std::string* signature,
                         uint8_t* version);
// Null for a payload that is not a well-formed token of `version`.
std::unique_ptr<TrialToken> ParseTrialTokenPayload(std::string_view payload, uint8_t version);
std::unique_ptr<TrialToken> ParseTrialToken(std::string_view text, TrialPublicKey key, int32_t* status);
bool TrialTokenMatchesOrigin(const TrialToken& token, const net::Origin& origin);

// The engine's trials, by name, as the embedder registers them at start-up (a lock guards the list).
struct TrialDescription {
  std::string name;
  bool allows_foreign_origin = false;
  bool allows_insecure = false;
  // A foreign-origin token of this trial matches every origin.
  bool foreign_tokens_match_any_origin = false;
};
void RegisterTrial(TrialDescription trial);
void ClearRegisteredTrials();
bool IsKnownTrial(std::string_view name);
bool TrialAllowsForeignOrigin(std::string_view name);
bool TrialAllowsInsecure(std::string_view name);
bool TrialMatchesAnyForeignOrigin(std::string_view name);

// Strict standard Base64 (padded, no white space); nothing for anything else.
bool DecodeTrialTokenBase64(std::string_view text, std::string* out);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_POLICY_TRIAL_TOKEN_H_

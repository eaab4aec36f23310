/*
 * Turns a token's text into a TrialToken and keeps the process-wide list of registered trials.
 * ParseTrialToken runs two stages: DecodeTrialToken checks the envelope and its signature, and
 * only then does ParseTrialTokenPayload read the JSON. Parsing does not compare the origin with a
 * document, the expiry with a clock or the name with the registered trials; callers do that
 * afterwards. The list sits behind one lock, and TrialTokenMatchesOrigin consults it for
 * foreign-origin tokens.
 */
#include "render_common/policy/trial_token.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/strings/base64.h"
#include "render_common/epoch_time.h"

namespace render_common {
namespace {

// Ed25519 signs the message itself, so the digest argument stays null and the one-shot
// EVP_DigestVerify is used. Only a result of 1 counts as verified, because OpenSSL's other results
// mean a mismatch or an error.
bool VerifyEd25519(std::span<const uint8_t> message, std::span<const uint8_t> signature, TrialPublicKey key) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  // Reached on failure as well, and EVP_MD_CTX_free accepts the null left by a failed allocation.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// Seconds to microseconds since 1601, saturating.
int64_t ExpiryToTime(int64_t seconds) {
  constexpr int64_t kScale = 1000000;
  int64_t us;
  // Testing against the quotient keeps the product from overflowing: up to 9223372036854 seconds
  // are multiplied, and anything larger becomes the maximum. Negative input is not guarded here;
  // the caller has already refused values below 1.
  if (seconds > std::numeric_limits<int64_t>::max() / kScale)
    us = std::numeric_limits<int64_t>::max();
  else
    us = seconds * kScale;
  return ShiftUnixMicrosTo1601(us);
}

// Gives null for an absent key, which lets callers tell an optional key that is missing from one
// of the wrong type. The value must be an object.
const Json::Value* Member(const Json::Value& object, std::string_view key) {
  return object.find(key.data(), key.data() + key.size());
}

bool IsHostOrSubdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The character before the suffix must be a dot. For the domain example.com, a.example.com has
  // '.' at index 13 - 11 - 1 = 1 and matches, while badexample.com has 'd' at index 2 and does
  // not.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Allocated once and never destroyed, like the list below, so both stay usable while other static
// objects are torn down at exit.
std::mutex& TrialsLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Hold TrialsLock for as long as the returned reference is in use.
std::vector<TrialDescription>& Trials() {
  static auto* trials = new std::vector<TrialDescription>();
  return *trials;
}
// Runs `test` on the trial of that name with the lock held; an unregistered name gives false. The
// mutex is not recursive, so `test` must not call back into the functions that take it.
template <typename F>
bool WithTrial(std::string_view name, F test) {
  std::lock_guard<std::mutex> hold(TrialsLock());
  for (const TrialDescription& trial : Trials())
    if (trial.name == name) return test(trial);
  return false;
}

}  // namespace

// `out` is written only on success.
bool DecodeTrialTokenBase64(std::string_view text, std::string* out) {
  std::optional<std::string> bytes = base::Base64Decode(text);
  if (!bytes) return false;
  *out = std::move(*bytes);
  return true;
}

// The outputs are written only after the signature has verified, so on any other status they keep
// what they held. The status tells a bad form (6) from a bad version (7) and a bad signature (5).
int32_t DecodeTrialToken(std::string_view text, TrialPublicKey key, std::string* payload, std::string* signature,
                         uint8_t* version) {
  if (text.empty() || text.size() > kMaxTrialTokenTextLength) return kTrialTokenMalformed;
  std::string bytes;
  if (!DecodeTrialTokenBase64(text, &bytes) || bytes.empty()) return kTrialTokenMalformed;
  // The version is judged before the size, so a short text with another version byte reports the
  // wrong version rather than a malformed token.
  const uint8_t token_version = static_cast<uint8_t>(bytes[0]);
  if (token_version != 2 && token_version != 3) return kTrialTokenWrongVersion;
  // This must precede the length comparison: it keeps bytes 65 to 68 readable and the unsigned
  // subtraction from wrapping.
  if (bytes.size() < kTrialTokenHeaderSize) return kTrialTokenMalformed;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t length = (uint32_t{data[65]} << 24) | (uint32_t{data[66]} << 16) | (uint32_t{data[67]} << 8) | data[68];
  // The length must match exactly, so trailing bytes are refused as well as missing ones. A
  // payload of 100 bytes needs 169 bytes in all.
  if (bytes.size() - kTrialTokenHeaderSize != length) return kTrialTokenMalformed;
  // The signed message is the version byte followed by everything after the signature. The
  // signature lies between the two, so they are joined in a new buffer: for a 100-byte payload, 1
  // + 4 + 100 = 105 bytes.
  std::vector<uint8_t> message;
  message.reserve(1 + bytes.size() - 65);
  message.push_back(token_version);
  message.insert(message.end(), data + 65, data + bytes.size());
  if (!VerifyEd25519(message, std::span<const uint8_t>(data + 1, kTrialTokenSignatureSize), key))
    return kTrialTokenInvalidSignature;
  *version = token_version;
  payload->assign(bytes, kTrialTokenHeaderSize);
  signature->assign(bytes, 1, kTrialTokenSignatureSize);
  return kTrialTokenSuccess;
}

// Verifies no signature; ParseTrialToken passes only payloads that DecodeTrialToken has accepted.
// A key of the wrong type makes the whole payload fail, even when the key is optional.
std::unique_ptr<TrialToken> ParseTrialTokenPayload(std::string_view payload, uint8_t version) {
  if (payload.size() > kMaxTrialTokenPayloadLength) return nullptr;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Set after strictMode, which fills in a stack limit of its own and would overwrite this one.
  builder.settings_["stackLimit"] = kTrialTokenJsonNesting;
  Json::Value root;
  if (!base::ParseJsonText(builder, payload, &root) || !root.isObject()) return nullptr;

  auto token = std::make_unique<TrialToken>();
  const Json::Value* origin = Member(root, kTrialKeyOrigin);
  if (!origin || !origin->isString()) return nullptr;
  token->origin = net::Origin::Create(origin->asString());
  if (token->origin.opaque()) return nullptr;
  if (const Json::Value* subdomains = Member(root, kTrialKeySubdomains)) {
    if (!subdomains->isBool()) return nullptr;
    token->match_subdomains = subdomains->asBool();
  }
  const Json::Value* feature = Member(root, kTrialKeyFeature);
  if (!feature || !feature->isString() || feature->asString().empty()) return nullptr;
  token->feature_name = feature->asString();
  const Json::Value* expiry = Member(root, kTrialKeyExpiry);
  // An integer literal: a real with an integral value is no integer here.
  if (!expiry || (expiry->type() != Json::intValue && expiry->type() != Json::uintValue) || !expiry->isInt64())
    return nullptr;
  // isInt64 has already excluded unsigned literals above the int64 range, so this conversion
  // cannot fail.
  const int64_t expiry_seconds = expiry->asInt64();
  if (expiry_seconds < 1) return nullptr;
  // In a version 2 payload these two keys are not looked at, whatever their type, and the token
  // keeps the defaults.
  if (version == 3) {
    if (const Json::Value* foreign = Member(root, kTrialKeyForeignOrigin)) {
      if (!foreign->isBool()) return nullptr;
      token->is_foreign_origin = foreign->asBool();
    }
    if (const Json::Value* usage = Member(root, kTrialKeyUsage)) {
      if (!usage->isString()) return nullptr;
      const std::string text = usage->asString();
      if (text == kTrialUsageRestricted)
        token->usage_restriction = 1;
      else if (!text.empty())
        return nullptr;
    }
  }
  token->expiry_time = ExpiryToTime(expiry_seconds);
  return token;
}

// Returns a token exactly when `status` is success. A payload that fails after its signature
// verified is reported as malformed.
std::unique_ptr<TrialToken> ParseTrialToken(std::string_view text, TrialPublicKey key, int32_t* status) {
  std::string payload, signature;
  uint8_t version = 0;
  *status = DecodeTrialToken(text, key, &payload, &signature, &version);
  if (*status != kTrialTokenSuccess) return nullptr;
  std::unique_ptr<TrialToken> token = ParseTrialTokenPayload(payload, version);
  if (!token) {
    *status = kTrialTokenMalformed;
    return nullptr;
  }
  token->signature = std::move(signature);
  *status = kTrialTokenSuccess;
  return token;
}

// Tried in order: the trial's match-any rule for foreign-origin tokens, the subdomain rule, then
// plain same-origin.
bool TrialTokenMatchesOrigin(const TrialToken& token, const net::Origin& origin) {
  if (token.is_foreign_origin && TrialMatchesAnyForeignOrigin(token.feature_name)) return true;
  if (token.match_subdomains) {
    // An opaque origin keeps no scheme or host of what it came from here: it matches nothing.
    if (origin.opaque() || token.origin.scheme() != origin.scheme()) return false;
    return IsHostOrSubdomain(origin.host(), token.origin.host()) && token.origin.port() == origin.port();
  }
  return token.origin.IsSameOriginWith(origin);
}

// A second registration under the same name replaces the first, so names stay unique and WithTrial
// can stop at its first match.
void RegisterTrial(TrialDescription trial) {
  std::lock_guard<std::mutex> hold(TrialsLock());
  std::vector<TrialDescription>& trials = Trials();
  auto it = std::find_if(trials.begin(), trials.end(), [&](const auto& t) { return t.name == trial.name; });
  if (it != trials.end())
    *it = std::move(trial);
  else
    trials.push_back(std::move(trial));
}

void ClearRegisteredTrials() {
  std::lock_guard<std::mutex> hold(TrialsLock());
  Trials().clear();
}

// The flag lookups below answer false both for an unknown trial and for a known one without the
// flag; this one tells the two apart.
bool IsKnownTrial(std::string_view name) {
  return WithTrial(name, [](const TrialDescription&) { return true; });
}
bool TrialAllowsForeignOrigin(std::string_view name) {
  return WithTrial(name, [](const TrialDescription& t) { return t.allows_foreign_origin; });
}
bool TrialAllowsInsecure(std::string_view name) {
  return WithTrial(name, [](const TrialDescription& t) { return t.allows_insecure; });
}
bool TrialMatchesAnyForeignOrigin(std::string_view name) {
  return WithTrial(name, [](const TrialDescription& t) { return t.foreign_tokens_match_any_origin; });
}

}  // namespace render_common

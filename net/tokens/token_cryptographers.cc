/*
 * Wraps a TokenClient for three uses: issuing a batch of tokens, redeeming one, and issuing then
 * at once redeeming a single token over a message. Each wrapper owns the client that Initialize
 * sets and passes it raw bytes, while callers see base64 text. For issuing, the order is
 * Initialize, AddKey, begin, then confirm on the same object, because the client keeps the pending
 * request between the last two. Failures come back as false, null or nothing, without a reason.
 */
#include "net/tokens/token_cryptographers.h"

#include <algorithm>

#include "net/tokens/cbor_writer.h"
#include "base/strings/base64.h"

namespace net {

// The infinite time is tested first and maps to the largest value instead of going through the
// arithmetic. Parts of a second are cut off: 1,999,999 microseconds after the 1970 offset gives 1,
// and the offset itself gives 0.
std::optional<uint64_t> TokenUnixSeconds(base::Time time) {
  if (time == kInfiniteTokenTime) return UINT64_MAX;
  const int64_t us = time.ToInternalValue();
  // Ruling out earlier times keeps the difference below from being negative; cast to unsigned, a
  // negative one would become a huge number of seconds.
  if (us < base::Time::kTimeTToMicrosecondsOffset) return std::nullopt;
  return static_cast<uint64_t>(us - base::Time::kTimeTToMicrosecondsOffset) / 1000000;
}

std::optional<std::string> RedemptionClientData(base::Time now, const SuitableTokenOrigin& top_level) {
  std::optional<uint64_t> seconds = TokenUnixSeconds(now);
  if (!seconds) return std::nullopt;
  CborWriter writer(16);
  // The declared size has to match the two key and value pairs written below. The 15-byte time key
  // goes before the 16-byte origin key.
  writer.StartMap(2);
  writer.Text(kClientDataTimeKey);
  writer.Unsigned(*seconds);
  writer.Text(kClientDataOriginKey);
  writer.Text(top_level.Serialize());
  writer.EndMap();
  return writer.Finish();
}

IssuanceCryptographer::IssuanceCryptographer() = default;
IssuanceCryptographer::~IssuanceCryptographer() = default;

bool IssuanceCryptographer::Initialize(TokenProtocolVersion version, int batch_size) {
  // Tested before the cast to size_t, where -1 would turn into a huge value and be clamped to a
  // full batch of 100. A batch size of 250 becomes 100, and 10 stays 10.
  if (batch_size <= 0) return false;
  // An issuer may want larger batches than one exchange carries: the client holds the most one
  // exchange asks for.
  return Initialize(CreateTokenClient(version, std::min<size_t>(static_cast<size_t>(batch_size), kMaxTokenClientBatch)));
}

bool IssuanceCryptographer::Initialize(std::unique_ptr<TokenClient> client) {
  client_ = std::move(client);
  return client_ != nullptr;
}

bool IssuanceCryptographer::AddKey(std::string_view key) {
  if (!client_) return false;
  std::optional<uint32_t> index = client_->AddKey(key);
  if (!index) return false;
  // Recorded after the client has accepted the key, so that ConfirmIssuance can turn the index of
  // an issued batch back into key bytes. A second key with the same index replaces the first.
  keys_.insert_or_assign(*index, std::string(key));
  return true;
}

std::optional<std::string> IssuanceCryptographer::BeginIssuance(size_t count) {
  if (!client_) return std::nullopt;
  std::optional<std::string> request = client_->BeginIssuance(count);
  if (!request) return std::nullopt;
  return base::Base64Encode(*request);
}

std::unique_ptr<UnblindedTokens> IssuanceCryptographer::ConfirmIssuance(std::string_view response_base64) {
  if (!client_) return nullptr;
  std::optional<std::string> response = base::Base64Decode(response_base64);
  // Text that is not base64 ends here, before FinishIssuance, so the pending request is not used
  // up.
  if (!response) return nullptr;
  std::optional<TokenClient::Issued> issued = client_->FinishIssuance(*response);
  if (!issued) return nullptr;
  auto out = std::make_unique<UnblindedTokens>();
  out->tokens = std::move(issued->tokens);
  const auto key = keys_.find(issued->key_index);
  // An index without an entry leaves the key body empty, while the tokens are still returned.
  if (key != keys_.end()) out->body_of_verifying_key = key->second;
  return out;
}

RedemptionCryptographer::RedemptionCryptographer() = default;
RedemptionCryptographer::~RedemptionCryptographer() = default;

bool RedemptionCryptographer::Initialize(TokenProtocolVersion version, int batch_size) {
  if (batch_size <= 0) return false;
  // An issuer may want larger batches than one exchange carries: the client holds the most one
  // exchange asks for.
  return Initialize(CreateTokenClient(version, std::min<size_t>(static_cast<size_t>(batch_size), kMaxTokenClientBatch)));
}

bool RedemptionCryptographer::Initialize(std::unique_ptr<TokenClient> client) {
  client_ = std::move(client);
  return client_ != nullptr;
}

std::optional<std::string> RedemptionCryptographer::BeginRedemption(const std::string& token,
                                                                    const SuitableTokenOrigin& top_level) {
  if (!client_) return std::nullopt;
  // The clock is read once, so the client data and the redemption's own time field carry the same
  // second.
  const base::Time now = base::Time::Now();
  std::optional<std::string> client_data = RedemptionClientData(now, top_level);
  std::optional<uint64_t> seconds = TokenUnixSeconds(now);
  if (!client_data || !seconds) return std::nullopt;
  std::optional<std::string> request = client_->BeginRedemption(token, *client_data, *seconds);
  if (!request) return std::nullopt;
  return base::Base64Encode(*request);
}

std::optional<std::string> RedemptionCryptographer::ConfirmRedemption(std::string_view response_base64) {
  if (!client_) return std::nullopt;
  // The text is handed back still in base64; the client serves here just as the sign that
  // Initialize succeeded.
  return std::string(response_base64);
}

ReportVerificationCryptographer::ReportVerificationCryptographer() = default;
ReportVerificationCryptographer::~ReportVerificationCryptographer() = default;

bool ReportVerificationCryptographer::Initialize(TokenProtocolVersion version) {
  return Initialize(CreateTokenClient(version, 1));
}

bool ReportVerificationCryptographer::Initialize(std::unique_ptr<TokenClient> client) {
  client_ = std::move(client);
  return client_ != nullptr;
}

// What counts is whether an index came back, not its value, so a key with id 0 is accepted too.
bool ReportVerificationCryptographer::AddKey(std::string_view key) { return client_ && client_->AddKey(key); }

std::optional<std::string> ReportVerificationCryptographer::BeginIssuanceOverMessage(std::string_view message) {
  if (!client_) return std::nullopt;
  std::optional<std::string> request = client_->BeginIssuanceOverMessage(message);
  if (!request) return std::nullopt;
  return base::Base64Encode(*request);
}

std::optional<std::string> ReportVerificationCryptographer::FinishIssuanceAndRedeem(std::string_view response_base64) {
  if (!client_) return std::nullopt;
  std::optional<std::string> response = base::Base64Decode(response_base64);
  if (!response) return std::nullopt;
  std::optional<TokenClient::Issued> issued = client_->FinishIssuance(*response);
  // Ruling out an empty list is what makes front() below valid.
  if (!issued || issued->tokens.empty()) return std::nullopt;
  std::optional<uint64_t> seconds = TokenUnixSeconds(base::Time::Now());
  if (!seconds) return std::nullopt;
  // The redemption carries empty client data, unlike RedemptionCryptographer's, and is timed after
  // the issuance has been confirmed.
  std::optional<std::string> request = client_->BeginRedemption(issued->tokens.front(), std::string_view(), *seconds);
  if (!request) return std::nullopt;
  return base::Base64Encode(*request);
}

}  // namespace net

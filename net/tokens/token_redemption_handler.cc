/*
 * Spends a stored token for a redemption record, and attaches stored records to signed requests.
 * In redemption, Begin() settles the issuer and its key commitment, and OnCommitment() picks a
 * token, builds the request headers and deletes the token; Finalize() then confirms the response
 * and stores the record. Finalize() depends on the issuer, the token's key and the cryptographer
 * state that Begin() left in the handler, so one handler serves one exchange. Signing only reads
 * the store in Begin() and has nothing to do on the response.
 */
#include "net/tokens/token_redemption_handler.h"

#include <charconv>
#include <map>
#include <utility>

#include "base/metrics/histogram.h"
#include "net/http/operation_headers.h"
#include "net/http/structured_fields.h"
#include "net/tokens/token_issuance_handler.h"
#include "net/tokens/token_store.h"

namespace net {
namespace {

// Outcome texts shared with issuance keep its wording.
constexpr char kUnsuitableIssuer[] = "Redemption issuer URL is not a suitable one";
constexpr char kUntrustedCustomParameters[] = "Custom parameters from an untrusted request";
constexpr char kBadCustomCommitment[] = "Malformed custom commitment";
constexpr char kAssociationRefused[] = "Issuer could not be associated with site";
constexpr char kRecordStored[] = "Usable record already there";
constexpr char kLimitHit[] = "Redemption limit hit.";
constexpr char kNoCommitment[] = "No key commitment.";
constexpr char kNoToken[] = "No token to redeem.";
constexpr char kInitializeRefused[] =
    "Redemption cryptographer refused the issuer's protocol version or its token batch size.";
constexpr char kNoRequest[] = "Cryptographer built no redeem query";
constexpr char kNoResponseHeader[] = "Response lacks the operation header.";
constexpr char kNotConfirmed[] = "Record not confirmed";
constexpr char kNothingToSign[] = "No issuer named by the request has a usable redemption record to attach.";
constexpr char kSigningUnwritable[] = "The redemption records could not be written as one structured list.";
// Pins the length of these texts without the terminating zero, so rewording one to another length
// stops the build until its number is changed too.
static_assert(sizeof kUnsuitableIssuer - 1 == 43 && sizeof kRecordStored - 1 == 27 && sizeof kLimitHit - 1 == 21 &&
              sizeof kNoToken - 1 == 19 && sizeof kInitializeRefused - 1 == 87 && sizeof kNoRequest - 1 == 35 &&
              sizeof kNotConfirmed - 1 == 20 && sizeof kNothingToSign - 1 == 72 && sizeof kSigningUnwritable - 1 == 67);

constexpr char kEmptyRedemptionRequestHistogram[] = "Net.Tokens.RedemptionRequestEmpty";

// A decimal signed 64-bit integer, the whole text; -1 for anything else.
int64_t ReadLifetime(const std::string& text) {
  int64_t value = -1;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  // Both tests are needed: "12s" parses as 12 but stops before the end, while an overflowing
  // number reports an error. A leading space or plus sign is refused as well.
  if (error != std::errc() || ptr != end) return -1;
  return value;
}

}  // namespace

TokenRedemptionHandler::TokenRedemptionHandler(SuitableTokenOrigin top_level, uint32_t refresh_policy,
                                               TokenStore* store, const KeyCommitmentGetter* getter,
                                               std::optional<std::string> custom_key_commitment,
                                               std::optional<std::string> custom_issuer, bool trusted,
                                               std::unique_ptr<RedemptionCryptographer> cryptographer,
                                               NetLogWithSource log)
    : top_level_(std::move(top_level)),
      refresh_policy_(refresh_policy),
      store_(store),
      getter_(getter),
      custom_key_commitment_(std::move(custom_key_commitment)),
      custom_issuer_(std::move(custom_issuer)),
      trusted_(trusted),
      cryptographer_(std::move(cryptographer)),
      log_(std::move(log)) {}

TokenRedemptionHandler::~TokenRedemptionHandler() = default;

// Closes the log event that Begin() opened, so each path through Begin() and OnCommitment() must
// end here exactly once.
void TokenRedemptionHandler::FinishBegin(BeginCallback done, const char* outcome, TokenOperationStatus status,
                                         std::optional<TokenRequestHeaders> headers) {
  FinishTokenBegin(log_, kNetLogTokenRedemptionBegin, std::move(done), outcome, status, std::move(headers));
}

void TokenRedemptionHandler::FinishFinalize(FinalizeCallback done, const char* outcome, TokenOperationStatus status) {
  FinishTokenFinalize(log_, kNetLogTokenRedemptionFinalize, std::move(done), outcome, status);
}

void TokenRedemptionHandler::Begin(const std::string& request_url, BeginCallback done) {
  log_.BeginEvent(kNetLogTokenRedemptionBegin);
  // Refused before `issuer_` is set, so a Finalize() after this exit finds no issuer and stores
  // nothing.
  if ((custom_key_commitment_ || custom_issuer_) && !trusted_)
    return FinishBegin(std::move(done), kUntrustedCustomParameters, TokenOperationStatus::kBadArgument);
  issuer_ = MakeSuitableTokenOrigin(custom_issuer_ ? *custom_issuer_ : request_url);
  if (!issuer_) return FinishBegin(std::move(done), kUnsuitableIssuer, TokenOperationStatus::kBadArgument);

  if (custom_key_commitment_) {
    std::unique_ptr<KeyCommitment> commitment = ParseCustomKeyCommitment(*custom_key_commitment_);
    if (!commitment) return FinishBegin(std::move(done), kBadCustomCommitment, TokenOperationStatus::kBadArgument);
    // This path skips the association, stored-record and limit checks below. The commitment is
    // only lent: it dies when this function returns, so OnCommitment() must not keep the pointer.
    return OnCommitment(std::move(done), commitment.get());
  }
  if (!store_->SetAssociation(*issuer_, top_level_))
    return FinishBegin(std::move(done), kAssociationRefused, TokenOperationStatus::kResourceLimited);
  // With a non-zero policy the lookup is not made at all. This exit comes before the limit check,
  // so a usable record is reported even when the redemption limit is hit.
  if (refresh_policy_ == 0 && store_->RetrieveNonstaleRedemptionRecord(*issuer_, top_level_))
    return FinishBegin(std::move(done), kRecordStored, TokenOperationStatus::kRecordAlreadyStored);
  if (store_->IsRedemptionLimitHit(*issuer_, top_level_))
    return FinishBegin(std::move(done), kLimitHit, TokenOperationStatus::kResourceLimited);
  // A missing getter ends the same way as an issuer without a commitment: kNoIssuerKeys.
  OnCommitment(std::move(done), getter_ ? getter_->GetCommitment(*issuer_) : nullptr);
}

// Common tail of both commitment sources. Until the request is built, every refusal leaves the
// chosen token in the store.
void TokenRedemptionHandler::OnCommitment(BeginCallback done, const KeyCommitment* commitment) {
  if (!commitment) return FinishBegin(std::move(done), kNoCommitment, TokenOperationStatus::kNoIssuerKeys);
  std::vector<std::string> keys;
  for (const VerificationKey& key : commitment->keys) keys.push_back(key.body);
  // Pruning against the current keys comes before the lookup, so the token is chosen from what
  // remains.
  store_->PruneStaleIssuerState(*issuer_, keys);

  std::optional<StoredToken> token = store_->RetrieveMatchingToken(*issuer_);
  // A token without a body cannot be redeemed and is reported like having none.
  if (!token || !token->body) return FinishBegin(std::move(done), kNoToken, TokenOperationStatus::kResourceLimited);
  if (commitment->batch_size == 0 ||
      !cryptographer_->Initialize(commitment->protocol_version, static_cast<int>(commitment->batch_size)))
    return FinishBegin(std::move(done), kInitializeRefused, TokenOperationStatus::kInternalFailure);
  std::optional<std::string> request = cryptographer_->BeginRedemption(*token->body, top_level_);
  if (!request) return FinishBegin(std::move(done), kNoRequest, TokenOperationStatus::kInternalFailure);
  // Must be recorded before the request is moved into the headers, after which its content is
  // unspecified.
  base::RecordHistogramBoolean(kEmptyRedemptionRequestHistogram, request->empty());

  TokenRequestHeaders headers = {{kTokenRedemptionHeader, std::move(*request)},
                                 {kTokenVersionHeader, TokenProtocolVersionText(commitment->protocol_version)}};
  // The token is spent whatever the exchange brings.
  redeemed_token_key_ = token->signing_key.value_or(std::string());
  // Deleted before the callback runs, so whatever the callback starts finds the token already
  // gone. Its key was copied above because Finalize() needs it for the record.
  store_->DeleteToken(*issuer_, *token);
  FinishBegin(std::move(done), kTokenOperationSuccessText, TokenOperationStatus::kOk, std::move(headers));
}

// Every exit has removed both the redemption and the lifetime header, including the failures, so
// the caller can pass the head on.
void TokenRedemptionHandler::Finalize(HttpResponseHead* response, FinalizeCallback done) {
  log_.BeginEvent(kNetLogTokenRedemptionFinalize);
  const std::string* found = response->FindHeader(kTokenRedemptionHeader);
  if (!found) {
    RemoveResponseHeader(response, kTokenRecordLifetimeHeader);
    return FinishFinalize(std::move(done), kNoResponseHeader, TokenOperationStatus::kBadResponse);
  }
  // Copied because `found` points into the response and would dangle once the header is removed.
  const std::string value = *found;
  RemoveResponseHeader(response, kTokenRedemptionHeader);
  // A body can exist only when `issuer_` is set, which is what makes dereferencing it further down
  // valid.
  std::optional<std::string> body = issuer_ ? cryptographer_->ConfirmRedemption(value) : std::nullopt;
  if (!body) {
    RemoveResponseHeader(response, kTokenRecordLifetimeHeader);
    return FinishFinalize(std::move(done), kNotConfirmed, TokenOperationStatus::kBadResponse);
  }

  RedemptionRecord record;
  record.body = std::move(*body);
  record.token_verification_key = redeemed_token_key_;
  record.creation_time = base::Time::Now();
  if (const std::string* lifetime = response->FindHeader(kTokenRecordLifetimeHeader)) {
    // A negative lifetime is no lifetime: the record keeps only what its keys allow.
    const int64_t seconds = ReadLifetime(*lifetime);
    // "3600" is stored as 3600 and "0" as 0, while "-5" and "abc" both leave the lifetime unset.
    if (seconds >= 0) record.lifetime = static_cast<uint64_t>(seconds);
  }
  // Removed only now, since `lifetime` pointed into the response; doing it outside the branch
  // covers both cases.
  RemoveResponseHeader(response, kTokenRecordLifetimeHeader);
  store_->SetRedemptionRecord(*issuer_, top_level_, record);
  FinishFinalize(std::move(done), kTokenOperationSuccessText, TokenOperationStatus::kOk);
}

TokenSigningHandler::TokenSigningHandler(TokenStore* store, TokenSigningParams params, NetLogWithSource log)
    : store_(store), params_(std::move(params)), log_(std::move(log)) {}

TokenSigningHandler::~TokenSigningHandler() = default;

// Collects one usable record per issuer and skips issuers without one. The map sorts by origin, so
// the list order does not follow the order in the request.
void TokenSigningHandler::Begin(const std::string& /*request_url*/, BeginCallback done) {
  log_.BeginEvent(kNetLogTokenSigningBegin);
  std::map<SuitableTokenOrigin, RedemptionRecord> records;
  for (const SuitableTokenOrigin& issuer : params_.issuers) {
    // An issuer named twice gets one list member. Only issuers with a record are remembered, so a
    // repeated one without a record is looked up again.
    if (records.count(issuer)) continue;
    if (std::optional<RedemptionRecord> record = store_->RetrieveNonstaleRedemptionRecord(issuer, params_.top_level))
      records.emplace(issuer, std::move(*record));
  }
  // Moves `done` out through a reference, so it may run only once and each caller returns right
  // after it. The status is kOk on every path: having nothing to attach does not fail the request.
  auto finish = [&](const char* outcome, TokenRequestHeaders headers) {
    FinishTokenBegin(log_, kNetLogTokenSigningBegin, std::move(done), outcome, TokenOperationStatus::kOk,
                     std::move(headers));
  };
  if (records.empty()) return finish(kNothingToSign, {{kTokenSigningHeader, ""}});

  structured_headers::List list;
  for (const auto& [issuer, record] : records) {
    // One member per issuer, with the record as its parameter: if two of three named issuers have
    // usable records, the list has two members.
    structured_headers::ParameterizedMember member;
    member.item = structured_headers::Item::String(issuer.Serialize());
    member.params.emplace_back(kTokenSigningRecordParameter,
                               structured_headers::Item::String(record.body.value_or(std::string())));
    list.push_back(std::move(member));
  }
  std::optional<std::string> serialized = structured_headers::SerializeList(list);
  // Structured-field strings hold printable ASCII only, so a single record body with other bytes
  // fails the whole list. Then no record is sent, and the version header is left out too.
  if (!serialized) return finish(kSigningUnwritable, {{kTokenSigningHeader, ""}});
  finish(kTokenOperationSuccessText,
         {{kTokenSigningHeader, std::move(*serialized)}, {kTokenVersionHeader, kTokenSigningVersionValue}});
}

// Neither touches the response nor logs an event, and runs `done` before returning.
void TokenSigningHandler::Finalize(HttpResponseHead* /*response*/, FinalizeCallback done) {
  std::move(done).Run(TokenOperationStatus::kOk);
}

}  // namespace net

/*
 * Runs one token issuance in two steps around an HTTP request. Begin settles the issuer and its
 * commitment, loads the keys into the cryptographer and yields the request headers; Finalize takes
 * the answer out of the response and ends in StoreTokens. The cryptographic work runs on the
 * thread pool, and the cryptographer is moved into the task and back with the result, so
 * cryptographer_ is null in between. The same object has to serve both steps, since its client
 * holds the pending request that the answer is checked against.
 */
#include "net/tokens/token_issuance_handler.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <json/reader.h>

#include "base/json_text.h"
#include "base/location.h"
#include "base/task/thread_pool.h"
#include "net/http/operation_headers.h"
#include "net/tokens/token_store.h"

namespace net {
namespace {

// The outcome texts of the issuance events (their lengths are part of the log's format).
constexpr char kUnsuitableIssuer[] = "Unsuitable issuer URL";
constexpr char kUntrustedCustomParameters[] = "Custom parameters from an untrusted request";
constexpr char kBadCustomCommitment[] = "Malformed custom commitment";
constexpr char kAssociationRefused[] = "Issuer could not be associated with site";
constexpr char kStoreFull[] = "Token store filled";
constexpr char kNoCommitment[] = "No key commitment.";
constexpr char kInitializeRefused[] = "Issuance cryptographer refused version/batch size";
constexpr char kKeyRefused[] = "Bad key";
constexpr char kNoRequest[] = "Cryptographer failed to build a request.";
constexpr char kNoResponseHeader[] = "Response lacks the operation header.";
constexpr char kNoTokens[] = "Cryptographer could not confirm the issuer's token batch";
// The sizes leave out the terminating zero, so "Bad key" counts as 7. Rewording one of these texts
// to another length stops the build.
static_assert(sizeof kUnsuitableIssuer - 1 == 21 && sizeof kBadCustomCommitment - 1 == 27 &&
              sizeof kAssociationRefused - 1 == 40 && sizeof kStoreFull - 1 == 18 && sizeof kNoCommitment - 1 == 18 &&
              sizeof kInitializeRefused - 1 == 49 && sizeof kKeyRefused - 1 == 7 && sizeof kNoRequest - 1 == 40 &&
              sizeof kNoResponseHeader - 1 == 36 && sizeof kNoTokens - 1 == 56);

}  // namespace

// Text that does not parse as JSON gives null, and Begin treats that like a null from
// ParseKeyCommitment: as a malformed custom commitment.
std::unique_ptr<KeyCommitment> ParseCustomKeyCommitment(const std::string& text) {
  Json::Value value;
  if (!base::ParseJsonText(Json::CharReaderBuilder(), text, &value)) return nullptr;
  return ParseKeyCommitment(value);
}

TokenIssuanceHandler::TokenIssuanceHandler(SuitableTokenOrigin top_level, TokenStore* store,
                                           const KeyCommitmentGetter* getter,
                                           std::optional<std::string> custom_key_commitment,
                                           std::optional<std::string> custom_issuer, bool trusted,
                                           std::unique_ptr<IssuanceCryptographer> cryptographer, NetLogWithSource log)
    : top_level_(std::move(top_level)),
      store_(store),
      getter_(getter),
      custom_key_commitment_(std::move(custom_key_commitment)),
      custom_issuer_(std::move(custom_issuer)),
      trusted_(trusted),
      cryptographer_(std::move(cryptographer)),
      log_(std::move(log)) {}

TokenIssuanceHandler::~TokenIssuanceHandler() = default;

// Ends the log event that Begin opened and then runs the callback, so a path through the begin
// step has to come here exactly once. Headers are passed on success alone.
void TokenIssuanceHandler::FinishBegin(BeginCallback done, const char* outcome, TokenOperationStatus status,
                                       std::optional<TokenRequestHeaders> headers) {
  FinishTokenBegin(log_, kNetLogTokenIssuanceBegin, std::move(done), outcome, status, std::move(headers));
}

void TokenIssuanceHandler::FinishFinalize(FinalizeCallback done, const char* outcome, TokenOperationStatus status) {
  FinishTokenFinalize(log_, kNetLogTokenIssuanceFinalize, std::move(done), outcome, status);
}

void TokenIssuanceHandler::Begin(const std::string& request_url, BeginCallback done) {
  log_.BeginEvent(kNetLogTokenIssuanceBegin);
  // Comes before the issuer is resolved and before the store is touched, so a refused request
  // leaves no trace in either.
  if ((custom_key_commitment_ || custom_issuer_) && !trusted_)
    return FinishBegin(std::move(done), kUntrustedCustomParameters, TokenOperationStatus::kBadArgument);
  // A custom issuer takes the place of the request's URL. The result stays in issuer_, which
  // Finalize needs to know where the tokens belong.
  issuer_ = MakeSuitableTokenOrigin(custom_issuer_ ? *custom_issuer_ : request_url);
  if (!issuer_) return FinishBegin(std::move(done), kUnsuitableIssuer, TokenOperationStatus::kBadArgument);
  // Stays recorded even when a later check refuses the issuance.
  store_->RecordIssuance(*issuer_);

  if (custom_key_commitment_) {
    // The commitment lives until this block is left. That is long enough because OnCommitment
    // copies what the pool task and the later steps need before it returns.
    std::unique_ptr<KeyCommitment> commitment = ParseCustomKeyCommitment(*custom_key_commitment_);
    if (!commitment) return FinishBegin(std::move(done), kBadCustomCommitment, TokenOperationStatus::kBadArgument);
    // A commitment of the request's own skips the association and capacity checks.
    return OnCommitment(std::move(done), commitment.get());
  }
  if (!store_->SetAssociation(*issuer_, top_level_))
    return FinishBegin(std::move(done), kAssociationRefused, TokenOperationStatus::kResourceLimited);
  // Just an exactly full store is refused. With a single free place the handler still asks for a
  // whole batch, and the surplus is dropped when the tokens are stored.
  if (static_cast<size_t>(store_->CountTokens(*issuer_)) == TokenStore::kMaxTokensPerIssuer)
    return FinishBegin(std::move(done), kStoreFull, TokenOperationStatus::kResourceLimited);
  // A missing getter is treated like an issuer without a commitment: OnCommitment gets null and
  // reports that there are no issuer keys.
  OnCommitment(std::move(done), getter_ ? getter_->GetCommitment(*issuer_) : nullptr);
}

void TokenIssuanceHandler::OnCommitment(BeginCallback done, const KeyCommitment* commitment) {
  if (!commitment) return FinishBegin(std::move(done), kNoCommitment, TokenOperationStatus::kNoIssuerKeys);
  // Kept in a member because the version header is written in OnRequestBuilt, when a custom
  // commitment has already been destroyed.
  protocol_version_ = commitment->protocol_version;
  if (commitment->batch_size == 0 ||
      !cryptographer_->Initialize(protocol_version_, static_cast<int>(commitment->batch_size)))
    return FinishBegin(std::move(done), kInitializeRefused, TokenOperationStatus::kInternalFailure);
  std::vector<std::string> keys;
  for (const VerificationKey& key : commitment->keys) {
    // One refused key ends the whole step, even if the keys before it were accepted.
    if (!cryptographer_->AddKey(key.body))
      return FinishBegin(std::move(done), kKeyRefused, TokenOperationStatus::kKeyRejected);
    keys.push_back(key.body);
  }
  // Runs after the loop, so that the store is pruned against the complete list of accepted keys
  // and not at all when one was refused.
  store_->PruneStaleIssuerState(*issuer_, keys);

  // Follows the same limit as the cryptographer's Initialize, so the count fits the client's
  // batch: a commitment of 250 asks for 100 tokens, one of 10 asks for 10.
  const size_t count = std::min<size_t>(commitment->batch_size, kMaxTokensPerIssuance);
  using Result = std::pair<std::unique_ptr<IssuanceCryptographer>, std::optional<std::string>>;
  // The task owns the cryptographer and the count and does not touch the handler. The reply goes
  // through a weak reference because the handler may be destroyed while the task runs.
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BoundCallback<Result()>(base::BindOnce(
          [](std::unique_ptr<IssuanceCryptographer> cryptographer, size_t n) {
            std::optional<std::string> request = cryptographer->BeginIssuance(n);
            return Result(std::move(cryptographer), std::move(request));
          },
          std::move(cryptographer_), count)),
      base::BoundCallback<void(Result)>(
          base::BindOnce(&TokenIssuanceHandler::OnRequestBuilt, weak_factory_.GetWeakReference(), std::move(done))));
}

void TokenIssuanceHandler::OnRequestBuilt(
    BeginCallback done, std::pair<std::unique_ptr<IssuanceCryptographer>, std::optional<std::string>> result) {
  // Taken back before the result is looked at, since Finalize treats a null cryptographer as
  // having nothing to confirm.
  cryptographer_ = std::move(result.first);
  if (!result.second) return FinishBegin(std::move(done), kNoRequest, TokenOperationStatus::kInternalFailure);
  TokenRequestHeaders headers = {{kTokenIssuanceHeader, std::move(*result.second)},
                                 {kTokenVersionHeader, TokenProtocolVersionText(protocol_version_)}};
  FinishBegin(std::move(done), kTokenOperationSuccessText, TokenOperationStatus::kOk, std::move(headers));
}

void TokenIssuanceHandler::Finalize(HttpResponseHead* response, FinalizeCallback done) {
  log_.BeginEvent(kNetLogTokenIssuanceFinalize);
  const std::string* found = response->FindHeader(kTokenIssuanceHeader);
  if (!found) return FinishFinalize(std::move(done), kNoResponseHeader, TokenOperationStatus::kBadResponse);
  // Copied before the header is removed, because found points into the response's own headers.
  std::string value = *found;
  // Removed ahead of the remaining checks, so the header is gone from the response even when
  // finalizing fails.
  RemoveResponseHeader(response, kTokenIssuanceHeader);
  // Without a begin step that resolved the issuer and lent out no cryptographer there is nothing
  // to confirm the answer against.
  if (!issuer_ || !cryptographer_) return FinishFinalize(std::move(done), kNoTokens, TokenOperationStatus::kBadResponse);
  // An empty header is a valid answer without tokens: the step succeeds with a count of 0 and
  // skips the cryptographer.
  if (value.empty()) return StoreTokens(std::move(done), UnblindedTokens{});

  using Result = std::pair<std::unique_ptr<IssuanceCryptographer>, std::unique_ptr<UnblindedTokens>>;
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BoundCallback<Result()>(base::BindOnce(
          [](std::unique_ptr<IssuanceCryptographer> cryptographer, std::string answer) {
            std::unique_ptr<UnblindedTokens> tokens = cryptographer->ConfirmIssuance(answer);
            return Result(std::move(cryptographer), std::move(tokens));
          },
          std::move(cryptographer_), std::move(value))),
      base::BoundCallback<void(Result)>(base::BindOnce(&TokenIssuanceHandler::OnIssuanceConfirmed,
                                                       weak_factory_.GetWeakReference(), std::move(done))));
}

void TokenIssuanceHandler::OnIssuanceConfirmed(
    FinalizeCallback done, std::pair<std::unique_ptr<IssuanceCryptographer>, std::unique_ptr<UnblindedTokens>> result) {
  cryptographer_ = std::move(result.first);
  // Null covers an answer that is not base64 as well as one the client rejects; both are reported
  // alike.
  if (!result.second) return FinishFinalize(std::move(done), kNoTokens, TokenOperationStatus::kBadResponse);
  StoreTokens(std::move(done), *result.second);
}

// Relies on Finalize having checked issuer_, which is dereferenced here without another test.
void TokenIssuanceHandler::StoreTokens(FinalizeCallback done, const UnblindedTokens& tokens) {
  std::vector<IssuedToken> issued;
  issued.reserve(tokens.tokens.size());
  for (const std::string& body : tokens.tokens) issued.push_back(IssuedToken{body});
  // The store keeps at most its capacity and drops the rest.
  store_->AddTokens(*issuer_, issued, tokens.body_of_verifying_key);
  // Counts the tokens the issuer gave, not those the store kept: 100 tokens arriving with 30
  // places free still give 100.
  obtained_token_count_ = static_cast<int>(tokens.tokens.size());
  const int count = *obtained_token_count_;
  // Ends the event here instead of through FinishFinalize, because success also logs the token
  // count. The lambda captures a local copy of it rather than the handler.
  log_.EndEvent(kNetLogTokenIssuanceFinalize, [count] {
    Json::Value params = TokenOutcomeParams(kTokenOperationSuccessText);
    params[kNetLogObtainedTokensKey] = count;
    return params;
  });
  // Run last, so no member is used after the callback.
  std::move(done).Run(TokenOperationStatus::kOk);
}

}  // namespace net

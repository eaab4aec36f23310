// The issuance handler: before the request leaves, resolves the issuer, checks the store's
// limits, fetches the issuer's key commitment and has the cryptographer build a blinded request
// for at most 100 tokens; when the response arrives, has the cryptographer turn the issuer's
// answer into tokens and stores them (at most 500 per issuer).
#ifndef BRONTILE_NET_TOKENS_TOKEN_ISSUANCE_HANDLER_H_
#define BRONTILE_NET_TOKENS_TOKEN_ISSUANCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "net/base/net_log.h"
#include "net/tokens/key_commitments.h"
#include "net/tokens/token_cryptographers.h"
#include "net/tokens/token_operation_handler.h"

namespace net {

// The most tokens one issuance asks for, whatever the issuer's batch size.
inline constexpr int kMaxTokensPerIssuance = static_cast<int>(kMaxTokenClientBatch);

// The custom key commitment of a request: one issuer's commitment as JSON text.
std::unique_ptr<KeyCommitment> ParseCustomKeyCommitment(const std::string& text);

class TokenIssuanceHandler : public TokenOperationHandler {
 public:
  // `store` and `getter` outlive the handler. A custom commitment or issuer bypasses the store's
  // limits: the begin step refuses them (status 1, nothing stored or pruned) unless `trusted`.
  TokenIssuanceHandler(SuitableTokenOrigin top_level, TokenStore* store, const KeyCommitmentGetter* getter,
                       std::optional<std::string> custom_key_commitment, std::optional<std::string> custom_issuer,
                       bool trusted, std::unique_ptr<IssuanceCryptographer> cryptographer, NetLogWithSource log);
  ~TokenIssuanceHandler() override;

  void Begin(const std::string& request_url, BeginCallback done) override;
  void Finalize(HttpResponseHead* response, FinalizeCallback done) override;

  std::optional<int> obtained_token_count() const { return obtained_token_count_; }
  const std::optional<SuitableTokenOrigin>& issuer() const { return issuer_; }

 private:
  void OnCommitment(BeginCallback done, const KeyCommitment* commitment);
  void OnRequestBuilt(BeginCallback done, std::pair<std::unique_ptr<IssuanceCryptographer>, std::optional<std::string>> result);
  void OnIssuanceConfirmed(FinalizeCallback done,
                           std::pair<std::unique_ptr<IssuanceCryptographer>, std::unique_ptr<UnblindedTokens>> result);
  void FinishBegin(BeginCallback done, const char* outcome, TokenOperationStatus status,
                   std::optional<TokenRequestHeaders> headers = std::nullopt);
  void FinishFinalize(FinalizeCallback done, const char* outcome, TokenOperationStatus status);
  void StoreTokens(FinalizeCallback done, const UnblindedTokens& tokens);

  std::optional<SuitableTokenOrigin> issuer_;
  SuitableTokenOrigin top_level_;
  TokenStore* store_;
  const KeyCommitmentGetter* getter_;
  std::optional<std::string> custom_key_commitment_;
  std::optional<std::string> custom_issuer_;
  bool trusted_;
  TokenProtocolVersion protocol_version_ = TokenProtocolVersion::kT1P384;
  std::unique_ptr<IssuanceCryptographer> cryptographer_;
  NetLogWithSource log_;
  std::optional<int> obtained_token_count_;
  base::WeakReferenceFactory<TokenIssuanceHandler> weak_factory_{this};
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_ISSUANCE_HANDLER_H_

// The redemption handler spends one stored token of an issuer for a redemption record that the
// store keeps per (issuer, top-level origin); the signing handler attaches the stored records of
// the issuers a request names as one structured request header.
#ifndef BRONTILE_NET_TOKENS_TOKEN_REDEMPTION_HANDLER_H_
#define BRONTILE_NET_TOKENS_TOKEN_REDEMPTION_HANDLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "net/base/net_log.h"
#include "net/tokens/key_commitments.h"
#include "net/tokens/token_cryptographers.h"
#include "net/tokens/token_operation_handler.h"

namespace net {

class TokenRedemptionHandler : public TokenOperationHandler {
 public:
  // As the issuance handler: the custom commitment and issuer count only when `trusted`.
  TokenRedemptionHandler(SuitableTokenOrigin top_level, uint32_t refresh_policy, TokenStore* store,
                         const KeyCommitmentGetter* getter, std::optional<std::string> custom_key_commitment,
                         std::optional<std::string> custom_issuer, bool trusted,
                         std::unique_ptr<RedemptionCryptographer> cryptographer, NetLogWithSource log);
  ~TokenRedemptionHandler() override;

  void Begin(const std::string& request_url, BeginCallback done) override;
  void Finalize(HttpResponseHead* response, FinalizeCallback done) override;

 private:
  void OnCommitment(BeginCallback done, const KeyCommitment* commitment);
  void FinishBegin(BeginCallback done, const char* outcome, TokenOperationStatus status,
                   std::optional<TokenRequestHeaders> headers = std::nullopt);
  void FinishFinalize(FinalizeCallback done, const char* outcome, TokenOperationStatus status);

  std::optional<SuitableTokenOrigin> issuer_;
  SuitableTokenOrigin top_level_;
  uint32_t refresh_policy_;
  std::string redeemed_token_key_;
  TokenStore* store_;
  const KeyCommitmentGetter* getter_;
  std::optional<std::string> custom_key_commitment_;
  std::optional<std::string> custom_issuer_;
  bool trusted_;
  std::unique_ptr<RedemptionCryptographer> cryptographer_;
  NetLogWithSource log_;
  base::WeakReferenceFactory<TokenRedemptionHandler> weak_factory_{this};
};

struct TokenSigningParams {
  SuitableTokenOrigin top_level;
  std::vector<SuitableTokenOrigin> issuers;  // in request order, all suitable
};

class TokenSigningHandler : public TokenOperationHandler {
 public:
  TokenSigningHandler(TokenStore* store, TokenSigningParams params, NetLogWithSource log);
  ~TokenSigningHandler() override;

  // Never fails: with nothing to attach the header is sent empty.
  void Begin(const std::string& request_url, BeginCallback done) override;
  // Nothing to read back: completes with status 0.
  void Finalize(HttpResponseHead* response, FinalizeCallback done) override;

 private:
  TokenStore* store_;
  TokenSigningParams params_;
  NetLogWithSource log_;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_REDEMPTION_HANDLER_H_

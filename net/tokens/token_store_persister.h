// Where the token store keeps its records: per issuer, per top-level origin and per (issuer,
// top-level origin) pair. Gets answer an owned copy or null; sets replace the stored record.
#ifndef BRONTILE_NET_TOKENS_TOKEN_STORE_PERSISTER_H_
#define BRONTILE_NET_TOKENS_TOKEN_STORE_PERSISTER_H_

#include <functional>
#include <map>
#include <memory>

#include "base/time/time.h"
#include "net/tokens/suitable_token_origin.h"
#include "net/tokens/token_records.h"

namespace net {

// Deletion filters: true for an origin whose state is to be cleared / for a creation time whose
// items are to be cleared.
using TokenOriginFilter = std::function<bool(const SuitableTokenOrigin&)>;
using TokenTimeFilter = std::function<bool(base::Time)>;

class TokenStorePersister {
 public:
  virtual ~TokenStorePersister() = default;

  virtual std::unique_ptr<IssuerConfig> GetIssuerConfig(const SuitableTokenOrigin& issuer) = 0;
  virtual std::unique_ptr<TopLevelConfig> GetTopLevelConfig(const SuitableTokenOrigin& top_level) = 0;
  virtual std::unique_ptr<IssuerTopLevelPairConfig> GetIssuerTopLevelPairConfig(
      const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level) = 0;
  virtual void SetIssuerConfig(const SuitableTokenOrigin& issuer, std::unique_ptr<IssuerConfig> config) = 0;
  virtual void SetTopLevelConfig(const SuitableTokenOrigin& top_level, std::unique_ptr<TopLevelConfig> config) = 0;
  // The record must carry its last and penultimate redemption times; one without them ends the
  // process.
  virtual void SetIssuerTopLevelPairConfig(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level,
                                           std::unique_ptr<IssuerTopLevelPairConfig> config) = 0;

  // Issuers: of the issuers the key filter takes, the tokens without a creation time or with one
  // the time filter takes go; an issuer left without tokens goes whole.
  virtual bool DeleteIssuerConfigs(const TokenOriginFilter& key_filter, const TokenTimeFilter& time_filter) = 0;
  virtual bool DeleteTopLevelConfigs(const TokenOriginFilter& key_filter) = 0;
  // Pairs whose issuer, or else top-level origin, the key filter takes go, unless their redemption
  // record has a creation time the time filter does not take.
  virtual bool DeleteIssuerTopLevelPairConfigs(const TokenOriginFilter& key_filter,
                                               const TokenTimeFilter& time_filter) = 0;
  // Each answers whether it removed or changed anything.

  virtual std::map<SuitableTokenOrigin, int> GetStoredTokenCounts() = 0;
};

// The issuer record with only the tokens that survive `time_filter` (those with a creation time it
// does not take); nothing when every token survives.
std::optional<IssuerConfig> FilterIssuerTokens(const IssuerConfig& config, const TokenTimeFilter& time_filter);
// Whether a pair record survives a deletion that took its issuer or top-level origin.
bool PairSurvivesDeletion(const IssuerTopLevelPairConfig& config, const TokenTimeFilter& time_filter);

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_STORE_PERSISTER_H_

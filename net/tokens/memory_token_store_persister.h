// A token store persister that keeps its records in memory only: they go with the object.
#ifndef BRONTILE_NET_TOKENS_MEMORY_TOKEN_STORE_PERSISTER_H_
#define BRONTILE_NET_TOKENS_MEMORY_TOKEN_STORE_PERSISTER_H_

#include <map>
#include <memory>
#include <utility>

#include "net/tokens/token_store_persister.h"

namespace net {

// Holds no lock, so calls on one object must not overlap. Nothing has to be loaded first: a new
// object is empty and ready for use.
class MemoryTokenStorePersister : public TokenStorePersister {
 public:
  MemoryTokenStorePersister();
  ~MemoryTokenStorePersister() override;

  // The getters return null when there is no record; otherwise the caller owns the result, which
  // stays valid after the stored record is replaced or deleted.
  std::unique_ptr<IssuerConfig> GetIssuerConfig(const SuitableTokenOrigin& issuer) override;
  std::unique_ptr<TopLevelConfig> GetTopLevelConfig(const SuitableTokenOrigin& top_level) override;
  std::unique_ptr<IssuerTopLevelPairConfig> GetIssuerTopLevelPairConfig(const SuitableTokenOrigin& issuer,
                                                                        const SuitableTokenOrigin& top_level) override;
  // The setters take ownership and drop any earlier record under the same key. The config must not
  // be null, since later reads, filters and counts dereference it.
  void SetIssuerConfig(const SuitableTokenOrigin& issuer, std::unique_ptr<IssuerConfig> config) override;
  void SetTopLevelConfig(const SuitableTokenOrigin& top_level, std::unique_ptr<TopLevelConfig> config) override;
  void SetIssuerTopLevelPairConfig(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level,
                                   std::unique_ptr<IssuerTopLevelPairConfig> config) override;
  // The deletions return true only when a stored record was changed or removed, not merely matched
  // by the key filter.
  bool DeleteIssuerConfigs(const TokenOriginFilter& key_filter, const TokenTimeFilter& time_filter) override;
  bool DeleteTopLevelConfigs(const TokenOriginFilter& key_filter) override;
  bool DeleteIssuerTopLevelPairConfigs(const TokenOriginFilter& key_filter,
                                       const TokenTimeFilter& time_filter) override;
  std::map<SuitableTokenOrigin, int> GetStoredTokenCounts() override;

 private:
  std::map<SuitableTokenOrigin, std::unique_ptr<TopLevelConfig>> top_level_configs_;
  std::map<SuitableTokenOrigin, std::unique_ptr<IssuerConfig>> issuer_configs_;
  // Keyed by issuer first, then top level; the same two origins swapped make a different entry.
  std::map<std::pair<SuitableTokenOrigin, SuitableTokenOrigin>, std::unique_ptr<IssuerTopLevelPairConfig>>
      pair_configs_;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_MEMORY_TOKEN_STORE_PERSISTER_H_

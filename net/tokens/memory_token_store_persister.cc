/*
 * Keeps issuer, top-level and pair records in three ordered maps and answers the token store's
 * calls straight from them, with no I/O. Reads hand out copies and writes replace the whole
 * record, so a caller changes one by getting it, editing the copy and setting it back. Deletions
 * run the caller's filters over a map and report whether a record was removed or rewritten.
 */
#include "net/tokens/memory_token_store_persister.h"

#include <vector>

#include "base/logging.h"

namespace net {

MemoryTokenStorePersister::MemoryTokenStorePersister() = default;
MemoryTokenStorePersister::~MemoryTokenStorePersister() = default;

std::unique_ptr<IssuerConfig> MemoryTokenStorePersister::GetIssuerConfig(const SuitableTokenOrigin& issuer) {
  const auto found = issuer_configs_.find(issuer);
  // The copy keeps the caller's edits away from the stored record until it is set again.
  return found == issuer_configs_.end() ? nullptr : std::make_unique<IssuerConfig>(*found->second);
}

std::unique_ptr<TopLevelConfig> MemoryTokenStorePersister::GetTopLevelConfig(const SuitableTokenOrigin& top_level) {
  const auto found = top_level_configs_.find(top_level);
  return found == top_level_configs_.end() ? nullptr : std::make_unique<TopLevelConfig>(*found->second);
}

std::unique_ptr<IssuerTopLevelPairConfig> MemoryTokenStorePersister::GetIssuerTopLevelPairConfig(
    const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level) {
  const auto found = pair_configs_.find({issuer, top_level});
  return found == pair_configs_.end() ? nullptr : std::make_unique<IssuerTopLevelPairConfig>(*found->second);
}

void MemoryTokenStorePersister::SetIssuerConfig(const SuitableTokenOrigin& issuer,
                                                std::unique_ptr<IssuerConfig> config) {
  issuer_configs_[issuer] = std::move(config);
}

void MemoryTokenStorePersister::SetTopLevelConfig(const SuitableTokenOrigin& top_level,
                                                  std::unique_ptr<TopLevelConfig> config) {
  top_level_configs_[top_level] = std::move(config);
}

void MemoryTokenStorePersister::SetIssuerTopLevelPairConfig(const SuitableTokenOrigin& issuer,
                                                            const SuitableTokenOrigin& top_level,
                                                            std::unique_ptr<IssuerTopLevelPairConfig> config) {
  // This is the one way into the pair map, so a pair read back has both redemption times set.
  CHECK(config && config->last_redemption_time && config->penultimate_redemption_time);
  pair_configs_[{issuer, top_level}] = std::move(config);
}

// An issuer that passes the key filter has its tokens filtered by time. No result leaves the
// record as it is and does not count as a change; an empty token list removes the record; anything
// else replaces it. With three issuers giving no result, zero tokens and two tokens, the second is
// erased, the third rewritten, and the answer is true.
bool MemoryTokenStorePersister::DeleteIssuerConfigs(const TokenOriginFilter& key_filter,
                                                    const TokenTimeFilter& time_filter) {
  // Changes are gathered first because erasing the current entry would invalidate the iterator of
  // the loop.
  std::vector<SuitableTokenOrigin> removals;
  std::vector<std::pair<SuitableTokenOrigin, IssuerConfig>> rewrites;
  for (const auto& [issuer, config] : issuer_configs_) {
    if (!key_filter(issuer)) continue;
    std::optional<IssuerConfig> filtered = FilterIssuerTokens(*config, time_filter);
    if (!filtered) continue;
    if (filtered->tokens.empty())
      removals.push_back(issuer);
    else
      rewrites.emplace_back(issuer, std::move(*filtered));
  }
  for (const SuitableTokenOrigin& issuer : removals) issuer_configs_.erase(issuer);
  for (auto& [issuer, config] : rewrites) issuer_configs_[issuer] = std::make_unique<IssuerConfig>(std::move(config));
  return !removals.empty() || !rewrites.empty();
}

bool MemoryTokenStorePersister::DeleteTopLevelConfigs(const TokenOriginFilter& key_filter) {
  return std::erase_if(top_level_configs_, [&](const auto& entry) { return key_filter(entry.first); }) > 0;
}

bool MemoryTokenStorePersister::DeleteIssuerTopLevelPairConfigs(const TokenOriginFilter& key_filter,
                                                                const TokenTimeFilter& time_filter) {
  // Either origin passing the key filter is enough, so clearing one origin takes the pairs where
  // it is the issuer and those where it is the top level. The time filter then decides whether the
  // pair stays.
  return std::erase_if(pair_configs_, [&](const auto& entry) {
           const auto& [issuer, top_level] = entry.first;
           if (!key_filter(issuer) && !key_filter(top_level)) return false;
           return !PairSurvivesDeletion(*entry.second, time_filter);
         }) > 0;
}

std::map<SuitableTokenOrigin, int> MemoryTokenStorePersister::GetStoredTokenCounts() {
  std::map<SuitableTokenOrigin, int> counts;
  // An issuer whose record holds no tokens is listed with 0; one without a record is absent.
  for (const auto& [issuer, config] : issuer_configs_) counts[issuer] = static_cast<int>(config->tokens.size());
  return counts;
}

}  // namespace net

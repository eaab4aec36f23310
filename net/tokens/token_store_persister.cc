/*
 * Works out what a deletion by creation time leaves behind; an item without a creation time does
 * not survive.
 */
#include "net/tokens/token_store_persister.h"

namespace net {

std::optional<IssuerConfig> FilterIssuerTokens(const IssuerConfig& config, const TokenTimeFilter& time_filter) {
  IssuerConfig filtered = config;
  filtered.tokens.clear();
  for (const StoredToken& token : config.tokens)
    if (token.creation_time && !time_filter(*token.creation_time)) filtered.tokens.push_back(token);
  // Tokens are only dropped, so equal counts mean an unchanged list; a record without tokens
  // answers nothing too.
  if (filtered.tokens.size() == config.tokens.size()) return std::nullopt;
  return filtered;
}

bool PairSurvivesDeletion(const IssuerTopLevelPairConfig& config, const TokenTimeFilter& time_filter) {
  return config.redemption_record && config.redemption_record->creation_time &&
         !time_filter(*config.redemption_record->creation_time);
}

}  // namespace net

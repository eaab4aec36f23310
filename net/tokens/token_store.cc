/*
 * Changes token state by reading a record through the persister, editing that owned copy and
 * handing it back whole, so an edit that is not set again is lost. Spending a token takes two
 * calls, one that reads it and one that removes it. Each new redemption record shifts the pair's
 * last time into the penultimate one, which the limit check reads. The holder at the end keeps
 * operations waiting until it is given a store.
 */
#include "net/tokens/token_store.h"

#include <algorithm>

#include "net/cookies/canonical_cookie.h"

namespace net {

namespace {

// Gives writers a default record to fill in where none is stored; readers handle the missing
// record themselves.
template <typename Record>
std::unique_ptr<Record> OrEmpty(std::unique_ptr<Record> record) {
  return record ? std::move(record) : std::make_unique<Record>();
}

}  // namespace

TokenStore::TokenStore(std::unique_ptr<TokenStorePersister> persister,
                       std::unique_ptr<RedemptionRecordExpiryDelegate> expiry_delegate)
    : persister_(std::move(persister)), expiry_delegate_(std::move(expiry_delegate)) {}

TokenStore::~TokenStore() = default;

void TokenStore::RecordIssuance(const SuitableTokenOrigin& issuer) {
  auto config = OrEmpty(persister_->GetIssuerConfig(issuer));
  config->last_issuance_time = base::Time::Now();
  persister_->SetIssuerConfig(issuer, std::move(config));
}

std::optional<base::Time> TokenStore::LastIssuanceTime(const SuitableTokenOrigin& issuer) {
  auto config = persister_->GetIssuerConfig(issuer);
  return config ? config->last_issuance_time : std::nullopt;
}

bool TokenStore::IsAssociated(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level) {
  auto config = persister_->GetTopLevelConfig(top_level);
  if (!config) return false;
  const std::string serialized = issuer.Serialize();
  return std::find(config->associated_issuers.begin(), config->associated_issuers.end(), serialized) !=
         config->associated_issuers.end();
}

bool TokenStore::SetAssociation(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level) {
  auto config = OrEmpty(persister_->GetTopLevelConfig(top_level));
  const std::string serialized = issuer.Serialize();
  auto& issuers = config->associated_issuers;
  // Looked for before the limit is checked, so an issuer already listed still answers true when
  // both slots are taken.
  if (std::find(issuers.begin(), issuers.end(), serialized) != issuers.end()) return true;
  if (issuers.size() >= kMaxIssuersPerTopLevel) return false;
  issuers.push_back(serialized);
  persister_->SetTopLevelConfig(top_level, std::move(config));
  return true;
}

void TokenStore::PruneStaleIssuerState(const SuitableTokenOrigin& issuer,
                                       const std::vector<std::string>& current_keys) {
  auto config = OrEmpty(persister_->GetIssuerConfig(issuer));
  std::vector<StoredToken> kept;
  // A token without a signing key compares as the empty string. With no current keys every token
  // goes, but the rest of the issuer's record is kept.
  for (const StoredToken& token : config->tokens)
    if (std::find(current_keys.begin(), current_keys.end(), token.signing_key.value_or(std::string())) !=
        current_keys.end())
      kept.push_back(token);
  config->tokens = std::move(kept);
  persister_->SetIssuerConfig(issuer, std::move(config));
}

void TokenStore::AddTokens(const SuitableTokenOrigin& issuer, const std::vector<IssuedToken>& tokens,
                           const std::string& signing_key) {
  auto config = OrEmpty(persister_->GetIssuerConfig(issuer));
  const base::Time now = base::Time::Now();
  for (const IssuedToken& token : tokens) {
    // With 498 tokens stored and 5 given, the first 2 are appended and the third finds 500 and
    // ends the loop.
    if (config->tokens.size() >= kMaxTokensPerIssuer) break;
    config->tokens.push_back({token.body, signing_key, now});
  }
  persister_->SetIssuerConfig(issuer, std::move(config));
}

int TokenStore::CountTokens(const SuitableTokenOrigin& issuer) {
  auto config = persister_->GetIssuerConfig(issuer);
  return config ? static_cast<int>(config->tokens.size()) : 0;
}

std::optional<StoredToken> TokenStore::RetrieveMatchingToken(const SuitableTokenOrigin& issuer) {
  auto config = persister_->GetIssuerConfig(issuer);
  if (!config || config->tokens.empty()) return std::nullopt;
  // New tokens are appended and removals keep the order, so the front is the oldest. It stays
  // stored until DeleteToken is called.
  return config->tokens.front();
}

void TokenStore::DeleteToken(const SuitableTokenOrigin& issuer, const StoredToken& token) {
  auto config = persister_->GetIssuerConfig(issuer);
  if (!config) return;
  auto& tokens = config->tokens;
  const auto found = std::find_if(tokens.begin(), tokens.end(),
                                  [&](const StoredToken& stored) { return stored.body == token.body; });
  if (found != tokens.end()) tokens.erase(found);
  persister_->SetIssuerConfig(issuer, std::move(config));
}

void TokenStore::SetRedemptionRecord(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level,
                                     const RedemptionRecord& record) {
  auto config = persister_->GetIssuerTopLevelPairConfig(issuer, top_level);
  if (!config) {
    config = std::make_unique<IssuerTopLevelPairConfig>();
    // Lets the shift below give a first redemption the epoch as its penultimate time; the
    // persister needs both times set.
    config->last_redemption_time = base::Time::FromUnixMicros(0);
  }
  config->redemption_record = record;
  // Must run before the last time is overwritten. Redemptions at hours 0, 10 and 50 leave (last,
  // penultimate) as (0, epoch), (10, 0) and (50, 10).
  config->penultimate_redemption_time = config->last_redemption_time.value_or(base::Time::FromUnixMicros(0));
  config->last_redemption_time = base::Time::Now();
  persister_->SetIssuerTopLevelPairConfig(issuer, top_level, std::move(config));
}

std::optional<RedemptionRecord> TokenStore::RetrieveNonstaleRedemptionRecord(const SuitableTokenOrigin& issuer,
                                                                             const SuitableTokenOrigin& top_level) {
  auto config = persister_->GetIssuerTopLevelPairConfig(issuer, top_level);
  if (!config || !config->redemption_record) return std::nullopt;
  const RedemptionRecord& record = *config->redemption_record;
  // A record without a creation time is aged from the epoch, so the delegate sees it as very old.
  const base::TimeDelta elapsed =
      base::Time::Now() - record.creation_time.value_or(base::Time::FromUnixMicros(0));
  // Without a delegate no record expires. An expired one is only withheld here, not removed.
  if (expiry_delegate_ && expiry_delegate_->IsRedemptionRecordExpired(record, elapsed, issuer)) return std::nullopt;
  return record;
}

std::optional<std::pair<base::Time, base::Time>> TokenStore::RedemptionTimes(const SuitableTokenOrigin& issuer,
                                                                             const SuitableTokenOrigin& top_level) {
  auto config = persister_->GetIssuerTopLevelPairConfig(issuer, top_level);
  if (!config || !config->last_redemption_time || !config->penultimate_redemption_time) return std::nullopt;
  return std::make_pair(*config->last_redemption_time, *config->penultimate_redemption_time);
}

bool TokenStore::IsRedemptionLimitHit(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level) {
  const auto times = RedemptionTimes(issuer, top_level);
  // `second` is the penultimate time. After redemptions at hours 0 and 10 the limit still holds at
  // hour 47 and ends at exactly 48.
  return times && base::Time::Now() - times->second < kRedemptionLimitWindow;
}

// An origin matches by itself or by its registrable domain. With both lists empty nothing matches,
// so mode 0 deletes nothing and mode 1 deletes everything.
bool TokenStore::ShouldDeleteForFilter(const TokenDeletionFilter& filter, const SuitableTokenOrigin& origin) {
  bool found = std::find(filter.origins.begin(), filter.origins.end(), origin) != filter.origins.end();
  if (!found && !filter.domains.empty()) {
    std::string host = origin.host();
    // Takes the brackets off an IPv6 host: `[::1]` becomes `::1`.
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const std::string domain = RegistrableDomain(host);
    found = std::find(filter.domains.begin(), filter.domains.end(), domain) != filter.domains.end();
  }
  return filter.mode == TokenDeletionFilter::kPreserveMatches ? !found : found;
}

bool TokenStore::ClearDataForFilter(const TokenDeletionFilter& filter, const TokenTimeFilter& time_filter) {
  const TokenOriginFilter key_filter = [&filter](const SuitableTokenOrigin& origin) {
    return ShouldDeleteForFilter(filter, origin);
  };
  // All three run, whatever the first answers.
  const bool issuers = persister_->DeleteIssuerConfigs(key_filter, time_filter);
  // No time filter goes in, so a chosen top-level origin loses its associations whatever period is
  // being cleared.
  const bool top_levels = persister_->DeleteTopLevelConfigs(key_filter);
  const bool pairs = persister_->DeleteIssuerTopLevelPairConfigs(key_filter, time_filter);
  return issuers || top_levels || pairs;
}

PendingTokenStore::PendingTokenStore() = default;
PendingTokenStore::~PendingTokenStore() = default;

void PendingTokenStore::ExecuteOrEnqueue(Operation operation) {
  // The queue must be empty too, or an operation arriving while SetStore drains would overtake
  // those waiting: with A and B queued, a C added by A runs after B.
  if (store_ && queue_.empty()) {
    std::move(operation).Run(store_.get());
    return;
  }
  queue_.push_back(std::move(operation));
}

void PendingTokenStore::SetStore(std::unique_ptr<TokenStore> store) {
  // A null store leaves the queue waiting for a later call. Replacing a store destroys the old
  // one, so operations must not keep its pointer.
  store_ = std::move(store);
  // Each leaves the queue before it runs; one that queues another sees it run in turn.
  while (store_ && !queue_.empty()) {
    Operation next = std::move(queue_.front());
    queue_.pop_front();
    std::move(next).Run(store_.get());
  }
}

}  // namespace net

// The token store: per issuer the tokens it issued (at most 500), per top-level origin the issuers
// associated with it (at most 2), per (issuer, top-level origin) the latest redemption record and
// the times of the last two redemptions. Every operation reads a record from the persister, changes
// it and writes the whole record back. One sequence.
#ifndef BRONTILE_NET_TOKENS_TOKEN_STORE_H_
#define BRONTILE_NET_TOKENS_TOKEN_STORE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "net/tokens/token_store_persister.h"

namespace net {

// Decides whether a stored redemption record can still be used.
class RedemptionRecordExpiryDelegate {
 public:
  virtual ~RedemptionRecordExpiryDelegate() = default;
  // `elapsed`: the time since the record was made.
  virtual bool IsRedemptionRecordExpired(const RedemptionRecord& record, base::TimeDelta elapsed,
                                         const SuitableTokenOrigin& issuer) = 0;
};

// Which origins a clearing of browsing data takes.
struct TokenDeletionFilter {
  enum Mode : uint32_t { kDeleteMatches = 0, kPreserveMatches = 1 };
  // 1 keeps what matches, any other value deletes what matches.
  uint32_t mode = kDeleteMatches;
  std::vector<std::string> domains;  // registrable domains
  std::vector<SuitableTokenOrigin> origins;
};

// A token as issued: its body.
struct IssuedToken {
  std::string body;
};

class TokenStore {
 public:
  static constexpr size_t kMaxTokensPerIssuer = 500;
  static constexpr size_t kMaxIssuersPerTopLevel = 2;

  TokenStore(std::unique_ptr<TokenStorePersister> persister,
             std::unique_ptr<RedemptionRecordExpiryDelegate> expiry_delegate);
  ~TokenStore();

  void RecordIssuance(const SuitableTokenOrigin& issuer);
  // The time of the issuer's last issuance, when it had one.
  std::optional<base::Time> LastIssuanceTime(const SuitableTokenOrigin& issuer);

  bool IsAssociated(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level);
  // False, with nothing changed, when the top-level origin has its two issuers already.
  bool SetAssociation(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level);

  // Keeps only the issuer's tokens signed by one of `current_keys`.
  void PruneStaleIssuerState(const SuitableTokenOrigin& issuer, const std::vector<std::string>& current_keys);
  // Adds tokens signed by `signing_key` up to the issuer's limit; the rest are dropped.
  void AddTokens(const SuitableTokenOrigin& issuer, const std::vector<IssuedToken>& tokens,
                 const std::string& signing_key);
  int CountTokens(const SuitableTokenOrigin& issuer);
  // The issuer's oldest token, if any.
  std::optional<StoredToken> RetrieveMatchingToken(const SuitableTokenOrigin& issuer);
  // Removes the first of the issuer's tokens with `token`'s body.
  void DeleteToken(const SuitableTokenOrigin& issuer, const StoredToken& token);

  void SetRedemptionRecord(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level,
                           const RedemptionRecord& record);
  // The pair's record while the expiry delegate still accepts it.
  std::optional<RedemptionRecord> RetrieveNonstaleRedemptionRecord(const SuitableTokenOrigin& issuer,
                                                                   const SuitableTokenOrigin& top_level);
  // The pair's last two redemptions, when it has them; the redemption limit compares these.
  std::optional<std::pair<base::Time, base::Time>> RedemptionTimes(const SuitableTokenOrigin& issuer,
                                                                   const SuitableTokenOrigin& top_level);

  // The redemption limit: two redemptions per pair in any window of this length.
  static constexpr base::TimeDelta kRedemptionLimitWindow = base::TimeDelta::FromHours(48);
  // Whether the pair redeemed twice within the window before now (the first redemption's
  // penultimate time is the Unix epoch, so one redemption never reaches it).
  bool IsRedemptionLimitHit(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level);

  static bool ShouldDeleteForFilter(const TokenDeletionFilter& filter, const SuitableTokenOrigin& origin);
  // Clears the issuers, top-level origins and pairs the filter takes, of items made where
  // `time_filter` says; whether anything went.
  bool ClearDataForFilter(const TokenDeletionFilter& filter, const TokenTimeFilter& time_filter);

  TokenStorePersister& persister() { return *persister_; }

 private:
  std::unique_ptr<TokenStorePersister> persister_;
  std::unique_ptr<RedemptionRecordExpiryDelegate> expiry_delegate_;
};

// Holds the operations on a token store that is still being made (its persister opens on the
// database sequence) and runs them, in the order they came, once it is there.
class PendingTokenStore {
 public:
  using Operation = base::BoundCallback<void(TokenStore*)>;

  PendingTokenStore();
  ~PendingTokenStore();

  // Runs at once when the store is there; else queued.
  void ExecuteOrEnqueue(Operation operation);
  // Takes the store (dropping any before it) and runs the queued operations with it.
  void SetStore(std::unique_ptr<TokenStore> store);
  bool has_store() const { return store_ != nullptr; }

 private:
  std::deque<Operation> queue_;
  std::unique_ptr<TokenStore> store_;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_STORE_H_

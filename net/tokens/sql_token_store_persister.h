// The token store persister over a SQLite file: three record tables (issuers, top-level origins,
// pairs) read whole into caches at creation, served from memory and written back a flush delay
// after each change. Made asynchronously: the file is opened and read on the database sequence.
//
// Keys: an origin's serialisation; a pair's is the issuer's, a space, then the top-level origin's
// (a space sorts before every character of an origin, so the pairs sort as (issuer, top level)).
#ifndef BRONTILE_NET_TOKENS_SQL_TOKEN_STORE_PERSISTER_H_
#define BRONTILE_NET_TOKENS_SQL_TOKEN_STORE_PERSISTER_H_

#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "net/tokens/record_tables.h"
#include "net/tokens/token_store_persister.h"

namespace net {

inline constexpr char kIssuerConfigTable[] = "token_store_issuer_configs";
inline constexpr char kTopLevelConfigTable[] = "token_store_toplevel_configs";
inline constexpr char kPairConfigTable[] = "token_store_issuer_top_level_pair_config";
inline constexpr int kTokenStoreSchemaVersion = 2;
inline constexpr char kPairKeySeparator = ' ';

std::string TokenPairKey(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level);

class SqlTokenStorePersister : public TokenStorePersister {
 public:
  ~SqlTokenStorePersister() override;

  std::unique_ptr<IssuerConfig> GetIssuerConfig(const SuitableTokenOrigin& issuer) override;
  std::unique_ptr<TopLevelConfig> GetTopLevelConfig(const SuitableTokenOrigin& top_level) override;
  std::unique_ptr<IssuerTopLevelPairConfig> GetIssuerTopLevelPairConfig(const SuitableTokenOrigin& issuer,
                                                                        const SuitableTokenOrigin& top_level) override;
  void SetIssuerConfig(const SuitableTokenOrigin& issuer, std::unique_ptr<IssuerConfig> config) override;
  void SetTopLevelConfig(const SuitableTokenOrigin& top_level, std::unique_ptr<TopLevelConfig> config) override;
  void SetIssuerTopLevelPairConfig(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level,
                                   std::unique_ptr<IssuerTopLevelPairConfig> config) override;
  bool DeleteIssuerConfigs(const TokenOriginFilter& key_filter, const TokenTimeFilter& time_filter) override;
  bool DeleteTopLevelConfigs(const TokenOriginFilter& key_filter) override;
  bool DeleteIssuerTopLevelPairConfigs(const TokenOriginFilter& key_filter,
                                       const TokenTimeFilter& time_filter) override;
  std::map<SuitableTokenOrigin, int> GetStoredTokenCounts() override;

  // Hands every pending write to the database sequence now.
  void Flush();

  CachedRecordTable<IssuerConfig>& issuer_configs() { return *issuer_configs_; }
  CachedRecordTable<TopLevelConfig>& top_level_configs() { return *top_level_configs_; }
  CachedRecordTable<IssuerTopLevelPairConfig>& pair_configs() { return *pair_configs_; }

 private:
  friend void CreateSqlTokenStorePersister(std::shared_ptr<base::SequencedTaskRunner>, base::FilePath,
                                           base::TimeDelta,
                                           base::BoundCallback<void(std::unique_ptr<TokenStorePersister>, std::string)>);
  SqlTokenStorePersister(std::shared_ptr<base::SequencedTaskRunner> database_runner, base::TimeDelta flush_delay);
  // On the database sequence: opens the file and reads the tables; the error text when the file
  // cannot be used (the store then runs from memory).
  std::string Initialize(const base::FilePath& path);

  std::shared_ptr<RecordTableManager> manager_;
  std::shared_ptr<KeyedRecordTable> issuer_table_, top_level_table_, pair_table_;
  std::unique_ptr<CachedRecordTable<IssuerConfig>> issuer_configs_;
  std::unique_ptr<CachedRecordTable<TopLevelConfig>> top_level_configs_;
  std::unique_ptr<CachedRecordTable<IssuerTopLevelPairConfig>> pair_configs_;
};

// Opens (making it, and its folder, when absent) the store at `path` on `database_runner` and
// hands the persister to `done` on the calling sequence. A file that cannot be used is logged and
// reported in `done`'s second argument (empty on success); `done` then gets an in-memory persister.
void CreateSqlTokenStorePersister(
    std::shared_ptr<base::SequencedTaskRunner> database_runner, base::FilePath path, base::TimeDelta flush_delay,
    base::BoundCallback<void(std::unique_ptr<TokenStorePersister>, std::string)> done);

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_SQL_TOKEN_STORE_PERSISTER_H_

/*
 * Keeps token records in three SQL tables, each behind an in-memory cache that answers reads and
 * writes changes back later. Creation posts Initialize to the database sequence, which opens the
 * file, makes the tables and loads the caches; the reply then hands the finished store over, or a
 * memory-only one on failure. Origins are serialised to text keys on the way in and parsed back
 * when records are filtered or counted.
 */
#include "net/tokens/sql_token_store_persister.h"

#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "net/tokens/memory_token_store_persister.h"

namespace net {

namespace {

// Reverses TokenPairKey. The key must contain exactly one separator with a suitable origin on each
// side; otherwise there is no result. An issuer text of 17 characters puts the separator at 17, so
// the issuer is characters 0 to 16 and the top level starts at 18.
std::optional<std::pair<SuitableTokenOrigin, SuitableTokenOrigin>> ParsePairKey(const std::string& key) {
  const size_t separator = key.find(kPairKeySeparator);
  if (separator == std::string::npos || key.find(kPairKeySeparator, separator + 1) != std::string::npos)
    return std::nullopt;
  std::optional<SuitableTokenOrigin> issuer = MakeSuitableTokenOrigin(key.substr(0, separator));
  if (!issuer) return std::nullopt;
  std::optional<SuitableTokenOrigin> top_level = MakeSuitableTokenOrigin(key.substr(separator + 1));
  if (!top_level) return std::nullopt;
  return std::make_pair(std::move(*issuer), std::move(*top_level));
}

// Returns a copy of the cached record, or null when the key is absent. TryGet checks that the
// table is loaded, so the getters may be used only after Initialize.
template <typename Record>
std::unique_ptr<Record> Copy(const CachedRecordTable<Record>& table, const std::string& key) {
  auto record = std::make_unique<Record>();
  if (!table.TryGet(key, record.get())) return nullptr;
  return record;
}

}  // namespace

// The issuer comes first, and ParsePairKey relies on that order. These keys are stored in the
// database, so with another form existing rows would no longer be found.
std::string TokenPairKey(const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level) {
  return issuer.Serialize() + kPairKeySeparator + top_level.Serialize();
}

// The caches are built from the manager and the tables, which therefore have to be declared before
// them in the class. No entry limit is passed, so each cache holds its whole table.
SqlTokenStorePersister::SqlTokenStorePersister(std::shared_ptr<base::SequencedTaskRunner> database_runner,
                                               base::TimeDelta flush_delay)
    : manager_(std::make_shared<RecordTableManager>(std::move(database_runner))),
      issuer_table_(std::make_shared<KeyedRecordTable>(kIssuerConfigTable)),
      top_level_table_(std::make_shared<KeyedRecordTable>(kTopLevelConfigTable)),
      pair_table_(std::make_shared<KeyedRecordTable>(kPairConfigTable)),
      issuer_configs_(std::make_unique<CachedRecordTable<IssuerConfig>>(manager_, issuer_table_, flush_delay)),
      top_level_configs_(
          std::make_unique<CachedRecordTable<TopLevelConfig>>(manager_, top_level_table_, flush_delay)),
      pair_configs_(
          std::make_unique<CachedRecordTable<IssuerTopLevelPairConfig>>(manager_, pair_table_, flush_delay)) {}

// Destroying the caches flushes them: pending changes are posted to the database sequence, and
// those tasks keep the manager and the table alive until they have run.
SqlTokenStorePersister::~SqlTokenStorePersister() = default;

// Must run on the database sequence. Returns an empty string on success, otherwise the reason for
// the first step that failed, as later steps are then skipped.
std::string SqlTokenStorePersister::Initialize(const base::FilePath& path) {
  std::string error;
  auto database = std::make_unique<SqlDatabase>();
  const base::FilePath folder = path.DirName();
  if (!base::DirectoryExists(folder) && !base::CreateDirectory(folder)) {
    error = "its folder cannot be made";
  } else if (!database->Open(path)) {
    error = database->error();
  } else if (!database->Execute("PRAGMA page_size=4096; PRAGMA cache_size=500")) {
    error = database->error();
  }
  // After a failure the manager is initialised with no database. That call succeeds, so the reason
  // already found is kept.
  if (!error.empty()) database.reset();
  if (!manager_->Initialize(std::move(database), {kIssuerConfigTable, kTopLevelConfigTable, kPairConfigTable},
                            kTokenStoreSchemaVersion) &&
      error.empty())
    error = "its tables cannot be made";
  // Loading reads through the manager's database and so has to follow its initialisation. Without
  // a database each cache loads as empty.
  issuer_configs_->Load();
  top_level_configs_->Load();
  pair_configs_->Load();
  return error;
}

// The callback receives a usable persister in either case; a non-empty string beside it says why
// the records will not outlast the process.
void CreateSqlTokenStorePersister(std::shared_ptr<base::SequencedTaskRunner> database_runner, base::FilePath path,
                                  base::TimeDelta flush_delay,
                                  base::BoundCallback<void(std::unique_ptr<TokenStorePersister>, std::string)> done) {
  std::unique_ptr<SqlTokenStorePersister> persister(new SqlTokenStorePersister(database_runner, flush_delay));
  // Plain pointers are taken now because both owners are moved into the reply below. The reply
  // runs after the task, so the store and the error slot outlive the task that uses them.
  SqlTokenStorePersister* raw = persister.get();
  auto error = std::make_unique<std::string>();
  std::string* error_slot = error.get();
  database_runner->PostTaskAndReply(
      base::SourceLocation::Current(),
      base::BindOnce([](SqlTokenStorePersister* store, base::FilePath file,
                        std::string* out) { *out = store->Initialize(file); },
                     raw, path, error_slot),
      base::BindOnce(
          [](std::unique_ptr<SqlTokenStorePersister> store, std::unique_ptr<std::string> failure, base::FilePath file,
             base::BoundCallback<void(std::unique_ptr<TokenStorePersister>, std::string)> callback) {
            if (failure->empty()) {
              std::move(callback).Run(std::move(store), std::string());
              return;
            }
            LOG(ERROR) << "Token store " << file.value() << " cannot be used (" << *failure
                       << "); tokens are kept in memory only";
            // Nothing has been set in this store yet, so its caches have no pending changes to
            // flush as it goes.
            store.reset();
            std::move(callback).Run(std::make_unique<MemoryTokenStorePersister>(), std::move(*failure));
          },
          std::move(persister), std::move(error), path, std::move(done)));
}

std::unique_ptr<IssuerConfig> SqlTokenStorePersister::GetIssuerConfig(const SuitableTokenOrigin& issuer) {
  return Copy(*issuer_configs_, issuer.Serialize());
}

std::unique_ptr<TopLevelConfig> SqlTokenStorePersister::GetTopLevelConfig(const SuitableTokenOrigin& top_level) {
  return Copy(*top_level_configs_, top_level.Serialize());
}

std::unique_ptr<IssuerTopLevelPairConfig> SqlTokenStorePersister::GetIssuerTopLevelPairConfig(
    const SuitableTokenOrigin& issuer, const SuitableTokenOrigin& top_level) {
  return Copy(*pair_configs_, TokenPairKey(issuer, top_level));
}

void SqlTokenStorePersister::SetIssuerConfig(const SuitableTokenOrigin& issuer,
                                             std::unique_ptr<IssuerConfig> config) {
  // The cache copies the record and serialises it only at the flush. Several updates of one issuer
  // within the flush delay therefore become one write of the last state.
  issuer_configs_->Update(issuer.Serialize(), *config);
}

void SqlTokenStorePersister::SetTopLevelConfig(const SuitableTokenOrigin& top_level,
                                               std::unique_ptr<TopLevelConfig> config) {
  top_level_configs_->Update(top_level.Serialize(), *config);
}

void SqlTokenStorePersister::SetIssuerTopLevelPairConfig(const SuitableTokenOrigin& issuer,
                                                         const SuitableTokenOrigin& top_level,
                                                         std::unique_ptr<IssuerTopLevelPairConfig> config) {
  // Stops a pair without both redemption times before it can reach the cache or the table.
  CHECK(config && config->last_redemption_time && config->penultimate_redemption_time);
  pair_configs_->Update(TokenPairKey(issuer, top_level), *config);
}

// Works on the cached records; the table follows with the flush. Keys and rewrites are collected
// first, since deleting or updating inside the loop would change the map being walked.
bool SqlTokenStorePersister::DeleteIssuerConfigs(const TokenOriginFilter& key_filter,
                                                 const TokenTimeFilter& time_filter) {
  std::vector<std::string> deletes;
  std::vector<std::pair<std::string, IssuerConfig>> rewrites;
  bool changed = false;
  for (const auto& [key, config] : issuer_configs_->records()) {
    std::optional<SuitableTokenOrigin> issuer = MakeSuitableTokenOrigin(key);
    if (!issuer) {
      // A key that no longer parses as a suitable origin is cleared out whatever the filters say,
      // but is not reported: if it is the only row removed, the result is false.
      deletes.push_back(key);
      continue;
    }
    if (!key_filter(*issuer)) continue;
    std::optional<IssuerConfig> filtered = FilterIssuerTokens(config, time_filter);
    // No result means the time filter left this record's tokens alone, so no write is scheduled
    // for it.
    if (!filtered) continue;
    changed = true;
    if (filtered->tokens.empty())
      deletes.push_back(key);
    else
      rewrites.emplace_back(key, std::move(*filtered));
  }
  // A key is in only one of the two lists, so neither call undoes the other. Empty lists schedule
  // nothing.
  issuer_configs_->DeleteKeys(deletes);
  for (const auto& [key, config] : rewrites) issuer_configs_->Update(key, config);
  return changed;
}

// There is no time filter here: a matching record goes whole. Unparseable keys are removed too,
// without counting as a change.
bool SqlTokenStorePersister::DeleteTopLevelConfigs(const TokenOriginFilter& key_filter) {
  std::vector<std::string> deletes;
  bool changed = false;
  for (const auto& [key, config] : top_level_configs_->records()) {
    std::optional<SuitableTokenOrigin> top_level = MakeSuitableTokenOrigin(key);
    if (!top_level) {
      deletes.push_back(key);
    } else if (key_filter(*top_level)) {
      deletes.push_back(key);
      changed = true;
    }
  }
  top_level_configs_->DeleteKeys(deletes);
  return changed;
}

bool SqlTokenStorePersister::DeleteIssuerTopLevelPairConfigs(const TokenOriginFilter& key_filter,
                                                             const TokenTimeFilter& time_filter) {
  std::vector<std::string> deletes;
  bool changed = false;
  for (const auto& [key, config] : pair_configs_->records()) {
    auto origins = ParsePairKey(key);
    if (!origins) {
      deletes.push_back(key);
      continue;
    }
    // The pair is considered when either of its origins matches, and skipped only when both fail
    // the filter.
    if (!key_filter(origins->first) && !key_filter(origins->second)) continue;
    // A matching pair can still be kept by the time filter, and then does not count as a change.
    if (PairSurvivesDeletion(config, time_filter)) continue;
    deletes.push_back(key);
    changed = true;
  }
  pair_configs_->DeleteKeys(deletes);
  return changed;
}

std::map<SuitableTokenOrigin, int> SqlTokenStorePersister::GetStoredTokenCounts() {
  std::map<SuitableTokenOrigin, int> counts;
  // Rows whose key does not parse are left out of the counts; an issuer with an empty token list
  // is reported as 0.
  for (const auto& [key, config] : issuer_configs_->records())
    if (std::optional<SuitableTokenOrigin> issuer = MakeSuitableTokenOrigin(key))
      counts[*issuer] = static_cast<int>(config.tokens.size());
  return counts;
}

// Posts the pending changes without waiting for the delay, and returns before they are written.
// Each cache sends its own transaction, so the three tables are not updated as one unit.
void SqlTokenStorePersister::Flush() {
  issuer_configs_->Flush();
  top_level_configs_->Flush();
  pair_configs_->Flush();
}

}  // namespace net

// Keyed record tables over SQL: each `KeyedRecordTable` is one table of text keys and serialised
// records; a `CachedRecordTable` keeps the whole table in memory as an ordered map, answers reads
// from it and writes changes back in one batch a flush delay after the first change; the
// `RecordTableManager` owns the database and the sequence every statement runs on.
#ifndef BRONTILE_NET_TOKENS_RECORD_TABLES_H_
#define BRONTILE_NET_TOKENS_RECORD_TABLES_H_

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "base/time/time.h"
#include "net/base/sql_database.h"

namespace net {

class RecordTableManager : public std::enable_shared_from_this<RecordTableManager> {
 public:
  explicit RecordTableManager(std::shared_ptr<base::SequencedTaskRunner> database_runner);
  RecordTableManager(const RecordTableManager&) = delete;
  RecordTableManager& operator=(const RecordTableManager&) = delete;
  ~RecordTableManager();

  // On the database sequence: takes the database (null: none, writes then go nowhere), makes each
  // table that is missing and records the schema version. False when a table cannot be made; the
  // database is then dropped.
  bool Initialize(std::unique_ptr<SqlDatabase> database, const std::vector<std::string>& table_names,
                  int schema_version);
  // On the database sequence; null before Initialize or without a database.
  SqlDatabase* database() const { return database_.get(); }

  // Runs `task` on the database sequence with the database; not at all without one. The manager
  // (and so the database) stays while the task waits. Made with std::make_shared only.
  void RunOnDatabaseSequence(const base::SourceLocation& from, base::BoundCallback<void(SqlDatabase*)> task);
  const std::shared_ptr<base::SequencedTaskRunner>& database_runner() const { return database_runner_; }

 private:
  std::shared_ptr<base::SequencedTaskRunner> database_runner_;
  std::unique_ptr<SqlDatabase> database_;
};

// One table: column `key` (text, the primary key) and column `value` (the serialised record). Every
// call runs on the database sequence with the open database.
class KeyedRecordTable {
 public:
  explicit KeyedRecordTable(std::string name);

  const std::string& name() const { return name_; }

  // Every row, in key order.
  std::vector<std::pair<std::string, std::string>> LoadAll(SqlDatabase* database) const;
  bool WriteOne(const std::string& key, const std::string& bytes, SqlDatabase* database) const;
  void DeleteKeys(const std::vector<std::string>& keys, SqlDatabase* database) const;
  void DeleteAll(SqlDatabase* database) const;

 private:
  std::string name_;
  std::string select_all_, insert_or_replace_, delete_by_key_, delete_all_;
};

enum class DeferredOperation : int { kUpdate = 0, kDelete = 1 };

// `Record` has `std::string Serialize() const` and `bool Parse(std::string_view)`.
template <typename Record>
class CachedRecordTable {
 public:
  CachedRecordTable(std::shared_ptr<RecordTableManager> manager, std::shared_ptr<KeyedRecordTable> table,
                    base::TimeDelta flush_delay, std::optional<size_t> entry_limit = std::nullopt)
      : manager_(std::move(manager)), table_(std::move(table)), flush_delay_(flush_delay), entry_limit_(entry_limit) {
    deferred_.max_load_factor(1.0f);
  }
  CachedRecordTable(const CachedRecordTable&) = delete;
  CachedRecordTable& operator=(const CachedRecordTable&) = delete;
  // Hands what is pending to the database sequence.
  ~CachedRecordTable() { Flush(); }

  // On the database sequence. Rows whose bytes do not parse are dropped from the table (counted in
  // `dropped_rows()`), as are the rows beyond the entry limit.
  void Load() {
    auto cache = std::make_unique<std::map<std::string, Record>>();
    std::vector<std::string> removed;
    if (SqlDatabase* database = manager_->database()) {
      for (auto& [key, bytes] : table_->LoadAll(database)) {
        Record record;
        if (!record.Parse(bytes)) {
          removed.push_back(key);
          ++dropped_rows_;
          continue;
        }
        cache->emplace(std::move(key), std::move(record));
      }
      if (dropped_rows_)
        LOG(WARNING) << "Dropped " << dropped_rows_ << " unreadable rows of table " << table_->name();
      while (entry_limit_ && cache->size() > *entry_limit_) {
        auto candidate = std::prev(cache->end());
        removed.push_back(candidate->first);
        cache->erase(candidate);
      }
      if (!removed.empty()) table_->DeleteKeys(removed, database);
    }
    cache_ = std::move(cache);
  }

  bool loaded() const { return cache_ != nullptr; }

  bool TryGet(const std::string& key, Record* out) const {
    const auto found = Cache().find(key);
    if (found == Cache().end()) return false;
    *out = found->second;
    return true;
  }

  void Update(const std::string& key, const Record& record) {
    auto& cache = Cache();
    auto found = cache.find(key);
    if (found == cache.end()) {
      if (entry_limit_ && cache.size() == *entry_limit_ && !cache.empty()) {
        auto candidate = std::prev(cache.end());
        deferred_[candidate->first] = DeferredOperation::kDelete;
        cache.erase(candidate);
      }
      cache.emplace(key, record);
    } else {
      found->second = record;
    }
    deferred_[key] = DeferredOperation::kUpdate;
    ScheduleFlush();
  }

  void DeleteKeys(const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    for (const std::string& key : keys) {
      Cache().erase(key);
      deferred_[key] = DeferredOperation::kDelete;
    }
    ScheduleFlush();
  }

  // Writes every deferred operation in one transaction on the database sequence.
  void Flush() {
    flush_timer_.Stop();
    if (deferred_.empty()) return;
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::string> deletes;
    for (const auto& [key, operation] : deferred_) {
      if (operation == DeferredOperation::kDelete) {
        deletes.push_back(key);
        continue;
      }
      if (!cache_) continue;
      const auto found = cache_->find(key);
      if (found != cache_->end()) writes.emplace_back(key, found->second.Serialize());
    }
    deferred_.clear();
    // The task holds the table: what a cache going away hands over is still written.
    manager_->RunOnDatabaseSequence(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](std::shared_ptr<KeyedRecordTable> table, std::vector<std::pair<std::string, std::string>> writes,
               std::vector<std::string> deletes, SqlDatabase* database) {
              database->BeginTransaction();
              for (const auto& [key, bytes] : writes) table->WriteOne(key, bytes, database);
              table->DeleteKeys(deletes, database);
              database->CommitTransaction();
            },
            table_, std::move(writes), std::move(deletes)));
  }

  // The cached records in key order (after Load).
  const std::map<std::string, Record>& records() const { return Cache(); }
  const std::unordered_map<std::string, DeferredOperation>& deferred_operations() const { return deferred_; }
  bool flush_scheduled() const { return flush_timer_.IsRunning(); }
  size_t dropped_rows() const { return dropped_rows_; }

 private:
  std::map<std::string, Record>& Cache() {
    CHECK(cache_) << "record table used before it was loaded";
    return *cache_;
  }
  const std::map<std::string, Record>& Cache() const {
    CHECK(cache_) << "record table used before it was loaded";
    return *cache_;
  }

  void ScheduleFlush() {
    if (flush_delay_.is_zero()) {
      Flush();
      return;
    }
    // A burst of changes is written once, one delay after its first.
    if (!flush_timer_.IsRunning())
      flush_timer_.Start(base::SourceLocation::Current(), flush_delay_,
                         base::BindOnce([](CachedRecordTable* self) { self->Flush(); }, this));
  }

  std::shared_ptr<RecordTableManager> manager_;
  std::shared_ptr<KeyedRecordTable> table_;
  std::unique_ptr<std::map<std::string, Record>> cache_;
  std::unordered_map<std::string, DeferredOperation> deferred_;
  base::OneShotTimer flush_timer_;
  base::TimeDelta flush_delay_;
  std::optional<size_t> entry_limit_;
  size_t dropped_rows_ = 0;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_RECORD_TABLES_H_

// The key-value database the statistics stores keep their records in: text keys, encoded records.
// Every operation answers later, on the sequence that asked, never inside the call; the work happens
// on the database's own background sequence. `RecordDatabase<Record>` reads and writes one record
// type over it: a value that does not decode is a failed read.
#ifndef BRONTILE_MEDIA_DECODE_STATS_KEY_VALUE_DATABASE_H_
#define BRONTILE_MEDIA_DECODE_STATS_KEY_VALUE_DATABASE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"

namespace media {

using KeyValuePairs = std::vector<std::pair<std::string, std::string>>;

class KeyValueDatabase {
 public:
  using DoneCallback = base::BoundCallback<void(bool success)>;
  // A missing key is success with no value.
  using GetCallback = base::BoundCallback<void(bool success, std::optional<std::string> value)>;
  // In key order.
  using LoadCallback = base::BoundCallback<void(bool success, KeyValuePairs entries)>;

  virtual ~KeyValueDatabase() = default;

  // Opens (making when absent) the database; every other operation fails until it succeeded.
  virtual void Init(DoneCallback done) = 0;
  virtual void GetEntry(std::string key, GetCallback done) = 0;
  // Saves `save` and removes `remove` in one transaction: all or nothing.
  virtual void UpdateEntries(KeyValuePairs save, std::vector<std::string> remove, DoneCallback done) = 0;
  // Every entry whose key starts with `prefix` (all of them for an empty prefix).
  virtual void LoadEntriesWithPrefix(std::string prefix, LoadCallback done) = 0;
  virtual void RemoveAll(DoneCallback done) = 0;
};

// The kinds of database the engine's provider hands out, by its numbering; each is a file of its own.
enum class DatabaseKind : int {
  kVideoDecodeStats = 22,
  kRealtimeVideoStats = 23,
};
// "<kind name>.db".
std::string DatabaseFileName(DatabaseKind kind);

class KeyValueDatabaseProvider {
 public:
  virtual ~KeyValueDatabaseProvider() = default;
  // The database of `kind` in `directory`, doing its work on `background`.
  virtual std::unique_ptr<KeyValueDatabase> GetDatabase(DatabaseKind kind, const base::FilePath& directory,
                                                        std::shared_ptr<base::SequencedTaskRunner> background) = 0;
};

// Databases in SQLite files: one table of key text to encoded record.
class SqliteDatabaseProvider : public KeyValueDatabaseProvider {
 public:
  std::unique_ptr<KeyValueDatabase> GetDatabase(DatabaseKind kind, const base::FilePath& directory,
                                                std::shared_ptr<base::SequencedTaskRunner> background) override;
};

// One SQLite file at `path`, worked on `background`.
std::unique_ptr<KeyValueDatabase> OpenSqliteKeyValueDatabase(base::FilePath path,
                                                             std::shared_ptr<base::SequencedTaskRunner> background);

// Typed records over a database. `Record` has `std::string Encode() const` and
// `static bool Decode(std::string_view, Record*)`.
template <typename Record>
class RecordDatabase {
 public:
  using GetCallback = base::BoundCallback<void(bool success, std::unique_ptr<Record> record)>;
  using LoadCallback = base::BoundCallback<void(bool success, std::unique_ptr<std::map<std::string, Record>> records)>;

  explicit RecordDatabase(std::unique_ptr<KeyValueDatabase> database) : database_(std::move(database)) {}

  void Init(KeyValueDatabase::DoneCallback done) { database_->Init(std::move(done)); }

  void GetEntry(std::string key, GetCallback done) {
    database_->GetEntry(std::move(key), base::BindOnce(
                                            [](GetCallback done, bool success, std::optional<std::string> value) {
                                              if (!success) return std::move(done).Run(false, nullptr);
                                              if (!value) return std::move(done).Run(true, nullptr);
                                              auto record = std::make_unique<Record>();
                                              if (!Record::Decode(*value, record.get()))
                                                return std::move(done).Run(false, nullptr);
                                              std::move(done).Run(true, std::move(record));
                                            },
                                            std::move(done)));
  }

  void UpdateEntries(std::vector<std::pair<std::string, Record>> save, std::vector<std::string> remove,
                     KeyValueDatabase::DoneCallback done) {
    KeyValuePairs encoded;
    encoded.reserve(save.size());
    for (auto& [key, record] : save) encoded.emplace_back(std::move(key), record.Encode());
    database_->UpdateEntries(std::move(encoded), std::move(remove), std::move(done));
  }

  // Fails as a whole when any value does not decode.
  void LoadKeysAndEntriesWithPrefix(std::string prefix, LoadCallback done) {
    database_->LoadEntriesWithPrefix(
        std::move(prefix), base::BindOnce(
                               [](LoadCallback done, bool success, KeyValuePairs entries) {
                                 if (!success) return std::move(done).Run(false, nullptr);
                                 auto records = std::make_unique<std::map<std::string, Record>>();
                                 for (auto& [key, value] : entries) {
                                   Record record;
                                   if (!Record::Decode(value, &record)) return std::move(done).Run(false, nullptr);
                                   records->emplace(std::move(key), std::move(record));
                                 }
                                 std::move(done).Run(true, std::move(records));
                               },
                               std::move(done)));
  }

  void RemoveAll(KeyValueDatabase::DoneCallback done) { database_->RemoveAll(std::move(done)); }

 private:
  std::unique_ptr<KeyValueDatabase> database_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_KEY_VALUE_DATABASE_H_

// The SQLite key-value database. The connection lives in a core that only the background sequence
// touches; the front posts each operation there and the answer comes back on the asking sequence.
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "media/decode_stats/key_value_database.h"
#include "net/base/sql_database.h"

namespace media {
namespace {

class DatabaseCore {
 public:
  explicit DatabaseCore(base::FilePath path) : path_(std::move(path)) {}

  bool Open() {
    if (db_.is_open()) return true;
    if (!net::SqlDatabase::Available()) {
      LOG(ERROR) << "The statistics database " << path_.value() << " cannot open: SQLite is not available";
      return false;
    }
    if (!db_.Open(path_)) {
      LOG(ERROR) << "The statistics database " << path_.value() << " does not open: " << db_.error();
      return false;
    }
    if (!db_.Execute("CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)")) {
      LOG(ERROR) << "The statistics database " << path_.value() << " has no table: " << db_.error();
      db_.Close();
      return false;
    }
    return true;
  }

  std::pair<bool, std::optional<std::string>> Get(const std::string& key) {
    if (!db_.is_open()) return {false, std::nullopt};
    net::SqlStatement statement = db_.Prepare("SELECT value FROM entries WHERE key = ?");
    if (!statement.is_valid()) return {false, std::nullopt};
    statement.BindText(0, key);
    if (statement.Step()) return {true, statement.ColumnBlob(0)};
    return {statement.Finished(), std::nullopt};
  }

  bool Update(const KeyValuePairs& save, const std::vector<std::string>& remove) {
    if (!db_.is_open() || !db_.BeginTransaction()) return false;
    bool ok = true;
    {
      net::SqlStatement put = db_.Prepare("INSERT OR REPLACE INTO entries (key, value) VALUES (?, ?)");
      net::SqlStatement drop = db_.Prepare("DELETE FROM entries WHERE key = ?");
      ok = put.is_valid() && drop.is_valid();
      for (size_t i = 0; ok && i < save.size(); ++i) {
        put.Reset(true);
        put.BindText(0, save[i].first);
        put.BindBlob(1, save[i].second);
        ok = put.Run();
      }
      for (size_t i = 0; ok && i < remove.size(); ++i) {
        drop.Reset(true);
        drop.BindText(0, remove[i]);
        ok = drop.Run();
      }
    }
    if (!ok) {
      LOG(ERROR) << "The statistics database " << path_.value() << " did not update: " << db_.error();
      db_.Execute("ROLLBACK");
      return false;
    }
    return db_.CommitTransaction();
  }

  // Keys compare as bytes, so the keys that start with the prefix are the run from the prefix on.
  std::pair<bool, KeyValuePairs> Load(const std::string& prefix) {
    if (!db_.is_open()) return {false, {}};
    net::SqlStatement statement = db_.Prepare("SELECT key, value FROM entries WHERE key >= ? ORDER BY key");
    if (!statement.is_valid()) return {false, {}};
    statement.BindText(0, prefix);
    KeyValuePairs entries;
    while (statement.Step()) {
      std::string key = statement.ColumnText(0);
      if (key.compare(0, prefix.size(), prefix) != 0) return {true, std::move(entries)};
      entries.emplace_back(std::move(key), statement.ColumnBlob(1));
    }
    if (!statement.Finished()) return {false, {}};
    return {true, std::move(entries)};
  }

  bool Clear() { return db_.is_open() && db_.Execute("DELETE FROM entries"); }

 private:
  const base::FilePath path_;
  net::SqlDatabase db_;
};

class SqliteKeyValueDatabase : public KeyValueDatabase {
 public:
  SqliteKeyValueDatabase(base::FilePath path, std::shared_ptr<base::SequencedTaskRunner> background)
      : background_(std::move(background)), core_(std::make_shared<DatabaseCore>(std::move(path))) {}

  ~SqliteKeyValueDatabase() override {
    // The last reference goes on the background sequence, after every operation posted before.
    background_->PostTask(base::SourceLocation::Current(),
                          base::BindOnce([](std::shared_ptr<DatabaseCore>) {}, std::move(core_)));
  }

  void Init(DoneCallback done) override {
    background_->PostTaskAndReplyWithResult(base::SourceLocation::Current(),
                                            base::BindOnce([](std::shared_ptr<DatabaseCore> core) { return core->Open(); }, core_),
                                            std::move(done));
  }

  void GetEntry(std::string key, GetCallback done) override {
    background_->PostTaskAndReplyWithResult(
        base::SourceLocation::Current(),
        base::BindOnce([](std::shared_ptr<DatabaseCore> core, std::string key) { return core->Get(key); }, core_,
                       std::move(key)),
        base::BindOnce(
            [](GetCallback done, std::pair<bool, std::optional<std::string>> result) {
              std::move(done).Run(result.first, std::move(result.second));
            },
            std::move(done)));
  }

  void UpdateEntries(KeyValuePairs save, std::vector<std::string> remove, DoneCallback done) override {
    background_->PostTaskAndReplyWithResult(
        base::SourceLocation::Current(),
        base::BindOnce([](std::shared_ptr<DatabaseCore> core, KeyValuePairs save,
                          std::vector<std::string> remove) { return core->Update(save, remove); },
                       core_, std::move(save), std::move(remove)),
        std::move(done));
  }

  void LoadEntriesWithPrefix(std::string prefix, LoadCallback done) override {
    background_->PostTaskAndReplyWithResult(
        base::SourceLocation::Current(),
        base::BindOnce([](std::shared_ptr<DatabaseCore> core, std::string prefix) { return core->Load(prefix); },
                       core_, std::move(prefix)),
        base::BindOnce([](LoadCallback done,
                          std::pair<bool, KeyValuePairs> result) { std::move(done).Run(result.first, std::move(result.second)); },
                       std::move(done)));
  }

  void RemoveAll(DoneCallback done) override {
    background_->PostTaskAndReplyWithResult(base::SourceLocation::Current(),
                                            base::BindOnce([](std::shared_ptr<DatabaseCore> core) { return core->Clear(); }, core_),
                                            std::move(done));
  }

 private:
  std::shared_ptr<base::SequencedTaskRunner> background_;
  std::shared_ptr<DatabaseCore> core_;
};

}  // namespace

std::string DatabaseFileName(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::kVideoDecodeStats: return "VideoDecodeStats.db";
    case DatabaseKind::kRealtimeVideoStats: return "RealtimeVideoStats.db";
  }
  return "Database" + std::to_string(static_cast<int>(kind)) + ".db";
}

std::unique_ptr<KeyValueDatabase> OpenSqliteKeyValueDatabase(base::FilePath path,
                                                             std::shared_ptr<base::SequencedTaskRunner> background) {
  return std::make_unique<SqliteKeyValueDatabase>(std::move(path), std::move(background));
}

std::unique_ptr<KeyValueDatabase> SqliteDatabaseProvider::GetDatabase(
    DatabaseKind kind, const base::FilePath& directory, std::shared_ptr<base::SequencedTaskRunner> background) {
  return OpenSqliteKeyValueDatabase(directory.Append(DatabaseFileName(kind)), std::move(background));
}

}  // namespace media

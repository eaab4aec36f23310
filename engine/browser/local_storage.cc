#include "engine/browser/local_storage.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/logging.h"
#include "base/native_library.h"
#include "base/task/task_runner.h"
#include "engine/browser/context_storage.h"
#include "engine/browser/storage_names.h"
#include "engine/browser/storage_partition.h"
#include "net/cookies/canonical_cookie.h"

namespace engine {
namespace {

const char kLocalStorageKey = 0;

// libsqlite3 is loaded by the first storage kept in a file; without it every origin's items stay
// in memory.
struct SqliteFunctions {
  decltype(&::sqlite3_bind_int64) bind_int64;
  decltype(&::sqlite3_bind_text) bind_text;
  decltype(&::sqlite3_busy_timeout) busy_timeout;
  decltype(&::sqlite3_close) close;
  decltype(&::sqlite3_column_bytes) column_bytes;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_column_text) column_text;
  decltype(&::sqlite3_exec) exec;
  decltype(&::sqlite3_finalize) finalize;
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_step) step;
};

const SqliteFunctions* LoadSqlite() {
  static const SqliteFunctions* const functions = base::LoadNativeLibraryTable<SqliteFunctions>(
      "libsqlite3.so.0", "Local storage is kept in memory only", [](SqliteFunctions& f, auto bind) {
        bind(f.bind_int64, "sqlite3_bind_int64");
        bind(f.bind_text, "sqlite3_bind_text");
        bind(f.busy_timeout, "sqlite3_busy_timeout");
        bind(f.close, "sqlite3_close");
        bind(f.column_bytes, "sqlite3_column_bytes");
        bind(f.column_int64, "sqlite3_column_int64");
        bind(f.column_text, "sqlite3_column_text");
        bind(f.exec, "sqlite3_exec");
        bind(f.finalize, "sqlite3_finalize");
        bind(f.open_v2, "sqlite3_open_v2");
        bind(f.prepare_v2, "sqlite3_prepare_v2");
        bind(f.step, "sqlite3_step");
      });
  return functions;
}

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, bytes INTEGER NOT NULL)";

// One open database of an origin, closed when it goes.
class Database {
 public:
  Database(const SqliteFunctions& sql, const base::FilePath& file, bool create) : sql_(sql) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sql_.open_v2(file.value().c_str(), &db_, flags, nullptr) != SQLITE_OK ||
        sql_.exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (db_) sql_.close(db_);
      db_ = nullptr;
      return;
    }
    sql_.busy_timeout(db_, 2000);
    // Batches append to the log; synchronous NORMAL keeps every committed batch but the last
    // through a power loss, and each through a crash of the process.
    sql_.exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sql_.exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  }
  bool Exec(const char* statement) { return sql_.exec(db_, statement, nullptr, nullptr, nullptr) == SQLITE_OK; }
  ~Database() {
    if (db_) sql_.close(db_);
  }
  bool ok() const { return db_ != nullptr; }

  // Runs `query` with the text parameters given; `row` sees each row's statement.
  template <typename Row>
  bool Query(const char* query, std::initializer_list<std::string_view> texts, Row row, int64_t number = -1) {
    sqlite3_stmt* statement = nullptr;
    if (sql_.prepare_v2(db_, query, -1, &statement, nullptr) != SQLITE_OK) return false;
    int at = 1;
    for (std::string_view text : texts)
      sql_.bind_text(statement, at++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (number >= 0) sql_.bind_int64(statement, at, number);
    int step;
    while ((step = sql_.step(statement)) == SQLITE_ROW) row(statement);
    sql_.finalize(statement);
    return step == SQLITE_DONE;
  }
  std::string Text(sqlite3_stmt* statement, int column) const {
    const auto* text = reinterpret_cast<const char*>(sql_.column_text(statement, column));
    return text ? std::string(text, static_cast<size_t>(sql_.column_bytes(statement, column))) : std::string();
  }
  int64_t Number(sqlite3_stmt* statement, int column) const { return sql_.column_int64(statement, column); }

 private:
  const SqliteFunctions& sql_;
  sqlite3* db_ = nullptr;
};

}  // namespace

const void* LocalStorage::UserDataKey() { return &kLocalStorageKey; }

LocalStorage* LocalStorage::ForContext(BrowserContext* context) {
  return ContextStorage<LocalStorage>(context, &kLocalStorageKey, kStorageLocalStorage);
}

LocalStorage::LocalStorage(base::FilePath directory) : directory_(std::move(directory)) {}
LocalStorage::~LocalStorage() { Commit(); }

base::FilePath LocalStorage::FileFor(const std::string& origin) const {
  if (directory_.empty()) return {};
  return directory_.Append(StorageOriginDirectoryName(origin)).Append(kLocalStorageFileName);
}

void LocalStorage::ForgetMemory(const std::string& origin) {
  if (origin.empty()) {
    memory_.clear();
    files_.clear();
    site_bytes_.clear();
    total_bytes_ = 0;
    return;
  }
  for (auto* areas : {&memory_, &files_})
    if (auto found = areas->find(origin); found != areas->end()) {
      Account(origin, found->second.bytes, 0);
      areas->erase(found);
    }
}

std::string LocalStorage::SiteOf(const std::string& origin) {
  // "scheme://host[:port]"; an origin of another form (an opaque one, say) is a site of its own.
  const size_t start = origin.find("://");
  if (start == std::string::npos) return origin;
  const std::string_view rest = std::string_view(origin).substr(start + 3);
  const std::string_view host =
      rest.starts_with('[') ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find_first_of(":/"));
  if (host.empty()) return origin;
  return origin.substr(0, start + 3) + net::RegistrableDomain(host);
}

void LocalStorage::Account(const std::string& origin, uint64_t before, uint64_t after) {
  if (before == after) return;
  const std::string site = SiteOf(origin);
  uint64_t& site_bytes = site_bytes_[site];
  site_bytes = site_bytes - std::min(site_bytes, before) + after;
  total_bytes_ = total_bytes_ - std::min(total_bytes_, before) + after;
  if (site_bytes == 0) site_bytes_.erase(site);
}

LocalStorage::Outcome LocalStorage::Run(const std::string& origin, StorageOperation operation, const std::string& key,
                                        const std::string& value, uint32_t index) {
  const bool in_memory = directory_.empty() || !LoadSqlite();
  Area* area = nullptr;
  if (in_memory) {
    area = &memory_[origin];
  } else {
    const bool known = files_.contains(origin);
    const uint64_t known_bytes = known ? files_[origin].bytes : 0;
    area = FileArea(origin);
    if (!area) {
      Outcome outcome;
      outcome.result = StorageResult::kUnavailable;
      return outcome;
    }
    // Read (or read again) from its file: what it holds counts from now on.
    if (!known || area->bytes != known_bytes) Account(origin, known_bytes, area->bytes);
  }
  if (operation == StorageOperation::kSetItem) {
    auto found = area->items.find(key);
    const uint64_t had = found != area->items.end() ? StorageItemBytes(key, found->second) : 0;
    const uint64_t wanted = StorageItemBytes(key, value);
    if (wanted > had) {
      const uint64_t more = wanted - had;
      auto site = site_bytes_.find(SiteOf(origin));
      const uint64_t site_bytes = site == site_bytes_.end() ? 0 : site->second;
      if (site_bytes + more > kLocalStorageSiteQuotaBytes || total_bytes_ + more > kLocalStorageTotalQuotaBytes) {
        Outcome outcome;
        outcome.result = StorageResult::kQuotaExceeded;
        outcome.length = static_cast<uint32_t>(area->items.size());
        return outcome;
      }
    }
  }
  const uint64_t before = area->bytes;
  Outcome outcome = RunOn(*area, operation, key, value, index, !in_memory);
  Account(origin, before, area->bytes);
  if (in_memory) return outcome;
  if (!outcome.changed || commit_timer_.IsRunning()) return outcome;
  // Without a loop to wait on, the change is written at once.
  if (!base::GetCurrentSequencedTaskRunner()) {
    Commit();
    return outcome;
  }
  commit_timer_.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(kLocalStorageCommitDelayMs),
                      base::BindOnce(&LocalStorage::Commit, this));
  return outcome;
}

LocalStorage::Area* LocalStorage::FileArea(const std::string& origin) {
  const base::FilePath file = FileFor(origin);
  std::error_code error;
  auto found = files_.find(origin);
  // Kept, unless its file went with nothing of ours waiting (removed from outside): read again.
  if (found != files_.end() && (found->second.waiting() || found->second.items.empty() ||
                                std::filesystem::exists(file.value(), error)))
    return &found->second;
  Area area;
  if (std::filesystem::exists(file.value(), error)) {
    Database db(*LoadSqlite(), file, /*create=*/false);
    if (!db.ok() ||
        !db.Query("SELECT key, value FROM items", {}, [&](sqlite3_stmt* row) {
          std::string key = db.Text(row, 0), value = db.Text(row, 1);
          area.bytes += StorageItemBytes(key, value);
          area.items.emplace(std::move(key), std::move(value));
        })) {
      LOG(WARNING) << "local storage of " << origin << " cannot be read at " << file.value();
      return nullptr;
    }
  }
  Area& kept = files_[origin];
  kept = std::move(area);
  return &kept;
}

void LocalStorage::Commit() {
  commit_timer_.Stop();
  for (auto& [origin, area] : files_)
    if (area.waiting() && !Write(origin, area)) {
      // Kept for the next batch; the items stay in memory meanwhile.
      LOG(WARNING) << "local storage of " << origin << " cannot be written at " << FileFor(origin).value();
    }
}

bool LocalStorage::Write(const std::string& origin, Area& area) {
  const base::FilePath file = FileFor(origin);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(file.value()).parent_path(), error);
  Database db(*LoadSqlite(), file, /*create=*/true);
  if (!db.ok() || !db.Exec("BEGIN")) return false;
  bool ok = !area.cleared || db.Query("DELETE FROM items", {}, [](sqlite3_stmt*) {});
  for (auto it = area.changes.begin(); ok && it != area.changes.end(); ++it) {
    const auto& [key, value] = *it;
    ok = value ? db.Query("INSERT OR REPLACE INTO items (key, value, bytes) VALUES (?, ?, ?)", {key, *value},
                          [](sqlite3_stmt*) {}, static_cast<int64_t>(StorageItemBytes(key, *value)))
               : db.Query("DELETE FROM items WHERE key = ?", {key}, [](sqlite3_stmt*) {});
  }
  if (!ok || !db.Exec("COMMIT")) {
    db.Exec("ROLLBACK");
    return false;
  }
  area.cleared = false;
  area.changes.clear();
  return true;
}

LocalStorage::Outcome LocalStorage::RunOn(Area& area, StorageOperation operation, const std::string& key,
                                          const std::string& value, uint32_t index, bool keep_changes) {
  std::map<std::string, std::string>& items = area.items;
  Outcome outcome;
  switch (operation) {
    case StorageOperation::kLength:
      break;
    case StorageOperation::kKey: {
      if (index >= items.size()) {
        outcome.result = StorageResult::kMissing;
        break;
      }
      auto it = items.begin();
      std::advance(it, index);
      outcome.value = it->first;
      break;
    }
    case StorageOperation::kGetItem:
      if (auto found = items.find(key); found != items.end()) {
        outcome.value = found->second;
      } else {
        outcome.result = StorageResult::kMissing;
      }
      break;
    case StorageOperation::kSetItem: {
      auto found = items.find(key);
      const uint64_t had = found != items.end() ? StorageItemBytes(key, found->second) : 0;
      if (area.bytes - had + StorageItemBytes(key, value) > kLocalStorageQuotaBytes) {
        outcome.result = StorageResult::kQuotaExceeded;
        break;
      }
      if (found != items.end() && found->second == value) break;
      if (found != items.end()) outcome.old_value = found->second;
      area.bytes = area.bytes - had + StorageItemBytes(key, value);
      items[key] = value;
      if (keep_changes) area.changes[key] = value;
      outcome.changed = true;
      break;
    }
    case StorageOperation::kRemoveItem:
      if (auto found = items.find(key); found != items.end()) {
        outcome.old_value = found->second;
        area.bytes -= StorageItemBytes(key, found->second);
        items.erase(found);
        if (keep_changes) area.changes[key] = std::nullopt;
        outcome.changed = true;
      }
      break;
    case StorageOperation::kClear:
      outcome.changed = !items.empty();
      items.clear();
      area.bytes = 0;
      if (keep_changes && outcome.changed) {
        area.cleared = true;
        area.changes.clear();
      }
      break;
  }
  outcome.length = static_cast<uint32_t>(items.size());
  return outcome;
}

}  // namespace engine

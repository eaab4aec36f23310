/*
 * Runs each storage operation against a copy of the origin's items held in memory, and brings the
 * SQLite file up to date later. Run picks the area (from memory_, or from files_ through
 * FileArea), checks the shared quotas, lets RunOn do the work and then tells Account how the
 * area's size changed. A change in a file-backed area starts the timer that ends in Commit and
 * Write. The site and total sums are right only while every change of an area's bytes, or its
 * removal, is passed to Account or resets the sums with it.
 */
#include "engine/browser/local_storage.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/context_storage.h"
#include "engine/browser/storage_names.h"
#include "engine/browser/storage_partition.h"
#include "net/base/sql_database.h"
#include "net/cookies/canonical_cookie.h"

namespace engine {
namespace {

// Only the address of this variable serves as the key; its value is not read.
const char kLocalStorageKey = 0;

// The bytes column is filled by Write but not read back: FileArea works the sizes out again from
// the text.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, bytes INTEGER NOT NULL)";

// Opens an origin's file with its table; false when it cannot be used.
bool OpenItems(net::SqlDatabase& db, const base::FilePath& file, bool create) {
  if (!db.Open(file, {.create = create}) || !db.Execute(kSchema)) return false;
  // Batches append to the log; synchronous NORMAL keeps every committed batch but the last
  // through a power loss, and each through a crash of the process.
  db.Execute("PRAGMA journal_mode=WAL");
  db.Execute("PRAGMA synchronous=NORMAL");
  return true;
}

}  // namespace

const void* LocalStorage::UserDataKey() { return &kLocalStorageKey; }

LocalStorage* LocalStorage::ForContext(BrowserContext* context) {
  return ContextStorage<LocalStorage>(context, &kLocalStorageKey, kStorageLocalStorage);
}

LocalStorage::LocalStorage(base::FilePath directory) : directory_(std::move(directory)) {}
// Besides writing what waits, Commit stops the timer, whose callback holds a plain pointer to this
// object.
LocalStorage::~LocalStorage() { Commit(); }

base::FilePath LocalStorage::FileFor(const std::string& origin) const {
  if (directory_.empty()) return {};
  return directory_.Append(StorageOriginDirectoryName(origin)).Append(kLocalStorageFileName);
}

// Waiting changes are dropped here without being written, since writing them would bring back a
// file that was just removed. The timer may still be running; its Commit then finds nothing
// waiting for these origins.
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
      // The bytes must be taken off the sums before the erase, which ends the area they are read
      // from.
      Account(origin, found->second.bytes, 0);
      areas->erase(found);
    }
}

std::string LocalStorage::SiteOf(const std::string& origin) {
  // "scheme://host[:port]"; an origin of another form (an opaque one, say) is a site of its own.
  const size_t start = origin.find("://");
  if (start == std::string::npos) return origin;
  const std::string_view rest = std::string_view(origin).substr(start + 3);
  // A bracketed IPv6 host holds colons itself, so it is cut after its bracket: "[::1]:80" gives
  // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the host is empty.
  const std::string_view host =
      rest.starts_with('[') ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find_first_of(":/"));
  if (host.empty()) return origin;
  return origin.substr(0, start + 3) + net::RegistrableDomain(host);
}

// Swaps an origin's old size for its new one in both sums. With a site at 100, a change from 40 to
// 70 leaves 130. The std::min keeps the unsigned subtraction from wrapping below zero.
void LocalStorage::Account(const std::string& origin, uint64_t before, uint64_t after) {
  if (before == after) return;
  const std::string site = SiteOf(origin);
  uint64_t& site_bytes = site_bytes_[site];
  site_bytes = site_bytes - std::min(site_bytes, before) + after;
  total_bytes_ = total_bytes_ - std::min(total_bytes_, before) + after;
  // A site that holds nothing gets no entry, so the map does not grow with origins that were only
  // read.
  if (site_bytes == 0) site_bytes_.erase(site);
}

LocalStorage::Outcome LocalStorage::Run(const std::string& origin, StorageOperation operation, const std::string& key,
                                        const std::string& value, uint32_t index) {
  const bool in_memory = directory_.empty() || !net::SqlDatabase::Available();
  Area* area = nullptr;
  if (in_memory) {
    area = &memory_[origin];
  } else {
    // The old size has to be noted before FileArea, which may replace the area. If 500 bytes were
    // known and the file is gone, the new area has 0 and Account takes the 500 off.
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
    // Only growth is checked, so a set that shrinks or keeps an item passes even when a sum is at
    // its limit. The sums already include the old item, hence only the difference is added: with a
    // limit of 1000 and 900 in use, replacing 50 bytes by 200 asks for 150 more and is refused.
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
  // A running timer is left alone, so the delay counts from the first change of a batch: one made
  // 400 ms after it waits only 100 ms more.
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
  // An area without items is kept without looking for its file, because an origin that never
  // stored anything has none.
  auto found = files_.find(origin);
  // Kept, unless its file went with nothing of ours waiting (removed from outside): read again.
  if (found != files_.end() && (found->second.waiting() || found->second.items.empty() ||
                                std::filesystem::exists(file.value(), error)))
    return &found->second;
  Area area;
  if (std::filesystem::exists(file.value(), error)) {
    net::SqlDatabase db;
    bool read = OpenItems(db, file, /*create=*/false);
    net::SqlStatement items = read ? db.Prepare("SELECT key, value FROM items") : net::SqlStatement();
    while (items.Step()) {
      std::string key = items.ColumnText(0), value = items.ColumnText(1);
      // The size is counted before the next line moves both strings away.
      area.bytes += StorageItemBytes(key, value);
      area.items.emplace(std::move(key), std::move(value));
    }
    // A read that stopped early is refused as a whole. Nothing is put in files_, so half the items
    // are never taken for all of them and the next use reads again.
    if (!read || !items.Finished()) {
      LOG(WARNING) << "local storage of " << origin << " cannot be read at " << file.value() << ": " << db.error();
      return nullptr;
    }
  }
  // An origin without a file gets an empty area here; its file is made by the first Write. Map
  // entries keep their address, so the pointer holds while other origins are added, until
  // ForgetMemory erases this one.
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

// On failure cleared and changes stay as they were. The same batch can be run again, since it
// replaces and deletes by key.
bool LocalStorage::Write(const std::string& origin, Area& area) {
  const base::FilePath file = FileFor(origin);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(file.value()).parent_path(), error);
  net::SqlDatabase db;
  if (!OpenItems(db, file, /*create=*/true) || !db.BeginTransaction()) return false;
  // The deletion goes first because changes holds only what came after the last clear. Set a,
  // clear, set b leaves cleared with b alone, and the file ends with just b.
  bool ok = !area.cleared || db.Execute("DELETE FROM items");
  net::SqlStatement put = db.Prepare("INSERT OR REPLACE INTO items (key, value, bytes) VALUES (?, ?, ?)");
  net::SqlStatement remove = db.Prepare("DELETE FROM items WHERE key = ?");
  ok = ok && put.is_valid() && remove.is_valid();
  // There is one entry for each key, its last state, so setting a key twice within a batch writes
  // one row.
  for (auto it = area.changes.begin(); ok && it != area.changes.end(); ++it) {
    const auto& [key, value] = *it;
    net::SqlStatement& statement = value ? put : remove;
    statement.Reset(/*clear_bindings=*/true);
    statement.BindText(0, key);
    if (value) {
      statement.BindText(1, *value);
      statement.BindInt64(2, static_cast<int64_t>(StorageItemBytes(key, *value)));
    }
    ok = statement.Run();
  }
  // A failed statement skips the commit, and the rollback undoes the rows already written.
  if (!ok || !db.CommitTransaction()) {
    db.RollbackTransaction();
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
      // Keys are numbered in the map's sorted order, not in the order they were set.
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
      // The old item is part of area.bytes, so the subtraction cannot wrap. Reaching the quota
      // exactly is allowed.
      if (area.bytes - had + StorageItemBytes(key, value) > kLocalStorageQuotaBytes) {
        outcome.result = StorageResult::kQuotaExceeded;
        break;
      }
      // Setting the value already there succeeds but is no change, so nothing is scheduled for
      // writing.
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
        // The removal is noted even for a key set in this same batch; deleting a row the file
        // lacks does no harm.
        if (keep_changes) area.changes[key] = std::nullopt;
        outcome.changed = true;
      }
      break;
    case StorageOperation::kClear:
      outcome.changed = !items.empty();
      items.clear();
      area.bytes = 0;
      // The waiting changes are all older than this clear, so the one deletion of everything
      // covers them.
      if (keep_changes && outcome.changed) {
        area.cleared = true;
        area.changes.clear();
      }
      break;
  }
  // The count is taken after the operation and is given with failed ones too.
  outcome.length = static_cast<uint32_t>(items.size());
  return outcome;
}

}  // namespace engine

/*
 * Finds and clears the web data a browser context stores, one directory per storage kind and in it
 * one subdirectory per origin. The partition hangs on its context as user data and is made on
 * first request. ClearData selects by masks and one storage key, ClearDataForOrigins by a matcher
 * over every kind; both commit local storage and close databases before RemoveKind deletes, and
 * both end in Finish, which sees to cookies and the caller's callback. An empty path_ marks a
 * context kept in memory, for which no directory is touched. StorageOriginDirectoryName and
 * OriginFromDirectoryName must stay inverses, as matching by origin depends on reading the names
 * back.
 */
#include "engine/browser/storage_partition.h"

#include <limits>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/browser/indexed_db.h"
#include "engine/browser/local_storage.h"
#include "engine/browser/network_context.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/storage_names.h"
#include "engine/browser/storage_policy.h"
#include "engine/common/page_url.h"

namespace engine {
namespace {

// Only its address is used, as the key of the partition among the context's user data.
const char kStoragePartitionKey = 0;

// The newest change under `path` (the path itself included), as a time.
base::Time NewestChange(const std::filesystem::path& path) {
  struct stat info {};
  base::Time newest;
  // lstat takes the time of a link itself, not of its target. A path that does not exist leaves
  // the time null.
  if (lstat(path.c_str(), &info) == 0) newest = base::Time::FromTimeSpec(info.st_mtim);
  std::error_code error;
  // The whole tree is walked because writing to a file deep inside does not change the time of the
  // directory on top. An error ends the walk, and the newest time found so far counts.
  for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (lstat(it->path().c_str(), &info) == 0) newest = std::max(newest, base::Time::FromTimeSpec(info.st_mtim));
  }
  return newest;
}

// The origin text back from a directory name; empty when the name is not one of ours.
std::string OriginFromDirectoryName(const std::string& name) {
  const size_t first = name.find('_');
  const size_t last = name.rfind('_');
  if (first == std::string::npos || first == last) return {};
  const std::string scheme = name.substr(0, first);
  const std::string port = name.substr(last + 1);
  std::optional<std::string> host = PercentDecode(name.substr(first + 1, last - first - 1));
  if (!host || scheme.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {};
  return scheme + "://" + *host + (port == "0" ? std::string() : ":" + port);
}

}  // namespace

std::string StorageOriginDirectoryName(const std::string& origin) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const size_t authority = origin.find("://");
  if (authority == std::string::npos) return {};
  std::string host = origin.substr(authority + 3);
  std::string port = "0";
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  std::string name = origin.substr(0, authority) + "_";
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up, as the index into kHex
  // needs. '_' and '%' are escaped too, so the separators and escapes can be told apart when the
  // name is read back.
  for (unsigned char c : host) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('%');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 0xF]);
    }
  }
  return name + "_" + (port.empty() ? "0" : port);
}

HttpCacheService::HttpCacheService(base::FilePath directory, base::WeakReference<NetworkContext> context)
    : directory_(std::move(directory)), context_(std::move(context)) {}

void HttpCacheService::SetDirectory(const base::FilePath& directory, int32_t flags) {
  directory_ = directory;
  // The reference is weak: once the network context is gone, only the remembered directory
  // changes.
  if (NetworkContext* context = context_.get()) context->SetHttpCacheDirectory(directory_);
}

// An existing partition is returned as it is, and the getter passed in is then dropped. The
// context owns the partition; callers borrow the pointer.
StoragePartition* StoragePartition::GetOrCreate(BrowserContext* context, NetworkContextGetter network_context) {
  if (!context) return nullptr;
  if (StoragePartition* partition = ForContext(context)) return partition;
  auto made = std::make_unique<StoragePartition>(context, std::move(network_context));
  StoragePartition* partition = made.get();
  context->SetUserData(&kStoragePartitionKey, std::move(made));
  // The partition's loads keep their per-context state on the IO thread from now on.
  context->GetOrCreateContextResources();
  return partition;
}

StoragePartition* StoragePartition::ForContext(BrowserContext* context) {
  return context ? static_cast<StoragePartition*>(context->GetUserData(&kStoragePartitionKey)) : nullptr;
}

StoragePartition::StoragePartition(BrowserContext* context, NetworkContextGetter network_context)
    : context_(context),
      path_(context->IsOffTheRecord() ? base::FilePath() : context->path()),
      network_context_(std::move(network_context)) {}

StoragePartition::~StoragePartition() = default;

NetworkContext* StoragePartition::GetNetworkContext() { return network_context_ ? network_context_.Run() : nullptr; }

// Made on first use, and null for a context kept in memory. A cache directory already set on the
// network context wins over the default one; the choice is written back so that both name the same
// place.
HttpCacheService* StoragePartition::GetHttpCacheService() {
  if (path_.empty()) return nullptr;
  if (!cache_service_) {
    NetworkContext* context = GetNetworkContext();
    base::FilePath directory = context && !context->http_cache_directory().empty() ? context->http_cache_directory()
                                                                                  : path_.Append(kHttpCacheDirectory);
    cache_service_ = std::make_unique<HttpCacheService>(
        directory, context ? context->GetWeakReference() : base::WeakReference<NetworkContext>());
    if (context) context->SetHttpCacheDirectory(directory);
  }
  return cache_service_.get();
}

// Expects exactly one kind's bit: a combined mask such as 0x6, or 0x1, matches no entry and gives
// an empty path.
base::FilePath StoragePartition::KindDirectory(uint32_t kind_bit) const {
  if (path_.empty()) return {};
  for (const StorageKind& kind : kStorageKinds)
    if (kind.bit == kind_bit) return path_.Append(kind.directory);
  return {};
}

void StoragePartition::RemoveKind(const std::string& directory, const OriginMatcher& matcher, base::Time begin,
                                  base::Time end) {
  const std::filesystem::path root = std::filesystem::path(path_.value()) / directory;
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return;
  std::vector<std::filesystem::path> doomed;
  for (std::filesystem::directory_iterator it(root, error), stop; !error && it != stop; it.increment(error)) {
    // Without a matcher each entry is a candidate, whatever its name. With one, entries whose
    // names do not read back as an origin stay.
    if (matcher) {
      const std::string origin = OriginFromDirectoryName(it->path().filename().string());
      if (origin.empty() || !matcher.Run(origin)) continue;
    }
    const base::Time changed = NewestChange(it->path());
    // Both ends are inclusive, and an origin's directory goes or stays as a whole by its newest
    // change. For a range of 10 to 20, one last changed at 15 goes with its older files too, while
    // one changed at 25 stays.
    if (changed < begin || changed > end) continue;
    doomed.push_back(it->path());
  }
  // Removal waits until the listing is done, so the iterator never walks a directory that is
  // changing under it. An entry that fails does not stop the rest.
  for (const std::filesystem::path& path : doomed) std::filesystem::remove_all(path, error);
}

void StoragePartition::ClearData(uint32_t storage_mask, uint32_t quota_mask, const StorageKey& key, base::Time begin,
                                 base::Time end, base::OnceClosure done) {
  // Stays null for an empty key, which makes RemoveKind take every origin.
  OriginMatcher matcher;
  if (!key.empty())
    matcher = base::BindRepeating([](const std::string& wanted, const std::string& origin) { return origin == wanted; },
                                  key.origin);
  auto* local = static_cast<LocalStorage*>(context_->GetUserData(LocalStorage::UserDataKey()));
  // Local storage's waiting changes reach their files first, so that the files tell what to remove.
  if (local) local->Commit();
  // Open databases close first (their pages hear it), so that nothing of them stays open.
  auto* indexed = static_cast<IndexedDbStorage*>(context_->GetUserData(IndexedDbStorage::UserDataKey()));
  if (indexed && (storage_mask & kStorageIndexedDb) && (quota_mask & kQuotaTemporary)) indexed->CloseOrigin(key.origin);
  if (!path_.empty()) {
    for (const StorageKind& kind : kStorageKinds) {
      if (!(storage_mask & kind.bit)) continue;
      // A storage mask of 0x18 with a quota mask of 0x2 clears Local Storage (0x10) but not
      // IndexedDB (0x8), which is quota-managed and needs quota bit 0x1.
      if (kind.quota_managed && !(quota_mask & kQuotaTemporary)) continue;
      RemoveKind(kind.directory, matcher, begin, end);
    }
  }
  // A context kept in memory holds its pages' local storage there; one kept in files reads them again.
  if ((storage_mask & kStorageLocalStorage) && local) local->ForgetMemory(key.origin);
  Finish((storage_mask & kStorageCookies) != 0, key, begin, end, std::move(done));
}

void StoragePartition::ClearDataForOrigins(OriginMatcher matcher, base::Time begin, base::Time end,
                                           base::OnceClosure done) {
  // The context's policy keeps the data of its protected origins.
  if (StoragePolicy* found = context_->GetStoragePolicy()) {
    // The callback holds its own reference, which keeps the policy alive as long as the matcher.
    base::RefPtr<StoragePolicy> policy(found);
    matcher = base::BindRepeating(
        [](const OriginMatcher& accepted, const base::RefPtr<StoragePolicy>& policy, const std::string& origin) {
          // Protection wins over the caller's matcher; a null one accepts each unprotected origin.
          // As the combined matcher is never null, entries with unreadable names stay when there
          // is a policy.
          return !policy->IsStorageProtected(origin) && (!accepted || accepted.Run(origin));
        },
        std::move(matcher), std::move(policy));
  }
  auto* local = static_cast<LocalStorage*>(context_->GetUserData(LocalStorage::UserDataKey()));
  if (local) local->Commit();
  if (auto* indexed = static_cast<IndexedDbStorage*>(context_->GetUserData(IndexedDbStorage::UserDataKey())))
    indexed->CloseOrigin(std::string());
  if (!path_.empty())
    for (const StorageKind& kind : kStorageKinds) RemoveKind(kind.directory, matcher, begin, end);
  // Done only where files back the memory: this call carries no matcher, and the origins that were
  // kept are read again from their files.
  if (local && !path_.empty()) local->ForgetMemory(std::string());
  Finish(false, {}, begin, end, std::move(done));
}

// Each path hands on or runs the reply exactly once, including those that delete nothing. A null
// `done` is allowed; the wrapper checks for it.
void StoragePartition::Finish(bool clear_cookies, const StorageKey& key, base::Time begin, base::Time end,
                              base::OnceClosure done) {
  auto reply = base::BindOnce(
      [](base::OnceClosure done) {
        if (done) internal::PostOrRun(std::move(done));
      },
      std::move(done));
  if (clear_cookies && cookie_deleter_) {
    // The deleter takes over the reply, so `done` waits for it to finish, and the network
    // context's store is left alone.
    cookie_deleter_.Run(key, std::move(reply));
    return;
  }
  // Without a deleter of its own, the cookies of the network context's store go: the key's site
  // (every cookie for the empty key), created within [begin, end].
  if (NetworkContext* network = clear_cookies ? GetNetworkContext() : nullptr) {
    net::CookieDeletionFilter filter;
    if (!key.empty())
      if (std::optional<net::CookieUrl> url = net::ParseCookieUrl(key.origin)) filter.host = url->host;
    // A range of 50 to 100 becomes created_after 50 and created_before 101. An end at the largest
    // int64_t gets no upper bound, as adding 1 would overflow.
    filter.created_after = begin.is_null() ? 0 : begin.ToInternalValue();
    // The end is inclusive; the filter's bound is not.
    if (!end.is_null() && end.ToInternalValue() < std::numeric_limits<int64_t>::max())
      filter.created_before = end.ToInternalValue() + 1;
    // A key whose origin gives no host must stop here: without the host the filter would no longer
    // be limited to one site and would take other sites' cookies.
    if (!key.empty() && !filter.host) return std::move(reply).Run();
    network->GetCookieStore()->DeleteMatching(filter);
  }
  std::move(reply).Run();
}

// Commits the preferences alone; local storage's waiting changes are committed by the clear
// methods.
void StoragePartition::Flush() {
  if (PrefService* prefs = context_->GetPrefs()) prefs->CommitPendingWrite();
}

}  // namespace engine

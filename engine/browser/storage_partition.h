// A browser context's default storage partition: the stored web data of one session (one
// directory per storage kind under the context's folder, each origin's data in a subdirectory of
// its own), its HTTP cache service and its network context. Kept as user data of the context and
// made on first use. UI thread only; completions run as tasks of their own.
#ifndef BRONTILE_ENGINE_BROWSER_STORAGE_PARTITION_H_
#define BRONTILE_ENGINE_BROWSER_STORAGE_PARTITION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/time/time.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/worker_registry.h"
#include "engine/common/storage_key.h"

namespace engine {

class NetworkContext;

// The directory name of an origin's data: "<scheme>_<host>_<port>" (port 0 when the origin names
// none), every byte of the host outside [A-Za-z0-9.-] as %XX.
std::string StorageOriginDirectoryName(const std::string& origin);

// Where the partition's HTTP cache lives; the network context measures and empties it.
class HttpCacheService {
 public:
  HttpCacheService(base::FilePath directory, base::WeakReference<NetworkContext> context);
  const base::FilePath& directory() const { return directory_; }
  // Moves the cache (the old directory is left as it is); `flags` is 0 for the only kind of move
  // there is. The network context follows.
  void SetDirectory(const base::FilePath& directory, int32_t flags);

 private:
  base::FilePath directory_;
  base::WeakReference<NetworkContext> context_;
};

class StoragePartition : public base::SupportsUserData::Data {
 public:
  using NetworkContextGetter = base::RepeatingCallback<NetworkContext*()>;
  // Deletes the cookies of a key (all of them for the empty key), then runs `done`.
  using CookieDeleter = base::RepeatingCallback<void(const StorageKey& key, base::OnceClosure done)>;
  // A URL-origin filter: true for an origin ("scheme://host[:port]") whose data goes.
  using OriginMatcher = base::RepeatingCallback<bool(const std::string& origin)>;

  // The context's partition, made on the first call with `network_context` (later calls ignore
  // it). Null for a null context.
  static StoragePartition* GetOrCreate(BrowserContext* context, NetworkContextGetter network_context);
  // The context's partition, or null when none was made.
  static StoragePartition* ForContext(BrowserContext* context);

  StoragePartition(BrowserContext* context, NetworkContextGetter network_context);
  ~StoragePartition() override;

  const base::FilePath& path() const { return path_; }
  NetworkContext* GetNetworkContext();
  // Null for a context that keeps nothing on disk.
  HttpCacheService* GetHttpCacheService();
  // The partition's running workers.
  WorkerRegistry* GetWorkerRegistry() { return &worker_registry_; }
  // Where the kind's data lives; empty for a context kept in memory.
  base::FilePath KindDirectory(uint32_t kind_bit) const;

  // Removes the kinds of `storage_mask` (quota-managed ones only with the temporary class in
  // `quota_mask`), for the key's origin or for every origin when the key is empty, whose data was
  // last changed within [begin, end]. Cookies go through the cookie deleter when one is set, else
  // through the network context's cookie store (those created within [begin, end]).
  void ClearData(uint32_t storage_mask, uint32_t quota_mask, const StorageKey& key, base::Time begin, base::Time end,
                 base::OnceClosure done);
  // Every kind, restricted to the origins `matcher` accepts (none: every origin); the origins the
  // context's storage policy protects keep theirs.
  void ClearDataForOrigins(OriginMatcher matcher, base::Time begin, base::Time end, base::OnceClosure done);
  // Writes what is pending now: the context's preferences.
  void Flush();

  void SetCookieDeleter(CookieDeleter deleter) { cookie_deleter_ = std::move(deleter); }

 private:
  void RemoveKind(const std::string& directory, const OriginMatcher& matcher, base::Time begin, base::Time end);
  void Finish(bool clear_cookies, const StorageKey& key, base::Time begin, base::Time end, base::OnceClosure done);

  BrowserContext* context_;
  base::FilePath path_;
  NetworkContextGetter network_context_;
  std::unique_ptr<HttpCacheService> cache_service_;
  WorkerRegistry worker_registry_;
  CookieDeleter cookie_deleter_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_STORAGE_PARTITION_H_

// The cookie store of one network context: cookies kept in memory, the persistent ones also in a
// SQLite file when the store has one (one table `cookies`; writes batched, `Flush` commits them),
// the cookies a request sends, the `Set-Cookie` lines a response brings, deletion by filter and
// change notifications. One sequence; the store's callers answer their own callers.
#ifndef BRONTILE_NET_COOKIES_COOKIE_STORE_H_
#define BRONTILE_NET_COOKIES_COOKIE_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "net/base/sql_database.h"
#include "net/cookies/canonical_cookie.h"

namespace net {

// Why a cookie came or went: 0 is the one insertion, every other code a removal.
enum class CookieChangeCause : int32_t {
  kInserted = 0,
  kExplicit = 1,          // deleted by a call
  kUnknownDeletion = 2,
  kOverwrite = 3,         // replaced by a new cookie of the same name, domain and path
  kExpired = 4,
  kEvicted = 5,           // dropped to keep the store within its limits
  kExpiredOverwrite = 6,  // replaced by a cookie that had already expired
};

struct CookieChangeInfo {
  CanonicalCookie cookie;
  CookieChangeCause cause = CookieChangeCause::kInserted;
};

// Which cookies a deletion takes: every present field must match.
struct CookieDeletionFilter {
  // Cookies a request to this URL could see (any same-site context, http-only included).
  std::optional<std::string> url;
  std::optional<std::string> cookie_name;
  // The cookie's domain without its leading dot equals this host, or is within its registrable
  // domain (the storage partition's clearing of one origin).
  std::optional<std::string> host;
  // Created within [created_after, created_before) when either is set (0 for unbounded).
  int64_t created_after = 0;
  int64_t created_before = 0;
  std::optional<bool> session;
  // The registrable domain of the cookie's domain is one of these / none of these.
  std::optional<std::vector<std::string>> including_domains;
  std::optional<std::vector<std::string>> excluding_domains;
};

using CookieChangeCallback = base::RepeatingCallback<void(const CookieChangeInfo&)>;

// A subscription to a store's changes; dropping it (or the store going) ends it.
class CookieChangeSubscription {
 public:
  virtual ~CookieChangeSubscription() = default;
};

class CookieStore {
 public:
  // A store in memory only.
  CookieStore();
  // A store over the SQLite file at `path` (made when absent); the file is opened and its persistent
  // cookies read at the store's first use, so an application that never touches a cookie never
  // loads the database. A file that cannot be opened leaves the store in memory (`persistent()`
  // false).
  explicit CookieStore(const base::FilePath& path);
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;
  // Commits what is pending.
  ~CookieStore();

  bool persistent() {
    OpenOnFirstUse();
    return db_.is_open();
  }

  // Stores a cookie made for `source_url` under `options`; the status says why it was refused.
  CookieInclusionStatus SetCanonicalCookie(std::unique_ptr<CanonicalCookie> cookie, std::string_view source_url,
                                           const CookieOptions& options);
  // Reads and stores one `Set-Cookie` line of a response from `url`.
  CookieInclusionStatus SetCookieFromLine(std::string_view url, std::string_view line, const CookieOptions& options);

  // What a request to `url` sends, in sending order (longer paths first, then older first); the
  // cookies' last-access times are brought up to now.
  std::vector<CanonicalCookie> GetCookiesForUrl(std::string_view url, const CookieOptions& options);
  // The `Cookie` header of those ("name=value; ..."); empty for none.
  std::string GetCookieHeader(std::string_view url, const CookieOptions& options);
  // Every cookie not expired, oldest first.
  std::vector<CanonicalCookie> GetAllCookies() { return AllCookies(); }
  // The same as the store holds them, valid until its next change.
  const std::vector<CanonicalCookie>& AllCookies();

  // Deletes the cookies the filter takes (cause kExplicit); answers how many.
  uint32_t DeleteMatching(const CookieDeletionFilter& filter);
  uint32_t DeleteAll() { return DeleteMatching({}); }
  // Writes what is pending to the file.
  void Flush();

  std::unique_ptr<CookieChangeSubscription> AddChangeCallback(CookieChangeCallback callback);

  // Limits: per registrable domain, and for the whole store (the least recently used go first).
  static constexpr size_t kMaxCookiesPerDomain = 180;
  static constexpr size_t kMaxCookies = 3300;
  // Pending writes beyond this many commit without waiting for `Flush`.
  static constexpr size_t kCommitBatchSize = 512;

 private:
  class Subscription;
  struct PendingWrite {
    bool add = false;
    CanonicalCookie cookie;
  };

  void PurgeExpired(int64_t now);
  void Remove(size_t index, CookieChangeCause cause);
  void Insert(CanonicalCookie cookie);
  void EnforceLimits(const std::string& domain);
  void Notify(const CanonicalCookie& cookie, CookieChangeCause cause);
  void QueueWrite(bool add, const CanonicalCookie& cookie);
  void LoadFromDatabase();
  // Opens the file named at construction, once; nothing for a store in memory.
  void OpenOnFirstUse() {
    if (path_) [[unlikely]]
      OpenFile();
  }
  void OpenFile();

  // In creation order.
  std::vector<CanonicalCookie> cookies_;
  std::optional<base::FilePath> path_;  // until the store's first use
  SqlDatabase db_;
  std::vector<PendingWrite> pending_;
  struct Listener {
    int id;
    CookieChangeCallback callback;
  };
  std::vector<Listener> listeners_;
  int next_listener_id_ = 1;
  int notifying_ = 0;
  base::WeakReferenceFactory<CookieStore> weak_factory_{this};
};

// The store time of now.
int64_t CookieTimeNow();

}  // namespace net

#endif  // BRONTILE_NET_COOKIES_COOKIE_STORE_H_

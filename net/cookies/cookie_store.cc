/*
 * Keeps cookies in one in-memory vector sorted by creation time and mirrors the persistent ones
 * into SQLite through a queue of pending writes. Calls that read or change cookies first open the
 * file if that is still to be done, which loads its rows into the vector. Changes funnel through
 * two private steps, one that inserts and one that removes; both queue the database write first,
 * then run the listeners synchronously. A listener may therefore re-enter the store, so code that
 * follows a notification cannot rely on earlier indexes, references or sizes. Queued writes reach
 * the file in order, in one transaction per flush.
 */
#include "net/cookies/cookie_store.h"

#include <algorithm>
#include <map>

#include "base/logging.h"
#include "base/time/time.h"

namespace net {

int64_t CookieTimeNow() { return base::Time::Now().ToInternalValue(); }

namespace {

// The UNIQUE key is the same triple that IsEquivalent compares, and INSERT OR REPLACE in Flush
// depends on it: a second row for that triple replaces the first. IF NOT EXISTS lets the statement
// run at every opening.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS cookies ("
    "name TEXT NOT NULL, value TEXT NOT NULL, domain TEXT NOT NULL, path TEXT NOT NULL, "
    "created INTEGER NOT NULL, expires INTEGER NOT NULL, last_access INTEGER NOT NULL, "
    "secure INTEGER NOT NULL, http_only INTEGER NOT NULL, same_site INTEGER NOT NULL, "
    "priority INTEGER NOT NULL, party_scoped INTEGER NOT NULL, "
    "UNIQUE (name, domain, path))";

// Compares by site, not by parent and child: with host "a.example.com" the site is "example.com",
// so cookies of "b.example.com" match as well. The dot put before the site keeps "badexample.com"
// out.
bool DomainWithin(const CanonicalCookie& cookie, const std::string& host) {
  const std::string bare = cookie.IsHostOnly() ? cookie.domain : cookie.domain.substr(1);
  if (bare == host) return true;
  const std::string site = RegistrableDomain(host);
  return bare == site || bare.ends_with("." + site);
}

}  // namespace

// Holds the listener's id, not its position, since positions shift when the list is swept. The
// weak reference lets a subscription outlive the store.
class CookieStore::Subscription : public CookieChangeSubscription {
 public:
  Subscription(base::WeakReference<CookieStore> store, int id) : store_(std::move(store)), id_(id) {}
  ~Subscription() override {
    CookieStore* store = store_.get();
    if (!store) return;
    // Emptied in place: a notification pass may be walking the list.
    for (Listener& listener : store->listeners_)
      if (listener.id == id_) listener.callback = {};
    // While a pass is running, erasing would shift the entries it has yet to reach, so the sweep
    // is left to the end of the outermost Notify.
    if (store->notifying_ == 0)
      std::erase_if(store->listeners_, [](const Listener& listener) { return !listener.callback; });
  }

 private:
  base::WeakReference<CookieStore> store_;
  int id_;
};

CookieStore::CookieStore() = default;

CookieStore::CookieStore(const base::FilePath& path) : path_(path) {}

void CookieStore::OpenFile() {
  const base::FilePath path = std::move(*path_);
  // Moving the path out leaves the optional engaged, so it is reset here. That happens before
  // anything can fail, which makes this a single attempt: after a failure later calls do not try
  // again.
  path_.reset();
  if (!db_.Open(path) || !db_.Execute(kSchema)) {
    LOG(ERROR) << "Cookie file " << path.value() << " cannot be used: " << db_.error();
    // With the database closed, QueueWrite drops what it is given and Flush returns at once, so
    // the store carries on in memory.
    db_.Close();
    return;
  }
  LoadFromDatabase();
}

CookieStore::~CookieStore() {
  // Comes first, so that a subscription destroyed from here on finds no store and leaves the
  // listener list alone.
  weak_factory_.InvalidateWeakReferences();
  Flush();
}

// Rows go straight into the vector, without Insert: loading notifies no listener, queues no write
// for the rows it keeps and applies no limits. ORDER BY created supplies the order the vector must
// have.
void CookieStore::LoadFromDatabase() {
  SqlStatement statement = db_.Prepare(
      "SELECT name, value, domain, path, created, expires, last_access, secure, http_only, "
      "same_site, priority, party_scoped FROM cookies ORDER BY created");
  const int64_t now = CookieTimeNow();
  while (statement.Step()) {
    CanonicalCookie cookie;
    cookie.name = statement.ColumnText(0);
    cookie.value = statement.ColumnText(1);
    cookie.domain = statement.ColumnText(2);
    cookie.path = statement.ColumnText(3);
    cookie.creation = statement.ColumnInt64(4);
    cookie.expiry = statement.ColumnInt64(5);
    cookie.last_access = statement.ColumnInt64(6);
    cookie.secure = statement.ColumnInt(7) != 0;
    cookie.http_only = statement.ColumnInt(8) != 0;
    // Read at 64 bits and checked before the cast, so a stored 4294967297 becomes kUnspecified and
    // is not cut down to 1, which is kLax.
    const int64_t same_site = statement.ColumnInt64(9);
    cookie.same_site = same_site >= -1 && same_site <= 2 ? static_cast<CookieSameSite>(same_site)
                                                         : CookieSameSite::kUnspecified;
    cookie.priority = statement.ColumnInt(10);
    cookie.party_scoped = statement.ColumnInt(11) != 0;
    // Rows changed by hand that no longer form a cookie are left out (and out of the file at the
    // next commit); so are the expired ones.
    if (!cookie.IsCanonical() || !cookie.IsPersistent() || cookie.IsExpired(now)) {
      QueueWrite(false, cookie);
      continue;
    }
    cookies_.push_back(std::move(cookie));
  }
}

// Removals are queued for session cookies too, where the DELETE simply finds no row. When a
// session cookie replaces a persistent one, the removal takes the old row out and the addition is
// skipped here.
void CookieStore::QueueWrite(bool add, const CanonicalCookie& cookie) {
  // Session cookies live in memory only.
  if (!db_.is_open() || (add && !cookie.IsPersistent())) return;
  pending_.push_back({add, cookie});
  if (pending_.size() >= kCommitBatchSize) Flush();
}

void CookieStore::Flush() {
  // A store never used has nothing pending, and its file stays unopened.
  if (!db_.is_open() || pending_.empty()) return;
  db_.BeginTransaction();
  SqlStatement insert = db_.Prepare(
      "INSERT OR REPLACE INTO cookies (name, value, domain, path, created, expires, last_access, "
      "secure, http_only, same_site, priority, party_scoped) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
  SqlStatement remove = db_.Prepare("DELETE FROM cookies WHERE name = ? AND domain = ? AND path = ?");
  // Order matters: an overwrite queues a removal and then an addition under the same key, and
  // running them the other way round would lose the new row.
  for (const PendingWrite& write : pending_) {
    const CanonicalCookie& c = write.cookie;
    // Both statements are prepared once and reset for each write. Their first parameter is the
    // name in either case; the positions differ after that.
    SqlStatement& statement = write.add ? insert : remove;
    if (!statement.is_valid()) continue;
    statement.Reset(false);
    statement.BindText(0, c.name);
    if (write.add) {
      statement.BindText(1, c.value);
      statement.BindText(2, c.domain);
      statement.BindText(3, c.path);
      statement.BindInt64(4, c.creation);
      statement.BindInt64(5, c.expiry);
      statement.BindInt64(6, c.last_access);
      statement.BindInt(7, c.secure);
      statement.BindInt(8, c.http_only);
      statement.BindInt(9, static_cast<int>(c.same_site));
      statement.BindInt(10, c.priority);
      statement.BindInt(11, c.party_scoped);
    } else {
      statement.BindText(1, c.domain);
      statement.BindText(2, c.path);
    }
    if (!statement.Run()) LOG(ERROR) << "Cookie write failed: " << db_.error();
  }
  db_.CommitTransaction();
  pending_.clear();
}

void CookieStore::Notify(const CanonicalCookie& cookie, CookieChangeCause cause) {
  // Holds its own copy of the cookie, because a listener that changes the store can invalidate the
  // reference passed in.
  const CookieChangeInfo change{cookie, cause};
  // Listeners added during the pass wait for the next one; those dropped during it are emptied
  // and swept afterwards.
  const size_t count = listeners_.size();
  // Counts nested passes. A listener that deletes a cookie takes this from 1 to 2; the inner pass
  // ends at 1 and sweeps nothing, so the outer pass's index stays good.
  ++notifying_;
  for (size_t i = 0; i < count && i < listeners_.size(); ++i) {
    // Copied before it runs: the listener may drop its own subscription, which empties the entry,
    // or add another, which may reallocate the list.
    CookieChangeCallback callback = listeners_[i].callback;
    if (callback) callback.Run(change);
  }
  if (--notifying_ == 0) std::erase_if(listeners_, [](const Listener& listener) { return !listener.callback; });
}

void CookieStore::Remove(size_t index, CookieChangeCause cause) {
  // Moved out before the erase, so the cookie survives for the queued write and the listeners, who
  // already see the store without it.
  CanonicalCookie cookie = std::move(cookies_[index]);
  cookies_.erase(cookies_.begin() + static_cast<ptrdiff_t>(index));
  QueueWrite(false, cookie);
  Notify(cookie, cause);
}

void CookieStore::Insert(CanonicalCookie cookie) {
  QueueWrite(true, cookie);
  // Kept aside because the cookie is moved into the vector below, and the limits are applied only
  // after listeners have run.
  const std::string domain = cookie.domain;
  // Kept in creation order.
  auto at = std::upper_bound(cookies_.begin(), cookies_.end(), cookie.creation,
                             [](int64_t creation, const CanonicalCookie& c) { return creation < c.creation; });
  // A cookie goes after those of equal creation time: with 10, 20, 20, 30 stored, a new 20 lands
  // at index 3. The reference is good only until Notify has made its copy.
  const CanonicalCookie& stored = *cookies_.insert(at, std::move(cookie));
  Notify(stored, CookieChangeCause::kInserted);
  EnforceLimits(domain);
}

void CookieStore::EnforceLimits(const std::string& domain) {
  const std::string site = RegistrableDomain(domain.starts_with(".") ? domain.substr(1) : domain);
  // Picks the smallest last_access in scope. The strict comparison settles ties for the lowest
  // index, the oldest by creation. The cookie just inserted is a candidate like the others.
  auto evict_oldest = [this](auto&& in_scope) {
    size_t victim = cookies_.size();
    for (size_t i = 0; i < cookies_.size(); ++i)
      if (in_scope(cookies_[i]) && (victim == cookies_.size() || cookies_[i].last_access < cookies_[victim].last_access))
        victim = i;
    if (victim < cookies_.size()) Remove(victim, CookieChangeCause::kEvicted);
  };
  auto same_site = [&](const CanonicalCookie& c) { return DomainWithin(c, site); };
  // Counted afresh each round, since listeners told of an eviction may change the store
  // themselves. The 181st cookie of a site triggers one eviction.
  while (static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(), same_site)) > kMaxCookiesPerDomain)
    evict_oldest(same_site);
  while (cookies_.size() > kMaxCookies) evict_oldest([](const CanonicalCookie&) { return true; });
}

void CookieStore::PurgeExpired(int64_t now) {
  // Walks backwards, so an erase shifts only entries already visited. The bound is tested again
  // because a listener may have shrunk the vector meanwhile.
  for (size_t i = cookies_.size(); i-- > 0;)
    if (i < cookies_.size() && cookies_[i].IsExpired(now)) Remove(i, CookieChangeCause::kExpired);
}

CookieInclusionStatus CookieStore::SetCanonicalCookie(std::unique_ptr<CanonicalCookie> cookie,
                                                      std::string_view source_url, const CookieOptions& options) {
  OpenOnFirstUse();
  CookieInclusionStatus status;
  std::optional<CookieUrl> url = ParseCookieUrl(source_url);
  if (!cookie) {
    status.Add(CookieExclusionReason::kFailureToStore);
    return status;
  }
  if (!url) {
    status.Add(CookieExclusionReason::kInvalidDomain);
    return status;
  }
  // From here the reasons accumulate, so a refused cookie reports each check it failed. Nothing is
  // inserted or overwritten until all of them have passed.
  if (!url->IsCookieable()) status.Add(CookieExclusionReason::kNonCookieableScheme);
  if (!cookie->IsCanonical()) status.Add(CookieExclusionReason::kFailureToStore);
  if (cookie->secure && !url->IsSecure()) status.Add(CookieExclusionReason::kSecureOnly);
  if (cookie->http_only && !options.include_httponly) status.Add(CookieExclusionReason::kHttpOnly);
  if (!cookie->IsDomainMatch(url->host)) status.Add(CookieExclusionReason::kInvalidDomain);
  if ((cookie->same_site == CookieSameSite::kStrict || cookie->same_site == CookieSameSite::kLax) &&
      options.same_site_context == CookieSameSiteContext::kCrossSite)
    status.Add(CookieExclusionReason::kSameSiteContext);
  const int64_t now = CookieTimeNow();
  // Must precede the scan: an expired cookie would otherwise still count as one being overwritten,
  // and the index found below would go stale.
  PurgeExpired(now);
  std::optional<size_t> equivalent;
  for (size_t i = 0; i < cookies_.size(); ++i) {
    const CanonicalCookie& old = cookies_[i];
    // An insecure URL leaves alone the secure cookies of the same name whose domain and path
    // cover the new one's (RFC 6265bis 5.7, step 14).
    if (!url->IsSecure() && old.secure && !cookie->secure && old.name == cookie->name &&
        (old.IsDomainMatch(cookie->IsHostOnly() ? cookie->domain : cookie->domain.substr(1)) ||
         cookie->IsDomainMatch(old.IsHostOnly() ? old.domain : old.domain.substr(1))) &&
        old.IsOnPath(cookie->path))
      status.Add(CookieExclusionReason::kOverwriteSecure);
    if (old.IsEquivalent(*cookie)) {
      equivalent = i;
      if (old.http_only && !options.include_httponly) status.Add(CookieExclusionReason::kOverwriteHttpOnly);
    }
  }
  if (!status.IsInclude()) return status;
  CanonicalCookie fresh = std::move(*cookie);
  if (fresh.creation == 0) fresh.creation = now;
  // Falls back to the new cookie's own creation time, before that is replaced by the old cookie's.
  // A replacement thus keeps its age in the ordering but counts as recently used for eviction.
  if (fresh.last_access == 0) fresh.last_access = fresh.creation;
  const bool expired = fresh.IsExpired(now);
  if (equivalent) {
    // A replacement keeps the creation time of the cookie it replaces.
    fresh.creation = cookies_[*equivalent].creation;
    Remove(*equivalent, expired ? CookieChangeCause::kExpiredOverwrite : CookieChangeCause::kOverwrite);
  }
  // An expired cookie is how a server deletes one: the equivalent cookie has been removed above
  // and nothing takes its place. The status still reports success.
  if (!expired) Insert(std::move(fresh));
  return status;
}

CookieInclusionStatus CookieStore::SetCookieFromLine(std::string_view url, std::string_view line,
                                                     const CookieOptions& options) {
  OpenOnFirstUse();
  CookieInclusionStatus status;
  std::unique_ptr<CanonicalCookie> cookie = ParseSetCookieLine(url, line, CookieTimeNow(), &status);
  if (!cookie) return status;
  return SetCanonicalCookie(std::move(cookie), url, options);
}

std::vector<CanonicalCookie> CookieStore::GetCookiesForUrl(std::string_view url_text, const CookieOptions& options) {
  OpenOnFirstUse();
  std::vector<CanonicalCookie> out;
  std::optional<CookieUrl> url = ParseCookieUrl(url_text);
  if (!url || !url->IsCookieable()) return out;
  const int64_t now = CookieTimeNow();
  PurgeExpired(now);
  for (CanonicalCookie& cookie : cookies_) {
    if (!cookie.IncludeForRequest(*url, options, now).IsInclude()) continue;
    // Set before the copy, so the returned cookie carries the new time as well.
    cookie.last_access = now;
    out.push_back(cookie);
  }
  // Stability supplies the second sort key: the vector is in creation order, so cookies with paths
  // of equal length stay oldest first.
  std::stable_sort(out.begin(), out.end(), [](const CanonicalCookie& a, const CanonicalCookie& b) {
    return a.path.size() > b.path.size();
  });
  return out;
}

std::string CookieStore::GetCookieHeader(std::string_view url, const CookieOptions& options) {
  OpenOnFirstUse();
  std::string header;
  for (const CanonicalCookie& cookie : GetCookiesForUrl(url, options)) {
    if (!header.empty()) header += "; ";
    // A cookie without a name is sent as its bare value, as in "a=1; token".
    if (!cookie.name.empty()) header += cookie.name + "=";
    header += cookie.value;
  }
  return header;
}

const std::vector<CanonicalCookie>& CookieStore::AllCookies() {
  OpenOnFirstUse();
  PurgeExpired(CookieTimeNow());
  return cookies_;
}

// Conditions combine with AND, and absent ones are skipped, so an empty filter deletes everything.
// A URL that cannot be parsed deletes nothing, rather than being treated as absent.
uint32_t CookieStore::DeleteMatching(const CookieDeletionFilter& filter) {
  OpenOnFirstUse();
  std::optional<CookieUrl> url;
  if (filter.url) {
    url = ParseCookieUrl(*filter.url);
    if (!url) return 0;
  }
  const int64_t now = CookieTimeNow();
  uint32_t deleted = 0;
  for (size_t i = cookies_.size(); i-- > 0;) {
    if (i >= cookies_.size()) continue;
    const CanonicalCookie& cookie = cookies_[i];
    if (filter.cookie_name && cookie.name != *filter.cookie_name) continue;
    if (url && !cookie.IncludeForRequest(*url, CookieOptions::MakeAllInclusive(), now).IsInclude()) continue;
    if (filter.host && !DomainWithin(cookie, *filter.host)) continue;
    // Zero switches a bound off. With 100 and 200 set, a cookie created at 100 is deleted and one
    // created at 200 stays.
    if (filter.created_after && cookie.creation < filter.created_after) continue;
    if (filter.created_before && cookie.creation >= filter.created_before) continue;
    // Skips when the two are equal because they mean opposites: session = true meets
    // IsPersistent() = true for a cookie that should stay.
    if (filter.session && *filter.session == cookie.IsPersistent()) continue;
    if (filter.including_domains || filter.excluding_domains) {
      const std::string site = RegistrableDomain(cookie.IsHostOnly() ? cookie.domain : cookie.domain.substr(1));
      auto listed = [&](const std::vector<std::string>& domains) {
        return std::find(domains.begin(), domains.end(), site) != domains.end();
      };
      // A present but empty including list matches no cookie, so nothing is deleted; an empty
      // excluding list spares none.
      if (filter.including_domains && !listed(*filter.including_domains)) continue;
      if (filter.excluding_domains && listed(*filter.excluding_domains)) continue;
    }
    Remove(i, CookieChangeCause::kExplicit);
    ++deleted;
  }
  return deleted;
}

// Registering does not open the file. The caller must hold on to the returned object, as
// destroying it unregisters the callback.
std::unique_ptr<CookieChangeSubscription> CookieStore::AddChangeCallback(CookieChangeCallback callback) {
  const int id = next_listener_id_++;
  listeners_.push_back({id, std::move(callback)});
  return std::make_unique<Subscription>(weak_factory_.GetWeakReference(), id);
}

}  // namespace net

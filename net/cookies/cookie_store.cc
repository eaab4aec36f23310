#include "net/cookies/cookie_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "base/logging.h"
#include "base/native_library.h"
#include "base/time/time.h"

namespace net {

int64_t CookieTimeNow() { return base::Time::Now().ToInternalValue(); }

namespace {

// libsqlite3 is loaded by the first store kept in a file, not at every process start. The
// functions the store calls, bound once; null when the library cannot be loaded, and stores are
// then kept in memory only, as when their file cannot be used.
constexpr char kSqliteLibrary[] = "libsqlite3.so.0";

struct SqliteFunctions {
  decltype(&::sqlite3_bind_int) bind_int;
  decltype(&::sqlite3_bind_int64) bind_int64;
  decltype(&::sqlite3_bind_text) bind_text;
  decltype(&::sqlite3_close) close;
  decltype(&::sqlite3_column_bytes) column_bytes;
  decltype(&::sqlite3_column_int) column_int;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_column_text) column_text;
  decltype(&::sqlite3_errmsg) errmsg;
  decltype(&::sqlite3_exec) exec;
  decltype(&::sqlite3_finalize) finalize;
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_reset) reset;
  decltype(&::sqlite3_step) step;
};

const SqliteFunctions* LoadSqlite() {
  static const SqliteFunctions* const functions = base::LoadNativeLibraryTable<SqliteFunctions>(
      kSqliteLibrary, "Cookies are kept in memory only", [](SqliteFunctions& f, auto bind) {
        bind(f.bind_int, "sqlite3_bind_int");
        bind(f.bind_int64, "sqlite3_bind_int64");
        bind(f.bind_text, "sqlite3_bind_text");
        bind(f.close, "sqlite3_close");
        bind(f.column_bytes, "sqlite3_column_bytes");
        bind(f.column_int, "sqlite3_column_int");
        bind(f.column_int64, "sqlite3_column_int64");
        bind(f.column_text, "sqlite3_column_text");
        bind(f.errmsg, "sqlite3_errmsg");
        bind(f.exec, "sqlite3_exec");
        bind(f.finalize, "sqlite3_finalize");
        bind(f.open_v2, "sqlite3_open_v2");
        bind(f.prepare_v2, "sqlite3_prepare_v2");
        bind(f.reset, "sqlite3_reset");
        bind(f.step, "sqlite3_step");
      });
  return functions;
}

// Only where a database is open, which LoadSqlite() answered first.
const SqliteFunctions& Sqlite() { return *LoadSqlite(); }

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS cookies ("
    "name TEXT NOT NULL, value TEXT NOT NULL, domain TEXT NOT NULL, path TEXT NOT NULL, "
    "created INTEGER NOT NULL, expires INTEGER NOT NULL, last_access INTEGER NOT NULL, "
    "secure INTEGER NOT NULL, http_only INTEGER NOT NULL, same_site INTEGER NOT NULL, "
    "priority INTEGER NOT NULL, party_scoped INTEGER NOT NULL, "
    "UNIQUE (name, domain, path))";

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(Sqlite().column_text(statement, column));
  return text ? std::string(text, static_cast<size_t>(Sqlite().column_bytes(statement, column))) : std::string();
}

bool DomainWithin(const CanonicalCookie& cookie, const std::string& host) {
  const std::string bare = cookie.IsHostOnly() ? cookie.domain : cookie.domain.substr(1);
  if (bare == host) return true;
  const std::string site = RegistrableDomain(host);
  return bare == site || bare.ends_with("." + site);
}

}  // namespace

class CookieStore::Subscription : public CookieChangeSubscription {
 public:
  Subscription(base::WeakReference<CookieStore> store, int id) : store_(std::move(store)), id_(id) {}
  ~Subscription() override {
    CookieStore* store = store_.get();
    if (!store) return;
    // Emptied in place: a notification pass may be walking the list.
    for (Listener& listener : store->listeners_)
      if (listener.id == id_) listener.callback = {};
    if (store->notifying_ == 0)
      std::erase_if(store->listeners_, [](const Listener& listener) { return !listener.callback; });
  }

 private:
  base::WeakReference<CookieStore> store_;
  int id_;
};

CookieStore::CookieStore() = default;

CookieStore::CookieStore(const base::FilePath& path) {
  if (!LoadSqlite()) return;
  if (Sqlite().open_v2(path.value().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      Sqlite().exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    LOG(ERROR) << "Cookie file " << path.value() << " cannot be used: " << (db_ ? Sqlite().errmsg(db_) : "no memory");
    Sqlite().close(db_);
    db_ = nullptr;
    return;
  }
  LoadFromDatabase();
}

CookieStore::~CookieStore() {
  weak_factory_.InvalidateWeakReferences();
  Flush();
  if (db_) Sqlite().close(db_);
}

void CookieStore::LoadFromDatabase() {
  sqlite3_stmt* statement = nullptr;
  if (Sqlite().prepare_v2(db_,
                          "SELECT name, value, domain, path, created, expires, last_access, secure, http_only, "
                          "same_site, priority, party_scoped FROM cookies ORDER BY created",
                          -1, &statement, nullptr) != SQLITE_OK)
    return;
  const int64_t now = CookieTimeNow();
  while (Sqlite().step(statement) == SQLITE_ROW) {
    CanonicalCookie cookie;
    cookie.name = ColumnText(statement, 0);
    cookie.value = ColumnText(statement, 1);
    cookie.domain = ColumnText(statement, 2);
    cookie.path = ColumnText(statement, 3);
    cookie.creation = Sqlite().column_int64(statement, 4);
    cookie.expiry = Sqlite().column_int64(statement, 5);
    cookie.last_access = Sqlite().column_int64(statement, 6);
    cookie.secure = Sqlite().column_int(statement, 7) != 0;
    cookie.http_only = Sqlite().column_int(statement, 8) != 0;
    const int same_site = Sqlite().column_int(statement, 9);
    cookie.same_site = same_site >= -1 && same_site <= 2 ? static_cast<CookieSameSite>(same_site)
                                                         : CookieSameSite::kUnspecified;
    cookie.priority = Sqlite().column_int(statement, 10);
    cookie.party_scoped = Sqlite().column_int(statement, 11) != 0;
    // Rows changed by hand that no longer form a cookie are left out (and out of the file at the
    // next commit); so are the expired ones.
    if (!cookie.IsCanonical() || !cookie.IsPersistent() || cookie.IsExpired(now)) {
      QueueWrite(false, cookie);
      continue;
    }
    cookies_.push_back(std::move(cookie));
  }
  Sqlite().finalize(statement);
}

void CookieStore::QueueWrite(bool add, const CanonicalCookie& cookie) {
  // Session cookies live in memory only.
  if (!db_ || (add && !cookie.IsPersistent())) return;
  pending_.push_back({add, cookie});
  if (pending_.size() >= kCommitBatchSize) Flush();
}

void CookieStore::Flush() {
  if (!db_ || pending_.empty()) return;
  Sqlite().exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* remove = nullptr;
  Sqlite().prepare_v2(db_,
                      "INSERT OR REPLACE INTO cookies (name, value, domain, path, created, expires, last_access, "
                      "secure, http_only, same_site, priority, party_scoped) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                      -1, &insert, nullptr);
  Sqlite().prepare_v2(db_, "DELETE FROM cookies WHERE name = ? AND domain = ? AND path = ?", -1, &remove, nullptr);
  for (const PendingWrite& write : pending_) {
    const CanonicalCookie& c = write.cookie;
    sqlite3_stmt* statement = write.add ? insert : remove;
    if (!statement) continue;
    Sqlite().reset(statement);
    Sqlite().bind_text(statement, 1, c.name.data(), static_cast<int>(c.name.size()), SQLITE_TRANSIENT);
    if (write.add) {
      Sqlite().bind_text(statement, 2, c.value.data(), static_cast<int>(c.value.size()), SQLITE_TRANSIENT);
      Sqlite().bind_text(statement, 3, c.domain.data(), static_cast<int>(c.domain.size()), SQLITE_TRANSIENT);
      Sqlite().bind_text(statement, 4, c.path.data(), static_cast<int>(c.path.size()), SQLITE_TRANSIENT);
      Sqlite().bind_int64(statement, 5, c.creation);
      Sqlite().bind_int64(statement, 6, c.expiry);
      Sqlite().bind_int64(statement, 7, c.last_access);
      Sqlite().bind_int(statement, 8, c.secure);
      Sqlite().bind_int(statement, 9, c.http_only);
      Sqlite().bind_int(statement, 10, static_cast<int>(c.same_site));
      Sqlite().bind_int(statement, 11, c.priority);
      Sqlite().bind_int(statement, 12, c.party_scoped);
    } else {
      Sqlite().bind_text(statement, 2, c.domain.data(), static_cast<int>(c.domain.size()), SQLITE_TRANSIENT);
      Sqlite().bind_text(statement, 3, c.path.data(), static_cast<int>(c.path.size()), SQLITE_TRANSIENT);
    }
    if (Sqlite().step(statement) != SQLITE_DONE) LOG(ERROR) << "Cookie write failed: " << Sqlite().errmsg(db_);
  }
  Sqlite().finalize(insert);
  Sqlite().finalize(remove);
  Sqlite().exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  pending_.clear();
}

void CookieStore::Notify(const CanonicalCookie& cookie, CookieChangeCause cause) {
  const CookieChangeInfo change{cookie, cause};
  // Listeners added during the pass wait for the next one; those dropped during it are emptied
  // and swept afterwards.
  const size_t count = listeners_.size();
  ++notifying_;
  for (size_t i = 0; i < count && i < listeners_.size(); ++i) {
    CookieChangeCallback callback = listeners_[i].callback;
    if (callback) callback.Run(change);
  }
  if (--notifying_ == 0) std::erase_if(listeners_, [](const Listener& listener) { return !listener.callback; });
}

void CookieStore::Remove(size_t index, CookieChangeCause cause) {
  CanonicalCookie cookie = std::move(cookies_[index]);
  cookies_.erase(cookies_.begin() + static_cast<ptrdiff_t>(index));
  QueueWrite(false, cookie);
  Notify(cookie, cause);
}

void CookieStore::Insert(CanonicalCookie cookie) {
  QueueWrite(true, cookie);
  const std::string domain = cookie.domain;
  // Kept in creation order.
  auto at = std::upper_bound(cookies_.begin(), cookies_.end(), cookie.creation,
                             [](int64_t creation, const CanonicalCookie& c) { return creation < c.creation; });
  const CanonicalCookie& stored = *cookies_.insert(at, std::move(cookie));
  Notify(stored, CookieChangeCause::kInserted);
  EnforceLimits(domain);
}

void CookieStore::EnforceLimits(const std::string& domain) {
  const std::string site = RegistrableDomain(domain.starts_with(".") ? domain.substr(1) : domain);
  auto evict_oldest = [this](auto&& in_scope) {
    size_t victim = cookies_.size();
    for (size_t i = 0; i < cookies_.size(); ++i)
      if (in_scope(cookies_[i]) && (victim == cookies_.size() || cookies_[i].last_access < cookies_[victim].last_access))
        victim = i;
    if (victim < cookies_.size()) Remove(victim, CookieChangeCause::kEvicted);
  };
  auto same_site = [&](const CanonicalCookie& c) { return DomainWithin(c, site); };
  while (static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(), same_site)) > kMaxCookiesPerDomain)
    evict_oldest(same_site);
  while (cookies_.size() > kMaxCookies) evict_oldest([](const CanonicalCookie&) { return true; });
}

void CookieStore::PurgeExpired(int64_t now) {
  for (size_t i = cookies_.size(); i-- > 0;)
    if (i < cookies_.size() && cookies_[i].IsExpired(now)) Remove(i, CookieChangeCause::kExpired);
}

CookieInclusionStatus CookieStore::SetCanonicalCookie(std::unique_ptr<CanonicalCookie> cookie,
                                                      std::string_view source_url, const CookieOptions& options) {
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
  if (!url->IsCookieable()) status.Add(CookieExclusionReason::kNonCookieableScheme);
  if (!cookie->IsCanonical()) status.Add(CookieExclusionReason::kFailureToStore);
  if (cookie->secure && !url->IsSecure()) status.Add(CookieExclusionReason::kSecureOnly);
  if (cookie->http_only && !options.include_httponly) status.Add(CookieExclusionReason::kHttpOnly);
  if (!cookie->IsDomainMatch(url->host)) status.Add(CookieExclusionReason::kInvalidDomain);
  if ((cookie->same_site == CookieSameSite::kStrict || cookie->same_site == CookieSameSite::kLax) &&
      options.same_site_context == CookieSameSiteContext::kCrossSite)
    status.Add(CookieExclusionReason::kSameSiteContext);
  const int64_t now = CookieTimeNow();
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
  if (fresh.last_access == 0) fresh.last_access = fresh.creation;
  const bool expired = fresh.IsExpired(now);
  if (equivalent) {
    // A replacement keeps the creation time of the cookie it replaces.
    fresh.creation = cookies_[*equivalent].creation;
    Remove(*equivalent, expired ? CookieChangeCause::kExpiredOverwrite : CookieChangeCause::kOverwrite);
  }
  if (!expired) Insert(std::move(fresh));
  return status;
}

CookieInclusionStatus CookieStore::SetCookieFromLine(std::string_view url, std::string_view line,
                                                     const CookieOptions& options) {
  CookieInclusionStatus status;
  std::unique_ptr<CanonicalCookie> cookie = ParseSetCookieLine(url, line, CookieTimeNow(), &status);
  if (!cookie) return status;
  return SetCanonicalCookie(std::move(cookie), url, options);
}

std::vector<CanonicalCookie> CookieStore::GetCookiesForUrl(std::string_view url_text, const CookieOptions& options) {
  std::vector<CanonicalCookie> out;
  std::optional<CookieUrl> url = ParseCookieUrl(url_text);
  if (!url || !url->IsCookieable()) return out;
  const int64_t now = CookieTimeNow();
  PurgeExpired(now);
  for (CanonicalCookie& cookie : cookies_) {
    if (!cookie.IncludeForRequest(*url, options, now).IsInclude()) continue;
    cookie.last_access = now;
    out.push_back(cookie);
  }
  std::stable_sort(out.begin(), out.end(), [](const CanonicalCookie& a, const CanonicalCookie& b) {
    return a.path.size() > b.path.size();
  });
  return out;
}

std::string CookieStore::GetCookieHeader(std::string_view url, const CookieOptions& options) {
  std::string header;
  for (const CanonicalCookie& cookie : GetCookiesForUrl(url, options)) {
    if (!header.empty()) header += "; ";
    if (!cookie.name.empty()) header += cookie.name + "=";
    header += cookie.value;
  }
  return header;
}

std::vector<CanonicalCookie> CookieStore::GetAllCookies() {
  PurgeExpired(CookieTimeNow());
  return cookies_;
}

uint32_t CookieStore::DeleteMatching(const CookieDeletionFilter& filter) {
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
    if (filter.created_after && cookie.creation < filter.created_after) continue;
    if (filter.created_before && cookie.creation >= filter.created_before) continue;
    if (filter.session && *filter.session == cookie.IsPersistent()) continue;
    if (filter.including_domains || filter.excluding_domains) {
      const std::string site = RegistrableDomain(cookie.IsHostOnly() ? cookie.domain : cookie.domain.substr(1));
      auto listed = [&](const std::vector<std::string>& domains) {
        return std::find(domains.begin(), domains.end(), site) != domains.end();
      };
      if (filter.including_domains && !listed(*filter.including_domains)) continue;
      if (filter.excluding_domains && listed(*filter.excluding_domains)) continue;
    }
    Remove(i, CookieChangeCause::kExplicit);
    ++deleted;
  }
  return deleted;
}

std::unique_ptr<CookieChangeSubscription> CookieStore::AddChangeCallback(CookieChangeCallback callback) {
  const int id = next_listener_id_++;
  listeners_.push_back({id, std::move(callback)});
  return std::make_unique<Subscription>(weak_factory_.GetWeakReference(), id);
}

}  // namespace net

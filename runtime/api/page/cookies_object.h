// The script object through which the application reads, writes, deletes and watches the cookies
// of one session (`session.cookieStore`): every call goes to the cookie service of the session's
// network context as a message and answers with a promise, settled when the reply arrives; every
// change of that store, whoever made it, comes back as a `change` event (cookie, cause, removed)
// when the change listener's message arrives. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_COOKIES_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_COOKIES_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "ipc/bindings/cookies/bindings.h"
#include "net/cookies/cookie_store.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

class SessionContext;

inline constexpr char kCookiesClassName[] = "Cookies";

// The same-site words, both ways: exactly "unspecified", "no_restriction", "lax", "strict".
std::string_view SameSiteToText(int32_t code);
std::optional<int32_t> SameSiteFromText(std::string_view text);
// The cause words of change codes 0 to 6, "unknown" for any other.
std::string_view CookieChangeCauseToText(int32_t cause);
// The rejection text of a refused cookie: the first of reasons 1, 2, 10, 14, 15, 11 it holds,
// else a general one.
std::string_view CookieStatusToMessage(const net::CookieInclusionStatus& status);

// Seconds since 1970 (a script number) to store time, and back; see the cookie dictionary.
int64_t SecondsToCookieTime(std::optional<double> seconds);
double CookieTimeToSeconds(int64_t time);

// Whether a cookie's domain is within a filter domain: X and .X match X, .X and every a.X, never aX.
bool MatchesDomainFilter(const std::string& filter_domain, const std::string& cookie_domain);

inline constexpr std::string_view kCookieMissingUrlMessage = "The cookie details need a url string";
inline constexpr std::string_view kCookieSameSiteLeading = "Unknown sameSite value \"";
inline constexpr std::string_view kCookieSameSiteTrailing =
    "\": use \"unspecified\", \"no_restriction\", \"lax\" or \"strict\"";

class Cookies : public EngineWrappable<Cookies> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  Cookies(v8::Isolate* isolate, SessionContext* context);
  ~Cookies() override;

  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override { return kCookiesClassName; }

  v8::Local<v8::Promise> Query(v8::Isolate* isolate, v8::Local<v8::Object> filter);
  v8::Local<v8::Promise> Remove(v8::Isolate* isolate, std::string url, std::string name);
  v8::Local<v8::Promise> Set(v8::Isolate* isolate, v8::Local<v8::Object> details);
  v8::Local<v8::Promise> Flush(v8::Isolate* isolate);

 private:
  // The proxy of the session's cookie service, bound anew when the last pipe closed (the network
  // context was remade); empty once the session's context has gone.
  std::optional<ipc::bindings::CookieServiceProxy> service();
  void OnCookieChanged(const net::CookieChangeInfo& change);

  v8::Isolate* isolate_;
  std::unique_ptr<net::CookieChangeSubscription> subscription_;
  base::WeakReference<SessionContext> context_;
  std::shared_ptr<ipc::bindings::Endpoint> service_;
  base::WeakReferenceFactory<Cookies> weak_factory_{this};
};

// The cookie as a script dictionary: name, value, domain, exactHost, path, secure, httpOnly,
// session, expirationDate (persistent cookies only), sameSite.
v8::Local<v8::Object> CookieToScript(v8::Isolate* isolate, const net::CanonicalCookie& cookie);

struct CookiesHandle {
  v8::Local<v8::Object> wrapper;
  Cookies* object = nullptr;
};
// The session's cookies object; both empty when no wrapper could be made.
CookiesHandle CreateCookieStoreObject(v8::Isolate* isolate, SessionContext* context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_COOKIES_OBJECT_H_

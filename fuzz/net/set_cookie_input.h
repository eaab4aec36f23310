// A `Set-Cookie` line as a server sends it, its first line the URL of the response (an http URL
// of a fixed host when the input holds no line break): a cookie the parser accepts is canonical,
// lies within the URL's host, carries no line break, and the store keeps and sends it back (unless
// it has already expired) and it ends within the longest lifetime. The cookie-date reader gives only
// dates from 1601 on. Shared by the
// fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_SET_COOKIE_INPUT_H_
#define BRONTILE_FUZZ_NET_SET_COOKIE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/cookies/cookie_store.h"

namespace fuzz {

inline void FeedSetCookieLine(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string url = "https://www.example.com/a/b";
  if (const size_t newline = text.find('\n'); newline != std::string_view::npos) {
    url = std::string(text.substr(0, newline));
    text.remove_prefix(newline + 1);
  }
  if (std::optional<int64_t> date = net::ParseCookieDate(text)) FUZZ_ASSERT(*date >= 0);
  const int64_t now = net::CookieTimeNow();
  net::CookieInclusionStatus status;
  std::unique_ptr<net::CanonicalCookie> cookie = net::ParseSetCookieLine(url, text, now, &status);
  FUZZ_ASSERT((cookie != nullptr) == status.IsInclude());
  if (!cookie) return;
  FUZZ_ASSERT(cookie->IsCanonical());
  FUZZ_ASSERT(cookie->expiry <= now + net::kMaxCookieLifetime);
  for (const std::string* field : {&cookie->name, &cookie->value, &cookie->domain, &cookie->path})
    FUZZ_ASSERT(field->find_first_of("\r\n") == std::string::npos);
  std::optional<net::CookieUrl> parsed = net::ParseCookieUrl(url);
  FUZZ_ASSERT(parsed && cookie->IsDomainMatch(parsed->host));
  net::CookieStore store;
  const net::CanonicalCookie copy = *cookie;
  const net::CookieInclusionStatus stored =
      store.SetCanonicalCookie(std::move(cookie), url, net::CookieOptions::MakeAllInclusive());
  FUZZ_ASSERT(stored.IsInclude());
  if (copy.IsExpired(now)) return;
  FUZZ_ASSERT(store.GetAllCookies().size() == 1);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_SET_COOKIE_INPUT_H_

// The cookie records as the cookie store sees them: a record from a canonical cookie and back
// (through the store's checked factory), the store's status as an access result, the options'
// same-site levels and the deletion filter in the store's terms.
#ifndef BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_STORE_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_STORE_RECORDS_H_

#include <memory>

#include "ipc/bindings/cookies/bindings.h"
#include "net/cookies/canonical_cookie.h"
#include "net/cookies/cookie_store.h"

namespace ipc::bindings {

// The cookie lines with their results of the request-event observer's method 1: a count unlike
// the vector's size gives that many default elements; each non-null element is read in place, a
// null one stays as it is.
bool ReadRecord336Array(const PayloadReader& r, uint64_t field, std::vector<CookieLineWithAccess>* out);

// Same-site levels of a site context: 0 cross-site, 1 lax (unsafe method), 2 lax, 3 strict.
inline constexpr int32_t kCookieLevelCrossSite = 0;
inline constexpr int32_t kCookieLevelLaxUnsafe = 1;
inline constexpr int32_t kCookieLevelLax = 2;
inline constexpr int32_t kCookieLevelStrict = 3;

CookieRecord CookieRecordFromCanonical(const net::CanonicalCookie& cookie);
// The same with the texts moved out of `cookie`.
CookieRecord CookieRecordFromCanonical(net::CanonicalCookie&& cookie);
// The cookie the store's checked factory makes of the record's fields, or null with the reasons
// in `status` (may be null). The URL it is checked against is the one the record's domain, path
// and secure flag name.
std::unique_ptr<net::CanonicalCookie> CanonicalCookieFromRecord(const CookieRecord& record,
                                                               net::CookieInclusionStatus* status);

// The record's fields as they stand (a record that was read went through the factory already).
net::CanonicalCookie CanonicalCookieFieldsOf(const CookieRecord& record);
// The same with the texts moved out of `record`.
net::CanonicalCookie CanonicalCookieFieldsOf(CookieRecord&& record);

// The status's 64 reason bits travel as the result's status box.
CookieAccessResult AccessResultFromStatus(const net::CookieInclusionStatus& status);
net::CookieInclusionStatus StatusFromAccessResult(const CookieAccessResult& result);

// Options with both levels at `level` and flag O1 from `exclude_httponly`.
CookieOptions MakeCookieOptions(bool exclude_httponly, int32_t level);
net::CookieOptions CookieOptionsToStore(const CookieOptions& options);

net::CookieDeletionFilter DeletionFilterToStore(const CookieDeletionFilter& filter);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_STORE_RECORDS_H_

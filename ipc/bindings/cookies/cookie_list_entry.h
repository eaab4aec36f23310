// The store's cookie type as the cookie listing carries it (record CookieListEntry of
// defs/cookies/): written straight from a cookie and read straight into one by the converters of
// cookie_values.cc, which read through the store's checked factory.
#ifndef BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_LIST_ENTRY_H_
#define BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_LIST_ENTRY_H_

#include "net/cookies/canonical_cookie.h"

namespace ipc::bindings {

using CanonicalCookie = net::CanonicalCookie;

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_COOKIES_COOKIE_LIST_ENTRY_H_

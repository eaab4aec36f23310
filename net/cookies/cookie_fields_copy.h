// The copy of a cookie's texts that lie elsewhere (in a message being read) into a cookie just
// made, for readers that make many cookies in a row.
#ifndef BRONTILE_NET_COOKIES_COOKIE_FIELDS_COPY_H_
#define BRONTILE_NET_COOKIES_COOKIE_FIELDS_COPY_H_

#include <string_view>

#include "net/cookies/canonical_cookie.h"

namespace net {

// CopyCookieFieldsOfPlainHost into a `cookie` whose four texts are as its constructor left them
// (empty, never grown): the same copies and verdicts, each short text stored straight into its
// string's own buffer.
CookieFieldsVerdict CopyCookieFieldsOfPlainHostIntoNew(std::string_view name, std::string_view value,
                                                       std::string_view domain, std::string_view path,
                                                       const char* readable_end, CanonicalCookie* cookie);

}  // namespace net

#endif  // BRONTILE_NET_COOKIES_COOKIE_FIELDS_COPY_H_

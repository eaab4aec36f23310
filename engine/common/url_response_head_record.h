// The engine's response head and redirect, and the records the loader client's messages carry,
// converted both ways.
//
// Head: the headers (status line and lines, as a pickle), the MIME type and charset, the content
// length, the request and response times and whether the MIME type was sniffed travel; the
// record's other members keep their defaults and are dropped on the way back.
#ifndef BRONTILE_ENGINE_COMMON_URL_RESPONSE_HEAD_RECORD_H_
#define BRONTILE_ENGINE_COMMON_URL_RESPONSE_HEAD_RECORD_H_

#include "engine/browser/url_loader_client.h"
#include "ipc/bindings/records.h"

namespace engine {

ipc::bindings::UrlResponseHead ToUrlResponseHeadRecord(const UrlResponseHead& head);
// A record without headers lines and with an empty status line gives a head without headers.
UrlResponseHead FromUrlResponseHeadRecord(const ipc::bindings::UrlResponseHead& record);

ipc::bindings::RedirectRecord ToRedirectRecord(const RedirectInfo& redirect);
// False, with `out` left as it was, when the new URL does not parse (an empty site for cookies
// or referrer stays empty; one that does not parse fails too).
bool FromRedirectRecord(const ipc::bindings::RedirectRecord& record, RedirectInfo* out);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_URL_RESPONSE_HEAD_RECORD_H_

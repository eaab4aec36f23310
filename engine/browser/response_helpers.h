// Helpers around responses made by script and small text downloads.
//
//   FillResponseHeadFromScriptResponse   a response head from a script's response record, its
//                                        headers parsed from raw header text we assemble
//   FinishTextDownload                   checks a downloaded text (type, charset, status) and
//                                        hands it, or an error text, to the download's callback
//   MakeRedirectInfo                     the redirect a response head makes of a request, if any
//   SendTextAsResponseBody               a text as a response body, through a data pipe
//   PathContainsFixedText                whether a URL's path holds one of a few fixed texts
#ifndef BRONTILE_ENGINE_BROWSER_RESPONSE_HELPERS_H_
#define BRONTILE_ENGINE_BROWSER_RESPONSE_HELPERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "engine/browser/url_loader_client.h"
#include "engine/common/page_url.h"

namespace engine {

// A response as script describes it.
struct ScriptResponse {
  std::vector<PageUrl> url_list;
  uint16_t status_code = 200;
  std::string status_text = "OK";
  // In order; a name may come more than once.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> content_type;
  int64_t encoded_data_length = 0;
  base::Time response_time;
};

// Fills `head` from `response`: the status line "HTTP/1.1 <code> <text>" (no space for an
// empty text), then each header as
// "name: value", each line ended by CRLF, then an empty line, parsed into the head's headers.
// The MIME type comes from `content_type`, else from the headers; the charset and the content
// length from the headers unless the head has them already. False, with the head untouched,
// when the status text, a header name or a header value holds CR, LF or NUL (it would split a
// line), or a header name is empty.
bool FillResponseHeadFromScriptResponse(const ScriptResponse& response, UrlResponseHead* head);

// The redirect `head` makes of `request`: for a redirect status with a Location that resolves
// against the request's URL, the redirect the network would follow (method, referrer and site
// for cookies as for any redirect); nothing otherwise.
std::optional<RedirectInfo> MakeRedirectInfo(const ResourceRequest& request, const UrlResponseHead& head);

// Sends `head` to `client` with `body` as its body: a data pipe of LimitWithFloor1024(size_hint)
// bytes (at least 1024, at most the pipe limit parameter), its consumer end with the head, and a
// writer on the current sequence that fills the producer end from `body` as the pipe takes it
// and closes it after the last byte (or once the client closed the consumer). The client's later
// calls (its completion) come after the body. net::kOk; net::kErrFailed, with nothing sent, when
// no pipe can be made.
int32_t SendTextAsResponseBody(UrlLoaderClientRemote* client, const UrlResponseHead& head, uint64_t size_hint,
                               std::string body);

// The download's result: the body and an empty error, or no body and an error text.
using TextDownloadCallback = base::BoundCallback<void(std::optional<std::string>, std::string)>;

struct TextDownload {
  PageUrl url;
  // Absent when no response arrived.
  std::optional<UrlResponseHead> head;
  int32_t net_error = 0;
  TextDownloadCallback callback;
};

// MIME types a text download accepts.
bool IsAcceptedTextDownloadMimeType(std::string_view mime_type);

// Delivers `body` when it is acceptable, otherwise an error text:
//   1 "<url>: the response's type <mime> is not a text type"
//   2 "<url>: the response is not valid text in its charset <charset>"
//   3 "<url>: the server answered <code> <text>"     (no body, a status outside 200-299; no
//                                                     text, no space before it)
//   4 "<url>: the download failed: <network error>"  (no body otherwise)
// An empty charset and "utf-8" need valid UTF-8, "us-ascii" (any letter case) needs ASCII;
// any other charset fails. Runs the callback once.
void FinishTextDownload(TextDownload download, std::optional<std::string> body);

// Whether the URL's path holds "/.well-known/", "/__debug__/", "/favicon." or "/robots.txt".
bool PathContainsFixedText(const PageUrl& url);

bool IsValidUtf8Text(std::string_view text);
bool IsAsciiText(std::string_view text);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_RESPONSE_HELPERS_H_

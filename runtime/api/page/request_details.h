// The details object a request-hooks listener gets: the request's common keys (id, url, method,
// time, resourceKind, and what the network side knows of the response and the frame), then the
// stage's own keys. Browser main thread, in the current context.
#ifndef BRONTILE_RUNTIME_API_PAGE_REQUEST_DETAILS_H_
#define BRONTILE_RUNTIME_API_PAGE_REQUEST_DETAILS_H_

#include <v8.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/time/time.h"
#include "engine/common/url_request.h"
#include "runtime/browser/net/network_hooks.h"

namespace runtime {

class ScriptDictionary;

inline constexpr char kDetailsIdKey[] = "id";
inline constexpr char kDetailsUrlKey[] = "url";
inline constexpr char kDetailsMethodKey[] = "method";
inline constexpr char kDetailsTimeKey[] = "time";
inline constexpr char kDetailsTypeKey[] = "resourceKind";
inline constexpr char kDetailsPeerAddressKey[] = "peerAddress";
inline constexpr char kDetailsCachedKey[] = "cached";
inline constexpr char kDetailsStatusLineKey[] = "statusLine";
inline constexpr char kDetailsStatusCodeKey[] = "statusCode";
inline constexpr char kDetailsResponseHeadersKey[] = "responseHeaders";
inline constexpr char kDetailsFrameKey[] = "frame";
inline constexpr char kDetailsPageKey[] = "page";
inline constexpr char kDetailsPageIdKey[] = "pageId";
inline constexpr char kDetailsReferrerKey[] = "referrer";
inline constexpr char kDetailsBodyKey[] = "uploadData";
inline constexpr char kDetailsRequestHeadersKey[] = "requestHeaders";
inline constexpr char kDetailsRedirectKey[] = "redirectURL";
inline constexpr char kDetailsErrorKey[] = "error";

// Milliseconds since 1970 of a time: 0 for a null time, +-infinity for the largest and smallest.
double TimeToScriptMilliseconds(base::Time time);

// A Content-Disposition value rebuilt from what the parser read: `<type>; filename="<name>"`.
std::string RebuildContentDisposition(std::string_view value);

// Header name (as received) -> [values in order]; Content-Disposition values rebuilt.
v8::Local<v8::Value> ResponseHeaderLinesToScript(v8::Isolate* isolate, const engine::HttpResponseHeaders& headers);

// The common keys.
void FillRequestDetails(ScriptDictionary& details, const InterceptedRequestInfo& info);
// "referrer" and, when the request has a body, its body.
void FillRequestRecordDetails(ScriptDictionary& details, const engine::ResourceRequest& request);
// The common keys, the request record's keys and "requestHeaders".
void FillRequestDetailsWithHeaders(ScriptDictionary& details, const InterceptedRequestInfo& info,
                                   const engine::ResourceRequest& request, const engine::HttpRequestHeaders& headers);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_REQUEST_DETAILS_H_

// Loads of "http:" and "https:" URLs through a network context's HTTP client: the proxy from the
// context's lookup, the context's TLS settings, the request's headers and body (bytes, file
// ranges, streams read from their data pipes), and the answer as a response head with its header
// lines as received, the body in chunks and one completion status. A 3xx with a Location is sent
// as a redirect, which the consumer follows through the load's control; credentials and certificate errors go to the request's
// network observer (a load without one is answered from the context's authentication cache, once).
// The session's network profile applies as the load starts: cut off fails it with
// kErrInternetDisconnected, a delay holds its start, the rates limit its reads and sends. Failures
// on the way to the server become the context's connection-error reports. No HTTP cache: a load
// that may only be answered from the cache fails as a miss.
#ifndef BRONTILE_ENGINE_BROWSER_HTTP_URL_LOADER_H_
#define BRONTILE_ENGINE_BROWSER_HTTP_URL_LOADER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/ref_counted.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/url_request.h"
#include "net/http/http_client.h"

namespace engine {

class NetworkContext;

// "http" and "https": the schemes the network loads itself.
bool IsNetworkScheme(std::string_view scheme);
// A redirect from a network URL to any other scheme (file:, data:, an application's scheme): no
// load follows one; it fails with net::kErrUnsafeRedirect.
bool IsUnsafeRedirect(const PageUrl& from, const PageUrl& to);

// Starts a load on the calling sequence, steered through `loader`. Started with
// kUrlLoadOptionHeaderClient and a request id, it attaches a header client for the request to
// `header_client` and goes on with its answers: about the request headers before they are sent,
// about the response headers before the head is reported (which may replace them, or redirect).
void StartHttpLoad(NetworkContext* context, PendingUrlLoaderReceiver loader, const UrlLoadStart& start,
                   ResourceRequest request, UrlLoaderClientRemote client,
                   base::WeakReference<UrlLoaderFactoryHeaderClient> header_client = {});

// Ends every load still running for `context` (its client hears nothing more); the context calls
// it as it goes away.
void CancelHttpLoadsOf(const NetworkContext* context);

// The network's reading of a request body; null for none. Stream elements are read from their
// source's data pipe (the source is taken out of the element); the sequence that calls this gets
// the source's calls.
std::unique_ptr<net::HttpUploadBody> MakeHttpUploadBody(const base::RefPtr<UploadBody>& body);

// The redirect a response makes of a request (the Fetch rules): 303 turns every method but HEAD
// into GET, 301 and 302 turn POST into GET; the referrer as the policy allows it for the new URL.
RedirectInfo ComputeRedirectInfo(const ResourceRequest& request, int32_t status_code, const PageUrl& new_url);

// Whether `url` belongs to `site` for cookies: one scheme and one registrable domain.
bool IsSameSiteForCookies(const PageUrl& url, const PageUrl& site);
// The site for cookies of a request that goes on to `new_url`: its own site for a top-level
// request, the one it started with otherwise.
PageUrl SiteForCookiesAfterRedirect(const ResourceRequest& request, const PageUrl& new_url);
// Notes on `request` (at its current URL, before it follows a redirect) that its chain passed a
// URL of another site than its site for cookies.
void NoteRedirectHopSite(ResourceRequest* request);

// Applies a redirect to a request's method and headers, removing `headers_to_remove` and, when
// the method changed away from one with a body, the headers that describe the body. Answers
// whether the body must be dropped.
bool ApplyRedirectToMethodAndHeaders(const RedirectInfo& redirect, const std::vector<std::string>& headers_to_remove,
                                     std::string* method, HttpRequestHeaders* headers);

// The response head of the client's head: the status line and the header lines as received,
// MIME type and charset from Content-Type, the length from Content-Length.
UrlResponseHead MakeUrlResponseHead(const net::HttpResponseHead& head);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_HTTP_URL_LOADER_H_

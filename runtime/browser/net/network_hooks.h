// The network side of a session's request hooks: the record of one intercepted request, the
// operations the proxying loaders call at each step of it, and where a context keeps its hooks.
//
// The blocking operations answer at once: 0 go on (the completion callback was dropped and never
// runs), -1 wait (the callback runs exactly once, in a later task, unless the request ends first).
// A completion with kCancelledByListener fails the request with that code. Browser main thread.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_NETWORK_HOOKS_H_
#define BRONTILE_RUNTIME_BROWSER_NET_NETWORK_HOOKS_H_

#include <cstdint>
#include <set>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/common/page_url.h"
#include "engine/common/url_request.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

// Results of the blocking operations and of their completions.
inline constexpr int32_t kHooksGoOn = 0;
inline constexpr int32_t kHooksWait = -1;
inline constexpr int32_t kCancelledByListener = -20;
// What a web socket finishes with when its connection is handed on.
inline constexpr int32_t kWebSocketHandedOn = -173;

// Resource types of intercepted requests (codes 0 to 11; kResourceTypeUnknown for none of them).
enum ResourceTypeCode : uint8_t {
  kResourcePage = 0,
  kResourceSubframe = 1,
  kResourceStylesheet = 2,
  kResourceScript = 3,
  kResourceImage = 4,
  kResourceFont = 5,
  kResourceObject = 6,
  kResourceFetch = 7,
  kResourcePing = 8,
  kResourceMedia = 9,
  kResourceWebSocket = 10,
  kResourceWorker = 11,
  kResourceTypeUnknown = 255,
};

struct InterceptedRequestInfo {
  uint64_t id = 0;
  std::string url;
  // The frame that made the request; -1 for none.
  int32_t process_id = -1;
  int32_t frame_routing_id = -1;
  std::string method = "GET";
  uint8_t resource_type = kResourceTypeUnknown;
  // Null before a response.
  base::RefPtr<engine::HttpResponseHeaders> response_headers;
  // The address the response came from, empty when unknown.
  std::string response_text;
  // Whether the response came from a cache.
  bool response_flag = false;
};

using HooksResultCallback = base::BoundCallback<void(int32_t result)>;
using HooksHeadersCallback = base::BoundCallback<void(const std::set<std::string>& removed_headers,
                                                      const std::set<std::string>& changed_headers, int32_t result)>;

class NetworkHooksInterface {
 public:
  virtual ~NetworkHooksInterface() = default;

  // Whether any stage has a listener: only then are new requests intercepted.
  virtual bool WebRequestHasListeners() = 0;

  // Before the request starts; a non-empty `redirect_url` after a completion with 0 redirects it.
  virtual int32_t DispatchWebRequestBlockingStage0(const InterceptedRequestInfo& info,
                                                   const engine::ResourceRequest& request, HooksResultCallback done,
                                                   engine::PageUrl* redirect_url) = 0;
  // Before the request headers go out; an answer changes `headers` in place.
  virtual int32_t DispatchWebRequestBlockingStage1(const InterceptedRequestInfo& info,
                                                   const engine::ResourceRequest& request, HooksHeadersCallback done,
                                                   engine::HttpRequestHeaders* headers) = 0;
  // The response headers arrived (`original` may be null); an answer may put replacement headers
  // in `replacement`.
  virtual int32_t DispatchWebRequestBlockingStage2(const InterceptedRequestInfo& info,
                                                   const engine::ResourceRequest& request, HooksResultCallback done,
                                                   const engine::HttpResponseHeaders* original,
                                                   base::RefPtr<engine::HttpResponseHeaders>* replacement) = 0;
  // The request headers were sent.
  virtual void DispatchWebRequestStage0(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                        const engine::HttpRequestHeaders& headers) = 0;
  // The request is redirected to `new_url`.
  virtual void DispatchWebRequestStage1(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                        const engine::PageUrl& new_url) = 0;
  // The response began.
  virtual void DispatchWebRequestStage2(const InterceptedRequestInfo& info,
                                        const engine::ResourceRequest& request) = 0;
  virtual void DispatchWebRequestCompletedStage(const InterceptedRequestInfo& info,
                                                const engine::ResourceRequest& request, int32_t result) = 0;
  virtual void DispatchWebRequestFailedStage(const InterceptedRequestInfo& info,
                                             const engine::ResourceRequest& request, int32_t net_error) = 0;
  // The network side let go of the request.
  virtual void ForgetWebRequest(const InterceptedRequestInfo& info) = 0;
};

// The entry a context keeps for its hooks; it does not own them, and they remove it when they go.
class NetworkHooksLink : public base::SupportsUserData::Data {
 public:
  explicit NetworkHooksLink(base::WeakReference<NetworkHooksInterface> hooks) : hooks(std::move(hooks)) {}
  base::WeakReference<NetworkHooksInterface> hooks;
};

// The key of that entry.
const void* NetworkHooksUserDataKey();

// The context's hooks, null when it has none (yet).
base::WeakReference<NetworkHooksInterface> GetNetworkHooksForContext(engine::BrowserContext* context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_NETWORK_HOOKS_H_

// The request events of one browser context as extensions see them: an extension adds listeners
// of the stages of the context's requests (before the request, before its headers go, headers
// sent, headers received, response started, completed, failed), and the blocking ones answer
// whether the request goes on or is cancelled. Only an extension enabled in the context with the
// "webRequest" permission may listen, a blocking listener needs "webRequestBlocking" as well, and
// a listener hears only of requests to URLs its extension's host permissions reach. A listener of
// an extension that is no longer enabled is dropped when its next event comes.
//
// The router is the request hooks of the extension support: the proxying web socket of the
// extension support runs a handshake's stages through it (BrowserHooks::WillStartWebSocketHandshake).
// Browser main thread.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_WEB_REQUEST_EVENT_ROUTER_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_WEB_REQUEST_EVENT_ROUTER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "runtime/browser/net/network_hooks.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

enum class WebRequestEvent : int32_t {
  kOnBeforeRequest = 0,
  kOnBeforeSendHeaders = 1,
  kOnSendHeaders = 2,
  kOnHeadersReceived = 3,
  kOnResponseStarted = 4,
  kOnCompleted = 5,
  kOnErrorOccurred = 6,
};

// "onBeforeRequest", ... as the extension interface names them.
const char* WebRequestEventName(WebRequestEvent event);
// Whether listeners of the event may answer (and the request waits for them).
bool IsBlockingWebRequestEvent(WebRequestEvent event);

// What a listener hears of a request at one stage.
struct WebRequestEventDetails {
  WebRequestEvent event = WebRequestEvent::kOnBeforeRequest;
  uint64_t request_id = 0;
  std::string url;
  std::string method;
  // "websocket", "xmlhttprequest", ... ("other" for the rest).
  std::string type;
  int32_t process_id = -1;
  int32_t frame_routing_id = -1;
  // The response's status code once there is one (0 before).
  int32_t status_code = 0;
  // The failure (onErrorOccurred), or the completion's result.
  int32_t error = 0;
};

class WebRequestEventRouter : public NetworkHooksInterface, public base::SupportsUserData::Data {
 public:
  // A blocking listener's answer: cancel the request, or let it go on. Each answer counts once; one
  // dropped unanswered lets the request go on.
  using Respond = base::BoundCallback<void(bool cancel)>;
  // `respond` is empty for an event that does not block.
  using Listener = base::RepeatingCallback<void(const WebRequestEventDetails& details, Respond respond)>;

  // The context's router; null when the context has none yet.
  static WebRequestEventRouter* Get(engine::BrowserContext* context);
  static WebRequestEventRouter* GetOrCreate(engine::BrowserContext* context);

  explicit WebRequestEventRouter(engine::BrowserContext* context);
  ~WebRequestEventRouter() override;

  // The listener's id, or 0 when the extension may not listen to the event (not enabled in the
  // context, or without the permissions; see above). `types` filters by type (empty: all).
  int32_t AddListener(const std::string& extension_id, WebRequestEvent event, std::set<std::string> types,
                      Listener listener);
  void RemoveListener(int32_t id);
  bool HasListeners() const { return !listeners_.empty(); }

  base::WeakReference<NetworkHooksInterface> GetHooksReference() { return hooks_factory_.GetWeakReference(); }

  // NetworkHooksInterface:
  bool WebRequestHasListeners() override { return HasListeners(); }
  int32_t DispatchWebRequestBlockingStage0(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                           HooksResultCallback done, engine::PageUrl* redirect_url) override;
  int32_t DispatchWebRequestBlockingStage1(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                           HooksHeadersCallback done, engine::HttpRequestHeaders* headers) override;
  int32_t DispatchWebRequestBlockingStage2(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                           HooksResultCallback done, const engine::HttpResponseHeaders* original,
                                           base::RefPtr<engine::HttpResponseHeaders>* replacement) override;
  void DispatchWebRequestStage0(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                const engine::HttpRequestHeaders& headers) override;
  void DispatchWebRequestStage1(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                const engine::PageUrl& new_url) override;
  void DispatchWebRequestStage2(const InterceptedRequestInfo& info, const engine::ResourceRequest& request) override;
  void DispatchWebRequestCompletedStage(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                        int32_t result) override;
  void DispatchWebRequestFailedStage(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                     int32_t net_error) override;
  void ForgetWebRequest(const InterceptedRequestInfo& info) override;

 private:
  struct Entry {
    std::string extension_id;
    WebRequestEvent event;
    std::set<std::string> types;
    Listener listener;
  };
  class BlockingDispatch;

  // The ids of the listeners the event of `info` goes to, in the order they were added; drops
  // those of extensions no longer enabled.
  std::vector<int32_t> MatchingListeners(WebRequestEvent event, const InterceptedRequestInfo& info);
  WebRequestEventDetails DetailsOf(WebRequestEvent event, const InterceptedRequestInfo& info) const;
  // kHooksGoOn, kCancelledByListener, or kHooksWait with `done` run once later.
  int32_t DispatchBlocking(WebRequestEvent event, const InterceptedRequestInfo& info,
                           base::BoundCallback<void(int32_t)> done);
  void DispatchObserving(WebRequestEvent event, const InterceptedRequestInfo& info, int32_t error = 0);

  engine::BrowserContext* const context_;
  std::map<int32_t, Entry> listeners_;
  int32_t next_id_ = 1;
  base::WeakReferenceFactory<NetworkHooksInterface> hooks_factory_{this};
  base::WeakReferenceFactory<WebRequestEventRouter> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_WEB_REQUEST_EVENT_ROUTER_H_

// The request hooks of a session (`session.requestHooks`): at most one listener per stage, each
// with an optional filter ({urls, types}) before it. Three blocking stages (before the start, before
// the request headers go out, when the response headers arrived) hold the request until the
// listener calls its respond function with an answer; five notification stages (headers sent,
// redirected, response begun, failed, finished) only tell. Towards the network the object is the
// context's NetworkHooksInterface, which the proxying loaders call at each step. Browser main
// thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_REQUEST_HOOKS_H_
#define BRONTILE_RUNTIME_API_PAGE_REQUEST_HOOKS_H_

#include <v8.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "runtime/api/page/request_filter.h"
#include "runtime/browser/net/network_hooks.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/shared_script_function.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

class ScriptArguments;
class ScriptDictionary;

enum class BlockingStage : int32_t { kStartRequest = 0, kSendRequestHeaders = 1, kReceiveResponseHeaders = 2 };
enum class NotifyStage : int32_t {
  kRequestHeadersSent = 0,
  kRedirected = 1,
  kResponseBegun = 2,
  kFinished = 3,
  kFailed = 4,
};

inline constexpr std::string_view kListenerTypeMessage = "The listener must be a function or null.";

// The keys of an answer.
inline constexpr char kAnswerCancelKey[] = "cancel";
inline constexpr char kAnswerRedirectKey[] = "redirectURL";
inline constexpr char kAnswerRequestHeadersKey[] = "requestHeaders";
inline constexpr char kAnswerStatusLineKey[] = "statusLine";
inline constexpr char kAnswerResponseHeadersKey[] = "responseHeaders";

class WebRequestHooks : public EngineWrappable<WebRequestHooks>, public NetworkHooksInterface {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // Called with the answer value of a respond function.
  using AnswerCallback = base::BoundCallback<void(v8::Local<v8::Value> answer)>;

  struct ListenerEntry {
    RequestFilter filter;
    v8::Isolate* isolate = nullptr;
    SharedScriptFunctionRef function;
  };

  WebRequestHooks(v8::Isolate* isolate, engine::BrowserContext* context);
  ~WebRequestHooks() override;
  const char* GetTypeName() override;

  // Script: (filter?, listener) for the stage of the method.
  void SetBlockingListener(BlockingStage stage, ScriptArguments* args);
  void SetNotifyListener(NotifyStage stage, ScriptArguments* args);

  // NetworkHooksInterface:
  bool WebRequestHasListeners() override;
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

  // The answer readers of the three blocking stages (the respond function runs them).
  void ApplyStartRequestAnswer(uint64_t id, engine::PageUrl* redirect_url, v8::Local<v8::Value> answer);
  void ApplySendHeadersAnswer(uint64_t id, engine::HttpRequestHeaders* headers, v8::Local<v8::Value> answer);
  void ApplyResponseHeadersAnswer(uint64_t id, base::RefPtr<engine::HttpResponseHeaders>* replacement,
                                  const std::string& original_status_line, v8::Local<v8::Value> answer);

  // A respond function's answer: runs the reader of the request when it still waits at the stage
  // whose listener got that function.
  void AnswerPending(uint64_t id, uint64_t serial, v8::Local<v8::Value> answer);

  bool HasPendingRequest(uint64_t id) const { return pending_requests_.count(id) != 0; }
  size_t pending_request_count() const { return pending_requests_.size(); }
  engine::BrowserContext* browser_context() const { return browser_context_; }

 private:
  template <typename Stage>
  void SetListener(std::map<Stage, ListenerEntry>* listeners, Stage stage, ScriptArguments* args);
  friend class HooksContextLink;
  // Steps 1 to 7 of a blocking stage: -1 when a listener took the request, else 0.
  int32_t FireBlockingStage(BlockingStage stage, const InterceptedRequestInfo& info, HooksResultCallback done,
                            const std::function<void(ScriptDictionary&)>& describe, AnswerCallback reader);
  void FireNotifyStage(NotifyStage stage, const InterceptedRequestInfo& info,
                       const std::function<void(ScriptDictionary&)>& describe);
  // A request waiting at a blocking stage: its completion, the stage's answer reader, and the
  // serial its respond function names.
  struct PendingRequest {
    HooksResultCallback done;
    AnswerCallback reader;
    uint64_t serial = 0;
  };

  // Runs the listener with new details, and for a blocking stage the respond function of the
  // pending request `id` with `serial`.
  void CallListener(const ListenerEntry& entry, const std::function<void(ScriptDictionary&)>& describe, bool blocking,
                    uint64_t id, uint64_t serial);
  // A new respond function in `context` (the listener's).
  v8::Local<v8::Function> MakeRespondFunction(v8::Local<v8::Context> context, uint64_t id, uint64_t serial);
  // Reads the cancel flag, else the stage's keys, of an answer for a waiting request; then
  // completes it.
  void ApplyAnswer(uint64_t id, v8::Local<v8::Value> answer,
                   const std::function<void(const ScriptDictionary&)>& stage_reads);
  // Posts the stored completion with `result` and forgets the request.
  void CompletePending(uint64_t id, int32_t result);

  v8::Isolate* isolate_;
  std::map<NotifyStage, ListenerEntry> notify_listeners_;
  std::map<BlockingStage, ListenerEntry> blocking_listeners_;
  std::map<uint64_t, PendingRequest> pending_requests_;
  uint64_t last_serial_ = 0;
  // What makes respond functions in the context of the last listener that got one.
  v8::Global<v8::Context> respond_context_;
  v8::Global<v8::Function> respond_maker_;
  engine::BrowserContext* browser_context_;
  base::WeakReferenceFactory<WebRequestHooks> weak_factory_{this};
  base::WeakReferenceFactory<NetworkHooksInterface> network_weak_factory_{this};
};

struct WebRequestHooksHandle {
  v8::Local<v8::Object> wrapper;
  WebRequestHooks* hooks = nullptr;
};

// A new hooks object of the context and its wrapper; empty when no wrapper can be made.
WebRequestHooksHandle CreateWebRequestHooks(v8::Isolate* isolate, engine::BrowserContext* context);
// The context's hooks, made through its session when it has none yet; empty when that fails.
WebRequestHooksHandle GetWebRequestForContext(v8::Isolate* isolate, engine::BrowserContext* context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_REQUEST_HOOKS_H_

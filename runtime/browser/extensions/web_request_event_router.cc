/*
 * Lets extensions watch and cancel network requests: listeners are registered per event, and each
 * stage hook of the request interceptor is turned into one of those events. Blocking events go
 * through DispatchBlocking, which gathers the listeners' answers in a shared BlockingAnswers and
 * returns a verdict at once or tells the caller to wait for its callback. The other events go
 * through DispatchObserving, which expects no answer. A listener may remove listeners or destroy
 * the router while it runs, so dispatch works on a list of ids, looks each one up again and
 * watches a weak reference.
 */
#include "runtime/browser/extensions/web_request_event_router.h"

#include <utility>
#include <vector>

#include "base/logging.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"

namespace runtime {
namespace {

// Its address is the key under which the router hangs on the context; the value is not used.
const char kWebRequestRouterKey = 0;
constexpr char kWebRequestPermission[] = "webRequest";
constexpr char kWebRequestBlockingPermission[] = "webRequestBlocking";

// These names are what a listener's type filter is compared with and what the event details carry,
// so changing one changes which listeners match. A resource type without a case counts as "other".
const char* TypeName(uint8_t resource_type) {
  switch (resource_type) {
    case kResourcePage:
      return "main_frame";
    case kResourceSubframe:
      return "sub_frame";
    case kResourceStylesheet:
      return "stylesheet";
    case kResourceScript:
      return "script";
    case kResourceImage:
      return "image";
    case kResourceFont:
      return "font";
    case kResourceObject:
      return "object";
    case kResourceFetch:
      return "xmlhttprequest";
    case kResourcePing:
      return "ping";
    case kResourceMedia:
      return "media";
    case kResourceWebSocket:
      return "websocket";
    default:
      return "other";
  }
}

// The answers of one blocking event's listeners: the first cancel decides, otherwise the last
// answer lets the request go on. Answers given while the listeners are being called are the
// dispatch's own result; later ones run the completion.
struct BlockingAnswers {
  // Listeners that have not answered yet.
  size_t remaining = 0;
  // True while DispatchBlocking is still calling listeners; it decides whether the verdict is
  // returned or sent through `done`.
  bool dispatching = true;
  bool finished = false;
  int32_t result = kHooksGoOn;
  base::BoundCallback<void(int32_t)> done;

  void Give(bool cancel) {
    if (finished) return;
    // With three listeners, two that allow bring the count from 3 to 1 and the third brings it to
    // 0, which finishes with kHooksGoOn. A cancel skips the count and finishes at once; answers
    // after that are ignored above.
    if (!cancel && --remaining != 0) return;
    finished = true;
    result = cancel ? kCancelledByListener : kHooksGoOn;
    // During the dispatch `done` is left alone, because DispatchBlocking returns the result
    // itself; running it as well would answer the request twice.
    if (!dispatching && done) std::move(done).Run(result);
  }
};

// One listener's answer; dropped unanswered, it lets the request go on.
class ListenerAnswer {
 public:
  explicit ListenerAnswer(std::shared_ptr<BlockingAnswers> answers) : answers_(std::move(answers)) {}
  ~ListenerAnswer() {
    if (answers_) answers_->Give(false);
  }
  // The pointer is emptied before the answer is given, so the destructor does not count the same
  // listener again. It may be called once only, which the BindOnce around it in DispatchBlocking
  // ensures.
  void Give(bool cancel) { std::exchange(answers_, nullptr)->Give(cancel); }

 private:
  std::shared_ptr<BlockingAnswers> answers_;
};

}  // namespace

const char* WebRequestEventName(WebRequestEvent event) {
  switch (event) {
    case WebRequestEvent::kOnBeforeRequest:
      return "onBeforeRequest";
    case WebRequestEvent::kOnBeforeSendHeaders:
      return "onBeforeSendHeaders";
    case WebRequestEvent::kOnSendHeaders:
      return "onSendHeaders";
    case WebRequestEvent::kOnHeadersReceived:
      return "onHeadersReceived";
    case WebRequestEvent::kOnResponseStarted:
      return "onResponseStarted";
    case WebRequestEvent::kOnCompleted:
      return "onCompleted";
    case WebRequestEvent::kOnErrorOccurred:
      return "onErrorOccurred";
  }
  // Reached only by a value that none of the cases names.
  return "";
}

// These are the events that the stage hooks send through DispatchBlocking. AddListener asks for
// the second permission on the strength of this answer, so the two have to stay in step.
bool IsBlockingWebRequestEvent(WebRequestEvent event) {
  return event == WebRequestEvent::kOnBeforeRequest || event == WebRequestEvent::kOnBeforeSendHeaders ||
         event == WebRequestEvent::kOnHeadersReceived;
}

WebRequestEventRouter* WebRequestEventRouter::Get(engine::BrowserContext* context) {
  return context ? static_cast<WebRequestEventRouter*>(context->GetUserData(&kWebRequestRouterKey)) : nullptr;
}

// `context` must not be null. It owns the router from SetUserData on, which is why the raw pointer
// is taken before the move.
WebRequestEventRouter* WebRequestEventRouter::GetOrCreate(engine::BrowserContext* context) {
  if (WebRequestEventRouter* router = Get(context)) return router;
  auto router = std::make_unique<WebRequestEventRouter>(context);
  WebRequestEventRouter* made = router.get();
  context->SetUserData(&kWebRequestRouterKey, std::move(router));
  return made;
}

WebRequestEventRouter::WebRequestEventRouter(engine::BrowserContext* context) : context_(context) {}

WebRequestEventRouter::~WebRequestEventRouter() {
  // The second factory is the one the dispatch loops watch, so they can tell that a listener
  // destroyed the router under them.
  hooks_factory_.InvalidateWeakReferences();
  weak_factory_.InvalidateWeakReferences();
}

int32_t WebRequestEventRouter::AddListener(const std::string& extension_id, WebRequestEvent event,
                                           std::set<std::string> types, Listener listener) {
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context_);
  std::shared_ptr<const engine::extensions::Extension> extension =
      registry ? registry->GetEnabledExtension(extension_id) : nullptr;
  const char* refused = nullptr;
  // The missing extension is tested first because the permission tests read through the pointer.
  // The first reason that applies is the one logged.
  if (!extension)
    refused = "is not enabled in this session";
  else if (!extension->HasPermission(kWebRequestPermission))
    refused = "lacks the webRequest permission";
  else if (IsBlockingWebRequestEvent(event) && !extension->HasPermission(kWebRequestBlockingPermission))
    refused = "lacks the webRequestBlocking permission";
  if (refused || !listener) {
    LOG(WARNING) << "extension " << extension_id << " may not listen to webRequest."
                 << WebRequestEventName(event) << ": it " << (refused ? refused : "gave no listener");
    // 0 stands for a refused registration.
    return 0;
  }
  const int32_t id = next_id_++;
  // Enabled state and host access are looked at again for every event, in MatchingListeners.
  listeners_.emplace(id, Entry{extension_id, event, std::move(types), std::move(listener)});
  return id;
}

void WebRequestEventRouter::RemoveListener(int32_t id) { listeners_.erase(id); }

// Returns ids, not entries, because a listener may erase entries while the list is being worked
// through. It also tidies up: a listener whose extension is no longer enabled is erased for good,
// whatever event is being matched, so enabling the extension again does not bring it back. Without
// a registry, all listeners go.
std::vector<int32_t> WebRequestEventRouter::MatchingListeners(WebRequestEvent event,
                                                              const InterceptedRequestInfo& info) {
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context_);
  const std::string type = TypeName(info.resource_type);
  std::vector<int32_t> ids;
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    const Entry& entry = it->second;
    std::shared_ptr<const engine::extensions::Extension> extension =
        registry ? registry->GetEnabledExtension(entry.extension_id) : nullptr;
    if (!extension) {
      it = listeners_.erase(it);
      continue;
    }
    // An empty type set means every type; a set holding only "image" lets a stylesheet request
    // pass unseen. The extension also needs access to the request's own URL.
    if (entry.event == event && (entry.types.empty() || entry.types.contains(type)) &&
        engine::extensions::HasHostAccess(*extension, info.url))
      ids.push_back(it->first);
    ++it;
  }
  return ids;
}

WebRequestEventDetails WebRequestEventRouter::DetailsOf(WebRequestEvent event,
                                                        const InterceptedRequestInfo& info) const {
  WebRequestEventDetails details;
  details.event = event;
  details.request_id = info.id;
  details.url = info.url;
  details.method = info.method;
  details.type = TypeName(info.resource_type);
  details.process_id = info.process_id;
  details.frame_routing_id = info.frame_routing_id;
  // Before there are response headers the status code keeps its default.
  if (info.response_headers) details.status_code = info.response_headers->response_code();
  return details;
}

// Returns kHooksGoOn, kCancelledByListener or kHooksWait, and `done` runs only after kHooksWait.
// With no matching listener it is dropped unused.
int32_t WebRequestEventRouter::DispatchBlocking(WebRequestEvent event, const InterceptedRequestInfo& info,
                                                base::BoundCallback<void(int32_t)> done) {
  const std::vector<int32_t> ids = MatchingListeners(event, info);
  if (ids.empty()) return kHooksGoOn;
  auto answers = std::make_shared<BlockingAnswers>();
  // The full count has to be in place before the first listener runs: one that answers on the spot
  // counts it down straight away.
  answers->remaining = ids.size();
  answers->done = std::move(done);
  const WebRequestEventDetails details = DetailsOf(event, info);
  base::WeakReference<WebRequestEventRouter> weak = weak_factory_.GetWeakReference();
  for (int32_t id : ids) {
    // After a cancel the remaining listeners are not called at all.
    if (answers->finished) break;
    auto found = weak ? listeners_.find(id) : listeners_.end();
    // A listener that an earlier one removed (or a router that went) has nothing to say.
    if (!weak || found == listeners_.end()) {
      answers->Give(false);
      continue;
    }
    // Copied because the listener may remove itself while it runs, which would destroy the entry's
    // own callback.
    const Listener listener = found->second.listener;
    // The answer object belongs to the bound callback, so a listener that throws the callback away
    // destroys it and thereby lets the request go on. The callbacks share `answers` and do not
    // touch the router, so a late answer still works after the router has gone.
    listener.Run(details, base::BindOnce([](std::unique_ptr<ListenerAnswer> answer,
                                            bool cancel) { answer->Give(cancel); },
                                         std::make_unique<ListenerAnswer>(answers)));
  }
  // From here on the last outstanding answer, or the first cancel, runs `done`.
  answers->dispatching = false;
  if (!answers->finished) return kHooksWait;
  if (answers->result == kCancelledByListener)
    LOG(INFO) << "an extension cancelled the request " << info.url << " at " << WebRequestEventName(event);
  return answers->result;
}

void WebRequestEventRouter::DispatchObserving(WebRequestEvent event, const InterceptedRequestInfo& info,
                                              int32_t error) {
  // Built once, so all listeners of the event see the same details.
  WebRequestEventDetails details = DetailsOf(event, info);
  details.error = error;
  base::WeakReference<WebRequestEventRouter> weak = weak_factory_.GetWeakReference();
  for (int32_t id : MatchingListeners(event, info)) {
    // An earlier listener may have destroyed the router; no member may be touched after that.
    if (!weak) return;
    auto found = listeners_.find(id);
    if (found == listeners_.end()) continue;
    const Listener listener = found->second.listener;
    // An observed event takes no answer, so the responder is a default-constructed one bound to
    // nothing.
    listener.Run(details, Respond());
  }
}

int32_t WebRequestEventRouter::DispatchWebRequestBlockingStage0(const InterceptedRequestInfo& info,
                                                                const engine::ResourceRequest& request,
                                                                HooksResultCallback done,
                                                                engine::PageUrl* redirect_url) {
  // `redirect_url` is left untouched: a listener can only cancel or let the request go on.
  return DispatchBlocking(WebRequestEvent::kOnBeforeRequest, info, std::move(done));
}

int32_t WebRequestEventRouter::DispatchWebRequestBlockingStage1(const InterceptedRequestInfo& info,
                                                                const engine::ResourceRequest& request,
                                                                HooksHeadersCallback done,
                                                                engine::HttpRequestHeaders* headers) {
  // Fits the single result to a callback with three parameters. The first two are passed empty,
  // since a listener's answer carries no header changes.
  return DispatchBlocking(WebRequestEvent::kOnBeforeSendHeaders, info,
                          base::BindOnce([](HooksHeadersCallback done, int32_t result) {
                            std::move(done).Run({}, {}, result);
                          }, std::move(done)));
}

int32_t WebRequestEventRouter::DispatchWebRequestBlockingStage2(const InterceptedRequestInfo& info,
                                                                const engine::ResourceRequest& request,
                                                                HooksResultCallback done,
                                                                const engine::HttpResponseHeaders* original,
                                                                base::RefPtr<engine::HttpResponseHeaders>* replacement) {
  // DetailsOf reads only the status code from the headers, so headers made from that code are
  // enough: an original answer of 404 gives listeners a status_code of 404. Headers already
  // present in `info` are kept. The copy can be local because DispatchBlocking does not hold on to
  // it after returning.
  InterceptedRequestInfo with_response = info;
  if (original && !with_response.response_headers)
    with_response.response_headers = engine::HttpResponseHeaders::FromStatusCode(original->response_code());
  return DispatchBlocking(WebRequestEvent::kOnHeadersReceived, with_response, std::move(done));
}

void WebRequestEventRouter::DispatchWebRequestStage0(const InterceptedRequestInfo& info,
                                                     const engine::ResourceRequest& request,
                                                     const engine::HttpRequestHeaders& headers) {
  DispatchObserving(WebRequestEvent::kOnSendHeaders, info);
}

// No listener event is tied to this stage.
void WebRequestEventRouter::DispatchWebRequestStage1(const InterceptedRequestInfo& info,
                                                     const engine::ResourceRequest& request,
                                                     const engine::PageUrl& new_url) {}

void WebRequestEventRouter::DispatchWebRequestStage2(const InterceptedRequestInfo& info,
                                                     const engine::ResourceRequest& request) {
  DispatchObserving(WebRequestEvent::kOnResponseStarted, info);
}

void WebRequestEventRouter::DispatchWebRequestCompletedStage(const InterceptedRequestInfo& info,
                                                             const engine::ResourceRequest& request, int32_t result) {
  // The result reaches listeners as `details.error`, the same field that carries the network error
  // of a failed request.
  DispatchObserving(WebRequestEvent::kOnCompleted, info, result);
}

void WebRequestEventRouter::DispatchWebRequestFailedStage(const InterceptedRequestInfo& info,
                                                          const engine::ResourceRequest& request, int32_t net_error) {
  DispatchObserving(WebRequestEvent::kOnErrorOccurred, info, net_error);
}

// Nothing is kept per request in the router: open answers live in the listeners' callbacks.
void WebRequestEventRouter::ForgetWebRequest(const InterceptedRequestInfo& info) {}

}  // namespace runtime

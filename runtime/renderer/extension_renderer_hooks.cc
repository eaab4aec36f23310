/*
 * Gives the frames of a renderer their part in the extension platform: the `addOns` object in
 * extension pages, dynamic content scripts in other pages, and an extension's background worker.
 * The dispatcher makes one ExtensionFrameHelper per frame; native callbacks, channel receivers and
 * posted tasks find it again by routing id, since the frame may be gone by then. A page's call
 * goes through a native function to the browser and returns as a settled promise, while a
 * browser's message goes through the page's dispatcher and returns through native.respond. Worker
 * threads read the background registry, so a lock guards it.
 */
#include "runtime/renderer/extension_renderer_hooks.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/logging.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension.h"
#include "engine/common/channel_message.h"
#include "engine/common/page_url.h"
#include "engine/renderer/render_thread.h"
#include "engine/renderer/worker.h"
#include "runtime/renderer/extension_client.h"
#include "runtime/renderer/renderer_client_common.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

// Rejects a promise both when the request could not be sent and when its reply is empty or does
// not parse.
constexpr char kNotConnectedText[] = "The extension's process link to the browser is gone.";
constexpr char kBadMessageText[] = "The message cannot be sent as JSON.";
// Used for a reply whose type is neither 0 (a result) nor 1 (an error with its own text).
constexpr char kBadCallText[] = "The call's arguments do not match it.";

// The interface's script: made once per extension page context, given the native handler.
constexpr char kExtensionApiScript[] = R"JS((function (native, id, baseUrl, apis) {
  'use strict';
  const listeners = [];
  const check = (fn) => {
    if (typeof fn !== 'function') throw new TypeError('The listener must be a function.');
    return fn;
  };
  const encode = (value) => {
    const text = JSON.stringify(value === undefined ? null : value);
    return text === undefined ? 'null' : text;
  };
  const decode = (text) => (text === '' ? undefined : JSON.parse(text));
  // What the dispatch uses, taken before the page's scripts run: a page that replaces them later
  // changes nothing of it.
  const parse = JSON.parse, freeze = Object.freeze, report = native.report;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const api = {};
  // "extension"
  Object.defineProperty(api, 'id', { value: id, enumerable: true });
  api.getURL = (path) => baseUrl + String(path).replace(/^\/+/, '');
  api.call = (name, ...args) => native.call(String(name), encode(args)).then(decode);
  // The interfaces the browser makes available to this extension, each function a call.
  for (const [name, functions] of Object.entries(apis)) {
    const space = {};
    for (const fn of functions) space[fn] = (...args) => api.call(name + '.' + fn, ...args);
    // "tabs": messages to a tab go their own way.
    if (name === 'tabs') {
      space.sendMessage = (tabId, message, options) => {
        const frameId = options && options.frameId !== undefined ? options.frameId | 0 : -1;
        const documentId = options && options.documentId !== undefined ? String(options.documentId) : '';
        return native.sendMessage(tabId | 0, frameId, documentId, encode(message)).then(decode);
      };
    }
    Object.defineProperty(api, name, { value: Object.freeze(space), enumerable: true });
  }
  api.onMessage = Object.freeze({
    addListener(fn) { if (!listeners.includes(check(fn))) listeners.push(fn); },
    removeListener(fn) { const at = listeners.indexOf(fn); if (at >= 0) listeners.splice(at, 1); },
    hasListener(fn) { return listeners.includes(fn); },
    hasListeners() { return listeners.length > 0; },
  });
  native.setDispatcher((requestId, messageText, senderText) => {
    if (listeners.length === 0) return native.respond(requestId, false, false, '');
    let done = false, waiting = false;
    const sendResponse = (value) => {
      if (done) return;
      done = true;
      native.respond(requestId, true, true, encode(value));
    };
    const message = parse(messageText), sender = freeze(parse(senderText));
    // Each listener is asked whatever the one before it threw; what one throws (or a `then` of
    // its result) is the page's uncaught exception, and the dispatch goes on.
    const asked = [];
    for (let i = 0; i < listeners.length; ++i) asked[i] = listeners[i];
    for (let i = 0; i < asked.length; ++i) {
      const fn = asked[i];
      try {
        const result = fn(message, sender, sendResponse);
        const then = result !== true && result ? result.then : undefined;
        if (result === true) {
          waiting = true;
        } else if (typeof then === 'function') {
          waiting = true;
          call(then, result, sendResponse, (e) => { report(e); sendResponse(undefined); });
        }
      } catch (e) {
        report(e);
      }
    }
    if (!waiting && !done) { done = true; native.respond(requestId, true, false, ''); }
  });
  Object.defineProperty(globalThis, 'addOns', { value: Object.freeze(api), enumerable: false });
}))JS";

// The length is passed along, so the view needs no terminating zero and zeros inside the text are
// kept.
v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

// A value whose conversion to a string throws, such as a symbol, gives an empty string, which
// callers cannot tell from a real empty one.
std::string ToUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value utf8(isolate, value);
  return *utf8 ? std::string(*utf8, utf8.length()) : std::string();
}

// The renderer's registry of extension backgrounds that run as service workers: filled as the
// browser starts one, emptied as it stops. Asked from the workers' threads too.
struct ServiceWorkerBackground {
  // The extension's scheme, id and a closing slash. A worker's scope must equal it exactly to get
  // the interface.
  std::string base_url;
  // Relative to base_url; leading slashes are dropped when the two are joined.
  std::string script;
};
// Guards Backgrounds(). Neither object is ever destroyed, so a worker thread that still runs while
// the process exits finds both whole.
std::mutex& BackgroundsLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::map<std::string, ServiceWorkerBackground>& Backgrounds() {
  static auto* backgrounds = new std::map<std::string, ServiceWorkerBackground>();
  return *backgrounds;
}

// What a background worker's context gets when the extension interfaces are enabled for it:
// the extension's id and its URLs (its calls go through its pages).
constexpr char kBackgroundWorkerApiScript[] = R"JS((function (id, baseUrl) {
  'use strict';
  const api = {};
  Object.defineProperty(api, 'id', { value: id, enumerable: true });
  api.getURL = (path) => baseUrl + String(path).replace(/^\/+/, '');
  Object.defineProperty(globalThis, 'addOns', { value: Object.freeze(api), enumerable: false });
}))JS";

// On the worker's thread, before its script runs.
void InstallBackgroundWorkerInterface(engine::WorkerGlobalScope* scope) {
  // A worker that is not the registered background of its extension gets no `addOns` object; its
  // own script runs without one.
  if (!ExtensionApiEnabledForServiceWorkerScript(scope->service_worker_scope(), scope->url())) return;
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(scope->url());
  if (!url) return;
  v8::Isolate* isolate = scope->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = scope->context();
  v8::Context::Scope context_scope(context);
  // Holds back whatever the set-up below throws, so that a failure leaves the worker without the
  // interface rather than with a pending exception.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> text;
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> function;
  if (!v8::String::NewFromUtf8(isolate, kBackgroundWorkerApiScript).ToLocal(&text) ||
      !v8::Script::Compile(context, text).ToLocal(&script) || !script->Run(context).ToLocal(&function) ||
      !function->IsFunction())
    return;
  // The two arguments follow the parameters of the script's function: the id, which is the host of
  // the worker's URL, then the base URL, which the check above found equal to the scope.
  v8::Local<v8::Value> argv[] = {
      v8::String::NewFromUtf8(isolate, url->host().c_str()).ToLocalChecked(),
      v8::String::NewFromUtf8(isolate, scope->service_worker_scope().c_str()).ToLocalChecked()};
  std::ignore = function.As<v8::Function>()->Call(context, v8::Undefined(isolate), 2, argv);
}

// Settles a promise of the helper's context after a reply: resolved with the text, or rejected
// with an Error whose message is the text.
void Settle(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Promise::Resolver> resolver,
            bool resolve, const std::string& text) {
  {
    // Reactions to the promise are microtasks, and who runs them depends on the isolate's policy.
    // Under kScoped the scope runs them as it closes, after the context scope declared below it
    // has been left; under kExplicit the checkpoint at the end does. Without these the page's
    // `then` callbacks would wait for some later script.
    std::optional<v8::MicrotasksScope> microtasks;
    if (isolate->GetMicrotasksPolicy() == v8::MicrotasksPolicy::kScoped)
      microtasks.emplace(isolate, context->GetMicrotaskQueue(), v8::MicrotasksScope::kRunMicrotasks);
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> value =
        resolve ? v8::Local<v8::Value>(Text(isolate, text)) : v8::Exception::Error(Text(isolate, text));
    if (resolve)
      std::ignore = resolver->Resolve(context, value);
    else
      std::ignore = resolver->Reject(context, value);
  }
  if (isolate->GetMicrotasksPolicy() == v8::MicrotasksPolicy::kExplicit) isolate->PerformMicrotaskCheckpoint();
}

// The dispatcher's helper for one frame: the extension page's interface and the frame's end of
// extension messaging.
class ExtensionFrameHelper : public engine::RenderFrameObserver, public engine::ChannelReceiver {
 public:
  // The helper registers itself three ways: as the frame's observer, which later deletes it; in
  // the map by routing id; and as the maker of receivers for the frame's extension interface.
  ExtensionFrameHelper(ExtensionDispatcher* dispatcher, engine::RenderFrame* frame)
      : dispatcher_(dispatcher), frame_(frame), isolate_(frame->isolate()) {
    frame->AddObserver(this);
    Helpers()[frame->routing_id()] = this;
    // The factory binds the routing id and not `this`, because a receiver it makes can outlive the
    // helper.
    frame->interface_registry()->AddInterface(
        ext::kExtensionFrameInterface,
        base::BindRepeating([](uint32_t routing_id) -> std::unique_ptr<engine::ChannelReceiver> {
          return std::make_unique<Receiver>(routing_id);
        },
                            frame->routing_id()));
  }
  // Uses the frame's routing id, so the frame must still be there when the helper is deleted.
  ~ExtensionFrameHelper() override {
    Reset();
    Helpers().erase(frame_->routing_id());
  }

  // Null once the frame is gone. Code that comes back later, from a reply, a task or a page's
  // function, has to ask here again instead of keeping a pointer.
  static ExtensionFrameHelper* FromRoutingId(uint32_t routing_id) {
    auto found = Helpers().find(routing_id);
    return found == Helpers().end() ? nullptr : found->second;
  }

  // engine::RenderFrameObserver:
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override {
    // Contexts of other worlds, such as those content scripts run in, are no new document and must
    // not clear the state below.
    if (world_id != engine::kMainWorldId) return;
    // A new document: the last one's content scripts are done with.
    content_scripts_.clear();
    moments_run_ = 0;
    // Names the new document, so that a content-script run or idle task started for the last one
    // sees a different number and stops.
    ++document_;
    Reset();
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(frame_->document_url());
    // Other pages stop here with an empty context_, which makes the native functions and message
    // delivery do nothing for them.
    if (!url || url->scheme() != kExtensionScheme || !ext::IsValidExtensionId(url->host())) return;
    extension_id_ = url->host();
    // Set before the bindings are made: the interface's script calls native.setDispatcher while it
    // is set up, and HelperOf answers null for a helper without a context.
    context_.Reset(isolate_, context);
    ExtensionDispatcherDelegate* delegate = dispatcher_->delegate();
    delegate->RegisterNativeHandlers(dispatcher_, frame_, context);
    // A failed set-up leaves the frame as if it showed no extension page.
    if (!delegate->InitializeBindingsSystem(dispatcher_, frame_, context)) Reset();
  }
  void OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) override {
    // The release of any other context leaves the current one in place.
    if (!context_.IsEmpty() && context_.Get(isolate_) == context) Reset();
  }
  // The helper owns itself: OnFrameCreated keeps no pointer to it, and this is where it ends.
  void OnFrameDestroyed() override { delete this; }

  // engine::ChannelReceiver (the frame's kExtensionFrameInterface).
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    // Each method replies through its responder and returns true; false means an unknown method or
    // a payload that did not read exactly to its end.
    if (method == ext::kStyleChangeMethod) return OnStyleChange(payload, std::move(responder));
    if (method == ext::kStartBackgroundWorkerMethod) return OnStartBackgroundWorker(payload, std::move(responder));
    if (method == ext::kStopBackgroundWorkerMethod) return OnStopBackgroundWorker(payload, std::move(responder));
    if (method != ext::kDeliverMessageMethod) return false;
    std::string extension_id, message, sender;
    // AtEnd() refuses a payload with bytes left over, so a sender and receiver that disagree on
    // the layout are noticed.
    if (!payload.String(&extension_id) || !payload.String(&message) || !payload.String(&sender) || !payload.AtEnd())
      return false;
    Deliver(extension_id, message, sender, std::move(responder));
    return true;
  }

  // Empty unless the frame shows an extension's page.
  const std::string& extension_id() const { return extension_id_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  bool has_context() const { return !context_.IsEmpty(); }
  engine::RenderFrame* frame() const { return frame_; }

  // Called by the page's interface script through native.setDispatcher; until then Deliver answers
  // that nobody listens.
  void SetDispatcher(v8::Local<v8::Function> function) { dispatch_.Reset(isolate_, function); }

  // The dynamic content scripts of the current document.
  struct ContentScript {
    // Compared with the values of the engine's RunLocation to pick the scripts of one moment.
    int32_t run_location = 0;
    int32_t world_id = 0;
    // Prefix of the keys under which the script's style sheets are inserted.
    std::string key;
    std::vector<std::string> js;
    std::vector<std::string> css;
  };
  void SetContentScripts(std::vector<ContentScript> scripts) { content_scripts_ = std::move(scripts); }
  uint64_t document() const { return document_; }
  bool HasContentScripts() const { return !content_scripts_.empty(); }
  // Runs the scripts of one moment; a script may take the frame or its document away, which ends
  // the run.
  static void RunContentScripts(uint32_t routing_id, uint64_t document, int32_t run_location) {
    // Works from ids, as the frame or its document may have changed since the caller took them.
    ExtensionFrameHelper* helper = FromRoutingId(routing_id);
    // The location becomes a bit of a 32-bit mask, and a shift outside 0 to 31 would be undefined.
    if (run_location < 0 || run_location > 31) return;
    if (!helper || helper->document_ != document || (helper->moments_run_ & (1u << run_location))) return;
    // Marked before anything runs, so that a script that leads back here does not start the same
    // moment twice. For run_location 2 the bit is 1u << 2 = 4.
    helper->moments_run_ |= 1u << run_location;
    // The due scripts are copied because one of them may load a new document, which clears
    // content_scripts_, or delete the helper altogether.
    std::vector<ContentScript> due;
    for (const ContentScript& script : helper->content_scripts_)
      if (script.run_location == run_location) due.push_back(script);
    for (const ContentScript& script : due) {
      // Each file gets its own key: with the script key "k", two files are inserted as "k:0" and
      // "k:1". The sheets go in before the script's code runs.
      for (size_t i = 0; i < script.css.size(); ++i)
        helper->frame_->InsertStyleSheetWithKey(script.key + ":" + std::to_string(i), script.css[i],
                                                engine::StyleSheetOrigin::kAuthor);
      for (const std::string& code : script.js) {
        v8::HandleScope handles(helper->isolate_);
        std::ignore = helper->frame_->RunScriptInWorld(script.world_id, code);
        // The code just run may have removed the frame or replaced its document, so the helper is
        // looked up again before the next use.
        helper = FromRoutingId(routing_id);
        if (!helper || helper->document_ != document) return;
      }
    }
  }

  // A promise of the context, kept until SettlePending.
  v8::Local<v8::Promise> NewPending(uint64_t* id) {
    // Needs a live context; the native functions make sure of that through HelperOf before they
    // call.
    v8::Local<v8::Context> context = this->context();
    v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
    *id = next_id_++;
    // The resolver is held by a Global because the reply comes after the current handle scope has
    // closed.
    pending_[*id].Reset(isolate_, resolver);
    return resolver->GetPromise();
  }
  // An id that is not pending is ignored. This covers a reply that arrives after Reset() dropped
  // the promises of its document.
  void SettlePending(uint64_t id, bool resolve, const std::string& text) {
    auto found = pending_.find(id);
    if (found == pending_.end() || context_.IsEmpty()) return;
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Promise::Resolver> resolver = found->second.Get(isolate_);
    // Erased before settling: settling can run the page's code, which may make new calls and
    // change pending_.
    pending_.erase(found);
    v8::Local<v8::Context> context = this->context();
    Settle(isolate_, context, resolver, resolve, text);
  }

  // listened/responded come from the page's dispatcher.
  void Respond(uint64_t request_id, bool listened, bool responded, const std::string& response) {
    // The entry is taken out with the first answer, so a second one for the same request finds
    // nothing and the browser gets a single reply.
    auto found = responders_.find(request_id);
    if (found == responders_.end()) return;
    engine::ChannelResponder responder = std::move(found->second);
    responders_.erase(found);
    responder.Reply(engine::PayloadWriter().Bool(listened).Bool(responded).String(response).TakeBytes());
  }

 private:
  // Bound per request of the browser; finds the frame's helper when a message comes.
  class Receiver : public engine::ChannelReceiver {
   public:
    explicit Receiver(uint32_t routing_id) : routing_id_(routing_id) {}
    bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
      ExtensionFrameHelper* helper = FromRoutingId(routing_id_);
      // A receiver whose frame is gone still answers, in the form of a message nobody listened to.
      if (!helper) {
        responder.Reply(engine::PayloadWriter().Bool(false).Bool(false).String("").TakeBytes());
        return true;
      }
      return helper->OnChannelMessage(method, payload, std::move(responder));
    }

   private:
    const uint32_t routing_id_;
  };

  // Raw pointers, each added by its helper's constructor and taken out by its destructor.
  static std::map<uint32_t, ExtensionFrameHelper*>& Helpers() {
    static auto* helpers = new std::map<uint32_t, ExtensionFrameHelper*>();
    return *helpers;
  }

  // Adds or removes the sheets of an extension's style change in the frame's document.
  bool OnStyleChange(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    // The whole payload is read and checked before the first sheet is touched, so a malformed
    // change alters nothing in the document. Its layout is the count, that many css and key pairs,
    // the origin and the operation.
    uint32_t count = 0;
    if (!payload.U32(&count) || count > ext::kMaxStyleChangeSheets) return false;
    std::vector<std::pair<std::string, std::string>> sheets;
    for (uint32_t i = 0; i < count; ++i) {
      std::string css, key;
      if (!payload.String(&css) || !payload.String(&key)) return false;
      sheets.emplace_back(std::move(css), std::move(key));
    }
    int32_t origin = 0, operation = 0;
    // Only 0 and 1 have a meaning: origin 0 is the author's and 1 the user's; operation 0 inserts
    // and 1 removes.
    if (!payload.I32(&origin) || !payload.I32(&operation) || !payload.AtEnd() || origin < 0 || origin > 1 ||
        operation < 0 || operation > 1)
      return false;
    const engine::StyleSheetOrigin sheet_origin =
        origin == 1 ? engine::StyleSheetOrigin::kUser : engine::StyleSheetOrigin::kAuthor;
    // Removal goes by key and origin alone; the css text is read for both operations but used only
    // to insert.
    for (const auto& [css, key] : sheets) {
      if (operation == 0)
        frame_->InsertStyleSheetWithKey(key, css, sheet_origin);
      else
        frame_->RemoveInsertedStyleSheet(key, sheet_origin);
    }
    responder.Reply(engine::PayloadWriter().String("").TakeBytes());
    return true;
  }

  // Hands a browser message to the page's dispatcher. The reply may be sent during the call or
  // much later, whenever the page calls native.respond with the request's id.
  void Deliver(const std::string& extension_id, const std::string& message, const std::string& sender,
               engine::ChannelResponder responder) {
    // Only the extension's own pages hear its messages.
    if (context_.IsEmpty() || dispatch_.IsEmpty() || extension_id != extension_id_) {
      responder.Reply(engine::PayloadWriter().Bool(false).Bool(false).String("").TakeBytes());
      return;
    }
    const uint64_t request_id = next_id_++;
    // Stored before the call because the dispatcher can answer at once, for example when the page
    // has no listeners.
    responders_[request_id] = std::move(responder);
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = this->context();
    {
      std::optional<v8::MicrotasksScope> microtasks;
      if (isolate_->GetMicrotasksPolicy() == v8::MicrotasksPolicy::kScoped)
        microtasks.emplace(isolate_, context->GetMicrotaskQueue(), v8::MicrotasksScope::kRunMicrotasks);
      v8::Context::Scope scope(context);
      v8::TryCatch try_catch(isolate_);
      // The id travels as a JavaScript number, which holds whole numbers exactly up to 2^53.
      v8::Local<v8::Value> argv[] = {v8::Number::New(isolate_, static_cast<double>(request_id)),
                                     Text(isolate_, message), Text(isolate_, sender)};
      // An empty result means the dispatcher itself threw, for example on a message that is not
      // JSON; what listeners throw is caught in the script. If the page had already answered,
      // Respond finds no entry and sends nothing more.
      if (dispatch_.Get(isolate_)->Call(context, v8::Undefined(isolate_), 3, argv).IsEmpty())
        Respond(request_id, false, false, std::string());
    }
    if (isolate_->GetMicrotasksPolicy() == v8::MicrotasksPolicy::kExplicit) isolate_->PerformMicrotaskCheckpoint();
  }

  // The extension's background: the frame must show the extension's own background document.
  bool OnStartBackgroundWorker(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    // Replies with true only once a worker has been made. Each refusal and a failed load reply
    // false, and only a malformed payload returns false to the channel.
    std::string extension_id, script;
    if (!payload.String(&extension_id) || !payload.String(&script) || !payload.AtEnd()) return false;
    while (!script.empty() && script.front() == '/') script.erase(script.begin());
    std::optional<engine::PageUrl> document = engine::PageUrl::Parse(frame_->document_url());
    const std::string base_url = std::string(kExtensionScheme) + "://" + extension_id + "/";
    bool started = false;
    // The URL must match to the last character, so another page of the same extension cannot host
    // the worker.
    if (!extension_id.empty() && extension_id == extension_id_ && document &&
        document->spec() == base_url + ext::kBackgroundHostPath && !script.empty()) {
      // The running worker goes first, so a load that fails below leaves the extension with no
      // background worker at all.
      StopBackgroundWorker();
      const std::string script_url = base_url + script;
      std::string source;
      // The script is fetched here and given to the worker as source text. A failure is shown in
      // this frame's console.
      if (const int32_t error = frame_->FetchResource(script_url, &source); error != 0) {
        frame_->AddConsoleMessage(engine::ConsoleLevel::kError,
                                  "Failed to load the background script \"" + script_url + "\" (error " +
                                      std::to_string(error) + ")",
                                  0, frame_->document_url());
      } else {
        // In the registry while it runs: its context asks there whether it gets the interfaces.
        SetRendererExtensionBackground(extension_id, base_url, script);
        // The callback may be called on the worker's thread, while the frame may be used only on
        // this one. The message is therefore posted to this thread's runner, and the helper is
        // looked up there, since the frame may have gone in between.
        auto console = base::BindRepeating(
            [](std::shared_ptr<base::SequencedTaskRunner> runner, uint32_t routing_id, std::string source_url,
               engine::ConsoleLevel level, std::string message) {
              runner->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(
                                   [](uint32_t routing_id, engine::ConsoleLevel level, std::string text,
                                      std::string from) {
                                     if (ExtensionFrameHelper* helper = FromRoutingId(routing_id))
                                       helper->frame_->AddConsoleMessage(level, text, 0, from);
                                   },
                                   routing_id, level, std::move(message), std::move(source_url)));
            },
            base::GetCurrentSequencedTaskRunner(), frame_->routing_id(), script_url);
        // base_url is handed over as the worker's scope, which the interface check later compares
        // with the registry's entry. The last argument is the hook that installs `addOns` in the
        // worker's context.
        background_worker_ = std::make_unique<engine::DedicatedWorker>(
            script_url, std::move(source), std::move(console), base_url,
            base::BindRepeating(&InstallBackgroundWorkerInterface));
        // Remembered because Reset() clears extension_id_, and the stop needs the id that the
        // worker was registered under.
        background_extension_ = extension_id;
        started = true;
      }
    }
    responder.Reply(engine::PayloadWriter().Bool(started).TakeBytes());
    return true;
  }

  bool OnStopBackgroundWorker(engine::PayloadReader& payload, engine::ChannelResponder responder) {
    std::string extension_id;
    if (!payload.String(&extension_id) || !payload.AtEnd()) return false;
    // A stop for another extension leaves the worker alone and replies false.
    const bool running = background_worker_ && background_extension_ == extension_id;
    if (running) StopBackgroundWorker();
    responder.Reply(engine::PayloadWriter().Bool(running).TakeBytes());
    return true;
  }

  // Stops the worker (its thread is joined), then it leaves the registry.
  void StopBackgroundWorker() {
    if (!background_worker_) return;
    // The registry's lock is not held here. The worker takes that lock on its own thread during
    // set-up, so joining the thread with the lock held could wait for ever.
    background_worker_.reset();
    SetRendererExtensionBackground(background_extension_, std::string(), std::string());
    background_extension_.clear();
  }

  // Drops all that belongs to the page shown, and may be called when nothing is set. next_id_ is
  // left as it is, so ids of the old page do not come up again for the new one.
  void Reset() {
    // The document's background worker goes with it.
    StopBackgroundWorker();
    // Pending answers go unanswered: their responders reply empty as they go.
    responders_.clear();
    // Promises still waiting are forgotten, not rejected; a later reply finds no entry for its id.
    pending_.clear();
    dispatch_.Reset();
    context_.Reset();
    extension_id_.clear();
  }

  ExtensionDispatcher* const dispatcher_;
  engine::RenderFrame* const frame_;
  v8::Isolate* const isolate_;
  std::string extension_id_;
  // Empty unless the frame shows an extension page whose interface is set up or being set up.
  v8::Global<v8::Context> context_;
  v8::Global<v8::Function> dispatch_;
  // Resolvers of calls the page made to the browser, by the id its reply is bound to.
  std::map<uint64_t, v8::Global<v8::Promise::Resolver>> pending_;
  // The opposite direction: the browser's messages that the page has not answered yet.
  std::map<uint64_t, engine::ChannelResponder> responders_;
  // Shared by pending_ and responders_ and only ever raised. It starts at 1, so 0, which
  // NativeRespond uses for an id that is no number, matches no request.
  uint64_t next_id_ = 1;
  std::vector<ContentScript> content_scripts_;
  // Raised with each new main-world context, so 0 means that no document has been seen yet.
  uint64_t document_ = 0;
  // Bits of the run locations whose scripts ran in this document.
  uint32_t moments_run_ = 0;
  // The background worker this document runs, and its extension.
  std::unique_ptr<engine::DedicatedWorker> background_worker_;
  // Set together with background_worker_ and cleared with it.
  std::string background_extension_;
};

// Schemes whose documents content scripts may run in (those of about:, data: and blob: by their
// creator's URL).
constexpr std::string_view kContentScriptSchemes[] = {"http", "https", "file", "ws", "wss", "data", "about", "blob"};

// The URL of the document that made a document without an origin of its own: the nearest frame up
// the tree whose document has one.
std::string CreatorUrlOf(engine::RenderFrame* frame) {
  // The walk starts at the parent, so a blank frame inside a blank frame is passed over until a
  // document with a URL of its own is found, and a main frame gives an empty string.
  for (engine::RenderFrame* up = frame->parent(); up; up = up->parent()) {
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(up->document_url());
    if (url && url->scheme() != "about" && url->scheme() != "data" && url->scheme() != "blob") return url->spec();
  }
  return std::string();
}

// Reads the browser's reply: a count, then for each script its run location, world, key, a count
// of code and URL pairs, and a count of style sheets. On false, `out` may hold the scripts read so
// far, so the caller must not use it.
bool ReadContentScripts(std::string_view bytes, std::vector<ExtensionFrameHelper::ContentScript>* out) {
  engine::PayloadReader reader(bytes);
  uint32_t count = 0;
  // The limits are tested before the loops, so that a wrong count cannot make the reader build a
  // huge list.
  if (!reader.U32(&count) || count > kMaxContentScripts) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ExtensionFrameHelper::ContentScript script;
    uint32_t js = 0, css = 0;
    if (!reader.I32(&script.run_location) || !reader.I32(&script.world_id) || !reader.String(&script.key) ||
        !reader.U32(&js) || js > kMaxContentScriptFiles)
      return false;
    for (uint32_t j = 0; j < js; ++j) {
      // The URL has to be read to reach the next field, but it is not kept.
      std::string code, url;
      if (!reader.String(&code) || !reader.String(&url)) return false;
      script.js.push_back(std::move(code));
    }
    if (!reader.U32(&css) || css > kMaxContentScriptFiles) return false;
    for (uint32_t j = 0; j < css; ++j) {
      std::string text;
      if (!reader.String(&text)) return false;
      script.css.push_back(std::move(text));
    }
    out->push_back(std::move(script));
  }
  return reader.AtEnd();
}

// The function's data is the routing id, not a pointer, so a function the page still holds after
// its frame has gone finds null here. Null also stands for a frame that shows no extension page
// now.
ExtensionFrameHelper* HelperOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  const uint32_t routing_id = info.Data().As<v8::Uint32>()->Value();
  ExtensionFrameHelper* helper = ExtensionFrameHelper::FromRoutingId(routing_id);
  return helper && helper->has_context() ? helper : nullptr;
}

// The dispatcher made last. The native functions reach the browser through it, as they carry only
// a routing id.
ExtensionDispatcher* g_dispatcher = nullptr;

engine::ChannelRemote* HostRemote() { return g_dispatcher ? g_dispatcher->host() : nullptr; }

// native.sendMessage(tabId, frameId, documentId, messageJson) -> promise of the response JSON.
void NativeSendMessage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ExtensionFrameHelper* helper = HelperOf(info);
  if (!helper || info.Length() < 4) return;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The interface's script passes whole numbers, with -1 for a call that names no frame. A value
  // that cannot be converted falls back to the same defaults.
  const int32_t tab_id = info[0]->Int32Value(context).FromMaybe(0);
  const int32_t frame_id = info[1]->Int32Value(context).FromMaybe(-1);
  const std::string document_id = ToUtf8(isolate, info[2]);
  const std::string message = ToUtf8(isolate, info[3]);
  uint64_t id = 0;
  // The promise is returned before the request is sent, so a send that fails rejects the promise
  // the page already has.
  info.GetReturnValue().Set(helper->NewPending(&id));
  engine::ChannelRemote* host = HostRemote();
  const uint32_t routing_id = helper->frame()->routing_id();
  // Only ids are bound. If the frame is gone when the reply comes, its promises are gone too and
  // there is nothing to settle.
  auto on_reply = base::BindOnce(
      [](uint32_t routing_id, uint64_t id, std::string bytes) {
        ExtensionFrameHelper* helper = ExtensionFrameHelper::FromRoutingId(routing_id);
        if (!helper) return;
        engine::PayloadReader reader(bytes);
        uint32_t delivery = 0;
        std::string response, error;
        // An empty string is what counts as no answer, so it is tested along with a reply that
        // does not read exactly to its end.
        if (bytes.empty() || !reader.U32(&delivery) || !reader.String(&response) || !reader.String(&error) ||
            !reader.AtEnd()) {
          helper->SettlePending(id, false, kNotConnectedText);
          return;
        }
        if (!error.empty()) {
          helper->SettlePending(id, false, error);
          return;
        }
        // Delivered but not answered gives an empty text, which the script's decode turns into
        // undefined.
        helper->SettlePending(id, true,
                              delivery == static_cast<uint32_t>(ext::MessageDelivery::kResponded) ? response : "");
      },
      routing_id, id);
  ext::TabMessageRequest request{helper->extension_id(), routing_id, tab_id, frame_id, document_id, message};
  engine::PayloadWriter payload;
  ext::WriteTabMessageRequest(request, &payload);
  // A refused send settles the promise here, as without it the page would wait on it for good.
  if (!host || !host->Call(kSendTabMessageMethod, std::move(payload), std::move(on_reply)))
    helper->SettlePending(id, false, kNotConnectedText);
}

// native.call(name, argsJson) -> promise of the first result's JSON.
void NativeCall(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ExtensionFrameHelper* helper = HelperOf(info);
  if (!helper || info.Length() < 2) return;
  const std::string name = ToUtf8(isolate, info[0]);
  const std::string args = ToUtf8(isolate, info[1]);
  uint64_t id = 0;
  // As in NativeSendMessage, the promise is handed out first and each path below settles that one.
  info.GetReturnValue().Set(helper->NewPending(&id));
  const uint32_t routing_id = helper->frame()->routing_id();
  engine::ChannelRemote* host = HostRemote();
  auto on_reply = base::BindOnce(
      [](uint32_t routing_id, uint64_t id, std::string bytes) {
        ExtensionFrameHelper* helper = ExtensionFrameHelper::FromRoutingId(routing_id);
        if (!helper) return;
        engine::PayloadReader reader(bytes);
        uint64_t request_id = 0;
        uint32_t type = 0;
        std::string results, error;
        // The request's id is read only to get past it; the promise to settle is the one bound to
        // this reply.
        if (bytes.empty() || !reader.U64(&request_id) || !reader.U32(&type) || !reader.String(&results) ||
            !reader.String(&error) || !reader.AtEnd()) {
          helper->SettlePending(id, false, kNotConnectedText);
          return;
        }
        // Type 1 rejects with the browser's own error text, and 0 carries results. Any other type
        // is reported as a call that does not fit.
        if (type == 1) {
          helper->SettlePending(id, false, error);
          return;
        }
        if (type != 0) {
          helper->SettlePending(id, false, kBadCallText);
          return;
        }
        // The results are a JSON list, of which the page gets the first item: [7,8] settles with
        // 7. An empty list, or text that is no list, settles with an empty text, which the page
        // sees as undefined.
        std::optional<base::VariantValue> list = ext::ParseJsonToValue(results, nullptr);
        const bool has_first = list && list->is_list() && !list->GetList().empty();
        helper->SettlePending(id, true, has_first ? ext::ValueToJson(list->GetList().front()) : "");
      },
      routing_id, id);
  // The id of the pending promise serves as the request's id as well.
  if (!host || !host->Call(kExtensionRequestMethod,
                           std::move(engine::PayloadWriter()
                                         .String(helper->extension_id())
                                         .String(name)
                                         .U64(id)
                                         .Bool(true)
                                         .String(args)),
                           std::move(on_reply)))
    helper->SettlePending(id, false, kNotConnectedText);
}

// native.respond(requestId, listened, responded, responseJson)
void NativeRespond(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ExtensionFrameHelper* helper = HelperOf(info);
  if (!helper || info.Length() < 4) return;
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  // Back from the number that Deliver passed to the page; a value that cannot be converted becomes
  // 0, which no request has.
  const double request_id = info[0]->NumberValue(context).FromMaybe(0);
  helper->Respond(static_cast<uint64_t>(request_id), info[1]->BooleanValue(info.GetIsolate()),
                  info[2]->BooleanValue(info.GetIsolate()), ToUtf8(info.GetIsolate(), info[3]));
}

// native.report(exception): the frame's console shows it as an uncaught exception.
void NativeReport(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ExtensionFrameHelper* helper = HelperOf(info);
  if (!helper || info.Length() < 1) return;
  // Used by the dispatcher's script for what a listener throws, so that one faulty listener is
  // reported and the others are still asked.
  helper->frame()->ReportUncaughtExceptionValue(info.GetIsolate()->GetCurrentContext(), info[0]);
}

void NativeSetDispatcher(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ExtensionFrameHelper* helper = HelperOf(info);
  // Anything but a function is ignored, and a later call replaces the dispatcher set before.
  if (helper && info.Length() > 0 && info[0]->IsFunction()) helper->SetDispatcher(info[0].As<v8::Function>());
}

// The interfaces the browser makes available to the extension, as a JSON object from interface
// name to its functions; none when no browser answers.
std::string AvailableApisJson(ExtensionDispatcher* dispatcher, const std::string& extension_id) {
  // Without a render thread there is no browser to ask, and the page's interface is then made with
  // an empty set.
  engine::ChannelRemote* remote = engine::RenderThread::Get() ? dispatcher->host() : nullptr;
  // Waits for the answer: the interface has to be complete before the page's own scripts run.
  const std::string reply =
      remote ? remote->CallSync(kGetExtensionApisMethod, std::move(engine::PayloadWriter().String(extension_id)))
             : std::string();
  base::VariantValue::Dict apis;
  engine::PayloadReader reader(reply);
  uint32_t count = 0;
  // A reply that is missing, too large or malformed gives "{}", here and below, so a partly read
  // list is never passed on.
  if (reply.empty() || !reader.U32(&count) || count > kMaxExtensionApis) return "{}";
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    uint32_t functions = 0;
    if (!reader.String(&name) || !reader.U32(&functions) || functions > kMaxExtensionApiFunctions) return "{}";
    base::VariantValue::List list;
    for (uint32_t j = 0; j < functions; ++j) {
      std::string function;
      if (!reader.String(&function)) return "{}";
      list.push_back(base::VariantValue(std::move(function)));
    }
    // Gives for example {"tabs":["get","query"]}, from which the script makes addOns.tabs.get and
    // addOns.tabs.query.
    apis[name] = base::VariantValue(std::move(list));
  }
  if (!reader.AtEnd()) return "{}";
  return ext::ValueToJson(base::VariantValue(std::move(apis)));
}

// ForApi returns the same private symbol for the same name, so the two delegate methods meet at
// one key. Page scripts cannot list or read a private property.
v8::Local<v8::Private> NativeHandlerKey(v8::Isolate* isolate) {
  return v8::Private::ForApi(isolate, Text(isolate, kExtensionNativeHandlerName));
}

}  // namespace

// First of the two set-up steps: makes the native functions and stores them on the global object
// under the private key, where InitializeBindingsSystem looks for them.
void ExtensionDispatcherDelegate::RegisterNativeHandlers(ExtensionDispatcher* dispatcher, engine::RenderFrame* frame,
                                                         v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::Local<v8::Object> handler = v8::Object::New(isolate);
  // Each function carries the frame's routing id, which HelperOf reads back.
  v8::Local<v8::Value> data = v8::Integer::NewFromUnsigned(isolate, frame->routing_id());
  const struct {
    const char* name;
    v8::FunctionCallback callback;
  } functions[] = {{"sendMessage", &NativeSendMessage},
                   {"call", &NativeCall},
                   {"respond", &NativeRespond},
                   {"report", &NativeReport},
                   {"setDispatcher", &NativeSetDispatcher}};
  for (const auto& function : functions) {
    v8::Local<v8::Function> made;
    // Returning before the handler is stored makes InitializeBindingsSystem fail as well, so no
    // page gets an interface with functions missing.
    if (!v8::Function::New(context, function.callback, data).ToLocal(&made)) return;
    std::ignore = handler->Set(context, Text(isolate, function.name), made);
  }
  std::ignore = context->Global()->SetPrivate(context, NativeHandlerKey(isolate), handler);
}

// Second step: compiles the interface's script and calls the function it evaluates to, which
// defines `addOns`. False, on which the helper resets itself, means that a step failed or threw.
bool ExtensionDispatcherDelegate::InitializeBindingsSystem(ExtensionDispatcher* dispatcher, engine::RenderFrame* frame,
                                                           v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> handler;
  // No handler object means that RegisterNativeHandlers did not run for this context or gave up.
  if (!context->Global()->GetPrivate(context, NativeHandlerKey(isolate)).ToLocal(&handler) || !handler->IsObject())
    return false;
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(frame->document_url());
  if (!url) return false;
  const std::string id = url->host();
  const std::string base_url = std::string(kExtensionScheme) + "://" + id + "/";
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> function;
  if (!v8::Script::Compile(context, Text(isolate, kExtensionApiScript)).ToLocal(&script) ||
      !script->Run(context).ToLocal(&function) || !function->IsFunction()) {
    LOG(ERROR) << "the extension interface's script did not compile";
    return false;
  }
  v8::Local<v8::Value> apis;
  // Parsed in this context, so the object the script walks belongs to the page's own world.
  if (!v8::JSON::Parse(context, Text(isolate, AvailableApisJson(dispatcher, id))).ToLocal(&apis)) return false;
  // In the order of the script's parameters: native, id, baseUrl, apis.
  v8::Local<v8::Value> argv[] = {handler, Text(isolate, id), Text(isolate, base_url), apis};
  return !function.As<v8::Function>()->Call(context, v8::Undefined(isolate), 4, argv).IsEmpty();
}

// Takes over as the process's dispatcher, replacing one made earlier.
ExtensionDispatcher::ExtensionDispatcher(std::unique_ptr<ExtensionDispatcherDelegate> delegate)
    : delegate_(std::move(delegate)) {
  g_dispatcher = this;
}

ExtensionDispatcher::~ExtensionDispatcher() {
  // Left alone when a newer dispatcher has taken its place.
  if (g_dispatcher == this) g_dispatcher = nullptr;
}

void ExtensionDispatcher::OnRenderThreadStarted() { render_thread_started_ = true; }

// Not a leak: the helper adds itself as the frame's observer and is deleted in OnFrameDestroyed.
void ExtensionDispatcher::OnFrameCreated(engine::RenderFrame* frame) { new ExtensionFrameHelper(this, frame); }

// Asks the browser which content scripts apply to the frame's document, keeps them all in the
// helper and runs those due at the start. It belongs after the main world's context is ready,
// since OnScriptContextReady empties the list. The later moments draw on the same list and ask
// nothing.
void ExtensionDispatcher::RunScriptsAtDocumentStart(engine::RenderFrame* frame) {
  ExtensionFrameHelper* helper = ExtensionFrameHelper::FromRoutingId(frame->routing_id());
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(frame->document_url());
  // Extension pages and other schemes outside the list get no content scripts, and the browser is
  // not asked about them.
  if (!helper || !url ||
      std::find(std::begin(kContentScriptSchemes), std::end(kContentScriptSchemes), url->scheme()) ==
          std::end(kContentScriptSchemes))
    return;
  // Only a renderer of the browser asks (a frame on its own has no one to ask).
  engine::ChannelRemote* remote = engine::RenderThread::Get() ? host() : nullptr;
  if (!remote) return;
  const bool is_main = frame->parent() == nullptr;
  // Such URLs do not say what site the document belongs to, so the creator's URL goes along for
  // the browser to match; for other schemes it is empty.
  const std::string creator = url->scheme() == "about" || url->scheme() == "data" || url->scheme() == "blob"
                                  ? CreatorUrlOf(frame)
                                  : std::string();
  // Synchronous, because these scripts have to run before the document's own.
  const std::string reply = remote->CallSync(
      kGetContentScriptsMethod, std::move(engine::PayloadWriter().Bool(is_main).String(frame->document_url()).String(creator)));
  std::vector<ExtensionFrameHelper::ContentScript> scripts;
  // With nothing stored, RunScriptsAtDocumentEnd returns early and posts no idle task.
  if (reply.empty() || !ReadContentScripts(reply, &scripts) || scripts.empty()) return;
  helper->SetContentScripts(std::move(scripts));
  ExtensionFrameHelper::RunContentScripts(frame->routing_id(), helper->document(),
                                          static_cast<int32_t>(engine::extensions::RunLocation::kDocumentStart));
}

void ExtensionDispatcher::RunScriptsAtDocumentEnd(engine::RenderFrame* frame) {
  ExtensionFrameHelper* helper = ExtensionFrameHelper::FromRoutingId(frame->routing_id());
  if (!helper) return;
  // Both ids are taken before any script runs, as a script may remove the frame and with it the
  // helper.
  const uint32_t routing_id = frame->routing_id();
  const uint64_t document = helper->document();
  if (!helper->HasContentScripts()) return;
  ExtensionFrameHelper::RunContentScripts(routing_id, document,
                                          static_cast<int32_t>(engine::extensions::RunLocation::kDocumentEnd));
  // Idle: once the tasks queued by the document's end have run.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](uint32_t routing_id, uint64_t document) {
                                             ExtensionFrameHelper::RunContentScripts(
                                                 routing_id, document,
                                                 static_cast<int32_t>(engine::extensions::RunLocation::kDocumentIdle));
                                           },
                                           routing_id, document));
}

// May come before or after the task posted at the document's end. Whichever is first runs the idle
// scripts, and the bit in moments_run_ stops the other.
void ExtensionDispatcher::RunScriptsAtDocumentIdle(engine::RenderFrame* frame) {
  if (ExtensionFrameHelper* helper = ExtensionFrameHelper::FromRoutingId(frame->routing_id()))
    ExtensionFrameHelper::RunContentScripts(frame->routing_id(), helper->document(),
                                            static_cast<int32_t>(engine::extensions::RunLocation::kDocumentIdle));
}

// Null without a render thread. Otherwise the pointer is to a member, so it holds only as long as
// the dispatcher.
engine::ChannelRemote* ExtensionDispatcher::host() {
  // Bound at the first use and bound again after a lost connection, so callers should ask here
  // each time instead of keeping the pointer.
  if (!host_.is_connected()) {
    engine::RenderThread* thread = engine::RenderThread::Get();
    if (!thread) return nullptr;
    host_ = thread->BindBrowserInterface(kExtensionHostInterface);
  }
  return &host_;
}

ExtensionRendererHooks::ExtensionRendererHooks()
    : dispatcher_(std::make_unique<ExtensionDispatcher>(std::make_unique<ExtensionDispatcherDelegate>())) {
  dispatcher_->OnRenderThreadStarted();
}

// Clears g_dispatcher too, after which the native functions that call the browser reject their
// promises.
ExtensionRendererHooks::~ExtensionRendererHooks() { dispatcher_.reset(); }

// Gives each extension one world id for the life of the process.
int32_t ExtensionWorldId(const std::string& extension_id) {
  static auto* worlds = new std::map<std::string, int32_t>();
  // The size is read before the insertion, so the first extension gets the lowest id plus 0 and
  // the second plus 1. For a known extension emplace inserts nothing and returns the old entry;
  // ids stay distinct because no entry is ever removed.
  auto [it, inserted] = worlds->emplace(extension_id, kLowestExtensionWorldId + static_cast<int32_t>(worlds->size()));
  return it->second;
}

void SetRendererExtensionBackground(const std::string& extension_id, const std::string& base_url,
                                    const std::string& service_worker_script) {
  std::lock_guard<std::mutex> hold(BackgroundsLock());
  // An empty script stands for removal, which is how a stopped worker leaves the registry.
  if (service_worker_script.empty())
    Backgrounds().erase(extension_id);
  else
    Backgrounds()[extension_id] = {base_url, service_worker_script};
}

// Returns a copy made under the lock, so the caller may keep it after the entry changes. No value
// means that no background is registered.
std::optional<std::string> GetRendererExtensionBackground(const std::string& extension_id) {
  std::lock_guard<std::mutex> hold(BackgroundsLock());
  auto found = Backgrounds().find(extension_id);
  if (found == Backgrounds().end()) return std::nullopt;
  return found->second.script;
}

// True only for the very script registered as the extension's background, running under the
// extension's base URL. Called on worker threads.
bool ExtensionApiEnabledForServiceWorkerScript(const std::string& scope, const std::string& script_url) {
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(script_url);
  if (!url || url->scheme() != kExtensionScheme) return false;
  std::lock_guard<std::mutex> hold(BackgroundsLock());
  // The host of an extension's URL is its id, which is the registry's key.
  auto found = Backgrounds().find(url->host());
  if (found == Backgrounds().end()) return false;
  if (scope != found->second.base_url) return false;
  std::string script = found->second.script;
  while (!script.empty() && script.front() == '/') script.erase(script.begin());
  // Compares whole URLs, so the same script with a query added does not match. A registered
  // "/js/bg.js" is compared as base_url followed by "js/bg.js".
  return found->second.base_url + script == url->spec();
}

}  // namespace runtime

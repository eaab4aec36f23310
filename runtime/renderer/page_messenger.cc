/*
 * Turns script calls into payloads on the frame's browser interface. A call enters through a
 * lambda of the object template, passes the `bound_` check, has its arguments serialized and
 * leaves as a one-way send, a synchronous call or a call with a reply callback. WriteCall does the
 * shared preparation; PostMessage does its own because it also carries ports. The frame's observer
 * callbacks end this by dropping the remote, after which calls throw. The module initialiser at
 * the end creates the object and exports its wrapper to script.
 */
#include "runtime/renderer/page_messenger.h"

#include <functional>
#include <tuple>
#include <utility>

#include "base/logging.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_promise.h"
#include "runtime/renderer/serialized_value.h"

namespace runtime {

const WrapperTypeInfo PageMessenger::kWrapperInfo = {"PageMessenger"};

// With a null frame the remote stays unbound and `bound_` false, so the object exists but its
// messaging methods throw.
PageMessenger::PageMessenger(engine::RenderFrame* frame, v8::Local<v8::Context> context)
    : isolate_(context->GetIsolate()), frame_(frame) {
  context_.Reset(isolate_, context);
  // Weak, so that the messenger does not keep its context alive. Once the context is collected,
  // Get returns an empty handle, which OnScriptContextReleased has to allow for.
  context_.SetWeak();
  if (!frame_) return;
  frame_->AddObserver(this);
  remote_ = frame_->interface_provider()->GetInterface(kFrameworkBrowserInterface);
  // Sampled once: a channel that closes later leaves this true, and calls then go on to the closed
  // remote instead of throwing.
  bound_ = remote_.is_connected();
}

PageMessenger::~PageMessenger() {
  // OnFrameDestroyed nulls `frame_`, so a messenger that outlives its frame does not touch it
  // here.
  if (frame_) frame_->RemoveObserver(this);
}

WrappableTemplateBuilder PageMessenger::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                 v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  // Matches the lambdas below, whose first parameter is the messenger itself. A script call such
  // as send(false, "log", [1]) therefore fills `internal`, `channel` and `args`.
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kWrapperInfo.type_name;
  // std::function is deduced from each lambda, which gives CreateMethodTemplate a concrete
  // signature to convert the arguments by.
  auto method = [&](auto function) { return CreateMethodTemplate(isolate, std::function(function), options); };
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("send", method([](PageMessenger* self, ScriptErrorThrower thrower, bool internal,
                                   std::string channel, v8::Local<v8::Value> args) {
                   self->Send(thrower, internal, channel, args);
                 }))
      .SetMethod("sendSync", method([](PageMessenger* self, ScriptErrorThrower thrower, bool internal,
                                       std::string channel, v8::Local<v8::Value> args) {
                   return self->SendSync(thrower, internal, channel, args);
                 }))
      .SetMethod("sendToHost", method([](PageMessenger* self, ScriptErrorThrower thrower, std::string channel,
                                         v8::Local<v8::Value> args) { self->SendToHost(thrower, channel, args); }))
      .SetMethod("invoke", method([](PageMessenger* self, ScriptErrorThrower thrower, bool internal,
                                     std::string channel, v8::Local<v8::Value> args) {
                   return self->Invoke(thrower, internal, channel, args);
                 }))
      .SetMethod("postMessage", method([](PageMessenger* self, ScriptErrorThrower thrower, std::string channel,
                                          v8::Local<v8::Value> message, std::optional<v8::Local<v8::Value>> transfer) {
                   self->PostMessage(thrower, channel, message, transfer);
                 }));
}

// Tests `bound_` rather than the remote's own state, which is what separates a released messenger
// from one whose channel merely closed.
bool PageMessenger::CheckConnected(ScriptErrorThrower thrower) const {
  if (bound_) return true;
  thrower.ThrowError(kMessengerReleasedMessage);
  return false;
}

std::string MessageTooLargeText(size_t num_bytes) {
  return "The message is too large to send: its arguments take " + std::to_string(num_bytes) +
         " bytes, and a message carries at most " + std::to_string(engine::kMaxChannelPayloadBytes) + ".";
}

// The connection is checked before serializing, which can run the page's getters, so a released
// messenger throws without side effects. The size is checked last, on the finished payload,
// because the channel name and the framing count towards the limit as well as the arguments.
bool PageMessenger::WriteCall(ScriptErrorThrower thrower, uint32_t method, bool internal,
                              const std::string& channel, v8::Local<v8::Value> args, engine::PayloadWriter* payload,
                              size_t* too_large) {
  if (!CheckConnected(thrower)) return false;
  FrameworkChannelMessage message;
  message.internal = internal;
  message.channel = channel;
  if (!SerializeScriptValue(isolate_, args, &message.arguments)) return false;
  WriteFrameworkChannelMessage(method, message, payload);
  // Refused here, as the channel would refuse it, so that the page hears why.
  if (engine::ChannelPayloadFits(payload->bytes().size())) return true;
  if (too_large) *too_large = payload->bytes().size();
  else thrower.ThrowError(MessageTooLargeText(payload->bytes().size()));
  return false;
}

// Fire and forget: when WriteCall fails, its exception is already pending and nothing is sent.
void PageMessenger::Send(ScriptErrorThrower thrower, bool internal, const std::string& channel,
                         v8::Local<v8::Value> args) {
  engine::PayloadWriter payload;
  if (WriteCall(thrower, kSendMessageMethod, internal, channel, args, &payload))
    remote_.Send(kSendMessageMethod, std::move(payload));
}

// Two kinds of missing result must stay apart: an empty handle means that an exception is pending,
// while a real null means that the call went out but no readable reply came back.
v8::Local<v8::Value> PageMessenger::SendSync(ScriptErrorThrower thrower, bool internal, const std::string& channel,
                                             v8::Local<v8::Value> args) {
  engine::PayloadWriter payload;
  if (!WriteCall(thrower, kSendMessageSyncMethod, internal, channel, args, &payload)) return v8::Local<v8::Value>();
  // The reply is empty when the channel closed (or the browser dropped the call): null then.
  const std::string reply = remote_.CallSync(kSendMessageSyncMethod, std::move(payload));
  engine::SerializedValueMessage result;
  if (!ReadFrameworkReply(reply, &result)) return v8::Null(isolate_);
  return DeserializeScriptValueFromMessage(isolate_, result);
}

// The internal flag is fixed to false, as script is given no parameter for it here.
void PageMessenger::SendToHost(ScriptErrorThrower thrower, const std::string& channel, v8::Local<v8::Value> args) {
  engine::PayloadWriter payload;
  if (WriteCall(thrower, kSendMessageToHostMethod, false, channel, args, &payload))
    remote_.Send(kSendMessageToHostMethod, std::move(payload));
}

// Fails in two ways. A released messenger or arguments that cannot be serialized throw at once and
// return an empty handle; a payload over the limit returns a promise already rejected with the
// size text.
v8::Local<v8::Value> PageMessenger::Invoke(ScriptErrorThrower thrower, bool internal, const std::string& channel,
                                           v8::Local<v8::Value> args) {
  engine::PayloadWriter payload;
  // Doubles as the reason for failure: zero after a failed WriteCall means an exception is
  // pending, and any other value is the refused payload's size.
  size_t too_large = 0;
  if (!WriteCall(thrower, kInvokeMethod, internal, channel, args, &payload, &too_large)) {
    if (!too_large) return v8::Local<v8::Value>();
    // The answer to a call that cannot go is its error.
    ScriptPromise refused(isolate_);
    v8::Local<v8::Value> result = refused.GetHandle();
    (void)RejectScriptPromiseWithError(refused, MessageTooLargeText(too_large));
    return result;
  }
  ScriptPromise promise(isolate_);
  // Taken before the promise is moved into the callback; afterwards the local no longer holds it.
  v8::Local<v8::Value> result = promise.GetHandle();
  // The callback owns the promise but holds the messenger only weakly, since the reply may come
  // after the messenger is gone. A reply with content still settles the promise then; only an
  // empty one needs the messenger, to tell a closed channel from a dropped call.
  remote_.Call(kInvokeMethod, std::move(payload),
               base::BindOnce(
                   [](base::WeakReference<PageMessenger> messenger, ScriptPromise promise, std::string reply) {
                     // No reply because the channel closed with the call pending: the promise stays
                     // pending, as a call that was never answered. (A reply the browser dropped
                     // is empty too, on an open channel: that one reads as null below.)
                     if (reply.empty() && (!messenger || !messenger->is_connected())) return;
                     // Settled on the frame's thread; never rejected here. An unreadable reply
                     // resolves with null.
                     v8::Isolate* isolate = promise.isolate();
                     // The reply arrives as a task with no script on the stack, so the lock, the
                     // handle scope and later the context must be entered here, the lock before
                     // any handle is made.
                     EngineLockScope lock(isolate);
                     v8::HandleScope handles(isolate);
                     v8::Local<v8::Context> context = promise.GetContext();
                     {
                       MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(),
                                                           /*skip_browser_checkpoint=*/false);
                       v8::Context::Scope scope(context);
                       engine::SerializedValueMessage result;
                       v8::Local<v8::Value> value = ReadFrameworkReply(reply, &result)
                                                        ? DeserializeScriptValueFromMessage(isolate, result)
                                                        : v8::Local<v8::Value>(v8::Null(isolate));
                       std::ignore = promise.GetResolver()->Resolve(context, value);
                     }
                     // Where nothing else runs the isolate's microtasks after a task, the
                     // promise's reactions run now: outside the scope above, inside which a
                     // checkpoint would do nothing.
                     if (isolate->GetMicrotasksPolicy() == v8::MicrotasksPolicy::kExplicit)
                       isolate->PerformMicrotaskCheckpoint();
                   },
                   weak_factory_.GetWeakReference(), std::move(promise)));
  return result;
}

// Serializes the message, then moves the listed ports into it, then sends. Each early return
// leaves an exception pending and sends nothing.
void PageMessenger::PostMessage(ScriptErrorThrower thrower, const std::string& channel, v8::Local<v8::Value> message,
                                std::optional<v8::Local<v8::Value>> transfer) {
  if (!CheckConnected(thrower)) return;
  engine::TransferableValueMessage transferable;
  // Done before the transfer list is touched, so a message that cannot be serialized throws while
  // the page still has its ports.
  if (!SerializeScriptValue(isolate_, message, &transferable.message)) return;
  // An omitted list and an explicit undefined both mean that no ports travel.
  if (transfer && !(*transfer)->IsUndefined()) {
    if (!(*transfer)->IsArray()) return thrower.ThrowTypeError(kInvalidTransferMessage);
    v8::Local<v8::Array> list = transfer->As<v8::Array>();
    // Refused before any port is detached: the page keeps them, and the channel goes on.
    if (list->Length() > engine::kMaxMessagePorts) return thrower.ThrowError(engine::TooManyPortsText(list->Length()));
    v8::Local<v8::Context> context = isolate_->GetCurrentContext();
    for (uint32_t i = 0; i < list->Length(); ++i) {
      v8::Local<v8::Value> element;
      // Reading an element can run a getter of the page that throws; that exception is left
      // pending for the caller.
      if (!list->Get(context, i).ToLocal(&element)) return;
      engine::MessagePortEndpoint port = engine::DetachMessagePort(isolate_, element);
      // Ports taken so far close with `transferable`.
      if (!port.is_valid()) return thrower.ThrowTypeError(kInvalidTransferMessage);
      engine::AddPortEndpoint(&transferable, std::move(port));
    }
  }
  engine::PayloadWriter payload;
  WriteFrameworkPostMessage(channel, &transferable, &payload);
  // Read now because the payload is moved away by the send, and the check after it still needs the
  // size.
  const size_t num_bytes = payload.bytes().size();
  // A payload too large is refused there, and the ports it carried close with it.
  remote_.Send(kPostMessageMethod, std::move(payload));
  if (!engine::ChannelPayloadFits(num_bytes)) thrower.ThrowError(MessageTooLargeText(num_bytes));
}

// Also affects calls in flight: an Invoke callback that then gets an empty reply finds the
// messenger unconnected and leaves its promise pending.
void PageMessenger::ResetConnection() {
  remote_ = engine::ChannelRemote();
  bound_ = false;
}

// The pointer is cleared as well as the connection, because the destructor would otherwise
// unregister from a frame that no longer exists.
void PageMessenger::OnFrameDestroyed() {
  ResetConnection();
  frame_ = nullptr;
}

// Contexts are compared by identity and `world_id` is ignored, so releasing another world's
// context in the same frame leaves this messenger working. If the weak handle is already empty, an
// empty `context` counts as a match.
void PageMessenger::OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) {
  v8::Local<v8::Context> own = context_.Get(isolate_);
  if (own == context || (own.IsEmpty() && context.IsEmpty())) ResetConnection();
}

void InitPageMessagingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                             v8::Local<v8::Context> context, void* priv) {
  v8::Isolate* isolate = context->GetIsolate();
  engine::RenderFrame* frame = engine::RenderFrame::ForContext(context);
  // Ends the process when the module is loaded in a context without a frame, so the constructor's
  // null-frame branch is not reached from here.
  CHECK(frame) << "the page messaging module needs a frame's context";
  auto* messenger = new PageMessenger(frame, context);
  v8::Local<v8::Object> wrapper;
  if (!messenger->GetWrapper(isolate).ToLocal(&wrapper)) return;
  // Script reaches the messenger only through this export; the module keeps no pointer of its own.
  std::ignore = exports->Set(context, v8::String::NewFromUtf8Literal(isolate, kPageMessagingExportKey), wrapper);
}

BRONTILE_LINKED_MODULE(RegisterPageMessagingModule, kPageMessagingModuleName, InitPageMessagingModule)

}  // namespace runtime

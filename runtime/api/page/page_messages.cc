/*
 * Receives the messages a page's frame sends over its channel and turns them into events on the
 * page object's script wrapper. FrameIpcHandler decodes each call, looks up the page object and
 * passes the message to one of the OnPage functions, which build an event object and emit it with
 * the message's values. Replies travel back through a callback wrapped in the event's reply
 * channel. Synchronous calls are also recorded in the handler's pending list, so that
 * WillDispatchBeforeUnload can answer those still open. The internal request for the page scripts
 * is the exception: it is answered here directly, without an event.
 */
#include "runtime/api/page/page_messages.h"

#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/binder_holder.h"
#include "runtime/common/archive/app_archive.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/serialized_value.h"
#include "runtime/renderer/runtime_bindings.h"
#include "tracing/client/trace_event.h"

namespace runtime {
namespace {

// The templates of message events, by what the event names: its reply target, its sending frame.
constexpr char kReplyTargetProperty[] = "replyTarget";
constexpr char kSenderFrameIdProperty[] = "senderFrameId";
constexpr char kSenderProcessIdProperty[] = "senderProcessId";
// Only the addresses of these three are used, as keys for the event's property set, so their equal
// values do not matter. Each key must stay paired with one property list: a changed list needs its
// change at the matching call in CreateMessageEvent.
const char kReplyAndSenderEventKey = 0;
const char kReplyEventKey = 0;
const char kSenderEventKey = 0;

// The event object of one message; empty when the page object has no wrapper (a reply it expects
// has then been answered with the error at once). Its properties, in this order: replyTarget when
// a reply is expected, senderFrameId and senderProcessId when the frame is known.
CreatedEvent CreateMessageEvent(PageObject* object, engine::FrameHost* frame, PageReplyCallback* reply) {
  v8::Isolate* isolate = object->isolate();
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) {
    // The pointer is null for port messages, and the callback behind it is empty for messages that
    // want no answer. Both are tested, and both mean that no reply is expected.
    if (reply && *reply) {
      // The callback can be run only through a channel, so one is made just to carry the error; no
      // event will ever hold it.
      ReplyChannelHandle channel = CreateReplyChannel(isolate, std::move(*reply));
      if (channel.channel) channel.channel->SendReplyError(kReplyNoPageObjectError);
    }
    return {};
  }
  ReplyChannelHandle channel;
  if (reply && *reply) channel = CreateReplyChannel(isolate, std::move(*reply));
  // True only if a callback was given and its channel was really created. The choice of template
  // below and the setting of replyTarget both rest on this one flag, so the two cannot disagree.
  const bool with_reply = channel.channel != nullptr;
  CreatedEvent event;
  if (with_reply && frame)
    event = CreateEmittedEventWithProperties(isolate, &kReplyAndSenderEventKey,
                                             {kReplyTargetProperty, kSenderFrameIdProperty, kSenderProcessIdProperty});
  else if (with_reply)
    event = CreateEmittedEventWithProperties(isolate, &kReplyEventKey, {kReplyTargetProperty});
  else if (frame)
    event = CreateEmittedEventWithProperties(isolate, &kSenderEventKey,
                                             {kSenderFrameIdProperty, kSenderProcessIdProperty});
  else
    event = CreateEmittedEvent(isolate);
  if (!event.event) return {};
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The properties are set in the order in which the template lists them. Check ends the process
  // if a set fails, so an event that is returned has all the values chosen for it.
  if (with_reply) event.wrapper->Set(context, StringToScriptSymbol(isolate, kReplyTargetProperty), channel.wrapper).Check();
  if (frame) {
    event.wrapper
        ->Set(context, StringToScriptSymbol(isolate, kSenderFrameIdProperty),
              v8::Integer::New(isolate, static_cast<int32_t>(frame->routing_id())))
        .Check();
    // A frame without a renderer gets process id 0, the same fallback that FrameIpcHandler's
    // constructor uses.
    event.wrapper
        ->Set(context, StringToScriptSymbol(isolate, kSenderProcessIdProperty),
              v8::Integer::New(isolate, frame->renderer() ? frame->renderer()->id() : 0))
        .Check();
  }
  return event;
}

// Emits `name` for a message with an internal flag or without one (host messages); the event's
// default-prevented flag.
bool EmitPageMessageEvent(PageObject* object, const char* name, engine::FrameHost* frame, PageReplyCallback reply,
                          std::optional<bool> internal, const std::string& channel,
                          const engine::SerializedValueMessage& message) {
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  // The address is passed even when the callback is empty; CreateMessageEvent tells the two apart.
  // If a callback was there it has been moved out afterwards, so reply must not be used again
  // below.
  CreatedEvent event = CreateMessageEvent(object, frame, &reply);
  if (!event.event) return false;
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return false;
  // This tests whether a flag exists, not its value: an internal flag of false still reaches the
  // listeners as an argument, while a host message has no such argument at all.
  if (internal.has_value())
    CallEmitWithEventBoolStringMessage(isolate, wrapper, name, event.wrapper, *internal, channel, message);
  else
    CallEmitWithEventStringMessage(isolate, wrapper, name, event.wrapper, channel, message);
  return event.event->default_prevented();
}

// The answer to the page-scripts request: the list, serialized; false when it cannot be sent.
bool WritePageScripts(v8::Isolate* isolate, v8::Local<v8::Context> context, const std::vector<base::FilePath>& paths,
                      bool with_sources, engine::SerializedValueMessage* answer) {
  v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    v8::Local<v8::Object> entry = v8::Object::New(isolate);
    entry->Set(context, StringToScript(isolate, "path"), StringToScript(isolate, paths[i].value())).Check();
    // Declared inside the loop so that no entry can inherit the text of the one before. A file
    // that cannot be read keeps its entry with the path alone, and the list keeps its length and
    // order.
    std::string source;
    if (with_sources && ReadFileWithArchiveSupport(paths[i].ToStd(), &source))
      entry->Set(context, StringToScript(isolate, "source"), StringToScript(isolate, source)).Check();
    list->Set(context, static_cast<uint32_t>(i), entry).Check();
  }
  // Catches what serializing throws, so that a failure shows only as the false result and no
  // exception is left for the caller.
  v8::TryCatch try_catch(isolate);
  // The size is checked with room added for the framing of the reply around the value. When this
  // check fails, answer already holds the oversized value, so the caller has to clear it before
  // using it again.
  return SerializeScriptValue(isolate, list, answer) &&
         engine::ChannelPayloadFits(answer->encoded_message.length + kReplyFramingAllowance);
}

void AnswerPageScriptsRequest(PageObject* object, const engine::SerializedValueMessage& message,
                              PageReplyCallback reply) {
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> wrapper;
  // The isolate may have no context entered when a channel message arrives; the wrapper's own
  // context then stands in.
  if (context.IsEmpty() && object->GetWrapperHandle().ToLocal(&wrapper)) context = wrapper->GetCreationContextChecked();
  engine::SerializedValueMessage answer;
  // With neither context no list can be built, but the reply is still run, with an empty answer,
  // because the renderer is blocked until it gets one.
  if (context.IsEmpty()) {
    std::move(reply).Run(std::move(answer));
    return;
  }
  v8::Context::Scope scope(context);
  bool with_sources = false;
  v8::Local<v8::Value> args = DeserializeScriptValueFromMessage(isolate, message), first;
  // Only the boolean true as first argument asks for the sources. An argument list such as [1] or
  // ["true"], an empty list, or a value that is no array leaves the request at paths only.
  if (args->IsArray() && args.As<v8::Array>()->Get(context, 0).ToLocal(&first)) with_sources = first->IsTrue();
  const std::vector<base::FilePath> paths = object->PreloadScriptPaths();
  if (!WritePageScripts(isolate, context, paths, with_sources, &answer)) {
    // Sources too large for one message: the renderer hears the paths and reports each unread.
    LOG(ERROR) << "The page scripts are too large to send to the page's renderer";
    // The failed attempt may have left its data in answer, so it is reset before the second try.
    // If even the paths alone cannot be sent, the answer goes out empty.
    answer = {};
    if (!WritePageScripts(isolate, context, paths, false, &answer)) answer = {};
  }
  std::move(reply).Run(std::move(answer));
}

}  // namespace

void OnPageMessage(PageObject* object, bool internal, const std::string& channel,
                   engine::SerializedValueMessage message, engine::FrameHost* frame) {
  TRACE_EVENT1(kFrameworkTraceCategory, "PageMessage", "channel", channel);
  // The empty callback keeps replyTarget off the event, so listeners have nothing to answer
  // through.
  EmitPageMessageEvent(object, kInternalMessageEvent, frame, PageReplyCallback(), internal, channel, message);
}

void OnPageInvoke(PageObject* object, bool internal, const std::string& channel,
                  engine::SerializedValueMessage message, PageReplyCallback reply, engine::FrameHost* frame) {
  TRACE_EVENT1(kFrameworkTraceCategory, "PageInvoke", "channel", channel);
  EmitPageMessageEvent(object, kInternalInvokeEvent, frame, std::move(reply), internal, channel, message);
}

void OnPageSyncMessage(PageObject* object, bool internal, const std::string& channel,
                       engine::SerializedValueMessage message, PageReplyCallback reply, engine::FrameHost* frame) {
  TRACE_EVENT1(kFrameworkTraceCategory, "PageSyncMessage", "channel", channel);
  // Both conditions count: a message with the same channel name but without the internal flag is
  // emitted to listeners like any other.
  if (internal && channel == kPageScriptsChannel) {
    AnswerPageScriptsRequest(object, message, std::move(reply));
    return;
  }
  EmitPageMessageEvent(object, kInternalSyncMessageEvent, frame, std::move(reply), internal, channel, message);
}

void OnPageHostMessage(PageObject* object, const std::string& channel, engine::SerializedValueMessage message,
                       engine::FrameHost* frame) {
  TRACE_EVENT1(kFrameworkTraceCategory, "PageHostMessage", "channel", channel);
  // The missing flag, nullopt, selects the emit call that passes only the channel and the message.
  EmitPageMessageEvent(object, kInternalHostMessageEvent, frame, PageReplyCallback(), std::nullopt, channel,
                       message);
}

void OnPagePortMessage(PageObject* object, const std::string& channel, engine::TransferableValueMessage message,
                       engine::FrameHost* frame) {
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Value> value = DeserializeScriptValueFromMessage(isolate, message.message);
  // Null stands for no reply, so the event carries at most the sender's two ids.
  CreatedEvent event = CreateMessageEvent(object, frame, nullptr);
  if (!event.event) return;
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return;
  // The ports are taken out of the message only here, once the event and the wrapper exist. On the
  // earlier returns they stay in the message and are destroyed with it. The internal flag is fixed
  // to false for port messages.
  CallEmitWithEventBoolStringValuePorts(isolate, wrapper, kInternalPortMessageEvent, event.wrapper, false, channel,
                                        value, engine::TakePortEndpoints(&message));
}

namespace {
// Changed only by the handler's constructor and destructor. It is a plain int without locking, so
// handlers must be created and destroyed on one thread.
int g_live_handlers = 0;
// The answer of a synchronous message its page's close gave up on: the error a reply channel
// collected unanswered sends, made in the page object's context (an empty answer without one).
engine::SerializedValueMessage UnansweredMessageError(PageObject* object) {
  engine::SerializedValueMessage message;
  if (!object) return message;
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return message;
  v8::Local<v8::Context> context = wrapper->GetCreationContextChecked();
  v8::Context::Scope context_scope(context);
  v8::Local<v8::Object> error = v8::Object::New(isolate);
  v8::TryCatch try_catch(isolate);
  if (error->Set(context, StringToScript(isolate, "error"), StringToScript(isolate, kReplyNeverSentError))
          .FromMaybe(false) &&
      SerializeScriptValue(isolate, error, &message))
    return message;
  // A new message is returned rather than the local one, which a failed serialization may have
  // partly filled.
  return engine::SerializedValueMessage();
}

}  // namespace

FrameIpcHandler::FrameIpcHandler(engine::FrameHost* frame)
    : process_id_(frame->renderer() ? frame->renderer()->id() : 0), routing_id_(frame->routing_id()) {
  ++g_live_handlers;
  // A frame may have no page, so page_ can be null from the start. Where it is set, the handler
  // observes the page and must leave the observer list before either of them is gone.
  page_ = engine::PageContents::FromFrameHost(frame);
  if (page_) page_->AddObserver(this);
}

FrameIpcHandler::~FrameIpcHandler() {
  // Null here means there was no page or OnPageDestroyed has already unregistered the handler; the
  // page must not be touched then.
  if (page_) page_->RemoveObserver(this);
  --g_live_handlers;
}

int FrameIpcHandler::live_count() { return g_live_handlers; }

void FrameIpcHandler::OnPageDestroyed(engine::PageContents* page) {
  // The frame's channel, and this handler with it, goes with the page.
  if (page == page_) {
    page_->RemoveObserver(this);
    // Clearing the pointer keeps the destructor, which may run later, from calling into a
    // destroyed page. Later lookups of the page object then start from null.
    page_ = nullptr;
  }
}

void FrameIpcHandler::WillDispatchBeforeUnload() {
  std::vector<std::weak_ptr<std::optional<engine::ChannelResponder>>> pending;
  // The list is emptied before any reply is sent, so a synchronous message recorded meanwhile goes
  // into the fresh member list and cannot disturb this loop.
  pending.swap(pending_sync_answers_);
  for (const auto& owed : pending) {
    PendingAnswer answer = owed.lock();
    // The lock fails when the reply callback was destroyed, and the optional is empty when the
    // application has already answered. Neither leaves anything to send.
    if (!answer || !answer->has_value()) continue;
    engine::ChannelResponder responder = std::move(**answer);
    // Emptied before replying: if the application runs its callback later, it finds no responder
    // and does nothing, so each message gets one answer at most.
    answer->reset();
    responder.Reply(WriteFrameworkReply(UnansweredMessageError(FindPageObject())));
  }
}

void FrameIpcHandler::BindForFrame(engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
  // Whether a sub-frame gets one is decided where the frame's binders are registered.
  registry->AddInterface(kFrameworkBrowserInterface,
                         HoldFrameBinder(frame, [](engine::FrameHost* host) -> std::unique_ptr<engine::ChannelReceiver> {
                           // Every bind request makes a handler of its own, and ownership passes
                           // to the caller through the returned pointer.
                           return std::make_unique<FrameIpcHandler>(host);
                         }));
}

PageObject* FrameIpcHandler::FindPageObject() const { return FindPageObjectForContents(page_); }

bool FrameIpcHandler::OnChannelMessage(uint32_t method, engine::PayloadReader& payload,
                                       engine::ChannelResponder responder) {
  // Moves the responder into the callback, which then owns it. The responder parameter is spent
  // after this, so one call may use either this helper or answer_later, not both.
  auto reply_with = [](engine::ChannelResponder* responder) {
    return base::BindOnce(
        [](engine::ChannelResponder responder, engine::SerializedValueMessage result) {
          responder.Reply(WriteFrameworkReply(result));
        },
        std::move(*responder));
  };
  // The renderer waits for a synchronous message's answer and runs nothing meanwhile; the page's
  // close answers it with the error of an unanswered message if the application has not.
  auto answer_later = [this](engine::ChannelResponder* responder) {
    // Drops entries that are answered or whose callback is gone, so the list does not grow with
    // every message. With three entries of which two are answered, the next message leaves two:
    // the open one and its own.
    std::erase_if(pending_sync_answers_, [](const auto& owed) {
      PendingAnswer answer = owed.lock();
      return !answer || !answer->has_value();
    });
    // The callback holds the responder's slot strongly and the list only weakly. A callback
    // destroyed without being run therefore takes the responder with it, and the list never keeps
    // one alive.
    auto pending = std::make_shared<std::optional<engine::ChannelResponder>>(std::move(*responder));
    pending_sync_answers_.push_back(pending);
    return base::BindOnce(
        [](PendingAnswer pending, engine::SerializedValueMessage result) {
          // An empty slot means WillDispatchBeforeUnload answered first; the late result is
          // dropped.
          if (!pending->has_value()) return;
          engine::ChannelResponder responder = std::move(**pending);
          pending->reset();
          responder.Reply(WriteFrameworkReply(result));
        },
        std::move(pending));
  };
  switch (method) {
    case kSendMessageMethod:
    case kInvokeMethod:
    case kSendMessageSyncMethod:
    case kSendMessageToHostMethod: {
      FrameworkChannelMessage message;
      if (!ReadFrameworkChannelMessage(method, &payload, &message)) return false;
      // Only the synchronous method goes through answer_later. An invoke's reply is not in the
      // pending list, so the page's close does not answer it here. The other two methods leave the
      // responder unused.
      if (method == kSendMessageMethod)
        SendMessage(message.internal, message.channel, std::move(message.arguments));
      else if (method == kInvokeMethod)
        Invoke(message.internal, message.channel, std::move(message.arguments), reply_with(&responder));
      else if (method == kSendMessageSyncMethod)
        SendMessageSync(message.internal, message.channel, std::move(message.arguments), answer_later(&responder));
      else
        SendMessageToHost(message.channel, std::move(message.arguments));
      return true;
    }
    case kPostMessageMethod: {
      std::string channel;
      engine::TransferableValueMessage message;
      // A payload that cannot be read returns false before anything is dispatched, as an unknown
      // method does; true means the message was decoded and handed on, not that a page object
      // received it.
      if (!ReadFrameworkPostMessage(&payload, &channel, &message)) return false;
      PostMessage(channel, std::move(message));
      return true;
    }
    default:
      return false;
  }
}

void FrameIpcHandler::SendMessage(bool internal, const std::string& channel, engine::SerializedValueMessage arguments) {
  // The page object is looked up anew for each message, since it can be gone while the handler
  // still lives; the message is then dropped.
  if (PageObject* object = FindPageObject()) OnPageMessage(object, internal, channel, std::move(arguments), FindFrame());
}

void FrameIpcHandler::Invoke(bool internal, const std::string& channel, engine::SerializedValueMessage arguments,
                             PageReplyCallback reply) {
  if (PageObject* object = FindPageObject())
    OnPageInvoke(object, internal, channel, std::move(arguments), std::move(reply), FindFrame());
}

void FrameIpcHandler::PostMessage(const std::string& channel, engine::TransferableValueMessage message) {
  if (PageObject* object = FindPageObject()) OnPagePortMessage(object, channel, std::move(message), FindFrame());
}

void FrameIpcHandler::SendMessageSync(bool internal, const std::string& channel,
                                      engine::SerializedValueMessage arguments, PageReplyCallback reply) {
  if (PageObject* object = FindPageObject())
    OnPageSyncMessage(object, internal, channel, std::move(arguments), std::move(reply), FindFrame());
}

void FrameIpcHandler::SendMessageToHost(const std::string& channel, engine::SerializedValueMessage arguments) {
  // No internal flag is passed on, which is why host messages reach the emitter without one.
  if (PageObject* object = FindPageObject()) OnPageHostMessage(object, channel, std::move(arguments), FindFrame());
}

}  // namespace runtime

// The natives of a page's notifications (the platform script's Notification class,
// _page_notifications.js): shown and closed through the browser's notification service on the
// frame's channel, their events back through the frame's notification listener, each to the
// function the notification gave when it was shown.
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "engine/common/frame_channel.h"
#include "engine/common/notification_messages.h"
#include "engine/renderer/frame_attached.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// Undefined and a conversion that fails both give an empty string, while null becomes "null". The
// length is passed on, so text with a zero byte inside is kept whole.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty() || value->IsUndefined()) return std::string();
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// One frame's notifications; render thread only. It goes with its frame.
class FrameNotifications : public FrameAttached<FrameNotifications> {
 public:
  // Connects on first use and again whenever the remote is found disconnected, so callers go
  // through here for each message instead of keeping the reference.
  ChannelRemote& service() {
    if (!service_.is_connected()) service_ = frame_->interface_provider()->GetInterface(kNotificationServiceInterface);
    return service_;
  }
  // The caller puts the returned token in the message it sends; OnEvent uses the same token to
  // find the function again.
  uint32_t Add(v8::Isolate* isolate, v8::Local<v8::Function> dispatch) {
    const uint32_t token = next_token_++;
    live_[token].Reset(isolate, dispatch);
    return token;
  }
  void Forget(uint32_t token) { live_.erase(token); }

  // A token that is no longer in the map, because its notification closed, failed or was
  // forgotten, is ignored.
  void OnEvent(uint32_t token, int32_t kind) {
    auto found = live_.find(token);
    if (found == live_.end()) return;
    v8::Isolate* isolate = frame_->isolate();
    v8::HandleScope handles(isolate);
    // The local handle is taken before the entry may be erased, so the function outlives its
    // global for the call below.
    v8::Local<v8::Function> dispatch = found->second.Get(isolate);
    // Close and error end a notification, so its entry goes before script runs; other kinds leave
    // it for further events.
    if (kind == static_cast<int32_t>(NotificationEventKind::kClose) ||
        kind == static_cast<int32_t>(NotificationEventKind::kError))
      live_.erase(found);
    v8::Local<v8::Context> context;
    if (!dispatch->GetCreationContext().ToLocal(&context) || !RenderFrame::ForContext(context)) return;
    v8::Context::Scope scope(context);
    // An exception the function throws stops here and does not reach the channel's message
    // handling.
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> argv[] = {v8::Integer::New(isolate, kind)};
    std::ignore = dispatch->Call(context, v8::Undefined(isolate), 1, argv);
    // Promise reactions the function queued run now, not whenever script next happens to run.
    isolate->PerformMicrotaskCheckpoint();
  }

 private:
  // Holds the frame's id, not a pointer, so a message that comes after the notifications are gone
  // finds nothing and is dropped.
  class Listener : public ChannelReceiver {
   public:
    explicit Listener(uint32_t routing_id) : routing_id_(routing_id) {}
    bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) override {
      uint32_t token = 0;
      int32_t kind = 0;
      // The payload must be exactly a token and a kind in range: token 7 with kind -1, or with a
      // byte left over, is refused before anything is looked up.
      if (method != kNotificationEventMethod || !payload.U32(&token) || !payload.I32(&kind) || !payload.AtEnd() ||
          kind < 0 || kind > kMaxNotificationEventKind)
        return false;
      if (FrameNotifications* notifications = Find(routing_id_)) notifications->OnEvent(token, kind);
      return true;
    }

   private:
    uint32_t routing_id_;
  };

  friend class FrameAttached<FrameNotifications>;
  explicit FrameNotifications(RenderFrame* frame) : FrameAttached(frame), frame_(frame) {
    const uint32_t routing_id = frame->routing_id();
    // Registered on construction, which ShowNotification brings about through For before it sends,
    // so the listener is in place for the first event.
    frame_->interface_registry()->AddInterface(
        kNotificationListenerInterface,
        base::BindRepeating([](uint32_t id) -> std::unique_ptr<ChannelReceiver> { return std::make_unique<Listener>(id); },
                            routing_id));
  }

  RenderFrame* frame_;
  ChannelRemote service_;
  // The functions of notifications still live, by token. The globals keep them from being
  // collected while events may come.
  std::map<uint32_t, v8::Global<v8::Function>> live_;
  // Starts at 1 because script reads 0 as "not sent".
  uint32_t next_token_ = 1;
};

RenderFrame* Caller(const Info& info) { return RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext()); }

// showNotification(dispatch, title, body, tag, icon, silent, requireInteraction) -> token, or 0
// when it could not be sent (dispatch then never runs).
void ShowNotification(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  RenderFrame* frame = Caller(info);
  // Set first, so each early return below answers 0.
  info.GetReturnValue().Set(0);
  if (!frame || info.Length() < 7 || !info[0]->IsFunction()) return;
  std::string title = Utf8(isolate, info[1]), body = Utf8(isolate, info[2]), tag = Utf8(isolate, info[3]),
              icon = Utf8(isolate, info[4]);
  // Sizes are in UTF-8 bytes, so "é" counts as two. Text over a limit is not cut: nothing is
  // stored or sent.
  if (title.size() > kMaxNotificationText || body.size() > kMaxNotificationText || tag.size() > kMaxNotificationTag ||
      icon.size() > kMaxNotificationIconUrl)
    return;
  FrameNotifications* notifications = FrameNotifications::For(frame);
  const uint32_t token = notifications->Add(isolate, info[0].As<v8::Function>());
  PayloadWriter payload;
  // The fields have no names in the message, so their order and types must match what the receiver
  // reads.
  payload.U32(token);
  payload.String(std::move(title));
  payload.String(std::move(body));
  payload.String(std::move(tag));
  payload.String(std::move(icon));
  payload.Bool(info[5]->BooleanValue(isolate));
  payload.Bool(info[6]->BooleanValue(isolate));
  if (!notifications->service().Send(kShowNotificationMethod, std::move(payload))) {
    // No event can come for a message that was not sent, so the function is let go.
    notifications->Forget(token);
    return;
  }
  info.GetReturnValue().Set(token);
}

// The entry stays in the map here; it is the close event coming back that removes it, so the
// function still hears of it.
void CloseNotification(const Info& info) {
  RenderFrame* frame = Caller(info);
  if (!frame || info.Length() < 1 || !info[0]->IsUint32()) return;
  FrameNotifications* notifications = FrameNotifications::Find(frame->routing_id());
  if (!notifications) return;
  PayloadWriter payload;
  payload.U32(info[0].As<v8::Uint32>()->Value());
  notifications->service().Send(kCloseNotificationMethod, std::move(payload));
}

// requestNotificationPermission() -> a promise of whether the page may show notifications.
void RequestNotificationPermission(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  info.GetReturnValue().Set(resolver->GetPromise());
  RenderFrame* frame = Caller(info);
  if (!frame) {
    std::ignore = resolver->Resolve(context, v8::False(isolate));
    return;
  }
  // The reply comes after this call's local handles have ended, so globals carry the resolver and
  // its context to it.
  auto held = std::make_shared<v8::Global<v8::Promise::Resolver>>(isolate, resolver);
  auto context_held = std::make_shared<v8::Global<v8::Context>>(isolate, context);
  const bool sent = FrameNotifications::For(frame)->service().Call(
      kRequestNotificationPermissionMethod, PayloadWriter(),
      base::BindOnce(
          [](v8::Isolate* isolate, std::shared_ptr<v8::Global<v8::Promise::Resolver>> held,
             std::shared_ptr<v8::Global<v8::Context>> context_held, std::string reply) {
            v8::HandleScope handles(isolate);
            v8::Local<v8::Context> context = context_held->Get(isolate);
            // With the frame gone the promise is left unsettled and no script runs.
            if (!RenderFrame::ForContext(context)) return;
            v8::Context::Scope scope(context);
            PayloadReader reader(reply);
            bool granted = false;
            // Only a reply of exactly one true Bool grants: an empty one, or true followed by more
            // bytes, counts as refused.
            if (!reader.Bool(&granted) || !reader.AtEnd()) granted = false;
            std::ignore = held->Get(isolate)->Resolve(context, v8::Boolean::New(isolate, granted));
            isolate->PerformMicrotaskCheckpoint();
          },
          isolate, held, context_held));
  // The callback cannot be counted on here, so the promise is settled at once as refused.
  if (!sent) std::ignore = resolver->Resolve(context, v8::False(isolate));
}

}  // namespace

void AddPageNotificationNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"showNotification", ShowNotification},
      {"closeNotification", CloseNotification},
      {"requestNotificationPermission", RequestNotificationPermission},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine

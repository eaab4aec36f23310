/*
 * Carries debugger protocol messages between the browser and V8's inspector. A message enters
 * through an AgentReceiver, which checks its payload and passes it to the frame's FrameInspector,
 * which finds the session by id and hands it the text as UTF-16. Answers come back from V8 through
 * the Session's channel methods to SendToHost(), which sends them as UTF-8. Frames of one isolate
 * share an IsolateInspector, which keeps each group's default context. A session has to be
 * connected before a dispatch to it has any effect.
 */
#include "engine/renderer/frame_inspector.h"

#include <utility>

#include "base/strings/utf.h"
#include "engine/common/channel_message.h"
#include "engine/common/inspector_messages.h"

namespace engine {
namespace {

// The pointers own nothing and are only tested for presence: an entry says that the group's frame
// still has its inspector. The map is never freed, so no destructor runs on it at process exit.
std::map<int, FrameInspector*>& InspectorsByGroup() {
  static auto* map = new std::map<int, FrameInspector*>();
  return *map;
}

std::string ToUtf8(const v8_inspector::StringView& view) {
  // Each byte is widened to one UTF-16 unit before the conversion, since bytes from 0x80 up are
  // not UTF-8 by themselves: 0xE9 becomes U+00E9, then the two bytes C3 A9.
  if (view.is8Bit()) {
    // Latin-1 characters.
    std::u16string wide(view.characters8(), view.characters8() + view.length());
    return base::Utf16ToUtf8(wide);
  }
  return base::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(view.characters16()), view.length()));
}

// The isolate's inspector; the default context of a group is its frame's main world.
class IsolateInspector : public v8_inspector::V8InspectorClient {
 public:
  explicit IsolateInspector(v8::Isolate* isolate)
      : isolate_(isolate), inspector_(v8_inspector::V8Inspector::create(isolate, this)) {}
  v8_inspector::V8Inspector* inspector() { return inspector_.get(); }

  v8::Local<v8::Context> ensureDefaultContextInGroup(int group_id) override {
    auto found = InspectorsByGroup().find(group_id);
    // Without this check operator[] below would add an entry for a group whose frame has gone. A
    // live group with no main world yet gets an empty handle as well.
    if (found == InspectorsByGroup().end()) return v8::Local<v8::Context>();
    return default_contexts_[group_id].Get(isolate_);
  }
  void SetDefaultContext(int group_id, v8::Local<v8::Context> context) {
    default_contexts_[group_id].Reset(isolate_, context);
  }
  void ForgetGroup(int group_id) { default_contexts_.erase(group_id); }

 private:
  v8::Isolate* isolate_;
  std::unique_ptr<v8_inspector::V8Inspector> inspector_;
  std::map<int, v8::Global<v8::Context>> default_contexts_;
};

IsolateInspector* ForIsolate(v8::Isolate* isolate) {
  static auto* map = new std::map<v8::Isolate*, std::unique_ptr<IsolateInspector>>();
  std::unique_ptr<IsolateInspector>& entry = (*map)[isolate];
  if (!entry) entry = std::make_unique<IsolateInspector>(isolate);
  return entry.get();
}

class AgentReceiver : public ChannelReceiver {
 public:
  explicit AgentReceiver(base::WeakReference<FrameInspector> inspector) : inspector_(std::move(inspector)) {}
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) override {
    int32_t session = 0;
    // Each method's payload starts with the session id. A short payload, bytes left over or an
    // unknown method answers false; a well-formed message for an inspector that has gone is
    // dropped and answers true.
    if (!payload.I32(&session)) return false;
    switch (method) {
      case kInspectorConnectMethod:
      case kInspectorDisconnectMethod:
        if (!payload.AtEnd()) return false;
        if (FrameInspector* inspector = inspector_.get())
          method == kInspectorConnectMethod ? inspector->Connect(session) : inspector->Disconnect(session);
        return true;
      case kInspectorDispatchMethod: {
        std::string message;
        if (!payload.String(&message) || !payload.AtEnd()) return false;
        if (FrameInspector* inspector = inspector_.get()) inspector->Dispatch(session, message);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  base::WeakReference<FrameInspector> inspector_;
};

}  // namespace

// V8 keeps the address of this channel, so a Session stays in its unique_ptr and is not moved.
// session_ is declared last and so destroyed first, while owner_ and id_ still hold.
class FrameInspector::Session : public v8_inspector::V8Inspector::Channel {
 public:
  Session(FrameInspector* owner, int32_t id) : owner_(owner), id_(id) {
    session_ = owner->inspector()->connect(owner->group_id(), this, v8_inspector::StringView());
  }
  void Dispatch(const std::string& message) {
    // The view passed on does not own its characters, so `wide` has to live until the call
    // returns.
    const std::u16string wide = base::Utf8ToUtf16(message);
    session_->dispatchProtocolMessage(
        v8_inspector::StringView(reinterpret_cast<const uint16_t*>(wide.data()), wide.size()));
  }
  void sendResponse(int, std::unique_ptr<v8_inspector::StringBuffer> message) override {
    owner_->SendToHost(id_, message->string());
  }
  void sendNotification(std::unique_ptr<v8_inspector::StringBuffer> message) override {
    owner_->SendToHost(id_, message->string());
  }
  // Nothing to flush: each notification is sent as it arrives.
  void flushProtocolNotifications() override {}

 private:
  FrameInspector* owner_;
  int32_t id_;
  std::unique_ptr<v8_inspector::V8InspectorSession> session_;
};

void FrameInspector::Attach(RenderFrame* frame) { frame->AddObserver(new FrameInspector(frame)); }

FrameInspector::FrameInspector(RenderFrame* frame) : frame_(frame) {
  InspectorsByGroup()[group_id()] = this;
  // The callback and the receivers it makes hold weak references, because a receiver can be asked
  // to act after this object is deleted.
  frame_->interface_registry()->AddInterface(
      kInspectorAgentInterface, base::BindRepeating(
                                    [](base::WeakReference<FrameInspector> inspector) {
                                      return std::unique_ptr<ChannelReceiver>(new AgentReceiver(inspector));
                                    },
                                    weak_factory_.GetWeakReference()));
}

FrameInspector::~FrameInspector() {
  weak_factory_.InvalidateWeakReferences();
  // Sessions hold a raw pointer back to this object, so they end before the group's entries are
  // taken away.
  sessions_.clear();
  InspectorsByGroup().erase(group_id());
  ForIsolate(frame_->isolate())->ForgetGroup(group_id());
}

v8_inspector::V8Inspector* FrameInspector::inspector() { return ForIsolate(frame_->isolate())->inspector(); }

void FrameInspector::Connect(int32_t session_id) {
  // A repeated id keeps the session it has, with its state, instead of replacing it.
  if (sessions_.count(session_id)) return;
  v8::HandleScope handles(frame_->isolate());
  sessions_[session_id] = std::make_unique<Session>(this, session_id);
}

void FrameInspector::Disconnect(int32_t session_id) { sessions_.erase(session_id); }

void FrameInspector::Dispatch(int32_t session_id, const std::string& message) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return;
  v8::HandleScope handles(frame_->isolate());
  found->second->Dispatch(message);
}

void FrameInspector::SendToHost(int32_t session_id, const v8_inspector::StringView& message) {
  // The host is looked up at the first message, and again whenever the connection is found closed.
  if (!host_.is_connected()) host_ = frame_->interface_provider()->GetInterface(kInspectorHostInterface);
  PayloadWriter payload;
  payload.I32(session_id).String(ToUtf8(message));
  host_.Send(kInspectorMessageMethod, std::move(payload));
}

void FrameInspector::OnScriptContextReady(v8::Local<v8::Context> context, int world_id) {
  const bool main = world_id == kMainWorldId;
  std::string name = main ? std::string() : "world " + std::to_string(world_id);
  // A name registered for the world wins over the default one: world 3 without a name is reported
  // as "world 3", the main world with an empty name.
  if (const WorldInfo* info = frame_->GetWorldInfo(world_id); info && !info->name.empty()) name = info->name;
  const std::u16string wide_name = base::Utf8ToUtf16(name);
  v8_inspector::V8ContextInfo info(
      context, group_id(), v8_inspector::StringView(reinterpret_cast<const uint16_t*>(wide_name.data()), wide_name.size()));
  // The frame id here is the plain routing id, while the group is one more: the main world of
  // frame 7 is in group 8 and gives {"isDefault":true,"type":"default","frameId":"7"}. `aux` and
  // `wide_name` must outlive contextCreated(), as `info` only points into them.
  const std::string aux = std::string("{\"isDefault\":") + (main ? "true" : "false") + ",\"type\":\"" +
                          (main ? "default" : "isolated") + "\",\"frameId\":\"" + std::to_string(frame_->routing_id()) +
                          "\"}";
  info.auxData = v8_inspector::StringView(reinterpret_cast<const uint8_t*>(aux.data()), aux.size());
  // Stored before the inspector hears of the context, so that a lookup of the group's default from
  // then on finds this one.
  if (main) ForIsolate(frame_->isolate())->SetDefaultContext(group_id(), context);
  inspector()->contextCreated(info);
}

void FrameInspector::OnScriptContextReleased(v8::Local<v8::Context> context, int) {
  inspector()->contextDestroyed(context);
}

void FrameInspector::OnFrameDestroyed() {
  // The frame must drop its pointer first; no member may be touched after the delete.
  frame_->RemoveObserver(this);
  delete this;
}

}  // namespace engine

// BroadcastChannel's natives: a post goes to the browser in the page's serialised form, which hands
// it to the frames of the session whose documents share the sender's origin (the browser's record
// of it); each of those frames raises it in every world that has channels of its name, read anew
// in each, the posting channel itself left out.
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/frame_messages.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/page_transfer.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

}  // namespace

struct PageBroadcastNatives {
  // broadcastChannelId() -> an id of the frame's, for a new channel.
  static void ChannelId(const Info& info) {
    RenderFrame* frame = RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext());
    if (!frame) return;
    info.GetReturnValue().Set(frame->next_broadcast_channel_id_++);
  }
  // postBroadcast(name, channel id, value): throws the value's DataCloneError.
  static void Post(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (!frame || info.Length() < 3 || !info[0]->IsString() || !info[1]->IsInt32()) return;
    const std::string name = Utf8(isolate, info[0]);
    std::string message;
    std::string why;
    {
      v8::TryCatch try_catch(isolate);
      if (!SerializePageValue(context, info[2], &message)) {
        if (try_catch.HasTerminated()) {
          try_catch.ReThrow();
          return;
        }
        why = try_catch.HasCaught() ? Utf8(isolate, try_catch.Exception()) : "it cannot be cloned";
      }
    }
    if (!why.empty()) {
      ThrowPageDataCloneError(context, "Failed to execute 'postMessage' on 'BroadcastChannel': " + why);
      return;
    }
    if (message.size() > kMaxWindowMessageSize) {
      ThrowPageDataCloneError(context, "Failed to execute 'postMessage' on 'BroadcastChannel': The message is too large.");
      return;
    }
    // A name no channel may have past the bound reaches nobody anyway.
    if (name.size() > kMaxWindowNameLength) return;
    PayloadWriter payload;
    payload.String(name).I32(info[1].As<v8::Int32>()->Value()).String(message);
    frame->host_.Send(kPostBroadcastMessageMethod, std::move(payload));
  }
  // readBroadcast(bytes) -> the message's value (throws for bytes that are none).
  static void Read(const Info& info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    if (info.Length() < 1 || !info[0]->IsArrayBuffer()) return;
    v8::Local<v8::ArrayBuffer> buffer = info[0].As<v8::ArrayBuffer>();
    const std::string bytes(static_cast<const char*>(buffer->Data()), buffer->ByteLength());
    v8::Local<v8::Value> value;
    if (DeserializePageValue(context, bytes).ToLocal(&value)) info.GetReturnValue().Set(value);
  }
};

bool RenderFrame::DeliverBroadcastMessage(PayloadReader& payload) {
  std::string origin, name, message;
  int32_t excluded = 0;
  if (!payload.String(&origin) || !payload.String(&name) || !payload.I32(&excluded) || !payload.String(&message) ||
      !payload.AtEnd())
    return false;
  // Meant for the document before this one.
  if (origin != origin_) return true;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  std::vector<int> world_ids;
  for (const auto& [id, hooks] : platform_hooks_) world_ids.push_back(id);
  for (int world_id : world_ids) {
    if (!weak) return true;
    CallLoadingHook(world_id, "broadcastMessage", [&] {
      v8::Local<v8::ArrayBuffer> bytes = v8::ArrayBuffer::New(isolate_, message.size());
      if (!message.empty()) memcpy(bytes->Data(), message.data(), message.size());
      return std::vector<v8::Local<v8::Value>>{PageText(isolate_, name), v8::Integer::New(isolate_, excluded), bytes};
    });
    if (weak) isolate_->PerformMicrotaskCheckpoint();
  }
  if (weak) DeliverBroadcastToWorkers(name, excluded, message);
  return true;
}

void AddPageBroadcastNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"broadcastChannelId", PageBroadcastNatives::ChannelId},
      {"postBroadcast", PageBroadcastNatives::Post},
      {"readBroadcast", PageBroadcastNatives::Read},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine

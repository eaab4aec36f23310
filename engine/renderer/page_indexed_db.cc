// The natives of a page's indexed databases (the platform script's indexedDB, _page_indexeddb.js):
// requests to the browser's "engine.IndexedDbHost" of the frame, bound for the document's main
// world and closed with it (the browser then closes the document's connections), and the
// browser's events back through the frame's "engine.IndexedDbListener"; values in the page's
// serialised form.
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/common/frame_channel.h"
#include "engine/common/indexed_db_messages.h"
#include "engine/renderer/frame_attached.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// A script value as items: null and undefined, numbers and booleans, strings, array buffers and
// views (bytes) and arrays of them. False for anything else.
bool ToItem(v8::Local<v8::Context> context, v8::Local<v8::Value> value, int depth, IdbItem* item) {
  v8::Isolate* isolate = context->GetIsolate();
  if (value->IsNullOrUndefined()) {
    *item = IdbItem::Null();
  } else if (value->IsNumber()) {
    *item = IdbItem::Number(value.As<v8::Number>()->Value());
  } else if (value->IsBoolean()) {
    *item = IdbItem::Number(value->IsTrue() ? 1 : 0);
  } else if (value->IsString()) {
    v8::String::Utf8Value text(isolate, value);
    *item = IdbItem::Text(*text ? std::string(*text, text.length()) : std::string());
  } else if (value->IsArrayBuffer()) {
    std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    *item = IdbItem::Bytes(std::string(static_cast<const char*>(store->Data()), store->ByteLength()));
  } else if (value->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    std::string bytes(view->ByteLength(), '\0');
    if (!bytes.empty()) view->CopyContents(bytes.data(), bytes.size());
    *item = IdbItem::Bytes(std::move(bytes));
  } else if (value->IsArray() && depth < kMaxIdbItemDepth) {
    v8::Local<v8::Array> array = value.As<v8::Array>();
    std::vector<IdbItem> list(array->Length());
    for (uint32_t i = 0; i < array->Length(); ++i) {
      v8::Local<v8::Value> member;
      if (!array->Get(context, i).ToLocal(&member) || !ToItem(context, member, depth + 1, &list[i])) return false;
    }
    *item = IdbItem::List(std::move(list));
  } else {
    return false;
  }
  return true;
}

v8::Local<v8::Value> FromItem(v8::Isolate* isolate, const IdbItem& item) {
  switch (item.kind) {
    case IdbItem::kNull:
      return v8::Null(isolate);
    case IdbItem::kNumber:
      return v8::Number::New(isolate, item.number);
    case IdbItem::kText:
      return PageText(isolate, item.bytes);
    case IdbItem::kBytes: {
      v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, item.bytes.size());
      if (!item.bytes.empty()) memcpy(buffer->GetBackingStore()->Data(), item.bytes.data(), item.bytes.size());
      return buffer;
    }
    case IdbItem::kList: {
      std::vector<v8::Local<v8::Value>> members;
      members.reserve(item.list.size());
      for (const IdbItem& member : item.list) members.push_back(FromItem(isolate, member));
      return v8::Array::New(isolate, members.data(), members.size());
    }
  }
  return v8::Null(isolate);
}

// One frame's databases; render thread only. It goes with its frame.
class FrameIndexedDb : public FrameAttached<FrameIndexedDb> {
 public:
  ChannelRemote& host() {
    if (!host_.is_connected()) host_ = frame_->interface_provider()->GetInterface(kIndexedDbHostInterface);
    return host_;
  }
  void Listen(v8::Local<v8::Context> context, v8::Local<v8::Function> dispatch) {
    context_.Reset(context->GetIsolate(), context);
    dispatch_.Reset(context->GetIsolate(), dispatch);
  }

  // Hands `event` to the document's script.
  void OnEvent(const std::vector<IdbItem>& event) {
    if (dispatch_.IsEmpty()) return;
    v8::Isolate* isolate = frame_->isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = context_.Get(isolate);
    if (!RenderFrame::ForContext(context)) return;
    v8::Context::Scope scope(context);
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> argv[] = {FromItem(isolate, IdbItem::List(event))};
    std::ignore = dispatch_.Get(isolate)->Call(context, v8::Undefined(isolate), 1, argv);
    isolate->PerformMicrotaskCheckpoint();
  }

  // RenderFrameObserver:
  void OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) override {
    if (world_id != kMainWorldId) return;
    // The document's connections end with it: the browser closes them when the binding goes.
    host_.Reset();
    dispatch_.Reset();
    context_.Reset();
  }

 private:
  class Listener : public ChannelReceiver {
   public:
    explicit Listener(uint32_t routing_id) : routing_id_(routing_id) {}
    bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
      std::vector<IdbItem> event;
      if (method != kIndexedDbEventMethod || !ReadIdbItems(payload, &event) || !payload.AtEnd()) return false;
      if (FrameIndexedDb* databases = Find(routing_id_)) databases->OnEvent(event);
      // The answer tells the browser the event was dispatched (what it made close, closed).
      responder.Reply(std::string());
      return true;
    }

   private:
    uint32_t routing_id_;
  };

  friend class FrameAttached<FrameIndexedDb>;
  explicit FrameIndexedDb(RenderFrame* frame) : FrameAttached(frame), frame_(frame) {
    frame_->interface_registry()->AddInterface(
        kIndexedDbListenerInterface,
        base::BindRepeating([](uint32_t id) -> std::unique_ptr<ChannelReceiver> { return std::make_unique<Listener>(id); },
                            frame->routing_id()));
  }

  RenderFrame* frame_;
  ChannelRemote host_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Function> dispatch_;
};

// idbAvailable() -> -1 outside the main world, 0 where the document may not keep databases, 1
// where it may.
void IdbAvailable(const Info& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  RenderFrame* frame = RenderFrame::ForContext(context);
  if (!frame || RenderFrame::WorldIdOf(context) != kMainWorldId) return info.GetReturnValue().Set(-1);
  info.GetReturnValue().Set(frame->AllowsStorageAccess(StorageKind::kIndexedDb) ? 1 : 0);
}

RenderFrame* MainWorldFrame(const Info& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (RenderFrame::WorldIdOf(context) != kMainWorldId) return nullptr;
  RenderFrame* frame = RenderFrame::ForContext(context);
  return frame && frame->AllowsStorageAccess(StorageKind::kIndexedDb) ? frame : nullptr;
}

// idbListen(dispatch): the browser's events go to dispatch(event).
void IdbListen(const Info& info) {
  RenderFrame* frame = MainWorldFrame(info);
  if (!frame || info.Length() < 1 || !info[0]->IsFunction()) return;
  FrameIndexedDb::For(frame)->Listen(info.GetIsolate()->GetCurrentContext(), info[0].As<v8::Function>());
}

// idbRequest(request, answer) -> whether it was sent. answer(reply) runs once, later; when it
// answers a function, that runs after the microtasks its call queued.
void IdbRequest(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  info.GetReturnValue().Set(false);
  RenderFrame* frame = MainWorldFrame(info);
  IdbItem request;
  if (!frame || info.Length() < 2 || !info[0]->IsArray() || !info[1]->IsFunction() ||
      !ToItem(context, info[0], 0, &request))
    return;
  PayloadWriter payload;
  WriteIdbItems(request.list, &payload);
  auto answer = std::make_shared<v8::Global<v8::Function>>(isolate, info[1].As<v8::Function>());
  auto held = std::make_shared<v8::Global<v8::Context>>(isolate, context);
  const bool sent = FrameIndexedDb::For(frame)->host().Call(
      kIndexedDbRequestMethod, std::move(payload),
      base::BindOnce(
          [](v8::Isolate* isolate, std::shared_ptr<v8::Global<v8::Function>> answer,
             std::shared_ptr<v8::Global<v8::Context>> held, std::string reply) {
            v8::HandleScope handles(isolate);
            v8::Local<v8::Context> context = held->Get(isolate);
            if (!RenderFrame::ForContext(context)) return;
            v8::Context::Scope scope(context);
            PayloadReader reader(reply);
            std::vector<IdbItem> items;
            // No answer (the browser's end went): the request failed.
            if (!ReadIdbItems(reader, &items) || !reader.AtEnd() || items.empty())
              items = {IdbItem::Number(kIdbFailed), IdbItem::Text("UnknownError"),
                       IdbItem::Text("The connection to the database was lost.")};
            v8::TryCatch try_catch(isolate);
            v8::Local<v8::Value> argv[] = {FromItem(isolate, IdbItem::List(std::move(items)))};
            v8::Local<v8::Value> after;
            if (!answer->Get(isolate)->Call(context, v8::Undefined(isolate), 1, argv).ToLocal(&after)) after.Clear();
            isolate->PerformMicrotaskCheckpoint();
            if (!after.IsEmpty() && after->IsFunction()) {
              std::ignore = after.As<v8::Function>()->Call(context, v8::Undefined(isolate), 0, nullptr);
              isolate->PerformMicrotaskCheckpoint();
            }
          },
          isolate, answer, held));
  info.GetReturnValue().Set(sent);
}

// idbSerialize(value) -> an ArrayBuffer of its serialised form; throws what cloning throws.
void IdbSerialize(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  std::string bytes;
  if (!SerializePageValue(isolate->GetCurrentContext(), info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>(),
                          &bytes))
    return;
  info.GetReturnValue().Set(FromItem(isolate, IdbItem::Bytes(std::move(bytes))));
}

// idbDeserialize(buffer) -> the value; throws for bytes that are none.
void IdbDeserialize(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  IdbItem item;
  if (info.Length() < 1 || !ToItem(isolate->GetCurrentContext(), info[0], kMaxIdbItemDepth, &item) ||
      item.kind != IdbItem::kBytes) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "The stored value is malformed.")));
    return;
  }
  v8::Local<v8::Value> value;
  if (DeserializePageValue(isolate->GetCurrentContext(), item.bytes).ToLocal(&value)) info.GetReturnValue().Set(value);
}

}  // namespace

void AddPageIndexedDbNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"idbAvailable", IdbAvailable}, {"idbListen", IdbListen},           {"idbRequest", IdbRequest},
      {"idbSerialize", IdbSerialize}, {"idbDeserialize", IdbDeserialize},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine

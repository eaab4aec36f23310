// The natives of the page's event sources: a reader per source's stream, kept by the frame for its
// document (its own connection's bytes come through the page's fetch path, read here in pieces).
#include <string>
#include <string_view>
#include <vector>

#include "engine/renderer/event_stream.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

int32_t IdArg(const Info& info) {
  if (info.Length() < 1 || !info[0]->IsInt32()) return 0;
  return info[0].As<v8::Int32>()->Value();
}

}  // namespace

v8::MaybeLocal<v8::Array> EventStreamItemsToScript(v8::Isolate* isolate, const EventStreamReader& reader,
                                                   const std::vector<EventStreamItem>& items) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> out = v8::Array::New(isolate, static_cast<int>(items.size() + 1));
  if (out->Set(context, 0, PageText(isolate, reader.last_event_id())).IsNothing()) return {};
  for (size_t i = 0; i < items.size(); ++i) {
    const EventStreamItem& item = items[i];
    v8::Local<v8::Array> entry;
    if (item.kind == EventStreamItem::kRetry) {
      v8::Local<v8::Value> fields[] = {v8::Number::New(isolate, static_cast<double>(item.retry_ms))};
      entry = v8::Array::New(isolate, fields, 1);
    } else {
      v8::Local<v8::Value> fields[] = {PageText(isolate, item.type), PageText(isolate, item.data),
                                       PageText(isolate, item.last_event_id)};
      entry = v8::Array::New(isolate, fields, 3);
    }
    if (out->Set(context, static_cast<uint32_t>(i + 1), entry).IsNothing()) return {};
  }
  return out;
}

struct PageEventSourceNatives {
  static RenderFrame* Frame(const Info& info) { return RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext()); }
  static EventStreamReader* Reader(const Info& info) {
    RenderFrame* frame = Frame(info);
    if (!frame) return nullptr;
    auto found = frame->event_streams_.find(IdArg(info));
    return found == frame->event_streams_.end() ? nullptr : &found->second;
  }

  // eventStreamOpen() -> the reader's id.
  static void Open(const Info& info) {
    RenderFrame* frame = Frame(info);
    if (!frame) return;
    const int32_t id = frame->next_event_stream_id_++;
    frame->event_streams_.try_emplace(id);
    info.GetReturnValue().Set(id);
  }
  // eventStreamRead(id, bytes) -> [last event id, item...], each item [type, data, last event id]
  // for an event or [milliseconds] for a retry field; null once the stream holds too much unfinished.
  static void Read(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    EventStreamReader* reader = Reader(info);
    if (!reader || info.Length() < 2 || !info[1]->IsArrayBufferView()) return;
    v8::Local<v8::ArrayBufferView> view = info[1].As<v8::ArrayBufferView>();
    std::string bytes(view->ByteLength(), '\0');
    view->CopyContents(bytes.data(), bytes.size());
    std::vector<EventStreamItem> items;
    if (!reader->Read(bytes, &items)) {
      info.GetReturnValue().SetNull();
      return;
    }
    v8::Local<v8::Array> out;
    if (EventStreamItemsToScript(isolate, *reader, items).ToLocal(&out)) info.GetReturnValue().Set(out);
  }
  // eventStreamRestart(id) -> the last event id, for the new connection's request.
  static void Restart(const Info& info) {
    EventStreamReader* reader = Reader(info);
    if (!reader) return;
    reader->Restart();
    info.GetReturnValue().Set(PageText(info.GetIsolate(), reader->last_event_id()));
  }
  static void Close(const Info& info) {
    if (RenderFrame* frame = Frame(info)) frame->event_streams_.erase(IdArg(info));
  }
};

void AddPageEventSourceNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"eventStreamOpen", PageEventSourceNatives::Open},
      {"eventStreamRead", PageEventSourceNatives::Read},
      {"eventStreamRestart", PageEventSourceNatives::Restart},
      {"eventStreamClose", PageEventSourceNatives::Close},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine

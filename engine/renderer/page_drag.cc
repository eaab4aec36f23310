// Drags of other programs over the page: the browser's drag events as the DOM's dragenter,
// dragover, dragleave and drop (DragEvents with a dataTransfer, _page_drag.js) at the focused
// element, else the body: pages are not laid out, so no element is under the pointer. The
// files of a drop are read through the browser, which lets the document read those and no others.
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/common/frame_channel.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

constexpr const char* kEventNames[] = {"dragenter", "dragover", "dragleave", "drop"};
constexpr const char* kOperationNames[] = {"none", "copy", "move", "link"};

struct DroppedFile {
  std::string name, type;
  uint64_t size = 0, last_modified = 0;
};

void Put(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
         v8::Local<v8::Value> value) {
  std::ignore = object->Set(context, PageText(context->GetIsolate(), name), value);
}

v8::Local<v8::Array> StringArray(v8::Local<v8::Context> context, const std::vector<std::string>& strings) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(strings.size()));
  for (size_t i = 0; i < strings.size(); ++i)
    std::ignore = array->Set(context, static_cast<uint32_t>(i), PageText(isolate, strings[i]));
  return array;
}

}  // namespace

struct PageDragNatives {
  // readDroppedFile(drop, index) -> {status, bytes: ArrayBuffer}: the browser's answer
  // (DroppedFileRead), the bytes when read.
  static void NReadDroppedFile(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (!frame || info.Length() < 2 || !info[0]->IsNumber() || !info[1]->IsNumber()) return;
    const double drop = info[0].As<v8::Number>()->Value();
    const double index = info[1].As<v8::Number>()->Value();
    if (!(drop >= 0 && drop < 9007199254740992.0) || !(index >= 0 && index <= 4294967295.0)) return;
    PayloadWriter request;
    request.U64(static_cast<uint64_t>(drop)).U32(static_cast<uint32_t>(index));
    const std::string reply = frame->host_.CallSync(kReadDroppedFileMethod, std::move(request));
    PayloadReader reader(reply);
    int32_t status = static_cast<int32_t>(DroppedFileRead::kUnreadable);
    std::string bytes;
    // A closed channel answers empty: the file cannot be read.
    if (reply.empty() || !reader.I32(&status) || !reader.String(&bytes) || !reader.AtEnd()) {
      status = static_cast<int32_t>(DroppedFileRead::kUnreadable);
      bytes.clear();
    }
    v8::Local<v8::Object> result = v8::Object::New(isolate);
    Put(context, result, "status", v8::Integer::New(isolate, status));
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, bytes.size());
    if (!bytes.empty()) memcpy(buffer->Data(), bytes.data(), bytes.size());
    Put(context, result, "bytes", buffer);
    info.GetReturnValue().Set(result);
  }
};

void AddPageDragNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> function;
  if (v8::Function::New(context, PageDragNatives::NReadDroppedFile, v8::Local<v8::Value>(), 2,
                        v8::ConstructorBehavior::kThrow)
          .ToLocal(&function))
    std::ignore = natives->Set(context, PageText(isolate, "readDroppedFile"), function);
}

bool RenderFrame::OnDragMessage(PayloadReader& payload, ChannelResponder& responder) {
  int32_t kind = 0, x = 0, y = 0, proposed = 0;
  uint32_t type_count = 0;
  if (!payload.I32(&kind) || !payload.I32(&x) || !payload.I32(&y) || !payload.I32(&proposed) ||
      !payload.U32(&type_count) || kind < 0 || kind > kMaxDragEventKind || proposed < 0 ||
      proposed > kMaxDragOperation || type_count > kMaxDragTypes)
    return false;
  std::vector<std::string> types(type_count);
  for (std::string& type : types)
    if (!payload.String(&type)) return false;
  std::vector<std::string> uris;
  std::vector<DroppedFile> files;
  uint64_t drop = 0;
  if (static_cast<DragEventKind>(kind) == DragEventKind::kDrop) {
    uint32_t uri_count = 0, file_count = 0;
    if (!payload.U32(&uri_count) || uri_count > kMaxDragUris) return false;
    uris.resize(uri_count);
    for (std::string& uri : uris)
      if (!payload.String(&uri)) return false;
    if (!payload.U64(&drop) || !payload.U32(&file_count) || file_count > kMaxDragUris) return false;
    files.resize(file_count);
    for (DroppedFile& file : files)
      if (!payload.String(&file.name) || !payload.U64(&file.size) || !payload.U64(&file.last_modified) ||
          !payload.String(&file.type))
        return false;
  }
  if (!payload.AtEnd()) return false;

  bool prevented = false;
  int32_t effect = 0;
  if (document()) {
    const std::string type = kEventNames[kind];
    // The element laid out under the pointer (the focused one, else the body, before a layout);
    // a leave comes from no point.
    const DomNode* under = static_cast<DragEventKind>(kind) == DragEventKind::kLeave
                               ? nullptr
                               : ElementAtViewPoint(float(x), float(y), nullptr, nullptr);
    const DomNode* target = under ? under : focused_ ? focused_ : document()->body();
    InEachWorld([&](int world_id, v8::Local<v8::Context> context) {
      if (!document_) return false;
      v8::Local<v8::Object> init = v8::Object::New(isolate_);
      Put(context, init, "bubbles", v8::True(isolate_));
      // Every drag event but dragleave may be cancelled.
      Put(context, init, "cancelable", v8::Boolean::New(isolate_, type != "dragleave"));
      Put(context, init, "composed", v8::True(isolate_));
      Put(context, init, "view", context->Global());
      for (const char* name : {"clientX", "pageX", "x", "offsetX"}) Put(context, init, name, v8::Integer::New(isolate_, x));
      for (const char* name : {"clientY", "pageY", "y", "offsetY"}) Put(context, init, name, v8::Integer::New(isolate_, y));
      // What the drag carries, for the dataTransfer the event gets.
      v8::Local<v8::Object> drag = v8::Object::New(isolate_);
      Put(context, drag, "types", StringArray(context, types));
      Put(context, drag, "uris", StringArray(context, uris));
      // The data may be read at the drop only; during the drag only its types show.
      Put(context, drag, "readable", v8::Boolean::New(isolate_, type == "drop"));
      Put(context, drag, "dropEffect", PageText(isolate_, type == "dragleave" ? "none" : kOperationNames[proposed]));
      Put(context, drag, "drop", v8::Number::New(isolate_, static_cast<double>(drop)));
      v8::Local<v8::Array> list = v8::Array::New(isolate_, static_cast<int>(files.size()));
      for (size_t i = 0; i < files.size(); ++i) {
        v8::Local<v8::Object> file = v8::Object::New(isolate_);
        Put(context, file, "name", PageText(isolate_, files[i].name));
        Put(context, file, "type", PageText(isolate_, files[i].type));
        Put(context, file, "size", v8::Number::New(isolate_, static_cast<double>(files[i].size)));
        Put(context, file, "lastModified", v8::Number::New(isolate_, static_cast<double>(files[i].last_modified)));
        std::ignore = list->Set(context, static_cast<uint32_t>(i), file);
      }
      Put(context, drag, "files", list);
      Put(context, init, "drag", drag);
      v8::Local<v8::Object> event;
      if (!PagePlatform::Fire(context, WrapNode(context, world_id, target ? target : document_->root()), type,
                              "DragEvent", init)
               .ToLocal(&event))
        return true;
      v8::Local<v8::Value> flag, transfer, chosen;
      const bool cancelled =
          event->Get(context, PageText(isolate_, "defaultPrevented")).ToLocal(&flag) && flag->IsTrue();
      if (!cancelled) return true;
      prevented = true;
      // The effect the page chose (dataTransfer.dropEffect), in the world that prevented.
      if (event->Get(context, PageText(isolate_, "dataTransfer")).ToLocal(&transfer) && transfer->IsObject() &&
          transfer.As<v8::Object>()->Get(context, PageText(isolate_, "dropEffect")).ToLocal(&chosen)) {
        const v8::String::Utf8Value utf8(isolate_, chosen);
        const std::string name = *utf8 ? std::string(*utf8, utf8.length()) : std::string();
        for (int32_t i = 0; i <= kMaxDragOperation; ++i)
          if (name == kOperationNames[i]) effect = i;
      }
      return true;
    });
  }
  if (responder.expects_reply()) {
    PayloadWriter reply;
    reply.Bool(prevented).I32(prevented ? effect : 0);
    responder.Reply(reply.TakeBytes());
  }
  return true;
}

}  // namespace engine

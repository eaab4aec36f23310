// Drags of other programs over the page: the browser's drag events as the DOM's dragenter,
// dragover, dragleave and drop (DragEvents with a dataTransfer, _page_drag.js) at the element laid
// out under the pointer (before a layout, the focused element, else the body), down through the
// page's frames by the pointer as the mouse's records go. As the pointer crosses from one element
// to another the new one hears dragenter and then the old one dragleave, each naming the other as
// its related target. The files of a drop are read through the browser, which lets the document
// read those and no others.
#include <cstring>
#include <map>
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

// What one drag record carries, as the browser sent it.
struct DragPayload {
  struct DroppedFile {
    std::string name, type;
    uint64_t size = 0, last_modified = 0;
  };
  DragEventKind kind = DragEventKind::kEnter;
  int32_t proposed = 0;
  std::vector<std::string> types, uris;
  std::vector<DroppedFile> files;
  uint64_t drop = 0;
};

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
    // The browser holds the files by the frame it sent the drop to (the focused one); the frame
    // the drop landed in reads through that one, and a frame inside the page only its own drops.
    RenderFrame* holder = frame->parent_ ? nullptr : frame;
    if (auto landed = frame->landed_drops_.find(static_cast<uint64_t>(drop)); landed != frame->landed_drops_.end())
      holder = landed->second.get();
    std::string reply;
    if (holder) {
      PayloadWriter request;
      request.U64(static_cast<uint64_t>(drop)).U32(static_cast<uint32_t>(index));
      reply = holder->host_.CallSync(kReadDroppedFileMethod, std::move(request));
    }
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
  DragPayload drag;
  drag.kind = static_cast<DragEventKind>(kind);
  drag.proposed = proposed;
  drag.types.resize(type_count);
  for (std::string& type : drag.types)
    if (!payload.String(&type)) return false;
  if (drag.kind == DragEventKind::kDrop) {
    uint32_t uri_count = 0, file_count = 0;
    if (!payload.U32(&uri_count) || uri_count > kMaxDragUris) return false;
    drag.uris.resize(uri_count);
    for (std::string& uri : drag.uris)
      if (!payload.String(&uri)) return false;
    if (!payload.U64(&drag.drop) || !payload.U32(&file_count) || file_count > kMaxDragUris) return false;
    drag.files.resize(file_count);
    for (DragPayload::DroppedFile& file : drag.files)
      if (!payload.String(&file.name) || !payload.U64(&file.size) || !payload.U64(&file.last_modified) ||
          !payload.String(&file.type))
        return false;
  }
  if (!payload.AtEnd()) return false;

  int32_t effect = 0;
  // The page's frames share the drag: over a view with a size it finds its frame from the top, by
  // what lies under it; with none (nothing is laid out) it stays where the browser sent it.
  RenderFrame* root = top();
  if (root->view_geometry().width <= 0 || root->view_geometry().height <= 0) root = this;
  const bool prevented = root->DispatchDrag(drag, float(x), float(y), weak_factory_.GetWeakReference(), &effect);
  if (responder.expects_reply()) {
    PayloadWriter reply;
    reply.Bool(prevented).I32(prevented ? effect : 0);
    responder.Reply(reply.TakeBytes());
  }
  return true;
}

bool RenderFrame::DispatchDrag(const DragPayload& drag, float x, float y,
                               const base::WeakReference<RenderFrame>& receiver, int32_t* effect) {
  if (!document_) return false;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (drag.kind == DragEventKind::kLeave) {
    DragLeftFrame(drag);
    return false;
  }
  // A drag that comes into the view starts afresh.
  if (drag.kind == DragEventKind::kEnter) {
    if (RenderFrame* was = drag_child_.get()) {
      drag_child_ = {};
      was->drag_target_ = nullptr;
    }
    drag_target_ = nullptr;
  }
  const DomNode* under = ElementAtViewPoint(x, y, nullptr, nullptr);
  if (!weak || !document_) return false;
  float child_x = 0, child_y = 0;
  RenderFrame* over = under ? ChildFrameAtViewPoint(under, x, y, &child_x, &child_y) : nullptr;
  base::WeakReference<RenderFrame> child = over ? over->weak_factory_.GetWeakReference() : base::WeakReference<RenderFrame>();
  // The frame the pointer was over before hears that the drag left it.
  if (RenderFrame* was = drag_child_.get(); was && was != over) {
    drag_child_ = {};
    was->DragLeftFrame(drag);
    if (!weak || !document_) return false;
  }
  const DomNode* target = under ? under : focused_ ? focused_ : document_->body();
  if (!target) target = document_->root();
  const DomNode* root = document_->root();
  bool entered = false;
  if (drag_target_ != target) {
    // The element the pointer came to hears it first, then the one it left (kept where ForgetNode
    // clears what a listener's removal frees).
    drag_left_ = drag_target_ && drag_target_->ComposedRoot() == root ? drag_target_ : nullptr;
    drag_target_ = target;
    entered = FireDragEvent(drag, "dragenter", target, drag_left_, x, y, effect);
    if (!weak || !document_) return false;
    if (const DomNode* left = drag_left_) {
      drag_left_ = nullptr;
      FireDragEvent(drag, "dragleave", left, drag_target_, x, y, nullptr);
      if (!weak || !document_) return false;
    }
  }
  root = document_->root();
  // Over an iframe's document the drag is that frame's, at its point in its viewport.
  if (RenderFrame* frame = child.get(); frame && frame->document_ && drag_target_ == under) {
    drag_child_ = child;
    if (drag.kind == DragEventKind::kEnter) frame->drag_target_ = nullptr;
    const bool prevented = frame->DispatchDrag(drag, child_x, child_y, receiver, effect);
    // A drop ends the drag here too.
    if (weak && drag.kind == DragEventKind::kDrop) {
      drag_target_ = nullptr;
      drag_child_ = {};
    }
    return prevented;
  }
  if (drag.kind == DragEventKind::kEnter) return entered;
  const DomNode* at = drag_target_ && drag_target_->ComposedRoot() == root ? drag_target_ : nullptr;
  if (drag.kind == DragEventKind::kDrop) {
    // What the drop holds may be read here, through the frame the browser sent it to.
    if (RenderFrame* holder = receiver.get(); holder && holder != this) {
      if (landed_drops_.size() >= kMaxRememberedDrops) landed_drops_.erase(landed_drops_.begin());
      landed_drops_[drag.drop] = receiver;
    }
    // The drag ends with its drop: what it was over hears no leave.
    drag_target_ = nullptr;
    if (!at) at = document_->body() ? document_->body() : root;
    return FireDragEvent(drag, "drop", at, nullptr, x, y, effect);
  }
  return at && FireDragEvent(drag, "dragover", at, nullptr, x, y, effect);
}

void RenderFrame::DragLeftFrame(const DragPayload& drag) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (RenderFrame* child = drag_child_.get()) {
    drag_child_ = {};
    child->DragLeftFrame(drag);
    if (!weak) return;
  }
  const DomNode* left = drag_target_;
  drag_target_ = nullptr;
  if (left && document_ && left->ComposedRoot() == document_->root())
    FireDragEvent(drag, "dragleave", left, nullptr, 0, 0, nullptr);
}

bool RenderFrame::FireDragEvent(const DragPayload& drag, const std::string& type, const DomNode* target,
                                const DomNode* related, float x, float y, int32_t* effect) {
  bool prevented = false;
  if (!document_) return false;
  const DomNode* root = document_->root();
  // A leave comes from no point.
  const int32_t px = type == "dragleave" ? 0 : int32_t(x), py = type == "dragleave" ? 0 : int32_t(y);
  InEachWorld([&](int world_id, v8::Local<v8::Context> context) {
    if (!document_ || !target || target->ComposedRoot() != document_->root()) return false;
    v8::Local<v8::Object> init = v8::Object::New(isolate_);
    Put(context, init, "bubbles", v8::True(isolate_));
    // Every drag event but dragleave may be cancelled.
    Put(context, init, "cancelable", v8::Boolean::New(isolate_, type != "dragleave"));
    Put(context, init, "composed", v8::True(isolate_));
    Put(context, init, "view", context->Global());
    for (const char* name : {"clientX", "pageX", "x", "offsetX"}) Put(context, init, name, v8::Integer::New(isolate_, px));
    for (const char* name : {"clientY", "pageY", "y", "offsetY"}) Put(context, init, name, v8::Integer::New(isolate_, py));
    if (related && related->ComposedRoot() == root)
      Put(context, init, "relatedTarget", WrapNode(context, world_id, related));
    // What the drag carries, for the dataTransfer the event gets.
    v8::Local<v8::Object> carried = v8::Object::New(isolate_);
    Put(context, carried, "types", StringArray(context, drag.types));
    Put(context, carried, "uris", StringArray(context, drag.uris));
    // The data may be read at the drop only; during the drag only its types show.
    Put(context, carried, "readable", v8::Boolean::New(isolate_, type == "drop"));
    Put(context, carried, "dropEffect",
        PageText(isolate_, type == "dragleave" ? "none" : kOperationNames[drag.proposed]));
    Put(context, carried, "drop", v8::Number::New(isolate_, static_cast<double>(drag.drop)));
    v8::Local<v8::Array> list = v8::Array::New(isolate_, static_cast<int>(drag.files.size()));
    for (size_t i = 0; i < drag.files.size(); ++i) {
      v8::Local<v8::Object> file = v8::Object::New(isolate_);
      Put(context, file, "name", PageText(isolate_, drag.files[i].name));
      Put(context, file, "type", PageText(isolate_, drag.files[i].type));
      Put(context, file, "size", v8::Number::New(isolate_, static_cast<double>(drag.files[i].size)));
      Put(context, file, "lastModified", v8::Number::New(isolate_, static_cast<double>(drag.files[i].last_modified)));
      std::ignore = list->Set(context, static_cast<uint32_t>(i), file);
    }
    Put(context, carried, "files", list);
    Put(context, init, "drag", carried);
    v8::Local<v8::Object> event;
    if (!PagePlatform::Fire(context, WrapNode(context, world_id, target), type, "DragEvent", init).ToLocal(&event))
      return true;
    v8::Local<v8::Value> flag, transfer, chosen;
    const bool cancelled = event->Get(context, PageText(isolate_, "defaultPrevented")).ToLocal(&flag) && flag->IsTrue();
    if (!cancelled) return true;
    prevented = true;
    // The effect the page chose (dataTransfer.dropEffect), in the world that prevented.
    if (effect && event->Get(context, PageText(isolate_, "dataTransfer")).ToLocal(&transfer) && transfer->IsObject() &&
        transfer.As<v8::Object>()->Get(context, PageText(isolate_, "dropEffect")).ToLocal(&chosen)) {
      const v8::String::Utf8Value utf8(isolate_, chosen);
      const std::string name = *utf8 ? std::string(*utf8, utf8.length()) : std::string();
      for (int32_t i = 0; i <= kMaxDragOperation; ++i)
        if (name == kOperationNames[i]) *effect = i;
    }
    return true;
  });
  return prevented;
}

}  // namespace engine

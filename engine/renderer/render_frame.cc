/*
 * Carries a frame's document through its life in the renderer: the browser's commit tears down the
 * old document, makes an empty one and its main world, reads the HTML, runs scripts and child
 * frames in tree order, then raises DOMContentLoaded and load. Script objects find their frame by
 * id through a process-wide map, so a stale wrapper or context finds nothing. Calls that run
 * script may destroy the frame or commit another document, hence the weak references and
 * commit_count_ comparisons after them. Timers, ports, blobs and fullscreen state hang on the same
 * frame and its per-world contexts.
 */
#include "engine/renderer/render_frame.h"

#include "engine/renderer/codecs/script_codecs.h"
#include "engine/renderer/frame_inspector.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/browser/engine_receivers.h"
#include "engine/browser/network_hints.h"
#include "engine/common/css_color.h"
#include "engine/main/engine_client.h"
#include "engine/common/pipe_watcher.h"
#include "engine/renderer/console_text.h"
#include "engine/renderer/content_policy.h"
#include "engine/renderer/memory_cache.h"
#include "engine/renderer/page_blob_urls.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/page_media.h"
#include "engine/renderer/page_transfer.h"
#include "engine/renderer/script_engine.h"
#include "engine/renderer/page_workers.h"
#include "engine/renderer/worker.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"

namespace engine {

// page_paint.cc: a frame that goes is no longer asked to paint.
void ForgetPaintedFrame(RenderFrame* frame);

namespace {

// How far apart a throttled page's timer wake-ups are.
constexpr base::TimeDelta kThrottledWakeInterval = base::TimeDelta::FromSeconds(1);

// Embedder data of a frame's contexts: the frame's id in this process and the world's id.
constexpr int kFrameIdSlot = 4;
constexpr int kWorldIdSlot = 5;

// The live frames of this process by id: Init adds a frame and the destructor removes it. Ids come
// from a counter and are not handed out twice, so an id kept in a context or a wrapper names the
// same frame or none. The map is allocated once and not freed, so no static destructor runs at
// exit.
std::map<uint64_t, RenderFrame*>& FramesById() {
  static auto* frames = new std::map<uint64_t, RenderFrame*>();
  return *frames;
}
uint64_t g_next_frame_id = 1;

// Gives an empty string for an empty handle and for a value whose conversion fails. The text is
// copied with its length, so embedded NULs survive. For an object the conversion may run the
// page's own toString.
std::string ToUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return std::string();
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

RenderFrame* FrameById(uint64_t id) {
  auto it = FramesById().find(id);
  return it == FramesById().end() ? nullptr : it->second;
}

// The frame is the one whose context the running native function belongs to, not the one of its
// receiver or its caller: setTimeout taken from a child window sets a timer of the child. Null
// once that context was released.
RenderFrame* CallingFrame(const v8::FunctionCallbackInfo<v8::Value>& info, int* world_id) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (world_id) *world_id = RenderFrame::WorldIdOf(context);
  return RenderFrame::ForContext(context);
}

// The engine's wrappers carry three internal fields: their kind's tag, the native object (null
// once its context was released) and the id of the frame that keeps it.
constexpr int kWrapperFieldCount = 3;
// What identifies a kind is the address of its byte, not the letter: HasTag compares pointers. The
// alignment is needed because V8 accepts only pointers with a clear lowest bit in aligned-pointer
// fields.
alignas(8) const char kElementTag = 'e';
alignas(8) const char kBlobTag = 'b';
alignas(8) const char kPortTag = 'p';

// The field count is compared before field 0 is read, since V8 does not allow reading an internal
// field that an object lacks. A plain page object has none and fails at the count.
bool HasTag(v8::Local<v8::Value> value, const char* tag) {
  if (value.IsEmpty() || !value->IsObject()) return false;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  return object->InternalFieldCount() == kWrapperFieldCount && object->GetAlignedPointerFromInternalField(0) == tag;
}

// Null both for a value of another kind and for a wrapper whose native object was taken away when
// its context was released or its port detached. Callers cannot tell the two apart and treat both
// as not theirs.
void* NativeOf(v8::Local<v8::Value> value, const char* tag) {
  if (!HasTag(value, tag)) return nullptr;
  return value.As<v8::Object>()->GetAlignedPointerFromInternalField(1);
}

RenderFrame* KeeperOf(v8::Local<v8::Value> value);

// The frame id goes into the wrapper as a Number, since field 2 is read back as a script value by
// KeeperOf. A double holds whole numbers exactly up to 2^53, far more than a counter of frames
// reaches.
void SetWrapperFields(v8::Local<v8::Object> wrapper, const char* tag, void* native, uint64_t frame_id) {
  wrapper->SetAlignedPointerInInternalField(0, const_cast<char*>(tag));
  wrapper->SetAlignedPointerInInternalField(1, native);
  wrapper->SetInternalField(2, v8::Number::New(wrapper->GetIsolate(), static_cast<double>(frame_id)));
}

const DomNode* NodeOf(v8::Local<v8::Value> receiver) {
  return static_cast<const DomNode*>(NativeOf(receiver, &kElementTag));
}

// ---- console, timers, events ----

void ConsoleMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = CallingFrame(info, nullptr);
  if (!frame) return;
  v8::Isolate* isolate = info.GetIsolate();
  const std::string message = ConsoleMessageText(info);
  // The line is the page's: the console's own methods in the platform script (console.assert and
  // its kin) are passed over.
  uint32_t line = 0;
  std::string source;
  // Up to four stack frames are looked at. For console.assert the topmost is the platform script
  // and is skipped, so the page's call below it gives the line. When the last captured frame is
  // the platform script's too, that one is used rather than none.
  v8::Local<v8::StackTrace> trace = v8::StackTrace::CurrentStackTrace(isolate, 4);
  for (int i = 0; i < trace->GetFrameCount(); ++i) {
    v8::Local<v8::StackFrame> frame_at = trace->GetFrame(isolate, i);
    std::string name = ToUtf8(isolate, frame_at->GetScriptName());
    if (name == kPlatformScriptName && i + 1 < trace->GetFrameCount()) continue;
    line = static_cast<uint32_t>(std::max(0, frame_at->GetLineNumber()));
    source = std::move(name);
    break;
  }
  // Data: [level, the script engine's own method of that name (or undefined)].
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> data = info.Data().As<v8::Array>();
  v8::Local<v8::Value> level_value, builtin;
  const int32_t level = data->Get(context, 0).ToLocal(&level_value) ? level_value->Int32Value(context).FromMaybe(1) : 1;
  frame->AddConsoleMessage(static_cast<ConsoleLevel>(level), message, line, source);
  // The engine's own console tells the frame's inspector sessions (and prints nothing itself).
  if (data->Get(context, 1).ToLocal(&builtin) && builtin->IsFunction()) {
    std::vector<v8::Local<v8::Value>> arguments;
    for (int i = 0; i < info.Length(); ++i) arguments.push_back(info[i]);
    // What the built-in method throws is swallowed here, so that it does not reach the page's
    // script out of a console call.
    v8::TryCatch ignored(isolate);
    std::ignore = builtin.As<v8::Function>()->Call(context, info.This(), static_cast<int>(arguments.size()),
                                                   arguments.data());
  }
}

// setTimeout(handler, delay, ...arguments): the arguments go to the handler when it runs. A handler
// that is no function is code, run as the window's eval runs it when the timer fires (so a world
// that allows no code from strings runs none of it).
void SetTimerMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = CallingFrame(info, nullptr);
  if (!frame) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const int64_t delay = info.Length() > 1 ? info[1]->IntegerValue(context).FromMaybe(0) : 0;
  const bool repeat = info.Data()->IsTrue();
  v8::Local<v8::Function> callback;
  std::vector<v8::Local<v8::Value>> arguments;
  if (info.Length() > 0 && info[0]->IsFunction()) {
    callback = info[0].As<v8::Function>();
    // The handler's arguments start at index 2: setTimeout(f, -5, 'a') keeps 'a' for the call and
    // ends with a delay of 0, since the negative value is raised to 0 where SetTimer is called
    // below.
    for (int i = 2; i < info.Length(); ++i) arguments.push_back(info[i]);
  } else {
    v8::Local<v8::Value> eval;
    v8::Local<v8::String> code;
    if (!context->Global()->Get(context, PageText(isolate, "eval")).ToLocal(&eval) || !eval->IsFunction()) return;
    // The code's text is made now and not when the timer fires, so an object passed as code has
    // its toString run once, here, even for an interval. A toString that throws leaves its
    // exception to the caller and no timer is set.
    if (!(info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>())->ToString(context).ToLocal(&code))
      return;
    callback = eval.As<v8::Function>();
    arguments.push_back(code);
  }
  info.GetReturnValue().Set(frame->SetTimer(context, callback, std::max<int64_t>(0, delay), repeat, arguments));
}

// Serves clearTimeout and clearInterval alike, since both kinds of timer live in timers_ and share
// its ids. An id that is not there any more is ignored.
void ClearTimerMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = CallingFrame(info, nullptr);
  if (!frame || info.Length() < 1) return;
  frame->ClearTimer(info[0]->Int32Value(info.GetIsolate()->GetCurrentContext()).FromMaybe(0));
}

// ---- Blob and MessageChannel ----

void BlobSize(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // A receiver that is no live blob, including one whose frame has released its contexts, reads as
  // undefined here rather than throwing.
  if (auto* data = static_cast<const BlobData*>(NativeOf(info.This(), &kBlobTag)))
    info.GetReturnValue().Set(static_cast<double>(data->bytes.size()));
}
void BlobType(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (auto* data = static_cast<const BlobData*>(NativeOf(info.This(), &kBlobTag)))
    info.GetReturnValue().Set(PageText(info.GetIsolate(), data->type));
}

// blob.text() and blob.arrayBuffer(): promises of its bytes as text (UTF-8) or a copy.
void BlobRead(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  // The promise is handed back before the receiver is checked, so a wrong receiver shows up as a
  // rejected promise and not as an exception thrown from the call.
  info.GetReturnValue().Set(resolver->GetPromise());
  const auto* data = static_cast<const BlobData*>(NativeOf(info.This(), &kBlobTag));
  if (!data) {
    std::ignore = resolver->Reject(context, v8::Exception::TypeError(PageText(isolate, "Illegal invocation")));
    return;
  }
  if (info.Data()->IsTrue()) {
    std::ignore = resolver->Resolve(context, PageText(isolate, data->bytes));
    return;
  }
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, data->bytes.size());
  // An empty blob is left out because its buffer's Data() may be null, which memcpy must not be
  // given even for a length of 0.
  if (!data->bytes.empty()) memcpy(buffer->Data(), data->bytes.data(), data->bytes.size());
  std::ignore = resolver->Resolve(context, buffer);
}

// new Blob(parts, {type}): the parts' bytes joined (buffers and views as they are, blobs'
// bytes, anything else as its text in UTF-8); a type with characters outside U+0020 to
// U+007E is dropped, any other is kept in lower case.
void BlobConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  RenderFrame* frame = CallingFrame(info, nullptr);
  if (!frame) return;
  if (!info.IsConstructCall()) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "Blob must be called with new")));
    return;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  auto data = std::make_shared<BlobData>();
  if (info.Length() > 0 && info[0]->IsArray()) {
    v8::Local<v8::Array> parts = info[0].As<v8::Array>();
    // Length() is asked again on every round: a getter or a toString of one part is page code and
    // may shorten or extend the array.
    for (uint32_t i = 0; i < parts->Length(); ++i) {
      v8::Local<v8::Value> part;
      // Reading a part can throw in the page's code, as can making its text below. Returning
      // leaves that exception to the caller, and no blob is made from the parts read so far.
      if (!parts->Get(context, i).ToLocal(&part)) return;
      if (const auto* other = static_cast<const BlobData*>(NativeOf(part, &kBlobTag))) {
        data->bytes += other->bytes;
        continue;
      }
      if (part->IsArrayBuffer()) {
        v8::Local<v8::ArrayBuffer> buffer = part.As<v8::ArrayBuffer>();
        data->bytes.append(static_cast<const char*>(buffer->Data()), buffer->ByteLength());
        continue;
      }
      if (part->IsArrayBufferView()) {
        v8::Local<v8::ArrayBufferView> view = part.As<v8::ArrayBufferView>();
        std::string bytes(view->ByteLength(), '\0');
        // Copies just the window the view shows: a Uint8Array over bytes 4 to 7 of a 100 byte
        // buffer adds 4 bytes, where taking its buffer would add all 100.
        view->CopyContents(bytes.data(), bytes.size());
        data->bytes += bytes;
        continue;
      }
      v8::Local<v8::String> text;
      if (!part->ToString(context).ToLocal(&text)) return;
      data->bytes += ToUtf8(isolate, text);
    }
  }
  if (info.Length() > 1 && info[1]->IsObject()) {
    v8::Local<v8::Value> type;
    if (!info[1].As<v8::Object>()->Get(context, PageText(isolate, "type")).ToLocal(&type)) return;
    if (!type->IsUndefined()) {
      data->type = NormalizeBlobType(ToUtf8(isolate, type));
    }
  }
  // An object returned from a construct call replaces the one `new` had made, so what the page
  // gets is a wrapper of the blob template with its internal fields, not a bare object of this
  // function.
  info.GetReturnValue().Set(frame->MakeBlob(context, std::move(data)));
}

void MessageChannelConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  RenderFrame* frame = CallingFrame(info, nullptr);
  if (!frame) return;
  if (!info.IsConstructCall()) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "MessageChannel must be called with new")));
    return;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Both ends start out in the calling frame as ports of its own. Either can be transferred later,
  // its end of the pipe then moving with it while the other stays.
  auto [first, second] = MessagePortEndpoint::CreatePair();
  if (!first.is_valid()) {
    isolate->ThrowException(v8::Exception::Error(PageText(isolate, "cannot make a message channel")));
    return;
  }
  v8::Local<v8::Object> channel = v8::Object::New(isolate);
  channel->Set(context, PageText(isolate, "port1"), frame->MakePort(context, std::move(first))).Check();
  channel->Set(context, PageText(isolate, "port2"), frame->MakePort(context, std::move(second))).Check();
  info.GetReturnValue().Set(channel);
}

// Ports hold their id in this frame as the native field, shifted left once (the field takes
// only even values).
void* PortField(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id << 1)); }
// Gives 0 for what is no port and for a port that was detached or released, whose field is null;
// the callers take 0 for "no port". Port 3 is stored as 6 and comes back as 3.
uint64_t PortIdOf(v8::Local<v8::Value> value) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(NativeOf(value, &kPortTag))) >> 1;
}
// What one port message's value may hold: a pipe message's most, less room for its envelope and
// its ports' handles.
constexpr uint64_t kMaxPortMessageValueBytes = ipc::core::kMaxMessageBytes - (64u << 10);

// The port is looked up through the receiver's own fields and not through the calling context, so
// a port goes on belonging to the frame that made it whoever calls it. What can refuse the message
// (the transfer list, the count, the serialisation, the size) comes before the first detach,
// because a detached buffer or port cannot be given back to the page.
void PortPostMessage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  RenderFrame* frame = KeeperOf(info.This());
  const uint64_t id = PortIdOf(info.This());
  if (!frame || !id || info.Length() < 1) return;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The transfer list: an array, or the options' member. Checked whole before anything is written
  // or detached.
  v8::Local<v8::Value> list = info.Length() >= 2 ? info[1] : v8::Undefined(isolate).As<v8::Value>();
  if (!list->IsArray() && !TransferOfOptions(context, list, &list)) return;
  if (PostWithCanvasTransfers(context, PortPostMessage, info.This(), {info[0]}, list, "MessagePort")) return;
  if (list->IsArray() && list.As<v8::Array>()->Length() > kMaxMessagePorts) {
    // More than a message carries: refused before any port is detached.
    isolate->ThrowException(
        v8::Exception::RangeError(PageText(isolate, TooManyPortsText(list.As<v8::Array>()->Length()))));
    return;
  }
  PageTransfer transfer;
  if (!ReadPageTransfer(context, list, "'postMessage' on 'MessagePort'", info.This(), "", &transfer))
    return;
  TransferableValueMessage message;
  InitTransferableValueMessage(&message);
  // The ports the value holds are the listed ones, in the list's order. What cannot be cloned is
  // a DataCloneError; what the value's own getters threw goes on as it is.
  std::optional<std::string> refused;
  {
    v8::TryCatch try_catch(isolate);
    if (!SerializePagePortValue(context, info[0], transfer.ports, &message.message)) {
      // A termination cannot be continued from, and a thrown value that is no native error has no
      // message to take over; both are passed on. With nothing caught the method simply returns.
      if (!try_catch.HasCaught() || !try_catch.CanContinue() || !try_catch.Exception()->IsNativeError()) {
        if (try_catch.HasCaught()) try_catch.ReThrow();
        return;
      }
      v8::Local<v8::Value> why;
      if (!try_catch.Exception().As<v8::Object>()->Get(context, PageText(isolate, "message")).ToLocal(&why))
        why = try_catch.Exception();
      refused = PageUtf8(isolate, why);
    }
  }
  // The port's pipe may lead to another process: a message past what one pipe message holds is
  // refused here rather than lost on the way.
  if (!refused && message.message.encoded_message.length > kMaxPortMessageValueBytes)
    refused = "The message is " + std::to_string(message.message.encoded_message.length) +
              " bytes serialised, more than the " + std::to_string(kMaxPortMessageValueBytes) +
              " a port's message may carry.";
  // The reason was carried out of the block above in `refused`, because an exception thrown inside
  // it would be caught by that block's own TryCatch.
  if (refused) {
    ThrowPageDataCloneError(context, "Failed to execute 'postMessage' on 'MessagePort': " + *refused);
    return;
  }
  DetachPageTransfer(isolate, transfer);
  for (const v8::Global<v8::Object>& port : transfer.ports) {
    // Detaching empties the sender's wrapper at once, so a later postMessage through it finds id 0
    // and does nothing. A port that has no valid endpoint left adds nothing to the message.
    MessagePortEndpoint endpoint = DetachMessagePort(isolate, port.Get(isolate));
    if (endpoint.is_valid()) AddPortEndpoint(&message, std::move(endpoint));
  }
  frame->PostPortMessageFromScript(id, std::move(message));
}
void PortClose(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = KeeperOf(info.This());
  if (const uint64_t id = PortIdOf(info.This()); frame && id) frame->ClosePortFromScript(id);
}

// ---- window ----

void WindowCloseMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (RenderFrame* frame = CallingFrame(info, nullptr)) frame->RequestClose();
}
// The element belongs to the parent's document, so the parent wraps it, but for the caller's
// world: each world sees its own wrapper. A top frame, or one without an owner element, answers
// null.
void FrameElementGetter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  int world = 0;
  RenderFrame* frame = CallingFrame(info, &world);
  if (!frame || !frame->parent() || !frame->owner_element()) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(
      frame->parent()->WrapNode(info.GetIsolate()->GetCurrentContext(), world, frame->owner_element()));
}

// The window of `frame` in `world_id` (its context made on first use); undefined when it has none.
v8::Local<v8::Value> WindowOf(v8::Isolate* isolate, RenderFrame* frame, int world_id) {
  v8::Local<v8::Context> context = frame ? frame->ScriptContextOf(world_id) : v8::Local<v8::Context>();
  if (context.IsEmpty()) return v8::Undefined(isolate);
  return context->Global();
}
// window.length, window.parent and window.top; window[i] is the window of the i-th child frame.
void FrameCountGetter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = CallingFrame(info, nullptr);
  info.GetReturnValue().Set(static_cast<uint32_t>(frame ? frame->children().size() : 0));
}
// A top frame is its own parent, as the web platform has it, so page code that climbs
// window.parent must stop where parent equals window.
void ParentWindowGetter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  int world = 0;
  RenderFrame* frame = CallingFrame(info, &world);
  if (!frame) return;
  info.GetReturnValue().Set(WindowOf(info.GetIsolate(), frame->parent() ? frame->parent() : frame, world));
}
void TopWindowGetter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  int world = 0;
  RenderFrame* frame = CallingFrame(info, &world);
  if (!frame) return;
  info.GetReturnValue().Set(WindowOf(info.GetIsolate(), frame->top(), world));
}
// The frame is taken from the holder's creation context and not from the caller's: childWindow[0]
// read by the parent's script gives the first child of that child window. The world stays that of
// the holder's context.
void ChildWindowGetter(uint32_t index, const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context;
  if (!info.Holder()->GetCreationContext().ToLocal(&context)) return;
  RenderFrame* frame = RenderFrame::ForContext(context);
  // Not intercepted: the global's own indexed properties answer.
  if (!frame || index >= frame->children().size()) return;
  v8::Local<v8::Value> window = WindowOf(info.GetIsolate(), frame->children()[index].get(), RenderFrame::WorldIdOf(context));
  if (!window->IsUndefined()) info.GetReturnValue().Set(window);
}
// Must name the same indexes as ChildWindowGetter, or `0 in window` and window[0] would disagree.
// With two child frames 0 and 1 are reported and 2 is left to the ordinary lookup.
void ChildWindowQuery(uint32_t index, const v8::PropertyCallbackInfo<v8::Integer>& info) {
  v8::Local<v8::Context> context;
  if (!info.Holder()->GetCreationContext().ToLocal(&context)) return;
  RenderFrame* frame = RenderFrame::ForContext(context);
  if (frame && index < frame->children().size()) info.GetReturnValue().Set(v8::ReadOnly | v8::DontDelete);
}
// Lists 0 to count - 1, the indexes the query above answers for, so that Object.keys() and for-in
// over a window include its child windows.
void ChildWindowEnumerator(const v8::PropertyCallbackInfo<v8::Array>& info) {
  v8::Local<v8::Context> context;
  if (!info.Holder()->GetCreationContext().ToLocal(&context)) return;
  RenderFrame* frame = RenderFrame::ForContext(context);
  const uint32_t count = frame ? static_cast<uint32_t>(frame->children().size()) : 0;
  v8::Local<v8::Array> indices = v8::Array::New(info.GetIsolate(), static_cast<int>(count));
  for (uint32_t i = 0; i < count; ++i) indices->Set(context, i, v8::Integer::NewFromUnsigned(info.GetIsolate(), i)).Check();
  info.GetReturnValue().Set(indices);
}

v8::Local<v8::Function> NewFunction(v8::Local<v8::Context> context, v8::FunctionCallback callback,
                                    v8::Local<v8::Value> data = v8::Local<v8::Value>()) {
  return v8::Function::New(context, callback, data).ToLocalChecked();
}

void SetValue(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
              v8::Local<v8::Value> value) {
  object->Set(context, PageText(context->GetIsolate(), name), value).Check();
}

void SetGetter(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
               v8::FunctionCallback getter, v8::Local<v8::Value> data = v8::Local<v8::Value>()) {
  object->SetAccessorProperty(PageText(context->GetIsolate(), name), NewFunction(context, getter, data));
}

// The window's own members; the page platform adds the DOM and the rest.
void InstallBindings(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> global = context->Global();
  SetValue(context, global, "window", global);
  SetValue(context, global, "self", global);
  // The window is its own list of child windows.
  SetValue(context, global, "frames", global);
  SetGetter(context, global, "length", FrameCountGetter);
  SetGetter(context, global, "parent", ParentWindowGetter);
  SetGetter(context, global, "top", TopWindowGetter);

  // The engine's own console (whose messages reach the inspector) stays behind ours.
  v8::Local<v8::Value> builtin_console;
  // Read before `console` is replaced below. Each new method carries the built-in one of the same
  // name as its data, for ConsoleMethod to call on; a name the built-in console lacks gives
  // undefined, which ConsoleMethod passes over.
  if (!global->Get(context, PageText(isolate, "console")).ToLocal(&builtin_console) || !builtin_console->IsObject())
    builtin_console = v8::Local<v8::Value>();
  v8::Local<v8::Object> console = v8::Object::New(isolate);
  for (const auto& [name, level] : kConsoleMethodLevels) {
    v8::Local<v8::Value> builtin = v8::Undefined(isolate);
    if (!builtin_console.IsEmpty() &&
        !builtin_console.As<v8::Object>()->Get(context, PageText(isolate, name)).ToLocal(&builtin))
      builtin = v8::Undefined(isolate);
    v8::Local<v8::Value> data[] = {v8::Integer::New(isolate, static_cast<int>(level)), builtin};
    SetValue(context, console, name, NewFunction(context, ConsoleMethod, v8::Array::New(isolate, data, 2)));
  }
  SetValue(context, global, "console", console);

  // One callback serves both functions; its data, false or true, is what tells a single timer from
  // an interval.
  SetValue(context, global, "setTimeout", NewFunction(context, SetTimerMethod, v8::False(isolate)));
  SetValue(context, global, "setInterval", NewFunction(context, SetTimerMethod, v8::True(isolate)));
  SetValue(context, global, "clearTimeout", NewFunction(context, ClearTimerMethod));
  SetValue(context, global, "clearInterval", NewFunction(context, ClearTimerMethod));
  SetGetter(context, global, "frameElement", FrameElementGetter);
  SetValue(context, global, "close", NewFunction(context, WindowCloseMethod));
  SetValue(context, global, "postMessage", NewFunction(context, RenderFrame::WindowPostMessageMethod));

  SetValue(context, global, "Blob", NewFunction(context, BlobConstructor));
  SetValue(context, global, "MessageChannel", NewFunction(context, MessageChannelConstructor));
}

// The frame that made the wrapper, whichever context the wrapper is used in; null once that frame
// is gone, since its id has then left FramesById.
RenderFrame* KeeperOf(v8::Local<v8::Value> value) {
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Local<v8::Value> id = object->GetInternalField(2);
  return id->IsNumber() ? FrameById(static_cast<uint64_t>(id.As<v8::Number>()->Value())) : nullptr;
}

// A form's controls by index, id and name answer `in` (and its indices Object.keys()) on the
// form itself: the page platform's named lookup sits in the prototype chain, which `in` asks
// without saying for which form. Reads go on through that lookup.
thread_local bool g_in_form_query = false;
bool FormHasControl(v8::Local<v8::Object> form, v8::Local<v8::Value> key) {
  v8::Local<v8::Context> context;
  if (g_in_form_query || !form->GetCreationContext().ToLocal(&context) || !RenderFrame::ForContext(context))
    return false;
  // What the hook reads of the form can come back to these interceptors. While the flag is up they
  // answer nothing and the ordinary lookup goes on, so the query does not call itself again. It
  // must go down on every path after the call.
  g_in_form_query = true;
  v8::Local<v8::Value> argv[] = {form, key}, found;
  const bool has = PagePlatform::CallHook(context, "formHasControl", 2, argv, /*report_exception=*/false)
                       .ToLocal(&found) &&
                   found->IsTrue();
  g_in_form_query = false;
  return has;
}
void FormNamedQuery(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Integer>& info) {
  // A control's name is no enumerable property of its form's.
  if (FormHasControl(info.Holder(), name)) info.GetReturnValue().Set(v8::DontEnum);
}
void FormIndexedQuery(uint32_t index, const v8::PropertyCallbackInfo<v8::Integer>& info) {
  if (FormHasControl(info.Holder(), v8::Integer::NewFromUnsigned(info.GetIsolate(), index).As<v8::Value>()))
    info.GetReturnValue().Set(v8::ReadOnly);
}
// Asks the page platform for the number of controls and lists 0 to total - 1. When the hook fails
// or gives no unsigned number, nothing is set and the form has just its ordinary indexed
// properties.
void FormIndexedEnumerator(const v8::PropertyCallbackInfo<v8::Array>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context;
  v8::Local<v8::Value> argv[] = {info.Holder()}, count;
  if (g_in_form_query || !info.Holder()->GetCreationContext().ToLocal(&context) || !RenderFrame::ForContext(context))
    return;
  g_in_form_query = true;
  const bool counted =
      PagePlatform::CallHook(context, "formControlCount", 1, argv, /*report_exception=*/false).ToLocal(&count) &&
      count->IsUint32();
  g_in_form_query = false;
  if (!counted) return;
  const uint32_t total = count.As<v8::Uint32>()->Value();
  v8::Local<v8::Array> indices = v8::Array::New(isolate, static_cast<int>(total));
  for (uint32_t i = 0; i < total; ++i) indices->Set(context, i, v8::Integer::NewFromUnsigned(isolate, i)).Check();
  info.GetReturnValue().Set(indices);
}

}  // namespace

// One byte outside the range empties the whole type, it is not merely left out: "Text/HTML" gives
// "text/html", while "text/\thtml" gives "". Testing bytes is enough for UTF-8, as each byte of a
// non-ASCII character is above 0x7e.
std::string NormalizeBlobType(std::string type) {
  for (char& c : type) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return std::string();
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return type;
}

struct RenderFrame::World {
  v8::Global<v8::Context> context;
  // The page platform waits for the world's own first script.
  bool platform_pending = false;
};

// Members are destroyed in reverse order, so the watcher goes before the endpoint whose handle it
// watches. Keep it declared after the endpoint.
struct RenderFrame::Port {
  int world_id = 0;
  MessagePortEndpoint endpoint;
  std::unique_ptr<PipeWatcher> watcher;
  v8::Global<v8::Object> wrapper;
};

// The wrapper's native field is a bare pointer to what `data` owns. The entry must therefore stay
// until that field is nulled, which ReleaseContexts does before it clears the list.
struct RenderFrame::Blob {
  std::shared_ptr<const BlobData> data;
  v8::Global<v8::Object> wrapper;
};

// The renderer's side of the browser's "engine.Frame" interface.
class RenderFrame::FrameReceiver : public ChannelReceiver {
 public:
  explicit FrameReceiver(base::WeakReference<RenderFrame> frame) : frame_(std::move(frame)) {}
  // False is returned for a payload that does not parse to its exact end, before the frame is
  // touched. The receiver may outlive the frame: an unload is then still answered, and a
  // beforeunload question is answered with "proceed", so that the browser gets its reply. Methods
  // not known here go to the frame's OnRequestMessage.
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    if (method == kDispatchUnloadMethod) {
      if (!payload.AtEnd()) return false;
      if (RenderFrame* frame = frame_.get()) frame->DispatchUnload();
      responder.Reply(std::string());
      return true;
    }
    if (method == kDispatchBeforeUnloadMethod) {
      if (!payload.AtEnd()) return false;
      RenderFrame* frame = frame_.get();
      const bool proceed = frame ? frame->DispatchBeforeUnload() : true;
      PayloadWriter reply;
      reply.Bool(proceed);
      responder.Reply(reply.TakeBytes());
      return true;
    }
    if (method == kSetFullscreenMethod) {
      bool fullscreen = false;
      if (!payload.Bool(&fullscreen) || !payload.AtEnd()) return false;
      if (RenderFrame* frame = frame_.get()) frame->OnFullscreenChanged(fullscreen);
      return true;
    }
    if (method != kCommitNavigationMethod) {
      RenderFrame* frame = frame_.get();
      return frame ? frame->OnRequestMessage(method, payload, responder) : true;
    }
    uint32_t routing_id = 0;
    std::string url, user_agent;
    int32_t error = 0;
    bool has_body = false;
    StreamedBody body;
    PagePreferencesRecord preferences;
    int32_t entry_id = 0;
    std::string form_state;
    // The whole message is read and checked, the form state's size included, before anything in
    // the frame changes. A payload with a field missing or left over leaves the old document as it
    // was.
    if (!payload.U32(&routing_id) || !payload.String(&url) || !payload.I32(&error) || !payload.Bool(&has_body) ||
        (has_body && !body.Read(&payload)) || !payload.String(&user_agent) ||
        !ReadPagePreferences(&payload, &preferences) || !payload.I32(&entry_id) || !payload.String(&form_state) ||
        form_state.size() > kMaxFormStateBytes || !payload.AtEnd())
      return false;
    // What the going document's controls hold stays with its history entry.
    if (RenderFrame* frame = frame_.get()) frame->SaveFormState();
    if (RenderFrame* frame = frame_.get()) {
      // Set after SaveFormState has run for the going document, which still belongs to the former
      // entry. The restored state must in turn be in place before OnCommitNavigation, since the
      // load begun there can reach RestoreFormState within the same call.
      frame->history_entry_id_ = entry_id;
      frame->form_state_to_restore_ = std::move(form_state);
      frame->child_form_states_.clear();
      frame->OnCommitNavigation(routing_id, std::move(url), error, std::move(body), std::move(user_agent),
                                preferences);
    }
    return true;
  }

 private:
  base::WeakReference<RenderFrame> frame_;
};

RenderFrame::RenderFrame(v8::Isolate* isolate, uint32_t routing_id, ipc::core::IpcHandle pipe)
    : isolate_(isolate), parent_(nullptr), owner_(nullptr), routing_id_(routing_id), frame_id_(g_next_frame_id++) {
  Init(pipe);
}

RenderFrame::RenderFrame(v8::Isolate* isolate, RenderFrame* parent, const DomNode* owner, ipc::core::IpcHandle pipe)
    : isolate_(isolate), parent_(parent), owner_(owner), frame_id_(g_next_frame_id++) {
  Init(pipe);
}

// Enters the frame in FramesById first, so that lookups by id work from the start, and tells the
// client last, when the channel, the frame interface and host_ are there for OnFrameCreated to
// use. Both constructors come through here.
void RenderFrame::Init(ipc::core::IpcHandle pipe) {
  FramesById()[frame_id_] = this;
  channel_ = std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kRenderer);
  channel_->AllowCorruptionForTesting();
  interface_provider_ = InterfaceProvider(channel_.get());
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  channel_->registry().AddInterface(kFrameInterface, base::BindRepeating(
                                                         [](base::WeakReference<RenderFrame> frame) {
                                                           return std::unique_ptr<ChannelReceiver>(
                                                               new FrameReceiver(frame));
                                                         },
                                                         weak));
  FrameInspector::Attach(this);
  // An interface name without a registered receiver is offered to the observers in the order they
  // were added; the first that returns a receiver gets it, and later ones are not asked. Null when
  // none takes it or the frame has gone.
  channel_->SetFallbackBinder(base::BindRepeating(
      [](base::WeakReference<RenderFrame> frame, const std::string& name) -> std::unique_ptr<ChannelReceiver> {
        RenderFrame* self = frame.get();
        if (!self) return nullptr;
        const std::vector<RenderFrameObserver*> observers = self->observers_;
        for (RenderFrameObserver* observer : observers) {
          if (std::unique_ptr<ChannelReceiver> receiver = observer->OnInterfaceRequest(name)) return receiver;
        }
        return nullptr;
      },
      weak));
  host_ = channel_->BindRemote(kFrameHostInterface);
  EngineClientBase* client = GetEngineClient();
  if (client && client->renderer) client->renderer->OnFrameCreated(this);
}

// The order matters: the children go while their parent is still whole, the contexts are released
// while observers can still hear of each one, and only then do observers learn that the frame
// ends. The id leaves FramesById last, so lookups made during the teardown still find the frame.
RenderFrame::~RenderFrame() {
  ForgetPaintedFrame(this);
  children_.clear();
  ReleaseContexts();
  ForEachObserver([](RenderFrameObserver* observer) { observer->OnFrameDestroyed(); });
  FramesById().erase(frame_id_);
}

// Searches all frames, as the map is keyed by this process's own ids. 0 names no frame: child
// frames the browser has not answered for yet may share it, and a match would pick an arbitrary
// one of them.
RenderFrame* RenderFrame::FromRoutingId(uint32_t routing_id) {
  if (routing_id == 0) return nullptr;
  for (const auto& [id, frame] : FramesById()) {
    if (frame->routing_id_ == routing_id) return frame;
  }
  return nullptr;
}

// Walks a copy of the ids and looks each one up again, because a visit may destroy frames: those
// are passed over, and frames made during the walk are not visited. A visit that returns false
// ends the walk.
void RenderFrame::ForEachRenderFrame(const std::function<bool(RenderFrame*)>& visit) {
  std::vector<uint64_t> ids;
  for (const auto& [id, frame] : FramesById()) ids.push_back(id);
  for (uint64_t id : ids) {
    RenderFrame* frame = FrameById(id);
    if (frame && !visit(frame)) return;
  }
}

// The number of fields is checked first, since a context made elsewhere in the isolate may not
// have the slot. ReleaseContexts sets the slot to undefined, so a context that script keeps after
// its document has gone gives null here.
RenderFrame* RenderFrame::ForContext(v8::Local<v8::Context> context) {
  if (context.IsEmpty() || context->GetNumberOfEmbedderDataFields() <= kFrameIdSlot) return nullptr;
  v8::Local<v8::Value> id = context->GetEmbedderData(kFrameIdSlot);
  if (!id->IsNumber()) return nullptr;
  auto it = FramesById().find(static_cast<uint64_t>(id.As<v8::Number>()->Value()));
  return it == FramesById().end() ? nullptr : it->second;
}

// -1 for a context that belongs to no live frame, the released ones included, so the result also
// tells whether the context is still in use.
int RenderFrame::WorldIdOf(v8::Local<v8::Context> context) {
  if (!ForContext(context)) return -1;
  v8::Local<v8::Value> id = context->GetEmbedderData(kWorldIdSlot);
  return id->IsInt32() ? id.As<v8::Int32>()->Value() : -1;
}

// The loading code changes the stage or dom_content_loaded_ before it raises readystatechange, so
// a listener of that event already reads the new state.
const char* RenderFrame::ready_state() const {
  if (stage_ == Stage::kLoaded) return "complete";
  if (dom_content_loaded_) return "interactive";
  return "loading";
}

void RenderFrame::AddObserver(RenderFrameObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void RenderFrame::RemoveObserver(RenderFrameObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Calls the observers of a copy of the list, each only if it is still registered when its turn
// comes: one that an earlier call removed, and perhaps deleted, is skipped, and one added
// meanwhile waits for the next notice.
template <typename F>
void RenderFrame::ForEachObserver(F&& f) {
  const std::vector<RenderFrameObserver*> observers = observers_;
  for (RenderFrameObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
  }
}

void RenderFrame::NotifyObservers(const std::function<void(RenderFrameObserver*)>& notify) {
  ForEachObserver(notify);
}

// May make the main world's context, in which case observers and their scripts run inside this
// call although the method is const. Code that must not cause that uses ExistingContextOf. Empty
// for any other world that has not been made. The caller needs an open HandleScope.
v8::Local<v8::Context> RenderFrame::ScriptContextOf(int world_id) const {
  if (world_id == kMainWorldId && main_world_deferred_) {
    // First use of an empty child document's window: made now, observers told as at a commit.
    RenderFrame* self = const_cast<RenderFrame*>(this);
    if (!self->EnsureWorld(kMainWorldId)) return v8::Local<v8::Context>();
  }
  return ExistingContextOf(world_id);
}

// Runs `run` with each world's context entered, and a microtask checkpoint after those for which
// it returned true. The ids are copied first, as script may add worlds or commit another document;
// a world that has gone gives an empty context and is skipped. False means that the frame was
// destroyed on the way, and then the caller must not touch it.
bool RenderFrame::InEachWorld(const WorldRun& run) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  std::vector<int> world_ids;
  // A world whose platform waits has nothing a walk could reach: no listener, hook or observer.
  for (const auto& [id, world] : worlds_) {
    if (!world->platform_pending) world_ids.push_back(id);
  }
  for (int world_id : world_ids) {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(world_id);
    if (context.IsEmpty()) continue;
    bool ran;
    {
      v8::Context::Scope scope(context);
      ran = run(world_id, context);
    }
    if (!weak) return false;
    if (!ran) continue;
    isolate_->PerformMicrotaskCheckpoint();
    if (!weak) return false;
  }
  return true;
}

v8::Local<v8::Context> RenderFrame::ExistingContextOf(int world_id) const {
  auto it = worlds_.find(world_id);
  if (it == worlds_.end()) return v8::Local<v8::Context>();
  return it->second->context.Get(isolate_);
}

// The info is kept, so CreateContext can apply it to a world made later; one that already exists
// gets its policy now. The main world returns early, since OnDocumentArrived applies its policy
// once the document's own policies have been read.
void RenderFrame::SetWorldInfo(int world_id, WorldInfo info) {
  world_infos_[world_id] = std::move(info);
  if (world_id == kMainWorldId) return;
  v8::HandleScope handles(isolate_);
  ApplyWorldPolicy(world_id, ScriptContextOf(world_id));
}

const WorldInfo* RenderFrame::GetWorldInfo(int world_id) const {
  auto it = world_infos_.find(world_id);
  return it == world_infos_.end() ? nullptr : &it->second;
}

// The steps build on each other. The embedder slots come first, because ForContext and WorldIdOf
// read them and the bindings rely on both; the policy is in force before any script of the
// platform can run; the window's own members are there before the platform is installed on top of
// them.
v8::Local<v8::Context> RenderFrame::CreateContext(int world_id) {
  v8::EscapableHandleScope handles(isolate_);
  v8::Local<v8::ObjectTemplate> global = v8::ObjectTemplate::New(isolate_);
  global->SetHandler(v8::IndexedPropertyHandlerConfiguration(ChildWindowGetter, nullptr, ChildWindowQuery, nullptr,
                                                             ChildWindowEnumerator));
  v8::Local<v8::Context> context = v8::Context::New(isolate_, nullptr, global);
  context->SetEmbedderData(kFrameIdSlot, v8::Number::New(isolate_, static_cast<double>(frame_id_)));
  context->SetEmbedderData(kWorldIdSlot, v8::Integer::New(isolate_, world_id));
  // Contexts of one origin may reach each other's objects (a frame and its about:blank child).
  // The script engine compares tokens as objects: one internalized string per origin.
  context->SetSecurityToken(v8::String::NewFromUtf8(isolate_, origin_.data(), v8::NewStringType::kInternalized,
                                                    static_cast<int>(origin_.size()))
                                .ToLocalChecked());
  ApplyWorldPolicy(world_id, context);
  InstallPromiseRejectionTracking();
  v8::Context::Scope scope(context);
  InstallBindings(context);
  // A deferred world has just the window's own members for now; Execute has EnsureWorldPlatform
  // add the rest before the world's first script. The main world is not deferred, whatever the set
  // holds.
  if (world_id == kMainWorldId || !platform_deferred_worlds_.count(world_id)) InstallPlatform(context, world_id);
  return handles.Escape(context);
}

void RenderFrame::InstallPlatform(v8::Local<v8::Context> context, int world_id) {
  PagePlatform::Install(this, context, world_id);
  InstallWindowRequestBindings(context);
  InstallPageClipboardBindings(context);
  if (world_id == kMainWorldId) InstallScriptCodecs(context);
}

void RenderFrame::DeferWorldPlatform(int world_id) {
  if (world_id != kMainWorldId) platform_deferred_worlds_.insert(world_id);
}

void RenderFrame::EnsureWorldPlatform(int world_id) {
  auto it = worlds_.find(world_id);
  if (it == worlds_.end() || !it->second->platform_pending) return;
  // Put down before the installation, so that a call which comes back here while the platform is
  // being installed returns at once instead of installing it a second time.
  it->second->platform_pending = false;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = it->second->context.Get(isolate_);
  v8::Context::Scope scope(context);
  InstallPlatform(context, world_id);
}

RenderFrame::World* RenderFrame::EnsureWorld(int world_id) {
  auto it = worlds_.find(world_id);
  if (it != worlds_.end()) return it->second.get();
  // Cleared before the context is made: while CreateContext runs, the world is not in worlds_ yet,
  // and a ScriptContextOf call from within would otherwise start making a second main world.
  if (world_id == kMainWorldId) main_world_deferred_ = false;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = CreateContext(world_id);
  auto world = std::make_unique<World>();
  world->context.Reset(isolate_, context);
  world->platform_pending = world_id != kMainWorldId && platform_deferred_worlds_.count(world_id) != 0;
  World* made = world.get();
  // The world must be in the map before the observers below hear of it, since they may run script
  // in it, and that path looks the world up again. For the main world OnWindowObjectCleared comes
  // before OnScriptContextReady.
  worlds_[world_id] = std::move(world);
  if (world_id == kMainWorldId) ForEachObserver([](RenderFrameObserver* observer) { observer->OnWindowObjectCleared(); });
  ForEachObserver([&](RenderFrameObserver* observer) { observer->OnScriptContextReady(context, world_id); });
  return made;
}

// Serves both a new commit and the destructor. What could still call into script goes first
// (workers, timers, fetches, hooks), then each context with its observers told while it is still
// whole, and last the wrappers, whose native pointers are nulled so that objects script still
// holds elsewhere lead to nothing.
void RenderFrame::ReleaseContexts() {
  v8::HandleScope handles(isolate_);
  // Nothing makes the old document's window any more.
  main_world_deferred_ = false;
  // The document's workers end first (their threads are joined), and their channels.
  workers_.clear();
  worker_broadcast_ids_.clear();
  worker_broadcast_paths_.clear();
  timers_.clear();
  // The browser drops the old document's fetches at the commit; what it sent before is dropped here.
  fetch_worlds_.clear();
  event_streams_.clear();
  socket_taken_.clear();
  socket_pipes_.clear();
  fetch_bodies_.clear();
  for (auto& [id, fetch] : client_fetches_)
    if (fetch.reader) fetch.reader->Pause();
  client_fetches_.clear();
  keyboard_lock_resolvers_.clear();
  platform_hooks_.clear();
  platform_prototypes_.clear();
  // The document's blob URLs go with it.
  BlobUrlStore::RevokeAllOf(this);
  // The isolated worlds go first and the main world last, whatever their ids are. With the map
  // holding worlds 0, 3 and 7 and 0 as the main one, the order is 3, 7, 0.
  std::vector<int> order;
  for (const auto& [id, world] : worlds_) {
    if (id != kMainWorldId) order.push_back(id);
  }
  if (worlds_.count(kMainWorldId)) order.push_back(kMainWorldId);
  for (int id : order) {
    v8::Local<v8::Context> context = worlds_[id]->context.Get(isolate_);
    ForEachObserver([&](RenderFrameObserver* observer) { observer->OnScriptContextReleased(context, id); });
    if (id == kMainWorldId) ReleaseScriptCodecs(context);
    ReleasePageMedia(context);
    ReleasePageGpuDevices(context);
    // From here on ForContext gives null for this context, so a native function that script kept
    // from it finds no frame. It comes after the releases above, which may still need to know the
    // frame.
    context->SetEmbedderData(kFrameIdSlot, v8::Undefined(isolate_));
    worlds_.erase(id);
  }
  // Wrappers outlive their contexts only as empty shells.
  for (auto& [key, wrapper] : wrappers_) wrapper.Get(isolate_)->SetAlignedPointerInInternalField(1, nullptr);
  wrappers_.clear();
  for (auto& [id, port] : ports_) port->wrapper.Get(isolate_)->SetAlignedPointerInInternalField(1, nullptr);
  ports_.clear();
  for (auto& blob : blobs_) blob->wrapper.Get(isolate_)->SetAlignedPointerInInternalField(1, nullptr);
  blobs_.clear();
}

// Wrappers are kept by world and node, so script gets the same object each time it asks for a
// node, and properties it put there are found again. Two worlds get two wrappers of one node and
// do not see each other's properties.
v8::Local<v8::Object> RenderFrame::WrapNode(v8::Local<v8::Context> given, int world_id, const DomNode* node) {
  v8::EscapableHandleScope handles(isolate_);
  // One wrapper serves the world everywhere, so it is made in this frame's context of the world
  // (the realm of the document's own classes) whoever asks: made in the asking frame's, the
  // document's own script would not see it as a Node, and its events would not reach the document.
  v8::Local<v8::Context> context = given;
  if (ForContext(given) != this) {
    v8::Local<v8::Context> own = ScriptContextOf(world_id);
    if (!own.IsEmpty()) context = own;
  }
  v8::Context::Scope scope(context);
  auto key = std::make_pair(world_id, node);
  auto it = wrappers_.find(key);
  if (it != wrappers_.end()) return handles.Escape(it->second.Get(isolate_));
  if (element_template_.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate_);
    tmpl->SetInternalFieldCount(kWrapperFieldCount);
    element_template_.Reset(isolate_, tmpl);
    // A form's wrapper answers for its controls (FormNamedQuery).
    v8::Local<v8::ObjectTemplate> form = v8::ObjectTemplate::New(isolate_);
    form->SetInternalFieldCount(kWrapperFieldCount);
    // Symbol keys pass the interceptor by, as no control has a symbol for its name.
    form->SetHandler(v8::NamedPropertyHandlerConfiguration(nullptr, nullptr, FormNamedQuery, nullptr, nullptr,
                                                           v8::Local<v8::Value>(),
                                                           v8::PropertyHandlerFlags::kOnlyInterceptStrings));
    form->SetHandler(v8::IndexedPropertyHandlerConfiguration(nullptr, nullptr, FormIndexedQuery, nullptr,
                                                             FormIndexedEnumerator));
    form_template_.Reset(isolate_, form);
  }
  // An element named form in an XML tree is no HTML form. It gets the plain template, whose
  // lookups do not ask for controls.
  const bool html_form = node->is_element() && !node->xml && node->tag() == "form";
  v8::Local<v8::Object> wrapper =
      (html_form ? form_template_ : element_template_).Get(isolate_)->NewInstance(context).ToLocalChecked();
  SetWrapperFields(wrapper, &kElementTag, const_cast<DomNode*>(node), frame_id_);
  // The class of the node's kind, as the asking world's platform has it.
  v8::Local<v8::Object> prototype = PagePlatform::PrototypeFor(context, node);
  if (!prototype.IsEmpty()) wrapper->SetPrototype(context, prototype).Check();
  const_cast<DomNode*>(node)->set_wrapped();
  wrappers_[key].Reset(isolate_, wrapper);
  return handles.Escape(wrapper);
}

v8::Local<v8::Object> RenderFrame::MakeBlob(v8::Local<v8::Context> context, std::shared_ptr<const BlobData> data) {
  v8::EscapableHandleScope handles(isolate_);
  if (blob_template_.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate_);
    tmpl->SetInternalFieldCount(kWrapperFieldCount);
    tmpl->SetAccessorProperty(PageText(isolate_, "size"), v8::FunctionTemplate::New(isolate_, BlobSize));
    tmpl->SetAccessorProperty(PageText(isolate_, "type"), v8::FunctionTemplate::New(isolate_, BlobType));
    tmpl->Set(isolate_, "text", v8::FunctionTemplate::New(isolate_, BlobRead, v8::True(isolate_)));
    tmpl->Set(isolate_, "arrayBuffer", v8::FunctionTemplate::New(isolate_, BlobRead, v8::False(isolate_)));
    blob_template_.Reset(isolate_, tmpl);
  }
  v8::Local<v8::Object> wrapper = blob_template_.Get(isolate_)->NewInstance(context).ToLocalChecked();
  // The world's Blob class (its slice(), stream(), instanceof) is the platform script's.
  auto hooks = platform_hooks_.find(WorldIdOf(context));
  v8::Local<v8::Value> prototype;
  // A world whose platform is not installed has no hooks entry. Its blobs then keep to the
  // template's own members: size, type, text and arrayBuffer.
  if (hooks != platform_hooks_.end() &&
      hooks->second.Get(isolate_)->Get(context, PageText(isolate_, "blobPrototype")).ToLocal(&prototype) &&
      prototype->IsObject())
    std::ignore = wrapper->SetPrototype(context, prototype);
  auto blob = std::make_unique<Blob>();
  blob->data = std::move(data);
  SetWrapperFields(wrapper, &kBlobTag, const_cast<BlobData*>(blob->data.get()), frame_id_);
  blob->wrapper.Reset(isolate_, wrapper);
  blobs_.push_back(std::move(blob));
  return handles.Escape(wrapper);
}

v8::Local<v8::Object> RenderFrame::MakePort(v8::Local<v8::Context> context, MessagePortEndpoint endpoint) {
  v8::EscapableHandleScope handles(isolate_);
  if (port_template_.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate_);
    tmpl->SetInternalFieldCount(kWrapperFieldCount);
    tmpl->Set(isolate_, "postMessage", v8::FunctionTemplate::New(isolate_, PortPostMessage));
    tmpl->Set(isolate_, "close", v8::FunctionTemplate::New(isolate_, PortClose));
    // Has nothing to start: the watcher armed below reads the pipe from the moment the port is
    // made.
    tmpl->Set(isolate_, "start", v8::FunctionTemplate::New(isolate_, [](const v8::FunctionCallbackInfo<v8::Value>&) {}));
    port_template_.Reset(isolate_, tmpl);
  }
  v8::Local<v8::Object> wrapper = port_template_.Get(isolate_)->NewInstance(context).ToLocalChecked();
  const uint64_t id = next_port_id_++;
  auto port = std::make_unique<Port>();
  port->world_id = WorldIdOf(context);
  port->endpoint = std::move(endpoint);
  port->wrapper.Reset(isolate_, wrapper);
  // Bound by id and weak reference, not to the Port itself, so that a notice already on its way
  // when the port is closed, detached or released looks the id up and finds nothing to read.
  port->watcher = std::make_unique<PipeWatcher>(
      port->endpoint.handle(), base::GetCurrentSequencedTaskRunner(),
      base::BindRepeating(&RenderFrame::OnPortReadable, weak_factory_.GetWeakReference(), id));
  port->watcher->Arm();
  SetWrapperFields(wrapper, &kPortTag, PortField(id), frame_id_);
  ports_[id] = std::move(port);
  return handles.Escape(wrapper);
}

// A message for a port that was closed or has gone is dropped without an error to the script. The
// endpoint is tested since a closed port keeps its entry.
void RenderFrame::PostPortMessageFromScript(uint64_t port_id, TransferableValueMessage message) {
  auto it = ports_.find(port_id);
  if (it == ports_.end() || !it->second->endpoint.is_valid()) return;
  WritePortMessage(it->second->endpoint.handle(), &message);
}

// The entry stays in ports_ with an empty endpoint, so the wrapper is still recognised as a port,
// but IsLiveMessagePort denies it and messages posted to it are dropped. The watcher goes before
// the handle it watches.
void RenderFrame::ClosePortFromScript(uint64_t port_id) {
  auto it = ports_.find(port_id);
  if (it == ports_.end()) return;
  it->second->watcher.reset();
  it->second->endpoint.reset();
}

// Reads until the pipe is empty and then arms the watcher once more. The port is looked up again
// on every round, because the handler that just ran may have closed, detached or transferred it,
// or committed another document; the weak reference covers the frame itself going.
void RenderFrame::OnPortReadable(uint64_t port_id) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  for (;;) {
    auto it = ports_.find(port_id);
    if (it == ports_.end() || !it->second->endpoint.is_valid()) return;
    Port* port = it->second.get();
    TransferableValueMessage message;
    const PortMessageRead read = ReadPortMessage(port->endpoint.handle(), &message);
    if (read == PortMessageRead::kEmpty) break;
    if (read == PortMessageRead::kClosed) {
      // The other end is gone (closed, or dropped with its document): nothing more comes, and
      // the port hears it once, as a close event (its watcher is not armed again).
      FirePortClosed(port);
      return;
    }
    if (read == PortMessageRead::kMalformed) continue;
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(port->world_id);
    if (context.IsEmpty()) continue;
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> wrapper = port->wrapper.Get(isolate_);
    v8::Local<v8::Value> handler;
    if (!wrapper->Get(context, PageText(isolate_, "onmessage")).ToLocal(&handler) || !handler->IsFunction()) continue;
    v8::Local<v8::Object> event = v8::Object::New(isolate_);
    // The message's ports first: the value may hold them.
    std::vector<v8::Local<v8::Object>> received;
    // Each endpoint becomes a port of this frame in the receiving context before the value is
    // read, and `received` keeps the order in which they came, which is the order the value refers
    // to them in. The same objects then form event.ports.
    for (MessagePortEndpoint& endpoint : TakePortEndpoints(&message)) received.push_back(MakePort(context, std::move(endpoint)));
    event->Set(context, PageText(isolate_, "data"), DeserializePagePortValue(context, message.message, received)).Check();
    v8::Local<v8::Array> ports = v8::Array::New(isolate_);
    for (v8::Local<v8::Object> port : received) ports->Set(context, ports->Length(), port).Check();
    event->Set(context, PageText(isolate_, "ports"), ports).Check();
    RunFunctionInContext(context, handler.As<v8::Function>(), {event});
    if (!weak) return;
  }
  if (auto it = ports_.find(port_id); it != ports_.end() && it->second->watcher) it->second->watcher->Arm();
}

void RenderFrame::FirePortClosed(Port* port) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ScriptContextOf(port->world_id);
  if (context.IsEmpty()) return;
  v8::Context::Scope scope(context);
  v8::Local<v8::Object> wrapper = port->wrapper.Get(isolate_);
  v8::Local<v8::Value> handler, constructor, event;
  if (!wrapper->Get(context, PageText(isolate_, "onclose")).ToLocal(&handler) || !handler->IsFunction()) return;
  v8::Local<v8::Value> argv[] = {PageText(isolate_, "close")};
  if (!context->Global()->Get(context, PageText(isolate_, "Event")).ToLocal(&constructor) || !constructor->IsFunction())
    return;
  {
    // The page may have put something of its own in the place of Event. What that constructor
    // throws is swallowed, and the port gets no close event then.
    v8::TryCatch try_catch(isolate_);
    if (!constructor.As<v8::Function>()->NewInstance(context, 1, argv).ToLocal(&event)) return;
  }
  RunFunctionInContext(context, handler.As<v8::Function>(), {event});
}

void RenderFrame::SetDraggableRegions(std::vector<DraggableRegion> regions) {
  if (regions == draggable_regions_) return;
  draggable_regions_ = std::move(regions);
  ForEachObserver([&](RenderFrameObserver* observer) { observer->OnDragRegionsChanged(draggable_regions_); });
}

bool IsElementWrapper(v8::Local<v8::Value> value) { return NodeOf(value) != nullptr; }
bool IsBlobWrapper(v8::Local<v8::Value> value) { return NativeOf(value, &kBlobTag) != nullptr; }
const BlobData* RenderFrame::BlobDataOf(v8::Local<v8::Value> value) {
  return static_cast<const BlobData*>(NativeOf(value, &kBlobTag));
}
bool IsMessagePort(v8::Local<v8::Value> value) { return NativeOf(value, &kPortTag) != nullptr; }

// Gives the target context's own wrapper for an element or blob that came from another context. A
// node is wrapped by the frame that keeps it, in the target's world; a blob gets a new wrapper in
// the target frame that shares the bytes. Ports are not rewrapped, as they move by transfer, and
// like any other value they give an empty result.
v8::MaybeLocal<v8::Object> RewrapForContext(v8::Local<v8::Value> wrapper, v8::Local<v8::Context> target) {
  RenderFrame* target_frame = RenderFrame::ForContext(target);
  if (!target_frame) return v8::MaybeLocal<v8::Object>();
  if (const DomNode* node = NodeOf(wrapper)) {
    RenderFrame* keeper = KeeperOf(wrapper);
    if (!keeper) return v8::MaybeLocal<v8::Object>();
    return keeper->WrapNode(target, RenderFrame::WorldIdOf(target), node);
  }
  if (IsBlobWrapper(wrapper)) {
    RenderFrame* keeper = KeeperOf(wrapper);
    if (!keeper) return v8::MaybeLocal<v8::Object>();
    const void* native = NativeOf(wrapper, &kBlobTag);
    // The wrapper holds a bare pointer, but MakeBlob needs a share in the ownership, so the
    // keeper's list is searched for the entry that has it. That share keeps the bytes when the
    // keeper's document goes.
    for (const auto& blob : keeper->blobs_) {
      if (blob->data.get() == native) return target_frame->MakeBlob(target, blob->data);
    }
  }
  return v8::MaybeLocal<v8::Object>();
}

// False for a port that script closed, one already transferred and one whose frame has gone.
// Stricter than IsMessagePort, which still says yes to a closed port.
bool IsLiveMessagePort(v8::Local<v8::Value> value) {
  const uint64_t id = IsMessagePort(value) ? PortIdOf(value) : 0;
  RenderFrame* frame = id ? KeeperOf(value) : nullptr;
  if (!frame) return false;
  auto it = frame->ports_.find(id);
  return it != frame->ports_.end() && it->second->endpoint.is_valid();
}

// Takes the port out of its frame and hands the endpoint to the caller, who owns the pipe from
// then on. The watcher goes first, so this frame reads nothing meant for the next holder, and the
// nulled field makes the old wrapper stop being a port for good. With nothing to take, the
// endpoint returned is invalid.
MessagePortEndpoint DetachMessagePort(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  const uint64_t id = PortIdOf(value);
  RenderFrame* frame = id ? KeeperOf(value) : nullptr;
  if (!frame) return MessagePortEndpoint();
  auto it = frame->ports_.find(id);
  if (it == frame->ports_.end()) return MessagePortEndpoint();
  std::unique_ptr<RenderFrame::Port> port = std::move(it->second);
  frame->ports_.erase(it);
  port->watcher.reset();
  value.As<v8::Object>()->SetAlignedPointerInInternalField(1, nullptr);
  return std::move(port->endpoint);
}

v8::MaybeLocal<v8::Object> AttachMessagePort(v8::Local<v8::Context> context, MessagePortEndpoint endpoint) {
  RenderFrame* frame = RenderFrame::ForContext(context);
  if (!frame || !endpoint.is_valid()) return v8::MaybeLocal<v8::Object>();
  return frame->MakePort(context, std::move(endpoint));
}

// Calls with the global as `this`. The frame is looked up again after the call, as the function
// may have destroyed it; if it is still there it reports the exception, and the caller gets an
// empty result either way.
v8::MaybeLocal<v8::Value> RunFunctionInContext(v8::Local<v8::Context> context, v8::Local<v8::Function> function,
                                               std::vector<v8::Local<v8::Value>> args) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> result;
  if (!function->Call(context, context->Global(), static_cast<int>(args.size()), args.data()).ToLocal(&result)) {
    if (RenderFrame* frame = RenderFrame::ForContext(context); frame && try_catch.HasCaught())
      frame->ReportException(context, try_catch);
    return v8::MaybeLocal<v8::Value>();
  }
  isolate->PerformMicrotaskCheckpoint();
  return handles.Escape(result);
}

// Replaces the document in a fixed order: unload listeners, teardown, fresh state, an empty
// document, its main world, and then the HTML. When that comes through a pipe the method returns
// with the document still empty, and OnDocumentArrived continues once the body is complete.
void RenderFrame::OnCommitNavigation(uint32_t routing_id, std::string url, int32_t error, StreamedBody body,
                                     std::string user_agent, PagePreferencesRecord preferences) {
  routing_id_ = routing_id;
  // 0. The old document hears that it goes (pagehide, then unload, its child frames' first): what
  // its listeners send (a beacon) leaves before the new document commits.
  if (document_ && !unload_dispatched_) {
    base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
    DispatchUnload();
    if (!weak) return;
  }
  // The reader of a former commit writes to document_bytes_ through a bare pointer, so it goes
  // before the buffer is emptied; otherwise the rest of the old body could run into the new one.
  document_reader_.reset();
  std::string().swap(document_bytes_);
  // 1. The old document goes with its child frames and contexts (and the script requests that
  // waited on its promises).
  children_.clear();
  pending_script_replies_.clear();
  ReleaseContexts();
  ResetDocumentState();
  main_world_eval_allowed_ = true;
  plugins_.clear();
  // After children_ and plugins_, because child frames point to their owner elements in this
  // document and plugins were given elements of it.
  document_.reset();
  stage_ = Stage::kNone;
  dom_content_loaded_ = false;
  meaningful_layout_sent_ = false;
  document_url_ = std::move(url);
  std::optional<PageUrl> parsed = PageUrl::Parse(document_url_);
  origin_ = parsed ? parsed->Origin() : "null";
  // An about: document is its parent's; a data: one, and every document of a sandboxed frame,
  // has an opaque origin.
  if (parsed && parsed->scheme() == kAboutScheme && parent_) origin_ = parent_->document_origin();
  // A blob: document is of the origin inside its URL.
  if (parsed && parsed->scheme() == "blob") {
    std::optional<PageUrl> inner = PageUrl::Parse(document_url_.substr(document_url_.find(':') + 1));
    origin_ = inner ? inner->Origin() : "null";
  }
  // Comes after the inherited and the blob origins on purpose, since a sandboxed frame is opaque
  // whichever of them it would otherwise have.
  if (sandboxed_) origin_ = "null";
  // Needs the final origin_: the allowlist of the owner element is matched against it, so each new
  // document has the policy read again.
  ReadFullscreenPolicyOfOwner();
  user_agent_ = std::move(user_agent);
  preferences_ = preferences;
  last_title_sent_.clear();
  title_sent_ = false;
  error_document_ = error != 0;
  frame_limit_reported_ = false;
  history_state_.clear();
  history_version_ = 0;
  mouse_down_target_ = nullptr;
  pointer_buttons_ = 0;
  pointer_capture_ = pending_pointer_capture_ = nullptr;
  mouse_events_held_ = false;
  hovered_ = nullptr;
  focus_start_ = nullptr;
  drag_target_ = drag_left_ = nullptr;
  drag_child_ = {};
  SendPopupHidden();
  popup_ = {};
  list_box_anchor_ = nullptr;
  // This number stands for the load that begins here. Work that continues later, or after script
  // ran, compares it with commit_count_; a difference means that another document has taken over
  // and the older work must stop.
  const uint64_t commit = ++commit_count_;
  ReleasePageImages();
  // The document exists (empty) before its window's context; the HTML fills it after.
  document_ = NewDocument();
  // Put down only when the new document is in place, so that an unload asked for during the
  // teardown above is not raised a second time for the old one.
  unload_dispatched_ = false;

  // 2. The main world's context; a child frame's about:blank gets it on first use (nothing of the
  // document can reach script before: its parent's script sees no window of its).
  main_world_deferred_ = parent_ && parsed && parsed->is_about_blank();
  if (!main_world_deferred_) {
    EnsureWorld(kMainWorldId);
    if (commit != commit_count_) return;
  }

  // 3. The document, once its HTML has arrived; the reader takes it whole. A srcdoc document's HTML
  // is its iframe's attribute as it is now.
  if (error == 0 && parent_ && owner_ && parsed && parsed->is_about_srcdoc()) {
    const std::string* srcdoc = owner_->GetAttribute("srcdoc");
    document_bytes_ = srcdoc ? *srcdoc : std::string();
    OnDocumentArrived(commit, 0);
    return;
  }
  if (error == 0 && body.is_valid()) {
    document_reader_ = std::make_unique<BodyPipeReader>(std::move(body), kMaxDocumentBodyBytes);
    document_reader_->Start(
        base::BindRepeating([](std::string* bytes, std::string_view chunk) { bytes->append(chunk); }, &document_bytes_),
        base::BindOnce(
            [](base::WeakReference<RenderFrame> frame, uint64_t commit, int32_t result) {
              if (!frame || commit != frame->commit_count_) return;
              // The reader is on the stack: it goes from a task of its own.
              base::GetCurrentSequencedTaskRunner()->DeleteSoon(base::SourceLocation::Current(),
                                                                std::move(frame->document_reader_));
              frame->OnDocumentArrived(commit, result);
            },
            weak_factory_.GetWeakReference(), commit));
    return;
  }
  // Neither an error nor a body came: this counts as an aborted load. In both cases the frame ends
  // up with an empty document marked as an error document, and loading still goes on to its load
  // event, which a parent waits for.
  OnDocumentArrived(commit, error == 0 ? net::kErrAborted : error);
}

void RenderFrame::OnDocumentArrived(uint64_t commit, int32_t error) {
  std::string html = std::move(document_bytes_);
  // A string that was moved from has unspecified contents, so the member is emptied explicitly;
  // swapping with a temporary also gives back the memory, which clear() may keep.
  std::string().swap(document_bytes_);
  // A body that failed on the way leaves an empty document (the browser reports the failure).
  if (error != 0) {
    html.clear();
    error_document_ = true;
  }
  document_->Load(html);
  std::string().swap(html);
  stage_ = Stage::kParsed;
  // The document's own policies govern its main world from before its first script.
  for (const std::string& policy : FindMetaPolicies(*document_))
    main_world_eval_allowed_ = main_world_eval_allowed_ && PolicyAllowsEval(policy);
  {
    v8::HandleScope handles(isolate_);
    // ExistingContextOf and not ScriptContextOf, so that a deferred about:blank window is not made
    // merely to be given a policy. When it is made later, CreateContext applies the policy with
    // the value computed here.
    ApplyWorldPolicy(kMainWorldId, ExistingContextOf(kMainWorldId));
  }
  if (!parent_) ReportThemeColor();
  SendConnectionHints();
  // A new document starts at its top, nothing dragged.
  scroll_x_ = scroll_y_ = 0;
  thumb_drag_ = {};
  element_scrolls_.clear();
  scrolled_elements_.clear();
  viewport_scrolled_ = false;
  scroll_key_element_ = nullptr;
  select_drag_control_ = nullptr;
  SchedulePaint();
  ForEachObserver([](RenderFrameObserver* observer) { observer->OnDocumentElementCreated(); });
  ForEachObserver([](RenderFrameObserver* observer) { observer->OnDocumentStart(); });
  // The observers may have run script that led to another commit. That commit has its own path
  // through this method, so the older one ends here, as it does after the client's scripts below.
  if (commit != commit_count_) return;
  if (EngineClientBase* client = GetEngineClient(); client && client->renderer)
    client->renderer->RunScriptsAtDocumentStart(this);
  if (commit != commit_count_) return;

  // 4. Held while the loading mode says so.
  if (loading_mode_ == 0) {
    // The document is parsed and has had its document-start scripts, but none of its own scripts
    // has run. SetDocumentLoadingMode with any other mode takes it on from here.
    stage_ = Stage::kWaiting;
    return;
  }
  ContinueLoading();
}

void RenderFrame::SendConnectionHints() {
  if (!document_) return;
  std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::optional<ChannelRemote> hints;
  document_->ForEachNode([&](const DomNode* node) {
    if (node->tag() != "link") return;
    const std::string* rel = node->GetAttribute("rel");
    const std::string* href = node->GetAttribute("href");
    if (!rel || !href || href->empty()) return;
    // The blanks at both ends make the token test a single search: rel="DNS-Prefetch Preconnect"
    // becomes " dns-prefetch preconnect " and matches, while "preconnected" does not, as no blank
    // follows the word.
    std::string tokens = " " + lower(*rel) + " ";
    for (char& c : tokens) c = (c == '\t' || c == '\n' || c == '\f' || c == '\r') ? ' ' : c;
    if (tokens.find(" preconnect ") == std::string::npos) return;
    std::optional<PageUrl> target = base ? base->Resolve(*href) : PageUrl::Parse(*href);
    if (!target || (target->scheme() != "http" && target->scheme() != "https")) return;
    // Credentials go along unless the element asks for an anonymous connection.
    const std::string* cross_origin = node->GetAttribute("crossorigin");
    // Without the attribute credentials are allowed, and so they are with "use-credentials" in any
    // case of letters. Every other value, the empty one included, asks for an anonymous
    // connection.
    const bool allow_credentials = !cross_origin || lower(*cross_origin) == "use-credentials";
    // Bound at the first link that qualifies, so a document without such links binds no interface,
    // and one with several sends all its hints over the same remote.
    if (!hints) hints = channel_->BindRemote(kNetworkHintsInterface);
    PayloadWriter payload;
    payload.String(target->spec()).Bool(allow_credentials);
    hints->Send(kConnectionHintMethod, std::move(payload));
  });
}

void RenderFrame::ReportThemeColor() {
  // The first <meta name="theme-color"> whose content is a colour names the page's.
  std::optional<uint32_t> theme_color;
  if (document_) {
    document_->ForEachNode([&](const DomNode* node) {
      // The walk itself is not stopped, so after the first match the remaining nodes just return
      // here. A theme-color meta whose content is no colour does not count, and the next one may
      // still give it.
      if (theme_color || node->tag() != "meta") return;
      const std::string* name = node->GetAttribute("name");
      const std::string* content = node->GetAttribute("content");
      if (!name || !content) return;
      std::string lowered = *name;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      uint32_t argb = 0;
      if (lowered == "theme-color" && ParseCssColor(*content, &argb)) theme_color = argb;
    });
  }
  // Only a change is sent. Going from a page with a colour to one without is a change too, and is
  // sent as false with 0 in the place of the colour.
  if (theme_color == reported_theme_color_) return;
  reported_theme_color_ = theme_color;
  ChannelRemote remote = channel_->BindRemote(kPageThemeColorInterface);
  PayloadWriter payload;
  payload.Bool(theme_color.has_value()).U32(theme_color.value_or(0));
  remote.Send(kThemeColorChangedMethod, std::move(payload));
}

// Gives a window that was opened by script a document and a main world before the browser commits
// anything. commit_count_ stays 0, so RunScriptInWorld still declines, and the first commit
// replaces this document like any other, its unload events included. Once a commit has happened
// the call does nothing.
void RenderFrame::ShowInitialEmptyDocument(std::string url) {
  if (commit_count_ != 0) return;
  opened_by_script_ = true;
  document_url_ = std::move(url);
  if (!document_) {
    document_ = NewDocument();
    document_->Load(std::string_view());
  }
  std::optional<PageUrl> parsed = PageUrl::Parse(document_url_);
  origin_ = parsed ? parsed->Origin() : "null";
  EnsureWorld(kMainWorldId);
}

// Mode 0 holds documents after their document-start scripts; another mode releases one that is
// waiting. The loading goes on from a task of its own, so no page script runs inside the caller,
// and the stage leaves kWaiting right away, so a second call does not post a second task.
void RenderFrame::SetDocumentLoadingMode(int mode) {
  loading_mode_ = mode;
  if (mode != 0 && stage_ == Stage::kWaiting) {
    stage_ = Stage::kParsed;
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(), base::BindOnce(&RenderFrame::ContinueLoading, weak_factory_.GetWeakReference()));
  }
}

// Takes a parsed document through its scripts and child frames to DOMContentLoaded, then lets
// MaybeFinishLoading decide about load. Nearly every step can run page script, and so each is
// followed by still_here(), which stops this run when the frame went or another document was
// committed.
void RenderFrame::ContinueLoading() {
  if (stage_ != Stage::kParsed || loading_mode_ == 0) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  // The weak reference must be tested first: when the frame is gone, its commit_count_ cannot be
  // read.
  auto still_here = [&] { return weak && commit_count_ == commit; };
  // What the controls held when the user left this history entry, before the page's scripts run.
  RestoreFormState();
  if (!still_here()) return;
  // 5. Scripts and child frames in tree order.
  WalkScriptsAndFrames(
      *document_, [&](const ClassicScript& script) { return RunClassicScript(script) && still_here(); },
      [&](const DomNode& element) { return CreateChildFrame(element) && still_here(); });
  if (!still_here()) return;
  CreatePlugins();
  if (!still_here()) return;
  // 6.
  stage_ = Stage::kWalked;
  dom_content_loaded_ = true;
  DispatchEvent("readystatechange", /*at_document=*/true);
  if (!still_here()) return;
  DispatchEvent("DOMContentLoaded", /*at_document=*/true);
  if (!still_here()) return;
  FocusAutofocusElement();
  if (!still_here()) return;
  // The page as it stands reaches the browser before the news that it loaded (a capture or a print
  // asked on that news shows it, whatever the animation frame's timing).
  if (!parent_) PaintPage();
  host_.Send(kDidFinishDocumentLoadMethod, PayloadWriter());
  ForEachObserver([](RenderFrameObserver* observer) { observer->OnDocumentEnd(); });
  if (!still_here()) return;
  if (EngineClientBase* client = GetEngineClient(); client && client->renderer)
    client->renderer->RunScriptsAtDocumentEnd(this);
  if (!still_here()) return;
  // 7.
  MaybeFinishLoading();
}

// Collects the elements first and handles them afterwards, because a client or a plugin may change
// the tree, which must not happen under the walk. The elements of the whole document are taken in
// one go after its scripts have run.
void RenderFrame::CreatePlugins() {
  EngineClientBase* client = GetEngineClient();
  if (!client || !client->renderer || !document_) return;
  std::vector<DomNode*> elements;
  DomDocument::ForEachNodeIn(document_->root(), [&](DomNode* node) {
    if (!node->is_element() || (node->tag() != "embed" && node->tag() != "object")) return;
    // Inert inside a template.
    for (const DomNode* at = node->parent(); at; at = at->parent())
      if (at->is_element() && at->tag() == "template") return;
    elements.push_back(node);
  });
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
  for (DomNode* element : elements) {
    // One that a plugin (or script) took out of the document is passed over.
    if (element->Root() != document_->root()) continue;
    PluginParams params;
    const std::string* source = element->GetAttribute(element->tag() == "object" ? "data" : "src");
    if (source && !source->empty()) {
      std::optional<PageUrl> url = base ? base->Resolve(*source) : PageUrl::Parse(*source);
      if (url) params.url = url->spec();
    }
    if (const std::string* type = element->GetAttribute("type")) {
      params.mime_type = *type;
      for (char& c : params.mime_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto& [name, value] : element->attributes()) {
      params.attribute_names.push_back(name);
      params.attribute_values.push_back(value);
    }
    // The client is asked first whether it shows the element elsewhere. Its yes ends the matter
    // only if the element now has a content frame; without one the element goes on to the plugin
    // decision below like any other.
    if (client->renderer->HandlePluginElementExternally(this, element, params.url, params.mime_type)) {
      if (!weak || commit != commit_count_) return;
      // Shown by the content frame its container gave it.
      if (ChildFrameOwnedBy(element)) continue;
    }
    if (!weak || commit != commit_count_) return;
    std::unique_ptr<FramePlugin> plugin;
    if (!client->renderer->DecidePluginCreation(this, params, &plugin) || !plugin) continue;
    FramePlugin* made = plugin.get();
    // plugins_ owns the plugin before Initialize is called. Initialize may run script that commits
    // another document and so clears the list; the bare pointer is therefore not used after that
    // call.
    plugins_.push_back(std::move(plugin));
    made->Initialize(this, element);
    if (!weak || commit != commit_count_) return;
  }
}

// The result tells the tree walk whether to go on, not whether the script ran. A script that is
// not fetched, or has an invalid URL, is reported to the console and passed over, and with
// scripting off all are passed over, so that child frames are still made; only a missing context
// stops the walk.
bool RenderFrame::RunClassicScript(const ClassicScript& script) {
  if (!preferences_.scripts_enabled) return true;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ScriptContextOf(kMainWorldId);
  if (context.IsEmpty()) return false;
  if (!script.has_src) {
    ExecuteScriptElement(context, script.element, script.text, document_url_, true);
    return true;
  }
  std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
  std::optional<PageUrl> url = base ? base->Resolve(script.src) : PageUrl::Parse(script.src);
  if (!url) {
    AddConsoleMessage(ConsoleLevel::kError, "Failed to load script \"" + script.src + "\": not a valid URL", 0,
                      document_url_);
    return true;
  }
  std::string body;
  const int32_t error = FetchScript(url->spec(), &body);
  if (error != 0) {
    AddConsoleMessage(ConsoleLevel::kError,
                      "Failed to load script \"" + url->spec() + "\" (error " + std::to_string(error) + ")", 0,
                      document_url_);
    return true;
  }
  // Asked for again, because the fetch in between may call into the client and waits for the body;
  // the context from before it is not relied on.
  context = ScriptContextOf(kMainWorldId);
  if (context.IsEmpty()) return false;
  ExecuteScriptElement(context, script.element, body, url->spec(), false);
  return true;
}

// Runs the source with current_script_ set to its element and puts the former one back afterwards,
// so a script that makes another run synchronously finds itself again. An inline script hands on
// its position in the HTML, so that error lines count from the top of the document and not from
// the script tag.
void RenderFrame::ExecuteScriptElement(v8::Local<v8::Context> context, const DomNode* element,
                                       const std::string& source, const std::string& url, bool inline_source) {
  if (element) const_cast<DomNode*>(element)->set_wrapped();
  const DomNode* outer = current_script_;
  current_script_ = element;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (inline_source && element && element->script_line > 0) {
    Execute(context, source, url, element->script_line, element->script_column);
  } else {
    Execute(context, source, url);
  }
  if (weak) current_script_ = outer;
}

int32_t RenderFrame::FetchScript(const std::string& url, std::string* body) {
  const int32_t error = FetchResourceBody(url, kMaxScriptBodyBytes, body);
  if (error != 0) return error;
  // Two sizes are recorded, the body's bytes and its size as UTF-16 text: for "abc" that is 3 and
  // 6. Only a body that was fetched in full is entered.
  MemoryCache::Get().Add(ResourceKind::kScript, url, body->size(), 2 * base::Utf8ToUtf16(*body).size());
  return 0;
}

// Tries three sources in turn: this renderer's blobs, the client's own resources and then the
// browser. The last one blocks the calling thread until the whole body has been read. The result
// is 0 or a network error code, and `body` counts only with 0.
int32_t RenderFrame::FetchResourceBody(const std::string& url, uint64_t limit, std::string* body) {
  // A blob URL names bytes of this renderer: they are read here, never asked of the browser.
  if (IsBlobUrl(url)) {
    std::shared_ptr<const BlobData> data = BlobUrlStore::Resolve(this, url);
    if (!data) return net::kErrFileNotFound;
    if (data->bytes.size() > limit) return net::kErrFileTooBig;
    *body = data->bytes;
    return 0;
  }
  EngineClientBase* client = GetEngineClient();
  if (client && client->renderer && client->renderer->ProvideResource(url, body)) return 0;
  // The browser writes the script into a pipe; the frame waits for the whole of it (a script runs
  // whole), reading as it comes, so that the browser never holds it.
  StreamedBodySender sender;
  StreamedBody streamed;
  if (!CreateStreamedBody(&sender, &streamed)) return net::kErrInsufficientResources;
  PayloadWriter request;
  request.String(url);
  sender.Write(&request);
  if (!host_.Send(kFetchResourceMethod, std::move(request))) return net::kErrFailed;
  return ReadStreamedBodyWhole(std::move(streamed), limit, body);
}


// True in every case: a frame that cannot be made, for instance because the page holds too many,
// must not end the walk over the rest of the document.
bool RenderFrame::CreateChildFrame(const DomNode& element) {
  // Script before it may have put it in the document already (its frame made then).
  if (!ChildFrameOwnedBy(&element)) CreateFrameFor(element, FrameSourceOf(element));
  return true;
}

// Only for an element that is attached to this frame's document; null for others. An element that
// already has a frame gets that one back, and `url` is not loaded then. Null also when the frame
// cannot be made.
RenderFrame* RenderFrame::CreateContentFrame(const DomNode* element, const std::string& url) {
  if (!element || !document_ || element->Root() != document_->root()) return nullptr;
  if (RenderFrame* existing = ChildFrameOwnedBy(element)) return existing;
  return CreateFrameFor(*element, url);
}

// Counts the frames of the whole page before adding one, starting at the top frame, so the limit
// holds across nested frames and not per parent. The count includes the top frame itself and uses
// a list of its own in place of recursion, so deep nesting takes no call stack.
RenderFrame* RenderFrame::CreateFrameFor(const DomNode& element, const std::string& url) {
  const RenderFrame* top = this;
  while (top->parent_) top = top->parent_;
  size_t frames = 0;
  for (std::vector<const RenderFrame*> pending{top}; !pending.empty();) {
    const RenderFrame* frame = pending.back();
    pending.pop_back();
    ++frames;
    for (const std::unique_ptr<RenderFrame>& child : frame->children_) pending.push_back(child.get());
  }
  if (frames >= kMaxFramesPerPage) {
    // Said once for each document; the page loads on without the frames.
    if (!frame_limit_reported_) {
      frame_limit_reported_ = true;
      AddConsoleMessage(ConsoleLevel::kError,
                        "The page has " + std::to_string(kMaxFramesPerPage) +
                            " frames, as many as a page may hold: this iframe and those after it get none.",
                        0, document_url_);
    }
    return nullptr;
  }
  ipc::core::IpcHandle browser_end = 0, renderer_end = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &browser_end, &renderer_end) != ipc::core::kOk) return nullptr;
  children_.push_back(std::unique_ptr<RenderFrame>(new RenderFrame(isolate_, this, &element, renderer_end)));
  RenderFrame* child = children_.back().get();
  if (const std::string* name = element.GetAttribute("name")) child->name_ = *name;
  // Taken over from the parent first. The element's own sandbox attribute can then add the
  // restriction but not lift it: a frame inside a sandboxed one stays sandboxed even with
  // allow-same-origin.
  child->sandboxed_ = sandboxed_;
  if (const std::string* sandbox = element.GetAttribute("sandbox")) {
    bool same_origin = false;
    std::string token;
    // Goes one step past the end and sees a blank there, so the last token is closed like the
    // others. "allow-scripts ALLOW-SAME-ORIGIN" gives both tokens in lower case and finds the
    // second; an empty attribute gives only an empty token, and the frame is sandboxed.
    for (size_t at = 0; at <= sandbox->size(); ++at) {
      const char c = at < sandbox->size() ? (*sandbox)[at] : ' ';
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        for (char& t : token) t = (t >= 'A' && t <= 'Z') ? static_cast<char>(t - 'A' + 'a') : t;
        same_origin = same_origin || token == "allow-same-origin";
        token.clear();
      } else {
        token.push_back(c);
      }
    }
    if (!same_origin) child->sandboxed_ = true;
  }
  // Set ahead of the first commit, because the next line matches the owner's allowlist against the
  // child's origin.
  if (child->sandboxed_) child->origin_ = "null";
  child->ReadFullscreenPolicyOfOwner();
  PayloadWriter request;
  request.String(url).Handle(browser_end).Bool(child->sandboxed_);
  host_.Call(kCreateChildFrameMethod, std::move(request),
             base::BindOnce(
                 [](base::WeakReference<RenderFrame> frame, std::string reply) {
                   PayloadReader reader(reply);
                   uint32_t routing_id = 0;
                   // The child's first commit can arrive before this reply and has then set the id
                   // already, so only a frame still at 0 takes it from here. The reference is the
                   // child's own, as the parent may have dropped it in the meantime.
                   if (frame && reader.U32(&routing_id) && reader.AtEnd() && frame->routing_id_ == 0)
                     frame->routing_id_ = routing_id;
                 },
                 child->weak_factory_.GetWeakReference()));
  return child;
}

void RenderFrame::OnChildLoaded() { MaybeFinishLoading(); }

// Called whenever something that the load waits for may be done, and returns until the document is
// walked, nothing blocks it and all child frames have loaded. Moving to kLoaded at once makes
// later calls return, so load is raised once for a document. At the end it tells the parent, and
// so loads complete from the innermost frame outwards.
void RenderFrame::MaybeFinishLoading() {
  if (stage_ != Stage::kWalked || load_blockers_ > 0) return;
  for (const std::unique_ptr<RenderFrame>& child : children_) {
    if (child->stage_ != Stage::kLoaded) return;
  }
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  stage_ = Stage::kLoaded;
  DispatchEvent("readystatechange", /*at_document=*/true);
  if (!weak || commit != commit_count_) return;
  DispatchEvent("load", /*at_document=*/false);
  if (!weak || commit != commit_count_) return;
  // The document's title, for the page's history, before the load is reported finished.
  SendTitle();
  // A main frame's icons: <link rel="... icon ..." href>, resolved, in document order.
  if (!parent_ && document()) {
    std::vector<std::string> icons;
    std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
    document()->ForEachNode([&](const DomNode* node) {
      if (node->tag() != "link" || icons.size() >= kMaxIconCandidates) return;
      const std::string* rel = node->GetAttribute("rel");
      const std::string* href = node->GetAttribute("href");
      if (!rel || !href || href->empty()) return;
      // The same token test with blanks at both ends: "Shortcut Icon" becomes " shortcut icon "
      // and matches, while "apple-touch-icon" does not, having a hyphen and no blank before the
      // word.
      std::string tokens = " " + *rel + " ";
      for (char& c : tokens) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : (c == '\t' || c == '\n') ? ' ' : c;
      if (tokens.find(" icon ") == std::string::npos) return;
      std::optional<PageUrl> resolved = base ? base->Resolve(*href) : PageUrl::Parse(*href);
      // An href that does not resolve is sent as the page wrote it, not left out, so the list
      // keeps one entry for each matching link up to the limit.
      icons.push_back(resolved ? resolved->spec() : *href);
    });
    PayloadWriter payload;
    payload.U32(static_cast<uint32_t>(icons.size()));
    for (const std::string& icon : icons) payload.String(icon).I32(1);
    host_.Send(kIconCandidatesMethod, std::move(payload));
  }
  // Its linked sheets have loaded; a fragment in its URL names where the view starts.
  if (!parent_ && document_url_.find('#') != std::string::npos && scroll_x_ == 0 && scroll_y_ == 0) {
    // Reached only while the page is still at its top, so a position that a script or the user
    // chose during the load is kept.
    ScrollToFragment(document_url_);
    if (!weak || commit != commit_count_) return;
  }
  // A child frame's document is drawn within the page's next paint.
  if (!parent_) PaintPage();
  else top()->SchedulePaint();
  host_.Send(kDidFinishLoadMethod, PayloadWriter());
  if (!parent_) PagePlatform::ReleaseScriptText();
  if (!scripts_before_load_.empty()) {
    RunScriptsBeforeLoad();
    if (!weak || commit != commit_count_) return;
  }
  // If nothing has reported a meaningful layout for this document before, its load does. The flag
  // goes up before the observers run and is put back by the next commit.
  if (!meaningful_layout_sent_) {
    meaningful_layout_sent_ = true;
    ForEachObserver([](RenderFrameObserver* observer) { observer->OnMeaningfulLayout(0); });
    if (!weak || commit != commit_count_) return;
  }
  if (!parent_) return;
  // Its iframe hears of the load before the parent counts it (a listener may take the iframe away).
  RenderFrame* parent = parent_;
  // An iframe that was taken out of the parent's document, or whose parent has no document now,
  // hears nothing; the parent still counts the load below.
  if (owner_ && owner_->Root() == (parent->document_ ? parent->document_->root() : nullptr)) {
    parent->DispatchDomEvent("load", owner_, /*cancelable=*/false,
                             [](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
                               v8::Isolate* isolate = context->GetIsolate();
                               // Does not bubble, so that listeners further up in the parent's
                               // document do not mistake the frame's load for one of their own.
                               init->Set(context, v8::String::NewFromUtf8Literal(isolate, "bubbles"),
                                         v8::False(isolate))
                                   .Check();
                             });
    if (!weak || commit != commit_count_) return;
  }
  parent->OnChildLoaded();
}

// At the document the target is its root and the event bubbles on to the window. Otherwise the
// target is left empty, which the platform takes for the window, and there is nowhere to bubble
// to. Each world gets an event object of its own.
void RenderFrame::DispatchEvent(const std::string& type, bool at_document) {
  InEachWorld([&](int world_id, v8::Local<v8::Context> context) {
    v8::Local<v8::Value> target;
    if (at_document && document_) target = WrapNode(context, world_id, document_->root());
    v8::Local<v8::Object> init = v8::Object::New(isolate_);
    init->Set(context, PageText(isolate_, "bubbles"), v8::Boolean::New(isolate_, at_document)).Check();
    PagePlatform::Fire(context, target, type, "Event", init);
    return true;
  });
}

// All worlds are asked, even after one has objected, so each has its listeners run. If the frame
// is destroyed on the way the answer is to proceed, as there is no document left to stay on.
bool RenderFrame::DispatchBeforeUnload() {
  bool cancelled = false;
  const bool alive = InEachWorld([&](int, v8::Local<v8::Context> context) {
    if (PagePlatform::BeforeUnloadCancelled(context)) cancelled = true;
    return true;
  });
  return !alive || !cancelled;
}

// The flag is set before any listener runs, so a listener that causes another request, or the
// commit that follows the browser's own request, does not raise the events twice. The children are
// held by weak references, because the listeners of one may remove another.
void RenderFrame::DispatchUnload() {
  if (unload_dispatched_) return;
  unload_dispatched_ = true;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // Children first, as their documents go before their parent's.
  std::vector<base::WeakReference<RenderFrame>> children;
  for (const std::unique_ptr<RenderFrame>& child : children_)
    children.push_back(child->weak_factory_.GetWeakReference());
  for (const base::WeakReference<RenderFrame>& child : children) {
    if (child) child->DispatchUnload();
  }
  for (const char* type : {"pagehide", "unload"}) {
    if (!weak) return;
    DispatchEvent(type, /*at_document=*/false);
  }
}

// Three cases. If this frame or the top already holds fullscreen, the element changes here without
// asking the browser. If a request is under way, only its element is replaced and the browser is
// not asked again. Otherwise the browser is asked, and its answer arrives through
// OnFullscreenChanged.
void RenderFrame::RequestFullscreen(const DomNode* element) {
  if (!FullscreenAllowed()) return;
  const RenderFrame* top = this;
  while (top->parent_) top = top->parent_;
  if (fullscreen_ || top->fullscreen_) {
    // Another element of a page that holds fullscreen needs nothing more of the browser.
    fullscreen_request_ = element;
    OnFullscreenChanged(true);
    return;
  }
  const bool asked = fullscreen_request_ != nullptr;
  fullscreen_request_ = element;
  if (asked) return;
  PayloadWriter payload;
  payload.Bool(true);
  host_.Send(kToggleFullscreenMethod, std::move(payload));
}

// Changes nothing in the frame itself: fullscreen_ and the element stay until the browser's answer
// reaches OnFullscreenChanged.
void RenderFrame::ExitFullscreen() {
  PayloadWriter payload;
  payload.Bool(false);
  host_.Send(kToggleFullscreenMethod, std::move(payload));
}

// Goes up to the top frame: the owner element of this frame and those of all its ancestors must
// allow it, and at the top a preference decides. One refusal on the way is enough.
bool RenderFrame::FullscreenAllowed() const {
  if (!parent_) return preferences_.settings.switch_039;
  return fullscreen_allowed_by_owner_ && parent_->FullscreenAllowed();
}

void RenderFrame::ReadFullscreenPolicyOfOwner() {
  fullscreen_allowed_by_owner_ = false;
  if (!owner_) return;
  // `allow` decides when it names the feature: its allowlist (none given: the frame's source) is
  // matched against the frame's origin; else `allowfullscreen` allows any document the frame shows.
  if (const std::string* allow = owner_->GetAttribute("allow")) {
    if (const std::optional<bool> allowed =
            AllowAttributeAllows(*allow, "fullscreen", origin_, parent_->document_origin())) {
      fullscreen_allowed_by_owner_ = *allowed;
      return;
    }
  }
  // Reached when `allow` is absent or does not name the feature. The presence of the attribute
  // counts and not its value, so allowfullscreen="false" allows it as well.
  fullscreen_allowed_by_owner_ = owner_->GetAttribute("allowfullscreen") != nullptr;
}

// Leaves fullscreen when its element has been taken out of the document. The composed root is
// used, so an element inside a shadow tree still counts as connected. The flag keeps repeated
// checks from asking again; TakeFullscreenState puts it down when the browser has answered.
void RenderFrame::CheckFullscreenElementConnected() {
  if (!fullscreen_ || !fullscreen_element_ || !document_ || fullscreen_exit_asked_) return;
  if (fullscreen_element_->ComposedRoot() == document_->root()) return;
  fullscreen_exit_asked_ = true;
  ExitFullscreen();
}

// Works in two passes. First all frames concerned change their state, and what each is to hear is
// noted in `told`; only then do listeners run. Script in one frame so finds the other frames'
// states already settled, and a frame that a listener destroys is passed over through its weak
// reference.
void RenderFrame::OnFullscreenChanged(bool fullscreen) {
  RenderFrame* top = this;
  while (top->parent_) top = top->parent_;
  // This frame and, holding fullscreen, the frames whose iframes show it, top first.
  std::vector<RenderFrame*> chain;
  if (fullscreen) {
    for (RenderFrame* frame = this; frame; frame = frame->parent_) chain.insert(chain.begin(), frame);
  }
  struct Told {
    base::WeakReference<RenderFrame> frame;
    const char* type;
    const DomNode* target;
  };
  std::vector<Told> told;
  for (size_t i = 0; i < chain.size(); ++i) {
    RenderFrame* frame = chain[i];
    // An ancestor shows the iframe that leads towards the asking frame. With top, A inside it and
    // B inside A, and B asking: top gets the iframe of A, A gets the iframe of B, and B keeps the
    // element it asked for.
    if (i + 1 < chain.size()) frame->fullscreen_request_ = chain[i + 1]->owner_;
    auto [type, target] = frame->TakeFullscreenState(true);
    told.push_back({frame->weak_factory_.GetWeakReference(), type, target});
  }
  // The other frames that held it leave (their documents are no longer what is shown), in tree
  // order; this frame hears the answer even with nothing to change.
  std::vector<RenderFrame*> pending{top};
  while (!pending.empty()) {
    RenderFrame* frame = pending.back();
    pending.pop_back();
    // The last child is pushed first, so that the first one is popped next and the frames come in
    // tree order.
    for (auto it = frame->children_.rbegin(); it != frame->children_.rend(); ++it) pending.push_back(it->get());
    if (std::find(chain.begin(), chain.end(), frame) != chain.end()) continue;
    // A frame that did not hold fullscreen has nothing to leave. This frame is the exception,
    // because a request of its own may just have been refused, which it must be told.
    if (!frame->fullscreen_ && frame != this) continue;
    auto [type, target] = frame->TakeFullscreenState(false);
    told.push_back({frame->weak_factory_.GetWeakReference(), type, target});
  }
  for (const Told& each : told) {
    if (RenderFrame* frame = each.frame.get()) frame->TellFullscreenChanged(each.type, each.target);
  }
}

// Moves the frame to the new state and returns the event due for it, with an empty type when
// nothing changed. Entering takes the requested element, else the one already shown, else the
// document element when no script asked. Leaving fullscreen gives fullscreenchange at the former
// element; "not fullscreen" while only a request was pending is a refusal and gives
// fullscreenerror.
std::pair<const char*, const DomNode*> RenderFrame::TakeFullscreenState(bool fullscreen) {
  fullscreen_exit_asked_ = false;
  const char* type = "";
  const DomNode* target = nullptr;
  if (fullscreen) {
    const DomNode* element = fullscreen_request_ ? fullscreen_request_ : fullscreen_element_;
    if (!element && document_) element = document_->document_element();
    if (!fullscreen_ || element != fullscreen_element_) {
      type = "fullscreenchange";
      target = element;
    }
    fullscreen_element_ = element;
  } else if (fullscreen_) {
    type = "fullscreenchange";
    target = fullscreen_element_;
    fullscreen_element_ = nullptr;
  } else if (fullscreen_request_) {
    type = "fullscreenerror";
    target = fullscreen_request_;
  }
  fullscreen_request_ = nullptr;
  fullscreen_ = fullscreen;
  // An element out of the document has its event at the document.
  const DomNode* root = document_ ? document_->root() : nullptr;
  const DomNode* up = target;
  while (up && up != root) up = up->parent();
  if (!up) target = root;
  return {type, target};
}

// Hands each world the event's type and its target, wrapped for that world. The type may be empty:
// the hook is called all the same, so that a frame hears of an answer that changed nothing.
void RenderFrame::TellFullscreenChanged(const char* type, const DomNode* target) {
  // The element may have gone while an earlier frame's listeners ran.
  if (target && document_ && target != document_->root()) {
    const DomNode* up = target;
    while (up && up != document_->root()) up = up->parent();
    if (!up) target = document_->root();
  }
  InEachWorld([&](int world_id, v8::Local<v8::Context> context) {
    v8::Local<v8::Value> at = v8::Null(isolate_);
    if (target) at = WrapNode(context, world_id, target);
    v8::Local<v8::Value> argv[] = {PageText(isolate_, type), at};
    std::ignore = PagePlatform::CallHook(context, "fullscreenChanged", 2, argv);
    return true;
  });
}

void RenderFrame::SendBareMessageForTesting(uint32_t method) { host_.Send(method, PayloadWriter()); }
void RenderFrame::SendMessageForTesting(uint32_t method, PayloadWriter payload) { host_.Send(method, std::move(payload)); }

void RenderFrame::RequestClose() {
  if (!parent_) host_.Send(kCloseMethod, PayloadWriter());
}

// Runs source in a world, making the world on first use, with the document's URL as the script's
// name. The result is empty before the first commit and when the script fails to compile or
// throws, which Execute has then reported.
v8::MaybeLocal<v8::Value> RenderFrame::RunScriptInWorld(int world_id, const std::string& source) {
  v8::EscapableHandleScope handles(isolate_);
  // Before the first commit there is nothing to run in.
  if (commit_count_ == 0) return v8::MaybeLocal<v8::Value>();
  World* world = EnsureWorld(world_id);
  if (!world) return v8::MaybeLocal<v8::Value>();
  v8::Local<v8::Context> context = world->context.Get(isolate_);
  v8::Local<v8::Value> result;
  if (!Execute(context, source, document_url_).ToLocal(&result)) return v8::MaybeLocal<v8::Value>();
  return handles.Escape(result);
}

v8::MaybeLocal<v8::Value> RenderFrame::Execute(v8::Local<v8::Context> context, const std::string& source,
                                               const std::string& name, uint32_t line, uint32_t column) {
  v8::EscapableHandleScope handles(isolate_);
  // The latest moment for a deferred world to get its platform, as its own script is about to run.
  // A context that is not one of this frame's is left as it is.
  if (ForContext(context) == this) EnsureWorldPlatform(WorldIdOf(context));
  v8::Context::Scope scope(context);
  v8::TryCatch try_catch(isolate_);
  v8::ScriptOrigin origin(isolate_, PageText(isolate_, name), static_cast<int>(line > 0 ? line - 1 : 0),
                          static_cast<int>(column > 0 ? column - 1 : 0));
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (!v8::Script::Compile(context, PageText(isolate_, source), &origin).ToLocal(&script) ||
      !script->Run(context).ToLocal(&result)) {
    if (weak && try_catch.HasCaught()) ReportException(context, try_catch);
    return v8::MaybeLocal<v8::Value>();
  }
  isolate_->PerformMicrotaskCheckpoint();
  RunPlatformTasks(isolate_);
  return handles.Escape(result);
}

// The exception and its message belong to the TryCatch, so this must be called while that object
// is still in scope and has caught something.
void RenderFrame::ReportException(v8::Local<v8::Context> context, const v8::TryCatch& try_catch) {
  ReportError(context, try_catch.Exception(), try_catch.Message());
}

// An exception nobody caught: the window of its world hears `error` (an ErrorEvent) first, and one
// a listener prevents stays off the console. What is thrown while that event is raised is reported
// without another event.
void RenderFrame::ReportError(v8::Local<v8::Context> context, v8::Local<v8::Value> exception,
                              v8::Local<v8::Message> message) {
  v8::HandleScope handles(isolate_);
  std::string text = "Uncaught " + ToUtf8(isolate_, exception);
  uint32_t line = 0, column = 0;
  std::string source;
  if (!message.IsEmpty()) {
    line = static_cast<uint32_t>(std::max(0, message->GetLineNumber(context).FromMaybe(0)));
    // V8 counts columns from 0 and the event from 1, so a start column of 4 is reported as 5.
    // Without a message, line and column both stay 0 and the source is empty.
    column = static_cast<uint32_t>(std::max(0, message->GetStartColumn(context).FromMaybe(0))) + 1;
    source = ToUtf8(isolate_, message->GetScriptResourceName());
  }
  if (!reporting_error_ && !context.IsEmpty() && ForContext(context) == this) {
    // Without this flag an error listener that itself throws would raise error events without end.
    // It is put down only if the frame has survived the event.
    reporting_error_ = true;
    base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
    v8::Local<v8::Object> init = v8::Object::New(isolate_);
    auto set = [&](const char* name, v8::Local<v8::Value> value) { std::ignore = init->Set(context, PageText(isolate_, name), value); };
    set("cancelable", v8::True(isolate_));
    set("message", PageText(isolate_, text));
    set("filename", PageText(isolate_, source));
    set("lineno", v8::Integer::NewFromUnsigned(isolate_, line));
    set("colno", v8::Integer::NewFromUnsigned(isolate_, column));
    set("error", exception.IsEmpty() ? v8::Undefined(isolate_).As<v8::Value>() : exception);
    v8::Local<v8::Object> event;
    const bool fired = PagePlatform::Fire(context, v8::Local<v8::Value>(), "error", "ErrorEvent", init).ToLocal(&event);
    if (!weak) return;
    reporting_error_ = false;
    v8::Local<v8::Value> prevented;
    if (fired && event->Get(context, PageText(isolate_, "defaultPrevented")).ToLocal(&prevented) && prevented->IsTrue())
      return;
  }
  AddConsoleMessage(ConsoleLevel::kError, text, line, source);
}

void RenderFrame::AddConsoleMessage(ConsoleLevel level, const std::string& message, uint32_t line,
                                    const std::string& source) {
  PayloadWriter payload;
  payload.I32(static_cast<int32_t>(level)).String(message).U32(line).String(source);
  host_.Send(kConsoleMessageMethod, std::move(payload));
}

// Keeps the handler and its arguments alive until the timer has run or is cleared. The posted task
// carries just the id, so clearing is a matter of erasing the entry, after which the task finds
// nothing. Ids count upwards, so a late task does not meet another timer under its id.
int RenderFrame::SetTimer(v8::Local<v8::Context> context, v8::Local<v8::Function> callback, int64_t delay_ms,
                          bool repeat, const std::vector<v8::Local<v8::Value>>& arguments) {
  const int id = next_timer_id_++;
  Timer& timer = timers_[id];
  timer.world_id = WorldIdOf(context);
  timer.callback.Reset(isolate_, callback);
  for (v8::Local<v8::Value> argument : arguments) timer.arguments.emplace_back(isolate_, argument);
  timer.delay_ms = delay_ms;
  timer.repeat = repeat;
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce(&RenderFrame::RunTimer, weak_factory_.GetWeakReference(), id),
      base::Milliseconds(delay_ms));
  return id;
}

void RenderFrame::ClearTimer(int id) { timers_.erase(id); }

void RenderFrame::RunTimer(int id) {
  if (!timers_.count(id)) return;
  // A throttled page's timers wait for the page's next wake-up.
  if (timers_throttled()) {
    // Queued at the top frame, so that the timers of all frames of a page share one wake-up and
    // the page is woken at most once in the interval.
    top()->QueueThrottledTimer(this, id);
    return;
  }
  RunTimerNow(id);
}

void RenderFrame::QueueThrottledTimer(RenderFrame* frame, int id) {
  throttled_due_.emplace_back(frame->weak_factory_.GetWeakReference(), id);
  if (throttled_wake_posted_) return;
  throttled_wake_posted_ = true;
  const base::TimeTicks now = base::TimeTicks::Now();
  // The first wake-up comes without delay. After one at 10.0 s, a timer due at 10.3 s waits until
  // 11.0 s, and one due at 12.5 s, past that point already, runs at once. Further timers that come
  // due before the wake-up join it.
  const base::TimeTicks wake =
      last_throttled_wake_.is_null() ? now : std::max(now, last_throttled_wake_ + kThrottledWakeInterval);
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce(&RenderFrame::RunThrottledWake, weak_factory_.GetWeakReference()),
      wake - now);
}

void RenderFrame::RunThrottledWake() {
  throttled_wake_posted_ = false;
  last_throttled_wake_ = base::TimeTicks::Now();
  // Timers that come due while these run wait for the next wake-up.
  std::vector<std::pair<base::WeakReference<RenderFrame>, int>> due = std::move(throttled_due_);
  throttled_due_.clear();
  // Only the local list is used in the loop, since a timer's script may end this frame. The
  // timers' frames are held by weak references and may be other frames of the page, and a timer
  // cleared while it waited is not found by its id.
  for (auto& [weak, id] : due) {
    if (RenderFrame* frame = weak.get()) frame->RunTimerNow(id);
  }
}

void RenderFrame::RunTimerNow(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = ScriptContextOf(it->second.world_id);
  if (context.IsEmpty()) {
    timers_.erase(it);
    return;
  }
  // Handler, arguments, repeat and delay are copied into locals before the call, because the
  // script may clear this very timer and so destroy its entry while it runs.
  v8::Local<v8::Function> callback = it->second.callback.Get(isolate_);
  std::vector<v8::Local<v8::Value>> arguments;
  for (const v8::Global<v8::Value>& argument : it->second.arguments) arguments.push_back(argument.Get(isolate_));
  const bool repeat = it->second.repeat;
  const int64_t delay = it->second.delay_ms;
  // A single timer leaves the list before it runs. An interval stays in it, so that clearInterval
  // called from its own handler can erase it, which the check after the call notices.
  if (!repeat) timers_.erase(it);
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  {
    v8::Context::Scope scope(context);
    v8::TryCatch try_catch(isolate_);
    if (callback->Call(context, context->Global(), static_cast<int>(arguments.size()), arguments.data()).IsEmpty() &&
        try_catch.HasCaught() && weak)
      ReportException(context, try_catch);
    isolate_->PerformMicrotaskCheckpoint();
  }
  if (!weak || !repeat || !timers_.count(id)) return;
  // The next round is counted from the end of the handler: an interval of 100 ms whose handler
  // takes 30 ms runs about every 130 ms, and rounds do not pile up.
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce(&RenderFrame::RunTimer, weak_factory_.GetWeakReference(), id),
      base::Milliseconds(delay));
}

// Gives the node only together with a live keeper: when the frame that made the wrapper is gone,
// both results are null. `keeper` may be null if the caller has no use for the frame.
DomNode* RenderFrame::NodeOfWrapper(v8::Local<v8::Value> value, RenderFrame** keeper) {
  const DomNode* node = NodeOf(value);
  RenderFrame* frame = node ? KeeperOf(value) : nullptr;
  if (keeper) *keeper = frame;
  return frame ? const_cast<DomNode*>(node) : nullptr;
}

// Documents that the frame shows must be made here, because the hook is what calls ForgetNode when
// a node is released. Without it the frame's bare node pointers would outlive their nodes.
std::unique_ptr<DomDocument> RenderFrame::NewDocument() {
  auto document = std::make_unique<DomDocument>();
  document->set_release_hook([this](const DomNode* node) { ForgetNode(node); });
  return document;
}

// Drops whatever the frame still records about a node that is being released. These members are
// bare pointers or are keyed by them, and a later node may get the same address, so a new member
// that names nodes has to be cleared here too.
void RenderFrame::ForgetNode(const DomNode* node) {
  if (focused_ == node) focused_ = nullptr;
  if (focus_start_ == node) focus_start_ = nullptr;
  if (drag_target_ == node) drag_target_ = nullptr;
  if (drag_left_ == node) drag_left_ = nullptr;
  if (composition_.control == node) composition_ = {};
  if (fullscreen_element_ == node) fullscreen_element_ = nullptr;
  if (fullscreen_request_ == node) fullscreen_request_ = nullptr;
  if (mouse_down_target_ == node) mouse_down_target_ = nullptr;
  if (pointer_capture_ == node) pointer_capture_ = nullptr;
  if (pending_pointer_capture_ == node) pending_pointer_capture_ = nullptr;
  if (hovered_ == node) hovered_ = nullptr;
  if (select_drag_control_ == node) select_drag_control_ = nullptr;
  // A popup cannot stay without its anchor: the browser is told to hide it before the frame's
  // record of it is reset.
  if (popup_.anchor == node) {
    SendPopupHidden();
    popup_ = {};
  }
  if (popup_.highlighted == node) popup_.highlighted = nullptr;
  // The entry is nulled in place and not erased, so that the items after it keep their positions
  // in the list.
  std::replace(popup_.items.begin(), popup_.items.end(), node, static_cast<const DomNode*>(nullptr));
  if (list_box_anchor_ == node) list_box_anchor_ = nullptr;
  if (scroll_key_element_ == node) scroll_key_element_ = nullptr;
  if (thumb_drag_.element == node) thumb_drag_ = {};
  if (revealed_control_ == node) revealed_control_ = nullptr;
  element_scrolls_.erase(node);
  std::erase(scrolled_elements_, node);
  std::erase(scroll_events_firing_, node);
  // The layout's boxes may name it.
  geometry_dirty_ = true;
  std::replace(boundary_left_.begin(), boundary_left_.end(), node, static_cast<const DomNode*>(nullptr));
  std::replace(boundary_entered_.begin(), boundary_entered_.end(), node, static_cast<const DomNode*>(nullptr));
  edited_text_.erase(node);
  edit_states_.erase(node);
  select_pending_.erase(node);
  toggle_pending_.erase(node);
  spelling_marks_.erase(node);
}

// For an exception that comes as a bare value, with no TryCatch at hand. V8 builds a message from
// it, so that the report can still name a line and a source where the value carries them.
void RenderFrame::ReportExceptionValue(v8::Local<v8::Context> context, v8::Local<v8::Value> exception) {
  ReportError(context, exception, v8::Exception::CreateMessage(isolate_, exception));
}

}  // namespace engine

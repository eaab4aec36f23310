/*
 * Handles the transfer lists that page script passes when it posts a message. A list is first read
 * into handles on its buffers and ports, with each entry checked and nothing detached, so a
 * refused list leaves the page's objects usable. Detaching the buffers is a separate, later step.
 * Lists holding other objects, such as canvases, take a detour through a script hook, which gets
 * the native post function to call again with the rest; a per-thread flag keeps that inner call
 * from taking the detour again.
 */
#include "engine/renderer/page_transfer.h"

#include <string>

#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

// Throws the page's DataCloneError (an Error where the page has no DOMException).
void ThrowPageDataCloneError(v8::Local<v8::Context> context, const std::string& message) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Value> constructor;
  v8::Local<v8::Value> args[] = {PageText(isolate, message), PageText(isolate, "DataCloneError")};
  v8::Local<v8::Object> exception;
  if (context->Global()->Get(context, PageText(isolate, "DOMException")).ToLocal(&constructor) &&
      constructor->IsFunction()) {
    // The page can replace DOMException, and its constructor may throw; that exception is
    // swallowed here so that the plain Error below is thrown instead.
    v8::TryCatch inner(isolate);
    if (!constructor.As<v8::Function>()->NewInstance(context, 2, args).ToLocal(&exception)) exception.Clear();
  }
  isolate->ThrowException(exception.IsEmpty() ? v8::Exception::Error(PageText(isolate, "DataCloneError: " + message))
                                              : v8::Local<v8::Value>(exception));
}

// True means the list was read, or there was none; false means an exception is pending and the
// caller must stop. Null is not taken for a missing list and gets the TypeError.
bool ReadPageTransfer(v8::Local<v8::Context> context, v8::Local<v8::Value> list, std::string_view what,
                      v8::Local<v8::Value> source_port, std::string_view ports_refused, PageTransfer* out,
                      const TransferPorts* ports) {
  static constexpr TransferPorts kPagePorts = {&IsMessagePort, &IsLiveMessagePort};
  if (!ports) ports = &kPagePorts;
  v8::Isolate* isolate = context->GetIsolate();
  const std::string prefix = "Failed to execute " + std::string(what) + ": ";
  if (list.IsEmpty() || list->IsUndefined()) return true;
  if (!list->IsArray()) {
    isolate->ThrowException(
        v8::Exception::TypeError(PageText(isolate, prefix + "The transfer list cannot be converted to a sequence.")));
    return false;
  }
  v8::Local<v8::Array> items = list.As<v8::Array>();
  // Empties what was collected so far, so that a refused list passes on no part of itself. `why`
  // is completed by the position, as in "... is listed twice in the transfer list at index 1."
  const auto refuse = [&](uint32_t index, const std::string& why) {
    ThrowPageDataCloneError(context, prefix + why + " at index " + std::to_string(index) + ".");
    out->buffers.clear();
    out->ports.clear();
    return false;
  };
  for (uint32_t i = 0; i < items->Length(); ++i) {
    v8::Local<v8::Value> item;
    if (!items->Get(context, i).ToLocal(&item)) return false;
    if (item->IsArrayBuffer()) {
      v8::Local<v8::ArrayBuffer> buffer = item.As<v8::ArrayBuffer>();
      // Nothing is detached during this pass, so in [a, a] the second `a` would still look
      // transferable; only this comparison catches it.
      for (const v8::Global<v8::ArrayBuffer>& earlier : out->buffers)
        if (earlier == buffer) return refuse(i, "An ArrayBuffer is listed twice in the transfer list");
      if (buffer->WasDetached()) return refuse(i, "A detached ArrayBuffer cannot be transferred: the one");
      if (!buffer->IsDetachable()) return refuse(i, "This ArrayBuffer cannot be transferred: the one");
      out->buffers.emplace_back(isolate, buffer);
    } else if (ports->is_port(item)) {
      // A non-empty `ports_refused` turns away any port, and its words become part of the message.
      if (!ports_refused.empty())
        return refuse(i, "A MessagePort cannot be transferred " + std::string(ports_refused) + ": the one");
      // A port sent through itself would leave nobody to receive the message.
      if (!source_port.IsEmpty() && item == source_port) return refuse(i, "A port cannot transfer itself: the port");
      if (!ports->is_live(item)) return refuse(i, "A closed or transferred MessagePort cannot be transferred: the one");
      v8::Local<v8::Object> port = item.As<v8::Object>();
      for (const v8::Global<v8::Object>& earlier : out->ports)
        if (earlier == port) return refuse(i, "A MessagePort is listed twice in the transfer list");
      out->ports.emplace_back(isolate, port);
    } else {
      return refuse(i, "The transfer list holds a value that cannot be transferred");
    }
  }
  return true;
}

void DetachPageTransfer(v8::Isolate* isolate, PageTransfer& transfer) {
  for (v8::Global<v8::ArrayBuffer>& buffer : transfer.buffers) {
    v8::Local<v8::ArrayBuffer> local = buffer.Get(isolate);
    // Tested again because script may have run since the list was read, and V8 does not allow
    // Detach() on a buffer that is not detachable.
    if (!local->WasDetached() && local->IsDetachable()) local->Detach();
  }
  // The ports stay in `transfer` for the caller to move.
  transfer.buffers.clear();
}

namespace {
// Set while the page's script posts what is left of a list once its canvases are taken out.
thread_local bool posting_rest_of_canvas_transfer = false;
}  // namespace

// The incumbent context is that of the script making the call, which may differ from the one the
// function belongs to. It counts only if it belongs to a frame; otherwise the given context is
// used.
v8::Local<v8::Context> PageSenderContext(v8::Local<v8::Context> context) {
  v8::Local<v8::Context> incumbent = context->GetIsolate()->GetIncumbentContext();
  return !incumbent.IsEmpty() && RenderFrame::ForContext(incumbent) ? incumbent : context;
}

// True means the post is dealt with, perhaps with an exception pending, and the caller must do
// nothing more. False means the caller should read the list and post as usual.
bool PostWithCanvasTransfers(v8::Local<v8::Context> context, v8::FunctionCallback post,
                             v8::Local<v8::Value> receiver, const std::vector<v8::Local<v8::Value>>& head,
                             v8::Local<v8::Value> list, std::string_view what) {
  if (posting_rest_of_canvas_transfer || list.IsEmpty() || !list->IsArray()) return false;
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Array> items = list.As<v8::Array>();
  bool others = false;
  for (uint32_t i = 0; i < items->Length() && !others; ++i) {
    v8::Local<v8::Value> item;
    // Reading the item threw; true keeps the caller from going on with that exception pending.
    if (!items->Get(context, i).ToLocal(&item)) return true;
    // Only objects count here. A number in the list does not start the detour and is left for
    // ReadPageTransfer to refuse.
    others = item->IsObject() && !item->IsArrayBuffer() && !IsMessagePort(item);
  }
  if (!others) return false;
  v8::Local<v8::Function> function;
  if (!v8::Function::New(context, post).ToLocal(&function)) return true;
  v8::Local<v8::Value> argv[] = {list, PageText(isolate, what), function, receiver,
                                 v8::Array::New(isolate, const_cast<v8::Local<v8::Value>*>(head.data()), head.size())};
  // The hook answers [true, result] or [false, what was thrown].
  v8::Local<v8::Value> answer, ok, thrown;
  // The hook may call `post` before it returns, so the flag covers exactly this call and is
  // cleared even when it fails.
  posting_rest_of_canvas_transfer = true;
  const bool called = PagePlatform::CallHook(PageSenderContext(context), "postWithCanvases", 5, argv).ToLocal(&answer);
  posting_rest_of_canvas_transfer = false;
  if (!called) return false;  // a world without the platform's canvases: the list is read as it is
  if (!answer->IsArray() || !answer.As<v8::Array>()->Get(context, 0).ToLocal(&ok) ||
      !answer.As<v8::Array>()->Get(context, 1).ToLocal(&thrown))
    return true;
  // What the inner post threw was caught by the hook, so it is thrown again here for the page to
  // see.
  if (!ok->IsTrue()) isolate->ThrowException(thrown);
  return true;
}

bool TransferOfOptions(v8::Local<v8::Context> context, v8::Local<v8::Value> options, v8::Local<v8::Value>* out) {
  *out = v8::Undefined(context->GetIsolate());
  // Options that are no object leave `out` undefined, which ReadPageTransfer takes as no list.
  // False is returned only when reading `transfer` fails, as when its getter throws.
  if (options.IsEmpty() || !options->IsObject()) return true;
  return options.As<v8::Object>()->Get(context, PageText(context->GetIsolate(), "transfer")).ToLocal(out);
}

}  // namespace engine

#include "runtime/browser/net/stream_body_loader.h"

#include <node.h>
#include <node_buffer.h>

#include <string_view>
#include <vector>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_converter.h"

namespace runtime {

void StreamBodyLoader::Start(engine::UrlResponseHead head, engine::PendingUrlLoaderReceiver loader,
                             engine::UrlLoaderClientRemote client, v8::Isolate* isolate, v8::Local<v8::Object> stream) {
  (new StreamBodyLoader(std::move(loader), std::move(client), isolate, stream))->StartStreamBody(head);
}

StreamBodyLoader::StreamBodyLoader(engine::PendingUrlLoaderReceiver loader, engine::UrlLoaderClientRemote client,
                                   v8::Isolate* isolate, v8::Local<v8::Object> stream)
    : client_(std::move(client)), isolate_(isolate), stream_(isolate, stream) {
  receiver_.Bind(std::move(loader));
  // A consumer that let go of its control can no longer resume the body.
  receiver_.set_disconnect_handler(
      base::BindOnce(&StreamBodyLoader::ResumeReadingBodyFromNet, weak_factory_.GetWeakReference()));
}

void StreamBodyLoader::PauseReadingBodyFromNet() { paused_ = true; }

void StreamBodyLoader::ResumeReadingBodyFromNet() {
  if (!paused_) return;
  paused_ = false;
  // A read or write under way reads on when it finishes.
  if (readable_ && !reading_ && !writing_) ReadStreamChunk();
}

StreamBodyLoader::~StreamBodyLoader() {
  // A stream may call a listener while it is taken off: the load is over by now.
  weak_factory_.InvalidateWeakReferences();
  v8::HandleScope handles(isolate_);
  for (auto& [event, function] : listeners_) {
    v8::Local<v8::Value> args[] = {StringToScript(isolate_, event), function.Get(isolate_)};
    CallStreamMethod("removeListener", 2, args);
  }
  if (!ended_) CallStreamMethod("destroy", 0, nullptr);
}

v8::Local<v8::Value> StreamBodyLoader::CallStreamMethod(const char* name, int argc, v8::Local<v8::Value>* argv,
                                                        bool* threw) {
  v8::EscapableHandleScope handles(isolate_);
  v8::Local<v8::Object> stream = stream_.Get(isolate_);
  v8::Local<v8::Context> context = stream->GetCreationContextChecked();
  v8::Context::Scope context_scope(context);
  MicrotaskCheckpointScope microtasks(isolate_, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/false);
  v8::Local<v8::Value> method;
  if (!stream->Get(context, StringToScript(isolate_, name)).ToLocal(&method) || !method->IsFunction())
    return v8::Local<v8::Value>();
  // Reads go through the runtime's callback entry, so that what they queue for the next tick runs
  // when they return to the loop, and what the stream's listeners throw (a "data" listener runs
  // inside the read) is the application's uncaught exception, once. The listeners are added
  // together, before any event can come (no ticks run between them), and what `on` throws is
  // the application's uncaught exception too, not that of the reply that handed the stream over.
  v8::Local<v8::Value> result;
  v8::MaybeLocal<v8::Value> called;
  if (std::string_view(name) == "on") {
    v8::TryCatch try_catch(isolate_);
    called = method.As<v8::Function>()->Call(context, stream, argc, argv);
    if (try_catch.HasTerminated()) {
      try_catch.ReThrow();
    } else if (try_catch.HasCaught()) {
      node::FatalException(isolate_, try_catch);
    }
  } else {
    called = CallScriptFunction(isolate_, method.As<v8::Function>(), stream,
                                std::vector<v8::Local<v8::Value>>(argv, argv + argc));
  }
  if (!called.ToLocal(&result)) {
    if (threw) *threw = true;
    return v8::Local<v8::Value>();
  }
  return handles.Escape(result);
}

void StreamBodyLoader::StartStreamBody(const engine::UrlResponseHead& head) {
  client_.SendResponse(head);
  base::WeakReference<StreamBodyLoader> weak = weak_factory_.GetWeakReference();
  // A stream may call a listener from inside the call that adds it, and so end the load (and
  // this loader) before the next one is added.
  ListenToStream("end", base::BindRepeating(&StreamBodyLoader::CompleteStreamBody, weak, int32_t{net::kOk}));
  if (!weak) return;
  ListenToStream("error", base::BindRepeating(&StreamBodyLoader::CompleteStreamBody, weak, int32_t{net::kErrFailed}));
  if (!weak) return;
  ListenToStream("readable", base::BindRepeating(&StreamBodyLoader::OnStreamReadable, weak));
}

void StreamBodyLoader::ListenToStream(const char* event, base::RepeatingClosure callback) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Function> function = WrapNativeCallbackAsFunction(
      isolate_, base::BindRepeating([](const base::RepeatingClosure& run, ScriptArguments*) { run.Run(); }, callback),
      /*one_time=*/false);
  if (function.IsEmpty()) return;
  listeners_[event].Reset(isolate_, function);
  v8::Local<v8::Value> args[] = {StringToScript(isolate_, event), function};
  bool threw = false;
  CallStreamMethod("on", 2, args, &threw);
  // A stream that cannot be listened to would never end the load.
  if (threw) CompleteStreamBody(net::kErrFailed);
}

void StreamBodyLoader::OnStreamReadable() {
  if (readable_) {
    if (reading_) read_again_ = true;
    return;
  }
  // Set before the read, which clears it when the stream has nothing left (and may end the load).
  readable_ = true;
  ReadStreamChunk();
}

void StreamBodyLoader::ReadStreamChunk() {
  if (reading_) return;
  // A client that went away ends the load.
  if (!client_.is_connected()) return CompleteStreamBody(net::kErrFailed);
  // Paused: the stream stays readable, and the resume reads it.
  if (paused_) return;
  reading_ = true;
  v8::HandleScope handles(isolate_);
  bool threw = false;
  v8::Local<v8::Value> chunk = CallStreamMethod("read", 0, nullptr, &threw);
  if (threw) {
    // The read's chunk, if any, went with the exception: the body would lack it.
    reading_ = false;
    return CompleteStreamBody(net::kErrFailed);
  }
  if (!chunk.IsEmpty() && node::Buffer::HasInstance(chunk)) {
    const size_t length = node::Buffer::Length(chunk);
    bytes_written_ += length;
    writing_ = true;
    reading_ = false;
    client_.SendBodyChunk(std::string(node::Buffer::Data(chunk), length));
    // The chunk is on its way; the next read waits for a task of its own.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce(&StreamBodyLoader::OnChunkWritten, weak_factory_.GetWeakReference(), true));
    return;
  }
  reading_ = false;
  // A chunk that is not bytes (an object-mode or decoding stream) cannot be part of the body.
  if (!chunk.IsEmpty() && !chunk->IsNullOrUndefined()) {
    LOG(ERROR) << "A protocol handler's stream gave a chunk that is not bytes; the load fails";
    return CompleteStreamBody(net::kErrFailed);
  }
  if (read_again_) {
    read_again_ = false;
    return ReadStreamChunk();
  }
  readable_ = false;
  if (ended_) CompleteStreamBody(result_);
}

void StreamBodyLoader::OnChunkWritten(bool success) {
  writing_ = false;
  if (ended_) return CompleteStreamBody(result_);
  if (!success) return CompleteStreamBody(net::kErrFailed);
  // Otherwise idle until the stream signals more.
  if (readable_) ReadStreamChunk();
}

void StreamBodyLoader::CompleteStreamBody(int32_t error) {
  if (reading_ || writing_) {
    // The running read or write finishes the job.
    ended_ = true;
    result_ = error;
    return;
  }
  engine::UrlLoaderCompletionStatus status{error};
  status.decoded_body_length = static_cast<int64_t>(bytes_written_);
  if (error == net::kOk) status.encoded_data_length = status.encoded_body_length = status.decoded_body_length;
  client_.Complete(status);
  delete this;
}

}  // namespace runtime

#include "runtime/api/net/streaming_body_source.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/core/data_pipe.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"

#include <node.h>
#include <tuple>

namespace runtime {
namespace {

// The stream element's side: the network's calls go to the source while it lives.
class SourceStream : public engine::UploadStreamSource {
 public:
  explicit SourceStream(base::WeakReference<StreamingBodySource> source) : source_(std::move(source)) {}
  void GetSize(SizeCallback callback) override {
    if (StreamingBodySource* source = source_.get()) return source->OnSizeRequested(std::move(callback));
    std::move(callback).Run(-2, 0);
  }
  void StartReading(ipc::core::IpcHandle producer) override {
    if (StreamingBodySource* source = source_.get()) return source->StartStreamingBodyRead(producer);
    ipc::core::Close(producer);
  }
  void SetDisconnectHandler(base::OnceClosure handler) override { disconnect_ = std::move(handler); }

 private:
  base::WeakReference<StreamingBodySource> source_;
  base::OnceClosure disconnect_;
};

}  // namespace

const WrapperTypeInfo StreamingBodySource::kWrapperInfo = {"StreamingBodySource"};

StreamingBodySource::Created StreamingBodySource::Create(v8::Isolate* isolate, v8::Local<v8::Function> body_function) {
  Created created;
  auto* source = new StreamingBodySource(isolate, body_function);
  if (!source->GetWrapper(isolate).ToLocal(&created.wrapper)) return {};
  created.source = source;
  created.stream = std::make_unique<SourceStream>(source->weak_factory_.GetWeakReference());
  return created;
}

StreamingBodySource::StreamingBodySource(v8::Isolate* isolate, v8::Local<v8::Function> body_function)
    : isolate_(isolate), body_function_(isolate, body_function) {}

StreamingBodySource::~StreamingBodySource() {
  watcher_.reset();
  if (producer_) ipc::core::Close(producer_);
}

WrappableTemplateBuilder StreamingBodySource::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                       v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = "StreamingBodySource";
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod(kPushMethodName,
                 CreateMethodTemplate(isolate, std::function([options](StreamingBodySource* self, ScriptArguments* args) {
                                        v8::Local<v8::Value> chunk;
                                        if (!args->GetNext(&chunk)) {
                                          ThrowArgumentIndexConversionError(*args, options, 1);
                                          return v8::Local<v8::Promise>();
                                        }
                                        return self->WriteStreamingBodyChunk(chunk);
                                      }),
                                      options))
      .SetMethod(kCloseMethodName,
                 CreateMethodTemplate(isolate, std::function([](StreamingBodySource* self) { self->FinishStreamingBody(); }),
                                      options));
}

void StreamingBodySource::OnSizeRequested(engine::UploadStreamSource::SizeCallback reply) {
  size_reply_ = std::move(reply);
}

void StreamingBodySource::StartStreamingBodyRead(ipc::core::IpcHandle producer) {
  if (body_function_.IsEmpty()) {
    LOG(ERROR) << kBodyReadAgainMessage;
    ipc::core::Close(producer);
    return;
  }
  watcher_.reset();
  if (producer_) ipc::core::Close(producer_);
  producer_ = producer;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Local<v8::Context> context = wrapper->GetCreationContextChecked();
  v8::Context::Scope context_scope(context);
  // Called as the runtime calls its callbacks, with the context's global object as the receiver:
  // what the function throws is the application's uncaught exception, once, and ends the body
  // unfinished (the pipe closes without a size), so that the request fails instead of waiting
  // for a body that no one writes.
  if (CallScriptFunction(isolate_, body_function_.Get(isolate_), context->Global(), {wrapper}).IsEmpty()) TearDown();
}

v8::Local<v8::Promise> StreamingBodySource::WriteStreamingBodyChunk(v8::Local<v8::Value> chunk) {
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!chunk->IsArrayBufferView()) {
    RejectScriptPromiseWithError(promise, kBodyChunkTypeMessage);
    return handle;
  }
  if (writing_) {
    RejectScriptPromiseWithError(promise, kBodyOneWriteMessage);
    return handle;
  }
  if (!size_reply_ || !producer_) {
    RejectScriptPromiseWithError(promise, kBodyNotWritableMessage);
    return handle;
  }
  v8::Local<v8::ArrayBufferView> view = chunk.As<v8::ArrayBufferView>();
  writing_ = true;
  bytes_written_ += view->ByteLength();
  chunk_.resize(view->ByteLength());
  view->CopyContents(chunk_.data(), chunk_.size());
  chunk_offset_ = 0;
  write_promise_ = std::move(promise);
  WritePending();
  return handle;
}

void StreamingBodySource::WritePending() {
  while (chunk_offset_ < chunk_.size()) {
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(chunk_.size() - chunk_offset_, 0x7FFFFFFF));
    const ipc::core::DataPipeCallOptions options{8, 0};
    uint32_t result = ipc::core::WriteData(producer_, chunk_.data() + chunk_offset_, &count, &options);
    if (result == ipc::core::kShouldWait) {
      if (!watcher_) {
        watcher_ = std::make_unique<engine::HandleWatcher>(base::SourceLocation::Current(),
                                                           engine::HandleWatcher::ArmingPolicy::kManual,
                                                           base::GetCurrentSequencedTaskRunner());
        watcher_->Watch(producer_, ipc::core::kSignalWritable | ipc::core::kSignalPeerClosed,
                        engine::HandleWatcher::kConditionSatisfied,
                        base::BindRepeating(
                            [](base::WeakReference<StreamingBodySource> source, uint32_t) {
                              if (StreamingBodySource* live = source.get()) live->WritePending();
                            },
                            weak_factory_.GetWeakReference()));
      }
      watcher_->ArmOrNotify();
      return;
    }
    if (result != ipc::core::kOk) return PostChunkWritten(result);
    chunk_offset_ += count;
  }
  PostChunkWritten(0);
}

void StreamingBodySource::PostChunkWritten(uint32_t result) {
  // The write's promise settles in a task of its own, as a pipe write completes.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&StreamingBodySource::OnStreamingBodyChunkWritten, weak_factory_.GetWeakReference(), result));
}

void StreamingBodySource::OnStreamingBodyChunkWritten(uint32_t result) {
  writing_ = false;
  chunk_.clear();
  chunk_offset_ = 0;
  if (!write_promise_) return;
  ScriptPromise promise = std::move(*write_promise_);
  write_promise_.reset();
  if (result == 0) {
    ResolveScriptPromiseWithUndefined(promise);
    return;
  }
  RejectScriptPromiseWithError(promise, std::string(kBodyWriteFailedPrefix) + std::to_string(result));
  TearDown();
}

void StreamingBodySource::FinishStreamingBody() {
  if (!size_reply_) return;
  engine::UploadStreamSource::SizeCallback reply = std::move(size_reply_);
  std::move(reply).Run(0, bytes_written_);
  TearDown();
}

void StreamingBodySource::TearDown() {
  body_function_.Reset();
  watcher_.reset();
  if (producer_) ipc::core::Close(std::exchange(producer_, 0));
  size_reply_ = {};
}

}  // namespace runtime

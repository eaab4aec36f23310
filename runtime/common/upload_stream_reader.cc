/*
 * Serves script reads of an upload body's stream one at a time, copying bytes from a data pipe
 * into the caller's view. The first read takes the source out of the element, asks for its size
 * and gives it the producing end of a pipe. A read that cannot be answered at once is parked as a
 * promise and a buffer handle, until pipe readiness, the size report or a disconnection settles
 * it. The end of the stream is recognised by comparing bytes_read_ with the reported size, not by
 * the pipe closing.
 */
#include "runtime/common/upload_stream_reader.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"

namespace runtime {
namespace {

constexpr int32_t kReadPending = -1;
constexpr uint32_t kPipeSignals = ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed;

}  // namespace

const WrapperTypeInfo UploadStreamReader::kWrapperInfo = {"UploadStreamReader"};

// With manual arming the watcher reports nothing until ReadUploadStreamChunk arms it. The source
// is not touched before the first read.
UploadStreamReader::UploadStreamReader(v8::Isolate* isolate, base::RefPtr<engine::UploadBody> body,
                                       engine::UploadElement* element)
    : isolate_(isolate),
      body_(std::move(body)),
      element_(element),
      watcher_(base::SourceLocation::Current(), engine::HandleWatcher::ArmingPolicy::kManual,
               base::GetCurrentSequencedTaskRunner()) {
  CHECK(body_);
  CHECK(element_);
}

// A promise still pending is dropped without being settled. The watcher is cancelled before the
// handle it watches is closed, and element_ is cleared before body_ is released because it points
// into the body.
UploadStreamReader::~UploadStreamReader() {
  pending_promise_.reset();
  pending_buffer_.Reset();
  watcher_.Cancel();
  CloseConsumer();
  source_.reset();
  element_ = nullptr;
  body_.reset();
  isolate_ = nullptr;
}

v8::Local<v8::Value> UploadStreamReader::Create(v8::Isolate* isolate, base::RefPtr<engine::UploadBody> body,
                                                engine::UploadElement* element) {
  auto* reader = new UploadStreamReader(isolate, std::move(body), element);
  v8::Local<v8::Object> wrapper;
  if (!reader->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return wrapper;
}

WrappableTemplateBuilder UploadStreamReader::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                      v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = "UploadStreamReader";
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod(kReadMethodName,
                 CreateMethodTemplate(isolate, std::function([options](UploadStreamReader* self, ScriptArguments* args) {
                                        v8::Local<v8::Value> buffer;
                                        if (!args->GetNext(&buffer) || !buffer->IsArrayBufferView()) {
                                          // holder, then the buffer
                                          ThrowArgumentIndexConversionError(*args, options, 1);
                                          return v8::Local<v8::Promise>();
                                        }
                                        return self->ReadUploadStream(buffer.As<v8::ArrayBufferView>());
                                      }),
                                      options));
}

// Maps the chunk result to a promise: 512 resolves with 512, 0 resolves as the end, -1 parks the
// promise and anything lower rejects. The handle is taken first because the promise object may be
// moved away below.
v8::Local<v8::Promise> UploadStreamReader::ReadUploadStream(v8::Local<v8::ArrayBufferView> buffer) {
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  // One read at a time: a second one must not take the first one's place and leave its promise
  // unsettled for ever.
  if (has_pending_read()) {
    RejectScriptPromiseWithError(promise, kUploadStreamReadPendingMessage);
    return handle;
  }
  const int32_t result = ReadUploadStreamChunk(buffer);
  if (result == kReadPending) {
    pending_promise_.emplace(std::move(promise));
  } else if (result < kReadPending) {
    RejectScriptPromiseWithError(promise, net::ErrorToString(result));
  } else {
    ResolveScriptPromiseWith(promise, result);
  }
  return handle;
}

int32_t UploadStreamReader::ReadUploadStreamChunk(v8::Local<v8::ArrayBufferView> buffer) {
  // The start is tried once. If it fails, the error stays in status_ and later reads are refused
  // with the same one.
  if (!started_) status_ = StartUploadStream();
  if (status_ != net::kOk) return status_;
  if (size_known_ && bytes_read_ == total_size_) {
    done_ = true;
    return 0;
  }
  if (!consumer_) {
    // The pipe broke before the size was known: the size report ends the read.
    pending_buffer_.Reset(isolate_, buffer);
    return kReadPending;
  }
  if (!watcher_.IsWatching()) {
    watcher_.Watch(consumer_, kPipeSignals, engine::HandleWatcher::kConditionSatisfied,
                   base::BindRepeating(&UploadStreamReader::OnUploadStreamReadable, weak_factory_.GetWeakReference()));
  }
  uint64_t wanted = buffer->ByteLength();
  // The request is cut to the bytes still due, then to 0x7FFFFFFF so that the count cannot turn
  // negative in the int32_t result. With an 8-byte view, a size of 10 and 6 bytes already read, 4
  // are asked for.
  if (size_known_) wanted = std::min(wanted, total_size_ - bytes_read_);
  uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(wanted, 0x7FFFFFFF));
  uint8_t* destination = static_cast<uint8_t*>(buffer->Buffer()->Data()) + buffer->ByteOffset();
  const ipc::core::DataPipeCallOptions options{8, 0};
  const uint32_t result = ipc::core::ReadData(consumer_, &options, destination, &count);
  if (result == ipc::core::kShouldWait) {
    // Under the manual policy the watcher is armed after a read that found the pipe empty;
    // otherwise no pipe signal would wake the read parked here.
    watcher_.ArmOrNotify();
    pending_buffer_.Reset(isolate_, buffer);
    return kReadPending;
  }
  if (result != ipc::core::kOk) {
    // With the size known and bytes still due, a broken pipe means a truncated stream. With it
    // unknown this may be the normal end, so the read waits for the report: after 300 bytes, a
    // size of 300 resolves it with 0 and a size of 500 rejects it.
    if (size_known_) return net::kErrFailed;
    pending_buffer_.Reset(isolate_, buffer);
    watcher_.Cancel();
    CloseConsumer();
    return kReadPending;
  }
  bytes_read_ += count;
  if (size_known_ && bytes_read_ == total_size_) done_ = true;
  return static_cast<int32_t>(count);
}

int32_t UploadStreamReader::StartUploadStream() {
  started_ = true;
  // The body gives up the source: the element stays, empty.
  source_ = std::move(element_->stream);
  if (!source_) return net::kErrFailed;  // another reader has the source
  source_->SetDisconnectHandler(
      base::BindOnce(&UploadStreamReader::OnUploadSourceDisconnected, weak_factory_.GetWeakReference()));
  source_->GetSize(base::BindOnce(&UploadStreamReader::OnUploadSizeReported, weak_factory_.GetWeakReference()));
  ipc::core::IpcHandle producer = 0, consumer = 0;
  // Both handles start at 0, so the failure path closes just the ends that were made.
  if (ipc::core::CreateDataPipe(nullptr, &producer, &consumer) != ipc::core::kOk) {
    if (producer) ipc::core::Close(producer);
    if (consumer) ipc::core::Close(consumer);
    // Nothing of the source may change the status any more.
    source_.reset();
    return net::kErrInsufficientResources;
  }
  source_->StartReading(producer);
  CloseConsumer();
  consumer_ = consumer;
  return net::kOk;
}

void UploadStreamReader::OnUploadStreamReadable(uint32_t) {
  if (pending_buffer_.IsEmpty()) return;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::ArrayBufferView> buffer = pending_buffer_.Get(isolate_);
  // Emptied before the retry, because the retry may park the same view again and a later reset
  // would drop it.
  pending_buffer_.Reset();
  const int32_t result = ReadUploadStreamChunk(buffer);
  if (result != kReadPending) SettleUploadStreamRead(result);
}

// With no read parked this just records the outcome for the next read. With one parked, a matching
// count ends it with 0 and an excessive count fails it, while a lower count leaves it waiting as
// long as the pipe is open.
void UploadStreamReader::OnUploadSizeReported(int32_t status, uint64_t size) {
  status_ = status;
  if (status == net::kOk) {
    total_size_ = size;
    size_known_ = true;
    if (bytes_read_ == size) {
      if (has_pending_read()) done_ = true;
    } else if (bytes_read_ > size) {
      status_ = net::kErrFailed;
    } else if (has_pending_read() && !consumer_) {
      status_ = net::kErrFailed;
    }
  }
  if (!has_pending_read()) return;
  if (!done_ && status == net::kOk && status_ == net::kOk) return;
  FinishPendingRead();
}

void UploadStreamReader::OnUploadSourceDisconnected() {
  // Once the size is known a disconnection is ignored: the remaining bytes may still be in the
  // pipe, and a shortfall shows up when the pipe is read. Without a size the end could no longer
  // be recognised.
  if (status_ != net::kOk || size_known_) return;
  status_ = net::kErrFailed;
  if (has_pending_read()) FinishPendingRead();
}

void UploadStreamReader::FinishPendingRead() {
  watcher_.Cancel();
  CloseConsumer();
  pending_buffer_.Reset();
  source_.reset();
  SettleUploadStreamRead(status_);
}

void UploadStreamReader::SettleUploadStreamRead(int32_t result) {
  if (!has_pending_read()) return;
  // Moved out before settling, so that script run by the settlement can start another read without
  // finding this one pending.
  ScriptPromise promise = std::move(*pending_promise_);
  pending_promise_.reset();
  if (result < 0) {
    RejectScriptPromiseWithError(promise, net::ErrorToString(result));
  } else {
    ResolveScriptPromiseWith(promise, result);
  }
}

void UploadStreamReader::CloseConsumer() {
  if (consumer_) ipc::core::Close(std::exchange(consumer_, 0));
}

}  // namespace runtime

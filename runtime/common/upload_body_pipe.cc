/*
 * Reads a request body out of a data pipe into one script byte buffer and settles a promise with
 * it. Each UploadBodyPipe enters itself in a process-wide registry under its id, where
 * FindUploadBodyPipe looks it up. ReadWholeBody takes the holder's getter and gives it to a
 * PipeBodyReader, which sends the producing end to the getter, waits for the announced size,
 * drains the consuming end and deletes itself. The size must be known before bytes are taken,
 * because it alone decides when the body is complete.
 */
#include "runtime/common/upload_body_pipe.h"

#include <node_buffer.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/common/data_pipe_getter.h"
#include "engine/common/handle_watcher.h"
#include "ipc/bindings/records.h"
#include "ipc/core/data_pipe.h"
#include "runtime/common/script_promise.h"

namespace runtime {
namespace {

// Peer-closed is watched too, so a producer that goes away early wakes the reader and the read can
// fail instead of waiting on.
constexpr uint32_t kPipeSignals = ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed;
// The buffer grows as bytes arrive; the announced size reserves at most this much up front.
constexpr uint64_t kInitialReserve = 1 << 20;

// Live holders by id; a holder leaves when its wrapper is collected (which destroys it).
std::unordered_map<std::string, UploadBodyPipe*>& Registry() {
  // Allocated once and never deleted, so a holder destroyed late in shutdown can still erase its
  // entry.
  static auto* registry = [] {
    auto* map = new std::unordered_map<std::string, UploadBodyPipe*>();
    map->max_load_factor(1.0f);
    return map;
  }();
  return *registry;
}

std::string NextHolderId() {
  // Counts up without reuse, so an old id cannot find a newer holder; the first id is "1". There
  // is no locking here, which relies on the single thread.
  static int32_t counter = 0;
  return std::to_string(++counter);
}

// One read of a whole body; owns itself until it settles.
class PipeBodyReader {
 public:
  PipeBodyReader(ScriptPromise promise, std::shared_ptr<ipc::bindings::Endpoint> getter)
      : promise_(std::move(promise)),
        getter_(std::move(getter)),
        watcher_(base::SourceLocation::Current(), engine::HandleWatcher::ArmingPolicy::kManual,
                 base::GetCurrentSequencedTaskRunner()) {}
  PipeBodyReader(const PipeBodyReader&) = delete;
  PipeBodyReader& operator=(const PipeBodyReader&) = delete;
  ~PipeBodyReader() {
    // Callbacks are cut off first, then the watcher stops, and only then is the handle it watches
    // closed.
    weak_factory_.InvalidateWeakReferences();
    watcher_.Cancel();
    if (consumer_) ipc::core::Close(consumer_);
    if (getter_) getter_->Close();
  }

  void Start() {
    ipc::core::IpcHandle producer = 0;
    if (ipc::core::CreateDataPipe(nullptr, &producer, &consumer_) != ipc::core::kOk) {
      if (producer) ipc::core::Close(producer);
      // Fail deletes the reader, so it is returned from at once. The destructor closes the
      // consumer if one was made, but the producer is a local and is closed here.
      return Fail();
    }
    ipc::bindings::RequestBodyStreamSourceProxy(getter_).ReadIntoPipe(
        producer, base::BindOnce(&PipeBodyReader::OnSize, weak_factory_.GetWeakReference()));
    watcher_.Watch(consumer_, kPipeSignals, engine::HandleWatcher::kConditionSatisfied,
                   base::BindRepeating(&PipeBodyReader::OnReadable, weak_factory_.GetWeakReference()));
  }

 private:
  void OnSize(int32_t status, uint64_t size) {
    // A size no script byte buffer can hold is refused before anything is kept for it.
    if (status != 0 || size > node::Buffer::kMaxLength) return Fail();
    size_known_ = true;
    remaining_ = size;
    // Up to 1 MiB is reserved: a size of 10 reserves 10 bytes, a size of 5 GiB reserves 1,048,576
    // and the vector grows with what really arrives.
    buffer_.reserve(static_cast<size_t>(std::min(size, kInitialReserve)));
    // An empty body finishes here, since no byte will come to wake the reader.
    if (remaining_ == 0) return Succeed();
    watcher_.ArmOrNotify();
  }

  void OnReadable(uint32_t result) {
    // Until the size arrives `remaining_` is 0, so reading now would take nothing and resolve the
    // promise with an empty buffer. OnSize arms the watcher afterwards.
    if (!size_known_) return;
    if (result != engine::HandleWatcher::kResultMet) return Fail();
    const void* data = nullptr;
    uint32_t available = 0;
    const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
    // Lends a pointer into the pipe's own memory, good until EndReadData; the bytes are therefore
    // copied before that call, which then consumes `taken` of them.
    const uint32_t read = ipc::core::BeginReadData(consumer_, &options, &data, &available);
    if (read == ipc::core::kShouldWait) return watcher_.ArmOrNotify();
    if (read != ipc::core::kOk) return Fail();
    // Pieces stay below 2^31 bytes; the remainder is 64-bit.
    const uint32_t taken = static_cast<uint32_t>(std::min<uint64_t>({available, remaining_, 0x7FFFFFFF}));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + taken);
    ipc::core::EndReadData(consumer_, taken, &options);
    // `taken` never exceeds the remainder, so this cannot wrap. With 100 bytes left and 160
    // available, 100 are taken, the remainder is 0 and the read succeeds.
    remaining_ -= taken;
    if (remaining_ != 0) return watcher_.ArmOrNotify();
    Succeed();
  }

  void Succeed() {
    watcher_.Cancel();
    v8::Isolate* isolate = promise_.isolate();
    // The reader is called back from tasks, where no handle scope or entered context can be
    // assumed.
    v8::HandleScope handles(isolate);
    v8::Context::Scope scope(promise_.GetContext());
    // The bytes go into a store of the isolate's own allocator, which frees it with the buffer
    // (also when the isolate goes first).
    std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(isolate, buffer_.size());
    if (!buffer_.empty()) std::memcpy(store->Data(), buffer_.data(), buffer_.size());
    buffer_ = {};
    // Read before the store pointer is moved into the ArrayBuffer on the next step.
    const size_t length = store->ByteLength();
    v8::Local<v8::ArrayBuffer> array = v8::ArrayBuffer::New(isolate, std::move(store));
    v8::Local<v8::Object> buffer;
    if (!node::Buffer::New(isolate, array, 0, length).ToLocal(&buffer)) return Fail();
    ResolveScriptPromiseWithHandle(promise_, buffer);
    // Must stay last: no member may be touched once the reader is gone. The same holds for callers
    // of Succeed and Fail, which return straight after.
    delete this;
  }

  void Fail() {
    RejectScriptPromiseWithError(promise_, kBodyReadFailedMessage);
    delete this;
  }

  ScriptPromise promise_;
  std::shared_ptr<ipc::bindings::Endpoint> getter_;
  ipc::core::IpcHandle consumer_ = 0;
  engine::HandleWatcher watcher_;
  std::vector<uint8_t> buffer_;
  bool size_known_ = false;
  uint64_t remaining_ = 0;
  // Declared last so that it is destroyed first, before the members its callbacks use.
  base::WeakReferenceFactory<PipeBodyReader> weak_factory_{this};
};

}  // namespace

const WrapperTypeInfo UploadBodyPipe::kWrapperInfo = {"UploadBodyPipe"};

UploadBodyPipe::UploadBodyPipe(ipc::core::IpcHandle getter) : id_(NextHolderId()) {
  // With a handle of 0 the holder is still registered and can be found, but reading it rejects.
  if (getter) {
    getter_ = ipc::bindings::Endpoint::Create(getter, ipc::bindings::RequestBodyStreamSourceInfo(),
                                              base::GetCurrentSequencedTaskRunner());
    getter_->Start(nullptr);
  }
  Registry()[id_] = this;
}

UploadBodyPipe::~UploadBodyPipe() {
  Registry().erase(id_);
  // Still set only if the body was never read, as TakeGetter leaves this pointer null.
  if (getter_) getter_->Close();
}

const char* UploadBodyPipe::GetTypeName() { return kWrapperInfo.type_name; }

UploadBodyPipeHandle CreateUploadBodyPipe(v8::Isolate* isolate, const engine::UploadElement& element) {
  ipc::core::IpcHandle getter = 0;
  if (element.type != engine::UploadElement::kDataPipe)
    LOG(ERROR) << "a body pipe for an element that is not a data pipe";
  else if (element.data_pipe_getter)
    getter = element.data_pipe_getter->BindNewRemote();
  auto* holder = new UploadBodyPipe(getter);
  v8::Local<v8::Object> wrapper;
  if (!holder->GetWrapper(isolate).ToLocal(&wrapper)) return {};  // the holder went with it
  return {wrapper, holder};
}

UploadBodyPipeHandle FindUploadBodyPipe(v8::Isolate* isolate, std::string_view id) {
  auto found = Registry().find(std::string(id));
  if (found == Registry().end()) return {};
  v8::Local<v8::Object> wrapper = found->second->GetExistingWrapper();
  // The wrapper can be collected before the holder's destructor removes the entry, so a registry
  // hit alone is not enough.
  if (wrapper.IsEmpty()) return {};
  return {wrapper, found->second};
}

v8::Local<v8::Promise> ReadWholeBody(UploadBodyPipe* holder, v8::Isolate* isolate) {
  ScriptPromise promise(isolate);
  // Taken before the promise moves into the reader, which may settle and delete itself inside
  // Start.
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!holder->has_getter()) {
    RejectScriptPromiseWithError(promise, kBodyReadFailedMessage);
    return handle;
  }
  (new PipeBodyReader(std::move(promise), holder->TakeGetter()))->Start();
  return handle;
}

}  // namespace runtime

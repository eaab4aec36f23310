// The script object behind a streamed element of a request body: read(view) fills the view with
// the next bytes of the stream and answers with a promise of the byte count (0 once the stream has
// ended), or rejects with the network error's text.
//
// The stream's source reports the total size once and writes the bytes into a data pipe; every
// callback (size, disconnection, pipe readiness) arrives on the main thread's task runner through
// a weak reference, so none reaches a destroyed reader. Main thread of the browser process.
#ifndef BRONTILE_RUNTIME_COMMON_UPLOAD_STREAM_READER_H_
#define BRONTILE_RUNTIME_COMMON_UPLOAD_STREAM_READER_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/common/handle_watcher.h"
#include "engine/common/url_request.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_promise.h"

namespace runtime {

// The text a second read rejects with while the first is still pending.
inline constexpr std::string_view kUploadStreamReadPendingMessage = "A read of this upload stream is already pending";

class UploadStreamReader : public EngineWrappable<UploadStreamReader> {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  static constexpr char kReadMethodName[] = "read";

  // `element` is the stream element inside `body`, which the reader keeps alive.
  UploadStreamReader(v8::Isolate* isolate, base::RefPtr<engine::UploadBody> body, engine::UploadElement* element);
  ~UploadStreamReader() override;

  // The reader's wrapper (the reader is owned by it); empty when none could be made.
  static v8::Local<v8::Value> Create(v8::Isolate* isolate, base::RefPtr<engine::UploadBody> body,
                                     engine::UploadElement* element);

  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override { return "UploadStreamReader"; }

  v8::Local<v8::Promise> ReadUploadStream(v8::Local<v8::ArrayBufferView> buffer);

 private:
  // The byte count read, 0 at the end, -1 while the read waits, or a negative network result.
  int32_t ReadUploadStreamChunk(v8::Local<v8::ArrayBufferView> buffer);
  int32_t StartUploadStream();
  void OnUploadStreamReadable(uint32_t result);
  void OnUploadSizeReported(int32_t status, uint64_t size);
  void OnUploadSourceDisconnected();
  // Ends the pending read with `status` after stopping the pipe and the source.
  void FinishPendingRead();
  void SettleUploadStreamRead(int32_t result);
  void CloseConsumer();
  bool has_pending_read() const { return pending_promise_.has_value(); }

  v8::Isolate* isolate_;
  int32_t status_ = 0;
  base::RefPtr<engine::UploadBody> body_;
  engine::UploadElement* element_;
  bool started_ = false;
  std::unique_ptr<engine::UploadStreamSource> source_;
  ipc::core::IpcHandle consumer_ = 0;
  engine::HandleWatcher watcher_;
  uint64_t total_size_ = 0;
  bool size_known_ = false;
  uint64_t bytes_read_ = 0;
  bool done_ = false;
  v8::Global<v8::ArrayBufferView> pending_buffer_;
  std::optional<ScriptPromise> pending_promise_;
  base::WeakReferenceFactory<UploadStreamReader> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_UPLOAD_STREAM_READER_H_

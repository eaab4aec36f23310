// A request body the script writes while the request runs: the loader gives the request a
// streamed body over this source; when the network starts reading it, the source calls the
// script's body function with its script object, whose `push(chunk)` writes one chunk into the
// pipe (a promise, settled when the chunk is in) and `close()` ends the body, announcing its size
// as the sum of the chunks. Main thread of the browser process.
#ifndef BRONTILE_RUNTIME_API_NET_STREAMING_BODY_SOURCE_H_
#define BRONTILE_RUNTIME_API_NET_STREAMING_BODY_SOURCE_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/common/handle_watcher.h"
#include "engine/common/url_request.h"
#include "ipc/core/core.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_promise.h"

namespace runtime {

inline constexpr std::string_view kBodyReadAgainMessage = "Attempted to read a finished or failed upload body";
inline constexpr std::string_view kBodyChunkTypeMessage = "Expected an ArrayBufferView";
inline constexpr std::string_view kBodyOneWriteMessage = "Only one chunk may be written at a time";
inline constexpr std::string_view kBodyNotWritableMessage = "The upload body is not writable.";
inline constexpr std::string_view kBodyWriteFailedPrefix = "Chunk write failed: ";
static_assert(kBodyReadAgainMessage.size() == 50 && kBodyChunkTypeMessage.size() == 27 &&
              kBodyOneWriteMessage.size() == 39 && kBodyNotWritableMessage.size() == 32 &&
              kBodyWriteFailedPrefix.size() == 20);

class StreamingBodySource : public EngineWrappable<StreamingBodySource> {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  static constexpr char kPushMethodName[] = "push";
  static constexpr char kCloseMethodName[] = "close";

  // The source and the stream element the request gets; the source lives with its script object.
  struct Created {
    StreamingBodySource* source = nullptr;
    v8::Local<v8::Object> wrapper;
    std::unique_ptr<engine::UploadStreamSource> stream;
  };
  static Created Create(v8::Isolate* isolate, v8::Local<v8::Function> body_function);

  ~StreamingBodySource() override;
  const char* GetTypeName() override { return "StreamingBodySource"; }
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;

  // The chunked-body side, called by the network (through the stream element).
  void OnSizeRequested(engine::UploadStreamSource::SizeCallback reply);
  void StartStreamingBodyRead(ipc::core::IpcHandle producer);

  v8::Local<v8::Promise> WriteStreamingBodyChunk(v8::Local<v8::Value> chunk);
  void FinishStreamingBody();

 private:
  StreamingBodySource(v8::Isolate* isolate, v8::Local<v8::Function> body_function);

  void WritePending();
  void PostChunkWritten(uint32_t result);
  void OnStreamingBodyChunkWritten(uint32_t result);
  void TearDown();

  v8::Isolate* const isolate_;
  v8::Global<v8::Function> body_function_;
  engine::UploadStreamSource::SizeCallback size_reply_;
  ipc::core::IpcHandle producer_ = 0;
  std::unique_ptr<engine::HandleWatcher> watcher_;
  bool bound_ = true;
  bool writing_ = false;
  uint64_t bytes_written_ = 0;
  // The chunk being written and how far.
  std::vector<uint8_t> chunk_;
  size_t chunk_offset_ = 0;
  std::optional<ScriptPromise> write_promise_;
  base::WeakReferenceFactory<StreamingBodySource> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_NET_STREAMING_BODY_SOURCE_H_

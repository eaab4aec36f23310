// The script object of a request body's data-pipe element (`UploadBodyPipe`, no script members):
// the upload-data converter makes one for every data-pipe element it shows to script, under an id
// of its own (the decimal text of a process-wide counter), and the session's readHeldData finds it
// by that id and reads the whole body once into a byte buffer. Main thread only.
#ifndef BRONTILE_RUNTIME_COMMON_UPLOAD_BODY_PIPE_H_
#define BRONTILE_RUNTIME_COMMON_UPLOAD_BODY_PIPE_H_

#include <v8.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/common/url_request.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

// Every failure of a read.
inline constexpr std::string_view kBodyReadFailedMessage = "Could not read the body";
static_assert(kBodyReadFailedMessage.size() == 23);

class UploadBodyPipe : public EngineWrappable<UploadBodyPipe> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // `getter` is the remote end of the element's getter pipe (0 for none).
  explicit UploadBodyPipe(ipc::core::IpcHandle getter);
  ~UploadBodyPipe() override;
  const char* GetTypeName() override;

  const std::string& id() const { return id_; }
  bool has_getter() const { return getter_ != nullptr; }
  // The getter's endpoint, moved out: the body can be read once.
  std::shared_ptr<ipc::bindings::Endpoint> TakeGetter() { return std::move(getter_); }

 private:
  std::string id_;
  std::shared_ptr<ipc::bindings::Endpoint> getter_;
};

struct UploadBodyPipeHandle {
  v8::Local<v8::Object> wrapper;
  UploadBodyPipe* holder = nullptr;
};

// A holder for the element; its getter is bound only for a data-pipe element with a getter.
UploadBodyPipeHandle CreateUploadBodyPipe(v8::Isolate* isolate, const engine::UploadElement& element);
// Both empty when the id is unknown or its wrapper has been collected.
UploadBodyPipeHandle FindUploadBodyPipe(v8::Isolate* isolate, std::string_view id);
// A promise of a byte buffer with the whole body; rejected with kBodyReadFailedMessage when the
// holder was read before or has no getter, the getter fails, the pipe ends early, or the announced
// size is more than a script byte buffer can hold.
v8::Local<v8::Promise> ReadWholeBody(UploadBodyPipe* holder, v8::Isolate* isolate);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_UPLOAD_BODY_PIPE_H_

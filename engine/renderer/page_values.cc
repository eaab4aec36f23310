// Page values in the script engine's own serialised form, with the engine's blobs among them: a
// blob is written with its type and bytes (a file also with its name and time), and read back as
// a blob (a file) of the reading world. A message port the value holds is written as its place in
// the transfer list the writer is given, and read back as the port the reader is given there.
// Other native objects (nodes, ports not transferred) cannot be cloned.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/renderer/cloned_values.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

namespace {

// A frame's world, with the ports a value is written or read with.
class PageWorld : public ClonedValueWorld {
 public:
  PageWorld(v8::Local<v8::Context> context, const std::vector<v8::Global<v8::Object>>* written_ports,
            const std::vector<v8::Local<v8::Object>>* read_ports)
      : context_(context), written_ports_(written_ports), read_ports_(read_ports) {}

  v8::Local<v8::Context> context() const override { return context_; }
  const BlobData* BlobOf(v8::Local<v8::Object> object) const override { return RenderFrame::BlobDataOf(object); }
  v8::MaybeLocal<v8::Object> MakeBlob(std::shared_ptr<const BlobData> data) override {
    RenderFrame* frame = RenderFrame::ForContext(context_);
    if (!frame) return v8::MaybeLocal<v8::Object>();
    return frame->MakeBlob(context_, std::move(data));
  }
  v8::MaybeLocal<v8::Object> MakeCloneable() override {
    RenderFrame* frame = RenderFrame::ForContext(context_);
    if (!frame) return v8::MaybeLocal<v8::Object>();
    return frame->MakeCloneable(context_);
  }
  v8::MaybeLocal<v8::Value> CallHook(const char* name, int argc, v8::Local<v8::Value> argv[]) override {
    return PagePlatform::CallHook(context_, name, argc, argv);
  }
  bool IsTransferablePort(v8::Local<v8::Object> object) const override {
    return written_ports_ && IsMessagePort(object);
  }
  std::optional<uint32_t> PortPlace(v8::Local<v8::Object> object) const override {
    for (size_t i = 0; i < written_ports_->size(); ++i) {
      if ((*written_ports_)[i] == object) return static_cast<uint32_t>(i);
    }
    return std::nullopt;
  }
  v8::MaybeLocal<v8::Object> PortAt(uint32_t place) override {
    if (!read_ports_ || place >= read_ports_->size() || !RenderFrame::ForContext(context_))
      return v8::MaybeLocal<v8::Object>();
    return (*read_ports_)[place];
  }
  bool ReadsTransfers() const override { return read_ports_ != nullptr; }

 private:
  v8::Local<v8::Context> context_;
  const std::vector<v8::Global<v8::Object>>* written_ports_;
  const std::vector<v8::Local<v8::Object>>* read_ports_;
};

}  // namespace

// Its internal fields make it a host object to the serialiser; they hold nothing (no wrapper's tag).
v8::Local<v8::Object> RenderFrame::MakeCloneable(v8::Local<v8::Context> context) {
  v8::EscapableHandleScope handles(isolate_);
  if (cloneable_template_.IsEmpty()) {
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate_);
    tmpl->SetInternalFieldCount(2);
    cloneable_template_.Reset(isolate_, tmpl);
  }
  v8::Local<v8::Object> object = cloneable_template_.Get(isolate_)->NewInstance(context).ToLocalChecked();
  object->SetAlignedPointerInInternalField(0, nullptr);
  object->SetAlignedPointerInInternalField(1, nullptr);
  return handles.Escape(object);
}

bool SerializePageValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value, std::string* out,
                        const std::vector<v8::Global<v8::Object>>* ports) {
  PageWorld world(context, ports, nullptr);
  return SerializeClonedValue(world, value, out);
}

v8::MaybeLocal<v8::Value> DeserializePageValue(v8::Local<v8::Context> context, const std::string& bytes,
                                               const std::vector<v8::Local<v8::Object>>* ports) {
  PageWorld world(context, nullptr, ports);
  return DeserializeClonedValue(world, bytes);
}

bool SerializePagePortValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                            const std::vector<v8::Global<v8::Object>>& ports, SerializedValueMessage* message) {
  PageWorld world(context, &ports, nullptr);
  return SerializePortMessageValue(world, value, message);
}

v8::Local<v8::Value> DeserializePagePortValue(v8::Local<v8::Context> context, const SerializedValueMessage& message,
                                              const std::vector<v8::Local<v8::Object>>& ports) {
  PageWorld world(context, nullptr, &ports);
  return DeserializePortMessageValue(world, message);
}

}  // namespace engine

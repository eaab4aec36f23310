// Page values in the script engine's own serialised form, with the engine's blobs among them: a
// blob is written with its type and bytes (a file also with its name and time), and read back as
// a blob (a file) of the reading world. A message port the value holds is written as its place in
// the transfer list the writer is given, and read back as the port the reader is given there.
// Other native objects (nodes, ports not transferred) cannot be cloned.
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/renderer/cloned_blobs.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

namespace {

constexpr uint32_t kBlobRecord = kClonedBlobRecord;
constexpr uint32_t kFileRecord = kClonedFileRecord;
// A transferred port: its place in the transfer list (the blob records' kinds are cloned_blobs.h's).
constexpr uint32_t kPortRecord = 3;

v8::Local<v8::String> ValueText(v8::Isolate* isolate, std::string_view text) { return PageText(isolate, text); }

class Writer : public v8::ValueSerializer::Delegate {
 public:
  Writer(v8::Local<v8::Context> context, const std::vector<v8::Global<v8::Object>>* ports)
      : context_(context), ports_(ports) {}
  void set_serializer(v8::ValueSerializer* serializer) { serializer_ = serializer; }

  void ThrowDataCloneError(v8::Local<v8::String> message) override {
    context_->GetIsolate()->ThrowException(v8::Exception::Error(message));
  }

  v8::Maybe<bool> WriteHostObject(v8::Isolate* isolate, v8::Local<v8::Object> object) override {
    if (ports_ && IsMessagePort(object)) {
      for (size_t i = 0; i < ports_->size(); ++i) {
        if ((*ports_)[i] != object) continue;
        serializer_->WriteUint32(kPortRecord);
        serializer_->WriteUint32(static_cast<uint32_t>(i));
        return v8::Just(true);
      }
      ThrowDataCloneError(ValueText(isolate, "A MessagePort could not be cloned because it was not transferred."));
      return v8::Nothing<bool>();
    }
    const BlobData* data = RenderFrame::BlobDataOf(object);
    if (!data) {
      v8::String::Utf8Value name(isolate, object->GetConstructorName());
      ThrowDataCloneError(ValueText(isolate, std::string(*name ? *name : "Object") + " object could not be cloned."));
      return v8::Nothing<bool>();
    }
    // A file's name and time come from the world's File class.
    v8::Local<v8::Value> fields;
    v8::Local<v8::Value> argv[] = {object};
    const bool file = PagePlatform::CallHook(context_, "fileFields", 1, argv).ToLocal(&fields) && fields->IsArray();
    serializer_->WriteUint32(file ? kFileRecord : kBlobRecord);
    WriteText(data->type);
    WriteText(data->bytes);
    if (file) {
      v8::Local<v8::Value> name, when;
      v8::Local<v8::Array> parts = fields.As<v8::Array>();
      if (!parts->Get(context_, 0).ToLocal(&name) || !parts->Get(context_, 1).ToLocal(&when)) return v8::Nothing<bool>();
      v8::String::Utf8Value text(isolate, name);
      WriteText(*text ? std::string_view(*text, text.length()) : std::string_view());
      serializer_->WriteDouble(when->NumberValue(context_).FromMaybe(0));
    }
    return v8::Just(true);
  }

 private:
  void WriteText(std::string_view text) {
    serializer_->WriteUint64(text.size());
    serializer_->WriteRawBytes(text.data(), text.size());
  }
  v8::Local<v8::Context> context_;
  const std::vector<v8::Global<v8::Object>>* ports_;
  v8::ValueSerializer* serializer_ = nullptr;
};

class Reader : public v8::ValueDeserializer::Delegate {
 public:
  Reader(v8::Local<v8::Context> context, const std::vector<v8::Local<v8::Object>>* ports)
      : context_(context), ports_(ports) {}
  void set_deserializer(v8::ValueDeserializer* deserializer) { deserializer_ = deserializer; }

  v8::MaybeLocal<v8::Object> ReadHostObject(v8::Isolate* isolate) override {
    uint32_t kind = 0;
    auto data = std::make_shared<BlobData>();
    std::string name_bytes;
    v8::Local<v8::String> name;
    double when = 0;
    RenderFrame* frame = RenderFrame::ForContext(context_);
    if (frame && deserializer_->ReadUint32(&kind) && kind == kPortRecord) {
      uint32_t index = 0;
      if (ports_ && deserializer_->ReadUint32(&index) && index < ports_->size()) return (*ports_)[index];
      // A port record read where no ports were transferred, or past them.
      isolate->ThrowException(v8::Exception::Error(ValueText(isolate, "The cloned value is malformed.")));
      return v8::MaybeLocal<v8::Object>();
    }
    if (!frame || (kind != kBlobRecord && kind != kFileRecord) ||
        !ReadText(&data->type, kMaxClonedTextBytes) || !ReadText(&data->bytes, kMaxClonedBlobBytes) ||
        (kind == kFileRecord &&
         (!ReadText(&name_bytes, kMaxClonedTextBytes) || !deserializer_->ReadDouble(&when) ||
          !v8::String::NewFromUtf8(isolate, name_bytes.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(name_bytes.size()))
               .ToLocal(&name)))) {
      isolate->ThrowException(v8::Exception::Error(ValueText(isolate, "The cloned value is malformed.")));
      return v8::MaybeLocal<v8::Object>();
    }
    // A type is what the Blob constructor keeps: printable ASCII, lower-cased, or none.
    data->type = NormalizeBlobType(data->type);
    v8::Local<v8::Object> blob = frame->MakeBlob(context_, std::move(data));
    if (kind == kFileRecord) files_.push_back({v8::Global<v8::Object>(isolate, blob), v8::Global<v8::String>(isolate, name), when});
    return blob;
  }

  // No script runs while a value is read: the world's File class takes the files' blobs (the
  // same objects) once it is done.
  void MakeFiles() {
    v8::Isolate* isolate = context_->GetIsolate();
    for (File& file : files_) {
      v8::Local<v8::Value> argv[] = {file.blob.Get(isolate), file.name.Get(isolate),
                                     v8::Number::New(isolate, file.last_modified)};
      std::ignore = PagePlatform::CallHook(context_, "makeFile", 3, argv);
    }
    files_.clear();
  }

 private:
  bool ReadText(std::string* out, uint64_t limit) {
    uint64_t size = 0;
    const void* bytes = nullptr;
    if (!deserializer_->ReadUint64(&size) || size > limit ||
        !deserializer_->ReadRawBytes(static_cast<size_t>(size), &bytes))
      return false;
    out->assign(static_cast<const char*>(bytes), static_cast<size_t>(size));
    return true;
  }
  struct File {
    v8::Global<v8::Object> blob;
    v8::Global<v8::String> name;
    double last_modified = 0;
  };
  v8::Local<v8::Context> context_;
  const std::vector<v8::Local<v8::Object>>* ports_;
  v8::ValueDeserializer* deserializer_ = nullptr;
  std::vector<File> files_;
};

}  // namespace

bool SerializePageValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value, std::string* out,
                        const std::vector<v8::Global<v8::Object>>* ports) {
  v8::Isolate* isolate = context->GetIsolate();
  Writer writer(context, ports);
  v8::ValueSerializer serializer(isolate, &writer);
  writer.set_serializer(&serializer);
  serializer.WriteHeader();
  if (!serializer.WriteValue(context, value).FromMaybe(false)) return false;
  std::pair<uint8_t*, size_t> bytes = serializer.Release();
  out->assign(reinterpret_cast<const char*>(bytes.first), bytes.second);
  free(bytes.first);
  return true;
}

v8::MaybeLocal<v8::Value> DeserializePageValue(v8::Local<v8::Context> context, const std::string& bytes,
                                               const std::vector<v8::Local<v8::Object>>* ports) {
  v8::Isolate* isolate = context->GetIsolate();
  Reader reader(context, ports);
  v8::ValueDeserializer deserializer(isolate, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reader);
  reader.set_deserializer(&deserializer);
  if (!deserializer.ReadHeader(context).FromMaybe(false)) return v8::MaybeLocal<v8::Value>();
  v8::Local<v8::Value> value;
  if (!deserializer.ReadValue(context).ToLocal(&value)) return v8::MaybeLocal<v8::Value>();
  reader.MakeFiles();
  return value;
}

}  // namespace engine

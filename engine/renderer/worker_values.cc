// A worker's values in the page's serialised form: its blobs are written with their type and
// bytes (a file also with its name and time), as page_values.cc writes a page's, and read back as
// blobs (files) of the worker's scope. Other host objects cannot be cloned.
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/renderer/cloned_blobs.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/worker.h"

namespace engine {
namespace {

class Writer : public v8::ValueSerializer::Delegate {
 public:
  explicit Writer(WorkerGlobalScope* scope) : scope_(scope) {}
  void set_serializer(v8::ValueSerializer* serializer) { serializer_ = serializer; }

  void ThrowDataCloneError(v8::Local<v8::String> message) override {
    scope_->isolate()->ThrowException(v8::Exception::Error(message));
  }

  v8::Maybe<bool> WriteHostObject(v8::Isolate* isolate, v8::Local<v8::Object> object) override {
    std::shared_ptr<const BlobData> data = WorkerGlobalScope::BlobOf(object);
    if (!data) {
      v8::String::Utf8Value name(isolate, object->GetConstructorName());
      ThrowDataCloneError(PageText(isolate, std::string(*name ? *name : "Object") + " object could not be cloned."));
      return v8::Nothing<bool>();
    }
    v8::Local<v8::Value> fields;
    v8::Local<v8::Value> argv[] = {object};
    const bool file = scope_->CallHook("fileFields", 1, argv).ToLocal(&fields) && fields->IsArray();
    serializer_->WriteUint32(file ? kClonedFileRecord : kClonedBlobRecord);
    WriteText(data->type);
    WriteText(data->bytes);
    if (file) {
      v8::Local<v8::Context> context = scope_->context();
      v8::Local<v8::Value> name, when;
      v8::Local<v8::Array> parts = fields.As<v8::Array>();
      if (!parts->Get(context, 0).ToLocal(&name) || !parts->Get(context, 1).ToLocal(&when)) return v8::Nothing<bool>();
      v8::String::Utf8Value text(isolate, name);
      WriteText(*text ? std::string_view(*text, text.length()) : std::string_view());
      serializer_->WriteDouble(when->NumberValue(context).FromMaybe(0));
    }
    return v8::Just(true);
  }

 private:
  void WriteText(std::string_view text) {
    serializer_->WriteUint64(text.size());
    serializer_->WriteRawBytes(text.data(), text.size());
  }
  WorkerGlobalScope* scope_;
  v8::ValueSerializer* serializer_ = nullptr;
};

class Reader : public v8::ValueDeserializer::Delegate {
 public:
  explicit Reader(WorkerGlobalScope* scope) : scope_(scope) {}
  void set_deserializer(v8::ValueDeserializer* deserializer) { deserializer_ = deserializer; }

  v8::MaybeLocal<v8::Object> ReadHostObject(v8::Isolate* isolate) override {
    uint32_t kind = 0;
    auto data = std::make_shared<BlobData>();
    std::string name_bytes;
    v8::Local<v8::String> name;
    double when = 0;
    if (!deserializer_->ReadUint32(&kind) || (kind != kClonedBlobRecord && kind != kClonedFileRecord) ||
        !ReadText(&data->type, kMaxClonedTextBytes) || !ReadText(&data->bytes, kMaxClonedBlobBytes) ||
        (kind == kClonedFileRecord &&
         (!ReadText(&name_bytes, kMaxClonedTextBytes) || !deserializer_->ReadDouble(&when) ||
          !v8::String::NewFromUtf8(isolate, name_bytes.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(name_bytes.size()))
               .ToLocal(&name)))) {
      isolate->ThrowException(v8::Exception::Error(PageText(isolate, "The cloned value is malformed.")));
      return v8::MaybeLocal<v8::Object>();
    }
    data->type = NormalizeBlobType(data->type);
    v8::Local<v8::Object> blob = scope_->MakeBlob(std::move(data));
    if (kind == kClonedFileRecord)
      files_.push_back({v8::Global<v8::Object>(isolate, blob), v8::Global<v8::String>(isolate, name), when});
    return blob;
  }

  // The scope's File class takes the files' blobs once the value is read.
  void MakeFiles() {
    v8::Isolate* isolate = scope_->isolate();
    for (File& file : files_) {
      v8::Local<v8::Value> argv[] = {file.blob.Get(isolate), file.name.Get(isolate),
                                     v8::Number::New(isolate, file.last_modified)};
      std::ignore = scope_->CallHook("makeFile", 3, argv);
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
  WorkerGlobalScope* scope_;
  v8::ValueDeserializer* deserializer_ = nullptr;
  std::vector<File> files_;
};

}  // namespace

bool SerializeWorkerValue(WorkerGlobalScope* scope, v8::Local<v8::Value> value, std::string* out) {
  v8::Isolate* isolate = scope->isolate();
  Writer writer(scope);
  v8::ValueSerializer serializer(isolate, &writer);
  writer.set_serializer(&serializer);
  serializer.WriteHeader();
  if (!serializer.WriteValue(scope->context(), value).FromMaybe(false)) return false;
  std::pair<uint8_t*, size_t> bytes = serializer.Release();
  out->assign(reinterpret_cast<const char*>(bytes.first), bytes.second);
  free(bytes.first);
  return true;
}

v8::MaybeLocal<v8::Value> DeserializeWorkerValue(WorkerGlobalScope* scope, const std::string& bytes) {
  v8::Isolate* isolate = scope->isolate();
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = scope->context();
  Reader reader(scope);
  v8::ValueDeserializer deserializer(isolate, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reader);
  reader.set_deserializer(&deserializer);
  if (!deserializer.ReadHeader(context).FromMaybe(false)) return v8::MaybeLocal<v8::Value>();
  v8::Local<v8::Value> value;
  if (!deserializer.ReadValue(context).ToLocal(&value)) return v8::MaybeLocal<v8::Value>();
  reader.MakeFiles();
  return handles.Escape(value);
}

}  // namespace engine

// Blob and file records: the kind, then the type and bytes as a length and raw bytes (a file then
// its name and its time as a double); a port record: the kind, then the port's place in the
// transfer list. Records come from other processes and threads: each length is checked against
// what a page could build before anything is read, and a record that does not read is an
// exception, never a value.
#include "engine/renderer/cloned_values.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/renderer/cloned_blobs.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {

namespace {

// Turns script values into bytes and back with V8's serializer, which hands the objects it can't
// write itself to the Writer and Reader delegates. Each delegate is built first, then given its
// serializer or deserializer before a value passes, since its records go through that. Reading has
// two phases: ReadHostObject makes the objects and queues the files, images and canvases among
// them, then MakeFiles fills those in through the world's hooks once the whole value has been
// read. The port message functions at the end put an envelope around the same bytes and turn a
// failed read into null.
void ThrowMalformed(v8::Isolate* isolate) {
  isolate->ThrowException(v8::Exception::Error(PageText(isolate, "The cloned value is malformed.")));
}

// Serves one SerializeClonedValue call. The order and width of the fields it writes are the
// format: Reader takes them back in the same order, so a change to one needs the same change in
// the other.
class Writer : public v8::ValueSerializer::Delegate {
 public:
  explicit Writer(ClonedValueWorld& world) : world_(world) {}
  // The serializer's constructor takes the delegate, so the delegate can only learn of the
  // serializer afterwards; until then the pointer is null and no record can be written.
  void set_serializer(v8::ValueSerializer* serializer) { serializer_ = serializer; }

  // V8 calls this itself for values it can't clone, such as functions, and the record code below
  // calls it for its own refusals.
  void ThrowDataCloneError(v8::Local<v8::String> message) override {
    world_.context()->GetIsolate()->ThrowException(v8::Exception::Error(message));
  }

  // Tries the kinds in turn (port, blob or file, image data, canvas object) and writes the first
  // that fits. Nothing is returned with an exception pending, which ends the whole serialization.
  v8::Maybe<bool> WriteHostObject(v8::Isolate* isolate, v8::Local<v8::Object> object) override {
    if (world_.IsTransferablePort(object)) {
      // A port isn't copied: the record holds only its index in the transfer list, which the
      // reading side gives to PortAt. Without an index there would be nothing to look up there, so
      // the value is refused.
      const std::optional<uint32_t> place = world_.PortPlace(object);
      if (!place) {
        ThrowDataCloneError(PageText(isolate, "A MessagePort could not be cloned because it was not transferred."));
        return v8::Nothing<bool>();
      }
      serializer_->WriteUint32(kClonedPortRecord);
      serializer_->WriteUint32(*place);
      return v8::Just(true);
    }
    const BlobData* data = world_.BlobOf(object);
    if (!data && WriteImageData(isolate, object)) return v8::Just(true);
    if (!data) {
      // Three answers: empty means no canvas object, and falls through to the refusal below; true
      // means its record is written; false means its port is not being transferred.
      if (std::optional<bool> written = WriteCanvasObject(isolate, object)) {
        if (*written) return v8::Just(true);
        ThrowDataCloneError(PageText(isolate, "A MessagePort could not be cloned because it was not transferred."));
        return v8::Nothing<bool>();
      }
    }
    if (!data) {
      v8::String::Utf8Value name(isolate, object->GetConstructorName());
      ThrowDataCloneError(PageText(isolate, std::string(*name ? *name : "Object") + " object could not be cloned."));
      return v8::Nothing<bool>();
    }
    // A file's name and time come from the world's File class.
    v8::Local<v8::Context> context = world_.context();
    v8::Local<v8::Value> fields;
    v8::Local<v8::Value> argv[] = {object};
    // Anything but an array from the hook means a plain blob. The kind goes out first because it
    // tells the reader whether a name and a time follow the bytes.
    const bool file = world_.CallHook("fileFields", 1, argv).ToLocal(&fields) && fields->IsArray();
    serializer_->WriteUint32(file ? kClonedFileRecord : kClonedBlobRecord);
    WriteText(data->type);
    WriteText(data->bytes);
    if (file) {
      v8::Local<v8::Value> name, when;
      v8::Local<v8::Array> parts = fields.As<v8::Array>();
      if (!parts->Get(context, 0).ToLocal(&name) || !parts->Get(context, 1).ToLocal(&when)) return v8::Nothing<bool>();
      v8::String::Utf8Value text(isolate, name);
      // The explicit length keeps a name with a NUL inside whole; a name that has no UTF-8 form is
      // written as empty.
      WriteText(*text ? std::string_view(*text, text.length()) : std::string_view());
      serializer_->WriteDouble(when->NumberValue(context).FromMaybe(0));
    }
    return v8::Just(true);
  }

 private:
  // An ImageData of the world's: its size and pixels; false for anything else.
  bool WriteImageData(v8::Isolate* isolate, v8::Local<v8::Object> object) {
    v8::Local<v8::Context> context = world_.context();
    v8::Local<v8::Value> fields, width, height, pixels;
    v8::Local<v8::Value> argv[] = {object};
    if (!world_.CallHook("imageDataFields", 1, argv).ToLocal(&fields) || !fields->IsArray()) return false;
    // Every field is fetched and checked before the first write. A false return lets the caller
    // try the next kind, and bytes already written by then would stay in the stream ahead of the
    // next record.
    v8::Local<v8::Array> parts = fields.As<v8::Array>();
    if (!parts->Get(context, 0).ToLocal(&width) || !parts->Get(context, 1).ToLocal(&height) ||
        !parts->Get(context, 2).ToLocal(&pixels) || !width->IsUint32() || !height->IsUint32() ||
        !pixels->IsUint8ClampedArray())
      return false;
    v8::Local<v8::ArrayBufferView> view = pixels.As<v8::ArrayBufferView>();
    // The array may cover just a part of its buffer, and CopyContents takes only that part. The
    // length isn't compared with the size here; ReadImageData does that, so a 2 by 3 image reads
    // back only with 24 bytes.
    std::string bytes(view->ByteLength(), '\0');
    view->CopyContents(bytes.data(), bytes.size());
    serializer_->WriteUint32(kClonedImageDataRecord);
    serializer_->WriteUint32(width.As<v8::Uint32>()->Value());
    serializer_->WriteUint32(height.As<v8::Uint32>()->Value());
    WriteText(bytes);
    return true;
  }
  // A canvas object of the world's that goes with the value (an ImageBitmap, or an OffscreenCanvas
  // in the transfer list): none for anything else; false when the port it shows its frames
  // through is not in the transfer list.
  std::optional<bool> WriteCanvasObject(v8::Isolate* isolate, v8::Local<v8::Object> object) {
    v8::Local<v8::Context> context = world_.context();
    v8::Local<v8::Value> fields;
    v8::Local<v8::Value> argv[] = {object};
    if (!world_.CallHook("canvasObjectFields", 1, argv).ToLocal(&fields) || !fields->IsArray()) return std::nullopt;
    v8::Local<v8::Array> parts = fields.As<v8::Array>();
    v8::Local<v8::Value> kind, width, height, pixels, clean, port;
    if (!parts->Get(context, 0).ToLocal(&kind) || !parts->Get(context, 1).ToLocal(&width) ||
        !parts->Get(context, 2).ToLocal(&height) || !parts->Get(context, 3).ToLocal(&pixels) ||
        !parts->Get(context, 4).ToLocal(&clean) || !parts->Get(context, 5).ToLocal(&port) || !kind->IsUint32() ||
        !width->IsUint32() || !height->IsUint32())
      return std::nullopt;
    // Stays so when the port field is not an object; an object must be a port with a place in the
    // transfer list, or the whole value is refused.
    uint32_t place = kClonedNoPort;
    if (port->IsObject()) {
      if (!world_.IsTransferablePort(port.As<v8::Object>())) return false;
      const std::optional<uint32_t> listed = world_.PortPlace(port.As<v8::Object>());
      if (!listed) return false;
      place = *listed;
    }
    std::string bytes;
    // Anything but an ArrayBuffer is written as a length of zero, which the reader accepts for an
    // offscreen canvas and refuses for a bitmap.
    if (pixels->IsArrayBuffer()) {
      std::shared_ptr<v8::BackingStore> store = pixels.As<v8::ArrayBuffer>()->GetBackingStore();
      bytes.assign(static_cast<const char*>(store->Data()), store->ByteLength());
    }
    serializer_->WriteUint32(kClonedCanvasRecord);
    serializer_->WriteUint32(kind.As<v8::Uint32>()->Value());
    serializer_->WriteUint32(width.As<v8::Uint32>()->Value());
    serializer_->WriteUint32(height.As<v8::Uint32>()->Value());
    WriteText(bytes);
    serializer_->WriteUint32(clean->BooleanValue(isolate) ? 1 : 0);
    serializer_->WriteUint32(place);
    return true;
  }
  // The length comes first and there is no terminator, so text and binary bytes take the same
  // path: "text/plain" is a length of 10, then those ten bytes. ReadText is its counterpart.
  void WriteText(std::string_view text) {
    serializer_->WriteUint64(text.size());
    serializer_->WriteRawBytes(text.data(), text.size());
  }
  ClonedValueWorld& world_;
  v8::ValueSerializer* serializer_ = nullptr;
};

// Serves one DeserializeClonedValue call. Objects handed to V8 while the value is read are also
// queued here, so that MakeFiles can finish those same objects and references to them from
// elsewhere in the value stay right.
class Reader : public v8::ValueDeserializer::Delegate {
 public:
  explicit Reader(ClonedValueWorld& world) : world_(world) {}
  void set_deserializer(v8::ValueDeserializer* deserializer) { deserializer_ = deserializer; }

  // Reads the kind and then the fields Writer wrote for it. An empty return always comes with an
  // exception, which makes ReadValue fail as a whole.
  v8::MaybeLocal<v8::Object> ReadHostObject(v8::Isolate* isolate) override {
    uint32_t kind = 0;
    if (!deserializer_->ReadUint32(&kind)) {
      ThrowMalformed(isolate);
      return v8::MaybeLocal<v8::Object>();
    }
    if (kind == kClonedPortRecord) {
      uint32_t place = 0;
      v8::Local<v8::Object> port;
      // A port record read where no ports were transferred, or past them.
      if (!deserializer_->ReadUint32(&place) || !world_.PortAt(place).ToLocal(&port)) {
        ThrowMalformed(isolate);
        return v8::MaybeLocal<v8::Object>();
      }
      return port;
    }
    if (kind == kClonedImageDataRecord) return ReadImageData(isolate);
    if (kind == kClonedCanvasRecord) return ReadCanvasObject(isolate);
    auto data = std::make_shared<BlobData>();
    std::string name_bytes;
    v8::Local<v8::String> name;
    double when = 0;
    // The kind is tested before more is read, so an unknown one ends here. The tests
    // short-circuit, which keeps the reads in the order they were written: type, bytes, then a
    // file's name and time. The name's limit is V8's longest string, so its size fits the cast to
    // int.
    if ((kind != kClonedBlobRecord && kind != kClonedFileRecord) || !ReadText(&data->type, kMaxClonedTextBytes) ||
        !ReadText(&data->bytes, kMaxClonedBlobBytes) ||
        (kind == kClonedFileRecord &&
         (!ReadText(&name_bytes, kMaxClonedTextBytes) || !deserializer_->ReadDouble(&when) ||
          !v8::String::NewFromUtf8(isolate, name_bytes.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(name_bytes.size()))
               .ToLocal(&name)))) {
      ThrowMalformed(isolate);
      return v8::MaybeLocal<v8::Object>();
    }
    // A type is what the Blob constructor keeps: printable ASCII, lower-cased, or none.
    data->type = NormalizeBlobType(data->type);
    v8::Local<v8::Object> blob;
    if (!world_.MakeBlob(std::move(data)).ToLocal(&blob)) {
      ThrowMalformed(isolate);
      return v8::MaybeLocal<v8::Object>();
    }
    // Global handles keep the blob and its name alive until MakeFiles, whatever handle scopes
    // close in between.
    if (kind == kClonedFileRecord)
      files_.push_back({v8::Global<v8::Object>(isolate, blob), v8::Global<v8::String>(isolate, name), when});
    return blob;
  }

  // No script runs while a value is read: the world's File class takes the files' blobs (the
  // same objects) once it is done.
  void MakeFiles() {
    v8::Isolate* isolate = world_.context()->GetIsolate();
    // The queues are worked through by kind (files, images, canvases), not in the order the
    // objects have in the value.
    for (File& file : files_) {
      v8::Local<v8::Value> argv[] = {file.blob.Get(isolate), file.name.Get(isolate),
                                     v8::Number::New(isolate, file.last_modified)};
      // The hook works on the object passed to it, which is already part of the value, so its
      // result is not needed.
      std::ignore = world_.CallHook("makeFile", 3, argv);
    }
    files_.clear();
    for (Image& image : images_) {
      v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, image.pixels.size());
      if (!image.pixels.empty()) memcpy(buffer->GetBackingStore()->Data(), image.pixels.data(), image.pixels.size());
      v8::Local<v8::Value> argv[] = {image.object.Get(isolate), v8::Integer::NewFromUnsigned(isolate, image.width),
                                     v8::Integer::NewFromUnsigned(isolate, image.height), buffer};
      std::ignore = world_.CallHook("makeImageData", 4, argv);
    }
    images_.clear();
    for (Canvas& canvas : canvases_) {
      // Only an offscreen canvas comes here without pixels, as ReadCanvasObject refuses a bitmap
      // that has none; the hook gets null for it.
      v8::Local<v8::Value> pixels = v8::Null(isolate);
      if (!canvas.pixels.empty()) {
        v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, canvas.pixels.size());
        memcpy(buffer->GetBackingStore()->Data(), canvas.pixels.data(), canvas.pixels.size());
        pixels = buffer;
      }
      // After the object itself, the fields go in the order WriteCanvasObject takes them from the
      // canvasObjectFields hook.
      v8::Local<v8::Value> argv[] = {canvas.object.Get(isolate),
                                     v8::Integer::NewFromUnsigned(isolate, canvas.kind),
                                     v8::Integer::NewFromUnsigned(isolate, canvas.width),
                                     v8::Integer::NewFromUnsigned(isolate, canvas.height),
                                     pixels,
                                     v8::Boolean::New(isolate, canvas.clean),
                                     canvas.port.IsEmpty() ? v8::Null(isolate).As<v8::Value>() : canvas.port.Get(isolate).As<v8::Value>()};
      std::ignore = world_.CallHook("makeCanvasObject", 7, argv);
    }
    canvases_.clear();
  }

 private:
  // An image's record: a size of at least one pixel and exactly its pixels' bytes; the ImageData is
  // made of the object once the value is read.
  v8::MaybeLocal<v8::Object> ReadImageData(v8::Isolate* isolate) {
    Image image;
    v8::Local<v8::Object> object;
    // The area is bounded before it is multiplied by 4. Two 32-bit sizes always multiply within 64
    // bits, but the factor could wrap: 2^31 by 2^31 is 2^62, and four times that is 0, which would
    // match an empty pixel string. The bound is 2^29 pixels. MakeCloneable comes last, so no
    // object is made for a refused record.
    if (!deserializer_->ReadUint32(&image.width) || !deserializer_->ReadUint32(&image.height) || !image.width ||
        !image.height || !ReadText(&image.pixels, kMaxClonedBlobBytes) ||
        uint64_t{image.width} * image.height > kMaxClonedBlobBytes / 4 ||
        uint64_t{image.width} * image.height * 4 != image.pixels.size() || !world_.MakeCloneable().ToLocal(&object)) {
      ThrowMalformed(isolate);
      return v8::MaybeLocal<v8::Object>();
    }
    image.object.Reset(isolate, object);
    images_.push_back(std::move(image));
    return object;
  }
  // A canvas object's record: a bitmap of at least one pixel with exactly its pixels' bytes, or an
  // offscreen canvas of any size without pixels; its port one the value carries.
  v8::MaybeLocal<v8::Object> ReadCanvasObject(v8::Isolate* isolate) {
    Canvas canvas;
    uint32_t clean = 0, place = 0;
    v8::Local<v8::Object> object, port;
    // Reads every field first, whatever the kind, since both kinds share one layout; the rules of
    // each kind follow.
    bool ok = deserializer_->ReadUint32(&canvas.kind) && deserializer_->ReadUint32(&canvas.width) &&
              deserializer_->ReadUint32(&canvas.height) && ReadText(&canvas.pixels, kMaxClonedBlobBytes) &&
              deserializer_->ReadUint32(&clean) && deserializer_->ReadUint32(&place) && clean <= 1 &&
              (canvas.kind == kClonedBitmap || canvas.kind == kClonedOffscreenCanvas);
    if (ok && canvas.kind == kClonedBitmap) {
      // A bitmap shows no frames through a port, so one that names a place is refused. The area is
      // bounded before the multiplication here too, as in ReadImageData.
      ok = place == kClonedNoPort && canvas.width && canvas.height && uint64_t{canvas.width} * canvas.height <= kMaxClonedBlobBytes / 4 &&
           uint64_t{canvas.width} * canvas.height * 4 == canvas.pixels.size();
    }
    // An offscreen canvas travels only by transfer, so it is refused where the world reads no
    // transfers.
    if (ok && canvas.kind == kClonedOffscreenCanvas) ok = world_.ReadsTransfers() && canvas.pixels.empty();
    // Looked up only when a port is named; a place the world has no port for refuses the record.
    if (ok && place != kClonedNoPort) ok = world_.PortAt(place).ToLocal(&port);
    if (!ok || !world_.MakeCloneable().ToLocal(&object)) {
      ThrowMalformed(isolate);
      return v8::MaybeLocal<v8::Object>();
    }
    canvas.clean = clean == 1;
    canvas.object.Reset(isolate, object);
    if (!port.IsEmpty()) canvas.port.Reset(isolate, port);
    canvases_.push_back(std::move(canvas));
    return object;
  }
  // The limit is checked before the size is cast and used. ReadRawBytes then fails when fewer
  // bytes are left and otherwise points into the input, so memory is taken only for bytes that are
  // there: a length of 2^30 in a message of 100 bytes fails without an allocation.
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
  struct Image {
    v8::Global<v8::Object> object;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string pixels;
  };
  struct Canvas {
    v8::Global<v8::Object> object;
    uint32_t kind = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string pixels;
    bool clean = true;
    // Empty when the record named no port; the hook then gets null.
    v8::Global<v8::Object> port;
  };
  ClonedValueWorld& world_;
  v8::ValueDeserializer* deserializer_ = nullptr;
  std::vector<File> files_;
  std::vector<Image> images_;
  std::vector<Canvas> canvases_;
};

}  // namespace

// On false, `out` is left as it was.
bool SerializeClonedValue(ClonedValueWorld& world, v8::Local<v8::Value> value, std::string* out) {
  v8::Local<v8::Context> context = world.context();
  v8::Isolate* isolate = context->GetIsolate();
  Writer writer(world);
  v8::ValueSerializer serializer(isolate, &writer);
  writer.set_serializer(&serializer);
  serializer.WriteHeader();
  if (!serializer.WriteValue(context, value).FromMaybe(false)) return false;
  // Release hands over a buffer from malloc, so it is copied out and then given back with free,
  // not delete.
  std::pair<uint8_t*, size_t> bytes = serializer.Release();
  out->assign(reinterpret_cast<const char*>(bytes.first), bytes.second);
  free(bytes.first);
  return true;
}

v8::MaybeLocal<v8::Value> DeserializeClonedValue(ClonedValueWorld& world, const std::string& bytes) {
  v8::Local<v8::Context> context = world.context();
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  Reader reader(world);
  // The deserializer reads from `bytes` in place, so the string has to outlive it.
  v8::ValueDeserializer deserializer(isolate, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reader);
  reader.set_deserializer(&deserializer);
  // The header must be read before the value, as it sets the format version that the rest is read
  // by.
  if (!deserializer.ReadHeader(context).FromMaybe(false)) return v8::MaybeLocal<v8::Value>();
  v8::Local<v8::Value> value;
  if (!deserializer.ReadValue(context).ToLocal(&value)) return v8::MaybeLocal<v8::Value>();
  // Reached only when the whole value was read. After a failure the queued objects are dropped
  // with the reader and no hook is called for them.
  reader.MakeFiles();
  return handles.Escape(value);
}

namespace {
constexpr uint8_t kPortValueEnvelope = 0xFF;
constexpr uint8_t kPortValueVersion = 19;
}  // namespace

// Puts the two envelope bytes ahead of what SerializeClonedValue gives, which begins with the
// serializer's own header. The message is not touched when serializing fails.
bool SerializePortMessageValue(ClonedValueWorld& world, v8::Local<v8::Value> value, SerializedValueMessage* message) {
  std::string bytes;
  if (!SerializeClonedValue(world, value, &bytes)) return false;
  InitSerializedValueMessage(message);
  message->owned_encoded_message.reserve(bytes.size() + 2);
  message->owned_encoded_message.push_back(kPortValueEnvelope);
  // The reader takes the version as base-128 digits; 19 is below 128, so a single byte is the
  // whole number.
  message->owned_encoded_message.push_back(kPortValueVersion);
  message->owned_encoded_message.insert(message->owned_encoded_message.end(), bytes.begin(), bytes.end());
  // Set after the last insertion, because a vector that grows may move its bytes. Adding to the
  // owned bytes later would leave this pointer and the length out of date.
  message->encoded_message.data = message->owned_encoded_message.data();
  message->encoded_message.length = message->owned_encoded_message.size();
  message->sender_context_id = SenderClusterContextId();
  return true;
}

// Gives null for a message that does not read, so a caller can't tell that from a null that was
// sent.
v8::Local<v8::Value> DeserializePortMessageValue(ClonedValueWorld& world, const SerializedValueMessage& message) {
  v8::Isolate* isolate = world.context()->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  const uint8_t* data = message.encoded_message.data;
  size_t size = message.encoded_message.length, at = 0;
  uint32_t version = 0;
  bool ok = size > 0 && data[at++] == kPortValueEnvelope;
  // Seven bits a byte, lowest first, with the high bit set while more follow: 0x95 0x01 is 21 +
  // 128 = 149. Shifts run 0, 7, 14, 21, 28, so a sixth byte is refused, as is a number cut off by
  // the end of the message.
  for (int shift = 0; ok; shift += 7) {
    if (at >= size || shift > 28) {
      ok = false;
      break;
    }
    version |= static_cast<uint32_t>(data[at] & 0x7F) << shift;
    if (!(data[at++] & 0x80)) break;
  }
  // From version 21 on, 13 bytes starting with 0xFE stand between the version and the value, and
  // are skipped. The size is tested first, so data[at] is not read past the end. Messages written
  // above carry 19 and have none.
  if (ok && version >= 21) {
    ok = at + 13 <= size && data[at] == 0xFE;
    at += 13;
  }
  if (!ok) return handles.Escape(v8::Null(isolate));
  // Catches what the read throws, so that the caller gets null and no pending exception.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value;
  // The string made here lives to the end of the whole condition, which covers the read from it.
  if (!DeserializeClonedValue(world, std::string(reinterpret_cast<const char*>(data + at), size - at)).ToLocal(&value))
    return handles.Escape(v8::Null(isolate));
  return handles.Escape(value);
}

}  // namespace engine

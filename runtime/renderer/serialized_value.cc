#include "runtime/renderer/serialized_value.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/channel_message.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/native_image.h"

namespace runtime {
namespace {

constexpr char kCannotCloneMessage[] = "An object could not be cloned.";

v8::Local<v8::String> Utf8(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

// Writes straight into `data`, which the message takes over at the end.
class ScriptValueSerializer : public v8::ValueSerializer::Delegate {
 public:
  explicit ScriptValueSerializer(v8::Isolate* isolate) : isolate_(isolate), serializer_(isolate, this) {}

  bool Serialize(v8::Local<v8::Value> value, engine::SerializedValueMessage* message) {
    const uint8_t envelope = kSerializedValueEnvelopeTag;
    serializer_.WriteRawBytes(&envelope, 1);
    serializer_.WriteUint32(kSerializedValueWriteVersion);
    serializer_.WriteHeader();
    v8::Local<v8::Context> context = isolate_->GetCurrentContext();
    bool written = false;
    if (!serializer_.WriteValue(context, value).To(&written) || !written) {
      isolate_->ThrowException(v8::Exception::Error(Utf8(isolate_, kCannotCloneMessage)));
      return false;
    }
    std::pair<uint8_t*, size_t> released = serializer_.Release();
    // The released buffer is `data_`'s own storage.
    data_.resize(released.second);
    message->owned_encoded_message = std::move(data_);
    message->encoded_message.data = message->owned_encoded_message.data();
    message->encoded_message.length = message->owned_encoded_message.size();
    message->sender_context_id = engine::SenderClusterContextId();
    data_ = {};
    return true;
  }

  void ThrowDataCloneError(v8::Local<v8::String> text) override {
    isolate_->ThrowException(v8::Exception::Error(text));
  }

  // A native image: the tag, the count, then per representation its scale (1 for a stored 0),
  // the length of its bitmap record and the record. Every other host object takes the engine's
  // default (a clone error).
  v8::Maybe<bool> WriteHostObject(v8::Isolate* isolate, v8::Local<v8::Object> object) override {
    NativeImage* image = UnwrapScriptObjectAs<NativeImage>(isolate, object);
    if (!image) return v8::ValueSerializer::Delegate::WriteHostObject(isolate, object);
    const uint8_t tag = kNativeImageTag;
    serializer_.WriteRawBytes(&tag, 1);
    const engine::image::ScaledImageSet set = image->image().GetImageSet();
    const std::vector<engine::image::ScaledBitmap> empty;
    const std::vector<engine::image::ScaledBitmap>& representations = set.is_null() ? empty : set.representations();
    serializer_.WriteUint32(static_cast<uint32_t>(representations.size()));
    for (const engine::image::ScaledBitmap& representation : representations) {
      serializer_.WriteDouble(representation.scale());
      const std::vector<uint8_t> bitmap = EncodeBitmapAsMessagePayload(representation.bitmap());
      serializer_.WriteUint32(static_cast<uint32_t>(bitmap.size()));
      serializer_.WriteRawBytes(bitmap.data(), bitmap.size());
    }
    return v8::Just(true);
  }

  void* ReallocateBufferMemory(void* old_buffer, size_t size, size_t* actual_size) override {
    data_.resize(size);
    data_.resize(data_.capacity());
    *actual_size = data_.size();
    return data_.data();
  }
  void FreeBufferMemory(void* buffer) override { data_ = {}; }

 private:
  v8::Isolate* const isolate_;
  engine::MessageBytes data_;
  v8::ValueSerializer serializer_;
};

class ScriptValueDeserializer : public v8::ValueDeserializer::Delegate {
 public:
  ScriptValueDeserializer(v8::Isolate* isolate, std::basic_string_view<uint8_t> bytes)
      : isolate_(isolate), deserializer_(isolate, bytes.data(), bytes.size(), this) {}

  v8::ValueDeserializer* deserializer() { return &deserializer_; }

  v8::MaybeLocal<v8::Object> ReadHostObject(v8::Isolate* isolate) override {
    const void* tag = nullptr;
    if (deserializer_.ReadRawBytes(1, &tag) && *static_cast<const uint8_t*>(tag) == kNativeImageTag) {
      engine::image::ImageValue image;
      if (DecodeNativeImage(&image)) {
        NativeImageHandle handle = WrapNativeImage(isolate, image);
        if (!handle.wrapper.IsEmpty()) return handle.wrapper;
      }
    }
    // Anything else is refused: the whole value does not read.
    return v8::ValueDeserializer::Delegate::ReadHostObject(isolate);
  }

  bool DecodeNativeImage(engine::image::ImageValue* image) {
    uint32_t count = 0;
    if (!deserializer_.ReadUint32(&count)) return false;
    engine::image::ScaledImageSet set;
    for (uint32_t i = 0; i < count; ++i) {
      double scale = 0;
      uint32_t length = 0;
      const void* bytes = nullptr;
      if (!deserializer_.ReadDouble(&scale) || !deserializer_.ReadUint32(&length) ||
          !deserializer_.ReadRawBytes(length, &bytes))
        return false;
      graphics::Bitmap bitmap;
      if (!DecodeBitmapFromMessagePayload({static_cast<const uint8_t*>(bytes), length}, &bitmap)) return false;
      set.AddRepresentation(engine::image::ScaledBitmap(std::move(bitmap), static_cast<float>(scale)));
    }
    *image = engine::image::ImageValue::FromImageSet(set);
    return true;
  }

 private:
  v8::Isolate* const isolate_;
  v8::ValueDeserializer deserializer_;
};

}  // namespace

bool SerializeScriptValue(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::SerializedValueMessage* message) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/true);
  engine::SerializedValueMessage written;
  ScriptValueSerializer serializer(isolate);
  if (!serializer.Serialize(value, &written)) return false;
  engine::MoveSerializedValueMessage(message, &written);
  return true;
}

bool ReadSerializedValueEnvelope(v8::ValueDeserializer* deserializer, uint32_t* version) {
  const void* bytes = nullptr;
  if (!deserializer->ReadRawBytes(1, &bytes) || *static_cast<const uint8_t*>(bytes) != kSerializedValueEnvelopeTag)
    return false;
  if (!deserializer->ReadUint32(version)) return false;
  if (*version >= kSerializedValueTrailerVersion) {
    if (!deserializer->ReadRawBytes(1, &bytes) || *static_cast<const uint8_t*>(bytes) != kSerializedValueTrailerTag)
      return false;
    if (!deserializer->ReadRawBytes(kSerializedValueTrailerSize, &bytes)) return false;
  }
  return true;
}

namespace {

// A read that fails can leave much behind: the engine's reader gives a sparse array the whole
// backing store of the length the bytes declare (32 MB for a length of four million), and the
// engine keeps such garbage until its heap nears its limit, gigabytes away, so that bad messages
// pile up. A failed read that finds the heap grown by more than this since the level the last
// failed read left is followed by a full collection.
constexpr size_t kCollectAfterFailedReadBytes = 1 << 20;

// What is kept until a full collection is what went to the heap's large-object spaces (every
// object too big for a page, such as those backing stores); the rest of a failed read's garbage
// goes with the next young-generation collection. Measuring those spaces alone costs a few reads
// of counters, where the whole heap's statistics walk every space and page.
size_t LargeObjectBytes(v8::Isolate* isolate) {
  // The spaces' order is the engine build's own, alike in every isolate: found once by name
  // ("lo_space", "new_large_object_space", "code_large_object_space").
  static const std::vector<size_t> large_spaces = [isolate] {
    std::vector<size_t> found;
    v8::HeapSpaceStatistics statistics;
    for (size_t index = 0, spaces = isolate->NumberOfHeapSpaces(); index < spaces; ++index) {
      if (!isolate->GetHeapSpaceStatistics(&statistics, index)) continue;
      const std::string_view name = statistics.space_name();
      if (name == "lo_space" || name.ends_with("large_object_space")) found.push_back(index);
    }
    return found;
  }();
  size_t used = 0;
  v8::HeapSpaceStatistics statistics;
  for (size_t index : large_spaces)
    if (isolate->GetHeapSpaceStatistics(&statistics, index)) used += statistics.space_used_size();
  return used;
}

// The value, or nothing once the reader and every handle to what it made are gone.
v8::MaybeLocal<v8::Value> ReadScriptValue(v8::Isolate* isolate, std::basic_string_view<uint8_t> bytes) {
  ScriptValueDeserializer reader(isolate, bytes);
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  uint32_t version = 0;
  bool header = false;
  v8::Local<v8::Value> value;
  if (!ReadSerializedValueEnvelope(reader.deserializer(), &version) ||
      !reader.deserializer()->ReadHeader(context).To(&header) || !header ||
      !reader.deserializer()->ReadValue(context).ToLocal(&value))
    return {};
  return handles.Escape(value);
}

}  // namespace

v8::Local<v8::Value> DeserializeScriptValue(v8::Isolate* isolate, std::basic_string_view<uint8_t> bytes) {
  v8::Local<v8::Value> value;
  if (ReadScriptValue(isolate, bytes).ToLocal(&value)) return value;
  // Measured on failures only, against the level the last failure left (none before the first):
  // a read that succeeds, nearly every one, costs nothing more, and what several bad messages left
  // adds up until a collection.
  thread_local v8::Isolate* measured_isolate = nullptr;
  thread_local size_t level = 0;
  if (measured_isolate != isolate) {
    measured_isolate = isolate;
    level = 0;
  }
  if (LargeObjectBytes(isolate) > level + kCollectAfterFailedReadBytes) {
    isolate->LowMemoryNotification();
    level = LargeObjectBytes(isolate);
  }
  return v8::Null(isolate);
}

std::vector<uint8_t> EncodeBitmapAsMessagePayload(const graphics::Bitmap& bitmap) {
  const graphics::ImageDescription& info = bitmap.info();
  const uint64_t byte_size = bitmap.pixels() ? graphics::ComputeImageByteSize(info, bitmap.row_bytes()) : 0;
  engine::PayloadWriter writer;
  writer.U32(static_cast<uint32_t>(bitmap.color_type()))
      .U32(static_cast<uint32_t>(bitmap.alpha_type()))
      .I32(bitmap.width())
      .I32(bitmap.height())
      .U64(bitmap.row_bytes());
  if (byte_size == graphics::kInvalidByteSize) {
    writer.String({});
  } else {
    writer.String(std::string_view(static_cast<const char*>(bitmap.pixels()), byte_size));
  }
  const std::string& bytes = writer.bytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool DecodeBitmapFromMessagePayload(std::basic_string_view<uint8_t> bytes, graphics::Bitmap* bitmap) {
  graphics::ResetBitmap(bitmap);
  engine::PayloadReader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  uint32_t color_type = 0, alpha_type = 0;
  int32_t width = 0, height = 0;
  uint64_t row_bytes = 0;
  std::string_view pixels;
  if (!reader.U32(&color_type) || !reader.U32(&alpha_type) || !reader.I32(&width) || !reader.I32(&height) ||
      !reader.U64(&row_bytes) || !reader.StringView(&pixels) || !reader.AtEnd())
    return false;
  if (width < 0 || height < 0 || color_type > static_cast<uint32_t>(graphics::kLastColorType)) return false;
  const graphics::ImageDescription info = graphics::MakeImageDescription(
      width, height, static_cast<int32_t>(color_type), static_cast<int32_t>(alpha_type));
  // Every size is checked against the bytes that came, in 64 bits, before anything is allocated.
  if (color_type == graphics::kUnknownColorType || width == 0 || height == 0) {
    // No pixels at all.
    return pixels.empty() && graphics::SetBitmapFormat(bitmap, info, 0);
  }
  if (row_bytes < graphics::MinRowBytes(info)) return false;
  const uint64_t byte_size = graphics::ComputeImageByteSize(info, row_bytes);
  if (byte_size == graphics::kInvalidByteSize || byte_size != pixels.size()) return false;
  if (!graphics::TryAllocBitmapPixels(bitmap, info, row_bytes)) return false;
  std::memcpy(bitmap->pixels(), pixels.data(), pixels.size());
  return true;
}

}  // namespace runtime

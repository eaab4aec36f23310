#include "runtime/renderer/serialized_value.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/channel_message.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/isolate_data.h"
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

// The header the engine's serializer writes (its version tag and version), the same in every
// isolate of the process.
const std::vector<uint8_t>& EngineStreamHeader(v8::Isolate* isolate) {
  static const std::vector<uint8_t> header = [isolate] {
    v8::ValueSerializer serializer(isolate);
    serializer.WriteHeader();
    std::pair<uint8_t*, size_t> written = serializer.Release();
    std::vector<uint8_t> bytes(written.first, written.first + written.second);
    std::free(written.first);
    return bytes;
  }();
  return header;
}

// Plain objects of one key list are made by copying a model object that has the list (one per
// context, as its objects' prototype is the context's own) and storing the values in the copy:
// the copy has the list's map at once, where defining the keys one by one on a new object walks
// the map's transitions key by key. The key names are internalized once per list. Models are
// held weakly, with their contexts: a context that goes takes its models along, and a model the
// collector took is made again.
class PlainObjectShapes {
 public:
  static constexpr size_t kMaxShapes = 256;
  static constexpr size_t kMaxModelsPerShape = 8;

  struct Key {
    const uint8_t* bytes;
    uint32_t length;
  };

  static PlainObjectShapes* For(v8::Isolate* isolate) {
    static const char kRecordKey = 0;
    IsolateBindingData* data = IsolateBindingData::For(isolate);
    auto* shapes = static_cast<PlainObjectShapes*>(data->GetRecord(&kRecordKey));
    if (!shapes) {
      shapes = new PlainObjectShapes;
      data->SetRecord(&kRecordKey, shapes, [](void* record) { delete static_cast<PlainObjectShapes*>(record); });
    }
    return shapes;
  }

  // A new object with `keys` and `values` (as many), in the isolate's current context.
  v8::Local<v8::Object> Make(v8::Isolate* isolate, v8::Local<v8::Context> context, const Key* keys,
                             const v8::Local<v8::Value>* values, size_t count) {
    Shape& shape = ShapeOf(isolate, keys, count);
    v8::Local<v8::Object> object = ModelIn(isolate, context, &shape)->Clone();
    for (size_t i = 0; i < count; ++i) {
      // Redefining the copy's own data properties, as the engine's reader defines them: nothing
      // on the prototype is consulted (and this costs less than a store).
      if (!object->CreateDataProperty(context, shape.names[i].Get(isolate), values[i]).FromMaybe(false)) return {};
    }
    return object;
  }

 private:
  struct Model {
    v8::Global<v8::Context> context;
    v8::Global<v8::Object> object;
  };
  struct Shape {
    std::vector<std::string> keys;
    std::vector<v8::Global<v8::String>> names;
    std::vector<Model> models;
  };

  static uint64_t HashOf(const Key* keys, size_t count) {
    uint64_t hash = count;
    for (size_t i = 0; i < count; ++i) {
      const std::string_view text(reinterpret_cast<const char*>(keys[i].bytes), keys[i].length);
      hash = (hash ^ std::hash<std::string_view>()(text)) * 0x9E3779B97F4A7C15ull;
    }
    return hash;
  }

  static bool Matches(const Shape& shape, const Key* keys, size_t count) {
    if (shape.keys.size() != count) return false;
    for (size_t i = 0; i < count; ++i)
      if (shape.keys[i].size() != keys[i].length || std::memcmp(shape.keys[i].data(), keys[i].bytes, keys[i].length))
        return false;
    return true;
  }

  Shape& ShapeOf(v8::Isolate* isolate, const Key* keys, size_t count) {
    const uint64_t hash = HashOf(keys, count);
    auto found = shapes_.find(hash);
    if (found != shapes_.end() && Matches(found->second, keys, count)) return found->second;
    if (found == shapes_.end() && shapes_.size() >= kMaxShapes) shapes_.clear();
    Shape& shape = shapes_[hash];
    shape = Shape();
    for (size_t i = 0; i < count; ++i) {
      shape.keys.emplace_back(reinterpret_cast<const char*>(keys[i].bytes), keys[i].length);
      shape.names.emplace_back(isolate, v8::String::NewFromOneByte(isolate, keys[i].bytes,
                                                                    v8::NewStringType::kInternalized,
                                                                    static_cast<int>(keys[i].length))
                                            .ToLocalChecked());
    }
    return shape;
  }

  static v8::Local<v8::Object> ModelIn(v8::Isolate* isolate, v8::Local<v8::Context> context, Shape* shape) {
    Model* slot = nullptr;
    for (Model& model : shape->models) {
      if (model.context == context) {
        if (!model.object.IsEmpty()) return model.object.Get(isolate);
        slot = &model;
        break;
      }
    }
    if (!slot) {
      std::erase_if(shape->models, [](const Model& model) { return model.context.IsEmpty(); });
      if (shape->models.size() >= kMaxModelsPerShape) shape->models.erase(shape->models.begin());
      slot = &shape->models.emplace_back();
      slot->context.Reset(isolate, context);
      slot->context.SetWeak();
    }
    // A number and then text in every field: the model's map has fields for any value, so that
    // storing values in its copies does not make the engine change the map of every copy.
    v8::Local<v8::Object> model = v8::Object::New(isolate);
    for (const v8::Global<v8::String>& name : shape->names)
      model->CreateDataProperty(context, name.Get(isolate), v8::Integer::New(isolate, 0)).Check();
    for (const v8::Global<v8::String>& name : shape->names)
      model->Set(context, name.Get(isolate), v8::String::Empty(isolate)).Check();
    slot->object.Reset(isolate, model);
    slot->object.SetWeak();
    return model;
  }

  std::unordered_map<uint64_t, Shape> shapes_;
};

// Reads the engine's own stream when the value in it is plain data: objects whose keys are
// Latin-1 strings other than array indices (at most kMaxPlainKeys of them, and no more than
// kPropertiesPerObject an object, and as many again, over the objects so far), dense arrays, strings,
// numbers, booleans, null and undefined, nested no deeper than kMaxPlainDepth. The engine's
// reader spends most of a small message on its own set-up (a global handle, an identity map) and
// on defining each property anew; objects here are copies of a model of their key list. The
// stream is checked whole before anything is made: anything else it holds (another tag, a
// back-reference, a hole, numeric keys, a malformed or truncated part) makes Read return false
// at the cost of that scan, and the engine's reader reads the stream, so every stream reads as
// the engine reads it.
class PlainValueReader {
 public:
  static constexpr int kMaxPlainDepth = 64;
  // Defining a value in a copy through the engine's interface costs about twice what the engine's
  // reader spends on a property, where a copy and the reader's lighter set-up cost less than the
  // engine's new object and its set-up: an object of more keys than this, or a stream of more
  // properties than kPropertiesPerObject an object and as many again, reads faster with the
  // engine's reader. Both are checked as the scan goes, which ends early on wide objects.
  static constexpr uint32_t kMaxPlainKeys = 8;
  static constexpr size_t kPropertiesPerObject = 3;

  PlainValueReader(v8::Isolate* isolate, v8::Local<v8::Context> context, std::basic_string_view<uint8_t> bytes)
      : isolate_(isolate), context_(context), start_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  ~PlainValueReader() {
    if (!stacks_taken_) return;
    keys_.clear();
    values_.clear();
    keys_.swap(SpareStacks().keys);
    values_.swap(SpareStacks().values);
  }
  PlainValueReader(const PlainValueReader&) = delete;
  PlainValueReader& operator=(const PlainValueReader&) = delete;

  bool Read(v8::Local<v8::Value>* value) {
    at_ = start_;
    if (!ReadEnvelope() || !ReadEngineHeader()) return false;
    const uint8_t* const body = at_;
    if (!ReadValue(0, nullptr)) return false;
    // The thread's stacks, grown by earlier reads, unless a read is open on it already.
    keys_.swap(SpareStacks().keys);
    values_.swap(SpareStacks().values);
    stacks_taken_ = true;
    at_ = body;
    return ReadValue(0, value);
  }

 private:
  enum Tag : uint8_t {
    kPadding = 0x00,
    kUndefined = '_',
    kNull = '0',
    kTrue = 'T',
    kFalse = 'F',
    kInt32 = 'I',
    kUint32 = 'U',
    kDouble = 'N',
    kOneByteString = '"',
    kTwoByteString = 'c',
    kBeginObject = 'o',
    kEndObject = '{',
    kBeginDenseArray = 'A',
    kEndDenseArray = '$',
  };

  struct Stacks {
    std::vector<PlainObjectShapes::Key> keys;
    std::vector<v8::Local<v8::Value>> values;
  };
  static Stacks& SpareStacks() {
    thread_local Stacks stacks;
    return stacks;
  }

  size_t left() const { return static_cast<size_t>(end_ - at_); }

  // The engine's 32-bit varint; longer or wider ones are left to the engine.
  bool Varint(uint32_t* value) {
    uint32_t result = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (at_ == end_) return false;
      const uint8_t byte = *at_++;
      if (shift == 28 && byte > 0x0F) return false;
      result |= static_cast<uint32_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  bool NextTag(uint8_t* tag) {
    while (at_ != end_ && *at_ == kPadding) ++at_;
    if (at_ == end_) return false;
    *tag = *at_++;
    return true;
  }

  bool ReadEnvelope() {
    uint32_t version = 0;
    if (at_ == end_ || *at_++ != kSerializedValueEnvelopeTag || !Varint(&version)) return false;
    if (version >= kSerializedValueTrailerVersion) {
      if (left() < 1 + kSerializedValueTrailerSize || *at_ != kSerializedValueTrailerTag) return false;
      at_ += 1 + kSerializedValueTrailerSize;
    }
    return true;
  }

  // Only the header of this engine's own version: older streams carry older forms.
  bool ReadEngineHeader() {
    const std::vector<uint8_t>& header = EngineStreamHeader(isolate_);
    if (left() < header.size() || std::memcmp(at_, header.data(), header.size()) != 0) return false;
    at_ += header.size();
    return true;
  }

  // A length and that many bytes (an even number of them for two-byte text).
  bool ReadBytes(bool two_byte, const uint8_t** bytes, uint32_t* length) {
    if (!Varint(length) || *length > left() || (two_byte && *length % 2)) return false;
    *bytes = at_;
    at_ += *length;
    return true;
  }

  bool MakeString(bool two_byte, const uint8_t* bytes, uint32_t length, v8::Local<v8::Value>* value) {
    v8::Local<v8::String> text;
    if (!two_byte) {
      if (!v8::String::NewFromOneByte(isolate_, bytes, v8::NewStringType::kNormal, static_cast<int>(length))
               .ToLocal(&text))
        return false;
    } else {
      const int units = static_cast<int>(length / 2);
      const uint16_t* at = reinterpret_cast<const uint16_t*>(bytes);
      std::vector<uint16_t> aligned;
      // Copied when it does not sit on a two-byte boundary (and has anything to copy).
      if (units && reinterpret_cast<uintptr_t>(bytes) % alignof(uint16_t)) {
        aligned.resize(units);
        std::memcpy(aligned.data(), bytes, length);
        at = aligned.data();
      }
      if (!v8::String::NewFromTwoByte(isolate_, at, v8::NewStringType::kNormal, units).ToLocal(&text)) return false;
    }
    *value = text;
    return true;
  }

  // Passes over a number, a string or an oddball when one comes next (the scan's most common
  // values, without a call of ReadValue each).
  enum class Skipped { kScalar, kNotScalar, kMalformed };
  Skipped SkipScalar() {
    while (at_ != end_ && *at_ == kPadding) ++at_;
    if (at_ == end_) return Skipped::kMalformed;
    const uint8_t tag = *at_;
    uint32_t number = 0;
    const uint8_t* bytes = nullptr;
    switch (tag) {
      case kUndefined:
      case kNull:
      case kTrue:
      case kFalse:
        ++at_;
        return Skipped::kScalar;
      case kInt32:
      case kUint32:
        ++at_;
        return Varint(&number) ? Skipped::kScalar : Skipped::kMalformed;
      case kDouble:
        if (left() < 1 + sizeof(double)) return Skipped::kMalformed;
        at_ += 1 + sizeof(double);
        return Skipped::kScalar;
      case kOneByteString:
      case kTwoByteString:
        ++at_;
        return ReadBytes(tag == kTwoByteString, &bytes, &number) ? Skipped::kScalar : Skipped::kMalformed;
      default:
        return Skipped::kNotScalar;
    }
  }

  // Checks the value when `value` is null, makes it otherwise.
  bool ReadValue(int depth, v8::Local<v8::Value>* value) {
    uint8_t tag = 0;
    if (!NextTag(&tag)) return false;
    switch (tag) {
      case kUndefined:
        if (value) *value = v8::Undefined(isolate_);
        return true;
      case kNull:
        if (value) *value = v8::Null(isolate_);
        return true;
      case kTrue:
        if (value) *value = v8::True(isolate_);
        return true;
      case kFalse:
        if (value) *value = v8::False(isolate_);
        return true;
      case kInt32: {
        uint32_t zigzag = 0;
        if (!Varint(&zigzag)) return false;
        if (value) *value = v8::Integer::New(isolate_, static_cast<int32_t>((zigzag >> 1) ^ (0u - (zigzag & 1))));
        return true;
      }
      case kUint32: {
        uint32_t number = 0;
        if (!Varint(&number)) return false;
        if (value) *value = v8::Integer::NewFromUnsigned(isolate_, number);
        return true;
      }
      case kDouble: {
        double number = 0;
        if (left() < sizeof(number)) return false;
        std::memcpy(&number, at_, sizeof(number));
        at_ += sizeof(number);
        if (value) *value = v8::Number::New(isolate_, number);
        return true;
      }
      case kOneByteString:
      case kTwoByteString: {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!ReadBytes(tag == kTwoByteString, &bytes, &length)) return false;
        return !value || MakeString(tag == kTwoByteString, bytes, length, value);
      }
      case kBeginObject:
        return depth < kMaxPlainDepth && ReadObject(depth + 1, value);
      case kBeginDenseArray:
        return depth < kMaxPlainDepth && ReadDenseArray(depth + 1, value);
      default:
        return false;
    }
  }

  // Keys and values up to the end tag and its count, which must be the number of pairs read.
  // Every object open on the way down keeps its keys and values on the reader's stacks.
  bool ReadObject(int depth, v8::Local<v8::Value>* value) {
    const size_t key_base = keys_.size(), value_base = values_.size();
    for (uint32_t pairs = 0;; ++pairs) {
      uint8_t tag = 0;
      if (!NextTag(&tag)) return false;
      if (tag == kEndObject) {
        uint32_t count = 0;
        if (!Varint(&count) || count != pairs) return false;
        if (!value) {
          // Checked as the objects end, so that a stream of many wide ones is left early.
          ++objects_;
          properties_ += pairs;
          return properties_ <= kPropertiesPerObject * objects_ + kPropertiesPerObject;
        }
        if (!shapes_) shapes_ = PlainObjectShapes::For(isolate_);
        v8::Local<v8::Object> object =
            shapes_->Make(isolate_, context_, keys_.data() + key_base, values_.data() + value_base, pairs);
        keys_.resize(key_base);
        values_.resize(value_base);
        if (object.IsEmpty()) return false;
        *value = object;
        return true;
      }
      // The engine writes array-index keys as numbers; a text key that may be one is left to it.
      PlainObjectShapes::Key key;
      if (tag != kOneByteString || pairs == kMaxPlainKeys || !ReadBytes(false, &key.bytes, &key.length) ||
          (key.length && key.bytes[0] >= '0' && key.bytes[0] <= '9'))
        return false;
      if (!value) {
        const Skipped skipped = SkipScalar();
        if (skipped == Skipped::kMalformed || (skipped == Skipped::kNotScalar && !ReadValue(depth, nullptr)))
          return false;
        continue;
      }
      keys_.push_back(key);
      values_.emplace_back();
      // Read into a local: the stack may grow on the way.
      v8::Local<v8::Value> property;
      if (!ReadValue(depth, &property)) return false;
      values_[value_base + pairs] = property;
    }
  }

  // The elements (every one present), then no properties: the end tag, a count of 0 and the length.
  bool ReadDenseArray(int depth, v8::Local<v8::Value>* value) {
    uint32_t length = 0;
    // Every element takes a byte at least.
    if (!Varint(&length) || length > left()) return false;
    const size_t base = values_.size();
    for (uint32_t i = 0; i < length; ++i) {
      v8::Local<v8::Value> element;
      if (!ReadValue(depth, value ? &element : nullptr)) return false;
      if (value) values_.push_back(element);
    }
    uint8_t tag = 0;
    uint32_t count = 0, written_length = 0;
    if (!NextTag(&tag) || tag != kEndDenseArray || !Varint(&count) || count != 0 || !Varint(&written_length) ||
        written_length != length)
      return false;
    if (value) {
      *value = v8::Array::New(isolate_, values_.data() + base, length);
      values_.resize(base);
    }
    return true;
  }

  v8::Isolate* const isolate_;
  v8::Local<v8::Context> context_;
  const uint8_t* const start_;
  const uint8_t* const end_;
  const uint8_t* at_ = nullptr;
  PlainObjectShapes* shapes_ = nullptr;
  size_t objects_ = 0, properties_ = 0;
  bool stacks_taken_ = false;
  std::vector<PlainObjectShapes::Key> keys_;
  std::vector<v8::Local<v8::Value>> values_;
};

// The value, or nothing once the reader and every handle to what it made are gone.
v8::MaybeLocal<v8::Value> ReadScriptValue(v8::Isolate* isolate, std::basic_string_view<uint8_t> bytes) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> value;
  if (PlainValueReader(isolate, context, bytes).Read(&value)) return handles.Escape(value);
  ScriptValueDeserializer reader(isolate, bytes);
  uint32_t version = 0;
  bool header = false;
  if (!ReadSerializedValueEnvelope(reader.deserializer(), &version) ||
      !reader.deserializer()->ReadHeader(context).To(&header) || !header ||
      !reader.deserializer()->ReadValue(context).ToLocal(&value))
    return {};
  return handles.Escape(value);
}

}  // namespace

bool ReadPlainScriptValue(v8::Isolate* isolate, std::basic_string_view<uint8_t> bytes, v8::Local<v8::Value>* value) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Value> read;
  if (!PlainValueReader(isolate, isolate->GetCurrentContext(), bytes).Read(&read)) return false;
  *value = handles.Escape(read);
  return true;
}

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

// Script values as bytes between processes. Every value written starts with FF 13 (the envelope:
// 0xFF and the version 19 as a varint), then the script engine's own header and structured-clone
// stream. Readers also take versions 21 and above, which carry 0xFE and 12 more bytes after the
// version. Native images travel as host objects tagged 0x69.
#ifndef BRONTILE_RUNTIME_RENDERER_SERIALIZED_VALUE_H_
#define BRONTILE_RUNTIME_RENDERER_SERIALIZED_VALUE_H_

#include <v8.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/common/serialized_value_message.h"
#include "graphics/core/bitmap.h"

namespace runtime {

inline constexpr uint8_t kSerializedValueEnvelopeTag = 0xFF;
inline constexpr uint32_t kSerializedValueWriteVersion = 19;
inline constexpr uint32_t kSerializedValueTrailerVersion = 21;
inline constexpr uint8_t kSerializedValueTrailerTag = 0xFE;
inline constexpr size_t kSerializedValueTrailerSize = 12;
inline constexpr uint8_t kNativeImageTag = 0x69;

// True when the value was written into `message` (which then owns the bytes and carries the
// process's sender-cluster token); on false a script exception is pending and the message is
// untouched.
bool SerializeScriptValue(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::SerializedValueMessage* message);
// The value, or the script null value when the bytes cannot be read; never empty.
v8::Local<v8::Value> DeserializeScriptValue(v8::Isolate* isolate, std::basic_string_view<uint8_t> bytes);

// The value in `bytes` when it is plain data only: objects whose keys are Latin-1 text (not array
// indices, at most 8 an object, and at most 3 an object, plus 3, over the objects read so far), dense
// arrays, strings, numbers, booleans, null and undefined, nested at most 64 deep, in this
// engine's own stream version. It is read without the engine's reader and equals what that
// reader makes of the same bytes. False for anything else (and for objects of more keys, which
// the engine's reader reads faster), with no exception pending; DeserializeScriptValue then
// gives the bytes to the engine's reader.
bool ReadPlainScriptValue(v8::Isolate* isolate, std::basic_string_view<uint8_t> bytes, v8::Local<v8::Value>* value);

// Reads FF, the version and, from version 21 on, FE and its 12 bytes.
bool ReadSerializedValueEnvelope(v8::ValueDeserializer* deserializer, uint32_t* version);

// The binding layer's names for the two.
inline bool ForwardSerializeScriptValue(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                        engine::SerializedValueMessage* message) {
  return SerializeScriptValue(isolate, value, message);
}
inline v8::Local<v8::Value> DeserializeScriptValueFromMessage(v8::Isolate* isolate,
                                                              const engine::SerializedValueMessage& message) {
  return DeserializeScriptValue(isolate, {message.encoded_message.data, message.encoded_message.length});
}

// A bitmap as bytes: colour type, alpha type, width, height, row bytes and the pixels, in one
// record of ours. Decoding checks the sizes against the pixel bytes in 64 bits before allocating
// or copying anything; false for any mismatch.
std::vector<uint8_t> EncodeBitmapAsMessagePayload(const graphics::Bitmap& bitmap);
bool DecodeBitmapFromMessagePayload(std::basic_string_view<uint8_t> bytes, graphics::Bitmap* bitmap);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_SERIALIZED_VALUE_H_

// The one reader and writer of cloned values (a page's and a worker's): the script engine's own
// serialised form, with the engine's blobs and files and the transferred message ports among
// them as records of ours (cloned_blobs.h). What differs between a page's world and a worker's
// scope (how a blob is found and made, the hooks of the world's File class, the transferred ports)
// is the `ClonedValueWorld` the reader and writer are given.
#ifndef BRONTILE_ENGINE_RENDERER_CLONED_VALUES_H_
#define BRONTILE_ENGINE_RENDERER_CLONED_VALUES_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/common/serialized_value_message.h"

namespace engine {

struct BlobData;

class ClonedValueWorld {
 public:
  virtual ~ClonedValueWorld() = default;
  virtual v8::Local<v8::Context> context() const = 0;
  // The blob `object` is (its data stays alive while the value is written); null for anything else.
  virtual const BlobData* BlobOf(v8::Local<v8::Object> object) const = 0;
  // A blob of the world over `data`; empty when the world can make none.
  virtual v8::MaybeLocal<v8::Object> MakeBlob(std::shared_ptr<const BlobData> data) = 0;
  // An object the writer takes as the world's own (an ImageData's), of no class yet; empty when the
  // world can make none.
  virtual v8::MaybeLocal<v8::Object> MakeCloneable() { return v8::MaybeLocal<v8::Object>(); }
  // Calls the world's hook `name` (`fileFields`, `makeFile`, `imageDataFields`, `makeImageData`,
  // `canvasObjectFields`, `makeCanvasObject`);
  // empty when it threw or there is none.
  virtual v8::MaybeLocal<v8::Value> CallHook(const char* name, int argc, v8::Local<v8::Value> argv[]) = 0;
  // Whether `object` is a message port the writer must place in the transfer list (false when the
  // value goes with no list: a port is then an object that cannot be cloned).
  virtual bool IsTransferablePort(v8::Local<v8::Object> object) const { return false; }
  // A port's place in the transfer list; none when it is not listed.
  virtual std::optional<uint32_t> PortPlace(v8::Local<v8::Object> object) const { return std::nullopt; }
  // The reader's port of that place; empty when there is none (the bytes are then malformed).
  virtual v8::MaybeLocal<v8::Object> PortAt(uint32_t place) { return v8::MaybeLocal<v8::Object>(); }
  // Whether the value read is a message with its transfer list: only such a value holds what
  // cannot be cloned but goes when transferred (an offscreen canvas).
  virtual bool ReadsTransfers() const { return false; }
};

// The value as bytes: false (an exception thrown in the world's context) for one that has no such form.
bool SerializeClonedValue(ClonedValueWorld& world, v8::Local<v8::Value> value, std::string* out);
// The value the bytes hold, its files made by the world's File class once it is read; empty (an
// exception thrown) for bytes that are none.
v8::MaybeLocal<v8::Value> DeserializeClonedValue(ClonedValueWorld& world, const std::string& bytes);

// A message port's value (a page's, a worker's, the main script's read it): FF, the envelope
// version 19 as a varint, then the cloned value; readers take versions from 21 on too, which carry
// FE and 12 more bytes after the version. The ports the value holds are the message's own, in
// their order. Writing answers false (an exception thrown) for a value that cannot be cloned;
// reading answers null for bytes that are no value.
bool SerializePortMessageValue(ClonedValueWorld& world, v8::Local<v8::Value> value, SerializedValueMessage* message);
v8::Local<v8::Value> DeserializePortMessageValue(ClonedValueWorld& world, const SerializedValueMessage& message);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_CLONED_VALUES_H_

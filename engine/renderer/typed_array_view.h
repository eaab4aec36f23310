// The renderer's own views over binary data (the script engine's typed array kinds over an array
// buffer that may be shared between threads) and the script objects made for them on demand, the
// first time a view is handed to script.
#ifndef BRONTILE_ENGINE_RENDERER_TYPED_ARRAY_VIEW_H_
#define BRONTILE_ENGINE_RENDERER_TYPED_ARRAY_VIEW_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

enum class TypedArrayKind {
  kInt8,
  kUint8,
  kUint8Clamped,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kFloat32,
  kFloat64,
  kBigInt64,
  kBigUint64,
};

// 1, 2, 4 or 8.
size_t TypedArrayElementSize(TypedArrayKind kind);

// A buffer of bytes the renderer holds, with the script object made for it in one isolate. Its
// contents may be absent (no bytes), and once detached (transferred or freed) it has none.
class EngineArrayBuffer {
 public:
  // A plain buffer of `byte_length` zero bytes, or a shared one (a `SharedArrayBuffer` in script).
  static std::shared_ptr<EngineArrayBuffer> Create(size_t byte_length, bool shared);
  // A buffer without contents, which cannot be wrapped.
  static std::shared_ptr<EngineArrayBuffer> CreateWithoutContents();

  EngineArrayBuffer(const EngineArrayBuffer&) = delete;
  EngineArrayBuffer& operator=(const EngineArrayBuffer&) = delete;
  ~EngineArrayBuffer();

  bool IsDetached() const { return detached_; }
  bool IsShared() const { return shared_; }
  size_t ByteLength() const;
  uint8_t* Data() const;

  // Frees the contents; the script object, when there is one, is detached as well. Shared buffers
  // do not detach.
  void Detach(v8::Isolate* isolate);

  // The script object of this buffer in `context`'s isolate, made now when there is none; empty
  // for a buffer without contents.
  v8::MaybeLocal<v8::Object> WrapInContext(v8::Local<v8::Context> context);

 private:
  EngineArrayBuffer() = default;

  std::shared_ptr<v8::BackingStore> contents_;
  bool shared_ = false;
  bool detached_ = false;
  v8::Isolate* wrapper_isolate_ = nullptr;
  v8::Global<v8::Object> wrapper_;
};

class TypedArrayView {
 public:
  TypedArrayView(TypedArrayKind kind, std::shared_ptr<EngineArrayBuffer> buffer, size_t byte_offset, size_t length);
  TypedArrayView(const TypedArrayView&) = delete;
  TypedArrayView& operator=(const TypedArrayView&) = delete;

  TypedArrayKind kind() const { return kind_; }
  uint8_t* data() const { return data_; }
  size_t byte_offset() const { return byte_offset_; }
  size_t length() const { return length_; }
  const std::shared_ptr<EngineArrayBuffer>& buffer() const { return buffer_; }

 private:
  friend v8::MaybeLocal<v8::Object> WrapTypedArrayView(TypedArrayView* view, v8::Local<v8::Context> context);

  TypedArrayKind kind_;
  v8::Isolate* wrapper_isolate_ = nullptr;
  v8::Global<v8::Object> wrapper_;
  uint8_t* data_ = nullptr;
  size_t byte_offset_ = 0;
  std::shared_ptr<EngineArrayBuffer> buffer_;
  size_t length_ = 0;
};

// 0 when the buffer is detached, else length x element size.
uint64_t TypedArrayByteLength(const TypedArrayView& view);

// A byte view of `length` bytes at `byte_offset` of `buffer`. A null buffer, or a range outside its
// bytes, ends the process.
std::unique_ptr<TypedArrayView> CreateByteView(std::shared_ptr<EngineArrayBuffer> buffer, size_t byte_offset,
                                               size_t length);

// The view's typed array in `context` (made on first use, then the same object): over a
// `SharedArrayBuffer` when the buffer is shared; offset and length 0 when it is detached. Empty
// when the buffer has no script object and cannot make one.
v8::MaybeLocal<v8::Object> WrapTypedArrayView(TypedArrayView* view, v8::Local<v8::Context> context);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_TYPED_ARRAY_VIEW_H_

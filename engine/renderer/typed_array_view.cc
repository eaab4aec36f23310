/*
 * Makes V8 typed arrays over byte buffers that the renderer holds, and keeps each script object so
 * that a repeat request in the same isolate returns the same one. A buffer holds the V8 backing
 * store, and a view shares ownership of its buffer and adds an element kind, a byte offset and an
 * element count. Wrapping a view first wraps its buffer, then picks the V8 array class for the
 * kind and builds it over that buffer object. Detaching a buffer drops its store, after which
 * lengths read as 0 and new wrappers are empty arrays.
 */
#include "engine/renderer/typed_array_view.h"

#include "base/logging.h"

namespace engine {
namespace {

// Array::New is overloaded on the script buffer's class, so the flag must match what the object
// really is: the cast is unchecked in ordinary builds.
template <typename Array>
v8::Local<v8::Object> NewArray(v8::Local<v8::Object> buffer, bool shared, size_t offset, size_t length) {
  if (shared) return Array::New(buffer.As<v8::SharedArrayBuffer>(), offset, length);
  return Array::New(buffer.As<v8::ArrayBuffer>(), offset, length);
}

v8::Local<v8::Object> NewTypedArray(TypedArrayKind kind, v8::Local<v8::Object> buffer, bool shared, size_t offset,
                                    size_t length) {
  switch (kind) {
    case TypedArrayKind::kInt8: return NewArray<v8::Int8Array>(buffer, shared, offset, length);
    case TypedArrayKind::kUint8: return NewArray<v8::Uint8Array>(buffer, shared, offset, length);
    case TypedArrayKind::kUint8Clamped: return NewArray<v8::Uint8ClampedArray>(buffer, shared, offset, length);
    case TypedArrayKind::kInt16: return NewArray<v8::Int16Array>(buffer, shared, offset, length);
    case TypedArrayKind::kUint16: return NewArray<v8::Uint16Array>(buffer, shared, offset, length);
    case TypedArrayKind::kInt32: return NewArray<v8::Int32Array>(buffer, shared, offset, length);
    case TypedArrayKind::kUint32: return NewArray<v8::Uint32Array>(buffer, shared, offset, length);
    case TypedArrayKind::kFloat32: return NewArray<v8::Float32Array>(buffer, shared, offset, length);
    case TypedArrayKind::kFloat64: return NewArray<v8::Float64Array>(buffer, shared, offset, length);
    case TypedArrayKind::kBigInt64: return NewArray<v8::BigInt64Array>(buffer, shared, offset, length);
    case TypedArrayKind::kBigUint64: return NewArray<v8::BigUint64Array>(buffer, shared, offset, length);
  }
  return {};
}

}  // namespace

size_t TypedArrayElementSize(TypedArrayKind kind) {
  switch (kind) {
    case TypedArrayKind::kInt8:
    case TypedArrayKind::kUint8:
    case TypedArrayKind::kUint8Clamped:
      return 1;
    case TypedArrayKind::kInt16:
    case TypedArrayKind::kUint16:
      return 2;
    case TypedArrayKind::kInt32:
    case TypedArrayKind::kUint32:
    case TypedArrayKind::kFloat32:
      return 4;
    case TypedArrayKind::kFloat64:
    case TypedArrayKind::kBigInt64:
    case TypedArrayKind::kBigUint64:
      return 8;
  }
  // Reached just for a value that is none of the enumerators.
  return 1;
}

std::shared_ptr<EngineArrayBuffer> EngineArrayBuffer::Create(size_t byte_length, bool shared) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<EngineArrayBuffer> buffer(new EngineArrayBuffer());
  buffer->shared_ = shared;
  // The store's kind must match the wrapper made later, since V8 refuses a plain store for a
  // SharedArrayBuffer. The calling thread needs a current isolate here.
  buffer->contents_ = shared ? v8::SharedArrayBuffer::NewBackingStore(v8::Isolate::GetCurrent(), byte_length)
                             : v8::ArrayBuffer::NewBackingStore(v8::Isolate::GetCurrent(), byte_length);
  return buffer;
}

std::shared_ptr<EngineArrayBuffer> EngineArrayBuffer::CreateWithoutContents() {
  return std::shared_ptr<EngineArrayBuffer>(new EngineArrayBuffer());
}

EngineArrayBuffer::~EngineArrayBuffer() = default;

size_t EngineArrayBuffer::ByteLength() const { return contents_ && !detached_ ? contents_->ByteLength() : 0; }

uint8_t* EngineArrayBuffer::Data() const {
  return contents_ && !detached_ ? static_cast<uint8_t*>(contents_->Data()) : nullptr;
}

// The script object is detached before the store is released, so script sees a buffer of length 0.
// A second call does nothing.
void EngineArrayBuffer::Detach(v8::Isolate* isolate) {
  if (shared_ || detached_) return;
  if (!wrapper_.IsEmpty() && wrapper_isolate_ == isolate) {
    v8::HandleScope scope(isolate);
    v8::Local<v8::ArrayBuffer> object = wrapper_.Get(isolate).As<v8::ArrayBuffer>();
    // V8 treats detaching a non-detachable buffer as a fatal API misuse, so this asks first.
    if (object->IsDetachable()) object->Detach();
  }
  detached_ = true;
  contents_.reset();
}

v8::MaybeLocal<v8::Object> EngineArrayBuffer::WrapInContext(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  // A handle belongs to one isolate, so the cached object is returned just for the isolate that
  // made it.
  if (!wrapper_.IsEmpty() && wrapper_isolate_ == isolate) return wrapper_.Get(isolate);
  v8::Local<v8::Object> object;
  if (detached_) {
    // A detached buffer still has a script object: one of no bytes, itself detached.
    v8::Local<v8::ArrayBuffer> empty = v8::ArrayBuffer::New(isolate, 0);
    empty->Detach();
    object = empty;
  } else if (!contents_) {
    return {};
  } else if (shared_) {
    object = v8::SharedArrayBuffer::New(isolate, contents_);
  } else {
    object = v8::ArrayBuffer::New(isolate, contents_);
  }
  wrapper_isolate_ = isolate;
  wrapper_.Reset(isolate, object);
  return object;
}

TypedArrayView::TypedArrayView(TypedArrayKind kind, std::shared_ptr<EngineArrayBuffer> buffer, size_t byte_offset,
                               size_t length)
    : kind_(kind), byte_offset_(byte_offset), buffer_(std::move(buffer)), length_(length) {
  // Tests the member, because the parameter has already been moved from.
  CHECK(buffer_) << "a typed array view needs a buffer";
  uint8_t* base = buffer_->Data();
  // Without contents the pointer stays null, as adding the offset to null would give a pointer
  // that looks usable.
  data_ = base ? base + byte_offset_ : nullptr;
}

uint64_t TypedArrayByteLength(const TypedArrayView& view) {
  if (view.buffer()->IsDetached()) return 0;
  return static_cast<uint64_t>(view.length()) * TypedArrayElementSize(view.kind());
}

std::unique_ptr<TypedArrayView> CreateByteView(std::shared_ptr<EngineArrayBuffer> buffer, size_t byte_offset,
                                               size_t length) {
  CHECK(buffer) << "a byte view needs a buffer";
  const size_t byte_length = buffer->ByteLength();
  // This check comes first so that the subtraction below cannot wrap. With 10 bytes and offset 4,
  // a length of 6 passes and 7 fails; adding offset and length instead could overflow.
  CHECK(byte_offset <= byte_length) << "byte view offset " << byte_offset << " past the buffer's " << byte_length
                                    << " bytes";
  CHECK(byte_length - byte_offset >= length)
      << "byte view of " << length << " bytes at " << byte_offset << " past the buffer's " << byte_length << " bytes";
  return std::make_unique<TypedArrayView>(TypedArrayKind::kUint8, std::move(buffer), byte_offset, length);
}

v8::MaybeLocal<v8::Object> WrapTypedArrayView(TypedArrayView* view, v8::Local<v8::Context> context) {
  CHECK(view->buffer_) << "a typed array view without a buffer";
  v8::Isolate* isolate = context->GetIsolate();
  if (!view->wrapper_.IsEmpty() && view->wrapper_isolate_ == isolate) return view->wrapper_.Get(isolate);
  // Temporary handles end with this scope, and just the array is passed out to the caller's.
  v8::EscapableHandleScope scope(isolate);
  v8::Local<v8::Object> buffer_object;
  if (!view->buffer_->WrapInContext(context).ToLocal(&buffer_object)) return {};
  // V8 creates the array in the entered context, which decides the prototype it gets.
  v8::Context::Scope entered(context);
  // A detached buffer has no bytes, so the view's stored offset or length would be out of range
  // for V8.
  const bool detached = view->buffer_->IsDetached();
  const size_t offset = detached ? 0 : view->byte_offset_;
  const size_t length = detached ? 0 : view->length_;
  v8::Local<v8::Object> array =
      NewTypedArray(view->kind_, buffer_object, view->buffer_->IsShared() && !detached, offset, length);
  view->wrapper_isolate_ = isolate;
  view->wrapper_.Reset(isolate, array);
  return scope.Escape(array);
}

}  // namespace engine

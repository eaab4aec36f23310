// The small records the media and GPU payloads share, in their native forms, and the shared
// memory region that travels as a handle.
//
// Wire forms (from the definitions in defs/common_payload_records.toml): a token {24, 0; +8 high, +16 low}; a
// fence token {32, 0; +8 bit 0 verified, +12 i32 namespace, +16 command-stream id, +24 release
// count}; a size {16, 0; +8 width, +12 height}; a rectangle {24, 0; +8 x, +12 y, +16 width,
// +20 height}; a time delta {16, 0; +8 microseconds}; a picture transformation {16, 0; +8 rotation
// code 0..3, +12 bit 0 mirrored}. A shared region is a pointer to {24, 0; +8 handle of a shared
// buffer, +16 u64 size}.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_COMMON_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_COMMON_RECORDS_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/core/shared_buffer.h"

namespace ipc::bindings {

// {high, low}; all zero is the empty token.
using Token128 = Token;

// Orders GPU work. A token holds a value when its namespace is not -1; one that travels in an
// optional field may be absent (std::nullopt) or present without a value.
struct FenceToken {
  bool verified = false;
  int8_t name_space = -1;
  uint64_t command_stream_id = 0;
  uint64_t release_count = 0;

  bool HasValue() const { return name_space != -1; }
  bool operator==(const FenceToken&) const = default;
};
// An unverified token of `name_space` with its command stream and release count.
FenceToken MakeFenceToken(int8_t name_space, uint64_t command_stream_id, uint64_t release_count);

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// Microseconds: durations and monotonic times alike.
using TimeDelta = int64_t;

struct PictureTransform {
  int32_t rotation = 0;  // degrees: 0, 90, 180 or 270
  bool mirrored = false;
  bool operator==(const PictureTransform&) const = default;
};

// A shared memory region: an owned shared-buffer handle of the IPC core and the region's size.
// Moves leave the source empty; a region still holding its handle closes it.
class SharedRegion {
 public:
  SharedRegion() = default;
  SharedRegion(IpcHandle buffer, uint64_t size) : buffer_(buffer), size_(size) {}
  // A fresh zero-filled region of `size` bytes (memfd); empty when none can be made.
  static SharedRegion Create(uint64_t size);
  ~SharedRegion() { reset(); }
  SharedRegion(SharedRegion&& other) noexcept
      : buffer_(std::exchange(other.buffer_, 0)), size_(std::exchange(other.size_, 0)) {}
  SharedRegion& operator=(SharedRegion&& other) noexcept {
    if (this != &other) {
      reset();
      buffer_ = std::exchange(other.buffer_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  bool valid() const { return buffer_ != 0; }
  uint64_t size() const { return size_; }
  // The shared buffer's handle, still owned by the region.
  IpcHandle handle() const { return buffer_; }
  IpcHandle release() {
    size_ = 0;
    return std::exchange(buffer_, 0);
  }
  void reset();
  // Maps the whole region writable; null on failure. Unmap with Unmap.
  uint8_t* Map() const;
  static void Unmap(uint8_t* address);
  // Regions compare by presence and size: handles differ across processes.
  bool operator==(const SharedRegion& other) const {
    return valid() == other.valid() && size_ == other.size_;
  }

 private:
  IpcHandle buffer_ = 0;
  uint64_t size_ = 0;
};

// The IPC core's region behind `region`'s handle; null when the region is empty or its handle
// names no shared buffer.
core::SharedMemoryRegion* SharedRegionCore(const SharedRegion& region);
// Maps the first `region.size()` bytes for reading only: a write through the mapping faults. The
// holder's region is marked read-only (mode 0), so it also travels on as read-only. Null when the
// region is empty, names no shared buffer or is shorter than its claimed size.
core::Ref<core::SharedBufferMapping> MapSharedRegionReadOnly(const SharedRegion& region);
// A new region on the same memory (a duplicated descriptor); empty when `region` is or the
// duplicate cannot be made.
SharedRegion DuplicateSharedRegion(const SharedRegion& region);
// A private copy of the region's bytes in a fresh region; empty when `region` is or the copy
// cannot be made.
SharedRegion CopySharedRegion(const SharedRegion& region);

// Whether holders of a reference-counted buffer share it rather than copy it: the process-wide
// "share-media-buffers" switch, read once (a test may override it).
bool ShareRefCountedBuffers();
void SetShareRefCountedBuffersForTesting(std::optional<bool> share);
// A second reference to `region` for another holder: a duplicate when buffers are shared,
// otherwise a private copy.
SharedRegion ShareOrCopySharedRegion(const SharedRegion& region);

// The writer moves the region into the message; an empty one is written as null. The reader
// takes it out; a required one refuses a null field. (Platform files are response_records.h's
// `PlatformFile`, written by SerializePlatformHandle.)
void SerializeSharedRegion(SharedRegion& region, PayloadFragment* fragment);
bool ReadSharedRegion(const PayloadReader& r, uint64_t field, bool required, SharedRegion* out);

// Arrays of plain values: {8 + count * size, count} and the elements. Null reads as empty.
template <typename T>
void SerializeScalarArray(const std::vector<T>& values, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint64_t bytes = 8 + uint64_t{values.size()} * sizeof(T);
  CHECK(values.size() <= (0xFFFFFFFFull - 8) / sizeof(T)) << "array too long for the wire";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  const uint32_t header[2] = {static_cast<uint32_t>(bytes), static_cast<uint32_t>(values.size())};
  std::memcpy(m->data() + at, header, 8);
  if (!values.empty()) std::memcpy(m->data() + at + 8, values.data(), values.size() * sizeof(T));
  fragment->offset = at;
}
template <typename T>
bool ReadScalarArray(const PayloadReader& r, uint64_t field, std::vector<T>* out) {
  uint64_t t = 0;
  uint32_t n = 0;
  if (!r.Target(field, &t)) return false;
  out->clear();
  if (t == 0) return true;
  if (!r.Array(t, sizeof(T), &n)) return false;
  out->resize(n);
  if (n != 0) std::memcpy(out->data(), r.message()->data() + t + 8, uint64_t{n} * sizeof(T));
  return true;
}

// A map of strings to strings: {24, 0; +8 keys array, +16 values array} of strings. Reading
// fills `out` only when both arrays read and their counts agree.
void SerializeStringMap(const std::map<std::string, std::string>& map, PayloadFragment* fragment);
bool ReadStringMap(const PayloadReader& r, uint64_t field, std::map<std::string, std::string>* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_COMMON_RECORDS_H_

#include "media/ipc/buffer_handle_payload.h"

#include <unistd.h>

#include <cstring>

#include "ipc/core/driver_object.h"
#include "ipc/core/shared_buffer.h"

namespace media {
namespace {

using ::ipc::bindings::AllocateBlock;
using ::ipc::core::IpcHandle;
using ::ipc::bindings::LinkPointer;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;

constexpr uint32_t kRegionSize = 16;
constexpr uint32_t kPlatformHandleSize = 16;
constexpr uint32_t kIdSize = 16;
constexpr uint32_t kBufferHandleSize = 40;
constexpr uint32_t kUnionSize = 16;

void Put32(Message* m, uint32_t at, uint32_t value) { std::memcpy(m->data() + at, &value, 4); }

}  // namespace

void SerializeSharedMemoryRegion(::ipc::bindings::SharedRegion& region, PayloadFragment* fragment) {
  if (!region.valid()) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kRegionSize);
  Put32(m, at + 8, m->AppendHandle(region.release()));
  fragment->offset = at;
}

void SerializeBufferPlatformUnion(BufferHandleRecord& record, PayloadFragment* fragment,
                                  bool inlined) {
  const bool has_region = record.region.valid();
  if (!has_region && !record.platform_handle.valid()) return;  // a null union
  Message* m = fragment->message;
  if (!inlined) fragment->offset = m->Allocate(kUnionSize);
  const auto at = static_cast<uint32_t>(fragment->offset);
  Put32(m, at, kUnionSize);
  PayloadFragment alternative{m};
  if (has_region) {
    Put32(m, at + 4, 0);
    SerializeSharedMemoryRegion(record.region, &alternative);
  } else {
    Put32(m, at + 4, 1);
    alternative.offset = AllocateBlock(m, kPlatformHandleSize);
    ::ipc::bindings::SerializePlatformHandle(&record.platform_handle, m,
                                             static_cast<uint32_t>(alternative.offset) + 8);
  }
  LinkPointer(m, at + 8, alternative);
}

void SerializeBufferHandle(BufferHandleRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kBufferHandleSize);
  fragment->offset = at;
  const uint32_t id = AllocateBlock(m, kIdSize);
  Put32(m, id + 8, static_cast<uint32_t>(record.id));
  LinkPointer(m, at + 8, {m, id});
  Put32(m, at + 16, static_cast<uint32_t>(record.offset));
  Put32(m, at + 20, static_cast<uint32_t>(record.stride));
  PayloadFragment platform{m, at + 24};
  SerializeBufferPlatformUnion(record, &platform, /*inlined=*/true);
}

bool ReadSharedMemoryRegionValueField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                      ::ipc::bindings::SharedRegion* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  out->reset();
  if (t == 0) return true;
  IpcHandle handle = 0;
  if (!r.Struct(t, kRegionSize) || !r.Handle(t + 8, &handle) || handle == 0) return false;
  ::ipc::core::DriverObject* object = ::ipc::core::UnboxDriverObject(handle);
  if (object == nullptr || object->kind() != ::ipc::core::DriverObject::kSharedBuffer) {
    ::ipc::core::Close(handle);
    return false;
  }
  const uint64_t size = static_cast<::ipc::core::SharedBuffer*>(object)->region().size;
  *out = ::ipc::bindings::SharedRegion(handle, size);
  return true;
}

BufferHandleRecord CloneBufferHandleRecord(const BufferHandleRecord& source) {
  BufferHandleRecord clone;
  clone.kind = source.kind;
  clone.id = source.id;
  clone.region = DuplicateSharedRegion(source.region);
  clone.offset = source.offset;
  clone.stride = source.stride;
  if (source.platform_handle.valid()) {
    const int fd = ::dup(source.platform_handle.get());
    if (fd >= 0) clone.platform_handle = ::ipc::bindings::PlatformFile(fd);
  }
  clone.token = source.token;
  clone.value = source.value;
  return clone;
}

bool ReadBufferHandlePayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             BufferHandleRecord* out) {
  uint64_t id = 0;
  if (!r.Struct(at, kBufferHandleSize) || !r.Target(at + 8, &id) || id == 0 ||
      !r.Struct(id, kIdSize)) {
    return false;
  }
  BufferHandleRecord record;
  record.id = r.Get<int32_t>(id + 8);
  record.offset = r.Get<int32_t>(at + 16);
  record.stride = r.Get<int32_t>(at + 20);
  const uint64_t part = at + 24;
  if (r.Get<uint32_t>(part) != 0) {
    switch (r.Get<uint32_t>(part + 4)) {
      case 0:
        if (!ReadSharedMemoryRegionValueField(r, part + 8, &record.region) ||
            !record.region.valid()) {
          return false;
        }
        record.kind = kBufferKindSharedMemory;
        break;
      case 1: {
        uint64_t t = 0;
        if (!r.Target(part + 8, &t) || t == 0 || !r.Struct(t, kPlatformHandleSize) ||
            !::ipc::bindings::ReadPlatformHandle(r, t + 8, &record.platform_handle) ||
            !record.platform_handle.valid()) {
          return false;
        }
        record.kind = kBufferKindPlatformHandle;
        break;
      }
      default:
        return false;
    }
  }
  *out = std::move(record);
  return true;
}

bool ReadBufferHandleRecordField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                 BufferHandleRecord* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  if (t == 0) {
    *out = BufferHandleRecord{};
    return true;
  }
  return ReadBufferHandlePayload(r, t, out);
}

}  // namespace media

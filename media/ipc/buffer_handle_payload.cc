#include "media/ipc/buffer_handle_payload.h"

#include <cstring>

namespace media {
namespace {

using ::ipc::bindings::AllocateBlock;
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

}  // namespace media

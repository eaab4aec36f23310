/*
 * Reads and writes the frame port's parameters at a pointer field, mostly by finding or linking
 * the struct and leaving its contents to the record functions of frame_records.h. FieldStruct does
 * the null and size checks for reading; WriteAt lets a record writer fill a fragment and then
 * links it. A null field is accepted for a submit id and a stamp, whose target is then left
 * unchanged, but refused for a frame and a region identifier. CreatePipeForEndpoint stands apart
 * and makes a message pipe.
 */
#include "ipc/bindings/second_block/frame_port_values.h"

#include <cstring>

#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

// The struct a pointer field names, 0 for null; false outside the message or too short.
bool FieldStruct(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

template <typename T, typename Writer>
void WriteAt(T& value, Message* m, uint64_t field, Writer write) {
  PayloadFragment fragment{m};
  write(value, &fragment);
  LinkPointer(m, static_cast<uint32_t>(field), fragment);
}

}  // namespace

bool ReadFrameSubmitId(const PayloadReader& r, uint64_t field, FrameSubmitId* out) {
  uint64_t at = 0;
  return FieldStruct(r, field, 24, &at) && (at == 0 || ReadSequencedTokenId(r, at, out));
}
void WriteFrameSubmitId(FrameSubmitId& id, Message* m, uint64_t field) {
  WriteAt(id, m, field, WriteSequencedTokenId);
}

bool ReadSubmittedFrame(const PayloadReader& r, uint64_t field, SubmittedFrame* out) {
  uint64_t at = 0;
  return FieldStruct(r, field, 32, &at) && at != 0 && ReadFrameRecord(r, at, out);
}
void WriteSubmittedFrame(SubmittedFrame& frame, Message* m, uint64_t field) {
  WriteAt(frame, m, field, WriteFrameRecord);
}

void WriteOptionalRegionList(OptionalRegionList& list, Message* m, uint64_t field) {
  if (list) WriteAt(*list, m, field, WriteRegionListRecord);
}

bool ReadSubmittedStamp(const PayloadReader& r, uint64_t field, SubmittedStamp* out) {
  uint64_t at = 0;
  return FieldStruct(r, field, 40, &at) && (at == 0 || ReadStampRecord(r, at, out));
}
void WriteSubmittedStamp(SubmittedStamp& stamp, Message* m, uint64_t field) {
  WriteAt(stamp, m, field, WriteStampRecord);
}

bool ReadRegionIdentifier(const PayloadReader& r, uint64_t field, RegionIdentifier* out) {
  uint64_t at = 0, bytes = 0;
  uint32_t count = 0;
  // Each step relies on the one before: the outer struct, its link at 8, then the array, whose
  // count must equal the 16 bytes of the target. That count test is what bounds the copy below.
  if (!FieldStruct(r, field, 16, &at) || at == 0 || !r.Target(at + 8, &bytes) || bytes == 0 ||
      !r.Array(bytes, 1, &count) || count != out->size()) {
    return false;
  }
  std::memcpy(out->data(), r.message()->data() + bytes + 8, out->size());
  return true;
}
void WriteRegionIdentifier(RegionIdentifier& identifier, Message* m, uint64_t field) {
  const uint32_t at = m->Allocate(16);
  const uint32_t header[2] = {16, 0};
  std::memcpy(m->data() + at, header, 8);
  // 8 header bytes and 16 identifier bytes make 24. Unlike the struct header {16, 0}, an array's
  // second header word is its element count.
  const uint32_t bytes = m->Allocate(24);
  const uint32_t array[2] = {24, 16};
  std::memcpy(m->data() + bytes, array, 8);
  std::memcpy(m->data() + bytes + 8, identifier.data(), identifier.size());
  LinkPointer(m, at + 8, PayloadFragment{m, bytes});
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
}

bool ReadPlatformHandleHolder(const PayloadReader& r, uint64_t field, PlatformHandleHolder* out) {
  return ReadHandleItem(r, field, out);
}
void WritePlatformHandleHolder(PlatformHandleHolder& holder, Message* m, uint64_t field) {
  WriteHandleItem(holder, m, field);
}

bool ReadHandleBackedEntries(const PayloadReader& r, uint64_t field, HandleBackedEntries* out) {
  return ReadHandleBackedEntryArray(r, field, out);
}
void WriteHandleBackedEntries(HandleBackedEntries& entries, Message* m, uint64_t field) {
  WriteAt(entries, m, field, WriteHandleBackedEntryArray);
}

UnboundReceiver* CreatePipeForEndpoint(IpcHandle* slot, UnboundReceiver* out) {
  IpcHandle near = 0, far = 0;
  if (core::CreateMessagePipe(nullptr, &near, &far) != core::kOk) near = far = 0;
  // With no pipe `near` is 0, so the old handle is still taken out of `slot` and closed, and the
  // endpoint does not keep its former pipe.
  ClosePendingHandle(std::exchange(*slot, near));
  *out = UnboundReceiver(far);
  return out;
}

}  // namespace ipc::bindings

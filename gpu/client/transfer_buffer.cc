/*
 * Implements counted references on shared buffer records, the lock-word handle built on top of
 * them, and the identifiers that memory dumps use. Counting and word access are delegated to
 * gpu::ipc; the code here decides when a reference is taken, moved or dropped. A DiscardableHandle
 * holds a reference of its own, so its word stays mapped as long as the handle exists.
 */
#include "gpu/client/transfer_buffer.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "base/logging.h"

namespace gpu::client {
namespace {

// The 64-bit product wraps by design of the hash. The cast to uint8_t keeps bytes from 0x80 up
// from being sign-extended, and a zero hash becomes 1, so no identifier is ever 0.
uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash ? hash : 1;
}

::gpu::ipc::SharedCounterCell CellOf(const DiscardableHandle& handle) {
  ::gpu::ipc::SharedCounterCell cell;
  ::gpu::ipc::MakeCounterCell(&cell, handle.buffer().get(), handle.byte_offset(),
                              static_cast<uint32_t>(handle.buffer_id()));
  return cell;
}

}  // namespace

TransferBufferRef TransferBufferRef::Adopt(std::unique_ptr<SharedTransferBuffer> record) {
  TransferBufferRef ref;
  ref.ref_ = ::gpu::ipc::AdoptSharedBufferRecord(std::move(record));
  return ref;
}

TransferBufferRef TransferBufferRef::CreateShared(uint32_t size) {
  ::gpu::ipc::RegionAndMapping pair;
  ::gpu::ipc::MapWholeRegion(&pair, ::gpu::ipc::SharedMemoryRegion::Create(size));
  // Nothing has been adopted yet, so a failed mapping yields an empty reference and the pair
  // cleans up after itself.
  if (!pair.mapping) return TransferBufferRef();
  auto object = ::gpu::ipc::CreateSharedRegionMapping(std::move(pair.region), std::move(pair.mapping));
  return Adopt(::gpu::ipc::CreateSharedBufferRecord(&object));
}

TransferBufferRef::TransferBufferRef(const TransferBufferRef& other) {
  ::gpu::ipc::CopySharedBufferRef(&ref_, other.ref_);
}

TransferBufferRef& TransferBufferRef::operator=(const TransferBufferRef& other) {
  if (this == &other) return *this;
  // The new reference is taken before the old one is dropped. If both sides share a record with
  // count 2, it goes to 3 and back to 2, never near zero.
  TransferBufferRef copy(other);
  *this = std::move(copy);
  return *this;
}

TransferBufferRef::TransferBufferRef(TransferBufferRef&& other) noexcept {
  ::gpu::ipc::MoveOwnedPointerAndWord(&ref_, &other.ref_);
}

TransferBufferRef& TransferBufferRef::operator=(TransferBufferRef&& other) noexcept {
  // Without this check, Reset would drop the very reference that is about to be moved.
  if (this == &other) return *this;
  Reset();
  ::gpu::ipc::MoveOwnedPointerAndWord(&ref_, &other.ref_);
  return *this;
}

TransferBufferRef::~TransferBufferRef() { Reset(); }

void TransferBufferRef::Reset() {
  if (ref_.record != nullptr) ::gpu::ipc::ReleaseSharedBufferRef(&ref_);
}

uint32_t TransferBufferRef::size() const {
  return ref_.record && ref_.record->size > 0 ? static_cast<uint32_t>(ref_.record->size) : 0;
}

const ::gpu::ipc::SharedMemoryRegion* TransferBufferRef::region() const {
  if (ref_.record == nullptr || !ref_.record->object) return nullptr;
  return &ref_.record->object->region();
}

int32_t TransferBufferRef::ref_count() const {
  // A relaxed snapshot that other holders can change at once; do not base ownership decisions on
  // it.
  return ref_.record ? ref_.record->ref_count.load(std::memory_order_relaxed) : 0;
}

DiscardableHandle::DiscardableHandle(TransferBufferRef buffer, uint32_t byte_offset,
                                     int32_t buffer_id)
    : buffer_(std::move(buffer)), byte_offset_(byte_offset), buffer_id_(buffer_id) {
  // Tests the member, because the parameter has already been moved from.
  CHECK(::gpu::ipc::CanPlaceCounterCell(buffer_.get(), byte_offset))
      << "discardable word at " << byte_offset << " outside its buffer";
  ::gpu::ipc::SharedCounterCell cell;
  ::gpu::ipc::InitCounterCell(&cell, buffer_.get(), byte_offset, static_cast<uint32_t>(buffer_id));
}

int32_t DiscardableHandle::WordValue() const {
  if (!IsValid()) return -1;
  return ::gpu::ipc::CounterValue(CellOf(*this));
}

bool DiscardableHandleCanBeReused(const DiscardableHandle& handle) {
  // An empty handle is not reusable: having no word is different from a word that reads 0.
  if (!handle.IsValid()) return false;
  return ::gpu::ipc::CounterIsZero(CellOf(handle));
}

uint64_t BufferTracingGuid(uint64_t tracing_process_id, int32_t buffer_id) {
  // The dash between the numbers keeps pairs apart: 1 and 23 give "1-23", 12 and 3 give "12-3".
  return Fnv1a("gpu-transfer-buffer-" + std::to_string(tracing_process_id) + "-" +
               std::to_string(buffer_id));
}

uint64_t TransferBufferDumpGuid(const TransferBufferRef& buffer, int32_t buffer_id) {
  const ::gpu::ipc::SharedMemoryRegion* region = buffer.region();
  // The OR is zero only when both halves are, so one nonzero half is enough to count as an
  // identity.
  if (region == nullptr || (region->id[0] | region->id[1]) == 0) {
    return BufferTracingGuid(TracingProcessId(), buffer_id);
  }
  // 14 characters of prefix, 32 hex digits and the terminator need 47 bytes. No process id goes
  // in, so processes sharing a region get the same identifier.
  char text[64];
  std::snprintf(text, sizeof text, "shared-memory-%016llx%016llx",
                static_cast<unsigned long long>(region->id[0]),
                static_cast<unsigned long long>(region->id[1]));
  return Fnv1a(text);
}

uint64_t TracingProcessId() { return static_cast<uint64_t>(::getpid()); }

}  // namespace gpu::client

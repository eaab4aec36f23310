// A mapped shared-memory region kept alive by reference-counted holders, and the 32-bit counter
// cells that processes mapping the same region use as a cross-process reference count.
//
// Counter cell protocol: the owner arms a cell with InitCounterCell (value 2); a user takes a
// further hold with TryAcquireCounter, which never revives a cell that reached 0; holds go back
// with ReleaseCounter. Acquire and release are fully ordered atomic read-modify-writes; arming,
// clearing and the zero test are plain 32-bit stores and loads.
#ifndef BRONTILE_GPU_IPC_SHARED_BUFFER_RECORD_H_
#define BRONTILE_GPU_IPC_SHARED_BUFFER_RECORD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ipc/core/shared_buffer.h"

namespace gpu::ipc {

using ::ipc::core::SharedMemoryRegion;
using SharedMapping = ::ipc::core::Ref<::ipc::core::SharedBufferMapping>;

// A region with its writable mapping; single owner.
class SharedRegionMapping {
 public:
  SharedRegionMapping(SharedMemoryRegion region, SharedMapping mapping);
  virtual ~SharedRegionMapping();
  SharedRegionMapping(const SharedRegionMapping&) = delete;
  SharedRegionMapping& operator=(const SharedRegionMapping&) = delete;

  uint8_t* memory() const;
  int32_t size() const;
  const SharedMemoryRegion& region() const { return region_; }

 private:
  SharedMemoryRegion region_;
  SharedMapping mapping_;
};

// Reference counted, never copied. The count is 0 after construction; the creator's first
// holder takes reference 1.
struct SharedBufferRecord {
  std::atomic<int32_t> ref_count{0};
  std::unique_ptr<SharedRegionMapping> object;
  uint8_t* data = nullptr;
  int32_t size = 0;
};

struct SharedBufferRef {
  SharedBufferRecord* record = nullptr;
  uint64_t word = 0;
};

struct SharedCounterCell {
  SharedBufferRecord* record = nullptr;
  uint32_t offset = 0;
  uint32_t word = 0;
};

struct RegionAndMapping {
  SharedMemoryRegion region;
  SharedMapping mapping;
};

// Moves both in; the sources are left empty.
std::unique_ptr<SharedRegionMapping> CreateSharedRegionMapping(SharedMemoryRegion&& region,
                                                               SharedMapping&& mapping);
// Takes the object out of `slot` (left empty); count 0.
std::unique_ptr<SharedBufferRecord> CreateSharedBufferRecord(
    std::unique_ptr<SharedRegionMapping>* slot);
// Clears data and destroys the region and its mapping.
void CleanupRefCountedBuffer(SharedBufferRecord* record);
// Drops one reference of the record `slot` points to (nothing for null); the last one cleans up
// and frees the record. The slot itself is left as it was.
void ReleaseRefCountedBuffer(SharedBufferRecord* const* slot);
// Copies pointer and word and takes a reference; a count already at 0x7fffffff ends the process.
void CopySharedBufferRef(SharedBufferRef* out, const SharedBufferRef& source);
// Takes pointer and word; the source's pointer becomes null.
void MoveOwnedPointerAndWord(SharedBufferRef* out, SharedBufferRef* source);
// Acquires the first reference of a record just made by CreateSharedBufferRecord.
SharedBufferRef AdoptSharedBufferRecord(std::unique_ptr<SharedBufferRecord> record,
                                        uint64_t word = 0);
// Drops the reference a holder has and nulls it.
void ReleaseSharedBufferRef(SharedBufferRef* ref);

// Null when offset > size; otherwise `remaining` = size - offset and the address of that byte.
uint8_t* SharedBufferBytesAt(const SharedBufferRecord& record, uint32_t offset,
                             int32_t* remaining);
int32_t SharedBufferRemainingAt(const SharedBufferRecord& record, uint32_t offset);
// The address of `length` bytes at `offset` when all of them lie in the mapped bytes, else null.
uint8_t* SharedBufferCellAt(const SharedBufferRecord& record, uint32_t offset, uint32_t length);

bool CanPlaceCounterCell(const SharedBufferRecord* record, uint32_t offset);
// Stores the three values and writes 2 into the cell.
void InitCounterCell(SharedCounterCell* out, SharedBufferRecord* record, uint32_t offset,
                     uint32_t word);
// Stores the three values only.
void MakeCounterCell(SharedCounterCell* out, SharedBufferRecord* record, uint32_t offset,
                     uint32_t word);
bool TryAcquireCounter(const SharedCounterCell& cell);
bool CounterIsZero(const SharedCounterCell& cell);
void ReleaseCounter(const SharedCounterCell& cell);
void ClearCounter(const SharedCounterCell& cell);
// The cell's current value (for diagnostics and tests).
int32_t CounterValue(const SharedCounterCell& cell);

void MoveRegionAndMapping(RegionAndMapping* out, RegionAndMapping* source);
// The pair starts empty; a valid region moves in and is mapped from 0 over its whole size.
void MapWholeRegion(RegionAndMapping* out, SharedMemoryRegion region);
// A new 4-byte region with its whole mapping.
void CreateCounterRegion(RegionAndMapping* out);

// "shared-buffer-<value>-<index>".
std::string FormatSharedBufferName(uint64_t value, uint32_t index);
// A process-wide counter: the first call returns 1.
uint32_t NextSharedBufferId();

}  // namespace gpu::ipc

#endif  // BRONTILE_GPU_IPC_SHARED_BUFFER_RECORD_H_

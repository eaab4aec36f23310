/*
 * Shares mapped memory between holders through a counted record and runs atomic counters inside
 * that memory. A region and its mapping become one object, a record takes the object over and
 * caches its address and size, and adopting the record raises its count from 0 to 1. Copies add
 * references, and the last release destroys the mapping, the region and the record. Counter calls
 * find their cell through the record's cached bounds each time; a cell holds no reference, so the
 * record must outlive its use.
 */
#include "gpu/ipc/shared_buffer_record.h"

#include <limits>

#include "base/logging.h"

namespace gpu::ipc {
namespace {

// std::atomic_ref needs a 4-byte aligned address here; CanPlaceCounterCell is where an offset's
// alignment is tested.
std::atomic_ref<int32_t> CellRef(uint8_t* address) {
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(address));
}

uint8_t* CellAddress(const SharedCounterCell& cell) {
  CHECK(cell.record != nullptr);
  uint8_t* address = SharedBufferCellAt(*cell.record, cell.offset, 4);
  CHECK(address != nullptr) << "counter cell at " << cell.offset << " outside the mapping";
  return address;
}

}  // namespace

SharedRegionMapping::SharedRegionMapping(SharedMemoryRegion region, SharedMapping mapping)
    : region_(std::move(region)), mapping_(std::move(mapping)) {}

SharedRegionMapping::~SharedRegionMapping() = default;

uint8_t* SharedRegionMapping::memory() const { return mapping_ ? mapping_->address() : nullptr; }

int32_t SharedRegionMapping::size() const {
  if (!mapping_) return 0;
  const uint64_t size = mapping_->size();
  // A larger mapping counts as 0x7fffffff bytes, so the size never turns negative and the offset
  // checks simply stop there.
  return size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(size);
}

std::unique_ptr<SharedRegionMapping> CreateSharedRegionMapping(SharedMemoryRegion&& region,
                                                               SharedMapping&& mapping) {
  auto object = std::make_unique<SharedRegionMapping>(std::move(region), std::move(mapping));
  region = SharedMemoryRegion();
  mapping = nullptr;
  return object;
}

std::unique_ptr<SharedBufferRecord> CreateSharedBufferRecord(
    std::unique_ptr<SharedRegionMapping>* slot) {
  auto record = std::make_unique<SharedBufferRecord>();
  record->object = std::move(*slot);
  slot->reset();
  if (record->object) {
    record->data = record->object->memory();
    record->size = record->object->size();
  }
  return record;
}

void CleanupRefCountedBuffer(SharedBufferRecord* record) {
  // The cached pointer leads into the object's mapping, so it is cleared before the object goes.
  record->data = nullptr;
  record->size = 0;
  record->object.reset();
}

void ReleaseRefCountedBuffer(SharedBufferRecord* const* slot) {
  SharedBufferRecord* record = *slot;
  if (record == nullptr) return;
  // Release order publishes this holder's writes, and acquire order lets the last holder see them
  // before it destroys the record. With two holders the first call reads 2 and leaves 1; the
  // second reads 1 and frees.
  const int32_t before = record->ref_count.fetch_sub(1, std::memory_order_acq_rel);
  CHECK_GE(before, 1) << "shared buffer released more often than it was held";
  if (before == 1) {
    CleanupRefCountedBuffer(record);
    delete record;
  }
}

void CopySharedBufferRef(SharedBufferRef* out, const SharedBufferRef& source) {
  out->record = source.record;
  out->word = source.word;
  if (source.record == nullptr) return;
  // Relaxed is enough because the source's own reference keeps the record alive meanwhile. A
  // reference `out` held before is not dropped here.
  const int32_t before = source.record->ref_count.fetch_add(1, std::memory_order_relaxed);
  CHECK_NE(before, std::numeric_limits<int32_t>::max()) << "shared buffer count overflow";
}

// The count stays the same, since one reference only changes hands.
void MoveOwnedPointerAndWord(SharedBufferRef* out, SharedBufferRef* source) {
  out->record = source->record;
  out->word = source->word;
  source->record = nullptr;
}

SharedBufferRef AdoptSharedBufferRecord(std::unique_ptr<SharedBufferRecord> record,
                                        uint64_t word) {
  SharedBufferRef ref;
  ref.record = record.release();
  ref.word = word;
  if (ref.record != nullptr) {
    // A count other than 0 means someone already holds the record, and ends the process.
    CHECK_EQ(ref.record->ref_count.fetch_add(1, std::memory_order_relaxed), 0);
  }
  return ref;
}

void ReleaseSharedBufferRef(SharedBufferRef* ref) {
  ReleaseRefCountedBuffer(&ref->record);
  ref->record = nullptr;
}

uint8_t* SharedBufferBytesAt(const SharedBufferRecord& record, uint32_t offset,
                             int32_t* remaining) {
  // An offset equal to the size is accepted: it gives the end address with 0 bytes remaining. On
  // null, `remaining` is left untouched.
  if (record.size < 0 || offset > static_cast<uint32_t>(record.size)) return nullptr;
  *remaining = record.size - static_cast<int32_t>(offset);
  return record.data + offset;
}

int32_t SharedBufferRemainingAt(const SharedBufferRecord& record, uint32_t offset) {
  if (record.size < 0 || offset > static_cast<uint32_t>(record.size)) return 0;
  return record.size - static_cast<int32_t>(offset);
}

uint8_t* SharedBufferCellAt(const SharedBufferRecord& record, uint32_t offset, uint32_t length) {
  if (record.data == nullptr || record.size < 0) return nullptr;
  // The sum is taken in 64 bits so that it cannot wrap: offset 0xfffffffe with length 4 gives
  // 0x100000002 and is refused, where 32 bits would give 2.
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  if (end > static_cast<uint64_t>(record.size)) return nullptr;
  return record.data + offset;
}

bool CanPlaceCounterCell(const SharedBufferRecord* record, uint32_t offset) {
  return record != nullptr && offset % 4 == 0 && SharedBufferCellAt(*record, offset, 4) != nullptr;
}

void InitCounterCell(SharedCounterCell* out, SharedBufferRecord* record, uint32_t offset,
                     uint32_t word) {
  MakeCounterCell(out, record, offset, word);
  // The store overwrites whatever count is there, so arm a cell before other users can take holds
  // on it.
  CellRef(CellAddress(*out)).store(2, std::memory_order_relaxed);
}

void MakeCounterCell(SharedCounterCell* out, SharedBufferRecord* record, uint32_t offset,
                     uint32_t word) {
  out->record = record;
  out->offset = offset;
  out->word = word;
}

bool TryAcquireCounter(const SharedCounterCell& cell) {
  for (;;) {
    // The address is looked up again for every attempt.
    std::atomic_ref<int32_t> value = CellRef(CellAddress(cell));
    int32_t current = value.load(std::memory_order_relaxed);
    if (current == 0) return false;
    // The exchange succeeds only if the cell still holds the value read, so a cell that drops to 0
    // in between is not raised again. On failure the loop reads afresh.
    if (value.compare_exchange_strong(current, current + 1, std::memory_order_seq_cst)) {
      return true;
    }
  }
}

bool CounterIsZero(const SharedCounterCell& cell) {
  return CellRef(CellAddress(cell)).load(std::memory_order_relaxed) == 0;
}

void ReleaseCounter(const SharedCounterCell& cell) {
  CellRef(CellAddress(cell)).fetch_sub(1, std::memory_order_seq_cst);
}

void ClearCounter(const SharedCounterCell& cell) {
  CellRef(CellAddress(cell)).store(0, std::memory_order_relaxed);
}

int32_t CounterValue(const SharedCounterCell& cell) {
  return CellRef(CellAddress(cell)).load(std::memory_order_relaxed);
}

void MoveRegionAndMapping(RegionAndMapping* out, RegionAndMapping* source) {
  out->region = std::move(source->region);
  out->mapping = std::move(source->mapping);
  source->region = SharedMemoryRegion();
  source->mapping = nullptr;
}

void MapWholeRegion(RegionAndMapping* out, SharedMemoryRegion region) {
  // Emptying the pair first means an invalid region leaves nothing of the old contents behind.
  out->region = SharedMemoryRegion();
  out->mapping = nullptr;
  if (!region.is_valid()) return;
  out->region = std::move(region);
  out->mapping = ::ipc::core::SharedBufferMapping::Map(out->region, 0, out->region.size);
}

void CreateCounterRegion(RegionAndMapping* out) {
  MapWholeRegion(out, SharedMemoryRegion::Create(4));
}

std::string FormatSharedBufferName(uint64_t value, uint32_t index) {
  return "shared-buffer-" + std::to_string(value) + "-" + std::to_string(index);
}

uint32_t NextSharedBufferId() {
  static std::atomic<uint32_t> counter{0};
  // fetch_add returns the value before the addition, hence the + 1. The count wraps to 0 after
  // 0xffffffff.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace gpu::ipc

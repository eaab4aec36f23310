/*
 * Keeps the heaps that pending GPU work needs in video memory and pushes out the ones idle
 * longest. MakeHeapsResident starts a submission: it re-queues every unlocked heap at the recent
 * end of its segment's list, then calls MakeResident per segment. That call makes room through
 * EvictUntilUnderBudget, which takes victims from RemoveLeastRecentlyUsed, before it asks the
 * device for the new pages. The two lists and the pending serial are shared state guarded by the
 * manager's mutex; Forget takes that mutex itself, so it must not be called while the mutex is
 * held.
 */
#include "webgpu/d3d12/d3d12_residency.h"

#include <algorithm>

namespace webgpu {

std::vector<D3D12MemoryHeap*> D3D12MemorySegment::Heaps() const {
  std::vector<D3D12MemoryHeap*> heaps;
  for (D3D12MemoryHeap* heap = oldest; heap; heap = heap->next) heaps.push_back(heap);
  return heaps;
}

// The in_list test protects the whole list: an unlisted heap has null links, so running the two
// relinking lines on it would clear both oldest and newest and lose every other heap.
void D3D12MemorySegment::Unlink(D3D12MemoryHeap* heap) {
  if (!heap->in_list) return;
  (heap->previous ? heap->previous->next : oldest) = heap->next;
  (heap->next ? heap->next->previous : newest) = heap->previous;
  heap->previous = heap->next = nullptr;
  heap->in_list = false;
}

// The heap must be unlinked first, since its old links are overwritten without a check.
void D3D12MemorySegment::Append(D3D12MemoryHeap* heap) {
  heap->previous = newest;
  heap->next = nullptr;
  (newest ? newest->next : oldest) = heap;
  newest = heap;
  heap->in_list = true;
}

void D3D12ResidencyManager::RefreshSegment(uint32_t index) {
  D3D12MemorySegment& record = segment(index);
  device_.QuerySegment(index == kD3D12SegmentLocal ? kD3D12SegmentLocal : kD3D12SegmentNonLocal, record.budget,
                       record.usage);
}

GpuErrorPtr D3D12ResidencyManager::MakeResident(uint32_t index, uint64_t bytes, uint32_t count,
                                                D3D12Pageable const* pageables) {
  uint64_t evicted = 0;
  if (GpuErrorPtr error = EvictUntilUnderBudget(*this, bytes, index, evicted))
    return GPU_PASS_ERROR(std::move(error), kCheckMakeResident);
  if (GpuErrorPtr error = CheckHResult(device_.MakeResident(count, pageables), kMakeResidentContext))
    return GPU_PASS_ERROR(std::move(error), kCheckMakeResident);
  segment(index).resident_bytes += bytes;
  return nullptr;
}

// The list is ordered by last use, so the first unlocked heap that the pending work uses ends the
// search: heaps behind it are at least as recent. Locked heaps are stepped over and keep their
// position.
D3D12MemoryHeap* D3D12ResidencyManager::RemoveLeastRecentlyUsed(uint32_t index) {
  D3D12MemorySegment& record = segment(index);
  for (D3D12MemoryHeap* heap = record.oldest; heap; heap = heap->next) {
    if (heap->lock_count != 0) continue;
    if (heap->last_use_serial >= pending_serial_) return nullptr;
    record.Unlink(heap);
    return heap;
  }
  return nullptr;
}

void D3D12ResidencyManager::Forget(D3D12MemoryHeap* heap) {
  std::lock_guard<std::mutex> lock(mutex_);
  D3D12MemorySegment& record = segment(heap->segment == kD3D12SegmentLocal ? kD3D12SegmentLocal : kD3D12SegmentNonLocal);
  // Unsigned subtraction is clamped at zero so that a mismatch in the tally cannot wrap to a huge
  // value.
  if (heap->in_list) record.resident_bytes -= std::min(record.resident_bytes, heap->size);
  record.Unlink(heap);
}

GpuErrorPtr MakeHeapsResident(D3D12ResidencyManager& manager, D3D12MemoryHeap* const* heaps, size_t count,
                              uint64_t pending_serial) {
  if (!manager.enabled() || count == 0) return nullptr;
  // Must precede any eviction: RemoveLeastRecentlyUsed compares against this serial to spare the
  // heaps stamped below.
  manager.set_pending_serial(pending_serial);
  std::array<uint64_t, 2> totals{};
  std::array<std::vector<D3D12Pageable>, 2> to_make_resident;
  for (size_t i = 0; i < count; ++i) {
    D3D12MemoryHeap* heap = heaps[i];
    if (heap->lock_count != 0) continue;
    const uint32_t index = heap->segment == kD3D12SegmentLocal ? kD3D12SegmentLocal : kD3D12SegmentNonLocal;
    D3D12MemorySegment& segment = manager.segment(index);
    // A listed heap only moves and costs no bytes. A heap given twice is therefore counted once,
    // because its first pass has already put it in the list.
    if (heap->in_list) {
      segment.Unlink(heap);
    } else {
      totals[index] += heap->size;
      to_make_resident[index].push_back(heap->pageable);
    }
    heap->last_use_serial = pending_serial;
    segment.Append(heap);
  }
  for (uint32_t index : {kD3D12SegmentLocal, kD3D12SegmentNonLocal}) {
    if (totals[index] == 0) continue;
    if (GpuErrorPtr error =
            manager.MakeResident(index, totals[index], static_cast<uint32_t>(to_make_resident[index].size()),
                                 to_make_resident[index].data()))
      return GPU_PASS_ERROR(std::move(error), kCheckMakeHeapsResident);
  }
  return nullptr;
}

GpuErrorPtr EvictUntilUnderBudget(D3D12ResidencyManager& manager, uint64_t bytes, uint32_t segment,
                                  uint64_t& evicted) {
  evicted = 0;
  manager.RefreshSegment(segment);
  const D3D12MemorySegment& record = manager.segment(segment);
  if (record.usage + bytes < record.budget) return nullptr;
  // With budget 100, usage 90 and 30 bytes wanted, 20 must go; two 16-byte heaps are taken, so
  // evicted becomes 32.
  const uint64_t to_free = record.usage + bytes - record.budget;
  std::vector<D3D12Pageable> pageables;
  while (evicted < to_free) {
    D3D12MemoryHeap* heap = manager.RemoveLeastRecentlyUsed(segment);
    // Running out of candidates is not an error: the caller goes on to MakeResident over budget
    // and the device decides.
    if (!heap) break;
    evicted += heap->size;
    pageables.push_back(heap->pageable);
  }
  if (!pageables.empty()) {
    if (GpuErrorPtr error = CheckHResult(
            manager.device().Evict(static_cast<uint32_t>(pageables.size()), pageables.data()), kEvictContext))
      return GPU_PASS_ERROR(std::move(error), kCheckEvictUntilUnderBudget);
    D3D12MemorySegment& evicted_from = manager.segment(segment);
    evicted_from.resident_bytes -= std::min(evicted_from.resident_bytes, evicted);
  }
  return nullptr;
}

void AppendInfoQueueMessages(D3D12InfoQueueSource& queue, uint64_t count, GpuErrorRecord& error) {
  for (uint64_t i = 0; i < std::min(count, kD3D12InfoMessagesShown); ++i) {
    size_t length = 0;
    D3D12InfoMessage message;
    // The length is read first because GetMessage needs it; a failure in either call becomes a
    // detail of its own and the loop moves on to the next message.
    HResult result = queue.GetMessageLength(i, length);
    if (result >= 0) result = queue.GetMessage(i, length, message);
    if (result < 0) {
      AppendGpuErrorDetail(error, kInfoMessageUnreadable + std::to_string(result));
    } else {
      AppendGpuErrorDetail(error, message.description + kInfoMessageIdOpener + std::to_string(message.id) +
                                      kInfoMessageIdCloser);
    }
  }
  // For a count of 8, five messages are shown and this adds "3 further messages."
  if (count > kD3D12InfoMessagesShown)
    AppendGpuErrorDetail(error, std::to_string(count - kD3D12InfoMessagesShown) + kInfoMessagesMore);
  queue.ClearStoredMessages();
}

}  // namespace webgpu

// Residency of the Direct3D 12 back end's memory heaps: each memory segment (local, non-local)
// keeps its resident heaps in least-recently-used order with its budget and usage; heaps the
// recorded work uses are made resident (or moved to the recently used end) at submission, and the
// oldest unlocked heaps are evicted until what is about to be made resident fits the budget. Also
// the debug layer's stored messages as details of an error.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_RESIDENCY_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_RESIDENCY_H_

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "webgpu/core/gpu_error.h"
#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {

inline constexpr uint32_t kD3D12SegmentLocal = 0;
inline constexpr uint32_t kD3D12SegmentNonLocal = 1;

// A pageable object (ID3D12Pageable) as the residency calls pass it; opaque here.
using D3D12Pageable = void*;

struct D3D12MemoryHeap {
  // The segment's list links (least recently used first); null when not resident.
  D3D12MemoryHeap* previous = nullptr;
  D3D12MemoryHeap* next = nullptr;
  bool in_list = false;
  uint32_t segment = kD3D12SegmentLocal;  // 0 local, other values non-local
  uint64_t size = 0;
  uint64_t last_use_serial = 0;
  uint32_t lock_count = 0;  // locked heaps (mapped, say) stay resident and keep their place
  D3D12Pageable pageable = nullptr;
};

struct D3D12MemorySegment {
  D3D12MemoryHeap* oldest = nullptr;
  D3D12MemoryHeap* newest = nullptr;
  uint64_t budget = 0;
  uint64_t usage = 0;
  // The bytes made resident through the manager and not evicted since (what a segment without a
  // system budget query reports as its usage).
  uint64_t resident_bytes = 0;
  // The heaps from the oldest, for tests and messages.
  std::vector<D3D12MemoryHeap*> Heaps() const;
  void Unlink(D3D12MemoryHeap* heap);
  void Append(D3D12MemoryHeap* heap);
};

// The device calls residency makes: the segment's budget and usage (QueryVideoMemoryInfo),
// MakeResident and Evict of a list of pageables.
class D3D12ResidencyDevice {
 public:
  virtual ~D3D12ResidencyDevice() = default;
  virtual void QuerySegment(uint32_t segment, uint64_t& budget, uint64_t& usage) = 0;
  virtual HResult MakeResident(uint32_t count, D3D12Pageable const* pageables) = 0;
  virtual HResult Evict(uint32_t count, D3D12Pageable const* pageables) = 0;
};

class D3D12ResidencyManager {
 public:
  D3D12ResidencyManager(D3D12ResidencyDevice& device, bool enabled) : device_(device), enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  std::mutex& mutex() { return mutex_; }
  D3D12MemorySegment& segment(uint32_t index) { return index == kD3D12SegmentLocal ? local_ : non_local_; }
  D3D12ResidencyDevice& device() { return device_; }

  // Re-reads the segment's budget and usage.
  void RefreshSegment(uint32_t index);
  // Evicts what the budget needs, then makes the pageables resident.
  GpuErrorPtr MakeResident(uint32_t index, uint64_t bytes, uint32_t count, D3D12Pageable const* pageables);
  // The oldest heap of the segment that is not locked, unlinked; null when none is left. Heaps
  // the pending work uses (the recently used end of the list) are never taken: that work is about
  // to run with them.
  D3D12MemoryHeap* RemoveLeastRecentlyUsed(uint32_t index);
  uint64_t pending_serial() const { return pending_serial_; }
  void set_pending_serial(uint64_t serial) { pending_serial_ = serial; }
  // A heap that goes: out of its segment's list.
  void Forget(D3D12MemoryHeap* heap);

 private:
  D3D12ResidencyDevice& device_;
  bool enabled_;
  std::mutex mutex_;
  D3D12MemorySegment local_;
  D3D12MemorySegment non_local_;
  uint64_t pending_serial_ = 0;
};

// Heaps the work of `pending_serial` uses, in order: each unlocked one goes to the recently used
// end of its segment; those not yet resident are made resident, the local segment first. Called
// with the manager's mutex held.
GpuErrorPtr MakeHeapsResident(D3D12ResidencyManager& manager, D3D12MemoryHeap* const* heaps, size_t count,
                              uint64_t pending_serial);
// Evicts the least recently used heaps of the segment until `bytes` more fit its budget (heaps of
// the pending work stay); the evicted bytes.
GpuErrorPtr EvictUntilUnderBudget(D3D12ResidencyManager& manager, uint64_t bytes, uint32_t segment,
                                  uint64_t& evicted);

inline constexpr char kEvictContext[] = "ID3D12Device::Evict";
inline constexpr char kMakeResidentContext[] = "ID3D12Device::MakeResident";

// ---- Debug-layer messages

// ID3D12InfoQueue as the messages are read: GetMessage with no buffer gives the length.
struct D3D12InfoMessage {
  uint32_t category = 0;
  uint32_t severity = 0;
  uint32_t id = 0;
  std::string description;
};
class D3D12InfoQueueSource {
 public:
  virtual ~D3D12InfoQueueSource() = default;
  virtual uint64_t GetNumStoredMessages() = 0;
  virtual HResult GetMessageLength(uint64_t index, size_t& length) = 0;
  virtual HResult GetMessage(uint64_t index, size_t length, D3D12InfoMessage& out) = 0;
  virtual void ClearStoredMessages() = 0;
};

inline constexpr uint64_t kD3D12InfoMessagesShown = 5;
inline constexpr char kInfoMessageUnreadable[] = "Could not read a debug message, HRESULT: ";
static_assert(sizeof(kInfoMessageUnreadable) - 1 == 41);
inline constexpr char kInfoMessageIdOpener[] = " (";
inline constexpr char kInfoMessageIdCloser[] = ")";
inline constexpr char kInfoMessagesMore[] = " further messages.";
static_assert(sizeof(kInfoMessagesMore) - 1 == 18);
// The first five of `count` stored messages, each as a detail of `error`, then how many more there
// were; the queue is emptied in every case.
void AppendInfoQueueMessages(D3D12InfoQueueSource& queue, uint64_t count, GpuErrorRecord& error);

enum D3D12ResidencyCheck : int32_t {
  kCheckMakeHeapsResident = 7601,
  kCheckEvictUntilUnderBudget = 7602,
  kCheckEvict = 7603,
  kCheckMakeResident = 7604,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_RESIDENCY_H_

/*
 * Routes allocation calls to the process's partitions through a replaceable table of functions,
 * whose default entries allocate from the main partition. The main and aligned partitions are
 * atomic pointers filled in on first use, and ConfigureProcessPartitions may swap them once, so
 * the functions here fetch them anew for each operation. The aligned allocation functions call the
 * partitions directly and skip the table. ReallocZeroed and AllocWithNewHandler go through it and,
 * once SetNewMode has turned retries on, call the C++ new handler after a failure and try again.
 */
#include "base/allocator/entry_points.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/allocator/check.h"
#include "base/allocator/reclaim.h"

namespace base::allocator {
namespace {

constinit HeapPartition g_main_storage;
constinit AllocatorLock g_main_creation_lock;
std::atomic<HeapPartition*> g_main_partition{nullptr};
std::atomic<HeapPartition*> g_aligned_partition{nullptr};
std::atomic<HeapPartition*> g_previous_main_partition{nullptr};
std::atomic<uint8_t> g_main_flag{0};
std::atomic<uint8_t> g_aligned_flag{0};
std::atomic<bool> g_configured{false};

std::atomic<int32_t> g_new_mode{0};
std::atomic<bool> g_new_handler_switch{false};
std::atomic<bool> g_new_mode_set{false};

// Replaces a partition pointer under its one-byte spin flag.
void StoreUnderFlag(std::atomic<uint8_t>& flag, std::atomic<HeapPartition*>& slot,
                    HeapPartition* value, bool only_when_unset) {
  uint8_t expected = 0;
  while (!flag.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
    // A failed exchange writes the flag's current value into expected. Without this reset the next
    // round would swap 1 for 1 and enter while another thread holds the flag.
    expected = 0;
  }
  if (!only_when_unset || !slot.load(std::memory_order_relaxed)) {
    slot.store(value, std::memory_order_release);
  }
  flag.store(0, std::memory_order_release);
}

void* DefaultAlloc(const AllocatorDispatch*, size_t size, void*) {
  if (size > kMaxDispatchSize) return nullptr;
  return AllocFromPartition(GetMainPartition(), size, 0, nullptr);
}

void* DefaultAllocZeroed(const AllocatorDispatch*, size_t count, size_t size, void*) {
  size_t total;
  // The product is checked before use: a count of 2^33 and a size of 2^31 would wrap to 0 and
  // yield a tiny object.
  if (__builtin_mul_overflow(count, size, &total) || total > kMaxDispatchSize) return nullptr;
  return AllocFromPartition(GetMainPartition(), total, kAllocFlagZeroFill, nullptr);
}

void* DefaultAllocAligned(const AllocatorDispatch*, size_t alignment, size_t size, void*) {
  return AllocAlignedUnchecked(alignment, size);
}

void* DefaultRealloc(const AllocatorDispatch*, void* object, size_t size, void*) {
  if (size > kMaxDispatchSize) return nullptr;
  return ReallocInPartition(GetMainPartition(), object, size, nullptr);
}

void DefaultFree(const AllocatorDispatch*, void* object, void*) { FreeObject(object); }

size_t DefaultSizeEstimate(const AllocatorDispatch*, void* object, void*) {
  return UsableSizeOf(object);
}

constexpr AllocatorDispatch kDefaultDispatch = {
    DefaultAlloc, DefaultAlloc, DefaultAllocZeroed, DefaultAllocAligned,
    DefaultRealloc, DefaultFree, DefaultSizeEstimate,
};
std::atomic<const AllocatorDispatch*> g_dispatch{&kDefaultDispatch};

inline const AllocatorDispatch* Dispatch() { return g_dispatch.load(std::memory_order_acquire); }

}  // namespace

const AllocatorDispatch* GetAllocatorDispatch() { return Dispatch(); }
const AllocatorDispatch* DefaultAllocatorDispatch() { return &kDefaultDispatch; }
const AllocatorDispatch* SetAllocatorDispatch(const AllocatorDispatch* table) {
  // The exchange makes the new table's contents visible to the acquire load in Dispatch. Only the
  // pointer is stored, so the table has to outlive its last use.
  return g_dispatch.exchange(table ? table : &kDefaultDispatch, std::memory_order_acq_rel);
}

HeapPartition* GetMainPartition() {
  HeapPartition* main = g_main_partition.load(std::memory_order_acquire);
  if (__builtin_expect(main != nullptr, 1)) return main;
  // Only early callers get this far. Reading the pointer again under the lock lets just one thread
  // set up the static storage, and the pointer is stored after the setup, so the unlocked path
  // above can't meet a half-built partition.
  ScopedAllocatorLock hold(g_main_creation_lock);
  main = g_main_partition.load(std::memory_order_relaxed);
  if (!main) {
    InitPartitionWithOptions(&g_main_storage, PartitionOptions{});
    StoreUnderFlag(g_main_flag, g_main_partition, &g_main_storage, true);
    main = &g_main_storage;
  }
  return main;
}

HeapPartition* GetAlignedPartition() {
  HeapPartition* aligned = g_aligned_partition.load(std::memory_order_acquire);
  if (__builtin_expect(aligned != nullptr, 1)) return aligned;
  StoreUnderFlag(g_aligned_flag, g_aligned_partition, GetMainPartition(), true);
  // Reads the slot again, because another thread may have filled it first, and StoreUnderFlag then
  // keeps that value.
  return g_aligned_partition.load(std::memory_order_acquire);
}

HeapPartition* GetPreviousMainPartition() {
  return g_previous_main_partition.load(std::memory_order_acquire);
}

void* AllocAligned(size_t alignment, size_t size) {
  if (alignment <= 16) {
    ALLOC_CHECK(alignment && (alignment & (alignment - 1)) == 0, "alignment is no power of two");
    return AllocFromPartition(GetMainPartition(), size, kAllocFlagAligned, nullptr);
  }
  ALLOC_CHECK((alignment & (alignment - 1)) == 0 && alignment <= 0x100000,
              "alignment is no power of two up to 1 MiB");
  HeapPartition* partition = GetAlignedPartition();
  size_t raw;
  // The room needed is the size plus the partition's extras, with a size of 0 counted as 1 byte. A
  // sum that wraps would look small, so it ends the process instead.
  if (__builtin_add_overflow(size, partition->extras_size + (size == 0 ? 1 : 0), &raw) ||
      (alignment <= kPartitionPageSize && raw > (size_t{1} << 63))) {
    AllocatorCrashWithValue("aligned allocation size is excessive:", size);
  }
  return AllocAlignedFromPartition(partition, alignment, size, 0);
}

void* AllocAlignedUnchecked(size_t alignment, size_t size) {
  if (size > kMaxDispatchSize || !alignment || (alignment & (alignment - 1)) != 0) return nullptr;
  HeapPartition* partition = alignment <= 16 ? GetMainPartition() : GetAlignedPartition();
  return AllocAlignedFromPartition(partition, alignment, size, 0);
}

// Does not resize in place: a nonzero size gets a new object first, so if that allocation returns
// null the old object is untouched and still the caller's. The copy takes the smaller size; going
// from 64 usable bytes to 40 copies 40. A new size of 0 frees the object and returns null.
void* ReallocAligned(void* object, size_t new_size, size_t alignment) {
  if (new_size == 0) {
    if (object) FreeObject(object);
    return nullptr;
  }
  void* moved = AllocAligned(alignment, new_size);
  if (!moved) return nullptr;
  if (!object) return moved;
  size_t old_size = UsableSizeOf(object);
  memcpy(moved, object, old_size < new_size ? old_size : new_size);
  FreeObject(object);
  return moved;
}

void* ReallocZeroed(void* object, size_t count, size_t size) {
  const AllocatorDispatch* table = Dispatch();
  // Measured before the realloc, after which object may no longer exist.
  size_t old_size = object ? table->size_estimate(table, object, nullptr) : 0;
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    AllocatorCrashWithValue("zeroed reallocation size overflows:", count);
  }
  void* result;
  // A null result for a total of 0 does not count as a failure and is not retried.
  while (!(result = table->realloc(table, object, total, nullptr)) && total != 0 &&
         g_new_handler_switch.load(std::memory_order_relaxed) && CallNewHandler(total)) {
  }
  // Zeroed up to the new object's usable size, so that the slack a later growth copies along is
  // zero as well.
  if (result && old_size < total) {
    // With 48 old usable bytes, a total of 100 and 112 usable bytes in the result, bytes 48 to 111
    // are cleared.
    size_t usable = table->size_estimate(table, result, nullptr);
    memset(static_cast<char*>(result) + old_size, 0, (usable > total ? usable : total) - old_size);
  }
  return result;
}

void* AllocWithNewHandler(size_t size) {
  void* result;
  // The loop ends when an allocation succeeds, the switch is off or no handler is installed. A
  // handler that returns is taken to have freed some memory, so its return leads to another try.
  while (!(result = Dispatch()->alloc(Dispatch(), size, nullptr)) &&
         g_new_handler_switch.load(std::memory_order_relaxed) && CallNewHandler(size)) {
  }
  return result;
}

void* AllocViaDispatchUnchecked(size_t size) {
  const AllocatorDispatch* table = Dispatch();
  return table->alloc_unchecked(table, size, nullptr);
}

void FreeViaDispatch(void* object) {
  const AllocatorDispatch* table = Dispatch();
  table->free(table, object, nullptr);
}

int SetNewMode(int mode) {
  g_new_mode_set.store(true, std::memory_order_relaxed);
  int previous = g_new_mode.exchange(mode, std::memory_order_relaxed);
  g_new_handler_switch.store(mode != 0, std::memory_order_relaxed);
  return previous;
}

bool CallNewHandler(size_t size) {
  (void)size;
  std::new_handler handler = std::get_new_handler();
  if (!handler) return false;
  handler();
  return true;
}

void ConfigureProcessPartitions(bool checked_pointers, bool scan_quarantine, uint32_t setting_c,
                                bool new_main_partition, bool separate_aligned_partition,
                                uint64_t setting_f, bool dense_buckets) {
  ALLOC_CHECK(!checked_pointers || new_main_partition,
              "checked pointers need a new main partition");
  ALLOC_CHECK(!separate_aligned_partition || new_main_partition,
              "a separate aligned partition needs a new main partition");
  // Checked before anything changes, so that a second call leaves the partitions alone.
  ALLOC_CHECK(!g_configured.exchange(true, std::memory_order_acq_rel),
              "process partitions configured twice");
  HeapPartition* current = GetMainPartition();
  HeapPartition* aligned_seen = GetAlignedPartition();
  // Without a new main partition no pointer changes, yet the call still counts as the one
  // configuration allowed.
  if (!new_main_partition) {
    if (dense_buckets) current->dense_buckets = 1;
    return;
  }
  static HeapPartition* const fresh = [&] {
    static constinit HeapPartition storage;
    PartitionOptions options;
    // The new main partition also serves aligned requests, unless a separate one is built for them
    // below.
    options.aligned_alloc = !separate_aligned_partition;
    options.thread_cache = 1;
    options.checked_pointers = checked_pointers;
    options.setting_f = setting_f;
    options.scan_quarantine = scan_quarantine;
    options.setting_c = setting_c;
    ConstructPartition(&storage, options);
    return &storage;
  }();
  HeapPartition* aligned = fresh;
  if (separate_aligned_partition) {
    static HeapPartition* const separate = [] {
      static constinit HeapPartition storage;
      PartitionOptions options;
      options.aligned_alloc = 1;
      options.thread_cache = 1;
      ConstructPartition(&storage, options);
      return &storage;
    }();
    aligned = separate;
  }
  // The old main partition stays reachable through GetPreviousMainPartition and is not torn down,
  // since objects allocated from it may still be live.
  HeapPartition* previous = g_previous_main_partition.exchange(current, std::memory_order_acq_rel);
  (void)previous;
  StoreUnderFlag(g_aligned_flag, g_aligned_partition, aligned, false);
  StoreUnderFlag(g_main_flag, g_main_partition, fresh, false);
  ALLOC_CHECK(aligned_seen == current, "the aligned partition was replaced before configuration");
  PurgePartition(current, kPurgeDecommitEmptySpans | kPurgeDiscardUnusedPages);
  if (dense_buckets) {
    fresh->dense_buckets = 1;
    aligned->dense_buckets = 1;
  }
}

void RegisterMainPartitionForReclaim() {
  // Registers whichever partition is main at this moment, so a call made before
  // ConfigureProcessPartitions swaps it registers the old one.
  RegisterForReclaim(GetReclaimRegistry(), GetMainPartition());
}

uint32_t GetMainPartitionExtras() { return GetMainPartition()->extras_size; }

}  // namespace base::allocator

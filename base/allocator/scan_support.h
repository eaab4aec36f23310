// What a pointer scanner over a partition with a quarantine needs from the allocator: the
// partition behind its own containers, the registry of thread stack tops, the trampoline that
// spills the callee-saved registers before the current thread's stack is scanned, its worker
// thread's start, and the reporting of its phase timings.
#ifndef BRONTILE_BASE_ALLOCATOR_SCAN_SUPPORT_H_
#define BRONTILE_BASE_ALLOCATOR_SCAN_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/allocator/check.h"
#include "base/allocator/lock.h"
#include "base/allocator/partition.h"

namespace base::allocator {

// The partition of the scanner's containers and strings (default options, made on first use).
HeapPartition* ScannerMetadataPartition();
void* AllocScannerMetadata(size_t bytes);
void FreeScannerMetadata(void* object);

// A standard allocator over the scanner's partition; a size that overflows ends the process.
template <typename T>
struct ScannerAllocator {
  using value_type = T;
  ScannerAllocator() = default;
  template <typename U>
  ScannerAllocator(const ScannerAllocator<U>&) {}
  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
      AllocatorCrashWithValue("scanner container size overflows:", count);
    }
    return static_cast<T*>(AllocScannerMetadata(count * sizeof(T)));
  }
  void deallocate(T* object, size_t) { FreeScannerMetadata(object); }
  template <typename U>
  bool operator==(const ScannerAllocator<U>&) const { return true; }
};

using InternalString = std::basic_string<char, std::char_traits<char>, ScannerAllocator<char>>;

struct IdentityHash {
  size_t operator()(uint32_t value) const { return value; }
};

// Thread id to the top of its stack (the highest address a scan of it reaches).
struct StackTopRegistry {
  AllocatorLock lock;
  std::unordered_map<uint32_t, void*, IdentityHash, std::equal_to<uint32_t>,
                     ScannerAllocator<std::pair<const uint32_t, void*>>>
      tops;
  uint8_t flags = 0;
};
StackTopRegistry* GetStackTopRegistry();
// Registers the calling thread's stack top; a thread registered already keeps its first one.
void RegisterThreadStackTop(void* stack_top);
// Removes the calling thread's entry, when it has one.
void UnregisterThreadStackTop(StackTopRegistry* registry);
// The stack top of thread id, or null.
void* StackTopOf(StackTopRegistry* registry, uint32_t thread_id);
uint8_t StackTopRegistryFlags();
uint32_t CurrentThreadIdForScan();

// Pushes the frame pointer, the marker kSpillMarker and every other callee-saved register of the
// calling convention, calls visitor(first, second, stack position) and returns: the visitor finds
// every callee-saved register's value between that position and the thread's stack top.
using StackVisitor = void (*)(void* first, void* second, uintptr_t* position);
inline constexpr uintptr_t kSpillMarker = 0xCDCDCD;
extern "C" void SpillRegistersAndVisitStack(void* first, void* second, StackVisitor visitor);
// The calling thread's current stack position.
void* GetFrameAddress();

// The scanner's worker thread: its start record, taken over and destroyed by RunScanThread, which
// names the thread kScanThreadName and runs main(argument).
inline constexpr char kScanThreadName[] = "HeapScan";
struct ScanThreadStart {
  void (*main)(void* argument);
  void* argument;
};
void* RunScanThread(void* start_record);  // a pthread start routine; the record came from new

// Phase timings of one scan: per thread, four phases of {begin, end} in microseconds of one
// clock, a begin of 0 meaning that the phase was not recorded.
inline constexpr int kScanPhases = 4;
struct ScanPhaseRecord {
  uint32_t thread_id;
  struct {
    int64_t begin;
    int64_t end;
  } phases[kScanPhases];
};
// Durations saturate at these, which stand for infinite ones.
inline constexpr int64_t kInfiniteDuration = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinusInfiniteDuration = std::numeric_limits<int64_t>::min();
// total + value, saturating; an infinite value of the other sign than an infinite total ends the
// process.
int64_t AddSaturatingDuration(int64_t total, int64_t value);

class ScanPhaseReporter {
 public:
  virtual ~ScanPhaseReporter() = default;
  virtual void ReportTraceEvent(int phase, uint32_t thread_id, int64_t begin, int64_t end) = 0;
  virtual void ReportHistogram(std::string_view name, int64_t total) = 0;
};

struct ScanStatistics {
  bool has_prefix = false;  // without one no histogram is reported
  std::string prefix;
};

enum class ScanPhaseSet { kScanner, kMutator };
// The histogram of a phase: the prefix and the phase's suffix.
std::string ScanPhaseHistogramName(const ScanStatistics& statistics, ScanPhaseSet set, int phase);
// Reports a trace event per recorded phase of every record and, with a prefix, a histogram sample
// of every phase whose total is not 0.
void ReportScanPhaseStats(const ScanStatistics& statistics, ScanPhaseSet set,
                          ScanPhaseReporter* reporter, const ScanPhaseRecord* records,
                          size_t count);

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_SCAN_SUPPORT_H_

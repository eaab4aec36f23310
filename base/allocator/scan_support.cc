/*
 * Provides a pointer scanner with its own partition, stack tops per thread, a register spill and
 * phase timing reports. The partition is built on first use and also holds the stack-top registry
 * and its map nodes. The trampoline leaves first and second in their argument registers and passes
 * its stack pointer as the third argument. Afterwards it drops the spilled values without
 * reloading them, since the visitor must itself preserve those registers under the calling
 * convention.
 */
#include "base/allocator/scan_support.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace base::allocator {

// The trampoline (System V x86-64): rbp as the frame pointer, the marker, then rbx and r12-r15;
// the stack stays 16-byte aligned at the call.
#if defined(__x86_64__)
asm(R"(
  .text
  .globl SpillRegistersAndVisitStack
  .type SpillRegistersAndVisitStack, @function
SpillRegistersAndVisitStack:
  .cfi_startproc
  push %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  mov %rsp, %rbp
  .cfi_def_cfa_register %rbp
  push $0xCDCDCD
  push %rbx
  push %r12
  push %r13
  push %r14
  push %r15
  mov %rdx, %rax
  mov %rsp, %rdx
  call *%rax
  add $48, %rsp
  pop %rbp
  .cfi_def_cfa %rsp, 8
  ret
  .cfi_endproc
  .size SpillRegistersAndVisitStack, .-SpillRegistersAndVisitStack
)");
#else
#error "the register-spilling trampoline is written for x86-64"
#endif

namespace {

// Raw storage, so no destructor runs at exit and the partition outlives static objects that may
// still free into it.
alignas(HeapPartition) unsigned char g_metadata_storage[sizeof(HeapPartition)];

}  // namespace

HeapPartition* ScannerMetadataPartition() {
  static HeapPartition* partition = [] {
    auto* p = reinterpret_cast<HeapPartition*>(g_metadata_storage);
    ConstructPartition(p, PartitionOptions{});
    return p;
  }();
  return partition;
}

void* AllocScannerMetadata(size_t bytes) {
  void* object = AllocFromPartition(ScannerMetadataPartition(), bytes, kAllocFlagAligned, nullptr);
  if (!object) AllocatorCrashWithValue("out of memory for scanner metadata, bytes:", bytes);
  return object;
}

void FreeScannerMetadata(void* object) { FreeToPartition(ScannerMetadataPartition(), object); }

StackTopRegistry* GetStackTopRegistry() {
  static StackTopRegistry* registry = new (AllocScannerMetadata(sizeof(StackTopRegistry)))
      StackTopRegistry();
  return registry;
}

uint32_t CurrentThreadIdForScan() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void RegisterThreadStackTop(void* stack_top) {
  StackTopRegistry* registry = GetStackTopRegistry();
  const uint32_t id = CurrentThreadIdForScan();
  ScopedAllocatorLock hold(registry->lock);
  // emplace keeps an existing entry. The kernel reuses thread ids, so a thread must unregister
  // before it exits, or a later thread with its id would be left with the old stack top.
  registry->tops.emplace(id, stack_top);
}

void UnregisterThreadStackTop(StackTopRegistry* registry) {
  const uint32_t id = CurrentThreadIdForScan();
  ScopedAllocatorLock hold(registry->lock);
  registry->tops.erase(id);
}

void* StackTopOf(StackTopRegistry* registry, uint32_t thread_id) {
  ScopedAllocatorLock hold(registry->lock);
  auto it = registry->tops.find(thread_id);
  return it == registry->tops.end() ? nullptr : it->second;
}

uint8_t StackTopRegistryFlags() { return GetStackTopRegistry()->flags; }

// Must not be inlined: its own frame lies below the caller's, so a scan from here upward covers
// the caller's locals too.
__attribute__((noinline)) void* GetFrameAddress() { return __builtin_frame_address(0); }

void* RunScanThread(void* start_record) {
  std::unique_ptr<ScanThreadStart> start(static_cast<ScanThreadStart*>(start_record));
  pthread_setname_np(pthread_self(), kScanThreadName);
  start->main(start->argument);
  return nullptr;
}

int64_t AddSaturatingDuration(int64_t total, int64_t value) {
  const bool total_infinite = total == kInfiniteDuration || total == kMinusInfiniteDuration;
  const bool value_infinite = value == kInfiniteDuration || value == kMinusInfiniteDuration;
  // Infinities are settled before the addition, since adding a finite value to one could turn it
  // finite again.
  if (value_infinite) {
    ALLOC_CHECK(!total_infinite || total == value, "adding infinite durations of opposite signs");
    return value;
  }
  if (total_infinite) return total;
  int64_t sum;
  // Overflow needs two values of the same sign, so the sign of value picks the limit: a total 5
  // below the maximum plus 10 becomes kInfiniteDuration.
  if (__builtin_add_overflow(total, value, &sum)) {
    return value > 0 ? kInfiniteDuration : kMinusInfiniteDuration;
  }
  return sum;
}

// phase indexes the tables unchecked and must be 0 to 3. Its meaning depends on set: with the
// prefix Heap, phase 1 gives Heap.Scanner.Scan or Heap.Mutator.ScanStack.
std::string ScanPhaseHistogramName(const ScanStatistics& statistics, ScanPhaseSet set, int phase) {
  static const char* const kScannerPhases[kScanPhases] = {".Clear", ".Scan", ".Sweep", ".Total"};
  static const char* const kMutatorPhases[kScanPhases] = {".Clear", ".ScanStack", ".Scan",
                                                          ".Total"};
  const char* const* names = set == ScanPhaseSet::kScanner ? kScannerPhases : kMutatorPhases;
  return statistics.prefix + (set == ScanPhaseSet::kScanner ? ".Scanner" : ".Mutator") +
         names[phase];
}

void ReportScanPhaseStats(const ScanStatistics& statistics, ScanPhaseSet set,
                          ScanPhaseReporter* reporter, const ScanPhaseRecord* records,
                          size_t count) {
  int64_t totals[kScanPhases] = {};
  for (size_t r = 0; r < count; ++r) {
    for (int phase = 0; phase < kScanPhases; ++phase) {
      const auto& times = records[r].phases[phase];
      if (times.begin == 0) continue;
      reporter->ReportTraceEvent(phase, records[r].thread_id, times.begin, times.end);
      int64_t duration;
      if (__builtin_sub_overflow(times.end, times.begin, &duration)) {
        duration = times.end > times.begin ? kInfiniteDuration : kMinusInfiniteDuration;
      }
      // Sums the phase over all records, so overlapping work counts more than once: 100 to 250 on
      // one thread and 200 to 250 on another give 200.
      totals[phase] = AddSaturatingDuration(totals[phase], duration);
    }
  }
  if (!statistics.has_prefix) return;
  for (int phase = 0; phase < kScanPhases; ++phase) {
    if (totals[phase] == 0) continue;
    // The name is a temporary that ends with this statement, so a reporter must copy it to keep
    // it.
    reporter->ReportHistogram(ScanPhaseHistogramName(statistics, set, phase), totals[phase]);
  }
}

}  // namespace base::allocator

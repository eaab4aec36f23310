// Giving the allocator's free memory back to the system once start-up is over. The executable keeps
// up to 64 MiB of free heap (see startup/main.cc: large page messages reuse it instead of mapping
// fresh memory each time), so what start-up alone needed (files read whole, sources and caches
// copied, the prepared heap's copy) would otherwise stay resident for the life of the process.
#ifndef BRONTILE_RUNTIME_COMMON_HEAP_TRIM_H_
#define BRONTILE_RUNTIME_COMMON_HEAP_TRIM_H_

namespace runtime {

// Hands the free pages of every allocator arena back to the system now.
void TrimFreeHeap();

// Once per process: a task on the current thread's runner that trims the free heap when start-up
// has settled, a second from now. Later calls do nothing.
void ScheduleStartupHeapTrim();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_HEAP_TRIM_H_

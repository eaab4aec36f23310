// Giving memory that only start-up needed back to the system once start-up is over. The executable
// keeps up to 64 MiB of free heap (see startup/main.cc: large page messages reuse it instead of
// mapping fresh memory each time), so what start-up alone needed (files read whole, sources and
// caches copied, the prepared heap's copy) would otherwise stay resident for the life of the
// process. The script engine's heap likewise keeps what start-up left: the new space grown by the
// start's allocations, objects of the start-up heap that nothing reaches, and pages freed but kept
// for reuse; its own memory reducer would look at them only many seconds later.
#ifndef BRONTILE_RUNTIME_COMMON_HEAP_TRIM_H_
#define BRONTILE_RUNTIME_COMMON_HEAP_TRIM_H_

namespace runtime {

// Hands the free pages of every allocator arena back to the system now.
void TrimFreeHeap();

// Collects the garbage of the isolate this thread has entered as the engine does for low memory
// (full collections, the new space shrunk, free pages handed back) and once more for critical
// memory pressure, which hands back the pages the first left resident, when there is one, then
// trims the free heap. Blocking collections: a few milliseconds each on a small heap.
void ReleaseStartupMemory();

enum class StartupRelease {
  kFreeHeap,  // TrimFreeHeap
  // ReleaseStartupMemory once the thread is at rest: it ran for at most a twentieth of half a
  // second. A thread that is busy (a page still loading, bodies streaming through it) is looked
  // at again each half second; after half a minute of work its heap is only trimmed, and its
  // garbage left to the engine, as a collection that blocks it would hold up what it is doing.
  kScriptGarbageAtRestAndFreeHeap,
};

// Once per process and kind of release: a task on the current thread's runner that releases
// start-up's memory when start-up has settled, a second from now. Later calls do nothing.
void ScheduleStartupHeapTrim(StartupRelease release);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_HEAP_TRIM_H_

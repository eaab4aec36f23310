// The pointer scanner's supports: the register-spilling trampoline seen from a stack visitor,
// the stack-top registry from real threads, the worker thread's start, and the phase reports.
#include "base/allocator/scan_support.h"

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base::allocator {
namespace {

// Helpers that load a value into exactly one callee-saved register (the value exists nowhere
// else: it is made from two immediates inside the helper) and call the trampoline.
constexpr uint64_t kHidden = 0x5eed5eed12345678;
// The push saves the caller's register, as the calling convention demands, and also brings the
// stack to the 16-byte alignment needed at the call. The or's immediate is sign-extended, but its
// top bit is clear, so the upper half loaded before it survives. The three arguments stay in their
// registers and pass straight through to the trampoline. The declaration has C linkage to match
// the assembly label.
#define SPILL_HELPER(reg)                                                   \
  asm(".text\n"                                                             \
      ".globl SpillWithValueIn_" #reg "\n"                                  \
      "SpillWithValueIn_" #reg ":\n"                                        \
      "  push %" #reg "\n"                                                  \
      "  movabs $0x5eed5eed00000000, %" #reg "\n"                           \
      "  or $0x12345678, %" #reg "\n"                                       \
      "  call SpillRegistersAndVisitStack\n"                                \
      "  pop %" #reg "\n"                                                   \
      "  ret\n");                                                           \
  extern "C" void SpillWithValueIn_##reg(void* first, void* second, StackVisitor visitor)

// The labels are global symbols, so a register may be instantiated once in the program.
SPILL_HELPER(rbx);
SPILL_HELPER(r12);
SPILL_HELPER(r13);
SPILL_HELPER(r14);
SPILL_HELPER(r15);

// What a stack walk found. The walk stops before stack_top, and the flags start out false for
// every new Scan.
struct Scan {
  uintptr_t* stack_top;
  bool found_value = false;
  bool found_marker = false;
  bool position_below_marker = false;
};

// Walks word by word from the position it is given up to the scan's top. The value 0x2222 shows
// that the second argument arrives unchanged.
void Visit(void* first, void* second, uintptr_t* position) {
  auto* scan = static_cast<Scan*>(first);
  EXPECT_EQ(second, reinterpret_cast<void*>(0x2222));
  for (uintptr_t* word = position; word < scan->stack_top; ++word) {
    if (*word == kHidden) scan->found_value = true;
    // The lowest marker decides, and it must lie above the starting position. The position itself
    // is thus not the marker's word, and words spilled below the marker fall within the walk.
    if (*word == kSpillMarker && !scan->found_marker) {
      scan->found_marker = true;
      scan->position_below_marker = word > position;
    }
  }
}

TEST(ScanSupportTest, AValueOnlyInACalleeSavedRegisterReachesTheVisitor) {
  struct Case {
    const char* reg;
    void (*helper)(void*, void*, StackVisitor);
  } cases[] = {{"rbx", SpillWithValueIn_rbx},
               {"r12", SpillWithValueIn_r12},
               {"r13", SpillWithValueIn_r13},
               {"r14", SpillWithValueIn_r14},
               {"r15", SpillWithValueIn_r15}};
  // The scan's upper end: a frame of this test, above the helpers' frames.
  uintptr_t* top = static_cast<uintptr_t*>(GetFrameAddress());
  for (const Case& c : cases) {
    Scan scan{top};
    c.helper(&scan, reinterpret_cast<void*>(0x2222), Visit);
    EXPECT_TRUE(scan.found_value) << c.reg;
    EXPECT_TRUE(scan.found_marker) << c.reg;
    EXPECT_TRUE(scan.position_below_marker) << c.reg;
  }
  // Without a helper the value is nowhere in the range.
  Scan plain{top};
  // Same range, but no register was loaded. Finding the value here would mean that the hits above
  // could come from something other than the spilled register.
  SpillRegistersAndVisitStack(&plain, reinterpret_cast<void*>(0x2222), Visit);
  EXPECT_FALSE(plain.found_value);
  EXPECT_TRUE(plain.found_marker);
}

TEST(ScanSupportTest, StackTopsOfRealThreads) {
  StackTopRegistry* registry = GetStackTopRegistry();
  uint32_t id = 0;
  std::thread thread([&] {
    id = CurrentThreadIdForScan();
    int first, second;
    // Removing a thread that has no entry must be harmless.
    UnregisterThreadStackTop(registry);  // never registered: nothing changes
    // The two locals serve merely as distinct addresses on this thread's stack; their values are
    // not read.
    RegisterThreadStackTop(&first);
    RegisterThreadStackTop(&second);  // the first one stays
    EXPECT_EQ(StackTopOf(registry, id), &first);
    UnregisterThreadStackTop(registry);
    EXPECT_EQ(StackTopOf(registry, id), nullptr);
    // Once the entry is gone, a new address is accepted, unlike the second registration above.
    RegisterThreadStackTop(&second);
    EXPECT_EQ(StackTopOf(registry, id), &second);
  });
  thread.join();
  // The main thread did not register in this test, so a lookup under its id gives null.
  EXPECT_EQ(StackTopOf(registry, CurrentThreadIdForScan()), nullptr);
  EXPECT_EQ(StackTopRegistryFlags(), 0);
  // The registry's map lives in the scanner's partition.
  EXPECT_EQ(PartitionOfObject(registry), ScannerMetadataPartition());
  // A short string would keep its characters inside the object, here on the stack, and there would
  // be no allocation whose partition could be asked for.
  InternalString name("a string longer than the short form's twenty-two characters");
  EXPECT_EQ(PartitionOfObject(name.data()), ScannerMetadataPartition());
}

TEST(ScanSupportTest, TheWorkerThreadIsNamedAndItsStartRecordFreed) {
  struct Seen {
    // Linux limits a thread's name to 16 bytes with the terminating zero.
    char name[16] = {};
    void* argument = nullptr;
  } seen;
  int argument = 0;
  pthread_t thread;
  auto* start = new ScanThreadStart{[](void* arg) {
                                      auto* pair = static_cast<std::pair<Seen*, int*>*>(arg);
                                      // The name has to be read by the thread itself while it
                                      // runs, since it is gone after the join.
                                      pthread_getname_np(pthread_self(), pair->first->name,
                                                         sizeof(pair->first->name));
                                      pair->first->argument = pair->second;
                                    },
                                    nullptr};
  // The pair lives on this test's stack and the thread uses it through a pointer. The join below
  // keeps it alive long enough.
  std::pair<Seen*, int*> pair{&seen, &argument};
  start->argument = &pair;
  // A failed creation must stop the test, because joining a thread handle that was not set is
  // undefined.
  ASSERT_EQ(pthread_create(&thread, nullptr, RunScanThread, start), 0);
  pthread_join(thread, nullptr);
  EXPECT_STREQ(seen.name, kScanThreadName);
  EXPECT_EQ(seen.argument, &argument);
}

struct Recorded : ScanPhaseReporter {
  std::vector<std::vector<int64_t>> events;
  std::vector<std::pair<std::string, int64_t>> histograms;
  void ReportTraceEvent(int phase, uint32_t thread_id, int64_t begin, int64_t end) override {
    events.push_back({phase, thread_id, begin, end});
  }
  void ReportHistogram(std::string_view name, int64_t total) override {
    // The view does not own its characters, so the name is copied for the comparison after the
    // call.
    histograms.emplace_back(std::string(name), total);
  }
};

TEST(ScanSupportTest, PhaseReportsSkipUnrecordedPhasesAndEmptyTotals) {
  // Each record is a thread id followed by four begin and end pairs. A begin of 0 marks a phase
  // that was not recorded, whatever its end says, so {0, 99} is skipped. {20, 20} was recorded and
  // took no time: it yields an event but no histogram.
  ScanPhaseRecord records[2] = {
      {7, {{10, 15}, {0, 99}, {20, 20}, {1, 31}}},
      {8, {{100, 102}, {0, 0}, {0, 5}, {1, 2}}},
  };
  ScanStatistics with_prefix{true, "Heap.Scan"};
  Recorded recorded;
  ReportScanPhaseStats(with_prefix, ScanPhaseSet::kScanner, &recorded, records, 2);
  // Events come record by record, in phase order. The histograms add up the records instead: phase
  // 0 gives 5 + 2 = 7 and phase 3 gives 30 + 1 = 31, while phase 2 totals 0 and is left out.
  std::vector<std::vector<int64_t>> events = {
      {0, 7, 10, 15}, {2, 7, 20, 20}, {3, 7, 1, 31}, {0, 8, 100, 102}, {3, 8, 1, 2}};
  EXPECT_EQ(recorded.events, events);
  std::vector<std::pair<std::string, int64_t>> histograms = {{"Heap.Scan.Scanner.Clear", 7},
                                                             {"Heap.Scan.Scanner.Total", 31}};
  EXPECT_EQ(recorded.histograms, histograms);

  Recorded mutator;
  ReportScanPhaseStats(with_prefix, ScanPhaseSet::kMutator, &mutator, records, 1);
  // The phase set supplies the middle part of the name.
  EXPECT_EQ(mutator.histograms.front().first, "Heap.Scan.Mutator.Clear");

  Recorded unnamed;
  // Default statistics turn off the histograms, while the five events are still reported.
  ReportScanPhaseStats(ScanStatistics{}, ScanPhaseSet::kScanner, &unnamed, records, 2);
  EXPECT_EQ(unnamed.events.size(), 5u);
  EXPECT_TRUE(unnamed.histograms.empty());
}

TEST(ScanSupportTest, DurationsSaturate) {
  // Finite sums clamp at the two infinities, and an infinity stays what it is: adding -100 to the
  // positive one changes nothing. Opposite infinities have no meaningful sum and end the process.
  struct Case {
    int64_t total, value, sum;
  } cases[] = {
      {5, 7, 12},
      {kInfiniteDuration - 1, 5, kInfiniteDuration},
      {kMinusInfiniteDuration + 1, -5, kMinusInfiniteDuration},
      {kInfiniteDuration, -100, kInfiniteDuration},
      {3, kMinusInfiniteDuration, kMinusInfiniteDuration},
      {kInfiniteDuration, kInfiniteDuration, kInfiniteDuration},
  };
  for (const Case& c : cases) EXPECT_EQ(AddSaturatingDuration(c.total, c.value), c.sum);
  EXPECT_DEATH(AddSaturatingDuration(kInfiniteDuration, kMinusInfiniteDuration),
               "infinite durations of opposite signs");
}

}  // namespace
}  // namespace base::allocator

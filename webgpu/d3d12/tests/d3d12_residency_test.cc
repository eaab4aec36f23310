// Residency of memory heaps under a budget (least recently used first, locked heaps kept), and the
// debug layer's stored messages as error details.
#include "webgpu/d3d12/d3d12_residency.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace webgpu {
namespace {

// The segment budgets and the calls the manager makes; usage is what the segment's list holds.
class BudgetDevice : public D3D12ResidencyDevice {
 public:
  // Usage is read back from the manager's own segment, so budget decisions follow what the manager
  // has listed. The manager pointer must be set before the first call.
  void QuerySegment(uint32_t segment, uint64_t& budget, uint64_t& usage) override {
    budget = budgets[segment];
    usage = manager->segment(segment).resident_bytes;
  }
  // Records names in call order and succeeds, so a test can compare both which heaps were passed
  // and their order.
  HResult MakeResident(uint32_t count, D3D12Pageable const* pageables) override {
    for (uint32_t i = 0; i < count; ++i) made_resident.push_back(Name(pageables[i]));
    return 0;
  }
  // The names are recorded before the result is returned, so a refused eviction shows up in the
  // list too.
  HResult Evict(uint32_t count, D3D12Pageable const* pageables) override {
    for (uint32_t i = 0; i < count; ++i) evicted.push_back(Name(pageables[i]));
    return evict_result;
  }
  // In these tests a pageable is a pointer to a C string, the heap's name. Nothing dereferences it
  // as a D3D12 object.
  static std::string Name(D3D12Pageable pageable) { return static_cast<const char*>(pageable); }

  D3D12ResidencyManager* manager = nullptr;
  // Large enough for the heaps that each test first makes resident; tests lower the local budget
  // afterwards.
  std::map<uint32_t, uint64_t> budgets{{kD3D12SegmentLocal, 1000}, {kD3D12SegmentNonLocal, 1000}};
  std::vector<std::string> made_resident;
  std::vector<std::string> evicted;
  HResult evict_result = 0;
};

// The name doubles as the heap's identity: entries with the same name in one case mean the same
// heap.
struct Heap {
  const char* name;
  uint32_t segment;
  uint64_t size;
  uint32_t locks;
};

// Lists the names from least to most recently used, the order in which eviction goes through them.
std::vector<std::string> Order(const D3D12MemorySegment& segment) {
  std::vector<std::string> names;
  for (D3D12MemoryHeap* heap : segment.Heaps()) names.push_back(BudgetDevice::Name(heap->pageable));
  return names;
}

struct BudgetCase {
  const char* name;
  // Made resident in this order, one submission each (serials 1, 2, ...), under a large budget.
  std::vector<Heap> resident;
  // Then the local budget, and one submission using these heaps (by name; new names are new heaps).
  uint64_t budget;
  std::vector<Heap> used;
  std::vector<std::string> evicted;
  std::vector<std::string> made_resident;  // by the last submission
  std::vector<std::string> local_order;    // oldest first, afterwards
};

class ResidencyBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ResidencyBudgetTest, EvictsTheOldestUnlockedHeapsUntilTheNewOnesFit) {
  const BudgetCase& c = GetParam();
  BudgetDevice device;
  // The manager takes the device and the device needs the manager for its usage figures, so the
  // pointer is set once both exist.
  D3D12ResidencyManager manager(device, true);
  device.manager = &manager;
  // A map keeps its elements in place as it grows, so the heap pointers already given to the
  // manager stay valid when new names are added.
  std::map<std::string, D3D12MemoryHeap> heaps;
  // Finds or creates a heap by name. Segment and size are taken at the first mention; for a known
  // name the later entry's values are ignored.
  auto heap = [&](const Heap& h) {
    auto [it, made] = heaps.try_emplace(h.name);
    if (made) {
      it->second.segment = h.segment;
      it->second.size = h.size;
      it->second.pageable = const_cast<char*>(h.name);
    }
    return &it->second;
  };
  uint64_t serial = 1;
  for (const Heap& h : c.resident) {
    D3D12MemoryHeap* one = heap(h);
    // One call per heap with a rising serial gives a definite age order. After the loop, serial is
    // one past the last used and marks the submission under test.
    ASSERT_EQ(MakeHeapsResident(manager, &one, 1, serial++), nullptr);
  }
  // Locks are taken once resident (a mapped heap, say).
  for (const Heap& h : c.resident) heap(h)->lock_count = h.locks;
  device.budgets[kD3D12SegmentLocal] = c.budget;
  // Drops the names from the setup. The evicted list is not cleared, so an unexpected eviction
  // during the setup would fail the comparison below.
  device.made_resident.clear();
  std::vector<D3D12MemoryHeap*> used;
  for (const Heap& h : c.used) used.push_back(heap(h));
  ASSERT_EQ(MakeHeapsResident(manager, used.data(), used.size(), serial), nullptr);
  EXPECT_EQ(device.evicted, c.evicted);
  EXPECT_EQ(device.made_resident, c.made_resident);
  EXPECT_EQ(Order(manager.segment(kD3D12SegmentLocal)), c.local_order);
  for (D3D12MemoryHeap* h : used) {
    // Locked heaps are left out, since using one does not move it in the list.
    if (h->lock_count == 0) {
      EXPECT_EQ(h->last_use_serial, serial) << BudgetDevice::Name(h->pageable);
    }
  }
}

constexpr uint32_t L = kD3D12SegmentLocal;
constexpr uint32_t N = kD3D12SegmentNonLocal;

// Bytes over budget are resident plus new minus budget, where a heap already resident adds
// nothing. In use_refreshes that is 300 + 100 - 350 = 50; a has just been used, so b is the oldest
// and goes. In all_locked, 200 + 100 - 150 = 150 are over, yet c is still made resident. In
// segments_apart, 500 + 400 = 900 fits the non-local 1000, so only a leaves. Case names become
// test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Budgets, ResidencyBudgetTest,
    ::testing::Values(
        BudgetCase{"fits", {{"a", L, 100, 0}, {"b", L, 100, 0}}, 1000, {{"c", L, 100, 0}}, {}, {"c"}, {"a", "b", "c"}},
        // 300 resident + 100 new against 350: 50 over, the oldest goes.
        BudgetCase{"oldest_first",
                   {{"a", L, 100, 0}, {"b", L, 100, 0}, {"c", L, 100, 0}},
                   350,
                   {{"d", L, 100, 0}},
                   {"a"},
                   {"d"},
                   {"b", "c", "d"}},
        // 150 over: two heaps go, in least-recently-used order.
        BudgetCase{"until_under_budget",
                   {{"a", L, 100, 0}, {"b", L, 100, 0}, {"c", L, 100, 0}},
                   250,
                   {{"d", L, 100, 0}},
                   {"a", "b"},
                   {"d"},
                   {"c", "d"}},
        // Using a resident heap moves it to the recently used end; it is not made resident again.
        BudgetCase{"use_refreshes",
                   {{"a", L, 100, 0}, {"b", L, 100, 0}, {"c", L, 100, 0}},
                   350,
                   {{"a", L, 100, 0}, {"d", L, 100, 0}},
                   {"b"},
                   {"d"},
                   {"c", "a", "d"}},
        // A locked heap is neither evicted nor moved, even when it is the oldest or used again.
        BudgetCase{"locked_stays",
                   {{"a", L, 100, 1}, {"b", L, 100, 0}, {"c", L, 100, 0}},
                   350,
                   {{"a", L, 100, 1}, {"d", L, 100, 0}},
                   {"b"},
                   {"d"},
                   {"a", "c", "d"}},
        // Nothing evictable left: what could go went; the rest is the runtime's business.
        BudgetCase{"all_locked",
                   {{"a", L, 100, 1}, {"b", L, 100, 1}},
                   150,
                   {{"c", L, 100, 0}},
                   {},
                   {"c"},
                   {"a", "b", "c"}},
        // The non-local segment has its own list and budget.
        BudgetCase{"segments_apart",
                   {{"a", L, 100, 0}, {"n", N, 500, 0}},
                   150,
                   {{"b", L, 100, 0}, {"m", N, 400, 0}},
                   {"a"},
                   {"b", "m"},
                   {"b"}}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

TEST(ResidencyTest, DisabledManagerOrNoHeapsDoNothing) {
  BudgetDevice device;
  D3D12ResidencyManager disabled(device, false);
  device.manager = &disabled;
  D3D12MemoryHeap heap;
  heap.size = 10;
  heap.pageable = const_cast<char*>("a");
  D3D12MemoryHeap* one = &heap;
  // A disabled manager reports success without calling the device or listing the heap.
  ASSERT_EQ(MakeHeapsResident(disabled, &one, 1, 1), nullptr);
  EXPECT_TRUE(device.made_resident.empty());
  EXPECT_FALSE(heap.in_list);
}

TEST(ResidencyTest, FailedEvictionIsReturnedWithItsCheck) {
  BudgetDevice device;
  D3D12ResidencyManager manager(device, true);
  device.manager = &manager;
  D3D12MemoryHeap a, b;
  // The segment is left at its default, which has to be the local one, as only that budget is
  // lowered below.
  a.size = b.size = 100;
  a.pageable = const_cast<char*>("a");
  b.pageable = const_cast<char*>("b");
  D3D12MemoryHeap* pa = &a;
  ASSERT_EQ(MakeHeapsResident(manager, &pa, 1, 1), nullptr);
  // With a resident, b makes 200 bytes against 150, so a has to be evicted, and the device
  // refuses.
  device.budgets[L] = 150;
  device.evict_result = kEOutOfMemory;
  device.made_resident.clear();
  D3D12MemoryHeap* pb = &b;
  GpuErrorPtr error = MakeHeapsResident(manager, &pb, 1, 2);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->message.find(kEvictContext), std::string::npos) << error->message;
  std::vector<int32_t> lines;
  for (const auto& entry : error->backtrace) lines.push_back(entry.line);
  // The backtrace runs from the innermost check outwards, one entry for each level the error
  // passes through.
  EXPECT_EQ(lines, (std::vector<int32_t>{kCheckHResult, kCheckEvictUntilUnderBudget, kCheckMakeResident,
                                         kCheckMakeHeapsResident}));
  EXPECT_TRUE(device.made_resident.empty()) << "nothing is made resident after a failed eviction";
}

TEST(ResidencyTest, EvictionReportsTheBytesFreed) {
  BudgetDevice device;
  D3D12ResidencyManager manager(device, true);
  device.manager = &manager;
  D3D12MemoryHeap heaps[3];
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    // Sizes 64, 128 and 256, together 448 bytes, which fit the default budget of 1000.
    heaps[i].size = 64 << i;
    heaps[i].pageable = const_cast<char*>(names[i]);
    D3D12MemoryHeap* one = &heaps[i];
    ASSERT_EQ(MakeHeapsResident(manager, &one, 1, i + 1), nullptr);
  }
  device.budgets[L] = 448;  // exactly what is resident
  uint64_t evicted = 0;
  // Asking for 0 more bytes with usage equal to the budget: being at the limit is not being over
  // it.
  ASSERT_EQ(EvictUntilUnderBudget(manager, 0, L, evicted), nullptr);
  EXPECT_EQ(evicted, 0u) << "a budget reached but not passed";
  // Now 448 + 100 - 448 = 100 bytes are over. Evicting a frees 64, which is too little, so b goes
  // as well. Whole heaps are evicted, so the reported total can exceed the need.
  ASSERT_EQ(EvictUntilUnderBudget(manager, 100, L, evicted), nullptr);
  EXPECT_EQ(evicted, 64u + 128u) << "100 bytes over takes a (64) and b (128)";
  EXPECT_EQ(device.evicted, (std::vector<std::string>{"a", "b"}));
}

// ---- Debug-layer messages

class StoredMessages : public D3D12InfoQueueSource {
 public:
  uint64_t GetNumStoredMessages() override { return messages.size(); }
  HResult GetMessageLength(uint64_t index, size_t& length) override {
    if (index == unreadable) return kEFail;
    // The extra byte is for the terminating zero, which the length of a stored message includes.
    length = messages[index].description.size() + 1;
    return 0;
  }
  HResult GetMessage(uint64_t index, size_t length, D3D12InfoMessage& out) override {
    out = messages[index];
    return 0;
  }
  void ClearStoredMessages() override {
    messages.clear();
    ++clears;
  }
  std::vector<D3D12InfoMessage> messages;
  // The largest 64-bit value matches no real index, so by default each message can be read.
  uint64_t unreadable = ~uint64_t{0};
  int clears = 0;
};

TEST(InfoQueueTest, FirstFiveMessagesThenTheCountOfTheRest) {
  StoredMessages queue;
  for (uint32_t i = 0; i < 10; ++i) queue.messages.push_back({0, 0, 100 + i, "message " + std::to_string(i)});
  // The refused message keeps its place as an error line and counts towards the first five, so
  // message 4 is still the last one shown.
  queue.unreadable = 2;
  GpuErrorRecord error;
  AppendInfoQueueMessages(queue, queue.GetNumStoredMessages(), error);
  ASSERT_EQ(error.details.size(), 6u);
  EXPECT_EQ(error.details[0], "message 0 (100)");
  EXPECT_EQ(error.details[2], std::string(kInfoMessageUnreadable) + std::to_string(kEFail));
  EXPECT_EQ(error.details[4], "message 4 (104)");
  // Ten stored less the five handled leaves 5.
  EXPECT_EQ(error.details[5], "5 further messages.");
  // One clear for the whole batch, after the messages have been read; clearing earlier would lose
  // them.
  EXPECT_EQ(queue.clears, 1);
  EXPECT_TRUE(queue.messages.empty());
}

TEST(InfoQueueTest, NoMessagesStillClearsTheQueue) {
  StoredMessages queue;
  GpuErrorRecord error;
  // A count of 0 adds no detail, not even a line for the rest, but the clear still happens.
  AppendInfoQueueMessages(queue, 0, error);
  EXPECT_TRUE(error.details.empty());
  EXPECT_EQ(queue.clears, 1);
}

}  // namespace
}  // namespace webgpu

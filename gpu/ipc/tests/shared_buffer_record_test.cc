/*
 * Checks the shared buffer record through counters kept inside the mapping, byte lookups near its
 * end, and the references that keep it alive. MakeRecord builds a region, wraps it with its
 * mapping in one object, and turns that object into a record, each step taking over what the last
 * one made. Counter state lives in the shared bytes, so a cell made over a second mapping of the
 * same memfd sees it, which the forked child relies on. The reference count lives in the record
 * and decides when the mapping is destroyed.
 */
#include "gpu/ipc/shared_buffer_record.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace gpu::ipc {
namespace {

// A record over a fresh memfd region of `size` bytes.
std::unique_ptr<SharedBufferRecord> MakeRecord(uint64_t size, SharedMemoryRegion* duplicate) {
  RegionAndMapping pair;
  MapWholeRegion(&pair, SharedMemoryRegion::Create(size));
  if (!pair.mapping) return nullptr;
  // Duplicate before the moves below, which empty pair.region.
  if (duplicate != nullptr) *duplicate = pair.region.Duplicate();
  auto object = CreateSharedRegionMapping(std::move(pair.region), std::move(pair.mapping));
  return CreateSharedBufferRecord(&object);
}

TEST(SharedBufferRecordTest, CounterCellPlacement) {
  auto record = MakeRecord(12, nullptr);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->size, 12);
  struct Case {
    uint32_t offset;
    bool placeable;
  };
  // A cell takes 4 bytes at a 4-byte boundary: offset 8 ends exactly at 12, while 2 and 6 are
  // misaligned. 0xfffffffc is aligned, but adding 4 wraps to 0 in 32 bits, so a wrapping bounds
  // check would accept it.
  const Case cases[] = {{0, true}, {2, false}, {6, false}, {8, true}, {12, false},
                        {0xfffffffc, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CanPlaceCounterCell(record.get(), c.offset), c.placeable) << c.offset;
  }
  EXPECT_FALSE(CanPlaceCounterCell(nullptr, 0));
}

TEST(SharedBufferRecordTest, CounterCellProtocol) {
  auto record = MakeRecord(12, nullptr);
  ASSERT_NE(record, nullptr);
  SharedCounterCell cell;
  // Arming sets the counter to 2; the word 5 is kept in the cell itself, apart from the count. One
  // acquire makes 3, so three releases are needed to reach 0.
  InitCounterCell(&cell, record.get(), 8, 5);
  EXPECT_EQ(cell.word, 5u);
  EXPECT_EQ(CounterValue(cell), 2);
  EXPECT_TRUE(TryAcquireCounter(cell));
  EXPECT_EQ(CounterValue(cell), 3);
  ReleaseCounter(cell);
  ReleaseCounter(cell);
  ReleaseCounter(cell);
  EXPECT_TRUE(CounterIsZero(cell));
  // A cell that reached 0 is never revived.
  EXPECT_FALSE(TryAcquireCounter(cell));
  EXPECT_EQ(CounterValue(cell), 0);

  SharedCounterCell other;
  MakeCounterCell(&other, record.get(), 4, 0);
  std::memset(record->data + 4, 0x11, 4);
  EXPECT_FALSE(CounterIsZero(other));  // made, not armed
  ClearCounter(other);
  EXPECT_TRUE(CounterIsZero(other));
}

TEST(SharedBufferRecordTest, CounterCellsAcrossAForkedChild) {
  SharedMemoryRegion duplicate;
  auto record = MakeRecord(12, &duplicate);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(duplicate.is_valid());
  SharedCounterCell live;
  InitCounterCell(&live, record.get(), 8, 0);
  SharedCounterCell dead;
  InitCounterCell(&dead, record.get(), 0, 0);
  ClearCounter(dead);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through distinct exit codes, since a gtest failure recorded here would stay
  // in the child's copy of memory. _exit also skips the exit handlers and stdio buffers inherited
  // from the parent.
  if (child == 0) {
    // The child maps the memfd once more and works on its own mapping.
    RegionAndMapping pair;
    MapWholeRegion(&pair, std::move(duplicate));
    if (!pair.mapping) _exit(10);
    auto object = CreateSharedRegionMapping(std::move(pair.region), std::move(pair.mapping));
    auto mine = CreateSharedBufferRecord(&object);
    if (mine->data == record->data) _exit(11);
    SharedCounterCell cell;
    // Made rather than initialised: InitCounterCell would write 2 over the state the parent left
    // in the shared bytes.
    MakeCounterCell(&cell, mine.get(), 8, 0);
    SharedCounterCell zero;
    MakeCounterCell(&zero, mine.get(), 0, 0);
    if (!TryAcquireCounter(cell)) _exit(12);   // 2 -> 3
    if (!TryAcquireCounter(cell)) _exit(13);   // 3 -> 4
    ReleaseCounter(cell);                      // 4 -> 3
    if (TryAcquireCounter(zero)) _exit(14);    // 0 stays 0
    _exit(CounterValue(cell) == 3 ? 0 : 15);
  }
  int status = 0;
  // Waiting also orders the reads below after the child's last write. The live counter then holds
  // 2 + 2 - 1 = 3.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CounterValue(live), 3);
  EXPECT_TRUE(CounterIsZero(dead));
  EXPECT_FALSE(TryAcquireCounter(dead));
}

TEST(SharedBufferRecordTest, BytesAtTheEdges) {
  auto record = MakeRecord(12, nullptr);
  ASSERT_NE(record, nullptr);
  // -1 is a marker no successful lookup yields, so it shows whether the call wrote its output.
  int32_t remaining = -1;
  EXPECT_EQ(SharedBufferBytesAt(*record, 12, &remaining), record->data + 12);
  EXPECT_EQ(remaining, 0);
  remaining = -1;
  EXPECT_EQ(SharedBufferBytesAt(*record, 13, &remaining), nullptr);
  EXPECT_EQ(remaining, -1);
  EXPECT_EQ(SharedBufferBytesAt(*record, 4, &remaining), record->data + 4);
  EXPECT_EQ(remaining, 8);
  EXPECT_EQ(SharedBufferRemainingAt(*record, 13), 0);
  EXPECT_EQ(SharedBufferRemainingAt(*record, 3), 9);
  EXPECT_EQ(SharedBufferCellAt(*record, 8, 4), record->data + 8);
  // 9 + 4 = 13 passes the end by one byte, whereas 8 + 4 = 12 just fits.
  EXPECT_EQ(SharedBufferCellAt(*record, 9, 4), nullptr);
  EXPECT_EQ(SharedBufferCellAt(*record, 0xffffffff, 2), nullptr);  // no wrap-around
}

// Counts its destruction, so the tests see when the last holder let go.
class CountedMapping : public SharedRegionMapping {
 public:
  CountedMapping(SharedMemoryRegion region, SharedMapping mapping, int* destroyed)
      : SharedRegionMapping(std::move(region), std::move(mapping)), destroyed_(destroyed) {}
  ~CountedMapping() override { ++*destroyed_; }

 private:
  // Not owned; the int must outlive the mapping, whose destructor writes through it.
  int* destroyed_;
};

TEST(SharedBufferRecordTest, LastReleaseDestroysTheMapping) {
  int destroyed = 0;
  RegionAndMapping pair;
  CreateCounterRegion(&pair);
  ASSERT_TRUE(pair.mapping);
  EXPECT_EQ(pair.mapping->size(), 4u);
  std::unique_ptr<SharedRegionMapping> object = std::make_unique<CountedMapping>(
      std::move(pair.region), std::move(pair.mapping), &destroyed);
  auto record = CreateSharedBufferRecord(&object);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(record->ref_count.load(), 0);
  EXPECT_EQ(record->size, 4);

  // Adoption takes the count from 0 to 1 and the copy below makes it 2. The later move passes a
  // reference on without changing the count.
  SharedBufferRef first = AdoptSharedBufferRecord(std::move(record), 42);
  SharedBufferRef second;
  CopySharedBufferRef(&second, first);
  EXPECT_EQ(second.word, 42u);
  EXPECT_EQ(first.record->ref_count.load(), 2);
  SharedBufferRef third;
  MoveOwnedPointerAndWord(&third, &second);
  EXPECT_EQ(second.record, nullptr);

  ReleaseRefCountedBuffer(&second.record);  // null: nothing happens
  ReleaseSharedBufferRef(&first);
  EXPECT_EQ(destroyed, 0);
  SharedBufferRecord* const slot = third.record;
  ReleaseRefCountedBuffer(&slot);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(third.record, slot);  // the slot is left as it was
}

TEST(SharedBufferRecordTest, InvalidRegionLeavesThePairEmpty) {
  RegionAndMapping pair;
  MapWholeRegion(&pair, SharedMemoryRegion());
  EXPECT_FALSE(pair.region.is_valid());
  EXPECT_FALSE(pair.mapping);
  RegionAndMapping moved;
  CreateCounterRegion(&pair);
  MoveRegionAndMapping(&moved, &pair);
  EXPECT_TRUE(moved.mapping);
  EXPECT_FALSE(pair.mapping);
  EXPECT_FALSE(pair.region.fd.is_valid());
}

TEST(SharedBufferRecordTest, NamesAndIds) {
  EXPECT_EQ(FormatSharedBufferName(7, 2), "shared-buffer-7-2");
  // Compared with each other, not with fixed values, because ids may already have been drawn in
  // this process.
  const uint32_t a = NextSharedBufferId();
  const uint32_t b = NextSharedBufferId();
  EXPECT_EQ(b, a + 1);
  EXPECT_GE(a, 1u);
}

}  // namespace
}  // namespace gpu::ipc

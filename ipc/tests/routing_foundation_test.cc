// Driver objects, messages, block areas, boxes and the API table of the routing layer.
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/core/routing/block_allocator.h"
#include "ipc/core/routing/box.h"
#include "ipc/core/routing/connector.h"
#include "ipc/core/routing/link_memory.h"
#include "ipc/core/routing/memory_driver.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/node_link.h"
#include "ipc/core/routing/parcel.h"
#include "ipc/core/routing/router_link.h"
#include "ipc/core/routing/routing_api.h"
#include "ipc/core/routing/wire_message.h"

namespace ipc::routing {
namespace {

const DriverTable* Driver() { return MemoryDriver::Get(); }

// Byte 0 is the header size and byte 1 the version; everything else is zero. The length must be at
// least 2, but it need not agree with header_size, so a header can claim more than the buffer
// holds.
std::vector<uint8_t> Buffer(size_t length, uint8_t header_size, uint8_t version) {
  std::vector<uint8_t> bytes(length, 0);
  bytes[0] = header_size;
  bytes[1] = version;
  return bytes;
}

// A header must lie inside the buffer, have at least 24 bytes and be a multiple of 8 long. Version
// 0 must have exactly 24, while version 1 may have more: 32 bytes pass with version 1 and fail
// with version 0.
TEST(WireMessageTest, HeaderChecks) {
  struct Case {
    size_t length;
    uint8_t header_size;
    uint8_t version;
    bool accepted;
  } cases[] = {
      {24, 24, 0, true},   // the plain header
      {24, 32, 0, false},  // header beyond the buffer
      {24, 24, 1, true},   // a later version may keep 24 bytes
      {32, 32, 0, false},  // version 0 is exactly 24 bytes
      {32, 32, 1, true},
      {40, 28, 0, false},  // not a multiple of 8
      {40, 28, 1, false},
      {40, 28, 7, false},
      {16, 16, 1, false},  // shorter than any header
      {23, 24, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Buffer(c.length, c.header_size, c.version);
    EXPECT_EQ(WireMessage::CheckHeader(bytes.data(), bytes.size()), c.accepted)
        << "length " << c.length << " size " << int{c.header_size} << " version "
        << int{c.version};
  }
}

TEST(WireMessageTest, ReceivedParameterBlockAndArraysMustLieInsideTheMessage) {
  WireMessage built(kRouteMessage23, 16);
  // The 8-byte value at offset 8 ends at 16, exactly the length of the parameter block.
  built.Set<uint64_t>(8, 42);
  std::vector<DriverHandle> none;
  WireMessage received;
  ASSERT_TRUE(received.AdoptReceived(built.data(), built.size(), none));
  EXPECT_EQ(received.Get<uint64_t>(8), 42u);

  // A block claiming more bytes than the message holds.
  std::vector<uint8_t> bytes(built.data(), built.data() + built.size());
  const uint32_t too_big = 4096;
  // The parameter block follows the 24-byte header directly and starts with its own size. That
  // size comes from the sender, so adopting a message has to compare it with the bytes really
  // received.
  std::memcpy(&bytes[24], &too_big, 4);
  EXPECT_FALSE(received.AdoptReceived(bytes.data(), bytes.size(), none));
  // No parameter block at all.
  EXPECT_FALSE(received.AdoptReceived(bytes.data(), 24, none));

  WireMessage with_array(kRelayRequest, 40);
  // Ten elements of one byte each. The count travels in the message while the element size is
  // supplied by the reader, so the same array is accepted for size 1 and refused for size 8.
  const uint32_t offset = with_array.AllocateArray(1, 10);
  std::vector<uint8_t> copy(with_array.data(), with_array.data() + with_array.size());
  ASSERT_TRUE(received.AdoptReceived(copy.data(), copy.size(), none));
  EXPECT_EQ(received.GetArray(offset, 1)->count, 10u);
  EXPECT_FALSE(received.GetArray(offset, 8));  // 80 bytes do not fit
  const uint32_t huge = 0xffffffffu;
  // The count sits four bytes into the array's header. With 0xffffffff one-byte elements, adding
  // the 8 bytes of the header in 32 bits would wrap to 7 and seem to fit, so the check must hold
  // for such a count too.
  std::memcpy(&copy[offset + 4], &huge, 4);
  // The message is still adopted: an array's bounds are checked when the array is asked for. A
  // reader therefore has to test every GetArray result before using it.
  ASSERT_TRUE(received.AdoptReceived(copy.data(), copy.size(), none));
  EXPECT_FALSE(received.GetArray(offset, 1));
  // Only four bytes are left at this offset, too few for the array's own size and count.
  EXPECT_FALSE(received.GetArray(static_cast<uint32_t>(copy.size()) - 4, 1));
  EXPECT_FALSE(received.GetArray(8, 1));  // inside the header
  // Offset 0 stands for an array that was not sent. The reader gets an empty array and not a
  // refusal.
  EXPECT_EQ(received.GetArray(0, 1)->count, 0u);
}

TEST(WireMessageTest, DriverObjectAttachment) {
  WireMessage m(kParcelDriverObjects, 32);
  // An invalid handle takes up no slot. The marker returned for it can be written into the
  // message, and taking it later gives an invalid handle again.
  EXPECT_EQ(m.AttachDriverObject(DriverHandle()), kNoDriverObject);
  EXPECT_TRUE(m.driver_objects().empty());
  uint64_t handles[3];
  for (uint64_t& h : handles) h = MemoryDriver::CreateBlob("x");
  EXPECT_EQ(m.AttachDriverObject(DriverHandle(Driver(), handles[0])), 0u);
  EXPECT_EQ(m.AttachDriverObject(DriverHandle(Driver(), handles[1])), 1u);
  EXPECT_EQ(m.AttachDriverObject(DriverHandle(Driver(), handles[2])), 2u);
  // Taking an object leaves its slot in place, so the other objects keep the indexes that were
  // given out for them.
  EXPECT_EQ(m.TakeDriverObject(0).handle(), handles[0]);
  EXPECT_EQ(m.driver_objects()[1].handle(), handles[1]);
  EXPECT_FALSE(m.TakeDriverObject(kNoDriverObject).is_valid());

  // Indexes and descriptors from a peer are checked.
  DriverHandle out;
  EXPECT_FALSE(m.TakeReceivedDriverObject(3, &out));
  EXPECT_TRUE(m.TakeReceivedDriverObject(2, &out));
  EXPECT_EQ(out.handle(), handles[2]);
  std::vector<DriverHandle> many;
  // The low 32 bits are the first index and the high 32 bits the count. Both 1 + 0xffffffff and
  // 0xffffffff + 1 become 0 in 32 bits, so a bounds check on a wrapped sum would let these two
  // through.
  EXPECT_FALSE(m.TakeReceivedDriverObjects(uint64_t{1} | (uint64_t{0xffffffff} << 32), &many));
  EXPECT_FALSE(m.TakeReceivedDriverObjects(uint64_t{0xffffffff} | (uint64_t{1} << 32), &many));
  EXPECT_FALSE(m.TakeReceivedDriverObjects(uint64_t{0} | (uint64_t{2} << 32), &many));  // 0 taken
  out.reset();
  // The message owns whatever was not taken from it: clearing the list closes handles[1].
  m.driver_objects().clear();
  EXPECT_FALSE(MemoryDriver::IsLive(handles[1]));
}

TEST(DriverHandleTest, TransmissibilityOwnershipAndMapping) {
  EXPECT_FALSE(DriverHandle().IsTransmissible());
  EXPECT_TRUE(DriverHandle(Driver(), MemoryDriver::CreateBlob("a")).IsTransmissible());
  EXPECT_FALSE(DriverHandle(Driver(), MemoryDriver::CreateBlob("b", false, false)).IsTransmissible());

  const uint64_t first = MemoryDriver::CreateBlob("first");
  const uint64_t second = MemoryDriver::CreateBlob("second");
  DriverHandle holder(Driver(), first);
  // Assigning over a handle closes the object it held, so first is gone while second lives on.
  holder = DriverHandle(Driver(), second);
  EXPECT_FALSE(MemoryDriver::IsLive(first));
  EXPECT_TRUE(MemoryDriver::IsLive(second));
  // Release gives up ownership without closing. The raw value must be wrapped in a DriverHandle
  // again, as below, or the object would stay open.
  const uint64_t released = holder.Release();
  EXPECT_FALSE(holder.is_valid());
  EXPECT_TRUE(MemoryDriver::IsLive(released));
  DriverHandle(Driver(), released).reset();

  // Mapping an empty region gives an invalid mapping, so callers have to check the mapping they
  // get.
  EXPECT_FALSE(SharedRegion().Map().is_valid());
  SharedRegion region = SharedRegion::Allocate(Driver(), 4096);
  ASSERT_TRUE(region.is_valid());
  // The region is reduced to a bare memory handle and built again, so the 4096 must come from the
  // handle itself and not from the old object.
  EXPECT_EQ(SharedRegion::FromHandle(region.Duplicate().TakeMemory()).size(), 4096u);
  RegionMapping mapping = region.Map();
  ASSERT_TRUE(mapping.is_valid());
  EXPECT_EQ(mapping.size(), 4096u);
}

TEST(TransportObjectTest, DestructionReleasesListenerAndClosesTransport) {
  // The flag lives outside the listener so that it can still be read after the listener is gone.
  class Listener : public TransportListener {
   public:
    explicit Listener(bool* destroyed) : destroyed_(destroyed) {}
    ~Listener() override { *destroyed_ = true; }
    bool OnTransportMessage(WireMessage&) override { return true; }
    void OnTransportError() override {}
    bool* destroyed_;
  };
  auto [a, b] = MemoryDriver::CreateTransportPair();
  bool destroyed = false;
  {
    Ref<TransportObject> transport = TransportObject::Create(DriverHandle(Driver(), a));
    // The listener has no other owner, so the end of this block must destroy it along with the
    // transport. A reference from the listener back to the transport would keep both alive, so
    // real listeners have to break such a cycle.
    transport->SetListener(MakeRef<Listener>(&destroyed));
  }
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(MemoryDriver::IsLive(a));
  DriverHandle(Driver(), b).reset();
}

TEST(FixedBlockAllocatorTest, AreaLimitsAndInitialState) {
  std::vector<uint64_t> storage(65536 / 8);
  auto* base = reinterpret_cast<uint8_t*>(storage.data());
  // 65536 / 2 gives 32768 blocks, one more than the limit of 32767 in the message. With blocks of
  // 4 bytes it is 16384, which is fine.
  EXPECT_DEATH(FixedBlockAllocator(base, 65536, 2), "32767");
  EXPECT_EQ(FixedBlockAllocator(base, 65536, 4).num_blocks(), 16384);

  // The area is filled with another value first, so each zero found afterwards was written by
  // InitializeRegion.
  std::memset(base, 0xab, 256);
  FixedBlockAllocator four(base, 256, 64);
  four.InitializeRegion();
  for (size_t i = 0; i < 256; ++i) {
    // Four blocks of 64 bytes fit in the area, and the last one, from byte 192 on, is the header.
    // Its first four bytes hold the allocator's shared word, which is checked separately below.
    if (i >= 192 && i < 196) continue;
    ASSERT_EQ(base[i], 0) << "byte " << i;
  }
  uint32_t word;
  std::memcpy(&word, base + 192, 4);
  EXPECT_EQ(word, 0xFFFC0000u);
}

TEST(FixedBlockAllocatorTest, AllocatesEveryBlockButTheHeaderOnceAndReuses) {
  std::vector<uint64_t> storage(1024 / 8);
  FixedBlockAllocator area(reinterpret_cast<uint8_t*>(storage.data()), 1024, 64);
  area.InitializeRegion();
  std::set<uint8_t*> blocks;
  while (uint8_t* block = area.Allocate()) {
    ASSERT_TRUE(blocks.insert(block).second);
    // A free block keeps its list link in its first bytes. Overwriting them here shows that the
    // allocator does not rely on the contents of a block it has handed out.
    std::memset(block, 0x5a, 64);  // callers write over the whole block
  }
  // 1024 / 64 = 16 blocks, less the one for the header.
  EXPECT_EQ(blocks.size(), 15u);
  uint8_t* some = *blocks.begin();
  EXPECT_TRUE(area.Free(some));
  // The area was used up, so the block just freed is the only one that can come back.
  EXPECT_EQ(area.Allocate(), some);
  // A pointer into the middle of a block is refused, so a caller must pass exactly the address it
  // got from Allocate.
  EXPECT_FALSE(area.Free(some + 1));
  EXPECT_FALSE(area.Free(area.base() + 15 * 64));  // the header block
}

TEST(FixedBlockAllocatorTest, CorruptSharedWordsNeverLeadOutsideTheArea) {
  std::vector<uint64_t> storage(1024 / 8);
  auto* base = reinterpret_cast<uint8_t*>(storage.data());
  FixedBlockAllocator area(base, 1024, 64);
  area.InitializeRegion();
  // A peer writes a free-list head beyond the area, then a next link far outside it.
  uint32_t bad_head = 0x0000ffff;
  // The free-list head is in the header, the last of the 16 blocks, at byte 15 * 64 = 960.
  std::memcpy(base + 15 * 64, &bad_head, 4);
  EXPECT_EQ(area.Allocate(), nullptr);
  area.InitializeRegion();
  uint32_t bad_next = 0x7fffffff;
  // After initialization block 0 is first in the list, so its first word is the link that the next
  // Allocate follows. The call fails although block 0 itself is free: the link is checked before
  // the block is handed out.
  std::memcpy(base, &bad_next, 4);
  EXPECT_EQ(area.Allocate(), nullptr);
}

TEST(FixedBlockAllocatorTest, ConcurrentAllocationHandsEachBlockToOneThread) {
  std::vector<uint64_t> storage(64 * 1024 / 8);
  FixedBlockAllocator area(reinterpret_cast<uint8_t*>(storage.data()), 64 * 1024, 64);
  area.InitializeRegion();
  constexpr int kThreads = 4;
  // Sized before the threads start, so each thread appends to a vector of its own and none changes
  // the outer one.
  std::vector<std::vector<uint8_t*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t*> mine;
        // Each thread holds at most four blocks at a time and fills them with its own number, so a
        // block given to two threads at once can be recognized by a foreign byte.
        for (int i = 0; i < 4; ++i) {
          if (uint8_t* b = area.Allocate()) {
            std::memset(b, t, 64);
            mine.push_back(b);
          }
        }
        for (uint8_t* b : mine) {
          // The first four bytes are skipped because a free block keeps its list link there.
          for (int i = 4; i < 64; ++i) ASSERT_EQ(b[i], t);
          area.Free(b);
        }
      }
      while (uint8_t* b = area.Allocate()) got[t].push_back(b);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint8_t*> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  size_t total = 0;
  for (auto& v : got) total += v.size();
  // The threads have emptied the area together. An equal total and number of distinct blocks means
  // no block was given out twice, and 1023, one less than 64 * 1024 / 64, means none was lost.
  EXPECT_EQ(total, all.size());
  EXPECT_EQ(all.size(), 1023u);
}

// The block sizes of one buffer must be powers of two, and none may occur twice. So 96, 48 and 0
// are refused, and so is a second 64, whether or not it directly follows the first.
TEST(SharedBufferPoolTest, AddBufferRefusesBadAreas) {
  struct Case {
    std::vector<uint32_t> block_sizes;
    bool accepted;
  } cases[] = {
      {{64, 64}, false}, {{64, 128}, true}, {{96}, false}, {{0}, false},
      {{48, 64}, false}, {{64, 128, 64}, false},
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    SharedBufferPool pool;
    RegionMapping mapping = SharedRegion::Allocate(Driver(), 8192).Map();
    std::vector<FixedBlockAllocator> areas;
    for (size_t i = 0; i < c.block_sizes.size(); ++i) {
      // With at most three areas of 2048 bytes, the last ends at 6144 of 8192, so every area fits
      // and the block sizes alone decide the result.
      uint8_t* base = mapping.bytes() + 2048 * i;
      areas.emplace_back(base, 2048, c.block_sizes[i]);
    }
    EXPECT_EQ(pool.AddBuffer(++id, std::move(mapping), areas), c.accepted) << "case " << id;
  }

  // An area outside the mapping; one ending exactly at its end is fine.
  SharedBufferPool pool;
  RegionMapping mapping = SharedRegion::Allocate(Driver(), 4096).Map();
  // Taken before the mapping is moved into the pool. The address stays the same after the move,
  // which the GetBuffer check below relies on.
  uint8_t* base = mapping.bytes();
  // This area would end at 2048 + 4096 = 6144 in a mapping of 4096 bytes. The refusal does not use
  // up the id 1, which the next buffer takes.
  EXPECT_FALSE(pool.AddBuffer(1, std::move(mapping), {FixedBlockAllocator(base + 2048, 4096, 64)}));
  mapping = SharedRegion::Allocate(Driver(), 4096).Map();
  base = mapping.bytes();
  EXPECT_TRUE(pool.AddBuffer(1, std::move(mapping), {FixedBlockAllocator(base + 2048, 2048, 64)}));
  // A second buffer with the same id is refused and the first stays.
  RegionMapping other = SharedRegion::Allocate(Driver(), 4096).Map();
  uint8_t* other_base = other.bytes();
  EXPECT_FALSE(pool.AddBuffer(1, std::move(other), {FixedBlockAllocator(other_base, 4096, 128)}));
  EXPECT_EQ(pool.GetBuffer(1).address, base);
  // 2048 / 64 = 32 blocks less the header. The refused second buffer contributed nothing, which is
  // why the capacity for 128 stays 0.
  EXPECT_EQ(pool.GetCapacity(64), 31u * 64);
  EXPECT_EQ(pool.GetCapacity(128), 0u);
}

TEST(SharedBufferPoolTest, WaiterRunsOnceWhenItsBufferArrives) {
  SharedBufferPool pool;
  int runs = 0;
  // Buffer 7 does not exist yet, so the waiter is stored and AddBuffer runs it later.
  pool.WaitForBuffer(7, [&] {
    ++runs;
    // The pool's lock is not held: the waiter may use the pool.
    EXPECT_NE(pool.GetBuffer(7).address, nullptr);
  });
  EXPECT_EQ(runs, 0);
  RegionMapping mapping = SharedRegion::Allocate(Driver(), 4096).Map();
  uint8_t* base = mapping.bytes();
  ASSERT_TRUE(pool.AddBuffer(7, std::move(mapping), {FixedBlockAllocator(base, 4096, 64)}));
  EXPECT_EQ(runs, 1);
  // The buffer is already there, so the waiter runs inside this very call. A caller must not hold
  // a lock that its waiter needs.
  pool.WaitForBuffer(7, [&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(LinkMemoryTest, PrimaryRegionLayout) {
  Ref<Node> node = Node::Create(NodeType::kBroker, Driver());
  RegionWithMapping primary = LinkMemory::CreatePrimaryRegion(node.get());
  ASSERT_TRUE(primary.is_valid());
  uint64_t words[2];
  std::memcpy(words, primary.mapping.bytes(), 16);
  EXPECT_EQ(words[0], 1u);
  // The second word is the next free route link number. It starts at 12 because 0 to 11 belong to
  // the initial link states, and AllocateRouteLinkNumber gives out 12 and 13 below.
  EXPECT_EQ(words[1], 12u);
  const LinkMemory::Area& last = LinkMemory::kPrimaryAreas[5];
  EXPECT_EQ(last.offset + last.size, LinkMemory::kPrimaryRegionSize);
  // The six areas follow each other without gaps and end exactly at the end of the region, so
  // changing the offset or size of one means adjusting its neighbours too.
  for (size_t i = 1; i < 6; ++i) {
    const LinkMemory::Area& prev = LinkMemory::kPrimaryAreas[i - 1];
    EXPECT_EQ(prev.offset + prev.size, LinkMemory::kPrimaryAreas[i].offset);
  }
  Ref<LinkMemory> memory = LinkMemory::Create(node, std::move(primary.mapping));
  ASSERT_TRUE(memory);
  // The initial link states are 64 bytes apart, starting at 256: number 11 is at 256 + 11 * 64 =
  // 960 and ends at 1024.
  EXPECT_EQ(memory->GetInitialLinkState(0).descriptor.offset, 256u);
  EXPECT_EQ(memory->GetInitialLinkState(11).descriptor.offset, 960u);
  EXPECT_DEATH(memory->GetInitialLinkState(12), "initial link state");
  EXPECT_EQ(memory->AllocateRouteLinkNumber(), 12u);
  EXPECT_EQ(memory->AllocateRouteLinkNumber(), 13u);
  // A block from the 64-byte area of the primary region.
  SharedBufferPool::Block block = memory->pool().AllocateBlock(64);
  EXPECT_EQ(block.buffer_id, 0u);
  EXPECT_GE(block.offset, 1024u);
  EXPECT_LT(block.offset, 96000u);

  // A region smaller than a primary region cannot carry link memory.
  EXPECT_FALSE(LinkMemory::Create(node, SharedRegion::Allocate(Driver(), 65536).Map()));
  node->Close();
}

TEST(LinkMemoryTest, CapacityRequestsShareOneRegionAndWaitForTheLink) {
  Ref<Node> node = Node::Create(NodeType::kBroker, Driver());
  RegionWithMapping primary = LinkMemory::CreatePrimaryRegion(node.get());
  Ref<LinkMemory> memory = LinkMemory::Create(node, std::move(primary.mapping));
  std::vector<int> order;
  // A callback records its own number, negative on failure, so order shows who was answered, in
  // which sequence and with what result.
  memory->RequestCapacity(256, [&](bool ok) { order.push_back(ok ? 1 : -1); });
  memory->RequestCapacity(256, [&](bool ok) { order.push_back(ok ? 2 : -2); });
  EXPECT_TRUE(order.empty());  // no link bound yet: nothing was asked for
  const uint64_t capacity_before = memory->pool().GetCapacity(256);

  // Binding a link sends the pending request; with no delegate the node allocates at once.
  auto [a, b] = MemoryDriver::CreateTransportPair();
  Ref<NodeLink> link = NodeLink::CreateInactive(
      node, 0, node->GetId(), NodeId{1, 2}, NodeType::kNormal, 0,
      TransportObject::Create(DriverHandle(Driver(), a)), memory);
  memory->SetNodeLink(link);
  // Both callbacks have run before SetNodeLink returns. The capacity then grows by one region
  // only: 65536 / 256 = 256 blocks less the header. A region for each request would have added
  // twice as much.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // 256 x 8 rounded up to 65536 bytes: 255 usable blocks.
  EXPECT_EQ(memory->pool().GetCapacity(256) - capacity_before, 255u * 256);
  // The link was created with this memory, and the memory was then given the link. The tie is cut
  // here before the test drops its own reference to the link.
  memory->SetNodeLink(nullptr);
  link = nullptr;
  DriverHandle(Driver(), b).reset();
  node->Close();
}

TEST(ParcelQueueTest, FinalLengthRules) {
  ParcelQueue queue;
  // 1000000 is the largest length accepted, and one more is refused below. Once fixed, the length
  // cannot be changed, not even to a smaller value.
  EXPECT_TRUE(queue.FixLength(1000000));
  EXPECT_FALSE(queue.FixLength(5));

  ParcelQueue too_far;
  EXPECT_FALSE(too_far.FixLength(1000001));
  // A refused length leaves the queue open, as if it had never been asked.
  EXPECT_FALSE(too_far.final_length_set());

  ParcelQueue in_use;
  auto parcel = [](uint64_t n) {
    auto p = std::make_unique<Parcel>();
    p->sequence_number = n;
    p->data.assign(n + 1, 'x');
    return p;
  };
  ASSERT_TRUE(in_use.Push(parcel(0)));
  ASSERT_TRUE(in_use.Push(parcel(3)));
  EXPECT_FALSE(in_use.Push(parcel(3)));        // occupied
  EXPECT_FALSE(in_use.Push(parcel(1000000)));  // further than a peer may push
  // Parcels 0 and 3 are in the queue, but only the unbroken run from the front counts, and it ends
  // at the gap before 1.
  EXPECT_EQ(in_use.available_parcels(), 1u);
  EXPECT_EQ(in_use.current_length(), 1u);
  EXPECT_FALSE(in_use.FixLength(3));  // would cut parcel 3 off
  // A final length of 5 allows the numbers 0 to 4, so parcel 3 stays inside it and parcel 5 is
  // refused.
  ASSERT_TRUE(in_use.FixLength(5));
  EXPECT_FALSE(in_use.Push(parcel(5)));
  in_use.TerminateHere();  // parcel 3 lies behind a gap
  // TerminateHere lowers the length from 5 to 1, the end of the unbroken run, although FixLength
  // would not cut off parcel 3. Once parcel 0 is popped nothing more can come, and the queue is
  // dead.
  EXPECT_EQ(in_use.final_length(), 1u);
  EXPECT_NE(in_use.Pop(), nullptr);
  EXPECT_TRUE(in_use.is_dead());
}

// Only the bit 0x10 is cleared, and the old value is returned so that the caller can tell whether
// it was set. 0x33 becomes 0x23, while 0x03 and 0x20 stay as they are.
TEST(LocalLinkTest, ResetWaitingBit) {
  struct Case {
    uint32_t before;
    uint32_t after;
  } cases[] = {{0x13, 0x03}, {0x33, 0x23}, {0x03, 0x03}, {0x11, 0x01}, {0x20, 0x20}};
  for (const Case& c : cases) {
    auto [end0, end1] = LocalLinkEnd::CreatePair(RouteLinkType::kDirect, false, nullptr, nullptr);
    end0->shared()->status().store(c.before);
    EXPECT_EQ(end0->ResetWaitingBit(), c.before);
    EXPECT_EQ(end0->shared()->status().load(), c.after) << std::hex << c.before;
  }
}

TEST(ObjectBoxTest, UnboxOnceAndDisposeLeftovers) {
  Ref<ObjectBox> box = ObjectBox::Create(DriverHandle(Driver(), MemoryDriver::CreateBlob("x")));
  BoxContents contents{sizeof(BoxContents)};
  EXPECT_EQ(box->Unbox(&contents), kOk);
  EXPECT_EQ(contents.kind, 0u);
  EXPECT_EQ(MemoryDriver::GetBlob(contents.value), "x");
  // The first call handed the content over, so a second one fails. It must leave contents alone,
  // because the handle in it is released on the next line.
  EXPECT_EQ(box->Unbox(&contents), kInvalidArgument);
  DriverHandle(Driver(), contents.value).reset();

  // The disposer has no context to count through, so the lambda captures nothing and uses a
  // static. The counter is set to 0 separately so that a repeated run in the same process starts
  // afresh.
  static int disposed;
  disposed = 0;
  auto dispose = [](uint64_t object, uint32_t, const void*) { disposed += int(object); };
  ObjectBox::CreateApplicationObject(5, 0, dispose);  // destroyed at once
  EXPECT_EQ(disposed, 5);
  Ref<ObjectBox> app = ObjectBox::CreateApplicationObject(7, 9, dispose);
  EXPECT_TRUE(app->CanBeSentFrom(nullptr));
  ASSERT_EQ(app->Unbox(&contents), kOk);
  EXPECT_EQ(contents.kind, 1u);
  EXPECT_EQ(contents.context, 9u);
  app = nullptr;
  // The total would be 5 + 7 = 12 if the box still disposed of an object that had been unboxed.
  EXPECT_EQ(disposed, 5);  // unboxed objects belong to the caller

  // A box around an invalid driver handle has nothing to send.
  EXPECT_FALSE(ObjectBox::Create(DriverHandle())->CanBeSentFrom(nullptr));
}

TEST(RoutingApiTest, TableHandOver) {
  // The bytes behind the table show whether the call writes past its end.
  struct Padded {
    RoutingApiTable table;
    uint8_t after[8];
  } padded;
  std::memset(&padded, 0xcd, sizeof(padded));
  // One byte less than the 136 the table takes up.
  padded.table.size = 135;
  EXPECT_EQ(GetRoutingApi(&padded.table), kInvalidArgument);
  EXPECT_EQ(padded.table.size, 135u);
  // This is the first byte behind the 8-byte size field. It still has the fill pattern, so the
  // refusal did not begin to fill in the table.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&padded.table)[8], 0xcd);
  EXPECT_EQ(GetRoutingApi(nullptr), kInvalidArgument);

  for (uint64_t size : {136, 200}) {
    std::memset(&padded, 0xcd, sizeof(padded));
    padded.table.size = size;
    EXPECT_EQ(GetRoutingApi(&padded.table), kOk);
    // A caller may offer more room than is needed. With 200 the call still writes 136 bytes and
    // sets size to 136, which tells the caller how much of the table is valid.
    EXPECT_EQ(padded.table.size, 136u);
    EXPECT_EQ(padded.table.OpenPortals, &RoutingOpenPortals);
    for (uint8_t byte : padded.after) EXPECT_EQ(byte, 0xcd);  // exactly 136 bytes written
  }
}

TEST(RoutingApiTest, EntryPointArgumentChecks) {
  uint64_t node = 0;
  ASSERT_EQ(RoutingCreateNode(Driver(), 0, nullptr, &node), kOk);
  uint64_t a = 0, b = 0;
  EXPECT_EQ(RoutingOpenPortals(node, 0, nullptr, &a, nullptr), kInvalidArgument);
  ASSERT_EQ(RoutingOpenPortals(node, 0, nullptr, &a, &b), kOk);
  // Here a portal handle stands where a node is expected, and the merges below try the reverse. A
  // handle of the wrong kind is refused.
  EXPECT_EQ(RoutingOpenPortals(a, 0, nullptr, &a, &b), kInvalidArgument);
  EXPECT_EQ(RoutingMergePortals(node, a, 0, nullptr), kInvalidArgument);
  EXPECT_EQ(RoutingMergePortals(a, node, 0, nullptr), kInvalidArgument);
  EXPECT_EQ(RoutingMergePortals(a, b, 0, nullptr), kInvalidArgument);  // one pipe's two ends

  // Bad flags: 3, the caller's transport stays open and no portal handle is left behind.
  auto [t0, t1] = MemoryDriver::CreateTransportPair();
  uint64_t portals[2] = {111, 222};
  EXPECT_EQ(RoutingConnectNode(node, t0, 0, nullptr, portals, 2), kInvalidArgument);
  EXPECT_TRUE(MemoryDriver::IsLive(t0));
  // The array started with 111 here, so the 0 was written by the refused call; a caller cannot
  // mistake the old value for a portal.
  EXPECT_EQ(portals[0], 0u);
  uint64_t thirteen[13];
  // Thirteen portals are one more than the twelve initial link states of the link memory.
  EXPECT_EQ(RoutingConnectNode(node, t0, kConnectToBroker, nullptr, thirteen, 13), kOutOfRange);

  RoutingClose(a, 0, nullptr);
  RoutingClose(b, 0, nullptr);
  RoutingClose(node, 0, nullptr);
  DriverHandle(Driver(), t0).reset();
  DriverHandle(Driver(), t1).reset();
}

// A normal node needs exactly one of kConnectToBroker, kConnectViaReferral and
// kConnectShareBroker, and kConnectInheritBroker passes only together with the first. A broker
// connects with no flags or with kConnectToBroker.
TEST(ConnectFlagsTest, ValidityTable) {
  struct Case {
    NodeType type;
    uint32_t flags;
    uint32_t result;
  } cases[] = {
      {NodeType::kNormal, 0, kInvalidArgument},
      {NodeType::kNormal, kConnectToBroker, kOk},
      {NodeType::kNormal, kConnectToBroker | kConnectInheritBroker, kOk},
      {NodeType::kNormal, kConnectViaReferral, kOk},
      {NodeType::kNormal, kConnectShareBroker, kOk},
      {NodeType::kNormal, kConnectToBroker | kConnectViaReferral, kInvalidArgument},
      {NodeType::kNormal, kConnectToBroker | kConnectShareBroker, kInvalidArgument},
      {NodeType::kNormal, kConnectViaReferral | kConnectShareBroker, kInvalidArgument},
      {NodeType::kNormal, kConnectInheritBroker, kInvalidArgument},
      {NodeType::kBroker, 0, kOk},
      {NodeType::kBroker, kConnectToBroker, kOk},
      {NodeType::kBroker, kConnectViaReferral, kInvalidArgument},
      {NodeType::kBroker, kConnectShareBroker, kInvalidArgument},
      {NodeType::kBroker, kConnectToBroker | kConnectViaReferral, kInvalidArgument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckConnectFlags(c.type, c.flags), c.result)
        << "type " << int(c.type) << " flags " << c.flags;
    if (c.result == kOk) continue;
    // Through the entry point: nothing is created and the transport stays the caller's.
    uint64_t node = 0;
    // The node type, the transport and the single portal are all in order, so the flags are the
    // only reason left for the refusal.
    RoutingCreateNode(Driver(), c.type == NodeType::kBroker ? kCreateNodeAsBroker : 0, nullptr,
                      &node);
    auto [t0, t1] = MemoryDriver::CreateTransportPair();
    uint64_t portal = 0;
    EXPECT_EQ(RoutingConnectNode(node, t0, c.flags, nullptr, &portal, 1), kInvalidArgument);
    EXPECT_TRUE(MemoryDriver::IsLive(t0));
    RoutingClose(node, 0, nullptr);
    DriverHandle(Driver(), t0).reset();
    DriverHandle(Driver(), t1).reset();
  }
}

}  // namespace
}  // namespace ipc::routing

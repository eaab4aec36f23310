/*
 * Follows 4-byte slots in shared buffers through creation, freeing and reuse. CreateHandle takes a
 * slot and sets its word to 2, which means locked; FreeHandle only forgets the id and puts the
 * slot on a pending list. A slot can be taken again once the service has deleted its word, and it
 * is the next CreateHandle that looks for such slots. The tests play the service's part with
 * DeleteDiscardableWord, so the order of freeing, deleting and creating decides each result. The
 * last test covers the map from texture ids to these handles.
 */
#include "gpu/client/discardable_slots.h"

#include <gtest/gtest.h>

#include "gpu/client/testing/forked_command_service.h"

namespace gpu::client {
namespace {

using testing::ForkedCommandService;

// Handles for every slot of one allocation.
std::vector<int32_t> FillOneAllocation(DiscardableSlotManager& slots, ForkedCommandService& service) {
  std::vector<int32_t> ids;
  // On a manager without handles this takes every slot of the first allocation, so the next
  // creation has to find a returned slot or make another buffer.
  for (uint64_t i = 0; i < slots.slots_per_allocation(); ++i) ids.push_back(slots.CreateHandle(&service));
  return ids;
}

// First in this file, so that when the whole program runs in one process no handle was made
// before it (ctest runs each test in a process of its own).
TEST(DiscardableSlotManagerTest, TheFirstHandleIsIdOneAtOffsetZero) {
  ForkedCommandService service;
  DiscardableSlotManager slots;
  EXPECT_GE(slots.allocation_size(), 2048u);
  EXPECT_EQ(slots.slots_per_allocation(), slots.allocation_size() / 4);
  const int32_t id = slots.CreateHandle(&service);
  EXPECT_EQ(id, 1);
  const DiscardableHandle handle = slots.GetHandle(id);
  ASSERT_TRUE(handle.IsValid());
  EXPECT_EQ(handle.byte_offset(), 0u);
  // created() records a pair of buffer id and size for each buffer the service made.
  EXPECT_EQ(handle.buffer_id(), service.created().at(0).first);
  EXPECT_EQ(service.created().at(0).second, slots.allocation_size());
  // Locked, as both sides see it.
  EXPECT_EQ(handle.WordValue(), 2);
  // Reads the word through the service's own mapping, which shows that the lock was written to
  // shared memory and not just to client state.
  EXPECT_EQ(service.ReadWordInService(handle.buffer_id(), 0), 2);
  EXPECT_FALSE(DiscardableHandleCanBeReused(handle));

  const int32_t next = slots.CreateHandle(&service);
  EXPECT_EQ(next, id + 1);
  EXPECT_EQ(slots.GetHandle(next).byte_offset(), 4u);
  EXPECT_FALSE(slots.GetHandle(12345).IsValid());
}

TEST(DiscardableSlotManagerTest, AFreedSlotIsReusedOnlyAfterTheServiceDeletedIt) {
  ForkedCommandService service;
  DiscardableSlotManager slots;
  const int32_t first = slots.CreateHandle(&service);
  const int32_t second = slots.CreateHandle(&service);
  // Fetched before the free, because afterwards the id no longer leads to a handle. The copy still
  // gives the buffer and offset needed to delete the word.
  const DiscardableHandle freed = slots.GetHandle(first);
  slots.FreeHandle(first);
  slots.FreeHandle(first);  // unknown by now: ignored
  EXPECT_EQ(slots.pending_count(), 1u);

  // Creation checks the pending slot first, finds its word still locked and moves on to the third
  // slot, 2 * 4 = 8 bytes in.
  const int32_t third = slots.CreateHandle(&service);
  EXPECT_EQ(slots.GetHandle(third).byte_offset(), 8u) << "the word still reads 2";
  EXPECT_EQ(slots.pending_count(), 1u);

  ASSERT_TRUE(service.DeleteDiscardableWord(freed.buffer_id(), freed.byte_offset()));
  EXPECT_TRUE(DiscardableHandleCanBeReused(freed));
  // Nothing told the manager about the deletion. This call reads the word itself, takes the slot
  // off the pending list and locks it again.
  const int32_t fourth = slots.CreateHandle(&service);
  EXPECT_EQ(slots.GetHandle(fourth).byte_offset(), 0u);
  EXPECT_EQ(slots.GetHandle(fourth).WordValue(), 2) << "locked again";
  EXPECT_EQ(slots.pending_count(), 0u);
  EXPECT_EQ(slots.GetHandle(second).WordValue(), 2) << "untouched";
  EXPECT_EQ(slots.allocations().size(), 1u);
}

TEST(DiscardableSlotManagerTest, AnAllocationWhoseSlotsAreAllBackIsDestroyed) {
  ForkedCommandService service;
  DiscardableSlotManager slots;
  const std::vector<int32_t> ids = FillOneAllocation(slots, service);
  ASSERT_EQ(slots.allocations().size(), 1u);
  const int32_t full_buffer = slots.GetHandle(ids[0]).buffer_id();
  EXPECT_TRUE(slots.allocations()[0]->free_slots.empty());

  // The service deletes every word; handles freed in a scattered order come back as one range.
  for (size_t i = 0; i < ids.size(); ++i) {
    // Steps of 7 visit each index once as long as the slot count isn't a multiple of 7. With 512
    // slots the order is 0, 7, 14 up to 511, then 6, 13 and so on, so neighbouring slots come back
    // far apart and their ranges have to be merged.
    const size_t at = (i * 7) % ids.size();
    const DiscardableHandle handle = slots.GetHandle(ids[at]);
    // The words are deleted while the ids are still known, since GetHandle finds nothing after
    // FreeHandle.
    ASSERT_TRUE(service.DeleteDiscardableWord(handle.buffer_id(), handle.byte_offset()));
  }
  for (size_t i = 0; i < ids.size(); ++i) slots.FreeHandle(ids[(i * 7) % ids.size()]);
  // Freeing alone destroys no buffer, even with every word deleted; the slots are merely pending.
  EXPECT_TRUE(service.destroyed().empty());

  // The next creation returns the slots: the full allocation goes, and a new one is made.
  const int32_t fresh = slots.CreateHandle(&service);
  // Once its slots are all back, the old buffer is dropped instead of being used for the new
  // handle, so the manager again holds exactly one allocation.
  EXPECT_EQ(service.destroyed(), std::vector<int32_t>{full_buffer});
  ASSERT_EQ(slots.allocations().size(), 1u);
  EXPECT_NE(slots.GetHandle(fresh).buffer_id(), full_buffer);
  EXPECT_EQ(slots.GetHandle(fresh).byte_offset(), 0u);
}

TEST(DiscardableSlotManagerTest, HeldHandlesTheServiceDeletedGiveTheirSlotsBack) {
  ForkedCommandService service;
  DiscardableSlotManager slots;
  const std::vector<int32_t> ids = FillOneAllocation(slots, service);
  const DiscardableHandle discarded = slots.GetHandle(ids[5]);
  // The word is deleted although FreeHandle was not called for this id, as when the service
  // discards something the client still holds.
  ASSERT_TRUE(service.DeleteDiscardableWord(discarded.buffer_id(), discarded.byte_offset()));
  const size_t created = service.created().size();
  // No slot is free or pending, so creation has to look through the held handles as well before it
  // asks for another buffer. It finds the deleted word and gives that slot to the new id.
  const int32_t id = slots.CreateHandle(&service);
  EXPECT_EQ(service.created().size(), created) << "no new allocation";
  EXPECT_EQ(slots.GetHandle(id).byte_offset(), discarded.byte_offset());
  // The old id must stop working, or two ids would refer to the same word.
  EXPECT_FALSE(slots.GetHandle(ids[5]).IsValid());
}

TEST(DiscardableSlotManagerTest, AFailedCreationGivesNoHandle) {
  ForkedCommandService service;
  service.set_create_refusal([](uint32_t) { return true; });
  DiscardableSlotManager slots;
  // A refused buffer leaves nothing behind: no handle and no allocation without memory.
  EXPECT_EQ(slots.CreateHandle(&service), kNoDiscardableHandle);
  EXPECT_EQ(slots.handle_count(), 0u);
  EXPECT_TRUE(slots.allocations().empty());
}

TEST(DiscardableTextureManagerTest, TexturesMapToHandlesUntilFreed) {
  ForkedCommandService service;
  DiscardableTextureManager textures;
  const int32_t handle = textures.InitializeTexture(&service, 42);
  ASSERT_NE(handle, kNoDiscardableHandle);
  EXPECT_EQ(textures.HandleIdOf(42), handle);
  EXPECT_EQ(textures.GetHandleForTexture(42).WordValue(), 2);
  textures.FreeTexture(7);  // unknown: ignored
  textures.FreeTexture(42);
  // The texture loses its handle at once, although the service has not deleted the word. Only the
  // slot has to wait for that.
  EXPECT_FALSE(textures.HandleIdOf(42).has_value());
  EXPECT_FALSE(textures.GetHandleForTexture(42).IsValid());
}

}  // namespace
}  // namespace gpu::client

/*
 * Runs a CommandStreamHelper on a ring of 64 entries and checks its bookkeeping against what a
 * ForkedCommandService received. Commands go into the ring at put, a flush hands them over, and
 * the service's progress comes back as a get offset and a last token read. The tests set up the
 * ring with Initialize before they write, and call Finish or wait for a token before they rely on
 * the service's counts. The remaining tests cover how the context gets lost, a refused ring and
 * the memory dump of the ring.
 */
#include "gpu/client/command_stream_helper.h"

#include <gtest/gtest.h>

#include "gpu/client/testing/forked_command_service.h"
#include "gpu/client/tests/log_capture.h"

namespace gpu::client {
namespace {

using testing::ForkedCommandService;
using testing::ServiceMode;

// Initialize takes bytes, while put, the get offset and the flush limits count entries of 4 bytes,
// so this ring has 64 of them.
constexpr uint32_t kRingBytes = 64 * 4;

TEST(CommandStreamHelperTest, ImmediateEntriesFollowTheFlushLimits) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  ASSERT_EQ(helper.total_entry_count(), 64);
  // Right after allocation the get offset equals the last flush position: 64 / 16.
  EXPECT_EQ(helper.immediate_entry_count(), 4);

  ASSERT_TRUE(helper.InsertNoop(4));
  helper.Flush();
  // The cached get offset (0) now differs from the last flush (4): the limit is 64 / 2.
  EXPECT_EQ(helper.immediate_entry_count(), 32);
  // Uses up the whole limit of 32. With 32 entries pending, the recomputed count below has to be 0
  // although the ring still has room.
  ASSERT_TRUE(helper.InsertNoop(32));
  helper.SetAutomaticFlushes(true);
  EXPECT_EQ(helper.immediate_entry_count(), 0) << "32 entries wait since the last barrier";

  // The next command flushes before it is written.
  const int flushes = service.flush_count();
  ASSERT_TRUE(helper.InsertNoop(1));
  EXPECT_EQ(service.flush_count(), flushes + 1);
  ASSERT_TRUE(helper.Finish());
  // Finish returns after the service has read all that was written, so the get offset has caught
  // up with put and the service's counts can be compared.
  EXPECT_EQ(helper.cached_get_offset(), helper.put());
  // 4 + 32 + 1 entries from the three InsertNoop calls.
  EXPECT_EQ(service.Stats().noop_entries, 37u);

  // Without automatic flushes every free entry but one may be written.
  helper.SetAutomaticFlushes(false);
  // put is 37 here, which leaves 27. The count stops at the end of the ring and leaves out the
  // free entries at its start, because a command has to lie in one piece.
  EXPECT_EQ(helper.immediate_entry_count(), 64 - helper.put());
  EXPECT_EQ(service.Shutdown(), 0);
}

TEST(CommandStreamHelperTest, TokensPassWhenTheServiceReadsThem) {
  // In this mode the service leaves the ring unread until the client waits, so the token stays
  // unpassed for the checks before the wait.
  ForkedCommandService service(ServiceMode::kReadOnWait);
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  const int32_t token = helper.InsertToken();
  EXPECT_EQ(token, 1);
  EXPECT_FALSE(helper.HasTokenPassed(token));

  // A token above the last inserted one counts as passed (the counter wrapped): no call at all.
  const int states = service.get_state_count();
  helper.WaitForToken(token + 5);
  EXPECT_EQ(service.get_state_count(), states);
  EXPECT_TRUE(service.token_waits().empty());
  EXPECT_TRUE(helper.HasTokenPassed(token + 5));

  helper.WaitForToken(token);
  ASSERT_EQ(service.token_waits().size(), 1u);
  // The wait is recorded as a range from the wanted token to the last inserted one. Both are the
  // same here because only one token exists.
  EXPECT_EQ(service.token_waits()[0], std::make_pair(token, token));
  EXPECT_TRUE(helper.HasTokenPassed(token));
  EXPECT_EQ(helper.cached_last_token_read(), token);
  EXPECT_EQ(service.Stats().tokens_read, 1u);
  // Passed already: no further wait.
  helper.WaitForToken(token);
  EXPECT_EQ(service.token_waits().size(), 1u);
}

TEST(CommandStreamHelperTest, OnlyRealErrorCodesLoseTheContext) {
  const struct {
    int32_t code;
    bool lost;
  } cases[] = {{0, false}, {7, false}, {8, false}, {5, true}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ForkedCommandService service;
    CommandStreamHelper helper(&service);
    ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
    ASSERT_FALSE(helper.IsContextLost());
    service.SetErrorCode(c.code);
    // No command is sent after the code is set, so the helper has to pick up the new state by
    // itself.
    EXPECT_EQ(helper.IsContextLost(), c.lost);
    // Writing into the ring still succeeds after the context is lost; it is Finish that reports
    // the loss.
    ASSERT_TRUE(helper.InsertNoop(2));
    EXPECT_EQ(helper.Finish(), !c.lost);
  }
}

TEST(CommandStreamHelperTest, CommandsThatReachTheEndWrapWithNoops) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  helper.SetAutomaticFlushes(false);
  // Moves put to entry 60. The flush then hands these entries to the service, which must have read
  // the start of the ring before the wrapped command may overwrite it.
  ASSERT_TRUE(helper.InsertNoop(60));
  helper.Flush();
  // 4 entries are left before the end; an 8-entry command skips them and starts at 0.
  ASSERT_TRUE(helper.InsertNoop(8));
  EXPECT_EQ(helper.put(), 8);
  for (int i = 0; i < 40; ++i) ASSERT_GT(helper.InsertToken(), 0);
  ASSERT_TRUE(helper.Finish());
  const testing::ServiceStats stats = service.Stats();
  EXPECT_EQ(stats.tokens_read, 40u);
  // The service also parses the four skipped entries, so they have to hold a well-formed noop and
  // not leftover data.
  EXPECT_EQ(stats.bad_commands, 0u);
  EXPECT_TRUE(helper.HasTokenPassed(helper.token()));
  EXPECT_FALSE(helper.IsContextLost());
  EXPECT_EQ(service.Shutdown(), 0);
}

TEST(CommandStreamHelperTest, ACommandLargerThanTheRingLosesTheContext) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  // Kept in a local because the helper resets its own id to -1 when it destroys the ring.
  const int32_t ring = helper.ring_buffer_id();
  // 100 entries can't fit into 64 however long the helper waits, so it gives up at once: it
  // reports the loss with reason 0 and destroys the ring.
  EXPECT_EQ(helper.GetSpace(100), nullptr);
  EXPECT_TRUE(helper.context_lost());
  EXPECT_FALSE(helper.usable());
  EXPECT_EQ(service.lose_context_reasons(), std::vector<uint32_t>{0});
  EXPECT_EQ(service.destroyed(), std::vector<int32_t>{ring});
  EXPECT_EQ(helper.ring_buffer_id(), -1);
  // Never allocates again.
  const int attempts = service.create_attempts();
  helper.InsertToken();
  EXPECT_EQ(helper.GetSpace(1), nullptr);
  EXPECT_EQ(service.create_attempts(), attempts);
}

TEST(CommandStreamHelperTest, ARefusedRingFailsTheSetUpWithALogLine) {
  ForkedCommandService service;
  // Has to be in place before Initialize, which makes the one creation attempt counted at the end.
  // The later AllocateRingBuffer fails without asking the service again.
  service.set_create_refusal([](uint32_t) { return true; });
  CommandStreamHelper helper(&service);
  LogCapture log;
  EXPECT_EQ(helper.Initialize(kRingBytes), kHelperInitFailed);
  EXPECT_EQ(log.CountContaining(std::string(kRingSetupFailedText) + kRingAllocationFailedText), 1u);
  EXPECT_TRUE(helper.IsContextLost());
  EXPECT_EQ(helper.immediate_entry_count(), 0);
  EXPECT_FALSE(helper.AllocateRingBuffer());
  EXPECT_EQ(service.create_attempts(), 1);
}

TEST(CommandStreamHelperTest, TheRingReportsItsMemory) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  tracing::memory::ProcessDumpRecord before;
  EXPECT_TRUE(helper.OnMemoryDump(&before, DumpDetail::kDetailed));
  EXPECT_TRUE(before.allocator_dumps.empty()) << "no ring yet";

  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  ASSERT_TRUE(helper.InsertNoop(3));
  const std::string name = "gpu/command_ring/ring_" + std::to_string(helper.ring_buffer_id());
  tracing::memory::ProcessDumpRecord detailed;
  ASSERT_TRUE(helper.OnMemoryDump(&detailed, DumpDetail::kDetailed));
  const tracing::memory::AllocatorDumpRecord* record = detailed.FindAllocatorDump(name);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->entries.size(), 2u);
  EXPECT_EQ(record->entries[0].number, kRingBytes);
  EXPECT_EQ(record->entries[1].name, "free_size");
  // One entry stays unused so that put equal to the get offset can only mean an empty ring. With 3
  // entries written that leaves 60, or 240 bytes.
  EXPECT_EQ(record->entries[1].number, (64u - 3u - 1u) * 4u);
  // The ownership entry ties the ring's dump to the dump id of the shared buffer, so that the same
  // memory isn't counted twice.
  ASSERT_EQ(detailed.ownership.count(record->guid), 1u);
  EXPECT_EQ(detailed.ownership[record->guid].importance, 2);
  EXPECT_EQ(detailed.ownership[record->guid].owned_guid,
            TransferBufferDumpGuid(helper.ring_buffer(), helper.ring_buffer_id()));

  tracing::memory::ProcessDumpRecord background;
  ASSERT_TRUE(helper.OnMemoryDump(&background, DumpDetail::kBackground));
  // A background dump carries the size alone, with neither free_size nor ownership.
  EXPECT_EQ(background.FindAllocatorDump(name)->entries.size(), 1u);
  EXPECT_TRUE(background.ownership.empty());
}

}  // namespace
}  // namespace gpu::client

/*
 * Exercises slice nesting first, then the timestamp sorter and its token store; the two halves
 * share no fixture. The nesting tests issue begins, ends and complete slices, then read the
 * resulting columns of the slice table, going from the returned slice id to its row. The sorter
 * tests store a packet or event first and queue the id they get back together with a timestamp.
 * ExtractAll then turns each id back into its payload and passes it to a callback in sorted order.
 */
#include "trace_processor/importers/slice_nester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <utility>

#include "trace_processor/importers/importer_context.h"
#include "trace_processor/importers/timestamp_sorter.h"

namespace trace_processor {
namespace {

// The context is declared before the nester because the nester is built from addresses inside it;
// members are constructed in that order and destroyed in reverse.
class SliceNesterTest : public ::testing::Test {
 protected:
  // Tests intern the same text again when ending a slice, so matching by name relies on equal text
  // giving an equal id.
  StringId S(const char* text) { return context_.strings.Intern(text); }
  // The lookup result is dereferenced unchecked, so the id must belong to a slice that has a row.
  uint32_t Row(uint32_t slice_id) { return *context_.storage.slice_table.FindRowOfId(slice_id); }
  const SliceTable& slices() { return context_.storage.slice_table; }

  ImporterContext context_;
  SliceNester nester_{&context_.storage, &context_.stats};
};

TEST_F(SliceNesterTest, BeginEndAndCompleteSlicesNestPerTrack) {
  const StringId cat = S("cat");
  const std::optional<uint32_t> a = nester_.BeginSlice(10, 1, cat, S("A"), [&](ArgumentSink* sink) {
    sink->Add(S("debug.x"), ArgValue::Int(7));
  });
  // D opens on track 2 while A is open on track 1. It must come out as a root, because each track
  // has its own stack.
  const std::optional<uint32_t> d = nester_.BeginSlice(11, 2, cat, S("D"));
  // A complete slice brings its duration along, so no end event follows for B.
  const std::optional<uint32_t> b = nester_.ScopedSlice(12, 1, cat, S("B"), 3);
  // B ended at 15: C opens beside it, under A.
  const std::optional<uint32_t> c = nester_.BeginSlice(16, 1, cat, S("C"));
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(nester_.EndSlice(18, 1, cat, S("C")), c);
  EXPECT_EQ(nester_.EndSlice(19, 2, cat, kNullStringId), d) << "an end without a name ends the top slice";
  EXPECT_EQ(nester_.EndSlice(20, 1, cat, S("A")), a);
  EXPECT_EQ(nester_.EndSlice(21, 3, cat, S("A")), std::nullopt) << "a track that never began a slice";

  struct Expected {
    std::optional<uint32_t> slice;
    uint32_t depth;
    std::optional<uint32_t> parent;
    int64_t duration;
  };
  // Durations are end minus begin: A is 20 - 10 = 10, C is 18 - 16 = 2 and D is 19 - 11 = 8. B
  // keeps the 3 it was given.
  for (const Expected& e : {Expected{a, 0, std::nullopt, 10}, Expected{b, 1, a, 3}, Expected{c, 1, a, 2},
                            Expected{d, 0, std::nullopt, 8}}) {
    SCOPED_TRACE(*e.slice);
    const uint32_t row = Row(*e.slice);
    EXPECT_EQ(slices().depth_store().Get(row), e.depth);
    EXPECT_EQ(slices().parent_store().Get(row), e.parent);
    EXPECT_EQ(slices().duration_store().Get(row), e.duration);
  }
  // Stack values are compared only with each other, so the test does not depend on how they are
  // computed. The one fixed value is 0, the parent stack of a root.
  const auto stack = [&](std::optional<uint32_t> s) { return slices().stack_store().Get(Row(*s)); };
  const auto parent_stack = [&](std::optional<uint32_t> s) { return slices().parent_stack_store().Get(Row(*s)); };
  EXPECT_EQ(parent_stack(a), 0);
  EXPECT_EQ(parent_stack(b), stack(a));
  EXPECT_EQ(parent_stack(c), stack(a));
  // B and C have the same parent stack and differ just in name, which must be enough to tell their
  // own stacks apart.
  EXPECT_NE(stack(b), stack(c));
  EXPECT_NE(stack(a), stack(d));
  EXPECT_NE(stack(b), stack(a));

  // A's arguments were written when it left its stack; the others have none.
  const uint32_t set = slices().argument_set_store().Get(Row(*a));
  // Set 0 stands for a slice without arguments, as C shows below, so A's set has to be something
  // else.
  ASSERT_NE(set, 0u);
  EXPECT_EQ(context_.storage.argument_table.argument_set_store().Get(0), set);
  EXPECT_EQ(slices().argument_set_store().Get(Row(*c)), 0u);
}

// 255 nested begins on one track get depths 0 to 254; the 256th gets a row but no slice.
TEST_F(SliceNesterTest, TheDeepestBeginGetsARowButNoSlice) {
  const StringId cat = S("cat");
  const StringId name = S("level");
  constexpr uint32_t kDeepest = 255;
  // Every level has the same category and name, so depth is the only thing that sets these slices
  // apart.
  for (uint32_t i = 0; i < kDeepest; ++i) {
    const std::optional<uint32_t> slice = nester_.BeginSlice(i, 1, cat, name);
    ASSERT_TRUE(slice) << i;
    EXPECT_EQ(slices().depth_store().Get(Row(*slice)), i);
  }
  const uint32_t rows = slices().row_count();
  // Timestamp 300 is later than all the others, so the refusal comes from depth and not from
  // order. A null result does not mean the table is unchanged: the row is still added.
  EXPECT_EQ(nester_.BeginSlice(300, 1, cat, name), std::nullopt);
  EXPECT_EQ(slices().row_count(), rows + 1);
  EXPECT_EQ(context_.stats.slices_too_deep, 1u);
}

TEST_F(SliceNesterTest, EventsMustNotGoBackInTime) {
  ASSERT_TRUE(nester_.BeginSlice(10, 1, S("c"), S("a")));
  // Track 2 has no events yet, but 9 is refused because track 1 has already reached 10: the order
  // is checked across tracks. Unlike a begin that is too deep, this one adds no row.
  EXPECT_EQ(nester_.BeginSlice(9, 2, S("c"), S("b")), std::nullopt);
  EXPECT_EQ(context_.stats.slices_out_of_order, 1u);
  EXPECT_EQ(slices().row_count(), 1u);
  EXPECT_TRUE(nester_.BeginSlice(10, 2, S("c"), S("b"))) << "an equal timestamp is in order";
  // Ends go through the same check and raise the same counter as begins.
  EXPECT_EQ(nester_.EndSlice(9, 1, S("c"), S("a")), std::nullopt);
  EXPECT_EQ(context_.stats.slices_out_of_order, 2u);
}

TEST_F(SliceNesterTest, AnEndBelowTheTopLeavesItsSliceOnTheStack) {
  const StringId cat = S("c");
  const std::optional<uint32_t> outer = nester_.BeginSlice(1, 1, cat, S("outer"));
  const std::optional<uint32_t> inner = nester_.BeginSlice(2, 1, cat, S("inner"));
  // The name is looked for below the top. Outer gets its duration, 3 - 1 = 2, and is returned
  // while inner stays open above it.
  EXPECT_EQ(nester_.EndSlice(3, 1, cat, S("outer")), outer);
  EXPECT_EQ(slices().duration_store().Get(Row(*outer)), 2);
  // The next begin still nests under inner, which is open.
  const std::optional<uint32_t> next = nester_.BeginSlice(4, 1, cat, S("next"));
  EXPECT_EQ(slices().parent_store().Get(Row(*next)), inner);
}

// ---- the sorter's token store ----

TEST(SortedEventRefTest, EqualTimestampsOrderByChunkThenOffset) {
  struct Case {
    SortedEventRef a, b;
    bool a_first;
  };
  // The first row puts offset 65535 of chunk 0 before offset 0 of chunk 1, so the chunk outranks
  // the offset. It also has the larger kind first, so kind must not decide the order. The last row
  // checks that timestamps compare as signed numbers.
  const Case cases[] = {
      {SortedEventRef::Make(5, 7, SortedEventRef::MakeId(0, 65535)), SortedEventRef::Make(5, 2, SortedEventRef::MakeId(1, 0)), true},
      {SortedEventRef::Make(5, 2, SortedEventRef::MakeId(1, 3)), SortedEventRef::Make(5, 7, SortedEventRef::MakeId(1, 4)), true},
      {SortedEventRef::Make(4, 2, SortedEventRef::MakeId(9, 0)), SortedEventRef::Make(5, 7, SortedEventRef::MakeId(0, 0)), true},
      {SortedEventRef::Make(-1, 2, SortedEventRef::MakeId(9, 0)), SortedEventRef::Make(0, 7, SortedEventRef::MakeId(0, 0)), true},
  };
  for (const Case& c : cases) {
    // No row holds equal references, so swapping the arguments must flip the answer.
    EXPECT_EQ(SortedEventLess(c.a, c.b), c.a_first);
    EXPECT_EQ(SortedEventLess(c.b, c.a), !c.a_first);
  }
  // The chunk number needs more than 16 bits, which shows that chunk, offset and kind come back
  // without spilling into each other.
  const SortedEventRef ref = SortedEventRef::Make(1, 7, SortedEventRef::MakeId(123456789, 4321));
  EXPECT_EQ(ref.chunk(), 123456789u);
  EXPECT_EQ(ref.offset(), 4321u);
  EXPECT_EQ(ref.kind(), 7u);
}

TEST(EventTokenStoreTest, BlobsAreFoundAmongTheLast32) {
  EventTokenStore store;
  const uint64_t chunk = store.OpenChunkForAppend();
  // Each blob has its own buffer, so the first pass finds no match and the indexes run from 0 to
  // 39.
  std::vector<PacketBlob> blobs;
  for (int i = 0; i < 40; ++i)
    blobs.push_back(PacketBlob::CopyOf("blob" + std::to_string(i)));
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(store.FindOrAddChunkBlob(chunk, blobs[i]), i);
  // 40 entries: entry 8 is 32 back, entry 7 is 33 back.
  EXPECT_EQ(store.FindOrAddChunkBlob(chunk, blobs[8].Slice(blobs[8].data() + 1, 2)), 8);
  // The slice of blob 8 matched entry 8, so lookup goes by the shared buffer and not by the exact
  // range. That hit added nothing, so blob 7, now out of reach, is stored again at index 40.
  EXPECT_EQ(store.FindOrAddChunkBlob(chunk, blobs[7]), 40);
}

TEST(EventTokenStoreTest, AChunkNeverHoldsMoreThan65535Blobs) {
  TimestampSorter sorter;
  // Each packet has its own blob, so the limit is reached after kMaxBlobsPerChunk packets and the
  // last 10 open a second chunk.
  for (uint32_t i = 0; i < EventTokenStore::kMaxBlobsPerChunk + 10; ++i) {
    const uint64_t id = sorter.AppendToTokenBuffer({PacketBlob::CopyOf("p"), nullptr});
    // The sorter starts without queues; the first pass adds the single one used here.
    if (sorter.queues().empty())
      sorter.queues().resize(1);
    sorter.queues()[0].Append(i, kSortedWholePacket, id);
  }
  ASSERT_EQ(sorter.token_store().live_chunks(), 2u);
  EXPECT_EQ(sorter.token_store().FindChunk(0)->blobs.size(), EventTokenStore::kMaxBlobsPerChunk);
  EXPECT_EQ(sorter.token_store().FindChunk(1)->blobs.size(), 10u);
  int64_t last = -1;
  size_t count = 0;
  sorter.ExtractAll([&](int64_t ts, uint8_t kind, const SortablePacket& packet) {
    EXPECT_EQ(kind, kSortedWholePacket);
    EXPECT_EQ(packet.packet.view(), "p");
    // Timestamps are the loop counter, so they must rise strictly, also where extraction crosses
    // from one chunk to the next.
    EXPECT_GT(ts, last);
    last = ts;
    ++count;
  });
  EXPECT_EQ(count, EventTokenStore::kMaxBlobsPerChunk + 10);
  EXPECT_EQ(sorter.token_store().live_chunks(), 1u) << "taken chunks are released; the open one stays";
}

TEST(EventTokenStoreTest, TrackEventsKeepTheirPayload) {
  TimestampSorter sorter;
  const PacketBlob buffer = PacketBlob::CopyOf("xxabcxx");
  QueuedEventPayload payload;
  payload.set_thread_timestamp(44);
  payload.counter_value = 2.5;
  // The packet covers "xabcx" and the event bytes start one further in, so the event is a part of
  // its packet and not the whole of it.
  const PacketBlob packet = buffer.Slice(buffer.data() + 1, 5);
  const uint64_t id = sorter.AppendTrackEvent(packet, buffer.data() + 2, 3, nullptr, std::move(payload));
  sorter.queues().resize(1);
  sorter.queues()[0].Append(3, kSortedTrackEvent, id);
  int events = 0;
  // The kind given to Append selects the callback, so the one for whole packets must not run for a
  // track event.
  sorter.ExtractAll([](int64_t, uint8_t, const SortablePacket&) { ADD_FAILURE(); },
                    [&](int64_t ts, QueuedEventPayload& event, std::string_view bytes) {
                      EXPECT_EQ(ts, 3);
                      EXPECT_EQ(bytes, "abc");
                      EXPECT_EQ(event.thread_timestamp(), 44);
                      EXPECT_EQ(event.counter_value, 2.5);
                      ++events;
                    });
  EXPECT_EQ(events, 1);
}

// Queues that arrived in order are merged, the others sorted first: the order is the one a single
// sort of every event gives, ties across queues left in the order they arrived.
TEST(TimestampSorterTest, MergedQueuesLeaveInTheOrderOfOneSort) {
  struct Case {
    const char* what;
    std::vector<std::vector<int64_t>> queues;  // the timestamps appended to each, taken in turn
  };
  const Case cases[] = {
      {"one queue in order", {{1, 2, 2, 5}}},
      {"interleaved queues in order with ties", {{1, 3, 3, 7}, {1, 2, 3, 9}, {3, 3}}},
      {"a queue out of order among ordered ones", {{1, 4, 6}, {9, 2, 2, 8, 1}, {2, 5}}},
      {"empty queues", {{}, {4, 1}, {}}},
      {"nine queues ending at different times",
       {{5, 5, 6}, {1}, {2, 9, 10, 11}, {}, {3, 3, 3, 3}, {7}, {0, 12}, {4, 8}, {1, 1, 14}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both settings must give the same result, so sorting everything at once serves as a check on
    // merging.
    for (const bool sort_all : {false, true}) {
      SCOPED_TRACE(sort_all ? "one sort" : "merged");
      TimestampSorter sorter;
      sorter.set_sort_all(sort_all);
      // Each packet holds its place of arrival; the queues take their events in turn.
      std::vector<std::pair<int64_t, int>> expected;
      std::vector<size_t> next(c.queues.size(), 0);
      // Each pass takes one event from every queue that has any left; a pass that takes none ends
      // the loop.
      for (bool more = true; more;) {
        more = false;
        for (size_t q = 0; q < c.queues.size(); ++q) {
          if (next[q] == c.queues[q].size())
            continue;
          const int64_t ts = c.queues[q][next[q]++];
          const int arrival = static_cast<int>(expected.size());
          const uint64_t id = sorter.AppendToTokenBuffer({PacketBlob::CopyOf(std::to_string(arrival)), nullptr});
          sorter.QueueForSequence(static_cast<uint32_t>(q + 1)).Append(ts, kSortedWholePacket, id);
          expected.emplace_back(ts, arrival);
          more = true;
        }
      }
      // Arrival numbers are unique, so sorting the pairs breaks timestamp ties by arrival and
      // needs no stable sort.
      std::sort(expected.begin(), expected.end());
      std::vector<std::pair<int64_t, int>> got;
      sorter.ExtractAll([&](int64_t ts, uint8_t, const SortablePacket& packet) {
        // The packet text is the arrival number, which shows which of several events with equal
        // timestamps came out.
        got.emplace_back(ts, std::stoi(std::string(packet.packet.view())));
      });
      EXPECT_EQ(got, expected);
      EXPECT_EQ(sorter.size(), 0u);
    }
  }
}

TEST(EventTokenStoreDeathTest, AnUnknownKindEndsTheProcess) {
  TimestampSorter sorter;
  const uint64_t id = sorter.AppendToTokenBuffer({PacketBlob::CopyOf("p"), nullptr});
  // The id belongs to a stored packet, so the kind is the only part that is not recognized. The
  // call runs in a child process, as death tests do.
  EXPECT_DEATH(sorter.DiscardSortedEvent(SortedEventRef::Make(0, 9, id)), "unknown kind 9");
}

}  // namespace
}  // namespace trace_processor

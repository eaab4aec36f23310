/*
 * Drives a process and thread tracker through its calls, then reads back the thread and process
 * tables it writes, so that its answers and the stored rows are checked against each other. A
 * UniqueTid or UniquePid names a table row, while a tid or pid can come back for a later thread or
 * process. Links to a process that is not known yet are left open and filled in once it is, which
 * several tests check before and after. The last two tests go beyond the single tracker: one
 * compares memoized lookups with plain ones, the other exercises a nullable column store alone.
 */
#include "trace_processor/importers/process_thread_tracker.h"

#include <gtest/gtest.h>

#include <functional>

#include "trace_processor/importers/track_tracker.h"

#include "trace_processor/tables/tables.h"

namespace trace_processor {
namespace {

// The members build on each other by address, so their order matters: the strings must exist
// before the storage, and the storage before the tracker. The two references are shortcuts into
// `storage_` and see rows as the tracker adds them.
class ProcessThreadTrackerTest : public ::testing::Test {
 protected:
  StringInterner strings_;
  TableStore storage_{&strings_};
  ProcessThreadTracker tracker_{&storage_};
  const ThreadTable& threads_ = storage_.thread_table;
  const ProcessTable& processes_ = storage_.process_table;
};

// Constructing the tracker is enough to make row 0 in both tables. Later row counts include it, as
// in the next test, where two started threads give three rows.
TEST_F(ProcessThreadTrackerTest, ThreadZeroInProcessZeroFromTheStart) {
  ASSERT_EQ(threads_.row_count(), 1u);
  ASSERT_EQ(processes_.row_count(), 1u);
  EXPECT_EQ(threads_.tid_store().Get(0), 0u);
  EXPECT_EQ(threads_.process_store().Get(0), 0u);
  EXPECT_EQ(threads_.main_thread_store().Get(0), 1u);
  EXPECT_EQ(threads_.name_store().Get(0), kNullStringId);
  EXPECT_EQ(processes_.pid_store().Get(0), 0u);
  EXPECT_FALSE(processes_.parent_process_store().Get(0));
  EXPECT_EQ(strings_.Get(threads_.GetType(0)), "ThreadTable");
}

// Starting a tid again makes a new row even though nothing ended the first thread.
TEST_F(ProcessThreadTrackerTest, SameTidTwiceGivesTwoRows) {
  const UniqueTid first = tracker_.StartNewThread(100, 42);
  const UniqueTid second = tracker_.StartNewThread(std::nullopt, 42);
  EXPECT_NE(first, second);
  // A null result must stop the test here, since the next line dereferences the pointer.
  ASSERT_NE(tracker_.ThreadsOfTid(42), nullptr);
  // The list runs from oldest to newest, and the lookup by tid takes the newest.
  EXPECT_EQ(*tracker_.ThreadsOfTid(42), (std::vector<UniqueTid>{first, second}));
  EXPECT_EQ(tracker_.GetOrCreateThread(42), second);
  EXPECT_EQ(threads_.start_timestamp_store().Get(first), 100);
  EXPECT_FALSE(threads_.start_timestamp_store().Get(second));
  EXPECT_FALSE(threads_.process_store().Get(first));
  // Row 0 plus the two started threads: `GetOrCreateThread(42)` found a row and added none.
  EXPECT_EQ(threads_.row_count(), 3u);
}

// Starting pid 7 also makes a main thread with tid 7, so two starts leave two processes and two
// threads. The older pair keeps its link and name, so what was recorded for it does not move to
// the new process.
TEST_F(ProcessThreadTrackerTest, ReusedPidGetsNewProcessAndMainThread) {
  const StringId old_name = strings_.Intern("old");
  const StringId new_name = strings_.Intern("new");
  const UniquePid old_process = tracker_.StartNewProcess(10, std::nullopt, 7, old_name, 1);
  const UniquePid new_process = tracker_.StartNewProcess(20, std::nullopt, 7, new_name, 1);
  EXPECT_NE(old_process, new_process);
  EXPECT_EQ(tracker_.GetOrCreateProcess(7), new_process);
  EXPECT_EQ(processes_.start_timestamp_store().Get(new_process), 20);
  EXPECT_EQ(processes_.name_store().Get(new_process), new_name);
  EXPECT_EQ(processes_.name_store().Get(old_process), old_name);
  const std::vector<UniqueTid>& threads = *tracker_.ThreadsOfTid(7);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads_.process_store().Get(threads[0]), old_process);
  EXPECT_EQ(threads_.process_store().Get(threads[1]), new_process);
  EXPECT_EQ(threads_.main_thread_store().Get(threads[1]), 1u);
  // The main thread takes the name and start time given for its process.
  EXPECT_EQ(threads_.name_store().Get(threads[1]), new_name);
  EXPECT_EQ(threads_.start_timestamp_store().Get(threads[1]), 20);
}

TEST_F(ProcessThreadTrackerTest, ParentKnownOrLate) {
  const UniquePid parent = tracker_.StartNewProcess(1, std::nullopt, 5, kNullStringId, 0);
  const UniquePid child = tracker_.StartNewProcess(2, 5u, 6, kNullStringId, 0);
  // The column holds the parent's row, not its pid: the call passes 5, and the column must read
  // `parent`.
  EXPECT_EQ(processes_.parent_process_store().Get(child), parent);

  // The parent pid 8 has no process yet: the link waits for its main thread to get one.
  const UniquePid orphan = tracker_.StartNewProcess(3, 8u, 9, kNullStringId, 0);
  EXPECT_FALSE(processes_.parent_process_store().Get(orphan));
  // Creating the process for pid 8 has a side effect on another row: it fills the parent of
  // `orphan`, which was null just above.
  const UniquePid late_parent = tracker_.GetOrCreateProcess(8);
  EXPECT_EQ(processes_.parent_process_store().Get(orphan), late_parent);
}

// Here a is tied to b and b to c, with no direct tie between a and c. Giving a process to a must
// therefore carry on through b to reach c.
TEST_F(ProcessThreadTrackerTest, ChainOfPendingThreadsResolvedAtOnce) {
  const UniqueTid a = tracker_.StartNewThread(std::nullopt, 100);
  const UniqueTid b = tracker_.StartNewThread(std::nullopt, 101);
  const UniqueTid c = tracker_.StartNewThread(std::nullopt, 102);
  tracker_.AssociateThreads(a, b);
  tracker_.AssociateThreads(b, c);
  // An association between two threads without a process decides nothing yet, so the answer stays
  // empty.
  EXPECT_FALSE(tracker_.ProcessOfThread(c));
  const UniquePid process = tracker_.GetOrCreateProcess(300);
  tracker_.AssociateThreadToProcess(a, process);
  EXPECT_EQ(tracker_.ProcessOfThread(a), process);
  EXPECT_EQ(tracker_.ProcessOfThread(b), process);
  EXPECT_EQ(tracker_.ProcessOfThread(c), process);
  // Once resolved, a new association with a thread that has a process joins at once.
  const UniqueTid d = tracker_.StartNewThread(std::nullopt, 103);
  tracker_.AssociateThreads(d, c);
  EXPECT_EQ(tracker_.ProcessOfThread(d), process);
}

// The tracker answers the process of a thread from its own record of the rows it made; that must
// be what the thread table's column holds, after the end of the trace too, and for a second tracker
// over the same tables (whose rows do not start at 0).
TEST_F(ProcessThreadTrackerTest, ProcessOfThreadAgreesWithTheColumn) {
  // Goes over the whole thread table, row 0 included. Both sides are optional, so a thread without
  // a process must be empty in both.
  auto expect_agreement = [&](const ProcessThreadTracker& tracker) {
    for (UniqueTid utid = 0; utid < threads_.row_count(); ++utid)
      EXPECT_EQ(tracker.ProcessOfThread(utid), threads_.process_store().Get(utid)) << "thread row " << utid;
  };
  const UniqueTid lone = tracker_.StartNewThread(std::nullopt, 10);
  const UniqueTid joined = tracker_.StartNewThread(std::nullopt, 11);
  tracker_.AssociateThreadToProcess(joined, tracker_.GetOrCreateProcess(20));
  tracker_.GetOrCreateProcess(21);  // its main thread made with it
  expect_agreement(tracker_);
  EXPECT_FALSE(tracker_.ProcessOfThread(lone));

  tracker_.ResetAtEndOfTrace();
  const UniqueTid late = tracker_.StartNewThread(std::nullopt, 12);
  tracker_.AssociateThreadToProcess(late, tracker_.GetOrCreateProcess(22));
  // `lone` was made before the reset and joins a process after it, so old rows must still accept a
  // process then.
  tracker_.AssociateThreadToProcess(lone, tracker_.GetOrCreateProcess(23));
  expect_agreement(tracker_);

  ProcessThreadTracker second(&storage_);
  const UniqueTid other = second.StartNewThread(std::nullopt, 13);
  second.AssociateThreadToProcess(other, second.GetOrCreateProcess(24));
  expect_agreement(second);
  // The first tracker is asked again about a table that now holds rows made by `second`, so its
  // answers must cover rows it did not add.
  expect_agreement(tracker_);
}

// A name replaces the present one when its priority is at least as high: 1 after 5 is ignored, 5
// after 5 wins.
TEST_F(ProcessThreadTrackerTest, NamePriorities) {
  const UniqueTid utid = tracker_.StartNewThread(std::nullopt, 1);
  tracker_.UpdateThreadName(utid, strings_.Intern("high"), 5);
  tracker_.UpdateThreadName(utid, strings_.Intern("low"), 1);
  EXPECT_EQ(strings_.Get(threads_.name_store().Get(utid)), "high");
  tracker_.UpdateThreadName(utid, strings_.Intern("equal"), 5);
  EXPECT_EQ(strings_.Get(threads_.name_store().Get(utid)), "equal");
}

// Setting a value into a sparse nullable store keeps the values of the other rows in place.
// A thread looked up through a memo is the one a plain lookup finds, whatever the tracker did in
// between: two trackers take the same steps, one answering lookups from a memo.
TEST(ThreadLookupMemoTest, AnswersAsAPlainLookupAfterEveryChange) {
  struct Step {
    const char* what;
    std::function<void(ProcessThreadTracker&)> change;
  };
  // The steps build up on the same two trackers, so each one starts from the state the earlier
  // ones left. They change tid 2 and pid 1, which the lookups below ask for, as well as unrelated
  // ids.
  const Step steps[] = {
      {"nothing", [](ProcessThreadTracker&) {}},
      {"the pid starts anew", [](ProcessThreadTracker& t) { t.StartNewProcess(5, std::nullopt, 1, kNullStringId, 0); }},
      {"the tid starts anew", [](ProcessThreadTracker& t) { t.StartNewThread(6, 2); }},
      {"another tid of the pid", [](ProcessThreadTracker& t) { t.StartNewThread(7, 3); }},
      {"another process", [](ProcessThreadTracker& t) { t.GetOrCreateProcess(9); }},
      {"the newest thread joins it",
       [](ProcessThreadTracker& t) { t.AssociateThreadToProcess(t.ThreadsOfTid(2)->back(), t.GetOrCreateProcess(9)); }},
      {"a waiting pair resolved", [](ProcessThreadTracker& t) {
         // Thread a, the newest with tid 2, gets its process through b, so no call names it
         // directly when its process becomes known.
         const UniqueTid a = t.StartNewThread(8, 2), b = t.StartNewThread(8, 4);
         t.AssociateThreads(a, b);
         t.AssociateThreadToProcess(b, t.GetOrCreateProcess(1));
       }},
      {"the end of the trace", [](ProcessThreadTracker& t) { t.ResetAtEndOfTrace(); }},
  };
  StringInterner strings_a, strings_b;
  // Separate strings and tables let both trackers number their rows alike, which makes the
  // returned ids comparable.
  TableStore storage_a(&strings_a), storage_b(&strings_b);
  ProcessThreadTracker memoized(&storage_a), plain(&storage_b);
  // One memo lives through the whole loop. Making it anew for each step would hide an answer that
  // had gone stale.
  ThreadLookupMemo memo;
  for (const Step& step : steps) {
    step.change(memoized);
    step.change(plain);
    // The second round repeats the lookup with nothing changed in between, when the memo can
    // already hold the answer.
    for (int repeat = 0; repeat < 2; ++repeat) {
      EXPECT_EQ(UpdateThread(&memoized, 2, 1, &memo), UpdateThread(&plain, 2, 1)) << step.what;
      EXPECT_EQ(memoized.ProcessOfThread(UpdateThread(&memoized, 2, 1, &memo)),
                plain.ProcessOfThread(UpdateThread(&plain, 2, 1)))
          << step.what;
    }
    // A lookup can also create rows, so equal ids are not enough: neither side may have added more
    // rows than the other.
    EXPECT_EQ(storage_a.thread_table.row_count(), storage_b.thread_table.row_count()) << step.what;
    EXPECT_EQ(storage_a.process_table.row_count(), storage_b.process_table.row_count()) << step.what;
  }
}

// Rows 0, 3, 6 and so on up to 1197 start with a value, 400 in total. Rows 1 and 1100 go from null
// to a value and row 3 is overwritten, so both kinds of change are covered.
TEST(NullableStoreTest, SetIntoSparseAndDense) {
  for (NullableStoreMode mode : {kNullableSparse, kNullableDense}) {
    NullableColumnStore<uint32_t> store(mode);
    for (uint32_t i = 0; i < 1200; ++i)
      store.Append(i % 3 == 0 ? std::optional<uint32_t>(i) : std::nullopt);
    store.Set(1, 77);
    store.Set(1100, 88);
    store.Set(3, 99);
    for (uint32_t i = 0; i < 1200; ++i) {
      SCOPED_TRACE(i);
      std::optional<uint32_t> expected = i % 3 == 0 ? std::optional<uint32_t>(i) : std::nullopt;
      if (i == 1) expected = 77;
      if (i == 1100) expected = 88;
      if (i == 3) expected = 99;
      EXPECT_EQ(store.Get(i), expected);
    }
    // The dense store keeps a slot for each of the 1200 rows. The sparse one keeps just the values
    // present: 400 plus the two former nulls makes 402, as overwriting row 3 adds none.
    EXPECT_EQ(store.values().size(), mode == kNullableDense ? 1200u : 402u);
  }
}

}  // namespace
}  // namespace trace_processor

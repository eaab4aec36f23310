// The observable process flag, the process-wide counter and the data-pipe tee over real pipes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "ipc/core/core.h"
#include "ipc/core/data_pipe.h"
#include "render_common/helpers/process_flag_and_tee.h"

namespace render_common {
namespace {

// Keeps the values in order of arrival and the thread of the latest call. It has no lock: the
// calls run on the thread that drives the message loop, which is also the one that reads the
// fields.
class Recorder : public ProcessFlagObserver {
 public:
  void OnProcessFlagChanged(bool value) override {
    values.push_back(value);
    thread = std::this_thread::get_id();
  }
  std::vector<bool> values;
  std::thread::id thread;
};

TEST(ObservableProcessFlagTest, PostsOncePerChange) {
  // The loop comes first because registering the observer needs its task runner, and so it is also
  // destroyed last.
  base::MessageLoop loop;
  ObservableProcessFlag flag;
  Recorder recorder;
  flag.observers().Add(&recorder, loop.task_runner());
  // The flag starts with no value, which differs from false. That is why the first Set(false)
  // below counts as a change.
  EXPECT_FALSE(flag.value().has_value());
  // Six calls make three changes: unset to false, false to true, and true to false. The repeats in
  // between post nothing.
  for (bool v : {false, false, true, true, true, false}) flag.Set(v);
  EXPECT_TRUE(recorder.values.empty()) << "posted, not called in place";
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(recorder.values, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(flag.value(), false);

  // Set from another thread: the call comes on the observer's own sequence.
  std::thread([&] { flag.Set(true); }).join();
  // The join above has ended the setting thread, so its task is already queued when this run looks
  // for work.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(recorder.values.back(), true);
  EXPECT_EQ(recorder.thread, std::this_thread::get_id());

  // A posted call does not reach an observer removed before it ran.
  flag.Set(false);
  flag.observers().Remove(&recorder);
  base::RunLoop().RunUntilIdle();
  // Three values came from the first loop and one from the other thread. The last Set(false) would
  // have been the fifth.
  EXPECT_EQ(recorder.values.size(), 4u);
  EXPECT_EQ(GetObservableProcessFlag(), GetObservableProcessFlag());
}

TEST(ObservableProcessFlagTest, CounterExchanges) {
  // Setting returns the previous value. It is kept here and put back at the end, because the
  // counter outlives this test.
  const int32_t before = SetProcessWideCounter(41);
  EXPECT_EQ(SetProcessWideCounter(42), 41);
  EXPECT_EQ(GetProcessWideCounter(), 42);
  SetProcessWideCounter(before);
}

// Counts the tee's callbacks and gives "TeeTest" as the prefix of its metric names. The byte total
// counts a chunk once although it goes into two producers: nine bytes sent to both add 9, not 18.
class TeeClient : public DataPipeTeeClient {
 public:
  std::string MetricPrefix() const override { return "TeeTest"; }
  void OnTeeFinished() override { ++finished; }
  void OnTeeError() override { ++errors; }
  void OnTeeCopied(uint32_t bytes) override { copied += bytes; }
  void OnTeeWaitForSpace(int index) override { waits.push_back(index); }
  int finished = 0;
  int errors = 0;
  uint32_t copied = 0;
  std::vector<int> waits;
};

class DataPipeTeeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the IPC core should be started once per process. The
    // initialiser of a function-local static runs a single time and gives that guarantee.
    static const bool initialized = [] {
      ipc::core::IpcCoreConfiguration configuration;
      configuration.is_broker = true;
      ipc::core::InitializeIpcCore(configuration);
      return true;
    }();
    (void)initialized;
  }
  // ASSERT macros return from the enclosing function, so this has to return void. A failure ends
  // only this helper, and the calling test continues.
  static void Write(ipc::core::IpcHandle producer, const std::string& bytes) {
    // The count goes in as the size offered and comes back as the size taken, so comparing it
    // afterwards catches a short write.
    uint32_t n = static_cast<uint32_t>(bytes.size());
    const ipc::core::DataPipeCallOptions options{8, 0};
    ASSERT_EQ(ipc::core::WriteData(producer, bytes.data(), &n, &options), 0u);
    ASSERT_EQ(n, bytes.size());
  }
  static std::string ReadAll(ipc::core::IpcHandle consumer) {
    std::string out;
    char buffer[256];
    const ipc::core::DataPipeCallOptions options{8, 0};
    // The count is reset in each round because the call overwrites it. Any non-zero result ends
    // the loop, so an empty pipe and a closed one look the same to the caller. Reading also frees
    // room for the writer.
    while (true) {
      uint32_t n = sizeof buffer;
      if (ipc::core::ReadData(consumer, &options, buffer, &n) != 0) break;
      out.append(buffer, n);
    }
    return out;
  }
  static uint32_t Queued(ipc::core::IpcHandle consumer) {
    uint32_t n = 0;
    // A query asks for the number of queued bytes without taking them out, so a check with it
    // leaves the data for a later read. If the call fails, the count stays 0.
    const ipc::core::DataPipeCallOptions options{8, ipc::core::kReadDataQuery};
    ipc::core::ReadData(consumer, &options, nullptr, &n);
    return n;
  }
};

TEST_F(DataPipeTeeTest, CopiesIntoBothProducers) {
  ipc::core::IpcHandle source_in = 0, source_out = 0, a_in = 0, a_out = 0, b_in = 0, b_out = 0;
  ASSERT_EQ(CreateDataPipePair(&source_in, &source_out, 64), 0u);
  ASSERT_EQ(CreateDataPipePair(&a_in, &a_out, 64), 0u);
  ASSERT_EQ(CreateDataPipePair(&b_in, &b_out, 64), 0u);
  TeeClient client;
  base::HistogramTester histograms;
  {
    // The tee gets the consumer end of the source and the producer ends of both targets. The test
    // keeps the opposite ends, and closes the targets' ones only after this scope has destroyed
    // the tee.
    DataPipeTee tee(&client, source_out, a_in, b_in, false);
    Write(source_in, "hello tee");
    // The test calls the readiness handler itself, so no message loop is needed and the copy is
    // done when the call returns.
    tee.OnTeeReadable();
    EXPECT_EQ(client.copied, 9u);
    EXPECT_EQ(ReadAll(a_out), "hello tee");
    EXPECT_EQ(ReadAll(b_out), "hello tee");
    EXPECT_EQ(histograms.GetBucketCount(kTeeReadResultMetric, 0), 1);
    // One read led to two writes, one per producer, and each records its own result.
    EXPECT_EQ(histograms.GetBucketCount("TeeTest.WriteResult", 0), 2);

    // One producer closed on our side: the copy goes on into the other.
    tee.CloseProducer(1);
    Write(source_in, "more");
    tee.OnTeeReadable();
    EXPECT_EQ(ReadAll(a_out), "more");

    tee.OnTeeReadable();  // nothing queued: waits
    // An empty source is recorded under another result code and is not the end of the data:
    // `finished` is still to reach 1 below, after the close.
    EXPECT_EQ(histograms.GetBucketCount(kTeeReadResultMetric, 17), 1);

    // Everything written has been read by now, so closing the writing end leaves nothing to copy,
    // and the next call reports the end.
    ipc::core::Close(source_in);
    tee.OnTeeReadable();
    EXPECT_EQ(client.finished, 1);
    EXPECT_EQ(tee.state(), DataPipeTee::kStateDone);

    // Internal time values are microseconds: 5000 minus 1000 is 4000, or 4 ms, which is the bucket
    // checked below.
    tee.MarkStart(base::TimeTicks::FromInternalValue(1000));
    tee.MarkEnd(base::TimeTicks::FromInternalValue(5000));
    EXPECT_EQ(tee.ReportTeeCompletion(), "TeeTest.DataPipeTee.Duration");
    EXPECT_EQ(histograms.GetBucketCount("TeeTest.DataPipeTee.Duration", 4), 1);
  }
  ipc::core::Close(a_out);
  ipc::core::Close(b_out);
}

TEST_F(DataPipeTeeTest, AFullSecondProducerCopiesNothing) {
  ipc::core::IpcHandle source_in = 0, source_out = 0, a_in = 0, a_out = 0, b_in = 0, b_out = 0;
  ASSERT_EQ(CreateDataPipePair(&source_in, &source_out, 64), 0u);
  ASSERT_EQ(CreateDataPipePair(&a_in, &a_out, 64), 0u);
  ASSERT_EQ(CreateDataPipePair(&b_in, &b_out, 8), 0u);
  // Eight bytes fill this pipe completely, so the tee finds no room in its second producer.
  Write(b_in, "12345678");
  TeeClient client;
  {
    DataPipeTee tee(&client, source_out, a_in, b_in, true);
    Write(source_in, "payload");
    tee.OnTeeReadable();
    EXPECT_EQ(client.copied, 0u);
    EXPECT_EQ(client.waits, std::vector<int>{1});
    // Room in both producers has to be known before either gets data. If the first had been
    // written already, the retry below would give it the same bytes again.
    EXPECT_EQ(Queued(a_out), 0u) << "the first producer got nothing";
    EXPECT_EQ(Queued(source_out), 7u) << "every byte stays in the source";
    // Room again: the retry copies all of it.
    EXPECT_EQ(ReadAll(b_out), "12345678");
    // The second pipe had to be drained first: the seven bytes of "payload" fit into its eight
    // only when it is empty.
    tee.OnTeeReadable();
    EXPECT_EQ(ReadAll(a_out), "payload");
    EXPECT_EQ(ReadAll(b_out), "payload");

    // A reader that went away on the other side stops the tee.
    ipc::core::Close(b_out);
    // The end is closed already and must not be closed again, so the cleanup below leaves it out.
    b_out = 0;
    Write(source_in, "x");
    tee.OnTeeReadable();
    EXPECT_EQ(client.errors, 1);
    EXPECT_EQ(tee.state(), DataPipeTee::kStatePeerClosed);
    EXPECT_FALSE(tee.ReportTeeCompletion().has_value()) << "no times";
    // Zero is accepted as a start time, so whether a time was marked is not judged by its being
    // non-zero.
    tee.MarkStart(base::TimeTicks::FromInternalValue(0));
    tee.MarkEnd(base::TimeTicks::FromInternalValue(2000));
    EXPECT_EQ(tee.ReportTeeCompletion(), "TeeTest.DataPipeTee.SecondCopyDuration");
    // Both times are still the ones marked above, yet an unbound tee has nothing to report.
    tee.Unbind();
    EXPECT_FALSE(tee.ReportTeeCompletion().has_value());
  }
  ipc::core::Close(source_in);
  ipc::core::Close(a_out);
}

}  // namespace
}  // namespace render_common

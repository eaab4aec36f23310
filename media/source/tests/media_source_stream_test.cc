/*
 * Feeds frame groups straight into a MediaSourceStream, with no parser in front, and checks what
 * its reads deliver. The fixture's Read drops the previous answer, issues a request and drains the
 * message loop, so an empty result afterwards means that the read is still pending. Later appends
 * or state changes may then complete that same read. Timestamps are compared in microseconds.
 */
#include "media/source/media_source_stream.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/task/message_loop.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/source/tests/source_test_util.h"

namespace media {
namespace {

struct ReadResult {
  DemuxedReadStatus status;
  std::vector<int64_t> timestamps;  // -1 for end of stream
};

class MediaSourceStreamTest : public ::testing::Test {
 protected:
  MediaSourceStreamTest() : stream_(StreamType::kVideo) {
    stream_.UpdateVideoConfig(testing::TestVideoConfig(), false, &log_);
    stream_.StartReturningData();
  }
  void Read(uint32_t count) {
    result_.reset();
    // The callback keeps a raw pointer to result_, so a read left pending here can still fill it
    // during a later loop run.
    stream_.Read(count, base::BindOnce(
                            [](std::optional<ReadResult>* out, DemuxedReadStatus status,
                               std::vector<EncodedBufferRef> buffers) {
                              ReadResult r{status, {}};
                              for (const EncodedBufferRef& b : buffers) {
                                r.timestamps.push_back(b->end_of_stream()
                                                           ? -1
                                                           : b->timestamp().InMicroseconds());
                              }
                              *out = r;
                            },
                            &result_));
    base::RunLoop().RunUntilIdle();
  }
  // Drains the loop after appending so that a read already waiting has its answer on return. A
  // failed ASSERT here leaves only this helper; the calling test carries on.
  void AppendGroup(int64_t start, int count, int64_t step = 10'000) {
    stream_.StartFrameGroup(Us(start), Us(start));
    ASSERT_TRUE(stream_.Append(MakeFrames(start, count, step, 5)));
    base::RunLoop().RunUntilIdle();
  }

  base::MessageLoop loop_;
  testing::RecordingMediaLog log_;
  MediaSourceStream stream_;
  std::optional<ReadResult> result_;
};

TEST_F(MediaSourceStreamTest, ReadsWhatIsThereAndWaitsForMore) {
  AppendGroup(0, 2);
  stream_.Seek(Us(0));
  // Asks for four with two buffered: the read returns the two at once instead of waiting for a
  // full batch.
  Read(4);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->status, DemuxedReadStatus::kReadOk);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{0, 10'000}));

  Read(4);
  EXPECT_FALSE(result_);  // pending
  AppendGroup(20'000, 3);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{20'000, 30'000, 40'000}));

  // All five frames have been read by now, so the end marker comes alone, as a buffer with status
  // kReadOk.
  stream_.MarkEndOfStream();
  Read(4);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->status, DemuxedReadStatus::kReadOk);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{-1}));
}

TEST_F(MediaSourceStreamTest, AnswersAreRunOnTheReadersSequence) {
  AppendGroup(0, 2);
  stream_.Seek(Us(0));
  bool ran = false;
  // Bypasses the fixture's Read, which drains the loop itself and would hide whether the callback
  // ran inside the call.
  stream_.Read(1, base::BindOnce([](bool* ran, DemuxedReadStatus,
                                    std::vector<EncodedBufferRef>) { *ran = true; },
                                 &ran));
  EXPECT_FALSE(ran);  // posted, not run inside Read
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(MediaSourceStreamTest, ConfigurationChangeEndsAnAnswer) {
  AppendGroup(0, 2);
  VideoStreamConfig rotated = testing::TestVideoConfig(EncryptionScheme::kUnencrypted, 90);
  // Falls between the two groups, so the frames at 0 and 10'000 keep the old config and those from
  // 20'000 on get the rotated one.
  ASSERT_TRUE(stream_.UpdateVideoConfig(rotated, false, &log_));
  AppendGroup(20'000, 2);
  stream_.Seek(Us(0));
  Read(4);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->status, DemuxedReadStatus::kReadOk);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{0, 10'000}));
  // The change takes a read of its own without buffers; the frames behind it need a third read.
  Read(4);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->status, DemuxedReadStatus::kReadConfigChanged);
  EXPECT_TRUE(result_->timestamps.empty());
  EXPECT_EQ(stream_.GetVideoStreamConfig().Describe(), rotated.Describe());
  Read(4);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{20'000, 30'000}));
}

TEST_F(MediaSourceStreamTest, AbortDisableAndShutdown) {
  Read(1);
  EXPECT_FALSE(result_);
  // Disabling completes the waiting read with end of stream, not with an abort.
  stream_.SetEnabled(false, Us(0));
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{-1}));
  Read(1);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{-1}));
  // Enabling seeks to the given time.
  AppendGroup(0, 5);
  stream_.SetEnabled(true, Us(20'000));
  Read(1);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{0}));  // the key frame at or before

  // Lies past the last frame at 40'000, so the next read stays pending and AbortReads has
  // something to end.
  stream_.Seek(Us(500'000));
  Read(1);
  EXPECT_FALSE(result_);
  stream_.AbortReads();
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->status, DemuxedReadStatus::kReadAborted);
  stream_.Shutdown();
  Read(1);
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->status, DemuxedReadStatus::kReadOk);
  EXPECT_EQ(result_->timestamps, (std::vector<int64_t>{-1}));
}

TEST_F(MediaSourceStreamTest, EmptyAppendIsRefusedButObserved) {
  int observed = 0;
  stream_.set_append_observer([&](const ParsedBufferQueue&) { ++observed; });
  EXPECT_FALSE(stream_.Append({}));
  EXPECT_EQ(observed, 1);
}

TEST_F(MediaSourceStreamTest, BufferedRangesEndAtTheDuration) {
  // Ten one-second frames cover 0 to 10 s and the next eight cover 12 to 20 s. A duration of 15 s
  // cuts the second range to 12 to 15 s; an infinite one leaves its end at 20 s.
  AppendGroup(0, 10, 1'000'000);
  AppendGroup(12'000'000, 8, 1'000'000);
  TimeRangeList expected;
  AddTimeRange(expected, 0, 10'000'000);
  AddTimeRange(expected, 12'000'000, 15'000'000);
  EXPECT_EQ(stream_.GetBufferedRanges(MediaTime::Seconds(15)), expected);
  EXPECT_EQ(stream_.GetBufferedRanges(MediaTime::Infinite()).size(), 2u);
  EXPECT_EQ(stream_.GetBufferedRanges(MediaTime::Infinite()).end(1), 20'000'000);
}

}  // namespace
}  // namespace media

// The decoded-audio timestamp checker and the audio and video decoding policies.
#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "media/frames/video_frame.h"
#include "media/playback/decoded_audio_timestamp_checker.h"
#include "media/playback/decoding_stream_policy.h"
#include "media/playback/testing/fake_decoding_parts.h"

namespace media {
namespace {

using testing::RecordingMediaLog;
using testing::TestBuffer;

// One microsecond is enough to count as padding and too small to matter to the drifts tested here.
// Plain TestBuffer is used where the absence of padding is the point.
EncodedBufferRef PaddedBuffer(int64_t timestamp_us) {
  EncodedBufferRef buffer = TestBuffer(timestamp_us);
  buffer->set_discard_padding({MediaTime::Microseconds(1), MediaTime()});
  return buffer;
}

// 480 frames at 48 kHz: 10 ms of audio.
DecodedAudioBufferRef TenMs() {
  return DecodedAudioBuffer::CreateZeroed(SampleFormat::kF32, 2, 48000, 480, MediaTime());
}

// A checker that has seen a base at 0 and one 10 ms output, so the next buffer is expected at 10 ms.
struct CheckerSetup {
  // The log is declared before the checker, which keeps a pointer to it, so it is built first and
  // destroyed last.
  RecordingMediaLog log;
  DecodedAudioTimestampChecker checker{testing::TestAudioConfig(EncryptionScheme::kUnencrypted, 312),
                                       &log};
  CheckerSetup() {
    // The order matters: the encoded buffer sets the base, and the output then moves the
    // expectation on by its duration, 0 + 10000 us.
    checker.CheckEncodedAudioTimestamp(*PaddedBuffer(0));
    checker.RecordDecodedAudioOutput(*TenMs());
  }
};

// The limit is exclusive in both directions: a drift of 999 us settles, while 1000 us counts as an
// unstable try.
TEST(DecodedAudioTimestampCheckerTest, SettlesWithinOneMillisecond) {
  struct Case {
    int64_t drift_us;
    bool stable;
  } cases[] = {{999, true}, {-999, true}, {0, true}, {1000, false}, {-1000, false}};
  for (const Case& c : cases) {
    CheckerSetup s;
    s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000 + c.drift_us));
    EXPECT_EQ(s.checker.reached_stable_state(), c.stable) << c.drift_us;
    EXPECT_EQ(s.checker.unstable_tries(), c.stable ? 0 : 1) << c.drift_us;
    // An adjusted expectation absorbs the offset: the same buffer time now matches.
    if (!c.stable) {
      // With a drift of 1000 the first buffer came at 11000 against an expected 10000. The miss
      // moved the expectation to 11000, so the repeat has no drift and settles.
      s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000 + c.drift_us));
      EXPECT_TRUE(s.checker.reached_stable_state());
    }
  }
}

TEST(DecodedAudioTimestampCheckerTest, BaseIsTheLastBufferBeforeTheFirstOutput) {
  RecordingMediaLog log;
  DecodedAudioTimestampChecker checker(testing::TestAudioConfig(EncryptionScheme::kUnencrypted, 312),
                                       &log);
  checker.CheckEncodedAudioTimestamp(*PaddedBuffer(0));
  // No output has been recorded yet, so this buffer replaces the base of 0. The output then gives
  // 5000 + 10000 = 15000, which the last buffer matches exactly.
  checker.CheckEncodedAudioTimestamp(*PaddedBuffer(5000));
  EXPECT_EQ(checker.audio_base_timestamp(), MediaTime::Microseconds(5000));
  checker.RecordDecodedAudioOutput(*TenMs());
  checker.CheckEncodedAudioTimestamp(*PaddedBuffer(15000));
  EXPECT_TRUE(checker.reached_stable_state());
  EXPECT_TRUE(log.lines.empty());
}

TEST(DecodedAudioTimestampCheckerTest, StableDriftsLogOnlyAboveTheLargestSoFar) {
  CheckerSetup s;
  s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000));
  ASSERT_TRUE(s.checker.reached_stable_state());
  // No further output is recorded, so the expectation stays at 10000 once stable. The drift of 60
  // ms is logged and becomes the threshold, the one of -40 ms is smaller in size and stays silent,
  // and 70 ms is logged again.
  s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000 + 60000));
  s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000 - 40000));
  EXPECT_EQ(s.log.lines.size(), 1u);
  EXPECT_EQ(s.checker.drift_warning_threshold_ms(), 60u);
  s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000 + 70000));
  ASSERT_EQ(s.log.lines.size(), 2u);
  EXPECT_EQ(s.checker.drift_warning_threshold_ms(), 70u);
  EXPECT_NE(s.log.lines[1].find("drift 70000us"), std::string::npos) << s.log.lines[1];
}

TEST(DecodedAudioTimestampCheckerTest, TenthWarningCarriesTheNoteAndTheEleventhIsSilent) {
  CheckerSetup s;
  s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000));
  // The drifts grow from 2 ms to 22 ms in steps of 2, so each one exceeds the threshold left by
  // the one before. That way the eleventh is silenced by the limit on warnings and not by its
  // size.
  for (int i = 1; i <= 11; ++i) s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000 + i * 2000));
  ASSERT_EQ(s.log.lines.size(), 10u);
  EXPECT_EQ(s.checker.gap_warnings(), 10);
  EXPECT_NE(s.log.lines[9].find("hidden"), std::string::npos);
  EXPECT_EQ(s.log.lines[8].find("hidden"), std::string::npos);
  // The silent eleventh drift still raises the threshold, to 22 ms.
  EXPECT_EQ(s.checker.drift_warning_threshold_ms(), 22u);
}

TEST(DecodedAudioTimestampCheckerTest, NoDelayNoPaddingFailsSettlingAtOnce) {
  RecordingMediaLog log;
  // Neither the configuration nor the buffer brings a delay or padding, so the limit of unstable
  // tries is 0. The output puts the expectation at 10000, and the buffer at 12000 is then the one
  // miss that ends the checking.
  DecodedAudioTimestampChecker checker(testing::TestAudioConfig(), &log);
  checker.CheckEncodedAudioTimestamp(*TestBuffer(0));
  EXPECT_EQ(checker.unstable_try_limit(), 0);
  checker.RecordDecodedAudioOutput(*TenMs());
  checker.CheckEncodedAudioTimestamp(*TestBuffer(12000));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].size(), std::string("warning: ").size() + 60);
  EXPECT_TRUE(checker.gave_up());
  checker.CheckEncodedAudioTimestamp(*TestBuffer(50000));
  // The try count stays at 1 because a checker that has given up ignores later buffers, however
  // far off they are.
  EXPECT_EQ(checker.unstable_tries(), 1);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(DecodedAudioTimestampCheckerTest, InfiniteTimesEndTheChecking) {
  for (MediaTime t : {MediaTime::Infinite(), MediaTime::MinusInfinite()}) {
    CheckerSetup s;
    EncodedBufferRef buffer = PaddedBuffer(0);
    buffer->set_timestamp(t);
    s.checker.CheckEncodedAudioTimestamp(*buffer);
    EXPECT_TRUE(s.checker.gave_up());
    // This buffer matches the expectation of 10000 exactly and would have settled a live checker,
    // so it shows that giving up is final.
    s.checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000));
    EXPECT_FALSE(s.checker.reached_stable_state());
  }
  // An infinite base makes the expectation infinite.
  RecordingMediaLog log;
  DecodedAudioTimestampChecker checker(testing::TestAudioConfig(EncryptionScheme::kUnencrypted, 312),
                                       &log);
  EncodedBufferRef first = PaddedBuffer(0);
  first->set_timestamp(MediaTime::Infinite());
  checker.CheckEncodedAudioTimestamp(*first);
  checker.RecordDecodedAudioOutput(*TenMs());
  checker.CheckEncodedAudioTimestamp(*PaddedBuffer(10000));
  // Here the buffer is finite and the expectation is not. The checker gives up without logging a
  // warning.
  EXPECT_TRUE(checker.gave_up());
  EXPECT_TRUE(log.lines.empty());
}

TEST(DurationWindowTest, AveragesTheLastSamplesAndSaturates) {
  // The window holds two samples, so after 10, 20 and 40 the average is (20 + 40) / 2 = 30. An
  // empty window gives zero, and a part-filled one divides by the samples it has.
  DurationWindow window(2);
  EXPECT_EQ(window.Average(), MediaTime());
  window.AddSample(MediaTime::Microseconds(10));
  EXPECT_EQ(window.Average(), MediaTime::Microseconds(10));
  window.AddSample(MediaTime::Microseconds(20));
  window.AddSample(MediaTime::Microseconds(40));
  EXPECT_EQ(window.Average(), MediaTime::Microseconds(30));
  // The window now holds 40 and -100. Their sum of -60 is reported as zero, not as a negative
  // average.
  window.AddSample(MediaTime::Microseconds(-100));
  EXPECT_EQ(window.Average(), MediaTime());  // negative sum
  window.AddSample(MediaTime::Infinite());
  window.AddSample(MediaTime::Infinite());
  window.AddSample(MediaTime::Microseconds(5));  // no crash on infinite samples leaving
  // The count covers the seven samples added so far, not the two still in the window.
  EXPECT_EQ(window.count(), 7u);
}

class PolicyTest : public ::testing::Test {
 protected:
  base::MessageLoop loop_;
  RecordingMediaLog log_;
};

TEST_F(PolicyTest, AudioConfigCarriesTheOutputSettingsButTheCheckerSeesTheStreamConfig) {
  AudioDecodingPolicy policy(&log_, ChannelLayout::kMono, SampleFormat::kS16);
  testing::FakeDemuxedStream stream(StreamType::kAudio, loop_.task_runner());
  stream.set_audio_config(testing::TestAudioConfig(EncryptionScheme::kUnencrypted, 312));
  AudioStreamConfig config = policy.GetStreamConfig(stream);
  EXPECT_EQ(config.target_output_channel_layout(), ChannelLayout::kMono);
  EXPECT_EQ(config.target_output_sample_format(), SampleFormat::kS16);
  EXPECT_EQ(policy.timestamp_checker(), nullptr);
  // The checker does not exist until the policy is reset for a stream; asking for the stream
  // configuration does not create it.
  policy.ResetForStream(stream);
  ASSERT_NE(policy.timestamp_checker(), nullptr);
  EXPECT_EQ(policy.OnDecodeDone(TenMs()), OutputDisposition::kDeliver);
}

TEST_F(PolicyTest, AudioInitialisationRecordsTheTypeAndRunsTheChangeStepOnlyOnChange) {
  AudioDecodingPolicy policy(&log_, ChannelLayout::kStereo, SampleFormat::kF32);
  std::vector<int32_t> changes;
  // The step stores sample rates, so the list shows both how often it ran and for which
  // configuration.
  policy.set_config_change_step(base::BindRepeating(
      [](std::vector<int32_t>* out, const AudioStreamConfig& c) { out->push_back(c.sample_rate()); },
      &changes));
  auto log = std::make_shared<testing::FakeDecoderLog>();
  testing::FakeDecoderBehaviour behaviour;
  behaviour.type = DecoderType::kFFmpegAudio;
  testing::FakeAudioDecoder decoder(behaviour, log);
  std::vector<bool> results;
  auto init = [&](const AudioStreamConfig& config) {
    policy.InitializeDecoder(
        decoder, config, false, nullptr,
        base::BindOnce([](std::vector<bool>* r, MediaStatus s) { r->push_back(s.is_ok()); },
                       &results),
        {}, {});
  };
  init(testing::TestAudioConfig());
  // The first initialisation has nothing to differ from and the second repeats the same
  // configuration, so neither runs the step. Just the later 44100 configuration does.
  init(testing::TestAudioConfig());
  EXPECT_TRUE(changes.empty());
  AudioStreamConfig other;
  other.Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kStereo, 44100, {},
            EncryptionScheme::kUnencrypted, MediaTime(), 0);
  init(other);
  EXPECT_EQ(changes, std::vector<int32_t>({44100}));
  EXPECT_EQ(results, std::vector<bool>({true, true, true}));
  EXPECT_EQ(policy.statistics().audio_decode_path.decoder_type,
            static_cast<int32_t>(DecoderType::kFFmpegAudio));

  std::vector<MediaCounterRecord> reports;
  policy.ReportDecodeStatistics(
      base::BindRepeating([](std::vector<MediaCounterRecord>* r, const MediaCounterRecord& s) {
        r->push_back(s);
      }, &reports),
      77);
  // One call makes one report, and the byte count passed in comes back as the audio bytes.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].audio_bytes_decoded, 77u);
}

TEST_F(PolicyTest, FailedVideoInitialisationLeavesTypeZero) {
  VideoDecodingPolicy policy;
  auto log = std::make_shared<testing::FakeDecoderLog>();
  testing::FakeDecoderBehaviour behaviour;
  behaviour.init_ok = false;
  behaviour.type = DecoderType::kVpxVideo;
  testing::FakeVideoDecoder decoder(behaviour, log);
  // Starts at 0 so that the 201 can only have come from the callback.
  uint16_t code = 0;
  policy.InitializeDecoder(decoder, testing::TestVideoConfig(), false, nullptr,
                           base::BindOnce([](uint16_t* c, MediaStatus s) { *c = s.code(); }, &code),
                           {}, {});
  EXPECT_EQ(code, 201);
  // The decoder has a type of its own, but the policy records it just on success, so the
  // statistics keep their zero.
  EXPECT_EQ(policy.statistics().video_decode_path.decoder_type, 0);
}

VideoFrameRef FrameAt(int64_t timestamp_us) {
  return CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}, {16, 16}, timestamp_us);
}

// Reads the average through the report. The callback writes to a local variable, so this relies on
// the report running it before returning.
MediaTime KeyFrameAverage(VideoDecodingPolicy& policy) {
  MediaTime out;
  policy.ReportDecodeStatistics(
      base::BindRepeating([](MediaTime* o, const MediaCounterRecord& s) {
        *o = MediaTime::Microseconds(s.video_keyframe_distance_average_us);
      }, &out),
      0);
  return out;
}

TEST_F(PolicyTest, VideoFrameRecordsStampTimingAndDropDiscardedFrames) {
  VideoDecodingPolicy policy;
  auto log = std::make_shared<testing::FakeDecoderLog>();
  testing::FakeVideoDecoder decoder({}, log);
  policy.InitializeDecoder(decoder, testing::TestVideoConfig(EncryptionScheme::kUnencrypted, 90),
                           false, nullptr, base::BindOnce([](MediaStatus) {}), {}, {});
  EncodedBufferRef dropped = TestBuffer(20000, 5000);
  // An infinite first padding value marks the whole frame as discarded. The buffer is still
  // decoded and recorded, and its frame is dropped when it comes out.
  dropped->set_discard_padding({MediaTime::Infinite(), MediaTime()});
  policy.OnDecode(*TestBuffer(30000, 7000));
  policy.OnDecode(*dropped);
  policy.OnDecode(*TestBuffer(10000, 3000));
  policy.OnDecode(*EncodedMediaBuffer::CreateEndOfStream());
  // The buffers went in as 30000, 20000 and 10000, yet the records are ordered by timestamp. End
  // of stream adds none.
  ASSERT_EQ(policy.frame_records().size(), 3u);
  EXPECT_EQ(policy.frame_records()[0].timestamp, MediaTime::Microseconds(10000));

  // No record: delivered without timing.
  VideoFrameRef stray = FrameAt(5000);
  EXPECT_EQ(policy.OnDecodeDone(stray), OutputDisposition::kDeliver);
  EXPECT_FALSE(stray->metadata().decode_begin_time.has_value());

  // Out of order: taking 20 ms consumes the 10 ms record too.
  VideoFrameRef second = FrameAt(20000);
  EXPECT_EQ(policy.OnDecodeDone(second), OutputDisposition::kDrop);
  EXPECT_EQ(second->metadata().frame_duration_us, 5000);
  VideoFrameRef first = FrameAt(10000);
  EXPECT_EQ(policy.OnDecodeDone(first), OutputDisposition::kDeliver);
  // The 10 ms record went away with the 20 ms one, so this frame is delivered without timing, and
  // just the 30 ms record is left.
  EXPECT_FALSE(first->metadata().decode_begin_time.has_value());
  ASSERT_EQ(policy.frame_records().size(), 1u);

  VideoFrameRef third = FrameAt(30000);
  EXPECT_EQ(policy.OnDecodeDone(third), OutputDisposition::kDeliver);
  ASSERT_TRUE(third->metadata().decode_begin_time && third->metadata().decode_end_time);
  // Decode times are stamped by OnDecodeDone, while the rotation from the configuration and the
  // processing time are added here, so this call has to come second.
  policy.OnOutputReady(third);
  EXPECT_EQ(third->metadata().transformation->rotation, 90);
  EXPECT_GE(*third->metadata().processing_time_us, 0);
  EXPECT_TRUE(policy.frame_records().empty());
}

TEST_F(PolicyTest, KeyFrameDistances) {
  VideoDecodingPolicy policy;
  EXPECT_EQ(KeyFrameAverage(policy), MediaTime::Infinite());
  policy.OnDecode(*TestBuffer(1000));
  EXPECT_EQ(KeyFrameAverage(policy), MediaTime::Infinite());  // the first key frame records none
  policy.OnDecode(*TestBuffer(3000));
  policy.OnDecode(*TestBuffer(4000, 10, /*key_frame=*/false));
  policy.OnDecode(*TestBuffer(7000));
  // The key frames at 1000, 3000 and 7000 give distances of 2000 and 4000, which average 3000. The
  // frame at 4000 is not a key frame and does not shorten the second distance.
  EXPECT_EQ(KeyFrameAverage(policy), MediaTime::Microseconds(3000));
  // End of stream forgets the last key frame: the next one records nothing.
  policy.OnDecode(*EncodedMediaBuffer::CreateEndOfStream());
  policy.OnDecode(*TestBuffer(100000));
  // Counting from the key frame at 7000 would have added a distance of 93000 and raised the
  // average.
  EXPECT_EQ(KeyFrameAverage(policy), MediaTime::Microseconds(3000));
  // An infinite earlier key frame gives the opposite infinity, without a crash.
  EncodedBufferRef infinite = TestBuffer(0);
  infinite->set_timestamp(MediaTime::Infinite());
  policy.OnDecode(*infinite);
  policy.OnDecode(*infinite);
  // Seven media buffers were decoded, but the two infinite ones share a timestamp and therefore
  // one record.
  EXPECT_EQ(policy.frame_records().size(), 6u);
}

}  // namespace
}  // namespace media

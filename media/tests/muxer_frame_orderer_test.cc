/*
 * Feeds video and audio frames to a frame orderer whose sink records what it is handed, then
 * checks which frames come out, in what order and with what relative time. The fixture's sink
 * reads its answer from one member and writes its record to another, so a test steers it and
 * inspects it without touching the orderer. The WebM tests skip the orderer: they build frames
 * directly, write them with WriteWebmFrame and look at the segment's last timestamp, or at the
 * finished file as mkvinfo prints it.
 */
#include "media/muxers/muxer_frame_orderer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

using media::testing::Capture;

struct Handed {
  bool audio;
  int64_t relative_us;
  std::string data;
};

class MuxerFrameOrdererTest : public ::testing::Test {
 protected:
  // The sink captures the fixture by pointer, so the orderer must not outlive it; the tests keep
  // the orderer as a local variable.
  MuxerFrameOrderer Make(bool has_video, bool has_audio, MediaTime start) {
    return MuxerFrameOrderer(has_video, has_audio, start,
                             [this](EncodedMuxerFrame& frame, MediaTime relative) {
                               handed_.push_back(
                                   {frame.is_audio(), relative.InMicroseconds(), frame.data});
                               // Read when a frame is handed over, not when the orderer is made,
                               // so a test may change the answer after Make().
                               return sink_result_;
                             });
  }
  // The time is appended to the data, so a frame at 1066 ms carries "v1066" and the hand-over
  // order can be read from the data alone. It also means the data is never empty, which is why the
  // empty-data test calls QueueEncodedVideo itself.
  bool Video(MuxerFrameOrderer& o, int64_t ms, bool key, std::string data = "v") {
    return o.QueueEncodedVideo({320, 240, 30}, data + std::to_string(ms), "", std::nullopt,
                               MediaTime::Milliseconds(ms), key);
  }
  bool Audio(MuxerFrameOrderer& o, int64_t ms) {
    AudioStreamParameters params(AudioStreamFormat::kLinearPcm, ChannelLayout::kMono, 48000, 480);
    return o.QueueEncodedAudio(params, "a" + std::to_string(ms), std::nullopt,
                               MediaTime::Milliseconds(ms));
  }
  std::vector<std::string> HandedData() const {
    std::vector<std::string> out;
    for (const Handed& h : handed_) out.push_back(h.data);
    return out;
  }

  std::vector<Handed> handed_;
  bool sink_result_ = true;
};

TEST_F(MuxerFrameOrdererTest, EmptyVideoDataAnswersTrueAndQueuesNothing) {
  MuxerFrameOrderer o = Make(true, true, MediaTime::Zero());
  EXPECT_TRUE(o.QueueEncodedVideo({320, 240, 30}, "", "", std::nullopt, MediaTime::Zero(), true));
  EXPECT_EQ(o.queued_video(), 0u);
  EXPECT_TRUE(o.Flush());
  EXPECT_TRUE(handed_.empty());
}

TEST_F(MuxerFrameOrdererTest, KeyFramesDropQueuedVideoUntilAudioArrives) {
  MuxerFrameOrderer o = Make(true, true, MediaTime::Milliseconds(1000));
  ASSERT_TRUE(Video(o, 1000, true));
  ASSERT_TRUE(Video(o, 1033, false));
  EXPECT_EQ(o.queued_video(), 2u);
  // No audio has come yet, so this key frame drops v1000 and v1033 and is then queued itself: one
  // frame is left.
  ASSERT_TRUE(Video(o, 1066, true));
  EXPECT_EQ(o.queued_video(), 1u);
  ASSERT_TRUE(Video(o, 1100, false));
  EXPECT_EQ(o.queued_video(), 2u);
  // Audio has come: key frames no longer drop anything, and frames leave in timestamp order.
  ASSERT_TRUE(Audio(o, 1050));
  ASSERT_TRUE(Video(o, 1133, true));
  ASSERT_TRUE(Audio(o, 1090));
  ASSERT_TRUE(Audio(o, 1140));
  ASSERT_TRUE(o.Flush());
  EXPECT_EQ(HandedData(), (std::vector<std::string>{"a1050", "v1066", "a1090", "v1100", "v1133",
                                                    "a1140"}));
  // 1050 ms less the start of 1000 ms is 50 ms. The start is the one given to Make(), not the time
  // of the first frame that survived.
  EXPECT_EQ(handed_[0].relative_us, 50000);
}

TEST_F(MuxerFrameOrdererTest, SinkFailureIsPassedBack) {
  MuxerFrameOrderer o = Make(true, false, MediaTime::Zero());
  sink_result_ = false;
  // With no audio stream to wait for, the frame reaches the sink inside this call, without
  // Flush(), and the sink's false becomes the answer.
  EXPECT_FALSE(Video(o, 0, true));
}

TEST_F(MuxerFrameOrdererTest, InfiniteStartGivesTheOppositeInfinityOrRefusesTheFrame) {
  MuxerFrameOrderer o = Make(true, false, MediaTime::Infinite());
  // Infinity minus infinity has no meaningful value, so the frame is refused; the single entry in
  // handed_ below shows that it never reached the sink.
  EXPECT_FALSE(o.QueueEncodedVideo({320, 240, 30}, "x", "", std::nullopt, MediaTime::Infinite(),
                                   true));
  EXPECT_TRUE(Video(o, 5, true));
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].relative_us, MediaTime::MinusInfinite().InMicroseconds());
}

TEST_F(MuxerFrameOrdererTest, EarlierTimestampsOfOneKindTakeTheLastTime) {
  MuxerFrameOrderer o = Make(false, true, MediaTime::Zero());
  ASSERT_TRUE(Audio(o, 20));
  // The time runs backwards from 20 ms to 10 ms. The frame is still accepted, but goes out at 20
  // ms.
  ASSERT_TRUE(Audio(o, 10));
  ASSERT_EQ(handed_.size(), 2u);
  EXPECT_EQ(handed_[1].relative_us, 20000);
}

EncodedMuxerFrame VideoFrame(std::string data, std::string alpha, bool key) {
  std::optional<std::vector<uint8_t>> description;
  return InitEncodedMuxerFrame(MuxerVideoParameters{64, 48, 30}, description, data, alpha, key);
}

TEST(WebmFrameWriterTest, TimestampsSaturateAndTheFailureFlagFailsOneWrite) {
  WebmFrameWriter writer;
  writer.video_track = writer.segment.AddVideoTrack(64, 48, "V_VP9", false);
  EncodedMuxerFrame frame = VideoFrame("abc", "", true);
  // 9.3e15 us is 9.3e18 ns, more than the largest int64_t (about 9.22e18), so the conversion must
  // cap the value instead of overflowing.
  EXPECT_TRUE(WriteWebmFrame(writer, frame, 9'300'000'000'000'000));
  EXPECT_EQ(writer.segment.last_timestamp_ns(), std::numeric_limits<int64_t>::max());
  // A write takes the data out of the frame, so the frame is built anew before the next write.
  EXPECT_TRUE(frame.data.empty());
  writer.fail_next_write = true;
  frame = VideoFrame("abc", "", false);
  EXPECT_FALSE(WriteWebmFrame(writer, frame, 9'300'000'000'000'001));
  EXPECT_FALSE(writer.fail_next_write);
  // A negative time saturates to the smallest value, which the segment refuses.
  frame = VideoFrame("abc", "", false);
  EXPECT_FALSE(WriteWebmFrame(writer, frame, -9'300'000'000'000'000));
}

TEST(WebmFrameWriterTest, AlphaTravelsAsBlockAdditionalOne) {
  WebmFrameWriter writer;
  writer.video_track = writer.segment.AddVideoTrack(64, 48, "V_VP9", true);
  writer.audio_track = writer.segment.AddAudioTrack(48000, 1, "A_OPUS", {});
  EncodedMuxerFrame with_alpha = VideoFrame("colour", "alpha!", true);
  ASSERT_TRUE(WriteWebmFrame(writer, with_alpha, 0));
  std::optional<std::vector<uint8_t>> none;
  std::string data = "sound", alpha;
  EncodedMuxerFrame audio = InitEncodedMuxerFrame(
      AudioStreamParameters(AudioStreamFormat::kLinearPcm, ChannelLayout::kMono, 48000, 480), none,
      data, alpha, true);
  ASSERT_TRUE(WriteWebmFrame(writer, audio, 10000));
  EncodedMuxerFrame plain = VideoFrame("colour", "", false);
  ASSERT_TRUE(WriteWebmFrame(writer, plain, 33000));
  const std::vector<uint8_t> file = writer.segment.Finish();
  // mkstemp fills in the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/webm_frames_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  // Error output is merged into the text, so that the search for "Error" at the end covers it too.
  const std::string info = Capture(std::string("mkvinfo -v '") + path + "' 2>&1");
  unlink(path);
  SCOPED_TRACE(info);
  // One block group with the alpha data under id 1; the other frames are simple blocks.
  EXPECT_NE(info.find("Block group"), std::string::npos);
  EXPECT_NE(info.find("Block additional ID: 1"), std::string::npos);
  EXPECT_NE(info.find("Block additional: length 6"), std::string::npos);
  size_t simple = 0;
  // Searching on from one past the last hit keeps the same match from being counted twice.
  for (size_t at = info.find("Simple block"); at != std::string::npos;
       at = info.find("Simple block", at + 1)) {
    ++simple;
  }
  EXPECT_EQ(simple, 2u);
  EXPECT_EQ(info.find("Error"), std::string::npos);
}

}  // namespace
}  // namespace media

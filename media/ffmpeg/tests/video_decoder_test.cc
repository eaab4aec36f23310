/*
 * Compares the FFmpeg-based video decoder with ffmpeg itself: a generated clip is demuxed, its
 * packets are decoded, and the MD5 of each picture must match ffmpeg's hash of the same frame. The
 * fixture's Open() prepares the clip, the hashes and the stream configuration for both
 * parameterised tests. One test drives the decoder directly, the other goes through
 * ScriptVideoDecoderCore. Results arrive through callbacks, so the tests run the message loop
 * until idle before looking at them. A last test covers refused configurations and undecodable
 * data.
 */
#include "media/ffmpeg/ffmpeg_video_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include "absl/strings/str_split.h"
#include "base/task/message_loop.h"
#include "media/ffmpeg/ffmpeg_conversions.h"
#include "media/ffmpeg/io_context.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/script_codecs/script_decoder_core.h"

namespace media {
namespace {

// Expects 16 digest bytes and gives 32 lowercase digits, high half first: 0x5a becomes "5a". The
// text is compared as a string, so the letter case matters.
std::string Hex(const uint8_t* digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// The MD5 of a frame's planes, rows packed, as ffmpeg's framemd5 computes it.
std::string FrameMd5(const VideoFrame& frame) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const int planes = VideoPlaneCount(frame.format());
  for (int p = 0; p < planes; ++p) {
    const int rows = VideoFramePlaneRows(frame, p);
    // The length hashed per row is that of the visible samples, while the row start advances by
    // the stride, so padding stays out of the hash. A luma row 176 samples wide is 176 bytes at 8
    // bits and 352 when a sample takes two bytes.
    const int bytes = VideoFramePlaneColumns(frame, p) * VideoPlaneBytesPerElement(frame.format(), p);
    for (int y = 0; y < rows; ++y)
      av_md5_update(md5, frame.data(p) + static_cast<size_t>(y) * frame.stride(p), bytes);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return Hex(digest);
}

class FfmpegVideoDecoderTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  // Makes the parameter's file, ffmpeg's frame hashes of it, and opens its video stream.
  void Open() {
    const auto [name, arguments] = GetParam();
    const std::string path = testing::MakeMedia(name, arguments);
    ASSERT_FALSE(path.empty());
    expected_ = testing::FfmpegFrameMd5s(path);
    ASSERT_FALSE(expected_.empty());
    source_ = std::make_unique<FileDataSource>(path);
    reader_ = std::make_unique<BlockingSourceReader>(source_.get(), BlockingSourceReader::ErrorCallback());
    io_ = std::make_unique<FfmpegIoContext>(reader_.get());
    ASSERT_TRUE(io_->OpenFfmpegInput(true));
    // FFmpeg may read packets here to fill in the stream parameters. It keeps them buffered, so a
    // later av_read_frame() loop still begins with the first packet.
    ASSERT_GE(avformat_find_stream_info(io_->format_context(), nullptr), 0);
    index_ = av_find_best_stream(io_->format_context(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A negative index is FFmpeg's error code for no suitable stream, so it must be ruled out
    // before indexing `streams`.
    ASSERT_GE(index_, 0);
    stream_ = io_->format_context()->streams[index_];
    ASSERT_TRUE(StreamToVideoConfig(stream_, &config_));
  }

  base::MessageLoop loop_;
  std::vector<std::string> expected_;
  // The order of these three matters: the reader points at the source and the FFmpeg context at
  // the reader, and members are destroyed in reverse order.
  std::unique_ptr<FileDataSource> source_;
  std::unique_ptr<BlockingSourceReader> reader_;
  std::unique_ptr<FfmpegIoContext> io_;
  int index_ = -1;
  const AVStream* stream_ = nullptr;
  VideoStreamConfig config_;
};

TEST_P(FfmpegVideoDecoderTest, FramesEqualFfmpeg) {
  // A failed ASSERT inside Open() returns from Open() alone. This wrapper ends the test as well,
  // which would otherwise go on with a null stream.
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::string>& expected = expected_;
  FfmpegIoContext& io = *io_;
  const int index = index_;
  const AVStream* stream = stream_;
  const VideoStreamConfig& config = config_;

  FfmpegBasedVideoDecoder decoder(nullptr);
  std::vector<VideoFrameRef> frames;
  // Starts as a failure, so an initialisation callback that never runs fails the test too.
  MediaStatus init = MakeDecoderStatus(1);
  decoder.Initialize(config, false, nullptr, base::BindOnce([&](MediaStatus s) { init = s; }),
                     base::BindRepeating([&](VideoFrameRef f) { frames.push_back(std::move(f)); }),
                     {});
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(init.is_ok());
  int failures = 0;
  // Runs the loop until idle after each buffer, so the work posted for one packet is done before
  // the next is handed over.
  auto decode = [&](EncodedBufferRef buffer) {
    decoder.Decode(std::move(buffer), base::BindOnce([&](MediaStatus s) { failures += !s.is_ok(); }));
    base::RunLoop().RunUntilIdle();
  };
  AvPacketPtr packet = AllocatePacket();
  std::vector<int64_t> timestamps;
  while (av_read_frame(io.format_context(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(packet->data, packet->size);
      // The packet's time is in units of the stream's time base and is converted to media time.
      // Packets come in decode order, so with B-frames these timestamps are not ascending.
      buffer->set_timestamp(TimeBaseToMediaTime(stream->time_base, packet->pts));
      timestamps.push_back(buffer->timestamp().InMicroseconds());
      decode(std::move(buffer));
    }
    // av_read_frame() hands out a new reference on each success, so packets of other streams have
    // to be released here too.
    av_packet_unref(packet.get());
  }
  // Makes the decoder give out the pictures it still holds back for reordering. The end also shows
  // up as a last frame marked end_of_stream, which is removed before the counts are compared.
  decode(EncodedMediaBuffer::CreateEndOfStream());
  EXPECT_EQ(failures, 0);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back()->metadata().end_of_stream);
  frames.pop_back();
  ASSERT_EQ(frames.size(), expected.size());
  // Sorting turns decode order into presentation order, the order in which the pictures are
  // expected.
  std::sort(timestamps.begin(), timestamps.end());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(FrameMd5(*frames[i]), expected[i]) << "frame " << i;
    // Pictures come out in presentation order, each with its buffer's timestamp.
    EXPECT_EQ(frames[i]->timestamp_us(), timestamps[i]) << "frame " << i;
  }
}

// The packets handed to the script decoders' core, which picks the FFmpeg decoder through the
// decoder selector: the frames equal ffmpeg's own.
TEST_P(FfmpegVideoDecoderTest, ScriptDecoderCoreFramesEqualFfmpeg) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::string>& expected = expected_;
  FfmpegIoContext& io = *io_;
  const int index = index_;
  const AVStream* stream = stream_;
  const VideoStreamConfig& config = config_;

  struct Client : ScriptVideoDecoderCore::Client {
    MediaStatus OnScriptOutput(VideoFrameRef frame) override {
      frames.push_back(std::move(frame));
      return {};
    }
    void OnScriptError(const CodecException& e) override { errors.push_back(e.message); }
    std::vector<VideoFrameRef> frames;
    std::vector<std::string> errors;
  } client;
  // The factory offers a single decoder, so the selector has no other one to fall back on.
  ScriptVideoDecoderCore core(loop_.task_runner(), base::BindRepeating([] {
                                std::vector<std::unique_ptr<VideoDecoderBase>> decoders;
                                decoders.push_back(std::make_unique<FfmpegBasedVideoDecoder>(nullptr));
                                return decoders;
                              }),
                              &client);
  // Configure(), Decode() and Flush() return a value that tests true on failure, hence the
  // ASSERT_FALSE.
  ASSERT_FALSE(core.Configure(config));
  AvPacketPtr packet = AllocatePacket();
  while (av_read_frame(io.format_context(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(packet->data, packet->size);
      buffer->set_timestamp(TimeBaseToMediaTime(stream->time_base, packet->pts));
      // Unlike the direct test, the loop is not run between packets: all of them and the flush are
      // handed in before it runs, so the core has to keep their order by itself.
      ASSERT_FALSE(core.Decode(std::move(buffer)));
    }
    av_packet_unref(packet.get());
  }
  bool flushed = false;
  // `flushed` becomes true only when the callback runs without an exception, so a flush that is
  // dropped or fails is noticed.
  ASSERT_FALSE(core.Flush(base::BindOnce(
      [](bool* flushed, std::optional<CodecException> e) { *flushed = !e; }, &flushed)));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(flushed);
  // The message is evaluated only when the expectation fails, that is, when there is a first error
  // to print.
  EXPECT_TRUE(client.errors.empty()) << client.errors.front();
  // No end-of-stream frame is removed here: the client is expected to receive pictures only.
  ASSERT_EQ(client.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(FrameMd5(*client.frames[i]), expected[i]) << "frame " << i;
  }
}

// Each clip is one second at 25 frames per second. The first has B-frames and so needs reordering;
// the last has 10-bit samples.
INSTANTIATE_TEST_SUITE_P(
    Codecs, FfmpegVideoDecoderTest,
    ::testing::Values(
        std::make_pair("h264_bframes.mp4",
                       "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v libx264 -bf 3 "
                       "-pix_fmt yuv420p"),
        std::make_pair("vp8.webm",
                       "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v libvpx -b:v 300k"),
        std::make_pair("vp9_10bit.webm",
                       "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v libvpx-vp9 "
                       "-pix_fmt yuv420p10le -profile:v 2 -b:v 300k -deadline realtime")),
    [](const auto& info) {
      // GoogleTest allows no dot in a parameter's name, so the extension is cut off: "vp8.webm"
      // becomes "vp8".
      std::string name = info.param.first;
      return name.substr(0, name.find('.'));
    });

TEST(FfmpegVideoDecoderSetupTest, RefusedConfigurations) {
  base::MessageLoop loop;
  // `expected` is the status code of initialisation, with 0 for success. Encryption is refused
  // with 203 even for VP8, which is accepted when unencrypted; the refused codecs give 202.
  struct Case {
    VideoCodec codec;
    EncryptionScheme scheme;
    uint16_t expected;
  } cases[] = {
      {VideoCodec::kVp8, EncryptionScheme::kCenc, 203},
      {VideoCodec::kAv1, EncryptionScheme::kUnencrypted, 202},
      {VideoCodec::kUnknown, EncryptionScheme::kUnencrypted, 202},
      {VideoCodec::kVp8, EncryptionScheme::kUnencrypted, 0},
  };
  for (const Case& c : cases) {
    VideoStreamConfig config;
    config.Set(c.codec, VideoCodecProfile::kVp8Any, AlphaMode::kIsOpaque, MakeRec601ColorDescription(),
               {}, {64, 64}, {0, 0, 64, 64}, {64, 64}, {}, c.scheme);
    FfmpegBasedVideoDecoder decoder(nullptr);
    // Starts at code 1, which no case expects, so a callback that never runs cannot pass for an
    // answer.
    MediaStatus status = MakeDecoderStatus(1);
    decoder.Initialize(config, true, nullptr, base::BindOnce([&](MediaStatus s) { status = s; }),
                       base::BindRepeating([](VideoFrameRef) {}), {});
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(status.code(), c.expected) << static_cast<int>(c.codec);
    if (c.expected == 0) {
      // Garbage is a decode error; the decoder then stays failed.
      const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
      EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(junk, sizeof(junk));
      buffer->set_timestamp(MediaTime());
      MediaStatus decoded;
      decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { decoded = s; }));
      base::RunLoop().RunUntilIdle();
      EXPECT_EQ(decoded.code(), 1);
      EXPECT_EQ(decoder.state(), FfmpegBasedVideoDecoder::State::kError);
    }
  }
}

}  // namespace
}  // namespace media

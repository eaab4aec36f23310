// The AV1 decoder over IVF files that ffmpeg makes, checked against the dav1d tool's MD5 of all
// decoded pictures.
#include "media/filters/dav1d_video_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/task/message_loop.h"
#include "media/base/video_color.h"
#include "media/filters/offloading_video_decoder.h"
#include "media/frames/video_pixel_format.h"
#include "media/tests/ffmpeg_test_util.h"
#include "media/tests/ivf_test_util.h"

namespace media {
namespace {

using testing::Capture;

using testing::IvfFrame;
using testing::PlanesMd5;
using testing::ReadIvf;

// Gives each test its own temporary directory for the streams it encodes. Skipping in SetUp also
// skips the test body, so the tests can rely on the dav1d tool being present.
class Av1File : public ::testing::Test {
 protected:
  void SetUp() override {
    // "command -v" prints the tool's path, or nothing when the shell can't find it.
    if (Capture("command -v dav1d").empty()) GTEST_SKIP() << "the dav1d tool is not installed";
    ASSERT_TRUE(base::CreateNewTempDirectory("dav1d", &dir_));
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when no directory has been created.
    if (!dir_.empty()) base::DeletePathRecursively(dir_);
  }
  // Encodes a generated test picture sequence and returns the path of the file. The options are
  // appended directly to "size=", so they must begin with the dimensions:
  // "96x64:rate=10:duration=1 -pix_fmt yuv420p" first completes the source description and then
  // adds encoder arguments. "-g 4" keeps key frames at most four pictures apart. The command's
  // output is dropped here; callers notice a failed encode through the number of frames they read
  // back.
  std::string Make(const std::string& name, const std::string& options) {
    const std::string path = dir_.Append(name).value();
    Capture("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + options + " -c:v libaom-av1 "
            "-cpu-used 8 -g 4 '" + path + "' 2>&1");
    return path;
  }
  base::FilePath dir_;
};

// Holds the decoded pictures without the end-of-stream frame, and their combined MD5.
struct DecodeRun {
  std::vector<VideoFrameRef> frames;
  std::string md5;
};

// The MD5 over every visible row of every plane of every picture, as dav1d's md5 muxer writes it.
DecodeRun DecodeAll(const std::vector<IvfFrame>& input, const VideoStreamConfig& config) {
  DecodeRun run;
  // With callbacks left unbound they run inside the calls, so this function needs no message loop
  // and can check each status straight after Decode returns.
  Dav1dBasedVideoDecoder decoder(nullptr, /*bind_callbacks=*/false);
  // The status starts as an error, so a callback that never runs fails the check below instead of
  // passing unnoticed.
  MediaStatus init = MakeDecoderStatus(1);
  decoder.Initialize(config, false, nullptr, base::BindOnce([&](MediaStatus s) { init = s; }),
                     base::BindRepeating([&](VideoFrameRef frame) { run.frames.push_back(frame); }),
                     {});
  EXPECT_TRUE(init.is_ok()) << init.message();
  for (const IvfFrame& frame : input) {
    EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(frame.bytes.data(), frame.bytes.size());
    // The streams run at 10 pictures a second, so one pts step is 100000 microseconds and picture
    // 3 is stamped 300000.
    buffer->set_timestamp(MediaTime::Microseconds(frame.pts * 100000));
    MediaStatus status = MakeDecoderStatus(1);
    decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { status = s; }));
    EXPECT_TRUE(status.is_ok());
  }
  MediaStatus drained = MakeDecoderStatus(1);
  // The end-of-stream buffer makes the decoder hand over the pictures it still holds; its own
  // status arrives after them.
  decoder.Decode(EncodedMediaBuffer::CreateEndOfStream(),
                 base::BindOnce([&](MediaStatus s) { drained = s; }));
  EXPECT_TRUE(drained.is_ok());
  EXPECT_EQ(decoder.state(), Dav1dBasedVideoDecoder::State::kDecodeFinished);
  // The last output is the end-of-stream frame.
  EXPECT_TRUE(!run.frames.empty() && run.frames.back()->metadata().end_of_stream);
  // Removed so that the picture count and the MD5 cover only real pictures.
  if (!run.frames.empty()) run.frames.pop_back();

  run.md5 = PlanesMd5(run.frames);
  return run;
}

// Coded size, visible rectangle and natural size all agree, so no cropping or scaling enters the
// comparison with the tool.
VideoStreamConfig Av1Config(MediaSize size, const VideoColorDescription& color) {
  VideoStreamConfig config;
  config.Set(VideoCodec::kAv1, VideoCodecProfile::kAv1Main, AlphaMode::kIsOpaque, color, {}, size,
             {0, 0, size.width, size.height}, size, {}, EncryptionScheme::kUnencrypted);
  return config;
}

// Lets the command-line tool decode the same file and returns the MD5 it prints, with line endings
// stripped so that it compares equal to the computed one.
std::string ToolMd5(const std::string& path) {
  std::string out = Capture("dav1d -q -i '" + path + "' --muxer md5 -o - 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(Av1File, EightBitPicturesMatchTheToolAndDrainAtTheEnd) {
  const std::string path = Make("eight.ivf", "96x64:rate=10:duration=1 -pix_fmt yuv420p");
  const std::vector<IvfFrame> input = ReadIvf(path);
  ASSERT_EQ(input.size(), 10u);
  DecodeRun run = DecodeAll(input, Av1Config({96, 64}, MakeBt709ColorDescription()));
  ASSERT_EQ(run.frames.size(), 10u);
  EXPECT_EQ(run.md5, ToolMd5(path));
  EXPECT_EQ(run.frames[0]->format(), kPixelFormatI420);
  EXPECT_EQ(run.frames[3]->timestamp_us(), 300000);
  EXPECT_TRUE(run.frames[0]->metadata().key_frame);
  EXPECT_FALSE(run.frames[1]->metadata().key_frame);
  // Unspecified colour in the stream: the configuration's colour space.
  EXPECT_EQ(run.frames[0]->color_space(), ColorDescriptionToColorSpace(MakeBt709ColorDescription()));
}

TEST_F(Av1File, TenBitBt2020TakesTheStreamColourOverAnEmptyConfiguration) {
  const std::string path =
      Make("ten.ivf", "64x48:rate=10:duration=0.5 -pix_fmt yuv420p10le -color_primaries bt2020 "
                      "-color_trc bt2020-10 -colorspace bt2020nc");
  const std::vector<IvfFrame> input = ReadIvf(path);
  ASSERT_EQ(input.size(), 5u);
  // The configuration carries no colour, so the BT.2020 values checked below can only have come
  // from the stream.
  DecodeRun run = DecodeAll(input, Av1Config({64, 48}, VideoColorDescription()));
  ASSERT_EQ(run.frames.size(), 5u);
  EXPECT_EQ(run.md5, ToolMd5(path));
  EXPECT_EQ(run.frames[0]->format(), kPixelFormatYUV420P10);
  EXPECT_EQ(run.frames[0]->color_space().transfer, ColorTransferId::kBt2020_10);
  EXPECT_EQ(run.frames[0]->color_space().primaries, ColorPrimaryId::kBt2020);
  EXPECT_EQ(run.frames[0]->color_space().matrix, ColorMatrixId::kBt2020Ncl);
}

TEST_F(Av1File, OffloadedDecodingGivesTheSamePicturesOnTheCallersSequence) {
  const std::string path = Make("offload.ivf", "96x64:rate=10:duration=1 -pix_fmt yuv420p");
  const std::vector<IvfFrame> input = ReadIvf(path);
  ASSERT_EQ(input.size(), 10u);
  // Declared before the decoder and therefore destroyed after it; the decoder's answers are
  // delivered through this thread's loop.
  base::MessageLoop loop;
  WorkerPoolVideoDecoder decoder(
      0, {VideoCodec::kAv1},
      std::make_unique<Dav1dBasedVideoDecoder>(nullptr, /*bind_callbacks=*/false));
  std::vector<VideoFrameRef> frames;
  // Once one output arrives on another thread this stays false, so a single stray call is enough
  // to fail the test.
  bool on_caller = true;
  const std::thread::id caller = std::this_thread::get_id();
  base::RunLoop init_loop;
  decoder.Initialize(Av1Config({96, 64}, MakeBt709ColorDescription()), false, nullptr,
                     base::BindOnce([&](MediaStatus s) {
                       EXPECT_TRUE(s.is_ok());
                       init_loop.Quit();
                     }),
                     base::BindRepeating([&](VideoFrameRef frame) {
                       on_caller = on_caller && std::this_thread::get_id() == caller;
                       if (!frame->metadata().end_of_stream) frames.push_back(frame);
                     }),
                     {});
  // The answer to Initialize comes as a task, so the loop has to run before the decoder's state
  // can be checked.
  init_loop.Run();
  ASSERT_TRUE(decoder.offloaded());
  int answers = 0;
  base::RunLoop decode_loop;
  auto count = [&](MediaStatus s) {
    EXPECT_TRUE(s.is_ok());
    // One answer for each of the ten buffers and one for the end of the stream: the eleventh stops
    // the loop.
    if (++answers == static_cast<int>(input.size()) + 1) decode_loop.Quit();
  };
  for (const IvfFrame& frame : input) {
    EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(frame.bytes.data(), frame.bytes.size());
    buffer->set_timestamp(MediaTime::Microseconds(frame.pts * 100000));
    decoder.Decode(buffer, base::BindOnce(count));
  }
  decoder.Decode(EncodedMediaBuffer::CreateEndOfStream(), base::BindOnce(count));
  decode_loop.Run();
  // Runs whatever is still queued after the last answer, so late outputs are included in the
  // checks.
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(on_caller);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(PlanesMd5(frames), ToolMd5(path));
}

// The values on both sides of each boundary fix the steps: 6 threads below 300 rows, 8 from 300
// and 15 from 700.
TEST(Dav1dVideoDecoderTest, ThreadsFollowTheCodedHeight) {
  EXPECT_EQ(Dav1dDesiredThreadCount(299), 6);
  EXPECT_EQ(Dav1dDesiredThreadCount(300), 8);
  EXPECT_EQ(Dav1dDesiredThreadCount(699), 8);
  EXPECT_EQ(Dav1dDesiredThreadCount(700), 15);
}

TEST(Dav1dVideoDecoderTest, InitialisationRefusesWhatItCannotDecode) {
  // An expected code of 0 stands for success; the other two are the codes for an encrypted stream
  // and for a codec other than AV1.
  struct Case {
    VideoCodec codec;
    EncryptionScheme scheme;
    bool low_delay;
    uint16_t expected;
  } cases[] = {
      {VideoCodec::kAv1, EncryptionScheme::kCenc, false, 203},
      {VideoCodec::kVp9, EncryptionScheme::kUnencrypted, false, 201},
      {VideoCodec::kAv1, EncryptionScheme::kUnencrypted, true, 0},
      {VideoCodec::kAv1, EncryptionScheme::kUnencrypted, false, 0},
  };
  for (const Case& c : cases) {
    VideoStreamConfig config;
    config.Set(c.codec, VideoCodecProfile::kAv1Main, AlphaMode::kIsOpaque,
               MakeBt709ColorDescription(), {}, {64, 720}, {0, 0, 64, 720}, {64, 720}, {}, c.scheme);
    Dav1dBasedVideoDecoder decoder(nullptr, false);
    MediaStatus status = MakeDecoderStatus(1);
    decoder.Initialize(config, c.low_delay, nullptr,
                       base::BindOnce([&](MediaStatus s) { status = s; }),
                       base::BindRepeating([](VideoFrameRef) {}), {});
    EXPECT_EQ(status.code(), c.expected) << static_cast<int>(c.codec);
    // Only the refusal of the codec is checked for attached details, which must name the codec.
    if (c.expected == 201) {
      ASSERT_NE(status.data(), nullptr);
      EXPECT_TRUE(status.data()->data.contains("codec"));
    }
    if (c.expected != 0) {
      // A refused configuration leaves the decoder as it was before the call, so there is nothing
      // to decode with and the row ends here.
      EXPECT_EQ(decoder.state(), Dav1dBasedVideoDecoder::State::kUninitialized);
      continue;
    }
    // The coded height of 720 is in the top step, which asks for 15 threads before the general
    // limit is applied.
    EXPECT_EQ(decoder.threads(), GetVideoDecoderThreadCount(15));
    if (c.low_delay) EXPECT_EQ(decoder.max_frame_delay(), 1);
    else EXPECT_EQ(decoder.max_frame_delay(), 0);  // dav1d's own choice
    // Garbage fails the decode and the decoder stays failed.
    const uint8_t junk[] = {0x12, 0x00, 0x0a, 0x0b, 0x00, 0x00, 0x00, 0x24, 0xc4, 0xff, 0xdf, 0x00};
    EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(junk, sizeof(junk));
    MediaStatus decoded;
    decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { decoded = s; }));
    // Both calls write to the same status, so the check below sees the second answer: the decoder
    // still refuses after the first failure.
    decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { decoded = s; }));
    EXPECT_EQ(decoded.code(), 1);
  }
}

}  // namespace
}  // namespace media

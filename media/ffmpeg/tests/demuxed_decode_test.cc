// Files that ffmpeg makes, read by the container demuxer and decoded by the libvpx and dav1d
// decoders behind the offloading wrapper: the pictures' MD5 equals what vpxdec and the dav1d tool
// give for the same bitstream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/ffmpeg/tests/demuxer_test_util.h"
#include "media/ffmpeg/tests/ffmpeg_files.h"
#include "media/filters/dav1d_video_decoder.h"
#include "media/filters/offloading_video_decoder.h"
#include "media/filters/vpx_video_decoder.h"
#include "media/frames/video_pixel_format.h"
#include "media/tests/ivf_test_util.h"

namespace media {
namespace {

using testing::Capture;
using testing::DemuxerRun;
using testing::MakeMedia;

// Reads the first video stream to its end and decodes every buffer through `decoder` wrapped to
// run on the pool; the pictures, in output order.
std::vector<VideoFrameRef> DemuxAndDecode(DemuxerRun& run, std::unique_ptr<VideoDecoderBase> decoder,
                                          VideoStreamConfig* config_out) {
  FfmpegDemuxedStream* stream = nullptr;
  for (FfmpegDemuxedStream* s : run.demuxer()->GetContainerStreams())
    if (s->GetStreamType() == StreamType::kVideo) stream = s;
  // gtest's ASSERT macros need a function returning void, so a missing stream is reported here and
  // an empty list goes back. The caller's ASSERT on the picture count then stops the test.
  EXPECT_TRUE(stream);
  if (!stream) return {};
  const VideoStreamConfig config = stream->GetVideoStreamConfig();
  *config_out = config;
  WorkerPoolVideoDecoder offloaded(0, {config.codec()}, std::move(decoder));
  std::vector<VideoFrameRef> frames;
  base::RunLoop init;
  bool init_ok = false;
  offloaded.Initialize(config, false, nullptr,
                       base::BindOnce([&](MediaStatus status) {
                         init_ok = status.is_ok();
                         init.Quit();
                       }),
                       base::BindRepeating([&](VideoFrameRef frame) {
                         // The wrapper may also output an end-of-stream marker frame, which holds
                         // no picture and would upset the count and the MD5.
                         if (!frame->metadata().end_of_stream) frames.push_back(frame);
                       }),
                       {});
  init.Run();
  EXPECT_TRUE(init_ok);
  // Without this check the MD5s could still match with the decoding done on this thread, and the
  // pool path would go untested.
  EXPECT_TRUE(offloaded.offloaded());
  std::vector<EncodedBufferRef> buffers = run.ReadAll(stream);
  // ReadAll leaves the end of stream out, so it is added again here; decoding it makes the decoder
  // give out pictures it still holds.
  buffers.push_back(EncodedMediaBuffer::CreateEndOfStream());
  for (const EncodedBufferRef& buffer : buffers) {
    // Each buffer gets its own loop, so the next Decode starts after the previous one has
    // answered.
    base::RunLoop decoded;
    // The status starts as an error, so the check below passes only if the callback stored a good
    // one.
    MediaStatus status = MakeDecoderStatus(1);
    offloaded.Decode(buffer, base::BindOnce([&](MediaStatus s) {
                       status = s;
                       decoded.Quit();
                     }));
    decoded.Run();
    EXPECT_TRUE(status.is_ok()) << status.message();
  }
  // The callbacks refer to locals of this function, so tasks still queued on this loop are run
  // before it returns.
  run.RunUntilIdle();
  return frames;
}

class DemuxedDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell's `command -v` prints nothing for a tool it can't find. A skip in SetUp also keeps
    // the test body from running.
    if (Capture("command -v vpxdec").empty() || Capture("command -v dav1d").empty())
      GTEST_SKIP() << "vpxdec or dav1d is not installed";
  }
};

// The alpha is X*4, which runs from 0 to 252 over the 64 columns, so it fits a byte and a shifted
// or constant alpha plane changes the sum.
TEST_F(DemuxedDecodeTest, Vp8WithAlphaFromWebm) {
  const std::string path = MakeMedia(
      "alpha.webm",
      "-f lavfi -i 'testsrc=size=64x48:rate=10:duration=1,format=yuva420p,"
      "geq=lum=p(X\\,Y):cb=p(X\\,Y):cr=p(X\\,Y):a=X*4' "
      "-c:v libvpx -auto-alt-ref 0 -deadline realtime -cpu-used 8");
  // DemuxerRun keeps a bare pointer to the source, so the source is declared first and destroyed
  // last.
  MemoryDataSource source(testing::ReadFile(path));
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  VideoStreamConfig config;
  const std::vector<VideoFrameRef> frames =
      DemuxAndDecode(run, std::make_unique<VpxBasedVideoDecoder>(/*bind_callbacks=*/false), &config);
  EXPECT_EQ(config.alpha_mode(), AlphaMode::kHasAlpha);
  // One second at 10 frames per second gives 10 pictures. This must be an ASSERT because frames[0]
  // is read next.
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(frames[0]->format(), kPixelFormatI420A);
  // WebM carries the alpha as a second bitstream beside the main one, and vpxdec decodes the main
  // one. Its sum therefore covers planes 0 to 2.
  EXPECT_EQ(testing::PlanesMd5(frames, 0, 3), testing::FirstWord(Capture("vpxdec --md5 --rawvideo '" + path + "'")));
  // Plane 3 is checked against ffmpeg instead. The codec option stands before -i, so it picks the
  // decoder of the input.
  EXPECT_EQ(testing::PlanesMd5(frames, 3, 4),
            testing::FirstWord(Capture("ffmpeg -nostdin -v error -c:v libvpx -i '" + path +
                                       "' -vf extractplanes=a -f rawvideo - | md5sum")));
}

TEST_F(DemuxedDecodeTest, Vp9TenBitBt2020FromWebm) {
  // Only the matrix is named: the configuration's colour is unspecified, so the pictures take the
  // bitstream's BT.2020 with its 10-bit transfer (code 14).
  const std::string path = MakeMedia("ten.webm",
                                     "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -pix_fmt yuv420p10le "
                                     "-c:v libvpx-vp9 -colorspace bt2020nc -deadline realtime -cpu-used 8");
  MemoryDataSource source(testing::ReadFile(path));
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  VideoStreamConfig config;
  const std::vector<VideoFrameRef> frames =
      DemuxAndDecode(run, std::make_unique<VpxBasedVideoDecoder>(/*bind_callbacks=*/false), &config);
  EXPECT_FALSE(IsColorDescriptionSpecified(config.color()));
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(frames[0]->format(), kPixelFormatYUV420P10);
  EXPECT_EQ(testing::PlanesMd5(frames), testing::FirstWord(Capture("vpxdec --md5 --rawvideo '" + path + "'")));
  // VP9 signals one colour space rather than separate primaries and transfer, so both expectations
  // here follow from BT.2020, and the bit depth settles which transfer it is.
  EXPECT_EQ(frames[0]->color_space().transfer, ColorTransferId::kBt2020_10);
  EXPECT_EQ(frames[0]->color_space().primaries, ColorPrimaryId::kBt2020);
}

TEST_F(DemuxedDecodeTest, Av1FromMp4) {
  // The same bitstream in IVF for the dav1d tool and in MP4 for the demuxer.
  const std::string ivf = MakeMedia("av1.ivf",
                                    "-f lavfi -i testsrc=size=96x64:rate=10:duration=1 -pix_fmt yuv420p "
                                    "-c:v libaom-av1 -cpu-used 8 -g 4");
  // Copying the packets without encoding them again is what lets the tool's sum for the IVF file
  // serve as the reference for the MP4.
  const std::string mp4 = MakeMedia("av1.mp4", "-i '" + ivf + "' -c copy");
  MemoryDataSource source(testing::ReadFile(mp4));
  DemuxerRun run(&source);
  ASSERT_TRUE(run.Initialize().is_ok());
  VideoStreamConfig config;
  const std::vector<VideoFrameRef> frames = DemuxAndDecode(
      run, std::make_unique<Dav1dBasedVideoDecoder>(nullptr, /*bind_callbacks=*/false), &config);
  EXPECT_EQ(config.codec(), VideoCodec::kAv1);
  ASSERT_EQ(frames.size(), 10u);
  std::string tool = Capture("dav1d -q -i '" + ivf + "' --muxer md5 -o - 2>/dev/null");
  EXPECT_EQ(testing::PlanesMd5(frames), testing::FirstWord(tool));
  // At 10 frames per second a picture lasts 100000 microseconds, so picture 3 starts at 3 * 100000
  // = 300000. This shows that timestamps survive the demuxer, the pool and the decoder.
  EXPECT_EQ(frames[3]->timestamp_us(), 300000);
}

}  // namespace
}  // namespace media

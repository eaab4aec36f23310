// Frames held in shared-memory GPU memory buffers: read through their CPU mapping by the VP8 and
// H.264 encoders, and copied into the encode accelerator's pooled GPU memory buffers by its
// adapter; ffprobe decodes what comes out, with the right size and frame count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "gpu/ipc/shared_memory_gpu_buffer.h"
#include "gpu/ipc/tests/test_support.h"
#include "ipc/core/core.h"
#include "media/encoding/accelerated_encoder_adapter.h"
#include "media/encoding/h264_encoder.h"
#include "media/encoding/software_encode_accelerator.h"
#include "media/encoding/vpx_encoder.h"
#include "media/tests/encoder_test_util.h"

namespace media {
namespace {

using testing::EncoderHarness;

constexpr MediaSize kSize{320, 180};
constexpr int kFrames = 20;
constexpr int32_t kTwoPlane420 = 14;  // the GPU layer's buffer format of NV12
// BufferFrame creates its buffers with this usage, and the adapter test expects the adapter to ask
// its service for the same one.
constexpr int32_t kEncoderUsage = 10;
constexpr int kVp8 = static_cast<int>(VideoCodecProfile::kVp8Any);

using gpu::ipc::testing::EnsureCore;

VideoEncoderOptions Options() {
  VideoEncoderOptions options;
  options.frame_size = kSize;
  options.framerate = 30;
  options.bitrate = EncoderBitrate{EncoderBitrateMode::kVariable, 800000, 0};
  return options;
}

// Counts the buffers it makes; makes them in shared memory.
class CountingService final : public GpuMemoryBufferService {
 public:
  // Notes the request before passing it on, so a test can tell how many buffers were made and what
  // the last one was asked to be. Failed creations count too.
  std::unique_ptr<GpuMemoryBuffer> CreateBuffer(int32_t width, int32_t height, int32_t format,
                                                int32_t usage) override {
    ++created;
    last_format = format;
    last_usage = usage;
    return inner_.CreateBuffer(width, height, format, usage);
  }
  int created = 0;
  int32_t last_format = -1;
  int32_t last_usage = -1;

 private:
  gpu::ipc::SharedMemoryGpuBufferService inner_;
};

class GpuMemoryBufferEncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the first shared-memory buffer is made; the pool test at the end has no fixture
    // and makes the same call itself.
    EnsureCore();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    source_ = Path("source.yuv");
    ASSERT_TRUE(testing::WritePattern(source_, kSize, kFrames));
    // The pattern is kept twice: `raw_` supplies the frames to encode, and the file is what the
    // decoded output is compared with.
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(source_), &raw_));
  }
  std::string Path(const std::string& name) const { return (dir_.GetPath() / name).value(); }

  // Pattern frame `index` copied into a fresh two-plane GPU memory buffer, as a frame holding it.
  VideoFrameRef BufferFrame(int index) {
    VideoFrameRef pattern = testing::PatternFrame(raw_, kSize, index);
    std::unique_ptr<GpuMemoryBuffer> buffer =
        service_.CreateBuffer(kSize.width, kSize.height, kTwoPlane420, kEncoderUsage);
    // The planes can be reached only between Map and Unmap. Any failure gives a null frame, which
    // a caller has to check for.
    if (!pattern || !buffer || !buffer->Map()) return nullptr;
    uint8_t* y = buffer->PlaneMemory(0);
    uint8_t* uv = buffer->PlaneMemory(1);
    for (int row = 0; row < kSize.height; ++row) {
      std::memcpy(y + row * buffer->PlaneStride(0), pattern->data(0) + row * pattern->stride(0),
                  kSize.width);
    }
    for (int row = 0; row < kSize.height / 2; ++row) {
      uint8_t* line = uv + row * buffer->PlaneStride(1);
      // Interleaves the two chroma planes into U, V pairs: column 5 goes to bytes 10 and 11. 160
      // columns fill a row of 320 bytes, and there are 90 such rows.
      for (int col = 0; col < kSize.width / 2; ++col) {
        line[2 * col] = pattern->data(1)[row * pattern->stride(1) + col];
        line[2 * col + 1] = pattern->data(2)[row * pattern->stride(2) + col];
      }
    }
    // Unmapped before it is wrapped, so whoever reads the frame has to map the buffer again. The
    // pattern frame's timestamp is carried over to keep the frames in order.
    buffer->Unmap();
    return WrapGpuMemoryBufferInVideoFrame(kPixelFormatNV12, kSize,
                                           {0, 0, kSize.width, kSize.height}, kSize,
                                           std::move(buffer), {}, pattern->timestamp_us());
  }

  // ffprobe's width, height and decoded frame count of `path`.
  static std::string Probe(const std::string& path, const std::string& input_options = "") {
    // -count_frames makes ffprobe decode the whole stream, so nb_read_frames tells what really
    // decodes and not what a header claims. The csv output is one line such as "320,180,20".
    return testing::Capture("ffprobe -v error " + input_options +
                            " -count_frames -select_streams v:0 -show_entries "
                            "stream=width,height,nb_read_frames -of csv=p=0 '" +
                            path + "'");
  }

  // Pumps the current thread's message loop until `done` holds, because the adapter's answers
  // arrive as tasks on that loop; the caller must have a MessageLoop alive. The short sleep gives
  // other threads time to work, and after 20 seconds the result is false instead of a hang.
  static bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      base::RunLoop().RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  base::ScopedTempDir dir_;
  std::string source_;
  std::string raw_;
  CountingService service_;
};

TEST_F(GpuMemoryBufferEncodeTest, SoftwareEncodersReadFramesThroughTheBuffersMapping) {
  const struct {
    const char* what;
    // A factory and not an instance, so that each row starts with a new encoder.
    std::function<std::unique_ptr<VideoEncoder>()> make;
    int profile;
    const char* file;
    const char* input_options;
  } codecs[] = {
      {"VP8", [] { return std::make_unique<VpxEncoder>(); }, kVp8, "out.ivf", ""},
      {"H.264", [] { return std::make_unique<H264VideoEncoder>(); },
       static_cast<int>(VideoCodecProfile::kH264Main), "out.h264", "-f h264 -framerate 30"},
  };
  for (const auto& codec : codecs) {
    SCOPED_TRACE(codec.what);
    std::unique_ptr<VideoEncoder> encoder = codec.make();
    EncoderHarness harness;
    ASSERT_TRUE(harness.Initialize(*encoder, codec.profile, Options()).is_ok());
    for (int i = 0; i < kFrames; ++i) {
      VideoFrameRef frame = BufferFrame(i);
      ASSERT_TRUE(frame);
      // Makes sure that the frame offers no plane pointers of its own; otherwise the encoder could
      // read those and the buffer's mapping would go untested.
      ASSERT_FALSE(IsVideoFrameMappable(*frame));
      const MediaStatus status = EncoderHarness::Encode(*encoder, frame);
      ASSERT_TRUE(status.is_ok()) << i << ": " << status;
    }
    ASSERT_TRUE(EncoderHarness::Flush(*encoder).is_ok());
    // After the flush there must be one output per frame, none dropped or merged.
    ASSERT_EQ(harness.outputs.size(), static_cast<size_t>(kFrames));
    const std::string path = Path(codec.file);
    // VP8 frames carry no markers between them and need the IVF container. The H.264 output is
    // written as a bare stream, so ffmpeg has to be told its format and frame rate.
    if (codec.profile == kVp8) {
      testing::WriteIvf(path, "VP80", kSize, harness.outputs);
    } else {
      testing::WriteStream(path, harness.outputs);
    }
    EXPECT_EQ(Probe(path, codec.input_options), "320,180,20\n");
    // The right size and frame count could still hide swapped chroma or misread strides, so the
    // decoded pictures are also compared with the source.
    EXPECT_GT(testing::CheckDecode(path, source_, kSize, codec.input_options).psnr, 30.0);
  }
}

TEST_F(GpuMemoryBufferEncodeTest, TheAdapterFeedsTheAcceleratorFromItsBufferPool) {
  for (int32_t mode :
       {AcceleratedEncoderAdapter::kAlwaysGpuMemoryBuffer, AcceleratedEncoderAdapter::kPerFrame}) {
    SCOPED_TRACE(mode);
    // Declared before the adapter so that it is destroyed after it: tasks the adapter posts need a
    // loop for as long as the adapter lives.
    base::MessageLoop loop;
    // Shared with the adapter, which lets the test read the counters after the encoding.
    auto buffers = std::make_shared<CountingService>();
    AcceleratedEncoderAdapter adapter(std::make_unique<SoftwareEncodeAccelerator>(), mode,
                                      /*gpu_scaling=*/false, buffers);
    EncoderHarness harness;
    ASSERT_TRUE(
        harness.Initialize(adapter, static_cast<int>(VideoCodecProfile::kH264Main), Options())
            .is_ok());
    // Held by shared pointer because the callbacks store into it later, from the message loop and
    // not during Encode.
    auto statuses = std::make_shared<std::vector<MediaStatus>>();
    for (int i = 0; i < kFrames; ++i) {
      // Memory frames always take the pool's buffers; buffer frames take them per frame too.
      VideoFrameRef frame = mode == AcceleratedEncoderAdapter::kAlwaysGpuMemoryBuffer
                                ? testing::PatternFrame(raw_, kSize, i)
                                : BufferFrame(i);
      adapter.Encode(frame, {}, EncoderHarness::Store(statuses));
      // Each frame is taken before the next comes, so a loaded machine cannot queue every frame
      // (and every buffer) before the first buffer goes back to the pool.
      ASSERT_TRUE(RunUntil([&] { return statuses->size() == static_cast<size_t>(i + 1); }));
    }
    auto flushed = std::make_shared<std::vector<MediaStatus>>();
    adapter.Flush(EncoderHarness::Store(flushed));
    // An accepted frame need not have been encoded yet. Once the flush is answered, the outputs
    // can be counted.
    ASSERT_TRUE(RunUntil([&] { return !flushed->empty(); }));
    EXPECT_TRUE(flushed->front().is_ok()) << flushed->front();
    ASSERT_EQ(statuses->size(), static_cast<size_t>(kFrames));
    for (const MediaStatus& status : *statuses) EXPECT_TRUE(status.is_ok()) << status;
    ASSERT_EQ(harness.outputs.size(), static_cast<size_t>(kFrames));
    // The adapter must have asked for NV12 buffers with the encoder usage, although the test never
    // passes it either value.
    EXPECT_EQ(buffers->last_format, kTwoPlane420);
    EXPECT_EQ(buffers->last_usage, kEncoderUsage);
    ASSERT_NE(adapter.gpu_input_pool(), nullptr);
    EXPECT_LE(adapter.gpu_input_pool()->free_count(), GpuMemoryBufferPool::kMaxFree);
    // With 20 frames, fewer than 20 creations prove that at least one buffer served twice.
    EXPECT_LT(buffers->created, kFrames);  // buffers come back and are used again
    const std::string path = Path("adapter.h264");
    testing::WriteStream(path, harness.outputs);
    EXPECT_EQ(Probe(path, "-f h264 -framerate 30"), "320,180,20\n");
  }
}

TEST_F(GpuMemoryBufferEncodeTest, WithoutBuffersTheBufferPathFailsItsFrames) {
  base::MessageLoop loop;
  // No buffer service is passed here. Initialize still succeeds, so the lack of buffers shows up
  // first when frames are encoded.
  AcceleratedEncoderAdapter adapter(std::make_unique<SoftwareEncodeAccelerator>(),
                                    AcceleratedEncoderAdapter::kAlwaysGpuMemoryBuffer);
  EncoderHarness harness;
  ASSERT_TRUE(harness.Initialize(adapter, static_cast<int>(VideoCodecProfile::kH264Main), Options())
                  .is_ok());
  auto statuses = std::make_shared<std::vector<MediaStatus>>();
  adapter.Encode(testing::PatternFrame(raw_, kSize, 0), {}, EncoderHarness::Store(statuses));
  adapter.Encode(testing::PatternFrame(raw_, kSize, 1), {}, EncoderHarness::Store(statuses));
  // Both callbacks must run: a frame sent after a failure is answered with an error and not left
  // waiting.
  ASSERT_TRUE(RunUntil([&] { return statuses->size() == 2; }));
  EXPECT_FALSE((*statuses)[1].is_ok());
  EXPECT_EQ((*statuses)[1].code(), kEncoderFailedEncode);
}

TEST(GpuMemoryBufferPoolTest, KeepsAtMostFiveFreeBuffers) {
  EnsureCore();
  auto service = std::make_shared<CountingService>();
  auto pool = std::make_shared<GpuMemoryBufferPool>(service, MediaSize{64, 32});
  std::vector<GpuMemoryBufferPool::Lease> leases;
  // The pool starts empty and nothing is returned in between, so each Take has to create a buffer.
  for (int i = 0; i < 6; ++i) leases.push_back(pool->Take());
  EXPECT_EQ(service->created, 6);
  for (auto& lease : leases) {
    ASSERT_TRUE(lease.buffer);
    // Giving a buffer back means moving it into the lease's own release closure, along with a sync
    // token, here an empty one. Dropping the lease instead would not exercise the return path.
    std::move(lease.release).Run(GpuSyncToken{}, std::move(lease.buffer));
  }
  EXPECT_EQ(pool->free_count(), 5u);  // the sixth was destroyed
  // A free buffer is preferred to a new one: the free count falls from 5 to 4 while `created`
  // stays at 6.
  GpuMemoryBufferPool::Lease again = pool->Take();
  EXPECT_TRUE(again.buffer);
  EXPECT_EQ(service->created, 6);
  EXPECT_EQ(pool->free_count(), 4u);
}

}  // namespace
}  // namespace media

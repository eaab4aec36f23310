/*
 * Runs the encoder adapter against a software accelerator wrapped in a call counter, and checks
 * the shared memory pool separately. Tests built on the fixture create an adapter, submit frames
 * whose statuses land in shared vectors, and pump the message loop until the expected callback has
 * arrived. The wrapper's record then shows which calls and which configuration got through to the
 * accelerator. The record belongs to the fixture and is not reset between adapters, so its counts
 * accumulate within a test.
 */
#include "media/encoding/accelerated_encoder_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "media/encoding/software_encode_accelerator.h"
#include "media/tests/encoder_test_util.h"

namespace media {
namespace {

using testing::EncoderHarness;

constexpr MediaSize kSize{640, 360};
constexpr int kH264Main = static_cast<int>(VideoCodecProfile::kH264Main);

// The software accelerator, with the calls the adapter makes counted and its configuration kept.
struct AcceleratorRecord {
  int initialize_calls = 0;
  int encode_calls = 0;
  EncodeAcceleratorConfig config;
};

class CountingAccelerator final : public VideoEncodeAccelerator {
 public:
  // The record is not owned and must outlive the accelerator; here it is a fixture member, while
  // the adapters are locals of the tests.
  explicit CountingAccelerator(AcceleratorRecord* record) : record_(record) {}
  bool Initialize(const EncodeAcceleratorConfig& config, Client* client, MediaEventLog* log) override {
    // Counted before forwarding, so a failed initialization is recorded as well.
    ++record_->initialize_calls;
    record_->config = config;
    return inner_.Initialize(config, client, log);
  }
  void Encode(VideoFrameRef frame, bool key) override {
    ++record_->encode_calls;
    inner_.Encode(std::move(frame), key);
  }
  void UseOutputBitstreamBuffer(BitstreamBuffer buffer) override { inner_.UseOutputBitstreamBuffer(std::move(buffer)); }
  bool IsFlushSupported() const override { return inner_.IsFlushSupported(); }
  void Flush() override { inner_.Flush(); }

 private:
  AcceleratorRecord* record_;
  SoftwareEncodeAccelerator inner_;
};

class AcceleratedEncoderAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  // Runs the loop until `done` holds (or ten seconds pass).
  static bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // RunUntilIdle returns as soon as no task is ready, so the short sleep gives work on other
      // threads time to post its result before the next check.
      base::RunLoop().RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::unique_ptr<AcceleratedEncoderAdapter> MakeAdapter(VideoEncoderOptions options, int profile = kH264Main) {
    auto adapter = std::make_unique<AcceleratedEncoderAdapter>(std::make_unique<CountingAccelerator>(&record_));
    // EXPECT is used because ASSERT needs a function returning void; after a failure the adapter
    // is still returned and the test goes on.
    EXPECT_TRUE(harness_.Initialize(*adapter, profile, options).is_ok());
    return adapter;
  }
  static VideoEncoderOptions Options() {
    VideoEncoderOptions options;
    options.frame_size = kSize;
    options.framerate = 30;
    options.bitrate = EncoderBitrate{EncoderBitrateMode::kVariable, 1500000, 0};
    return options;
  }
  static VideoFrameRef Blank(int32_t format, int64_t ts = 0) {
    return CreateVideoFrame(format, kSize, {0, 0, kSize.width, kSize.height}, kSize, ts);
  }

  // Declared first, so the loop exists before the other members are built and is destroyed after
  // them.
  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  AcceleratorRecord record_;
  EncoderHarness harness_;
  std::shared_ptr<std::vector<MediaStatus>> statuses_ = std::make_shared<std::vector<MediaStatus>>();
};

TEST_F(AcceleratedEncoderAdapterTest, H264ThroughTheAcceleratorDecodesToThirtyFrames) {
  const std::string source = (dir_.GetPath() / "source.yuv").value();
  ASSERT_TRUE(testing::WritePattern(source, kSize, 30));
  std::string raw;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(source), &raw));
  auto adapter = MakeAdapter(Options());
  // The encoder info has to be reported by initialization alone, as no frame has been submitted
  // yet.
  ASSERT_EQ(harness_.infos.size(), 1u);
  EXPECT_TRUE(harness_.infos[0].is_hardware_accelerated);
  // The loop does not run between these calls, so the frames arrive at the adapter back to back.
  for (int i = 0; i < 30; ++i) {
    adapter->Encode(testing::PatternFrame(raw, kSize, i), {}, EncoderHarness::Store(statuses_));
  }
  auto flushed = std::make_shared<std::vector<MediaStatus>>();
  adapter->Flush(EncoderHarness::Store(flushed));
  ASSERT_TRUE(RunUntil([&] { return !flushed->empty(); }));
  EXPECT_TRUE(flushed->front().is_ok()) << flushed->front();
  // Nothing pumps the loop after the flush status arrives, so all thirty encode callbacks must
  // have run before the flush completes.
  ASSERT_EQ(statuses_->size(), 30u);
  for (const MediaStatus& status : *statuses_) EXPECT_TRUE(status.is_ok()) << status;
  ASSERT_EQ(harness_.outputs.size(), 30u);
  EXPECT_TRUE(harness_.outputs[0].key_frame);
  EXPECT_EQ(record_.config.input_format, kPixelFormatI420);
  EXPECT_EQ(adapter->output_buffer_count(), 2u);
  const std::string stream = (dir_.GetPath() / "out.h264").value();
  testing::WriteStream(stream, harness_.outputs);
  const testing::DecodeCheck check = testing::CheckDecode(stream, source, kSize, "-f h264 -framerate 30");
  // The stream is decoded again and compared with the source. The coding is lossy, so the pictures
  // need only reach a signal-to-noise ratio above 30 dB, but the frame count must match exactly.
  EXPECT_EQ(check.frames, 30);
  EXPECT_GT(check.psnr, 30.0);
}

TEST_F(AcceleratedEncoderAdapterTest, FirstFrameDecidesTheConfiguration) {
  {
    // A format the accelerator cannot take fails before any accelerator call.
    auto adapter = MakeAdapter(Options());
    adapter->Encode(Blank(kPixelFormatYV12), {}, EncoderHarness::Store(statuses_));
    // The status is expected without running the loop, so the rejection has to be reported from
    // within Encode. The zero counts below also show that creating the adapter does not initialize
    // the accelerator; that waits for a usable first frame.
    ASSERT_EQ(statuses_->size(), 1u);
    EXPECT_EQ(statuses_->front().code(), kEncoderFailedEncode);
    EXPECT_EQ(record_.initialize_calls, 0);
    EXPECT_EQ(record_.encode_calls, 0);
  }
  {
    // RGB is fed as I420; three temporal layers make one spatial layer at the options size.
    VideoEncoderOptions options = Options();
    options.scalability_mode = kScalabilityL1T3;
    auto adapter = MakeAdapter(options, static_cast<int>(VideoCodecProfile::kVp9Profile0));
    // The failure from the first block must go, or the wait below would end at once on the old
    // status.
    statuses_->clear();
    adapter->Encode(Blank(kPixelFormatXRGB), {}, EncoderHarness::Store(statuses_));
    ASSERT_TRUE(RunUntil([&] { return !statuses_->empty(); }));
    EXPECT_TRUE(statuses_->front().is_ok()) << statuses_->front();
    EXPECT_EQ(record_.config.input_format, kPixelFormatI420);
    ASSERT_EQ(record_.config.spatial_layers.size(), 1u);
    EXPECT_EQ(record_.config.spatial_layers[0].num_of_temporal_layers, 3);
    EXPECT_EQ(record_.config.spatial_layers[0].width, kSize.width);
    EXPECT_EQ(record_.config.spatial_layers[0].height, kSize.height);
    EXPECT_EQ(record_.config.initial_framerate, 30u);
    EXPECT_FALSE(record_.config.gop_length);
    const std::string text = DescribeEncodeAcceleratorConfig(record_.config);
    // The profile is VP9 here, so the description must not name the other codec.
    EXPECT_EQ(text.find("H.264"), std::string::npos) << text;
  }
}

TEST_F(AcceleratedEncoderAdapterTest, BadBitstreamBuffersEndTheEncoder) {
  struct Case {
    int32_t id;
    int64_t extra_bytes;  // past the mapping
    uint16_t code;
  } cases[] = {{2, 0, kEncoderInvalidOutputBuffer}, {-1, 0, kEncoderInvalidOutputBuffer}, {0, 1, kEncoderFailedEncode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    statuses_->clear();
    auto adapter = MakeAdapter(Options());
    adapter->Encode(Blank(kPixelFormatI420, 0), {}, EncoderHarness::Store(statuses_));
    ASSERT_TRUE(RunUntil([&] { return !statuses_->empty(); }));
    // The genuine frame must have finished without error, so that the error checked below can only
    // come from the call made by hand.
    ASSERT_EQ(adapter->state(), AcceleratedEncoderAdapter::kReady);
    BitstreamBufferMetadata metadata;
    metadata.timestamp_us = 0;
    metadata.payload_size_bytes = adapter->output_buffer_size() + static_cast<uint64_t>(c.extra_bytes);
    // The test plays the accelerator's part and reports a finished buffer directly to the adapter.
    adapter->BitstreamBufferReady(c.id, metadata);
    EXPECT_EQ(adapter->error_status().code(), c.code) << adapter->error_status();
    if (c.id == 2) {
      EXPECT_TRUE(adapter->error_status().message().ends_with("2")) << adapter->error_status();
    }
    // Later frames fail at once.
    auto later = std::make_shared<std::vector<MediaStatus>>();
    adapter->Encode(Blank(kPixelFormatI420, 1), {}, EncoderHarness::Store(later));
    // Again no loop run: a failed encoder has to answer within the Encode call.
    ASSERT_EQ(later->size(), 1u);
    EXPECT_FALSE(later->front().is_ok());
  }
}

TEST(SharedMemoryPoolTest, KeepsAtMostFiveFreeBuffers) {
  auto pool = std::make_shared<SharedMemoryPool>(4096);
  std::vector<SharedMemoryPool::Lease> leases;
  // All six leases are held at once, so the pool cannot satisfy a later one by reusing an earlier
  // buffer.
  for (int i = 0; i < 6; ++i) {
    leases.push_back(pool->Take());
    ASSERT_TRUE(leases.back().region);
    ASSERT_EQ(leases.back().region->size(), 4096u);
  }
  // Weak pointers show whether the pool kept a region without keeping it alive themselves.
  std::vector<std::weak_ptr<SharedMemoryRegion>> watched;
  for (SharedMemoryPool::Lease& lease : leases) {
    watched.push_back(lease.region);
    // The lease's own reference has to go first, otherwise it would keep the sixth region alive
    // after the pool declined it.
    lease.region.reset();
    std::move(lease.release).Run();
  }
  leases.clear();
  EXPECT_EQ(pool->free_count(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(watched[i].expired()) << i;
  EXPECT_TRUE(watched[5].expired());  // the sixth was destroyed
  // The most recently kept buffer comes out first.
  SharedMemoryPool::Lease again = pool->Take();
  // Buffers 0 to 4 were kept in that order, so index 4 is the latest one; comparing pointers
  // proves that it was reused rather than allocated anew.
  EXPECT_EQ(again.region, watched[4].lock());
  EXPECT_EQ(pool->free_count(), 4u);
}

}  // namespace
}  // namespace media

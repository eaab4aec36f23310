// The camera layer and the camera factory against the fake V4L2 device, and against a real
// /dev/video camera where the machine has one.
#include "capture/camera_device_factory.h"

#include <linux/videodev2.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "capture/tests/capture_test_util.h"
#include "capture/tests/fake_v4l2_device.h"

namespace capture {
namespace {

// FrameClient writes these results and the test thread reads them. They live outside the client
// because the device takes ownership of it, and the shared pointer keeps them readable after the
// client is gone. Hold the lock for every access while the camera runs.
struct Frames {
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  std::vector<std::string> hashes;
  std::vector<CaptureFormat> formats;
  std::vector<int32_t> errors;
};

class FrameClient : public CaptureClient {
 public:
  explicit FrameClient(std::shared_ptr<Frames> frames) : frames_(std::move(frames)) {}
  // Sets the flag without a notify, so a wait on it alone would wake only once a frame or an error
  // followed.
  void OnStarted() override {
    std::lock_guard hold(frames_->lock);
    frames_->started = true;
  }
  void OnError(int32_t code, const base::SourceLocation&, const std::string&) override {
    std::lock_guard hold(frames_->lock);
    frames_->errors.push_back(code);
    frames_->changed.notify_all();
  }
  void OnIncomingCapturedData(const uint8_t* data, size_t size, const CaptureFormat& format, int64_t) override {
    // Hashing happens before the lock is taken, so the test thread is not held up by it. Hash and
    // format then go in under one hold, so the same index in both vectors means the same frame.
    std::string hash = testing::Md5Hex(data, size);
    std::lock_guard hold(frames_->lock);
    frames_->hashes.push_back(hash);
    frames_->formats.push_back(format);
    frames_->changed.notify_all();
  }

 private:
  std::shared_ptr<Frames> frames_;
};

class CameraDeviceTest : public ::testing::Test {
 protected:
  // The clip has to exist before the fake device is built on its path. The expected hashes come
  // straight from the file, independent of the capture path under test.
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    path_ = dir_.GetPath().Append("camera.y4m").value();
    ASSERT_TRUE(testing::MakeClip(path_, 320, 240, 3, 30));
    hashes_ = testing::Y4mFrameHashes(path_);
    ASSERT_EQ(hashes_.size(), 3u);
    device_ = std::make_unique<testing::FakeV4l2Device>(path_);
    ASSERT_TRUE(device_->ok());
  }

  // The fake camera through the factory, started at 320 x 240 I420.
  std::unique_ptr<CaptureDevice> StartCamera(std::shared_ptr<Frames> frames) {
    // The factory is a local, so the device it returns must keep working after the factory is
    // gone. If creation fails nothing is started, which is why callers check the pointer first.
    CameraDeviceFactory factory(device_.get());
    CreateDeviceResult created = factory.CreateDevice({.device_id = testing::FakeV4l2Device::kCameraPath});
    if (created.ok()) {
      created.device->AllocateAndStart({{320, 240, 30, kCapturePixelI420}, 0}, std::make_unique<FrameClient>(frames));
    }
    return std::move(created.device);
  }

  // Declared first, so destroyed last: the fake device goes away before the directory that holds
  // its clip is deleted.
  base::ScopedTempDir dir_;
  std::string path_;
  std::vector<std::string> hashes_;
  std::unique_ptr<testing::FakeV4l2Device> device_;
};

TEST_F(CameraDeviceTest, ListsTheCaptureNodeWithItsFormats) {
  std::vector<platform::V4l2DeviceInfo> nodes = platform::EnumerateV4l2Devices(device_.get());
  ASSERT_EQ(nodes.size(), 1u);  // the output node is left out
  EXPECT_EQ(nodes[0].path, testing::FakeV4l2Device::kCameraPath);
  EXPECT_EQ(nodes[0].card, "Fake camera");
  ASSERT_EQ(nodes[0].formats.size(), 3u);
  EXPECT_EQ(nodes[0].formats[1].fourcc, uint32_t(V4L2_PIX_FMT_YUV420));
  EXPECT_EQ(nodes[0].formats[1].width, 320);
  EXPECT_EQ(nodes[0].formats[1].frame_rates, (std::vector<float>{30.0f, 15.0f}));
  EXPECT_EQ(device_->open_descriptors(), 0);

  CameraDeviceFactory factory(device_.get());
  std::vector<CaptureDeviceInfo> devices;
  factory.GetDevicesInfo([&](std::vector<CaptureDeviceInfo> result) { devices = std::move(result); });
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].descriptor.display_name, "Fake camera");
  EXPECT_EQ(devices[0].descriptor.capture_api, kCaptureApiLinuxV4L2);
  // A node format carries a list of rates while a CaptureFormat holds a single one, so three node
  // formats spread out into six entries.
  ASSERT_EQ(devices[0].supported_formats.size(), 6u);
  EXPECT_EQ(devices[0].supported_formats[0], (CaptureFormat{160, 120, 30.0f, kCapturePixelI420}));
  // Both refused paths name something other than a capture node: the fake's output node, and a
  // device file that is no video device at all.
  EXPECT_EQ(factory.CreateDevice({.device_id = testing::FakeV4l2Device::kOutputPath}).error,
            kCaptureErrorDeviceCreationFailed);
  EXPECT_EQ(factory.CreateDevice({.device_id = "/dev/null"}).error, kCaptureErrorDeviceCreationFailed);
}

TEST_F(CameraDeviceTest, NegotiatesTheNearestSizeAndRate) {
  // Rates are checked through the interval's denominator. Asking for 25 fps lands on 30 (5 away,
  // against 10 for 15 fps), hence 30000; asking for 10 lands on 15, hence 15000. Sizes beyond the
  // offered range, such as 5000x5000, settle on the largest, 640x480.
  struct Case {
    int32_t width, height;
    float rate;
    int32_t want_width, want_height;
    uint32_t want_denominator;
  } cases[] = {{330, 250, 25, 320, 240, 30000}, {100, 100, 10, 160, 120, 15000}, {5000, 5000, 30, 640, 480, 30000}};
  for (const Case& c : cases) {
    platform::V4l2Camera camera(device_.get(), testing::FakeV4l2Device::kCameraPath);
    std::string error;
    ASSERT_TRUE(camera.Start(V4L2_PIX_FMT_YUV420, c.width, c.height, c.rate, [](const uint8_t*, size_t, int64_t) {},
                             [](int, const std::string&) {}, &error))
        << error;
    EXPECT_EQ(camera.width(), c.want_width);
    EXPECT_EQ(camera.height(), c.want_height);
    EXPECT_EQ(device_->last_interval().denominator, c.want_denominator);
    camera.Stop();
  }
  platform::V4l2Camera camera(device_.get(), testing::FakeV4l2Device::kCameraPath);
  std::string error;
  EXPECT_FALSE(camera.Start(V4L2_PIX_FMT_MJPEG, 320, 240, 30, nullptr, nullptr, &error));
  EXPECT_NE(error.find("MJPG"), std::string::npos);
  // This camera object is still alive here, so a failed Start has to close its descriptor itself
  // and cannot leave that to the destructor.
  EXPECT_EQ(device_->open_descriptors(), 0);
}

TEST_F(CameraDeviceTest, FramesCarryTheFileBytesAndStopReleasesTheBuffers) {
  auto frames = std::make_shared<Frames>();
  std::unique_ptr<CaptureDevice> camera = StartCamera(frames);
  ASSERT_NE(camera, nullptr);
  {
    // The block releases the lock before StopAndDeAllocate. Client callbacks take the same lock,
    // so a stop that waits for a running callback would hang if the test still held it.
    std::unique_lock hold(frames->lock);
    ASSERT_TRUE(frames->changed.wait_for(hold, std::chrono::seconds(10), [&] { return frames->hashes.size() >= 5; }));
    EXPECT_TRUE(frames->started);
    EXPECT_TRUE(frames->errors.empty());
    // Five frames from a three-frame clip also cover the wrap: the expected order is 0, 1, 2, 0,
    // 1.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(frames->hashes[i], hashes_[i % 3]) << i;
    EXPECT_EQ(frames->formats[0], (CaptureFormat{320, 240, 30.0f, kCapturePixelI420}));
  }
  camera->StopAndDeAllocate();
  // Four buffers are requested at start; a request for zero is how V4L2 frees them.
  EXPECT_EQ(device_->reqbufs_counts(), (std::vector<uint32_t>{4, 0}));
  // V4L2 lets a driver grant fewer buffers than requested, so the number unmapped, three, need not
  // match the four asked for.
  EXPECT_EQ(device_->unmapped(), 3);
  EXPECT_EQ(device_->open_descriptors(), 0);
}

TEST_F(CameraDeviceTest, UnpluggedCameraReportsAnError) {
  auto frames = std::make_shared<Frames>();
  std::unique_ptr<CaptureDevice> camera = StartCamera(frames);
  ASSERT_NE(camera, nullptr);
  {
    std::unique_lock hold(frames->lock);
    // Waiting for a frame first makes the unplug hit a running stream and not the start-up.
    ASSERT_TRUE(frames->changed.wait_for(hold, std::chrono::seconds(10), [&] { return !frames->hashes.empty(); }));
  }
  device_->Unplug();
  {
    std::unique_lock hold(frames->lock);
    ASSERT_TRUE(frames->changed.wait_for(hold, std::chrono::seconds(10), [&] { return !frames->errors.empty(); }));
    EXPECT_EQ(frames->errors[0], kCaptureErrorCameraFailed);
  }
  camera->StopAndDeAllocate();
  // Stopping after the failure still has to end with the request for zero buffers.
  EXPECT_EQ(device_->reqbufs_counts().back(), 0u);
}

TEST(RealCameraTest, FirstCameraGivesAFrame) {
  CameraDeviceFactory factory;
  std::vector<CaptureDeviceInfo> devices;
  factory.GetDevicesInfo([&](std::vector<CaptureDeviceInfo> result) { devices = std::move(result); });
  if (devices.empty() || devices[0].supported_formats.empty()) GTEST_SKIP() << "no V4L2 camera here";
  CreateDeviceResult created = factory.CreateDevice(devices[0].descriptor);
  ASSERT_TRUE(created.ok());
  auto frames = std::make_shared<Frames>();
  created.device->AllocateAndStart({devices[0].supported_formats[0], 0}, std::make_unique<FrameClient>(frames));
  std::unique_lock hold(frames->lock);
  // An error ends the wait as well, so a broken camera fails on the next check without using up
  // the ten seconds. EXPECT rather than ASSERT lets the test go on to stop the device.
  EXPECT_TRUE(frames->changed.wait_for(hold, std::chrono::seconds(10),
                                       [&] { return !frames->hashes.empty() || !frames->errors.empty(); }));
  EXPECT_FALSE(frames->hashes.empty());
  hold.unlock();
  created.device->StopAndDeAllocate();
}

}  // namespace
}  // namespace capture

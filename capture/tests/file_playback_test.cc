// Plays files through the file-backed device's factory, past the end so that playback starts
// over, and compares every frame with what ffmpeg reads from the same file.
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/files/scoped_temp_dir.h"
#include "capture/file_capture_device.h"
#include "capture/tests/capture_test_util.h"

namespace capture {
namespace {

// Held through a shared_ptr by both the test and the client, since the device owns the client and
// the test still reads the results. The lock guards all the other fields.
struct Playback {
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  std::vector<std::string> hashes;
  std::vector<int32_t> errors;
};

class HashingClient : public CaptureClient {
 public:
  explicit HashingClient(std::shared_ptr<Playback> playback) : playback_(std::move(playback)) {}
  void OnStarted() override {
    std::lock_guard hold(playback_->lock);
    // No notification is needed, because the waiting test looks only at hashes and errors and
    // reads this flag afterwards.
    playback_->started = true;
  }
  void OnError(int32_t code, const base::SourceLocation&, const std::string&) override {
    std::lock_guard hold(playback_->lock);
    playback_->errors.push_back(code);
    playback_->changed.notify_all();
  }
  void OnIncomingCapturedData(const uint8_t* data, size_t size, const CaptureFormat&, int64_t) override {
    // Hashing happens before the lock is taken, so a large frame does not keep the waiting test
    // out.
    std::string hash = testing::Md5Hex(data, size);
    std::lock_guard hold(playback_->lock);
    playback_->hashes.push_back(hash);
    playback_->changed.notify_all();
  }

 private:
  std::shared_ptr<Playback> playback_;
};

void UseCaptureFile(const std::string& path) {
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // Removing the switch first leaves just the new path, as one process plays several files in
  // turn.
  command_line->RemoveSwitch(kCaptureFileSwitch);
  command_line->AppendSwitch(kCaptureFileSwitch, path);
}

// Plays `path` for one frame more than ffmpeg's hashes and checks each frame in turn.
void PlayAndCompare(const std::string& path, const std::vector<std::string>& expected) {
  SCOPED_TRACE(path);
  ASSERT_FALSE(expected.empty());
  UseCaptureFile(path);
  FileCaptureDeviceFactory factory;
  std::vector<CaptureDeviceInfo> devices;
  // The size check that follows relies on the callback having run by the time GetDevicesInfo
  // returns.
  factory.GetDevicesInfo([&](std::vector<CaptureDeviceInfo> result) { devices = std::move(result); });
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].descriptor.display_name, path);
  EXPECT_EQ(devices[0].descriptor.device_id.size(), 52u);
  ASSERT_EQ(devices[0].supported_formats.size(), 1u);
  CreateDeviceResult created = factory.CreateDevice(devices[0].descriptor);
  ASSERT_TRUE(created.ok());
  auto playback = std::make_shared<Playback>();
  created.device->AllocateAndStart({devices[0].supported_formats[0], 0}, std::make_unique<HashingClient>(playback));
  // Two frames past the end prove the wrap: with 3 expected hashes, 5 frames are awaited, and
  // frames 3 and 4 must equal hashes 0 and 1.
  const size_t wanted = expected.size() + 2;
  {
    std::unique_lock hold(playback->lock);
    // An error also ends the wait, so a device that fails is reported at once instead of after 60
    // seconds. More frames than wanted may have arrived by then; the surplus is not compared.
    ASSERT_TRUE(playback->changed.wait_for(hold, std::chrono::seconds(60), [&] {
      return playback->hashes.size() >= wanted || !playback->errors.empty();
    }));
    EXPECT_TRUE(playback->started);
    ASSERT_TRUE(playback->errors.empty());
    for (size_t i = 0; i < wanted; ++i) EXPECT_EQ(playback->hashes[i], expected[i % expected.size()]) << i;
  }
  // The lock was released at the end of the block above, so a frame callback waiting for it can
  // finish while the device stops.
  created.device->StopAndDeAllocate();
}

// Every test gets its own temporary directory, so clip names cannot clash between tests.
class FilePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  std::string PathOf(const std::string& name) { return dir_.GetPath().Append(name).value(); }
  base::ScopedTempDir dir_;
};

TEST_F(FilePlaybackTest, Y4mFramesEqualFfmpegFrames) {
  struct Case {
    // The odd size checks that chroma planes round up: 97 x 61 has 49 x 31 chroma, so a frame
    // takes 5917 + 2 * 1519 = 8955 bytes.
    int width, height;
  } cases[] = {{97, 61}, {1920, 1080}};
  for (const Case& c : cases) {
    const std::string path = PathOf(std::to_string(c.width) + ".y4m");
    ASSERT_TRUE(testing::MakeClip(path, c.width, c.height, 3, 60));
    PlayAndCompare(path, testing::Y4mFrameHashes(path));
  }
}

TEST_F(FilePlaybackTest, MjpegFramesEqualFfprobePackets) {
  const std::string path = PathOf("clip.mjpeg");
  ASSERT_TRUE(testing::MakeClip(path, 640, 360, 3, 30));
  // The hashes cover the compressed packets, so the device must hand on the JPEG bytes unchanged
  // and split the file exactly where ffprobe does.
  PlayAndCompare(path, testing::MjpegPacketHashes(path));
}

TEST_F(FilePlaybackTest, DeviceGeometryAndBadFiles) {
  const std::string path = PathOf("wide.y4m");
  ASSERT_TRUE(testing::MakeClip(path, 1280, 720, 1, 30));
  FileCaptureDevice device(path);
  auto playback = std::make_shared<Playback>();
  device.AllocateAndStart({{}, kBufferKindGpuMemory}, std::make_unique<HashingClient>(playback));
  // 1280 and 720 share the divisor 80, which gives 16:9. The expected top zoom level is one less
  // than that divisor.
  EXPECT_EQ(device.gcd(), 80);
  EXPECT_EQ(device.aspect_width(), 16);
  EXPECT_EQ(device.aspect_height(), 9);
  EXPECT_EQ(device.max_zoom_level(), 79);
  EXPECT_TRUE(device.uses_gpu_memory_buffers());
  device.StopAndDeAllocate();

  // Neither file exists in the fresh directory. Both must report the open error before
  // AllocateAndStart returns, since the results are read straight away without waiting.
  for (const std::string& bad : {PathOf("missing.y4m"), PathOf("clip.txt")}) {
    FileCaptureDevice failing(bad);
    auto failed = std::make_shared<Playback>();
    failing.AllocateAndStart({}, std::make_unique<HashingClient>(failed));
    EXPECT_FALSE(failed->started);
    EXPECT_EQ(failed->errors, std::vector<int32_t>{kCaptureErrorFileOpenFailed});
  }

  // The factory opens the file of the switch, not one named by a descriptor.
  UseCaptureFile(path);
  FileCaptureDeviceFactory factory;
  // The id is the right one and only the display name differs, so creation succeeds and the clip
  // chosen by the switch is what starts.
  CaptureDeviceDescriptor forged{.display_name = "/etc/passwd.y4m", .device_id = kFileCaptureDeviceId};
  CreateDeviceResult created = factory.CreateDevice(forged);
  ASSERT_TRUE(created.ok());
  auto played = std::make_shared<Playback>();
  created.device->AllocateAndStart({}, std::make_unique<HashingClient>(played));
  EXPECT_TRUE(played->started);
  created.device->StopAndDeAllocate();
  EXPECT_EQ(factory.CreateDevice({.device_id = "other"}).error, kCaptureErrorDeviceCreationFailed);
}

TEST(FilePlaybackCorpusTest, EveryCorpusFilePlays) {
  const char* corpus = std::getenv("BRONTILE_CAPTURE_CORPUS");
  if (!corpus) GTEST_SKIP() << "BRONTILE_CAPTURE_CORPUS is not set";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string path = entry.path().string();
    std::string extension = entry.path().extension().string();
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    CaptureFormat format;
    std::unique_ptr<CaptureFileReader> reader = OpenCaptureFileReader(path, &format);
    // Other extensions must be refused by the reader itself, whatever the file contains.
    if (extension != ".y4m" && extension != ".mjpeg") {
      EXPECT_EQ(reader, nullptr) << path;
      continue;
    }
    if (!reader || reader->GetNextFrame().empty()) {
      // A file refused here holds no picture that ffmpeg decodes either.
      EXPECT_EQ(testing::DecodedFrameCount(path), 0) << path;
      continue;
    }
    // MJPEG files are compared by packet and Y4M files by frame, matching what the device delivers
    // for each.
    PlayAndCompare(path, extension == ".mjpeg" ? testing::MjpegPacketHashes(path) : testing::Y4mFrameHashes(path));
  }
}

}  // namespace
}  // namespace capture

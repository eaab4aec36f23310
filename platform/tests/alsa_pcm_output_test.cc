// Output through ALSA PCMs of the test's own configuration: a file plugin over a null device
// keeps what was played, which the test reads back.
#include "platform/audio/alsa_pcm_output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

// Each test gets its own folder holding an ALSA configuration with two devices, and hands the name
// and that file to the output or to the device query. The output asks a callback to fill each
// period, and the tests count these calls under a mutex and wait on a condition variable. Where
// sound is recorded, the samples the callback wrote are kept as well, and the two are compared
// after the output is closed. Failures to open are checked through both the output and the query.
class AlsaPcmOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time from sharing a
    // configuration or a recording.
    dir_ = std::filesystem::temp_directory_path() /
           ("alsa_pcm_output_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    played_ = (dir_ / "played.raw").string();
    config_ = (dir_ / "asound.conf").string();
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed to
    // disk before a test opens the file.
    std::ofstream(config_) << "pcm.recorder {\n"
                              "  type file\n"
                              "  slave.pcm { type null }\n"
                              "  file \"" << played_ << "\"\n"
                              "  format \"raw\"\n"
                              "}\n"
                              "pcm.sink { type null }\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Reads the recording as native-endian 16-bit samples, channels interleaved; an odd last byte
  // would be dropped by the division, and a missing file gives an empty list.
  std::vector<int16_t> ReadPlayed() const {
    std::ifstream in(played_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  std::filesystem::path dir_;
  std::string played_;
  std::string config_;
};

TEST_F(AlsaPcmOutputTest, WritesEveryFilledPeriodInOrder) {
  constexpr int kChannels = 2;
  constexpr int kPeriod = 441;
  AlsaPcmOutput output({"recorder", config_}, 44100, kChannels, kPeriod);
  std::mutex lock;
  std::condition_variable done;
  std::vector<int16_t> filled;
  int periods = 0;
  bool failed = false;
  ASSERT_EQ(output.Open(
                [&](int16_t* data, int frames, int64_t delay) {
                  EXPECT_EQ(frames, kPeriod);
                  EXPECT_GE(delay, 0);
                  std::lock_guard<std::mutex> hold(lock);
                  // Distinct values per period, frame and channel.
                  for (int i = 0; i < frames * kChannels; ++i)
                    data[i] = static_cast<int16_t>(periods * 97 + i * (i % 2 ? -3 : 5));
                  filled.insert(filled.end(), data, data + frames * kChannels);
                  // Notified just once, at the twelfth period; the waiter tests the count before
                  // it sleeps, so it doesn't matter if that moment has already passed.
                  if (++periods == 12) done.notify_all();
                },
                [&](PcmError, const std::string&) { failed = true; }),
            PcmError::kNone)
      << output.open_message();
  output.Play();
  {
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return periods >= 12; });
  }
  output.Pause();
  // More than twelve periods may have been filled by now, and the comparison covers them all, so
  // the output is closed before the file is read.
  output.Close();
  EXPECT_FALSE(failed);
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(ReadPlayed(), filled);
  EXPECT_EQ(filled.size() % (kPeriod * kChannels), 0u);
}

TEST_F(AlsaPcmOutputTest, PausedOutputFillsNothingAndResumes) {
  AlsaPcmOutput output({"sink", config_}, 48000, 1, 480);
  std::mutex lock;
  std::condition_variable filled_cv;
  int periods = 0;
  ASSERT_EQ(output.Open(
                [&](int16_t*, int, int64_t) {
                  std::lock_guard<std::mutex> hold(lock);
                  ++periods;
                  filled_cv.notify_all();
                },
                nullptr),
            PcmError::kNone);
  // Opened paused: the thread waits for Play.
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(periods, 0);
  }
  for (int round = 0; round < 2; ++round) {
    output.Play();
    std::unique_lock<std::mutex> hold(lock);
    // Read after Play, so it may already include new periods; the wait then needs at least three
    // more, which in the second round proves that filling resumed.
    const int before = periods;
    filled_cv.wait(hold, [&] { return periods > before + 2; });
    // The callback takes this same mutex, so holding it across Pause could block a period that is
    // still being filled.
    hold.unlock();
    output.Pause();
  }
  output.Close();
  output.Close();  // twice is fine
}

TEST_F(AlsaPcmOutputTest, DevicesThatCannotBeOpened) {
  // The first case names a device its configuration lacks, the second a known device in a file
  // that does not exist.
  struct Case {
    const char* name;
    std::string config;
    PcmError error;
  } cases[] = {
      {"missing", config_, PcmError::kNotFound},
      {"recorder", (dir_ / "absent.conf").string(), PcmError::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.config);
    AlsaPcmOutput output({c.name, c.config}, 48000, 2, 480);
    EXPECT_EQ(output.Open([](int16_t*, int, int64_t) {}, nullptr), c.error);
    EXPECT_FALSE(output.open_message().empty());
    output.Close();
    const PcmDeviceFormat format = QueryPcmDevice({c.name, c.config});
    EXPECT_EQ(format.error, c.error);
    EXPECT_EQ(format.sample_rate, 0);
  }
  // A configuration ALSA cannot parse.
  const std::string broken = (dir_ / "broken.conf").string();
  // The block is opened and never closed, and the error is the same one as for an absent device.
  std::ofstream(broken) << "pcm.x { type ";
  EXPECT_EQ(QueryPcmDevice({"x", broken}).error, PcmError::kNotFound);
}

TEST_F(AlsaPcmOutputTest, QueryReadsTheFormatNearTheDefault) {
  const PcmDeviceFormat format = QueryPcmDevice({"sink", config_});
  ASSERT_EQ(format.error, PcmError::kNone) << format.message;
  EXPECT_EQ(format.sample_rate, 48000);
  EXPECT_EQ(format.channels, 2);
  EXPECT_GT(format.period_frames, 0);
}

}  // namespace
}  // namespace platform

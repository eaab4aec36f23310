// The ALSA sink playing into PCMs of the test's own ALSA configuration: a file plugin over a null
// device keeps what was played as raw 16-bit samples.
#include "media/audio/alsa_audio_sink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "media/audio/audio_renderer_mixer_input.h"
#include "media/audio/null_audio_sink.h"
#include "media/tests/audio_task_runners.h"

namespace media {
namespace {

class AlsaAudioSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("alsa_audio_sink_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    played_ = (dir_ / "played.raw").string();
    config_ = (dir_ / "asound.conf").string();
    std::ofstream(config_) << "pcm.recorder {\n"
                              "  type file\n"
                              "  slave.pcm { type null }\n"
                              "  file \"" << played_ << "\"\n"
                              "  format \"raw\"\n"
                              "}\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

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

// Renders buses of values n/32768 (exact in 16 bits), with out-of-range samples in every bus and
// a short render every third bus; keeps what it rendered as the S16 frames it must become, bus
// channel `slots[i]` at position i of each frame.
class RecordingCallback : public AudioRendererSink::RenderCallback {
 public:
  RecordingCallback(int buses, std::vector<int> slots) : buses_(buses), slots_(std::move(slots)) {}

  int Render(base::TimeDelta delay, base::TimeTicks, const AudioGlitchSummary&,
             AudioSampleBus* dest) override {
    std::lock_guard<std::mutex> hold(lock_);
    EXPECT_GE(delay.InMicroseconds(), 0);
    const int frames = dest->frames();
    const int filled = rendered_ % 3 == 2 ? frames - 7 : frames;  // the rest must be silence
    const int channels = dest->channels();
    std::vector<int16_t> expected(static_cast<size_t>(frames) * channels);
    for (int slot = 0; slot < channels; ++slot) {
      const int c = slots_.at(slot);
      for (int f = 0; f < frames; ++f) {
        // Even values, so that half of them is exact too.
        const int value = (rendered_ * 131 + f * 17 + c * 5003) % 32768 * 2 - 32768;
        double sample = value / 32768.0;
        if (f == 3) sample = c ? -1.75 : 1.5;  // clipped at full volume
        if (f == 4) sample = 1.0;
        dest->channel(c)[f] = static_cast<float>(sample);
        const double scaled = sample * volume_;
        const int16_t s16 = scaled >= 1.0    ? 32767
                            : scaled <= -1.0 ? -32768
                                             : static_cast<int16_t>(scaled * 32768.0);
        expected[static_cast<size_t>(f) * channels + slot] = f < filled ? s16 : 0;
      }
    }
    if (rendered_ < buses_) {
      played_.insert(played_.end(), expected.begin(), expected.end());
      if (++rendered_ == buses_) done_.notify_all();
    }
    return filled;
  }
  void OnRenderError() override { ++errors; }

  void WaitForAll() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return rendered_ >= buses_; });
  }
  // After the sink stopped: the first buses' samples as the file must hold them.
  std::vector<int16_t> played() {
    std::lock_guard<std::mutex> hold(lock_);
    return played_;
  }
  void set_volume(double volume) { volume_ = volume; }

  std::atomic<int> errors{0};

 private:
  const int buses_;
  const std::vector<int> slots_;
  std::mutex lock_;
  std::condition_variable done_;
  int rendered_ = 0;
  double volume_ = 1.0;
  std::vector<int16_t> played_;
};

TEST_F(AlsaAudioSinkTest, TheFileHoldsTheRenderedBusesAsS16) {
  struct Case {
    ChannelLayout layout;
    int rate;
    int frames;
    double volume;
    std::vector<int> slots;  // the bus channel at each position of a frame in the file
  } cases[] = {
      {ChannelLayout::kStereo, 48000, 480, 1.0, {0, 1}},
      {ChannelLayout::kMono, 44100, 441, 1.0, {0}},
      // Buses hold L R C LFE SL SR; ALSA's 6-channel frames L R (rear pair) C LFE.
      {ChannelLayout::k5_1, 48000, 256, 0.5, {0, 1, 4, 5, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    std::filesystem::remove(played_);
    constexpr int kBuses = 9;
    RecordingCallback callback(kBuses, c.slots);
    callback.set_volume(c.volume);
    AlsaAudioSink sink("recorder", config_);
    sink.Initialize(
        AudioStreamParameters(AudioStreamFormat::kLinearPcm, c.layout, c.rate, c.frames),
        &callback);
    ASSERT_TRUE(sink.SetVolume(c.volume));
    sink.Start();
    callback.WaitForAll();
    sink.Stop();
    EXPECT_EQ(callback.errors, 0);
    const std::vector<int16_t> file = ReadPlayed();
    const std::vector<int16_t> expected = callback.played();
    // Everything rendered is written; at least the buses waited for.
    ASSERT_GE(file.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin()));
  }
}

TEST_F(AlsaAudioSinkTest, DeviceInformationAndTheFallbackToTheNullSink) {
  AlsaAudioSink sink("recorder", config_);
  AudioSinkDeviceInfo info = sink.GetOutputDeviceInfo();
  EXPECT_EQ(info.device_id, "recorder");
  EXPECT_EQ(info.device_status, kOutputDeviceStatusOk);
  EXPECT_EQ(info.output_params.sample_rate, 48000);
  EXPECT_EQ(info.output_params.channel_layout, ChannelLayout::kStereo);
  EXPECT_GT(info.output_params.frames_per_buffer, 0);
  EXPECT_FALSE(sink.SetVolume(1.5));
  EXPECT_FALSE(sink.SetVolume(-0.1));

  AlsaAudioSink missing("absent", config_);
  info = missing.GetOutputDeviceInfo();
  EXPECT_EQ(info.device_status, kOutputDeviceStatusErrorNotFound);
  EXPECT_EQ(info.device_id, "absent");
  // Starting it anyway reports the failure to the callback, and stopping is fine.
  RecordingCallback callback(1, {0, 1});
  missing.Initialize(
      AudioStreamParameters(AudioStreamFormat::kLinearPcm, ChannelLayout::kStereo, 48000, 480),
      &callback);
  missing.Start();
  EXPECT_EQ(callback.errors, 1);
  missing.Stop();

  auto runner = std::make_shared<testing::QueueRunner>();
  EXPECT_NE(dynamic_cast<AlsaAudioSink*>(CreateAudioOutputSink("recorder", runner, config_).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<NullAudioSink*>(CreateAudioOutputSink("absent", runner, config_).get()),
            nullptr);
  // "" and "default" are the default PCM, which this configuration lacks.
  for (const char* id : {"", "default"})
    EXPECT_NE(dynamic_cast<NullAudioSink*>(CreateAudioOutputSink(id, runner, config_).get()),
              nullptr);
}

// A player of a constant level, counting its renders.
class ConstantPlayer : public AudioRendererSink::RenderCallback {
 public:
  explicit ConstantPlayer(float level) : level_(level) {}
  int Render(base::TimeDelta, base::TimeTicks, const AudioGlitchSummary&,
             AudioSampleBus* dest) override {
    for (int c = 0; c < dest->channels(); ++c)
      std::fill(dest->channel(c), dest->channel(c) + dest->frames(), level_);
    std::lock_guard<std::mutex> hold(lock_);
    ++renders_;
    rendered_.notify_all();
    return dest->frames();
  }
  void OnRenderError() override {}
  void WaitForRenders(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    rendered_.wait(hold, [&] { return renders_ >= count; });
  }

 private:
  const float level_;
  std::mutex lock_;
  std::condition_variable rendered_;
  int renders_ = 0;
};

TEST_F(AlsaAudioSinkTest, APlayerThroughTheMixerPoolReachesTheDevice) {
  // Sinks as a player gets them: the device's, or the null sink for a device that fails.
  auto runner = std::make_shared<testing::QueueRunner>();
  AudioRendererMixerPool pool([&](const std::string& id) -> std::shared_ptr<AudioRendererSink> {
    return CreateAudioOutputSink(id, runner, config_);
  });
  const AudioOwnerToken owner{1};
  auto input = std::make_shared<AudioRendererMixerInput>(&pool, owner, "recorder", 0, runner);
  AudioSinkDeviceInfo info;
  input->GetOutputDeviceInfoAsync([&](const AudioSinkDeviceInfo& got) { info = got; });
  runner->RunAll();
  ASSERT_EQ(info.device_status, kOutputDeviceStatusOk);
  ASSERT_EQ(info.output_params.sample_rate, 48000);

  // A 44.1 kHz player: resampled to the device's rate by the mixer.
  ConstantPlayer player(0.25f);
  input->Initialize(
      AudioStreamParameters(AudioStreamFormat::kLinearPcm, ChannelLayout::kStereo, 44100, 441),
      &player);
  input->Start();
  input->Play();
  player.WaitForRenders(50);
  input->Stop();  // the last input: the mixer and its sink go
  EXPECT_EQ(pool.mixer_count(), 0u);

  const std::vector<int16_t> file = ReadPlayed();
  ASSERT_GT(file.size(), 2u * 4800);
  // Past the fade-in, the level at full volume on both channels.
  for (size_t i = 2 * 1000; i < 2 * 4800; ++i) ASSERT_NEAR(file[i], 8192, 8) << i;

  // A device the configuration lacks plays into the null sink.
  auto absent = std::make_shared<AudioRendererMixerInput>(&pool, owner, "absent", 0, runner);
  absent->GetOutputDeviceInfoAsync([&](const AudioSinkDeviceInfo& got) { info = got; });
  runner->RunAll();
  EXPECT_EQ(info.device_status, kOutputDeviceStatusOk);
  EXPECT_NE(dynamic_cast<NullAudioSink*>(pool.GetSink(owner, "absent").get()), nullptr);
}

TEST(AlsaAudioSinkConversionTest, InterleaveOrder) {
  struct Case {
    ChannelLayout layout;
    int channels;
    std::vector<int> order;
  } cases[] = {
      {ChannelLayout::kMono, 1, {0}},
      {ChannelLayout::kStereo, 2, {0, 1}},
      {ChannelLayout::kQuad, 4, {0, 1, 2, 3}},
      {ChannelLayout::k2_2, 4, {0, 1, 2, 3}},
      {ChannelLayout::k5_0, 5, {0, 1, 3, 4, 2}},
      {ChannelLayout::k5_1, 6, {0, 1, 4, 5, 2, 3}},
      {ChannelLayout::k5_1Back, 6, {0, 1, 4, 5, 2, 3}},
      {ChannelLayout::k7_1, 8, {0, 1, 6, 7, 2, 3, 4, 5}},
      {ChannelLayout::k4_1QuadSide, 5, {0, 1, 2, 3, 4}},
      // Layouts ALSA's order has no place for keep their own.
      {ChannelLayout::kSurround, 3, {0, 1, 2}},
      {ChannelLayout::k7_1Wide, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {ChannelLayout::k6_1, 7, {0, 1, 2, 3, 4, 5, 6}},
      {ChannelLayout::kDiscrete, 6, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AlsaAudioSink::InterleaveOrder(c.layout, c.channels), c.order)
        << ChannelLayoutName(c.layout);
}

TEST(AlsaAudioSinkConversionTest, FloatToS16) {
  struct Case {
    float sample;
    int16_t expected;
  } cases[] = {{0.0f, 0},           {1.0f, 32767},        {-1.0f, -32768},
               {2.0f, 32767},       {-3.0f, -32768},      {0.5f, 16384},
               {-0.5f, -16384},     {1.0f / 32768, 1},    {0.49f / 32768, 0},
               {std::nanf(""), 0},  {0.99999f, 32767}};
  for (const Case& c : cases) EXPECT_EQ(AlsaAudioSink::ToS16(c.sample), c.expected) << c.sample;
}

TEST_F(AlsaAudioSinkTest, TheMediaClientPassesAc3AndEac3ThroughOnlyToAnIec958Device) {
  const std::string with_iec958 = (dir_ / "iec958.conf").string();
  std::ofstream(with_iec958) << "pcm.iec958 { type null }\n";
  struct Case {
    std::string config;
    bool offered;
  };
  for (const Case& c : {Case{with_iec958, true}, Case{config_, false}, Case{(dir_ / "missing.conf").string(), false}}) {
    SCOPED_TRACE(c.config);
    AlsaBitstreamSupportProvider client(c.config);
    EXPECT_EQ(client.iec958_offered(), c.offered);
    EXPECT_EQ(client.IsSupportedBitstreamAudioCodec(AudioCodec::kAc3), c.offered);
    EXPECT_EQ(client.IsSupportedBitstreamAudioCodec(AudioCodec::kEac3), c.offered);
    EXPECT_FALSE(client.IsSupportedBitstreamAudioCodec(AudioCodec::kDts));
    EXPECT_FALSE(client.IsSupportedBitstreamAudioCodec(AudioCodec::kOpus));
    // Without a further client every other question is refused.
    EXPECT_FALSE(client.IsSupportedAudioType({AudioCodec::kOpus}));
    EXPECT_TRUE(client.GetSupportedKeySystems().empty());
  }
}

}  // namespace
}  // namespace media

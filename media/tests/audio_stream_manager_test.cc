// The platform's audio stream manager on endpoints of the tests' own files, on its real audio
// thread: stream making and its limits, output proxies with their dispatchers and fallbacks, the
// platform makers and preferred parameters, default-device changes, the query replies, and audio
// made by ffmpeg played into an endpoint's WAV file and captured from a WAV file.
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "base/system/device_change_monitor.h"
#include "base/threading/waitable_event.h"
#include "gtest/gtest.h"
#include "media/audio/audio_stream_manager.h"
#include "media/audio/audio_system_queries.h"
#include "media/audio/fake_audio_streams.h"
#include "media/audio/win/default_device_listener.h"
#include "media/audio/win/windows_audio_stream_manager.h"
#include "media/tests/audio_task_runners.h"
#include "media/tests/ffmpeg_test_util.h"
#include "media/tests/scoped_audio_endpoints.h"

namespace media {
namespace {

using testing::ScopedAudioEndpoints;
using testing::ScopedSwitch;

AudioStreamParameters Params(AudioStreamFormat format, ChannelLayout layout, int rate, int frames) {
  return AudioStreamParameters(format, layout, rate, frames);
}
AudioStreamParameters LowLatency(int frames = 480) {
  return Params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000, frames);
}

// Default for all three roles, and on the same controller as the microphone below, which is how
// the two come to be associated. In a raw string the double backslash reaches the JSON parser as
// it stands and is read there as one backslash.
constexpr char kRender[] = R"({"id": "spk", "name": "Speakers", "flow": "render", "controller": "PCI\\VEN_1",
    "default": ["console", "multimedia", "communications"], "mixFormat": {"sampleRate": 48000, "channels": 2}})";
// Two endpoints in one string, joined by their own comma, so the pair is passed to Endpoints() as
// a single entry. Only the first has default roles; the camera microphone sits on a controller no
// output shares.
constexpr char kCapture[] = R"({"id": "mic", "name": "Mic", "flow": "capture", "controller": "PCI\\VEN_1",
    "default": ["console", "communications"], "mixFormat": {"sampleRate": 48000, "channels": 1, "bits": 16}},
    {"id": "cam-mic", "name": "Camera mic", "flow": "capture", "controller": "USB\\VID_1234&PID_5678&MI_02",
    "mixFormat": {"sampleRate": 48000, "channels": 1, "bits": 16}})";

// Joins the entries with commas inside the outer object and does no escaping: each entry must
// already be valid JSON, or several objects separated by commas.
std::string Endpoints(const std::vector<std::string>& entries) {
  std::string json = R"({"endpoints": [)";
  for (size_t i = 0; i < entries.size(); ++i) json += (i ? "," : "") + entries[i];
  return json + "]}";
}

// Warning and error lines of the process log.
class LogLines {
 public:
  LogLines() {
    // The handler holds `this`, so the destructor has to take it out again before the lines go
    // away. Messages can come from the audio thread while the test thread searches, hence the lock
    // on both sides.
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      std::lock_guard lock(mutex_);
      if (severity >= base::LOG_WARNING) lines_.emplace_back(message);
      return true;
    });
  }
  ~LogLines() { base::SetLogMessageHandler({}); }
  bool Contains(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ManagerTest : public ::testing::Test {
 protected:
  // Tests set up endpoints before calling this, as well as the switches that must hold from the
  // start, because creation already starts work on the audio thread.
  void MakeManager() {
    manager_ = AudioStreamManagerBase::Create(std::make_unique<AudioThreadRunner>(), nullptr);
    OnAudio([] {});  // the initialisation posted to the audio thread has run
  }
  // Destroys the manager while the rest of the fixture still stands. A test that has already reset
  // it loses nothing, since resetting an empty pointer does nothing.
  void TearDown() override { manager_.reset(); }

  // Runs `task` on the audio thread and waits for it.
  void OnAudio(const std::function<void()>& task) {
    // The posted closure refers to locals of this call, which is sound because the call does not
    // return before Signal. Calling it from the audio thread would deadlock: the thread would wait
    // for a task queued behind itself. A failed ASSERT inside `task` returns from that lambda
    // alone, so Signal still runs and the test carries on afterwards.
    base::WaitableEvent done;
    manager_->GetTaskRunner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
                                          task();
                                          done.Signal();
                                        }));
    done.Wait();
  }
  // An unchecked cast: it relies on Create() having made the Windows manager.
  WindowsAudioStreamManager* windows() { return static_cast<WindowsAudioStreamManager*>(manager_.get()); }
  // The test's endpoint file, kept until the manager has gone (it is declared before the manager):
  // the manager's default-device listener observes the endpoints until it is destroyed.
  ScopedAudioEndpoints& UseEndpoints(const std::string& json) { return endpoints_.emplace(json); }

  std::optional<ScopedAudioEndpoints> endpoints_;
  std::unique_ptr<AudioStreamManagerBase> manager_;
};

// Plays `samples` and then silence, and records what it was asked for. The vector and the position
// are not locked, so a test fills the samples before Start and leaves them unchanged while the
// stream runs.
class Source : public AudioSourceCallback {
 public:
  int ProvideRenderAudio(int64_t, int64_t, const AudioGlitchSummary&, AudioSampleBus* dest) override {
    frames_asked = dest->frames();
    const int channels = dest->channels();
    for (int f = 0; f < dest->frames(); ++f)
      for (int c = 0; c < channels; ++c) {
        // `samples` is interleaved while the bus keeps one array per channel. With two channels
        // and `next` at 960, frame 1 of channel 1 reads index 960 + 1 * 2 + 1 = 963. An index past
        // the end gives 0.0f.
        const size_t i = next + static_cast<size_t>(f * channels + c);
        dest->channel(c)[f] = i < samples.size() ? samples[i] : 0.0f;
      }
    next += static_cast<size_t>(dest->frames() * channels);
    // Signalled after the block is written and the position moved. The event resets itself when a
    // wait ends, so one Wait() consumes one signal; signals that nobody waits for in between merge
    // into one.
    provided.Signal();
    return dest->frames();
  }
  void ReportRenderError(int32_t type) override { errors.push_back(type); }
  std::vector<float> samples;
  size_t next = 0;
  std::atomic<int> frames_asked{0};
  std::vector<int32_t> errors;
  base::WaitableEvent provided{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

// ---- Output proxies, dispatchers and fallbacks ----

TEST_F(ManagerTest, LowLatencyOutputThatCannotOpenFallsBack) {
  // "usb" never initialises; `default_fails` makes the default device fail as well.
  const struct {
    const char* name;
    bool default_fails;
    // Null leaves the switch off, which is different from setting it to some value.
    const char* buffer_size;
    // Expected bucket of the open-outcome histogram: 2 when the linear PCM stream on the default
    // device opened, 1 when the simulated one was used. A stream that opens as requested counts in
    // bucket 3, as the sine test further down shows.
    int outcome;
    AudioStreamFormat format;
    // Buffer size of the stream the fallback opened. The client asked for 480 and goes on getting
    // 480 per call even where this is 2048 or 4096.
    int frames;
    const char* device;
  } cases[] = {
      {"high latency on the default device", false, nullptr, 2, AudioStreamFormat::kLinearPcm, 2048, ""},
      {"4096 frames stay 4096", false, "4096", 2, AudioStreamFormat::kLinearPcm, 4096, ""},
      {"simulated on its own device", true, nullptr, 1, AudioStreamFormat::kFake, 480, "usb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string render = kRender;
    // The last character of the entry is its closing brace, so inserting in front of it adds one
    // more key to the same object.
    if (c.default_fails) render.insert(render.size() - 1, R"(, "failures": {"initialize": "failed"})");
    // Made anew for each case, because the failure of the default device is part of the endpoint
    // description. The local object takes the place of the fixture's `endpoints_`.
    ScopedAudioEndpoints endpoints(Endpoints({render, R"({"id": "usb", "flow": "render",
        "mixFormat": {"sampleRate": 48000, "channels": 2}, "failures": {"initialize": "failed"}})"}));
    std::optional<ScopedSwitch> buffer_size;
    if (c.buffer_size) buffer_size.emplace(kAudioBufferSizeSwitch, c.buffer_size);
    base::HistogramTester histograms;
    MakeManager();
    Source source;
    std::unique_ptr<OutputStreamProxy> proxy;
    OnAudio([&] {
      proxy = manager_->MakeOutputStreamProxy(LowLatency(), "usb");
      // The format is counted when the proxy is made, before Open() has found out that the device
      // fails.
      EXPECT_EQ(histograms.GetBucketCount(kOutputStreamFormatHistogram, 2), 1);
      ASSERT_TRUE(proxy->Open());
      // The first dispatcher is the one made for this proxy, as the manager is new in each case.
      // The cast also checks that the opener type with the fallbacks was chosen.
      auto* opener = dynamic_cast<FallbackOutputOpener*>(manager_->dispatcher_at(0));
      ASSERT_TRUE(opener);
      EXPECT_EQ(opener->output_params().format, c.format);
      EXPECT_EQ(opener->output_params().frames_per_buffer, c.frames);
      EXPECT_EQ(opener->inner()->device_id(), c.device);
      EXPECT_EQ(histograms.GetBucketCount(kOpenOutcomeHistogram, c.outcome), 1);
      EXPECT_EQ(histograms.GetBucketCount(kFallbackUsedHistogram, 1), 1);
      proxy->Start(&source);
      EXPECT_EQ(proxy->state(), ProxyState::kPlaying);
    });
    source.provided.Wait();  // the fallback stream plays; the client keeps its own buffer size
    EXPECT_EQ(source.frames_asked.load(), 480);
    // The proxy was made and started on the audio thread and is destroyed there as well, while its
    // manager still exists.
    OnAudio([&] { proxy.reset(); });
    // Has to happen inside the loop: `endpoints` goes away at the end of this pass, and the
    // manager's device listener observes the endpoints until it is destroyed.
    manager_.reset();
    EXPECT_TRUE(source.errors.empty());
  }
}

TEST_F(ManagerTest, InvalidPreferredParametersGiveSimulatedOutput) {
  UseEndpoints(Endpoints({kRender}));
  base::HistogramTester histograms;
  LogLines log;
  MakeManager();
  OnAudio([&] {
    // Nothing answers for "nowhere": its preferred parameters are not valid.
    std::unique_ptr<OutputStreamProxy> proxy = manager_->MakeOutputStreamProxy(LowLatency(), "nowhere");
    EXPECT_EQ(histograms.GetBucketCount(kOutputStreamFormatHistogram, 3), 1);
    auto* dispatcher = dynamic_cast<PooledOutputDispatcher*>(manager_->dispatcher_at(0));
    ASSERT_TRUE(dispatcher);
    // The simulated stream keeps the requested layout, rate and buffer size; the format alone
    // differs.
    AudioStreamParameters fake = LowLatency();
    fake.format = AudioStreamFormat::kFake;
    EXPECT_EQ(dispatcher->params(), fake);
    EXPECT_TRUE(proxy->Open());
    // Nothing is counted as an open outcome here: the simulated output goes through the pooled
    // dispatcher and not through the opener with fallbacks.
    EXPECT_EQ(histograms.GetTotalCount(kOpenOutcomeHistogram), 0);
  });
  EXPECT_TRUE(log.Contains("Invalid audio output parameters"));
}

TEST_F(ManagerTest, ProxiesOfOneConfigurationShareADispatcher) {
  UseEndpoints(Endpoints({kRender}));
  MakeManager();
  // The proxies are locals of this lambda, so they are also destroyed on the audio thread.
  OnAudio([&] {
    auto a = manager_->MakeOutputStreamProxy(LowLatency(), "default");
    auto b = manager_->MakeOutputStreamProxy(LowLatency(), "default");
    // The default device's own id is the same device.
    auto c = manager_->MakeOutputStreamProxy(LowLatency(), "spk");
    // One dispatcher serves three proxies. The next two requests differ from it in one value each,
    // 960 frames instead of 480 and then the simulated format, and each difference adds a
    // dispatcher, which makes three.
    EXPECT_EQ(manager_->dispatcher_count(), 1u);
    auto d = manager_->MakeOutputStreamProxy(LowLatency(960), "spk");
    auto e = manager_->MakeOutputStreamProxy(
        Params(AudioStreamFormat::kFake, ChannelLayout::kStereo, 48000, 480), "spk");
    EXPECT_EQ(manager_->dispatcher_count(), 3u);
    EXPECT_TRUE(dynamic_cast<PooledOutputDispatcher*>(manager_->dispatcher_at(2)));
  });
}

TEST_F(ManagerTest, FakeOutputSwitchSimulatesEveryOutput) {
  UseEndpoints(Endpoints({kRender}));
  // In place before the manager exists, and declared after the fixture's endpoints so that it
  // covers the whole of the test body.
  ScopedSwitch fake(kFakeAudioOutputSwitch);
  base::HistogramTester histograms;
  MakeManager();
  OnAudio([&] {
    auto proxy = manager_->MakeOutputStreamProxy(LowLatency(), "default");
    // Simulation asked for by the switch counts in bucket 4, apart from bucket 3, which is for
    // simulation forced by parameters that are not valid.
    EXPECT_EQ(histograms.GetBucketCount(kOutputStreamFormatHistogram, 4), 1);
    auto* dispatcher = dynamic_cast<PooledOutputDispatcher*>(manager_->dispatcher_at(0));
    ASSERT_TRUE(dispatcher);
    EXPECT_EQ(dispatcher->params().format, AudioStreamFormat::kFake);
  });
}

// ---- Stream making and its limits ----

TEST_F(ManagerTest, OutputStreamsStopAtThePlatformLimit) {
  UseEndpoints(Endpoints({kRender}));
  LogLines log;
  MakeManager();
  EXPECT_EQ(manager_->max_output_streams(), 50);
  OnAudio([&] {
    const AudioStreamParameters fake = Params(AudioStreamFormat::kFake, ChannelLayout::kStereo, 48000, 480);
    std::vector<AudioOutputStream*> streams;
    for (int i = 0; i < 50; ++i) {
      streams.push_back(manager_->MakeOutputStream(fake, "", {}));
      ASSERT_TRUE(streams.back());
    }
    // Request 51 gets null and leaves the count at 50, the number the log line reports.
    EXPECT_FALSE(manager_->MakeOutputStream(fake, "", {}));
    EXPECT_TRUE(log.Contains("output audio streams 50 exceed the max allowed number 50"));
    // Closing gives the slot back at once. The pointer is dropped from the list as well, so the
    // loop at the end does not close this stream a second time.
    streams.back()->Close();
    streams.pop_back();
    EXPECT_EQ(manager_->open_output_stream_count(), 49);
    AudioOutputStream* again = manager_->MakeOutputStream(fake, "", {});
    ASSERT_TRUE(again);
    again->Close();
    for (AudioOutputStream* stream : streams) stream->Close();
    EXPECT_EQ(manager_->open_output_stream_count(), 0);
  });
}

// Buckets of the input result histogram as used here: 0 for a stream made, 1 for refusal by the
// switch, 2 for the first two requests, 3 for the stream limit and 4 when no maker handles the
// format.
TEST_F(ManagerTest, InputStreamResults) {
  UseEndpoints(Endpoints({kRender, kCapture}));
  base::HistogramTester histograms;
  LogLines log;
  MakeManager();
  const AudioStreamParameters mono = Params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kMono, 48000, 480);
  OnAudio([&] {
    EXPECT_FALSE(manager_->MakeInputStream(Params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kQuad, 48000, 480),
                                           "mic", {}));
    EXPECT_FALSE(manager_->MakeInputStream(mono, "", {}));
    // Both requests above end in this bucket, and neither uses up one of the 16 slots filled next.
    EXPECT_EQ(histograms.GetBucketCount(kInputStreamResultHistogram, 2), 2);
    std::vector<AudioInputStream*> streams;
    for (int i = 0; i < 16; ++i) {
      streams.push_back(manager_->MakeInputStream(mono, "mic", {}));
      ASSERT_TRUE(streams.back());
    }
    EXPECT_EQ(histograms.GetBucketCount(kInputStreamResultHistogram, 0), 16);
    EXPECT_FALSE(manager_->MakeInputStream(mono, "mic", {}));
    EXPECT_EQ(histograms.GetBucketCount(kInputStreamResultHistogram, 3), 1);
    EXPECT_TRUE(log.Contains("input audio streams 16 exceed the max allowed number 16"));
    // With the slots free again, the limit cannot be what decides the requests that follow.
    for (AudioInputStream* stream : streams) stream->Close();
    EXPECT_EQ(manager_->open_input_stream_count(), 0);
    // A bitstream format has no input maker.
    EXPECT_FALSE(manager_->MakeInputStream(Params(AudioStreamFormat::kBitstreamAc3, ChannelLayout::kStereo, 48000, 480),
                                           "mic", {}));
    EXPECT_EQ(histograms.GetBucketCount(kInputStreamResultHistogram, 4), 1);
    {
      // Scoped to this block, so the refusal ends with it. The parameters in both calls are ones
      // that otherwise give a stream.
      ScopedSwitch refuse(kRefuseAudioStreamsSwitch);
      EXPECT_FALSE(manager_->MakeInputStream(mono, "mic", {}));
      EXPECT_FALSE(manager_->MakeOutputStream(LowLatency(), "", {}));
    }
    // One, although two requests were refused: the output request is not counted in the input
    // histogram.
    EXPECT_EQ(histograms.GetBucketCount(kInputStreamResultHistogram, 1), 1);
  });
}

TEST_F(ManagerTest, StreamLogLinesCarryThePrefix) {
  UseEndpoints(Endpoints({kRender}));
  MakeManager();
  std::vector<std::string> lines;
  OnAudio([&] {
    AudioOutputStream* stream = manager_->MakeOutputStream(
        Params(AudioStreamFormat::kFake, ChannelLayout::kStereo, 48000, 480), "spk",
        [&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(stream);
    stream->Close();
  });
  // Making the stream accounts for both lines; Close() adds none. The second line gives the count
  // with the new stream already included.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("AUDIO: MakeOutputStream({params=[")) << lines[0];
  EXPECT_EQ(lines[1], "AUDIO: MakeOutputStream => (number of streams=1)");
}

TEST_F(ManagerTest, BufferSizeSwitchValue) {
  // Only a whole positive number counts. Zero, a negative number, text and a number with trailing
  // text ("25x") give 0, the same as an absent switch.
  const struct {
    const char* value;
    int frames;
  } cases[] = {{nullptr, 0}, {"256", 256}, {"0", 0}, {"-256", 0}, {"x", 0}, {"25x", 0}, {"", 0}};
  for (const auto& c : cases) {
    std::optional<ScopedSwitch> size;
    if (c.value) size.emplace(kAudioBufferSizeSwitch, c.value);
    EXPECT_EQ(AudioStreamManagerBase::BufferSizeSwitchValue(), c.frames) << (c.value ? c.value : "(none)");
  }
}

TEST_F(ManagerTest, GroupIds) {
  UseEndpoints(Endpoints({kRender, kCapture}));
  MakeManager();
  OnAudio([&] {
    // The two role names resolve to the device that holds the role, and a device's group id is its
    // own id. An id that matches no endpoint comes back unchanged.
    EXPECT_EQ(manager_->OutputGroupId("default"), "spk");
    EXPECT_EQ(manager_->OutputGroupId("communications"), "spk");
    EXPECT_EQ(manager_->OutputGroupId("other"), "other");
    // The microphone shares the speakers' controller; the camera's has no output.
    EXPECT_EQ(manager_->InputGroupId("mic"), "spk");
    // The default capture device is "mic", so this takes the same way as the line above.
    EXPECT_EQ(manager_->InputGroupId("default"), "spk");
    // The suffix keeps an input without a matching output in a group of its own, different from
    // its bare device id.
    EXPECT_EQ(manager_->InputGroupId("cam-mic"), std::string("cam-mic") + kInputGroupIdSuffix);
  });
}

// ---- The platform's makers and parameters ----

TEST_F(ManagerTest, PlatformMakersTakeUpToEightChannels) {
  UseEndpoints(Endpoints({kRender}));
  MakeManager();
  // Eight channels is the inclusive limit for both PCM formats. The last two rows show that the
  // legacy-only switch turns low-latency PCM away and leaves linear PCM working.
  const struct {
    AudioStreamFormat format;
    int channels;
    bool legacy_only;
    bool made;
  } cases[] = {
      {AudioStreamFormat::kLinearPcm, 8, false, true},     {AudioStreamFormat::kLinearPcm, 9, false, false},
      {AudioStreamFormat::kLowLatencyPcm, 8, false, true}, {AudioStreamFormat::kLowLatencyPcm, 9, false, false},
      {AudioStreamFormat::kLowLatencyPcm, 2, true, false}, {AudioStreamFormat::kLinearPcm, 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.format) << "/" << c.channels << "/" << c.legacy_only);
    std::optional<ScopedSwitch> legacy;
    if (c.legacy_only) legacy.emplace(kLegacyAudioOnlySwitch);
    AudioStreamParameters params = Params(c.format, ChannelLayout::kDiscrete, 48000, 480);
    // The constructor takes a layout but no channel count, so the count under test is written in
    // afterwards.
    params.channels = c.channels;
    OnAudio([&] {
      AudioOutputStream* stream = manager_->MakeOutputStream(params, "default", {});
      EXPECT_EQ(stream != nullptr, c.made);
      if (stream) stream->Close();
    });
  }
}

TEST_F(ManagerTest, WaveOutBuffersSwitch) {
  UseEndpoints(Endpoints({kRender}));
  MakeManager();
  // Anything but a positive number falls back to three buffers. The manager is made once and the
  // switch changes between requests, so the value must be read when a stream is made and not kept
  // from start-up.
  const struct {
    const char* value;
    int buffers;
  } cases[] = {{nullptr, 3}, {"0", 3}, {"-1", 3}, {"x", 3}, {"5", 5}};
  for (const auto& c : cases) {
    std::optional<ScopedSwitch> buffers;
    if (c.value) buffers.emplace(kWaveOutBuffersSwitch, c.value);
    OnAudio([&] {
      AudioOutputStream* stream = manager_->MakeOutputStream(
          Params(AudioStreamFormat::kLinearPcm, ChannelLayout::kStereo, 48000, 480), "", {});
      // Linear PCM has to give the legacy stream type; the cast checks that before the buffer
      // count is read.
      auto* legacy = dynamic_cast<LegacyOutputStream*>(stream);
      ASSERT_TRUE(legacy);
      EXPECT_EQ(legacy->buffer_count(), c.buffers) << (c.value ? c.value : "(none)");
      EXPECT_EQ(legacy->device_number(), kWaveMapperDevice);
      stream->Close();
    });
  }
}

TEST_F(ManagerTest, PreferredOutputParameters) {
  // The mix rate is 44100, the default period 441 frames and the period bounds 128 to 1024. The
  // table below is worked out from these numbers.
  UseEndpoints(Endpoints({R"({"id": "spk", "flow": "render", "default": ["console"],
      "mixFormat": {"sampleRate": 44100, "channels": 2},
      "enginePeriod": {"default": 441, "fundamental": 1, "minimum": 128, "maximum": 1024}})"}));
  MakeManager();
  const struct {
    const char* name;
    bool engine_periods;  // the device reports its bounds
    bool exclusive;
    int input_frames;  // 0: no valid input parameters
    int rate;
    int frames;
  } cases[] = {
      {"above the bounds", true, false, 2048, 44100, 1024},
      {"below the bounds", true, false, 64, 44100, 128},
      {"inside the bounds", true, false, 512, 44100, 512},
      {"no input parameters", true, false, 0, 44100, 441},
      {"device without bounds", false, false, 2048, 44100, 441},
      {"exclusive mode", true, true, 2048, 48000, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedFeatureList features;
    // The device description has the bounds in every case; with the feature off they are not used,
    // and the 2048 asked for has no effect.
    if (c.engine_periods) features.InitAndEnableFeature(kAudioEnginePeriodFeature);
    std::optional<ScopedSwitch> exclusive;
    if (c.exclusive) exclusive.emplace(kExclusiveRenderModeSwitch);
    AudioStreamParameters input;
    if (c.input_frames) input = LowLatency(c.input_frames);
    OnAudio([&] {
      // The input parameters have a rate of 48000, yet the shared-mode rows expect 44100: just the
      // buffer size is taken from them. The exclusive row gives 48000 and 256, where 256 is
      // neither the input's size nor one of the endpoint's periods.
      const AudioStreamParameters preferred = windows()->GetPreferredOutputStreamParameters("", input);
      EXPECT_TRUE(preferred.IsValid());
      EXPECT_EQ(preferred.format, AudioStreamFormat::kLowLatencyPcm);
      EXPECT_EQ(preferred.sample_rate, c.rate);
      EXPECT_EQ(preferred.frames_per_buffer, c.frames);
      EXPECT_EQ(preferred.channel_layout, ChannelLayout::kStereo);
    });
  }
  // A device that cannot be asked gives parameters that are not valid.
  OnAudio([&] { EXPECT_FALSE(windows()->GetPreferredOutputStreamParameters("nowhere", LowLatency()).IsValid()); });
}

TEST_F(ManagerTest, DeviceNamesBeginWithTheTwoChosenDevices) {
  UseEndpoints(Endpoints({kRender}));
  MakeManager();
  OnAudio([&] {
    std::vector<AudioDeviceEntry> outputs;
    manager_->GetAudioOutputDeviceNames(&outputs);
    // Two role entries come first, followed by the one real device.
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].device_id, kDefaultAudioDeviceId);
    EXPECT_EQ(outputs[1].device_id, kCommunicationsAudioDeviceId);
    EXPECT_EQ(outputs[2].device_id, "spk");
    std::vector<AudioDeviceEntry> inputs;
    manager_->GetAudioInputDeviceNames(&inputs);
    // The role entries are not added on their own: with no capture endpoint the list stays empty
    // instead of offering a default that leads nowhere.
    EXPECT_TRUE(inputs.empty());
    EXPECT_TRUE(manager_->HasAudioOutputDevices());
    EXPECT_FALSE(manager_->HasAudioInputDevices());
  });
}

// ---- Default-device changes ----

TEST(DefaultDeviceChangeListenerTest, RenderRepeatsWithin250MsAreDropped) {
  // The window includes its end: a repeat after exactly 250 ms is dropped, one after 300 ms runs
  // the callback again. A different id runs it even 10 ms later.
  const struct {
    const char* first;
    const char* second;
    int gap_ms;
    int runs;
  } cases[] = {
      {"a", "a", 100, 1}, {"a", "a", 250, 1}, {"a", "a", 300, 2}, {"a", "b", 10, 2}, {"", "", 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << "/" << c.second << "/" << c.gap_ms);
    base::TimeTicks now = base::TimeTicks::FromInternalValue(10'000'000);
    int runs = 0;
    // The clock is passed in as a lambda, so the gap between two changes is set exactly and no
    // real time passes.
    DefaultDeviceChangeListener listener(base::BindRepeating([&runs] { ++runs; }), [&now] { return now; });
    EXPECT_EQ(listener.OnDefaultDeviceChanged(0, 0, c.first), 0);
    now = now + base::Milliseconds(c.gap_ms);
    // The first change comes with the console role (0), this one with communications (2). Windows
    // reports a new default once per role, and the repeats are recognised across roles by device
    // id.
    EXPECT_EQ(listener.OnDefaultDeviceChanged(0, 2, c.second), 0);
    EXPECT_EQ(runs, c.runs);
  }
}

// Counts notifications and checks their kind on the way. The count has no lock: the test that uses
// it triggers the changes from its own thread.
class CountingDeviceObserver : public base::DeviceChangeMonitor::Observer {
 public:
  void OnDevicesChanged(base::DeviceKind kind) override {
    EXPECT_EQ(kind, base::DeviceKind::kAudio);
    ++count;
  }
  int count = 0;
};

TEST(DefaultDeviceChangeListenerTest, EveryPassedChangeReachesTheMonitor) {
  // Made before the listener, which is not handed a reference to it; that the listener still
  // reaches it is part of what the counts show.
  base::DeviceChangeMonitor monitor;
  CountingDeviceObserver observer;
  monitor.AddObserver(&observer);
  base::TimeTicks now = base::TimeTicks::FromInternalValue(10'000'000);
  int runs = 0;
  DefaultDeviceChangeListener listener(base::BindRepeating([&runs] { ++runs; }), [&now] { return now; });
  // The expected numbers are running totals, so a step that must have no effect repeats the row
  // before it. Flow 0 is render, 1 capture and 2 both; role 0 is console, 1 multimedia and 2
  // communications.
  const struct {
    int flow;
    int role;
    const char* id;
    int runs;
    int monitored;
  } steps[] = {
      {1, 0, "mic", 0, 1},        // capture: the monitor only
      {1, 2, nullptr, 0, 2},      // a null id is an empty one
      {0, 0, "spk", 1, 3},        // render
      {0, 0, "spk", 1, 4},        // a repeat: dropped, still monitored
      {0, 1, "other", 1, 4},      // multimedia role: ignored
      {2, 0, "other", 1, 4},      // every flow: ignored
  };
  for (const auto& s : steps) {
    EXPECT_EQ(listener.OnDefaultDeviceChanged(s.flow, s.role, s.id), 0);
    EXPECT_EQ(runs, s.runs);
    EXPECT_EQ(observer.count, s.monitored);
    // Small enough for the second "spk" to fall into the 250 ms window of the first.
    now = now + base::Milliseconds(10);
  }
  // Needed before the end of the scope: the observer was declared after the monitor and is
  // destroyed first, which would leave the monitor with a dangling pointer.
  monitor.RemoveObserver(&observer);
}

class OutputChangeObserver : public OutputDeviceChangeObserver {
 public:
  explicit OutputChangeObserver(AudioStreamManagerBase* manager) : manager_(manager) {}
  void OnOutputDeviceChange() override {
    // Stored before the signal, so the test thread can read it after its wait without a lock.
    on_audio_thread = manager_->GetTaskRunner()->RunsTasksInCurrentSequence();
    changed.Signal();
  }
  bool on_audio_thread = false;
  base::WaitableEvent changed;

 private:
  AudioStreamManagerBase* manager_;
};

TEST_F(ManagerTest, DefaultOutputChangeReachesObserversOnTheAudioThread) {
  const std::string usb = R"({"id": "usb", "flow": "render", "mixFormat": {"sampleRate": 48000, "channels": 2}})";
  ScopedAudioEndpoints& endpoints = UseEndpoints(Endpoints({kRender, usb}));
  MakeManager();
  ASSERT_TRUE(windows()->device_listener());
  EXPECT_TRUE(windows()->device_listener()->registered());
  OutputChangeObserver observer(manager_.get());
  // Adding and removing both run on the audio thread, where the notifications arrive too, so the
  // observer list is used from one thread.
  OnAudio([&] { manager_->AddOutputDeviceChangeObserver(&observer); });
  // The new description moves the console role from "spk" to "usb". That change of the default
  // render device is what the listener reports; both devices stay present.
  endpoints.Rewrite(Endpoints({R"({"id": "spk", "flow": "render", "mixFormat": {"sampleRate": 48000, "channels": 2}})",
                               R"({"id": "usb", "flow": "render", "default": ["console"],
                                   "mixFormat": {"sampleRate": 48000, "channels": 2}})"}));
  observer.changed.Wait();
  EXPECT_TRUE(observer.on_audio_thread);
  // The observer is a local and ends before TearDown destroys the manager, so it has to be taken
  // off the list first.
  OnAudio([&] { manager_->RemoveOutputDeviceChangeObserver(&observer); });
}

// ---- Query replies ----

TEST_F(ManagerTest, OutputParametersNeedAnOutputDevice) {
  UseEndpoints(Endpoints({kCapture}));
  MakeManager();
  OnAudio([&] {
    AudioSystemQueries queries(manager_.get());
    for (const char* id : {"default", "spk", ""}) {
      bool replied = false;
      queries.ReplyOutputDeviceParameters(id, base::BindOnce([&replied](std::optional<AudioStreamParameters> params) {
                                            replied = true;
                                            EXPECT_FALSE(params);
                                          }));
      // The expectation inside the callback proves nothing if the callback never runs. The flag
      // catches that, and shows as well that the reply came before the call returned.
      EXPECT_TRUE(replied) << id;
    }
  });
}

TEST_F(ManagerTest, QueryReplies) {
  UseEndpoints(Endpoints(
      {kRender, R"({"id": "hdmi", "flow": "render", "mixFormat": {"sampleRate": 44100, "channels": 2}})", kCapture}));
  MakeManager();
  // Holds posted tasks until RunAll(), which makes it visible whether a reply was posted or was
  // run on the spot.
  auto caller = std::make_shared<testing::QueueRunner>();
  std::shared_ptr<base::TaskRunner> caller_runner = caller;
  // Optional, to tell "no answer yet" from the answer false.
  std::optional<bool> has_output;
  OnAudio([&] {
    AudioSystemQueries queries(manager_.get());
    std::optional<AudioStreamParameters> by_default = queries.ComputeOutputDeviceParameters("default");
    ASSERT_TRUE(by_default);
    EXPECT_EQ(*by_default, manager_->DefaultOutputParameters());
    EXPECT_EQ(by_default->sample_rate, 48000);
    // A named device answers with its own 44100 mix rate and not with the default device's 48000.
    std::optional<AudioStreamParameters> hdmi = queries.ComputeOutputDeviceParameters("hdmi");
    ASSERT_TRUE(hdmi);
    EXPECT_EQ(hdmi->sample_rate, 44100);

    queries.ReplyAssociatedOutputDeviceId("cam-mic", base::BindOnce([](std::optional<std::string> id) {
                                            EXPECT_FALSE(id);  // absent, not an empty id
                                          }));
    queries.ReplyInputDeviceInfo("mic", base::BindOnce([](std::optional<AudioStreamParameters> params,
                                                          std::optional<std::string> output) {
                                   ASSERT_TRUE(params);
                                   EXPECT_EQ(params->channels, 1);
                                   // The associated output is found through the controller that
                                   // the microphone and the speakers share.
                                   EXPECT_EQ(output, "spk");
                                 }));
    queries.ReplyDeviceDescriptions(false, base::BindOnce([](std::vector<AudioDeviceRecord> records) {
                                      // The false above asks for outputs: the default and
                                      // communications entries, then "spk" and "hdmi".
                                      ASSERT_EQ(records.size(), 4u);
                                      EXPECT_EQ(records[0].device_id, kDefaultAudioDeviceId);
                                      EXPECT_EQ(records[2].device_id, "spk");
                                      EXPECT_EQ(records[2].group_id, "spk");
                                    }));
    queries.ReplyHasOutputDevices({caller_runner, base::SourceLocation::Current(),
                                   base::BindOnce([&has_output](bool value) { has_output = value; })});
  });
  // The yes/no answer waits for the caller's own runner.
  EXPECT_FALSE(has_output);
  // `queries` has already been destroyed at this point, so the queued reply must not depend on it.
  // It writes to `has_output`, which outlives the queue run.
  caller->RunAll();
  EXPECT_EQ(has_output, true);
}

// ---- Audio through the streams ----

TEST_F(ManagerTest, SinePlayedThroughAProxyEndsInTheEndpointWav) {
  // Lends a directory for the WAV file. The path has to be known before the real endpoint
  // description can be written, because the description contains it.
  ScopedAudioEndpoints scratch("");
  const std::string raw = testing::Capture(
      "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 -f f32le -");
  // One second of stereo 32-bit floats: 48000 * 2 * 4 = 384000 bytes, or 96000 samples.
  ASSERT_EQ(raw.size(), 48000u * 2 * 4);
  const std::string wav = scratch.Path("played.wav");
  // With the manual clock the device consumes frames only when the test calls Advance(). Its
  // buffer of 960 frames holds two client blocks of 480.
  UseEndpoints(Endpoints({R"({"id": "spk", "flow": "render", "clock": "manual",
      "default": ["console"], "mixFormat": {"sampleRate": 48000, "channels": 2}, "bufferFrames": 960,
      "wav": ")" + wav + R"("})"}));
  base::HistogramTester histograms;
  MakeManager();
  Source source;
  source.samples.resize(96000);
  std::memcpy(source.samples.data(), raw.data(), raw.size());
  std::unique_ptr<OutputStreamProxy> proxy;
  OnAudio([&] {
    proxy = manager_->MakeOutputStreamProxy(LowLatency(), "default");
    ASSERT_TRUE(proxy->Open());
    proxy->Start(&source);
  });
  // Opened as requested, without a fallback.
  EXPECT_EQ(histograms.GetBucketCount(kOpenOutcomeHistogram, 3), 1);
  // 102 steps of 480 frames are 48960: the 960 frames of the device buffer that come ahead of the
  // sine, and then its 48000. Fewer steps would cut off the end of the tone.
  for (int i = 0; i < 102; ++i) {
    platform::AudioEndpoints::Get()->Advance("spk", 480, 100000);
    // Waits until the source was asked again before the clock moves on. Advancing faster than the
    // stream refills its buffer could put gaps into the file.
    source.provided.Wait();
  }
  OnAudio([&] {
    proxy->Stop();
    proxy.reset();
  });
  // The file is read only after the proxy, its stream and the manager have gone, so nothing is
  // still writing to it.
  manager_.reset();
  const std::string played = testing::Capture("ffmpeg -nostdin -v error -i '" + wav + "' -f f32le -");
  // (960 + 48000) frames of 8 bytes each, two float channels, are 391680 bytes.
  ASSERT_EQ(played.size(), (960u + 48000u) * 8);
  for (size_t i = 0; i < 96000; ++i) {
    float got, want;
    // Skips the 960 leading frames (7680 bytes). memcpy reads the floats without assuming that the
    // string's bytes are aligned for them, and the values must match exactly: nothing on the way
    // may scale or resample them.
    std::memcpy(&got, played.data() + 960 * 8 + i * 4, 4);
    std::memcpy(&want, raw.data() + i * 4, 4);
    ASSERT_EQ(got, want) << i;
  }
  EXPECT_TRUE(source.errors.empty());
}

// Gathers the first channel of what arrives until `wanted` samples are there. OnData runs on the
// capture thread, so the samples and the thread name are guarded by the mutex; `wanted` is set
// before the stream starts.
class CaptureSink : public AudioInputStream::Callback {
 public:
  void OnData(const AudioSampleBus& block, int64_t, double, const AudioGlitchSummary&) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard lock(mutex);
    thread_name = name;
    // Returning early freezes the vector once it is full enough, and makes the signal below fire
    // once. The size can pass `wanted` by less than one block.
    if (samples.size() >= wanted) return;
    samples.insert(samples.end(), block.channel(0), block.channel(0) + block.frames());
    if (samples.size() >= wanted) done.Signal();
  }
  void OnError() override {}
  std::mutex mutex;
  size_t wanted = 0;
  std::vector<float> samples;
  std::string thread_name;
  base::WaitableEvent done;
};

TEST_F(ManagerTest, CaptureFileIsCapturedSampleForSample) {
  ScopedAudioEndpoints& endpoints = UseEndpoints(Endpoints({kRender, kCapture}));
  const std::string wav = endpoints.Path("sine.wav");
  testing::Capture("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.05 "
                   "-c:a pcm_f32le -y '" + wav + "'");
  const std::string raw = testing::Capture("ffmpeg -nostdin -v error -i '" + wav + "' -f f32le -");
  // 0.05 s at 48000 Hz is 2400 mono samples, which is five blocks of 480.
  ASSERT_EQ(raw.size(), 2400u * 4);
  std::vector<float> file(2400);
  std::memcpy(file.data(), raw.data(), raw.size());
  // Both switches are needed: the first selects simulated input, the second names the file it
  // plays. They are set before the manager is made and stay until the test ends.
  ScopedSwitch fake(kFakeAudioInputSwitch);
  ScopedSwitch path(kFakeCaptureFileSwitch, wav);
  MakeManager();
  CaptureSink sink;
  sink.wanted = 2400 + 960;  // the file, and two buffers of it again
  AudioInputStream* stream = nullptr;
  OnAudio([&] {
    stream = manager_->MakeInputStream(Params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kMono, 48000, 480),
                                       "default", {});
    // The stream comes in its recording wrapper (the manager records nothing until asked).
    auto* wrapper = dynamic_cast<RecordingInputStream*>(stream);
    ASSERT_TRUE(wrapper);
    ASSERT_TRUE(dynamic_cast<FakeCaptureStream*>(wrapper->inner()));
    ASSERT_TRUE(stream->Open());
    stream->Start(&sink);
  });
  // An ASSERT that fails inside the lambda does not stop the test body. Without this check a null
  // stream would leave the wait below without an end.
  ASSERT_TRUE(stream);
  sink.done.Wait();
  OnAudio([&] {
    stream->Stop();
    stream->Close();
  });
  // The stream is stopped by now; the lock keeps to the rule that the samples are read under the
  // mutex.
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.thread_name, kFakeCaptureThreadName);
  ASSERT_GE(sink.samples.size(), 3360u);
  // The capture starts over at the end of the file without a gap: sample 2400 must equal file[0],
  // and sample 3359 must equal file[959].
  for (size_t i = 0; i < 3360; ++i) ASSERT_EQ(sink.samples[i], file[i % 2400]) << i;
}

// ---- Debug recordings ----

// A WAV file's float samples (all channels interleaved) and its stream line from ffprobe.
struct RecordedWav {
  std::string stream;  // codec,rate,channels
  std::vector<float> samples;
};
RecordedWav ReadRecording(const std::string& path) {
  RecordedWav wav;
  wav.stream = testing::Capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                                path + "'");
  const std::string raw = testing::Capture("ffmpeg -nostdin -v error -i '" + path + "' -f f32le -");
  // Whole floats only: the division drops any bytes beyond a multiple of four, and the copy uses
  // the rounded size.
  wav.samples.resize(raw.size() / 4);
  std::memcpy(wav.samples.data(), raw.data(), wav.samples.size() * 4);
  return wav;
}

// Sign changes from negative to non-negative per second of one channel of `channels`.
double RisingCrossingsPerSecond(const std::vector<float>& samples, int channels, int rate) {
  int crossings = 0;
  // A frame has one sample per channel, and the loop looks at the first of them. `channels` must
  // not be zero.
  const size_t frames = samples.size() / channels;
  for (size_t f = 1; f < frames; ++f)
    crossings += samples[(f - 1) * channels] < 0 && samples[f * channels] >= 0;
  // Scales the count to one second: 100 crossings in 4800 frames at 48000 Hz give 100 * 48000 /
  // 4800 = 1000. No frames give 0 instead of a division by zero.
  return frames ? crossings * static_cast<double>(rate) / frames : 0;
}

// A directory that does not exist also counts as 0, since the error from `ls` is not piped to
// `wc`. The tests therefore create it first.
size_t FilesIn(const std::string& dir) {
  return static_cast<size_t>(std::stoul(testing::Capture("ls -1 '" + dir + "' | wc -l")));
}

TEST_F(ManagerTest, RecordingWritesWhatInputStreamsCaptured) {
  ScopedAudioEndpoints& endpoints = UseEndpoints(Endpoints({kRender, kCapture}));
  const std::string wav = endpoints.Path("sine.wav");
  testing::Capture("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.05 "
                   "-c:a pcm_f32le -y '" + wav + "'");
  testing::Capture("mkdir '" + endpoints.Path("recordings") + "'");
  // A path prefix and not a file name: the recorder adds its own ending, which the check for
  // "debug.input." relies on.
  const std::string base = endpoints.Path("recordings") + "/debug";
  ScopedSwitch fake(kFakeAudioInputSwitch);
  ScopedSwitch path(kFakeCaptureFileSwitch, wav);
  MakeManager();
  struct Case {
    bool recording;
    size_t files_after;
  };
  // The case without recording runs first, while the directory is still empty; the count of files
  // carries over from one case to the next. One manager serves both.
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.recording);
    CaptureSink sink;
    // Ten blocks of 480, or two passes through the 2400-sample file. A pass holds 50 whole periods
    // of 1000 Hz, so the seam does not disturb the frequency check.
    sink.wanted = 4800;
    AudioInputStream* stream = nullptr;
    OnAudio([&] {
      // Switched on before the stream is made, so the recording covers the stream from its first
      // block.
      if (c.recording) manager_->debug_recording_manager()->EnableDebugRecording(base);
      stream = manager_->MakeInputStream(Params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kMono, 48000, 480),
                                         "default", {});
      ASSERT_TRUE(stream && stream->Open());
      stream->Start(&sink);
    });
    ASSERT_TRUE(stream);
    sink.done.Wait();
    OnAudio([&] {
      stream->Stop();
      stream->Close();
      // Comes after Close(), and the file is read only after this, when the recording has ended.
      manager_->debug_recording_manager()->DisableDebugRecording();
    });
    EXPECT_EQ(FilesIn(endpoints.Path("recordings")), c.files_after);
    if (!c.recording) continue;
    const std::map<int32_t, std::string> files = manager_->debug_recording_manager()->recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files.begin()->second.find("debug.input."), std::string::npos);
    const RecordedWav recorded = ReadRecording(files.begin()->second);
    EXPECT_EQ(recorded.stream, "pcm_f32le,48000,1\n");
    // Every buffer the client got is in the file, sample for sample.
    std::lock_guard lock(sink.mutex);
    // The file may be longer: the sink stops collecting at 4800 samples while the stream runs on
    // until Stop().
    ASSERT_GE(recorded.samples.size(), sink.samples.size());
    for (size_t i = 0; i < sink.samples.size(); ++i) ASSERT_EQ(recorded.samples[i], sink.samples[i]) << i;
    // Over about 0.1 s one crossing is worth about 10 Hz, so the tolerance of 25 allows for one or
    // two lost at the ends.
    EXPECT_NEAR(RisingCrossingsPerSecond(recorded.samples, 1, 48000), 1000, 25);
  }
}

TEST_F(ManagerTest, RecordingWritesWhatOutputStreamsPlayed) {
  ScopedAudioEndpoints scratch("");
  const std::string raw = testing::Capture(
      "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -ac 2 -f f32le -");
  // Half a second: 24000 frames * 2 channels * 4 bytes = 192000 bytes, or 48000 samples.
  ASSERT_EQ(raw.size(), 24000u * 2 * 4);
  testing::Capture("mkdir '" + scratch.Path("recordings") + "'");
  const std::string base = scratch.Path("recordings") + "/debug";
  UseEndpoints(Endpoints({R"({"id": "spk", "flow": "render", "clock": "manual",
      "default": ["console"], "mixFormat": {"sampleRate": 48000, "channels": 2}, "bufferFrames": 960,
      "wav": ")" + scratch.Path("played.wav") + R"("})"}));
  MakeManager();
  Source source;
  source.samples.resize(48000);
  std::memcpy(source.samples.data(), raw.data(), raw.size());
  std::unique_ptr<OutputStreamProxy> proxy;
  OnAudio([&] {
    manager_->debug_recording_manager()->EnableDebugRecording(base);
    proxy = manager_->MakeOutputStreamProxy(LowLatency(), "default");
    ASSERT_TRUE(proxy->Open());
    proxy->Start(&source);
  });
  // 50 blocks hold the 24000 frames of the tone, and two more account for the 960-frame device
  // buffer.
  for (int i = 0; i < 52; ++i) {
    platform::AudioEndpoints::Get()->Advance("spk", 480, 100000);
    source.provided.Wait();
  }
  OnAudio([&] {
    proxy->Stop();
    // The proxy goes first so that its stream no longer feeds the recording when recording is
    // switched off.
    proxy.reset();
    manager_->debug_recording_manager()->DisableDebugRecording();
  });
  const std::map<int32_t, std::string> files = manager_->debug_recording_manager()->recordings();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files.begin()->second.find("debug.output."), std::string::npos);
  const RecordedWav recorded = ReadRecording(files.begin()->second);
  EXPECT_EQ(recorded.stream, "pcm_f32le,48000,2\n");
  // What was played, from its first sample on, after whatever the stream played before it.
  size_t start = 0;
  while (start < recorded.samples.size() && recorded.samples[start] == 0.0f) ++start;
  // Back to the first channel of its frame: an odd index would compare left samples with right
  // ones. 1921, for example, becomes 1920, and an even index stays.
  start -= start % 2;
  ASSERT_GE(recorded.samples.size(), start + 48000);
  // A sine begins at zero, and in the recording those zeros cannot be told from the silence before
  // them. Both sides are therefore lined up on the frame of their first nonzero sample.
  size_t first = 0;
  while (source.samples[first] == 0.0f) ++first;
  first -= first % 2;
  // Ends `first` samples early, because that many were skipped at the front of the source.
  for (size_t i = 0; i + first < 48000; ++i) ASSERT_EQ(recorded.samples[start + i], source.samples[first + i]) << i;
  // Cuts out just the tone: silence left before or after it would add frames without crossings and
  // lower the measured frequency.
  const std::vector<float> sine(recorded.samples.begin() + static_cast<std::ptrdiff_t>(start),
                                recorded.samples.begin() + static_cast<std::ptrdiff_t>(start + 48000 - first));
  // 0.5 s of 440 Hz has about 220 crossings, worth 2 Hz each, so the tolerance covers five of
  // them.
  EXPECT_NEAR(RisingCrossingsPerSecond(sine, 2, 48000), 440, 10);
  // The manager's device listener observes the endpoints of `scratch`'s directory: it goes first.
  manager_.reset();
}

}  // namespace
}  // namespace media

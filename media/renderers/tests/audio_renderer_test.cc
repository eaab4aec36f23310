#include "media/renderers/audio_renderer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "media/audio/alsa_audio_sink.h"
#include "base/task/message_loop.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/renderers/tests/renderer_test_parts.h"

namespace media {
namespace {

using testing::FakeAudioDecoder;
using testing::FakeDecoderBehaviour;
using testing::FakeDecoderLog;
using testing::FakeDemuxedStream;
using testing::ManualSink;
using testing::RecordingClient;
using testing::TestBuffer;

AudioStreamConfig StreamConfig(ChannelLayout layout, int rate) {
  AudioStreamConfig config;
  config.Set(AudioCodec::kOpus, SampleFormat::kF32, layout, rate, {}, EncryptionScheme::kUnencrypted,
             MediaTime(), 0);
  return config;
}

class AudioRendererTest : public ::testing::Test {
 protected:
  // The fake decoder turns each 10 ms buffer into 480 frames of 48 kHz stereo.
  void Make(AudioSinkDeviceInfo info = {"", kOutputDeviceStatusOk, {}}, AudioRendererSettings settings = {},
            AudioRendererObserver* observer = nullptr) {
    demuxed_ = std::make_unique<FakeDemuxedStream>(StreamType::kAudio, loop_.task_runner());
    demuxed_->set_audio_config(config_);
    auto sink = std::make_unique<ManualSink>(std::move(info));
    sink_ = sink.get();
    renderer_ = std::make_unique<AudioRenderer>(
        loop_.task_runner(), std::move(sink),
        base::BindRepeating([](std::shared_ptr<FakeDecoderLog> log) {
          std::vector<std::unique_ptr<AudioDecoderBase>> out;
          out.push_back(std::make_unique<FakeAudioDecoder>(FakeDecoderBehaviour{}, log));
          return out;
        }, decoder_log_),
        &log_,
        [this] {
          auto null_sink = std::make_unique<ManualSink>();
          null_sink_ = null_sink.get();
          return null_sink;
        },
        std::move(settings), &clock_, observer);
  }

  MediaStatus Initialize() {
    MediaStatus result = MakePipelineStatus(1);
    renderer_->StartAudioRendererInit(demuxed_.get(), nullptr, &client_,
                                      base::BindOnce([&](MediaStatus s) { result = std::move(s); }));
    Run();
    return result;
  }

  void StartPlaying(MediaTime start = MediaTime::Zero()) {
    ASSERT_TRUE(Initialize().is_ok());
    renderer_->SetAudioMediaTime(start);
    renderer_->SetAudioPlaybackRate(1.0);
    renderer_->BeginAudioPlayback();
    renderer_->StartAudioClock();
    Run();
  }

  void AddBuffers(int64_t first_us, int count) {
    for (int i = 0; i < count; ++i) demuxed_->AddBuffer(TestBuffer(first_us + i * 10000));
  }

  int Render(int frames) {
    auto bus = AudioSampleBus::Create(2, frames);
    const int n = active_sink()->Render(*bus);
    Run();
    return n;
  }
  ManualSink* active_sink() { return null_sink_ ? null_sink_ : sink_; }

  void Run() { base::RunLoop().RunUntilIdle(); }

  base::MessageLoop loop_;
  testing::RecordingMediaLog log_;
  testing::ManualTickClock clock_;
  std::shared_ptr<FakeDecoderLog> decoder_log_ = std::make_shared<FakeDecoderLog>();
  AudioStreamConfig config_ = StreamConfig(ChannelLayout::kStereo, 48000);
  std::unique_ptr<FakeDemuxedStream> demuxed_;
  ManualSink* sink_ = nullptr;
  ManualSink* null_sink_ = nullptr;
  RecordingClient client_;
  std::unique_ptr<AudioRenderer> renderer_;
};

TEST_F(AudioRendererTest, OutputParametersFollowTheStreamOrTheHardware) {
  struct Case {
    ChannelLayout stream_layout;
    int stream_rate;
    ChannelLayout device_layout;
    int device_rate;
    bool hardware_sink;
    bool keep_stream_rate;
    ChannelLayout out_layout;
    int out_rate;
  } cases[] = {
      // A hardware sink takes the device's wider layout and rate.
      {ChannelLayout::kStereo, 44100, ChannelLayout::k5_1, 48000, true, false, ChannelLayout::k5_1, 48000},
      {ChannelLayout::kStereo, 44100, ChannelLayout::k5_1, 48000, true, true, ChannelLayout::k5_1, 44100},
      // No early down-mix: a 7.1 stream stays 7.1 on a stereo device.
      {ChannelLayout::k7_1, 48000, ChannelLayout::kStereo, 44100, true, false, ChannelLayout::k7_1, 44100},
      // Other sinks play the stream's own format.
      {ChannelLayout::kStereo, 44100, ChannelLayout::k5_1, 48000, false, false, ChannelLayout::kStereo, 44100},
  };
  for (const Case& c : cases) {
    config_ = StreamConfig(c.stream_layout, c.stream_rate);
    AudioRendererSettings settings;
    settings.sink_optimized_for_hardware = c.hardware_sink;
    settings.expect_config_changes = true;
    settings.keep_stream_rate = c.keep_stream_rate;
    Make({"", kOutputDeviceStatusOk,
          AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm, c.device_layout, c.device_rate, 512)},
         settings);
    ASSERT_TRUE(Initialize().is_ok());
    const AudioStreamParameters& out = sink_->params();
    EXPECT_EQ(out.channel_layout, c.out_layout);
    EXPECT_EQ(out.channels, ChannelLayoutChannelCount(c.out_layout));
    EXPECT_EQ(out.sample_rate, c.out_rate);
    EXPECT_EQ(out.effects & 0x80, 0x80);
    EXPECT_EQ(out.latency_tag, 3);
    EXPECT_GE(out.frames_per_buffer, out.sample_rate / 50);
    EXPECT_EQ(renderer_->state(), AudioRendererState::kFlushed);
    EXPECT_EQ(sink_->starts, 1);
    EXPECT_FALSE(sink_->playing);
  }
}

TEST_F(AudioRendererTest, FailedDeviceFallsBackToTheNullSink) {
  Make({"", kOutputDeviceStatusErrorNotFound, {}});
  renderer_->SetAudioVolume(0.5f);  // stored until the stream is set up
  EXPECT_TRUE(sink_->volumes.empty());
  AddBuffers(0, 30);
  StartPlaying();
  ASSERT_NE(null_sink_, nullptr);
  EXPECT_EQ(null_sink_->params().sample_rate, 48000);
  EXPECT_EQ(null_sink_->volumes, std::vector<double>{0.5});
  EXPECT_TRUE(null_sink_->playing);
  EXPECT_EQ(Render(480), 480);
  EXPECT_EQ(log_.LinesWith("error").size(), 1u);
}

TEST_F(AudioRendererTest, DecodingStreamFailureEndsInitialisation) {
  Make();
  // No decoder can be selected for an invalid configuration.
  demuxed_->set_audio_config(AudioStreamConfig());
  EXPECT_EQ(Initialize().code(), 15);
  EXPECT_EQ(renderer_->state(), AudioRendererState::kUninitialized);
}

TEST_F(AudioRendererTest, SilenceFillsTheGapBeforeTheFirstPacket) {
  Make();
  AddBuffers(15000, 30);  // first packet at 15 ms: 720 frames after the start
  demuxed_->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  StartPlaying();
  EXPECT_EQ(renderer_->first_packet_timestamp(), MediaTime::Microseconds(15000));
  EXPECT_EQ(client_.buffering, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  // The first request is silent throughout and still counts as written.
  EXPECT_EQ(Render(480), 480);
  // The second gets 240 silent frames, then audio; in all, the gap adds exactly 720 frames.
  int total = 480;
  for (int n = Render(480); n > 0; n = Render(480)) total += n;
  EXPECT_EQ(total, 720 + 30 * 480);
  EXPECT_EQ(client_.ended, 1);
}

TEST_F(AudioRendererTest, ShortFillUnderflowsUnlessTheStreamEnded) {
  struct Case {
    bool end_of_stream;
    size_t changes;
  } cases[] = {{false, 2}, {true, 1}};
  for (const Case& c : cases) {
    client_ = RecordingClient();
    Make();
    AddBuffers(0, 25);  // 12,000 frames; the capacity is 9,600
    if (c.end_of_stream) demuxed_->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
    StartPlaying();
    int filled = 0;
    for (int i = 0; i < 17; ++i) filled += Render(700);
    EXPECT_EQ(filled, 11900);
    EXPECT_EQ(Render(700), 100);  // short
    ASSERT_EQ(client_.buffering.size(), c.changes) << c.end_of_stream;
    if (!c.end_of_stream) {
      // The decoding stream waits on the demuxer: a demuxer underflow.
      EXPECT_EQ(client_.buffering[1].first, 0);
      EXPECT_TRUE(client_.buffering[1].second == 1 || client_.buffering[1].second == 2);
      EXPECT_EQ(renderer_->buffering_state(), RendererBufferingState::kHaveNothing);
    } else {
      // The end is reached once the written audio has been heard.
      EXPECT_EQ(Render(700), 0);
      EXPECT_EQ(client_.ended, 1);
    }
  }
}

TEST_F(AudioRendererTest, EndOfStreamWithoutAudioEndsAtOnce) {
  Make();
  demuxed_->AddBuffer(EncodedMediaBuffer::CreateEndOfStream());
  StartPlaying();
  EXPECT_EQ(client_.ended, 1);
  EXPECT_EQ(Render(480), 0);
  EXPECT_EQ(client_.ended, 1);
}

TEST_F(AudioRendererTest, NegativeFirstPacketIsADecodeErrorAndPlaysSilence) {
  Make();
  AddBuffers(-500000, 30);
  StartPlaying(MediaTime::Seconds(-1));
  EXPECT_EQ(renderer_->first_packet_timestamp(), MediaTime::Microseconds(-500000));
  auto bus = AudioSampleBus::Create(2, 480);
  for (int i = 0; i < 480; ++i) bus->channel(0)[i] = 1.0f;
  EXPECT_EQ(sink_->Render(*bus), 0);
  Run();
  EXPECT_EQ(bus->channel(0)[0], 0.0f);
  EXPECT_EQ(client_.errors, std::vector<uint16_t>{3});
  EXPECT_EQ(Render(480), 0);
  EXPECT_EQ(client_.errors.size(), 1u);
}

TEST_F(AudioRendererTest, MutedPlaybackRunsOnTheNullSinkAndUnmutingStartsTheDeviceOnce) {
  AudioRendererSettings settings;
  settings.null_sink_for_muted_playback = true;
  Make({"", kOutputDeviceStatusOk, {}}, settings);
  AddBuffers(0, 60);
  renderer_->SetAudioVolume(0);  // muted from the start: the device sink waits
  StartPlaying();
  ASSERT_NE(null_sink_, nullptr);
  EXPECT_EQ(sink_->starts, 0);
  EXPECT_EQ(null_sink_->starts, 1);
  EXPECT_TRUE(null_sink_->playing);
  EXPECT_FALSE(sink_->playing);
  auto bus = AudioSampleBus::Create(2, 480);
  // Muted playback keeps time: what the null sink renders moves the media time.
  EXPECT_EQ(null_sink_->Render(*bus), 480);
  Run();
  clock_.now = clock_.now + base::TimeDelta::FromMilliseconds(10);
  EXPECT_EQ(renderer_->CurrentAudioMediaTime(), MediaTime::Microseconds(10000));

  struct Step {
    float volume;
    bool device_playing, null_playing;
  };
  for (const Step& step : {Step{0.5f, true, false}, Step{0.0f, false, true}, Step{1.0f, true, false}}) {
    SCOPED_TRACE(step.volume);
    renderer_->SetAudioVolume(step.volume);
    EXPECT_EQ(sink_->playing, step.device_playing);
    EXPECT_EQ(null_sink_->playing, step.null_playing);
    EXPECT_EQ(sink_->starts, 1);  // the deferred start happened once, at the first unmute
    EXPECT_EQ(sink_->volumes.back(), step.volume);
    EXPECT_EQ(null_sink_->volumes.back(), step.volume);
    ManualSink* playing = step.device_playing ? sink_ : null_sink_;
    EXPECT_EQ(playing->Render(*bus), 480);
    Run();
  }
  // 40 ms were rendered across both sinks; time went on through every swap.
  clock_.now = clock_.now + base::TimeDelta::FromMilliseconds(30);
  EXPECT_EQ(renderer_->CurrentAudioMediaTime(), MediaTime::Microseconds(40000));
  // Halting the clock while muted pauses the null sink, not the device.
  renderer_->SetAudioVolume(0);
  renderer_->StopAudioClock();
  EXPECT_FALSE(null_sink_->playing);
}

TEST_F(AudioRendererTest, SuspendPausesTheSinkAndResumePlaysItAgain) {
  Make();
  AddBuffers(0, 30);
  StartPlaying();
  ASSERT_TRUE(sink_->playing);
  auto bus = AudioSampleBus::Create(2, 480);
  renderer_->OnSystemSuspend();
  EXPECT_TRUE(renderer_->is_suspending());
  Run();
  EXPECT_FALSE(sink_->playing);
  // A callback that still comes while suspending gets silence and moves nothing.
  EXPECT_EQ(sink_->Render(*bus), 0);
  renderer_->OnSystemResume();
  EXPECT_FALSE(renderer_->is_suspending());
  Run();
  EXPECT_TRUE(sink_->playing);
  EXPECT_EQ(sink_->Render(*bus), 480);
  // A halted renderer stays halted through a suspend and resume.
  renderer_->StopAudioClock();
  renderer_->OnSystemSuspend();
  renderer_->OnSystemResume();
  Run();
  EXPECT_FALSE(sink_->playing);
}

// A private system bus with logind as python3-dbusmock's template serves it.
class MockLogind {
 public:
  MockLogind() {
    char folder[] = "/tmp/brontile-logind-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    const std::string config = folder_ + "/system.conf";
    std::ofstream(config) << "<busconfig><type>system</type><listen>unix:path=" << folder_
                          << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    address_ = "unix:path=" + folder_ + "/bus";
    bus_ = Spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config});
    for (int i = 0; i < 500 && !std::filesystem::exists(folder_ + "/bus"); ++i) usleep(10000);
    logind_ = Spawn({"env", "DBUS_SYSTEM_BUS_ADDRESS=" + address_, BRONTILE_DEBIAN_PYTHON, "-m", "dbusmock",
                     "--system", "--template", "logind"});
    for (int i = 0; i < 500 && !ready(); ++i) usleep(10000);
  }
  ~MockLogind() {
    for (pid_t pid : {logind_, bus_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  const std::string& address() const { return address_; }
  bool ready() const {
    return Run("gdbus call --address '" + address_ +
               "' --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
               "org.freedesktop.DBus.NameHasOwner org.freedesktop.login1 2>/dev/null")
               .find("true") != std::string::npos;
  }
  // logind's PrepareForSleep, sent by the name's owner as logind sends it.
  bool PrepareForSleep(bool sleeping) const {
    return Run("gdbus call --address '" + address_ +
               "' --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 --method "
               "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b '[<" +
               (sleeping ? "true" : "false") + ">]' 2>&1")
               .find("()") != std::string::npos;
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  static std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }
  std::string folder_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t logind_ = -1;
};

// The renderer hears the machine's suspend and resume through the power monitor, from logind's
// own signal on the system bus: the sink pauses and the render callback gives silence until the
// machine resumes.
TEST_F(AudioRendererTest, LogindsSleepSignalSuspendsAndResumesTheRendererThroughThePowerMonitor) {
  MockLogind logind;
  if (!logind.ready()) GTEST_SKIP() << "python3-dbusmock's logind did not start on a private bus";
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str(), 1), 0);
  // The power monitor tells its observers on the process's main thread: this test's loop.
  base::SetBrowserThreadTaskRunner(loop_.task_runner());
  Make();
  AddBuffers(0, 30);
  StartPlaying();
  ASSERT_TRUE(sink_->playing);
  const auto wait_for = [&](bool suspending) {
    for (int i = 0; i < 500 && renderer_->is_suspending() != suspending; ++i) {
      usleep(10000);
      Run();
    }
    Run();
    return renderer_->is_suspending() == suspending;
  };
  ASSERT_TRUE(logind.PrepareForSleep(true));
  ASSERT_TRUE(wait_for(true));
  EXPECT_FALSE(sink_->playing);
  auto bus = AudioSampleBus::Create(2, 480);
  EXPECT_EQ(sink_->Render(*bus), 0);
  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(wait_for(false));
  EXPECT_TRUE(sink_->playing);
  EXPECT_EQ(sink_->Render(*bus), 480);
  renderer_.reset();
  base::SetBrowserThreadTaskRunner(nullptr);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(AudioRendererTest, TheDeviceStatusIsRecorded) {
  struct Case {
    int32_t status;
  };
  for (const Case& c : {Case{kOutputDeviceStatusOk}, Case{kOutputDeviceStatusErrorNotFound},
                        Case{kOutputDeviceStatusErrorTimedOut}}) {
    SCOPED_TRACE(c.status);
    base::HistogramTester histograms;
    null_sink_ = nullptr;
    Make({"", c.status, AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000, 480)});
    ASSERT_TRUE(Initialize().is_ok());
    EXPECT_EQ(histograms.GetBucketCount("Media.AudioRenderer.SinkStatus", c.status), 1);
    EXPECT_EQ(histograms.GetTotalCount("Media.AudioRenderer.SinkStatus"), 1);
    EXPECT_EQ(null_sink_ != nullptr, c.status != kOutputDeviceStatusOk);  // a failed device plays on a null sink
  }
}

TEST_F(AudioRendererTest, ApprovedBitstreamsPassThroughToADeviceThatTakesThem) {
  // Our media client over an ALSA configuration that offers an IEC 958 PCM.
  const std::filesystem::path config = std::filesystem::temp_directory_path() /
                                       ("audio_renderer_iec958_" + std::to_string(getpid()) + ".conf");
  std::ofstream(config) << "pcm.iec958 { type null }\n";
  AlsaBitstreamSupportProvider client(config.string());
  ASSERT_TRUE(client.iec958_offered());
  SetMediaSupportProvider(&client);
  struct Case {
    AudioCodec codec;
    SampleFormat samples;
    int32_t device_formats;  // bit n: the device takes AudioStreamFormat n
    AudioStreamFormat expected;
  };
  const int32_t ac3_bit = 1 << static_cast<int32_t>(AudioStreamFormat::kBitstreamAc3);
  const int32_t eac3_bit = 1 << static_cast<int32_t>(AudioStreamFormat::kBitstreamEac3);
  const int32_t dts_bit = 1 << static_cast<int32_t>(AudioStreamFormat::kBitstreamDts);
  for (const Case& c : {Case{AudioCodec::kAc3, SampleFormat::kAc3, ac3_bit, AudioStreamFormat::kBitstreamAc3},
                        Case{AudioCodec::kEac3, SampleFormat::kEac3, eac3_bit | ac3_bit, AudioStreamFormat::kBitstreamEac3},
                        // The device lacks the format, or the client does not take the codec: PCM.
                        Case{AudioCodec::kEac3, SampleFormat::kEac3, ac3_bit, AudioStreamFormat::kLowLatencyPcm},
                        Case{AudioCodec::kDts, SampleFormat::kDts, dts_bit, AudioStreamFormat::kLowLatencyPcm}}) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    config_.Set(c.codec, c.samples, ChannelLayout::k5_1, 48000, {}, EncryptionScheme::kUnencrypted, MediaTime(), 0);
    AudioStreamParameters hardware(AudioStreamFormat::kLinearPcm, ChannelLayout::kStereo, 48000, 480);
    hardware.hardware_capabilities = AudioHardwareCapabilities{0, 0, c.device_formats, false};
    Make({"", kOutputDeviceStatusOk, hardware});
    ASSERT_TRUE(Initialize().is_ok());
    const AudioStreamParameters& out = renderer_->output_parameters();
    EXPECT_EQ(out.format, c.expected);
    if (c.expected == AudioStreamFormat::kLowLatencyPcm) continue;
    EXPECT_EQ(out.channel_layout, ChannelLayout::k5_1);
    EXPECT_EQ(out.channels, 6);
    EXPECT_EQ(out.sample_rate, 48000);
    EXPECT_EQ(out.frames_per_buffer, config_.bytes_per_frame() * 4096);
    // A bitstream plays at rate 1 or not at all.
    const size_t before = log_.lines.size();
    renderer_->SetAudioPlaybackRate(2.0);
    ASSERT_EQ(log_.lines.size(), before + 1);
    EXPECT_NE(log_.lines.back().find("not supported in passthrough"), std::string::npos) << log_.lines.back();
  }
  SetMediaSupportProvider(nullptr);
  std::filesystem::remove(config);
}

TEST_F(AudioRendererTest, MediaTimeAndWallClock) {
  Make();
  AddBuffers(0, 30);
  StartPlaying();
  EXPECT_EQ(Render(480), 480);
  // The 10 ms just written are still ahead in the device.
  EXPECT_EQ(renderer_->CurrentAudioMediaTime(), MediaTime::Zero());
  clock_.now = clock_.now + base::TimeDelta::FromMilliseconds(4);
  EXPECT_EQ(renderer_->CurrentAudioMediaTime(), MediaTime::Microseconds(4000));
  // Extrapolation never passes what was written.
  clock_.now = clock_.now + base::TimeDelta::FromMilliseconds(50);
  EXPECT_EQ(renderer_->CurrentAudioMediaTime(), MediaTime::Microseconds(10000));
  std::vector<base::TimeTicks> wall;
  EXPECT_TRUE(renderer_->AudioMediaToWallClock(
      {MediaTime::Microseconds(2500), MediaTime::Microseconds(30000)}, &wall));
  ASSERT_EQ(wall.size(), 2u);
  // Inside the written audio: a quarter of its 480 frames; past it: the back, then 20 ms more.
  EXPECT_EQ(wall[0].ToInternalValue(), 1000000 + 2500);
  EXPECT_EQ(wall[1].ToInternalValue(), 1000000 + 10000 + 20000);

  // Rate 0 halts the sink and the conversion divides by 1.
  renderer_->SetAudioPlaybackRate(0);
  EXPECT_FALSE(sink_->playing);
  EXPECT_FALSE(renderer_->AudioMediaToWallClock({MediaTime::Microseconds(30000)}, &wall));
  EXPECT_EQ(wall[0].ToInternalValue(), 1000000 + 10000 + 20000);
}

// Keeps the timestamps of the buffers it is given; runs its ready callback at once when `eager`.
class ListeningObserver : public AudioRendererObserver {
 public:
  explicit ListeningObserver(bool eager) : eager_(eager) {}
  void OnRendererInitializing(base::OnceClosure ready) override {
    ++initializations;
    if (eager_) {
      std::move(ready).Run();
    } else {
      this->ready = std::move(ready);
    }
  }
  void OnDecodedAudio(DecodedAudioBufferRef buffer) override { timestamps.push_back(buffer->timestamp()); }

  int initializations = 0;
  base::OnceClosure ready;
  std::vector<MediaTime> timestamps;

 private:
  bool eager_;
};

TEST_F(AudioRendererTest, TheExtraObserverHearsKeptBuffersOnceReadyAndAudibleOrFlagged) {
  ListeningObserver observer(/*eager=*/false);
  Make({"", kOutputDeviceStatusOk, {}}, {}, &observer);
  AddBuffers(0, 100);
  renderer_->SetAudioVolume(0.0f);
  renderer_->SetAudioPlaybackFlag(true);
  StartPlaying();
  EXPECT_EQ(observer.initializations, 1);
  // Flagged, but not ready yet.
  for (int i = 0; i < 10; ++i) Render(480);
  EXPECT_TRUE(observer.timestamps.empty());
  renderer_->SetAudioPlaybackFlag(false);
  std::move(observer.ready).Run();
  Run();
  // Ready, but the audio was never audible and the flag is cleared.
  for (int i = 0; i < 10; ++i) Render(480);
  EXPECT_TRUE(observer.timestamps.empty());
  renderer_->SetAudioPlaybackFlag(true);
  for (int i = 0; i < 10; ++i) Render(480);
  ASSERT_FALSE(observer.timestamps.empty());
  // Each buffer decoded from then on, in order, none twice.
  for (size_t i = 1; i < observer.timestamps.size(); ++i)
    EXPECT_EQ(observer.timestamps[i] - observer.timestamps[i - 1], MediaTime::Microseconds(10000));
}

TEST_F(AudioRendererTest, TheExtraObserverHearsBuffersAsTrimmedToTheStart) {
  ListeningObserver observer(/*eager=*/true);
  Make({"", kOutputDeviceStatusOk, {}}, {}, &observer);
  AddBuffers(0, 30);
  // Audible from the start: the buffers before 25 ms are dropped, the one across it is trimmed.
  StartPlaying(MediaTime::Microseconds(25000));
  ASSERT_GE(observer.timestamps.size(), 2u);
  EXPECT_EQ(observer.timestamps[0], MediaTime::Microseconds(25000));
  EXPECT_EQ(observer.timestamps[1], MediaTime::Microseconds(30000));
}

// With a converter in the way (configuration changes expected), a configuration change mid-stream
// restarts the converter's timestamps: the first output after it carries the next input's time,
// not the time the outputs before the change would have reached.
TEST_F(AudioRendererTest, AConfigurationChangeMidStreamRestartsTheConvertersTimestamps) {
  for (bool change : {false, true}) {
    SCOPED_TRACE(change ? "with a configuration change" : "without");
    ListeningObserver observer(/*eager=*/true);
    AudioRendererSettings settings;
    settings.expect_config_changes = true;
    Make({"", kOutputDeviceStatusOk, {}}, settings, &observer);
    AddBuffers(0, 3);
    // The stream says its configuration changed (to the same one: the renderer's output stays).
    if (change) demuxed_->AddResult(DemuxedReadStatus::kReadConfigChanged);
    // The stream goes on five seconds later.
    AddBuffers(5'000'000, 3);
    StartPlaying();
    ASSERT_GE(observer.timestamps.size(), 4u);
    EXPECT_EQ(observer.timestamps[0], MediaTime::Zero());
    EXPECT_EQ(observer.timestamps[1], MediaTime::Microseconds(10000));
    EXPECT_EQ(observer.timestamps[2], MediaTime::Microseconds(20000));
    // The converter counts on from its first input unless its timestamps were restarted.
    EXPECT_EQ(observer.timestamps[3], change ? MediaTime::Microseconds(5'000'000) : MediaTime::Microseconds(30000));
    EXPECT_EQ(client_.config_changes, 0) << "an unchanged configuration is not the client's news";
    renderer_.reset();
  }
}

TEST_F(AudioRendererTest, AReadyCallbackAfterTheRendererWentDoesNothing) {
  ListeningObserver observer(/*eager=*/false);
  Make({"", kOutputDeviceStatusOk, {}}, {}, &observer);
  ASSERT_TRUE(Initialize().is_ok());
  renderer_.reset();
  std::move(observer.ready).Run();
  Run();
  EXPECT_TRUE(observer.timestamps.empty());
}

}  // namespace
}  // namespace media

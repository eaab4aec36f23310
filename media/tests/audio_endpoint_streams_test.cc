// The endpoint utilities and the low-latency render and capture streams on endpoints of a file
// of the test's own, with manual clocks: the test moves the engine and runs the stream's step.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/threading/waitable_event.h"
#include "gtest/gtest.h"
#include "media/audio/win/core_audio_util.h"
#include "media/audio/win/low_latency_input_stream.h"
#include "media/audio/win/low_latency_output_stream.h"
#include "media/tests/ffmpeg_test_util.h"
#include "platform/audio/platform_audio.h"

namespace media {
namespace {

using platform::AudioEndpoints;
using platform::AudioStreamClient;

// Endpoints of `json` for the process while it lives.
class ScopedEndpoints {
 public:
  // Writes the JSON to a fresh temporary directory and then installs endpoints read from that path
  // for the whole process, replacing those of an object made earlier.
  explicit ScopedEndpoints(const std::string& json) {
    CHECK(dir_.CreateUniqueTempDir());
    const base::FilePath file = dir_.GetPath().Append("endpoints.json");
    CHECK(base::WriteFile(file, json));
    AudioEndpoints::SetForProcess(std::make_unique<AudioEndpoints>(file.value(), false));
    // The support check keeps its first answer, so without this a test could get the answer of the
    // test before it.
    ResetCoreAudioSupportForTesting();
  }
  // The destructor body runs before dir_ is destroyed, so the endpoints are gone before their
  // directory. It clears whatever is installed, even endpoints set by a newer object.
  ~ScopedEndpoints() { AudioEndpoints::SetForProcess(nullptr); }
  // Gives a path inside the temporary directory for WAV files; it creates nothing and is good only
  // while this object lives.
  std::string Path(const std::string& name) const { return dir_.GetPath().Append(name).value(); }

 private:
  base::ScopedTempDir dir_;
};

// Collects log lines of warning level and above while it lives. The handler keeps a pointer to
// this object, so the destructor takes it away before the list goes.
class LogLines {
 public:
  LogLines() {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      // Log calls can come from stream threads too, so the list is locked for both writing and
      // counting.
      std::lock_guard lock(mutex_);
      if (severity >= base::LOG_WARNING) lines_.emplace_back(message);
      // Returned for lower levels as well, so those lines count as handled although they are not
      // kept.
      return true;
    });
  }
  ~LogLines() { base::SetLogMessageHandler({}); }
  size_t count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

AudioStreamParameters Params(ChannelLayout layout, int rate, int frames) {
  return AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm, layout, rate, frames);
}

// The vendor and product digits are read at fixed places and shown in lower case, so 0A44 becomes
// 0a44. A full USB id needs 21 characters, one more than the shortened row has. The Bluetooth
// prefixes match with case, hence no suffix for "bthenum".
TEST(DeviceNameSuffixTest, ControllerIdsGiveTheirHardwareKind) {
  const struct {
    const char* controller;
    const char* suffix;
  } cases[] = {
      {"USB\\VID_046D&PID_0A44&MI_00\\7&1", " (046d:0a44)"},
      {"USB\\VID_046D&PIX_0A44&MI_00\\7&1", ""},
      {"USB\\VID_046D&PID_0A4", ""},  // 20 characters
      {"BTHENUM\\{0000110b-0000}", " (Bluetooth)"},
      {"bthenum\\{0000110b-0000}", ""},
      {"BTHLEDEVICE\\{0000110B-0000-1000}", " (Bluetooth)"},
      {"HDAUDIO\\FUNC_01", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceNameSuffix(c.controller), c.suffix) << c.controller;
}

// The entries are paired on purpose: in-2 and out-2 share a controller id, while in-1 and out-1
// differ just in the interface part. in-1 has no name and six channels, and in-off is there but
// disabled.
constexpr char kDevices[] = R"({"endpoints": [
  {"id": "out-1", "name": "Speakers", "flow": "render", "default": ["console"],
   "controller": "USB\\VID_046D&PID_0A44&MI_00", "mixFormat": {"sampleRate": 48000, "channels": 2}},
  {"id": "out-2", "name": "Headset", "flow": "render", "controller": "PCI\\VEN_1"},
  {"id": "in-1", "flow": "capture", "controller": "USB\\VID_046D&PID_0A44&MI_02",
   "mixFormat": {"sampleRate": 44100, "channels": 6, "bits": 16, "channelMask": 1551}},
  {"id": "in-2", "name": "Mono mic", "flow": "capture", "controller": "PCI\\VEN_1",
   "mixFormat": {"sampleRate": 48000, "channels": 1, "bits": 16}},
  {"id": "in-off", "name": "Off", "flow": "capture", "state": "disabled"}
]})";

TEST(CoreAudioUtilTest, NamesIdsAndEndpoints) {
  ScopedEndpoints endpoints(kDevices);
  EXPECT_TRUE(IsCoreAudioSupported());
  // Two, not three: the disabled in-off is not counted or listed.
  EXPECT_EQ(CountActiveAudioDevices(AudioFlow::kCapture), 2);
  std::vector<AudioDeviceEntry> names;
  ASSERT_TRUE(GetAudioDeviceNames(AudioFlow::kCapture, &names));
  ASSERT_EQ(names.size(), 2u);
  // The name of in-1 does not read: the suffix alone.
  EXPECT_EQ(names[0].display_name, " (046d:0a44)");
  EXPECT_EQ(names[0].device_id, "in-1");
  EXPECT_EQ(names[1].display_name, "Mono mic");

  EXPECT_EQ(GetDefaultOutputDeviceId(), "out-1");
  // No capture endpoint is marked as default, yet in-1, the first one listed, is returned.
  EXPECT_EQ(GetDefaultInputDeviceId(), "in-1");
  // Loopback is asked for as capture but resolves to the default render endpoint, since that is
  // the one whose sound is recorded. Asking for it as render gives nothing.
  std::optional<AudioEndpointDevice> loopback =
      CreateAudioEndpointDevice(kLoopbackAudioDeviceId, AudioFlow::kCapture, AudioRole::kConsole);
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->id, "out-1");
  EXPECT_FALSE(CreateAudioEndpointDevice(kLoopbackAudioDeviceId, AudioFlow::kRender, AudioRole::kConsole));
  EXPECT_FALSE(CreateAudioEndpointDevice(kCommunicationsAudioDeviceId, AudioFlow::kCapture, AudioRole::kConsole));
  // An id that exists is not enough; a disabled endpoint is not handed out.
  EXPECT_FALSE(CreateAudioEndpointDevice("in-off", AudioFlow::kCapture, AudioRole::kConsole));
  // Input and output are matched by equal controller ids, here "PCI\\VEN_1" on both.
  EXPECT_EQ(GetMatchingOutputDeviceId("in-2"), "out-2");
  EXPECT_EQ(GetMatchingOutputDeviceId("in-1"), "");  // controller ids differ in the interface part
}

TEST(CoreAudioUtilTest, PreferredParameters) {
  ScopedEndpoints endpoints(kDevices);
  AudioStreamParameters params;
  // The flag says that an output is meant. A period of 100,000 units of 100 ns is 10 ms, so the
  // buffer is 480 frames at 48 kHz and, further down, 441 at 44.1 kHz.
  ASSERT_EQ(GetPreferredAudioParameters("default", true, &params), AudioStatus::kOk);
  EXPECT_EQ(params.frames_per_buffer, 480);  // 100,000 units at 48 kHz
  EXPECT_EQ(params.channel_layout, ChannelLayout::kStereo);
  // A 5.1 input reports the default layout; a mono one keeps its channel.
  ASSERT_EQ(GetPreferredAudioParameters("in-1", false, &params), AudioStatus::kOk);
  EXPECT_EQ(params.channel_layout, ChannelLayout::kStereo);
  EXPECT_EQ(params.channels, 2);
  EXPECT_EQ(params.frames_per_buffer, 441);
  ASSERT_EQ(GetPreferredAudioParameters("in-2", false, &params), AudioStatus::kOk);
  EXPECT_EQ(params.channels, 1);
  // A loopback id cannot be an output, the same rule that CreateAudioEndpointDevice keeps above.
  EXPECT_EQ(GetPreferredAudioParameters("loopback", true, &params), AudioStatus::kFailed);
  EXPECT_EQ(GetPreferredAudioParameters("nowhere", false, &params), AudioStatus::kFailed);
}

// The same endpoint is asked twice. With the feature off the buffer is the usual 10 ms of 480
// frames and the capabilities stay zero; with it on, the engine's default of 256 becomes the
// buffer and 128 and 480 are reported as limits.
TEST(CoreAudioUtilTest, EnginePeriodsWhenTheFeatureIsOn) {
  ScopedEndpoints endpoints(R"({"endpoints": [{"id": "out", "mixFormat": {"sampleRate": 48000, "channels": 2},
      "enginePeriod": {"default": 256, "fundamental": 16, "minimum": 128, "maximum": 480}}]})");
  AudioStreamParameters params;
  ASSERT_EQ(GetPreferredAudioParameters("out", true, &params), AudioStatus::kOk);
  EXPECT_EQ(params.frames_per_buffer, 480);
  EXPECT_EQ(params.hardware_capabilities, (AudioHardwareCapabilities{0, 0, 0, false}));
  // The feature list puts the old state back when it goes out of scope, so other tests run with
  // the feature as it was.
  base::ScopedFeatureList features;
  features.InitAndEnableFeature(kAudioEnginePeriodFeature);
  ASSERT_EQ(GetPreferredAudioParameters("out", true, &params), AudioStatus::kOk);
  EXPECT_EQ(params.frames_per_buffer, 256);
  EXPECT_EQ(params.hardware_capabilities, (AudioHardwareCapabilities{128, 480, 0, false}));
}

TEST(CoreAudioUtilTest, EnumeratorRetriesOnceAndSupportIsKept) {
  // One retry means two tries in all: one failure is overcome, two are not. New endpoints per
  // round give each its own count of failures.
  for (const auto& [times, found] : {std::pair{1, true}, std::pair{2, false}}) {
    ScopedEndpoints endpoints(R"({"endpoints": [{"id": "a", "failures": {"enumerator":
        {"status": "notInitialized", "times": )" + std::to_string(times) + "}}}]}");
    EXPECT_EQ(CreateDeviceEnumerator().has_value(), found) << times;
  }
  ScopedEndpoints none("");
  // The switch is taken away again two lines later, so the second check sees a command line
  // without it and can return false only from the kept answer.
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kLegacyAudioOnlySwitch);
  EXPECT_FALSE(IsCoreAudioSupported());
  base::CommandLine::ForCurrentProcess()->RemoveSwitch(kLegacyAudioOnlySwitch);
  EXPECT_FALSE(IsCoreAudioSupported()) << "the answer is kept";
  ResetCoreAudioSupportForTesting();
  EXPECT_TRUE(IsCoreAudioSupported());
  // Support and devices are separate questions: the answer above is true while the number of
  // render devices is 0.
  EXPECT_EQ(CountActiveAudioDevices(AudioFlow::kRender), 0);
  EXPECT_EQ(GetDefaultOutputDeviceId(), "");
}

// --- Input stream opening ---

constexpr char kMonoMix[] = R"({"sampleRate": 48000, "channels": 1, "bits": 16})";
// Used where the test needs the engine to run in a different format from the mono 16-bit one the
// stream asks for.
constexpr char kStereoFloatMix[] = R"({"sampleRate": 48000, "channels": 2, "bits": 32, "float": true})";

// Text passed as extra has to end with a comma, because "name" follows it directly. The other two
// endpoints serve the loopback and the inactive-device tests. The manual clock means that no audio
// moves until a test advances it.
std::string CaptureEndpoint(const std::string& extra, const std::string& mix = kMonoMix) {
  return R"({"endpoints": [{"id": "mic", "flow": "capture", "clock": "manual", "default": ["console"],
      "mixFormat": )" + mix + ", " + extra + R"( "name": "Mic"},
      {"id": "spk", "flow": "render", "clock": "manual", "default": ["console"]},
      {"id": "mic-off", "flow": "capture", "state": "unplugged"}]})";
}

// The result names the step that ended the opening, while the outcome is the coarser answer for
// callers. A device in use and a denied one share kInitializeFailed but differ in outcome. A
// closest match is taken at 44100 Hz with 32 bits; a rate of 2000 Hz or 24-bit samples are
// refused.
TEST(LowLatencyInputStreamTest, OpenResults) {
  const struct {
    const char* name;
    std::string endpoint_extra;
    const char* device_id;
    int rate;
    InputOpenResult result;
    InputOpenOutcome outcome;
  } cases[] = {
      {"as asked", "", "default", 48000, InputOpenResult::kOk, InputOpenOutcome::kSuccess},
      {"closest match", R"("closestMatch": {"sampleRate": 44100, "channels": 2, "bits": 32},)", "default", 16000,
       InputOpenResult::kOkWithConverter, InputOpenOutcome::kSuccess},
      {"2000 Hz match", R"("closestMatch": {"sampleRate": 2000, "channels": 2, "bits": 16},)", "default", 16000,
       InputOpenResult::kFormatNotSupported, InputOpenOutcome::kFailed},
      {"24-bit match", R"("closestMatch": {"sampleRate": 44100, "channels": 2, "bits": 24},)", "default", 16000,
       InputOpenResult::kFormatNotSupported, InputOpenOutcome::kFailed},
      {"inactive", "", "mic-off", 48000, InputOpenResult::kNotActive, InputOpenOutcome::kFailed},
      {"unknown", "", "nowhere", 48000, InputOpenResult::kNoEndpoint, InputOpenOutcome::kFailed},
      {"in use", R"("failures": {"initialize": "deviceInUse"},)", "default", 48000,
       InputOpenResult::kInitializeFailed, InputOpenOutcome::kFailedDeviceInUse},
      {"denied", R"("failures": {"initialize": "accessDenied"},)", "default", 48000,
       InputOpenResult::kInitializeFailed, InputOpenOutcome::kFailedAccessDenied},
      {"no capture client", R"("failures": {"captureClient": "failed"},)", "default", 48000,
       InputOpenResult::kNoCaptureClient, InputOpenOutcome::kFailed},
      {"no activation", R"("failures": {"activate": "failed"},)", "default", 48000,
       InputOpenResult::kActivateFailed, InputOpenOutcome::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEndpoints endpoints(CaptureEndpoint(c.endpoint_extra));
    // Declared before the stream so that it outlives it: the callback writes into this list for as
    // long as the stream logs.
    std::vector<std::string> log;
    // A hundredth of the rate is 10 ms of frames: 480 at 48000 Hz, 160 at 16000 Hz.
    LowLatencyInputStream stream(Params(ChannelLayout::kMono, c.rate, c.rate / 100), c.device_id,
                                 [&log](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(stream.Open(), c.outcome);
    EXPECT_EQ(stream.open_result(), c.result);
    EXPECT_EQ(stream.opened(), c.outcome == InputOpenOutcome::kSuccess);
    // Six characters is the length of the prefix that the stream puts before each line.
    for (const std::string& line : log) EXPECT_EQ(line.substr(0, 6), "LLIS: ");
  }
}

TEST(CaptureEffectsTest, InterfacePathTakesTheSelectorsBracedPart) {
  const std::string path = CaptureDeviceInterfacePath("mic", kAudioCaptureSelector);
  EXPECT_EQ(path, "\\\\?\\SWD#MMDEVAPI#mic#{2eef81be-33fa-4800-9670-1cd474972c3f}");
  EXPECT_EQ(std::string(kCaptureInterfacePathPrefix).size(), 17u);
  // The part runs from the first opening brace to the first closing one after it, so "a{b}c}"
  // gives "{b}" and the rest is dropped.
  EXPECT_EQ(CaptureDeviceInterfacePath("mic", "a{b}c}"), "\\\\?\\SWD#MMDEVAPI#mic#{b}");
  // Without a complete pair of braces there is no path at all, rather than a path with a broken
  // end.
  for (const char* selector : {"System.Devices.InterfaceEnabled", "{open only", "closed only}", ""})
    EXPECT_EQ(CaptureDeviceInterfacePath("mic", selector), "") << selector;
}

// A default mode without effects is reported as the single value 0. In the last row the manager
// fails for the default mode and the raw mode is not tried, so both lists stay empty. The ids
// "default" and "mic" lead to the same endpoint.
TEST(CaptureEffectsTest, OpeningReadsBothModesEffects) {
  const struct {
    const char* name;
    std::string extra;
    const char* device;
    std::vector<int32_t> default_effects;
    std::vector<int32_t> raw_effects;
  } cases[] = {
      {"default mode without effects", R"("effects": {"default": [], "raw": [3, 1]},)", "default", {0}, {3, 1}},
      {"both modes", R"("effects": {"default": [1, 2], "raw": [5]},)", "mic", {1, 2}, {5}},
      {"no manager for the default mode",
       R"("effects": {"default": [1], "raw": [2]}, "failures": {"effectsManager": {"status": "failed", "times": 1}},)",
       "default", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEndpoints endpoints(CaptureEndpoint(c.extra));
    std::vector<std::string> log;
    LowLatencyInputStream stream(Params(ChannelLayout::kMono, 48000, 480), c.device,
                                 [&log](const std::string& line) { log.push_back(line); });
    // The effects are extra information: the opening succeeds even in the row where reading them
    // fails.
    ASSERT_EQ(stream.Open(), InputOpenOutcome::kSuccess);
    EXPECT_EQ(stream.default_effects(), c.default_effects);
    EXPECT_EQ(stream.raw_effects(), c.raw_effects);
  }
}

TEST(CaptureEffectsTest, AFailedStepEndsTheQueryWithALogLine) {
  // The failure is set for one call, so a try for the raw mode would have succeeded; the empty raw
  // list therefore proves that none was made.
  ScopedEndpoints endpoints(CaptureEndpoint(
      R"("effects": {"default": [1], "raw": [2]}, "failures": {"effectsList": {"status": "failed", "times": 1}},)"));
  // The 9 shows that the query leaves values already in the caller's list alone.
  std::vector<int32_t> default_effects{9};
  std::vector<int32_t> raw_effects;
  std::vector<std::string> log;
  QueryCaptureEffects(CaptureDeviceInterfacePath("mic", kAudioCaptureSelector), &default_effects, &raw_effects,
                      [&log](const std::string& line) { log.push_back(line); });
  // The list of the default mode failed: nothing appended, the raw mode not tried.
  EXPECT_EQ(default_effects, std::vector<int32_t>{9});
  EXPECT_TRUE(raw_effects.empty());
  ASSERT_FALSE(log.empty());
  // The last line names both the step that failed and the mode, which is all a log reader has to
  // go by, as the test gets no return value to check.
  EXPECT_NE(log.back().find("no effects list for mode 0"), std::string::npos) << log.back();
}

// The engine offers another format and the stream takes it over whole, with the derived sizes
// recomputed: 2 channels of 32 bits make 8 bytes per frame, and 44100 * 8 is 352800 bytes per
// second.
TEST(LowLatencyInputStreamTest, ClosestMatchIsAdopted) {
  ScopedEndpoints endpoints(
      CaptureEndpoint(R"("closestMatch": {"sampleRate": 44100, "channels": 2, "bits": 32},)", kStereoFloatMix));
  LowLatencyInputStream stream(Params(ChannelLayout::kMono, 48000, 480), "default", {});
  EXPECT_EQ(stream.Open(), InputOpenOutcome::kSuccess);
  EXPECT_EQ(stream.open_result(), InputOpenResult::kOkWithConverter);
  EXPECT_TRUE(stream.has_converter());
  EXPECT_EQ(stream.wanted_format().samples_per_sec, 44100u);
  EXPECT_EQ(stream.wanted_format().channels, 2);
  EXPECT_EQ(stream.wanted_format().bits_per_sample, 32);
  EXPECT_EQ(stream.wanted_format().block_align, 8);
  EXPECT_EQ(stream.wanted_format().avg_bytes_per_sec, 352800u);
  // This format keeps the rate asked for, so the converter has to turn 44100 Hz from the engine
  // into 48000 Hz.
  EXPECT_EQ(stream.plain_format().samples_per_sec, 48000u);
  // Opening twice has its own outcome, so callers can tell it from success.
  EXPECT_EQ(stream.Open(), InputOpenOutcome::kAlreadyOpen);
}

TEST(LowLatencyInputStreamTest, LoopbackOpensASecondClientOnTheRenderEndpoint) {
  ScopedEndpoints endpoints(CaptureEndpoint(""));
  LowLatencyInputStream stream(Params(ChannelLayout::kStereo, 48000, 480), "loopback", {});
  EXPECT_EQ(stream.Open(), InputOpenOutcome::kSuccess);
  // Not "mic", although that is the default capture endpoint: loopback listens to the render side.
  EXPECT_EQ(stream.endpoint_id(), "spk");
  EXPECT_TRUE(stream.has_loopback_client());
  EXPECT_EQ(stream.endpoint_buffer_frames(), 4800u);  // 100 ms
}

// The mask is set by the constructor, so no stream is opened here. Mono gives 4 and stereo 3; the
// surround layout gets 0 and one warning.
TEST(LowLatencyInputStreamTest, ChannelMaskOfTheLayout) {
  ScopedEndpoints endpoints("");
  for (const auto& [layout, mask, warnings] :
       {std::tuple{ChannelLayout::kMono, 4u, 0u}, std::tuple{ChannelLayout::kStereo, 3u, 0u},
        std::tuple{ChannelLayout::kSurround, 0u, 1u}}) {
    // Has to exist before the stream, as the warning comes from the stream's constructor.
    LogLines lines;
    LowLatencyInputStream stream(Params(layout, 48000, 480), "default", {});
    EXPECT_EQ(stream.wanted_format().channel_mask, mask);
    EXPECT_EQ(lines.count(), warnings);
  }
}

// --- Capture ---

class Sink : public LowLatencyInputStream::InputCallback {
 public:
  // Keeps just channel 0, which is enough for the mono streams whose samples are compared. There
  // is no lock: the tests that read these lists call CaptureAvailablePackets on their own thread.
  void ReceiveCapturedAudio(const AudioSampleBus& block, int64_t capture_time_us, double volume,
                            const AudioGlitchSummary& glitches) override {
    times.push_back(capture_time_us);
    // The parameter hides the member of the same name, hence the explicit this.
    this->glitches.push_back(glitches);
    for (int f = 0; f < block.frames(); ++f) samples.push_back(block.channel(0)[f]);
  }
  std::vector<int64_t> times;
  std::vector<AudioGlitchSummary> glitches;
  std::vector<float> samples;
};

// A packet of 480 frames, or 10 ms at 48 kHz. The engine counts time in units of 100 ns, so
// microseconds are multiplied by 10.
AudioStreamClient::CapturePacket Packet(uint64_t position, int64_t counter_us, uint32_t flags = 0) {
  AudioStreamClient::CapturePacket packet;
  packet.frames = 480;
  packet.device_position = position;
  packet.counter_position = static_cast<uint64_t>(counter_us) * 10;
  packet.flags = flags;
  return packet;
}

class CaptureTest : public ::testing::Test {
 protected:
  // Endpoints come first, since the stream looks its device up in them. The method has to follow a
  // TearDown if called again: the new ScopedEndpoints would be installed first, and deleting the
  // old one would then clear it.
  void Open(const std::string& extra = "", const std::string& mix = kMonoMix) {
    endpoints_ = std::make_unique<ScopedEndpoints>(CaptureEndpoint(extra, mix));
    stream_ = std::make_unique<LowLatencyInputStream>(Params(ChannelLayout::kMono, 48000, 480), "default",
                                                      AudioStreamLogCallback(),
                                                      [this](const AudioSampleBus&) { ++observed_; });
    // The clock is read at every use, so a test can set now_us_ at any time and get exact capture
    // times.
    stream_->SetTickClockForTesting([this] { return now_us_; });
    ASSERT_EQ(stream_->Open(), InputOpenOutcome::kSuccess);
  }
  void Queue(AudioStreamClient::CapturePacket packet) {
    // Puts the packet straight into the engine's queue under the id the stream resolved, with
    // positions and flags of the test's choice.
    AudioEndpoints::Get()->QueueCapturePacket(stream_->endpoint_id(), std::move(packet));
  }
  // The stream goes first, while the endpoints it was opened on still exist. A second call finds
  // both pointers empty and does nothing.
  void TearDown() override {
    stream_.reset();
    endpoints_.reset();
  }

  // Later than the first packets' counter time of 10000 but far less than half a second away, so
  // the counter is believed.
  int64_t now_us_ = 20000;
  int observed_ = 0;
  Sink sink_;
  std::unique_ptr<ScopedEndpoints> endpoints_;
  std::unique_ptr<LowLatencyInputStream> stream_;
};

TEST_F(CaptureTest, PositionGapIsOneGlitchDeliveredWithTheNextBlock) {
  Open();
  stream_->StartWithoutThreadForTesting(&sink_);
  // The third packet should start at 960 but starts at 1440, so 480 frames are missing, which is
  // 10000 microseconds. The counter times move in step with the positions.
  for (uint64_t position : {0u, 480u, 1440u}) Queue(Packet(position, 10000 + position * 1000 / 48));
  stream_->CaptureAvailablePackets();
  ASSERT_EQ(sink_.glitches.size(), 3u);
  EXPECT_EQ(sink_.glitches[0], AudioGlitchSummary{});
  EXPECT_EQ(sink_.glitches[1], AudioGlitchSummary{});
  EXPECT_EQ(sink_.glitches[2], (AudioGlitchSummary{10000, 1}));
  EXPECT_EQ(stream_->glitch_counters().glitches(), 1u);
  // Three packets came but two are counted, because the first has no earlier position to compare
  // with.
  EXPECT_EQ(stream_->glitch_counters().packets(), 2u);
}

TEST_F(CaptureTest, CaptureTimesIncreaseStrictly) {
  Open();
  stream_->StartWithoutThreadForTesting(&sink_);
  Queue(Packet(480, 10000));
  // This time lies before that of the previous packet, so the block gets 10001, one more than the
  // last one delivered. A step back of this size does not make the counter unreliable.
  Queue(Packet(960, 9000));
  stream_->CaptureAvailablePackets();
  EXPECT_EQ(sink_.times, (std::vector<int64_t>{10000, 10001}));
  EXPECT_EQ(stream_->unreliable_counter(), false);
}

TEST_F(CaptureTest, FarCounterTimesSwitchToCurrentTime) {
  // Half a second is the limit and still accepted; one microsecond more makes the stream use the
  // current time instead.
  for (const auto& [skew, unreliable] : {std::pair{500000, false}, std::pair{500001, true}}) {
    SCOPED_TRACE(skew);
    // The sink belongs to the fixture, so the blocks of the first round have to be cleared by
    // hand.
    sink_ = Sink();
    now_us_ = 1000000;
    Open();
    stream_->StartWithoutThreadForTesting(&sink_);
    Queue(Packet(0, now_us_ - skew));
    Queue(Packet(480, now_us_ - 5000));  // close to now, but the decision holds
    stream_->CaptureAvailablePackets();
    EXPECT_EQ(stream_->unreliable_counter(), unreliable);
    ASSERT_EQ(sink_.times.size(), 2u);
    EXPECT_EQ(sink_.times[0], unreliable ? now_us_ : now_us_ - skew);
    // The clock stands still between the two packets, so the second block gets now plus 1 to stay
    // strictly later.
    EXPECT_EQ(sink_.times[1], unreliable ? now_us_ + 1 : now_us_ - 5000);
    // Needed in each round, because opening again while the old endpoints exist would leave the
    // process without any.
    TearDown();
  }
}

TEST_F(CaptureTest, SilentPacketsQueueSilenceAndSkipTheObserver) {
  Open();
  stream_->StartWithoutThreadForTesting(&sink_);
  AudioStreamClient::CapturePacket loud = Packet(0, 10000);
  // 480 mono frames of 16 bits are 960 bytes.
  loud.data.assign(960, 0x40);
  Queue(loud);
  AudioStreamClient::CapturePacket silent = Packet(480, 20000, platform::kAudioBufferSilent);
  // The bytes are filled on purpose: the silent flag must win over them.
  silent.data.assign(960, 0x40);
  Queue(silent);
  stream_->CaptureAvailablePackets();
  // The observer saw just the loud packet, but the sink got 960 samples. Silence is still
  // delivered so that the timeline has no hole; sample 480 is the first of the silent packet.
  EXPECT_EQ(observed_, 1);
  ASSERT_EQ(sink_.samples.size(), 960u);
  EXPECT_NE(sink_.samples[0], 0.0f);
  EXPECT_EQ(sink_.samples[480], 0.0f);
}

TEST_F(CaptureTest, FlaggedPacketsAreCounted) {
  Open();
  stream_->StartWithoutThreadForTesting(&sink_);
  // One packet with two flags raises both counters by one.
  Queue(Packet(480, 10000, platform::kAudioBufferDiscontinuity | platform::kAudioBufferTimestampError));
  Queue(Packet(960, 20000));
  stream_->CaptureAvailablePackets();
  EXPECT_EQ(stream_->discontinuities(), 1u);
  EXPECT_EQ(stream_->timestamp_errors(), 1u);
  // A timestamp error gives time 0, then the next strictly later time.
  EXPECT_EQ(sink_.times, (std::vector<int64_t>{1, 20000}));
}

// 441 frames at 44.1 kHz last as long as 480 at 48 kHz, but the converter gives nothing out until
// more input has arrived. The second packet releases one full block.
TEST_F(CaptureTest, ConverterHoldsBackALoneBlock) {
  Open(R"("closestMatch": {"sampleRate": 44100, "channels": 1, "bits": 16},)", kStereoFloatMix);
  ASSERT_TRUE(stream_->has_converter());
  stream_->StartWithoutThreadForTesting(&sink_);
  AudioStreamClient::CapturePacket packet = Packet(0, 10000);
  packet.frames = 441;
  Queue(packet);
  stream_->CaptureAvailablePackets();
  EXPECT_TRUE(sink_.times.empty());
  // Moves on by the frames already queued; leaving it at 0 would make the positions of the two
  // packets overlap.
  packet.device_position = 441;
  Queue(packet);
  stream_->CaptureAvailablePackets();
  ASSERT_EQ(sink_.times.size(), 1u);
  EXPECT_EQ(sink_.samples.size(), 480u);
}

TEST_F(CaptureTest, StartStopAndVolume) {
  Open();
  EXPECT_EQ(stream_->GetVolume(), 1.0);
  // Set before the start, because starting at zero volume is what the stream remembers.
  stream_->SetVolume(0.0);
  stream_->Start(&sink_);
  EXPECT_TRUE(stream_->started());
  EXPECT_TRUE(stream_->started_at_zero_volume());
  stream_->Start(&sink_);  // a second start changes nothing
  stream_->SetVolume(0.25);
  EXPECT_EQ(stream_->GetVolume(), 0.25);
  EXPECT_FALSE(stream_->IsMuted());
  // The capture thread delivers what the engine makes.
  AudioEndpoints::Get()->Advance("mic", 480, 100000);
  stream_->Stop();
  EXPECT_FALSE(stream_->started());
  // A stopped stream stays open and can be started again without another Open.
  stream_->Start(&sink_);
  EXPECT_TRUE(stream_->started());
  stream_->Stop();

  // A stream that was never opened has no endpoint to ask: its volume reads 0, it is not muted,
  // and Start leaves it stopped.
  LowLatencyInputStream closed(Params(ChannelLayout::kMono, 48000, 480), "default", {});
  EXPECT_EQ(closed.GetVolume(), 0.0);
  EXPECT_FALSE(closed.IsMuted());
  closed.Start(&sink_);
  EXPECT_FALSE(closed.started());
}

TEST_F(CaptureTest, FailedStartLeavesNoThread) {
  // The failure is used up by the first start, so the second one reaches a working engine.
  Open(R"("failures": {"start": {"status": "failed", "times": 1}},)");
  stream_->Start(&sink_);
  EXPECT_FALSE(stream_->started());
  // The thread of the failed start was joined: this start makes a new one without trouble.
  stream_->Start(&sink_);
  EXPECT_TRUE(stream_->started());
  stream_->Stop();
}

class SignallingSink : public LowLatencyInputStream::InputCallback {
 public:
  void ReceiveCapturedAudio(const AudioSampleBus& block, int64_t, double, const AudioGlitchSummary&) override {
    // Stored before the signal, so that a test that has been woken finds the size already there.
    frames = block.frames();
    delivered.Signal();
  }
  int frames = 0;
  base::WaitableEvent delivered;
};

TEST(LowLatencyInputStreamTest, EndpointOnItsOwnClockFeedsTheCaptureThread) {
  // Without the manual clock entry the endpoint moves on its own, so the test covers the real path
  // from the engine's event to the capture thread.
  ScopedEndpoints endpoints(R"({"endpoints": [{"id": "mic", "flow": "capture",
      "mixFormat": {"sampleRate": 48000, "channels": 1, "bits": 16}}]})");
  LowLatencyInputStream stream(Params(ChannelLayout::kMono, 48000, 480), "default", {});
  ASSERT_EQ(stream.Open(), InputOpenOutcome::kSuccess);
  SignallingSink sink;
  stream.Start(&sink);
  ASSERT_TRUE(stream.started());
  // Waits without a time limit: if no block arrives, the test hangs instead of failing.
  sink.delivered.Wait();
  // The sink was declared after the stream and is destroyed before it, so the capture thread has
  // to be stopped by hand first.
  stream.Stop();
  EXPECT_EQ(sink.frames, 480);
}

// The stream mutes the speakers at the start and notes whether it was the one to do so. With
// speakers muted beforehand, muted_by_stream() is false and Stop leaves them muted; otherwise it
// unmutes them.
TEST(LowLatencyInputStreamTest, MuteWhileCapturingRestoresOnlyItsOwnMute) {
  for (bool muted_before : {false, true}) {
    SCOPED_TRACE(muted_before);
    ScopedEndpoints endpoints(std::string(R"({"endpoints": [{"id": "spk", "flow": "render", "clock": "manual",
        "muted": )") + (muted_before ? "true" : "false") + "}]}");
    LowLatencyInputStream stream(Params(ChannelLayout::kStereo, 48000, 480), kMuteWhileCapturingDeviceId, {});
    ASSERT_EQ(stream.Open(), InputOpenOutcome::kSuccess);
    Sink sink;
    stream.StartWithoutThreadForTesting(&sink);
    bool muted = false;
    AudioEndpoints::Get()->GetEndpointMute("spk", &muted);
    EXPECT_TRUE(muted);
    EXPECT_EQ(stream.muted_by_stream(), !muted_before);
    stream.Stop();
    AudioEndpoints::Get()->GetEndpointMute("spk", &muted);
    EXPECT_EQ(muted, muted_before);
  }
}

TEST(LowLatencyInputStreamTest, CapturedWavReachesTheSinkSampleForSample) {
  // Provides just a directory for the WAV file. It has to outlive the second object, which takes
  // over as the endpoints of the process.
  ScopedEndpoints endpoints("");
  const std::string wav = endpoints.Path("capture.wav");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 "
                         "-ac 1 -c:a pcm_s16le '" + wav + "'").c_str()),
            0);
  // Decodes the same file to raw samples for comparison: 0.1 s at 48 kHz is 4800 samples of two
  // bytes, 9600 in all.
  const std::string raw = testing::Capture("ffmpeg -nostdin -v error -i '" + wav + "' -f s16le -");
  ASSERT_EQ(raw.size(), 9600u);
  ScopedEndpoints with_file(R"({"endpoints": [{"id": "mic", "flow": "capture", "clock": "manual",
      "mixFormat": {"sampleRate": 48000, "channels": 1, "bits": 16}, "wav": ")" + wav + R"("}]})");
  LowLatencyInputStream stream(Params(ChannelLayout::kMono, 48000, 480), "default", {});
  ASSERT_EQ(stream.Open(), InputOpenOutcome::kSuccess);
  Sink sink;
  stream.StartWithoutThreadForTesting(&sink);
  // Ten steps of 480 frames, each 100000 units or 10 ms long, cover the file. The packet is
  // fetched after every step on this thread, so nothing depends on timing.
  for (int i = 0; i < 10; ++i) {
    AudioEndpoints::Get()->Advance("mic", 480, 100000);
    stream.CaptureAvailablePackets();
  }
  ASSERT_EQ(sink.samples.size(), 4800u);
  for (size_t i = 0; i < 4800; ++i) {
    int16_t expected;
    // Copied byte by byte, since the text buffer is not an array of 16-bit values.
    std::memcpy(&expected, raw.data() + 2 * i, 2);
    // Exact equality holds because dividing a 16-bit value by 32768, a power of two, loses nothing
    // in a float.
    ASSERT_EQ(sink.samples[i], expected / 32768.0f) << i;
  }
  stream.Stop();
}

// --- Output stream ---

class Source : public LowLatencyOutputStream::Source {
 public:
  // Works in two ways. With samples set, it plays them as interleaved data and then zeros, always
  // reporting a full packet. Without them it writes ones everywhere and returns the number in
  // fill, so a test can claim any amount.
  int ProvideRenderAudio(int64_t delay_us, int64_t, const AudioGlitchSummary& glitches,
                         AudioSampleBus* dest) override {
    delays.push_back(delay_us);
    this->glitches.push_back(glitches);
    int filled = dest->frames();
    if (!samples.empty()) {
      const int channels = dest->channels();
      for (int f = 0; f < dest->frames(); ++f)
        for (int c = 0; c < channels; ++c)
          dest->channel(c)[f] = next < samples.size() ? samples[next + static_cast<size_t>(f * channels + c)] : 0.0f;
      next += static_cast<size_t>(dest->frames() * channels);
    } else {
      // All frames get ones whatever fill says, so silence found later must have been put there by
      // the stream.
      for (int c = 0; c < dest->channels(); ++c) std::fill_n(dest->channel(c), dest->frames(), 1.0f);
      filled = fill;
    }
    // Comes after the data is written, so a woken test knows that this packet has been produced.
    provided.Signal();
    return filled;
  }
  void ReportRenderError(int32_t type) override { errors.push_back(type); }

  int fill = 480;
  std::vector<float> samples;
  size_t next = 0;
  std::vector<int64_t> delays;
  std::vector<AudioGlitchSummary> glitches;
  std::vector<int32_t> errors;
  // Each wait uses up the signal, which lets a test wait for one packet after another. Signals
  // that come without a wait between them merge into one.
  base::WaitableEvent provided{base::WaitableEvent::ResetPolicy::AUTOMATIC};
};

// Like CaptureEndpoint, extra has to end with a comma. The mix format is already given, so a test
// that needs another one writes its own JSON.
std::string RenderEndpoint(const std::string& extra) {
  return R"({"endpoints": [{"id": "spk", "flow": "render", "clock": "manual", "default": ["console"],
      "mixFormat": {"sampleRate": 48000, "channels": 2}, )" + extra + R"( "name": "Speakers"}]})";
}

TEST(LowLatencyOutputStreamTest, RendersWholePacketsThatFit) {
  ScopedEndpoints endpoints(RenderEndpoint(R"("bufferFrames": 1056,)"));
  LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
  ASSERT_TRUE(stream.Open());
  EXPECT_EQ(stream.endpoint_buffer_frames(), 1056u);
  Source source;
  ASSERT_TRUE(stream.StartWithoutThreadForTesting(&source));
  // The start filled all 1056 frames, so playing 576 leaves 480 queued and 576 free: one packet of
  // 480 fits, a second does not.
  AudioEndpoints::Get()->Advance("spk", 576, 120000);  // padding 480
  EXPECT_TRUE(stream.RenderAudioFromSource(48000));
  EXPECT_EQ(source.delays.size(), 1u);
  // The first packet has no earlier position: 1056 written, 576 played.
  EXPECT_EQ(source.delays[0], 10000);
  // The packet brought the queue to 960 frames. After 360 more it is 600, and the 456 free frames
  // are too few, so the source is not asked; this is still a success.
  AudioEndpoints::Get()->Advance("spk", 360, 75000);  // padding 600
  EXPECT_TRUE(stream.RenderAudioFromSource(48000));
  EXPECT_EQ(source.delays.size(), 1u);
}

TEST(LowLatencyOutputStreamTest, CounterGapsBeyondHalfAPacketAreGlitches) {
  ScopedEndpoints endpoints(RenderEndpoint(R"("bufferFrames": 960,)"));
  LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
  ASSERT_TRUE(stream.Open());
  Source source;
  ASSERT_TRUE(stream.StartWithoutThreadForTesting(&source));
  // Each step plays the same 480 frames but takes 10, 15 and 16 ms by the counter.
  for (int64_t elapsed : {100000, 150000, 160000}) {
    AudioEndpoints::Get()->Advance("spk", 480, elapsed);
    EXPECT_TRUE(stream.RenderAudioFromSource(48000));
  }
  ASSERT_EQ(source.glitches.size(), 3u);
  EXPECT_EQ(source.glitches[0], AudioGlitchSummary{});
  EXPECT_EQ(source.glitches[1], AudioGlitchSummary{});  // 15 ms against 10 ms
  // 16 ms against 10 ms is 6 ms too long, which is beyond half a packet of 5 ms; the 15 ms before
  // it was exactly at the limit.
  EXPECT_EQ(source.glitches[2], (AudioGlitchSummary{6000, 1}));
  EXPECT_EQ(stream.glitch_counters().glitches(), 1u);
}

TEST(LowLatencyOutputStreamTest, PartialPacketsAreSilentAndOverfullOnesClamped) {
  ScopedEndpoints endpoints("");
  const std::string wav = endpoints.Path("out.wav");
  // The buffer holds a single packet, so each step writes the packet rendered just before it to
  // the WAV file.
  ScopedEndpoints with_file(RenderEndpoint(R"("bufferFrames": 480, "wav": ")" + wav + R"(",)"));
  LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
  ASSERT_TRUE(stream.Open());
  stream.SetVolume(0.5);
  Source source;
  ASSERT_TRUE(stream.StartWithoutThreadForTesting(&source));
  // These stand for too few frames, far too many, a negative count and exactly one packet.
  for (int fill : {100, 100000, -5, 480}) {
    source.fill = fill;
    AudioEndpoints::Get()->Advance("spk", 480, 100000);
    EXPECT_TRUE(stream.RenderAudioFromSource(48000));
  }
  // Plays the last rendered packet; without this step the file would hold four packets instead of
  // five.
  AudioEndpoints::Get()->Advance("spk", 480, 100000);
  std::vector<float> samples;
  int channels = 0, rate = 0;
  ASSERT_TRUE(platform::ReadWavFile(wav, &samples, &channels, &rate));
  ASSERT_EQ(samples.size(), 5u * 960);
  // Full packets hold ones scaled by the volume of 0.5. The count of 100000 is treated as 480 and
  // played, while 100 and -5 give silence.
  const float expected[] = {0.0f, 0.0f, 0.5f, 0.0f, 0.5f};  // start silence, 100, clamped, -5, 480
  // Index 7 is the second channel of frame 3, well within the 100 frames the source claimed, so a
  // zero there shows that the whole packet was silenced and not just its end.
  for (int packet = 0; packet < 5; ++packet)
    EXPECT_EQ(samples[static_cast<size_t>(packet) * 960 + 7], expected[packet]) << packet;
}

TEST(LowLatencyOutputStreamTest, OpenFailures) {
  {
    ScopedEndpoints endpoints(RenderEndpoint(
        R"("exclusiveBufferFrames": 448, "formats": [{"sampleRate": 48000, "channels": 2, "bits": 32}],)"));
    base::CommandLine::ForCurrentProcess()->AppendSwitch(kExclusiveRenderModeSwitch);
    // The constructor reads the switch, so it can be removed before Open without changing the
    // mode.
    LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
    base::CommandLine::ForCurrentProcess()->RemoveSwitch(kExclusiveRenderModeSwitch);
    EXPECT_EQ(stream.share_mode(), platform::AudioShareMode::kExclusive);
    // Fails with an exclusive buffer of 448 frames against packets of 480.
    EXPECT_FALSE(stream.Open());
  }
  for (const char* extra : {R"("failures": {"initialize": "failed"},)", R"("failures": {"devicePeriod": "failed"},)",
                            R"("mixFormat": {"sampleRate": 44100, "channels": 2},)"}) {
    // Written out here instead of using RenderEndpoint, because one row brings its own mix format.
    // That row offers 44100 Hz to a stream that wants 48000 Hz.
    ScopedEndpoints endpoints(R"({"endpoints": [{"id": "spk", "flow": "render", )" + std::string(extra) +
                              R"( "clock": "manual"}]})");
    LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
    EXPECT_FALSE(stream.Open()) << extra;
    // A failed opening must not leave the stream looking open.
    EXPECT_FALSE(stream.opened());
  }
  ScopedEndpoints none("");
  LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
  EXPECT_FALSE(stream.Open());
}

TEST(LowLatencyOutputStreamTest, DevicePeriodOfPartPacketsIsLoggedAndOpens) {
  ScopedEndpoints endpoints(R"({"endpoints": [{"id": "spk", "mixFormat": {"sampleRate": 44100, "channels": 2}}]})");
  // The device period is 10 ms, or 441 frames at 44100 Hz. Packets of 441 divide it evenly;
  // packets of 440 do not, which costs a log line but does not stop the opening.
  for (const auto& [frames, warned] : {std::pair{441, false}, std::pair{440, true}}) {
    std::vector<std::string> log;
    LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 44100, frames), AudioRole::kConsole,
                                  [&log](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(stream.Open());
    const bool logged = std::any_of(log.begin(), log.end(), [](const std::string& line) {
      return line.find("not a whole number of packets") != std::string::npos;
    });
    // The list belongs to this round alone, so a warning from one packet size cannot be counted
    // for the other.
    EXPECT_EQ(logged, warned) << frames;
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) {
                return line.find("frames per device period=441") != std::string::npos;
              }),
              1);
  }
}

TEST(LowLatencyOutputStreamTest, StartErrorsReachTheSource) {
  ScopedEndpoints endpoints(RenderEndpoint(R"("failures": {"start": {"status": "failed", "times": 1}},)"));
  LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
  ASSERT_TRUE(stream.Open());
  Source source;
  stream.Start(&source);
  // A start that fails in the engine is reported as type 0.
  EXPECT_EQ(source.errors, std::vector<int32_t>{0});
  stream.Start(&source);  // the render thread of the failed start is gone
  stream.Stop();
  // A pending device change makes the next start report type 1. The list keeps both values, so it
  // also shows that the start between them raised no error.
  stream.SetDeviceChangePending();
  stream.Start(&source);
  EXPECT_EQ(source.errors, (std::vector<int32_t>{0, 1}));
}

TEST(LowLatencyOutputStreamTest, EndpointOnItsOwnClockPullsPackets) {
  ScopedEndpoints endpoints(R"({"endpoints": [{"id": "spk", "mixFormat": {"sampleRate": 48000, "channels": 2}}]})");
  LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
  ASSERT_TRUE(stream.Open());
  Source source;
  stream.Start(&source);
  // Each wait uses up one signal, so passing three of them means that the source was asked at
  // least three times.
  for (int i = 0; i < 3; ++i) source.provided.Wait();
  // The source is destroyed before the stream, so the render thread has to stop asking it before
  // the test ends.
  stream.Stop();
  EXPECT_TRUE(source.errors.empty());
}

TEST(LowLatencyOutputStreamTest, SinePlaysIntoTheEndpointWav) {
  ScopedEndpoints endpoints("");
  const std::string raw = testing::Capture(
      "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 -f f32le -");
  // One second of 48000 frames, two channels, four bytes per sample.
  ASSERT_EQ(raw.size(), 48000u * 2 * 4);
  const std::string wav = endpoints.Path("played.wav");
  // The buffer holds two packets, so 960 frames of silence are played before the first sample of
  // the sine.
  ScopedEndpoints with_file(RenderEndpoint(R"("bufferFrames": 960, "wav": ")" + wav + R"(",)"));
  LowLatencyOutputStream stream("", Params(ChannelLayout::kStereo, 48000, 480), AudioRole::kConsole, {});
  ASSERT_TRUE(stream.Open());
  stream.SetVolume(0.5);
  Source source;
  // 96000 values are 100 packets of 960, so the source runs out exactly at a packet's end.
  source.samples.resize(96000);
  std::memcpy(source.samples.data(), raw.data(), raw.size());
  stream.Start(&source);
  // Each step plays one packet; the render thread refills it before the next.
  for (int i = 0; i < 102; ++i) {
    AudioEndpoints::Get()->Advance("spk", 480, 100000);
    // Keeps the steps in turn: the next packet must not be played before the render thread has
    // filled the room left by this one.
    source.provided.Wait();
  }
  stream.Stop();
  const std::string probe = testing::Capture("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 '" +
                                             wav + "'");
  EXPECT_EQ(probe, "48000,2\n");
  const std::string played = testing::Capture("ffmpeg -nostdin -v error -i '" + wav + "' -f f32le -");
  // 102 steps of 480 frames are 48960: the 960 silent ones and all 48000 of the sine, at 8 bytes
  // each. The two packets of zeros rendered last are never played.
  ASSERT_EQ(played.size(), (960u + 48000u) * 8);
  for (size_t i = 0; i < 96000; ++i) {
    float got, want;
    // Skips the silence at the start, 960 frames of 8 bytes, before comparing sample by sample.
    std::memcpy(&got, played.data() + 960 * 8 + i * 4, 4);
    std::memcpy(&want, raw.data() + i * 4, 4);
    // Halving a float of this size is exact, so the samples can be compared for equality after the
    // trip through the file.
    ASSERT_EQ(got, want * 0.5f) << i;
  }
  EXPECT_TRUE(source.errors.empty());
}

}  // namespace
}  // namespace media

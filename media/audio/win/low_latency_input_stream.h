// An event-driven capture stream on one endpoint in shared mode (or loopback capture of the
// default render endpoint, woken by a second client on it). Opening chooses the endpoint,
// activates the client, negotiates the format (adopting the engine's closest match behind a
// converter when it is usable) and initialises the engine; starting runs a capture thread that
// drains every packet at each wake-up, timestamps it, detects glitches from device-position gaps
// and hands fixed-size blocks to the input callback.
#ifndef BRONTILE_MEDIA_AUDIO_WIN_LOW_LATENCY_INPUT_STREAM_H_
#define BRONTILE_MEDIA_AUDIO_WIN_LOW_LATENCY_INPUT_STREAM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/decoded_audio_containers.h"
#include "media/audio/win/core_audio_util.h"
#include "media/audio/win/low_latency_output_stream.h"
#include "media/audio/win/stream_glitch_counters.h"
#include "platform/audio/platform_audio.h"

namespace media {

// How opening went (histogram value and log line).
enum class InputOpenResult : uint32_t {
  kOk = 0,
  kCreateEnumeratorFailed = 1,
  kNoEndpoint = 2,
  kGetStateFailed = 3,
  kNotActive = 4,
  kActivateFailed = 5,
  kFormatNotSupported = 6,
  kInitializeFailed = 7,
  kGetBufferSizeFailed = 8,
  kLoopbackActivateFailed = 9,
  kLoopbackInitializeFailed = 10,
  kSetEventHandleFailed = 11,
  kNoCaptureClient = 12,
  kNoSessionVolume = 13,
  kOkWithConverter = 14,
};

// What opening returns.
enum class InputOpenOutcome : int32_t {
  kSuccess = 0,
  kAlreadyOpen = 1,
  kFailed = 2,
  kFailedAccessDenied = 3,
  kFailedDeviceInUse = 4,
};

// The capture id whose stream mutes the system output while it captures.
inline constexpr const char* kMuteWhileCapturingDeviceId = kLoopbackMutedAudioDeviceId;

inline constexpr char kInputOpenResultHistogram[] = "Media.Audio.Capture.OpenResult";
inline constexpr char kInputFormatFailureHistogram[] = "Media.Audio.Capture.FormatFailure";
inline constexpr char kInputInitializeErrorHistogram[] = "Media.Audio.Capture.InitializeError";
inline constexpr char kInputStartedAtZeroVolumeHistogram[] = "Media.Audio.Capture.StartedAtZeroVolume";
inline constexpr char kInputUnreliableCounterHistogram[] = "Media.Audio.Capture.UnreliableCounter";
inline constexpr char kInputCounterSkewHistogram[] = "Media.Audio.Capture.CounterSkew";

// The start of a capture endpoint's device-interface path; the endpoint id follows it.
inline constexpr char kCaptureInterfacePathPrefix[] = "\\\\?\\SWD#MMDEVAPI#";
// What the platform's media devices give as the selector of audio capture devices: the braced
// interface class of the capture endpoints is the part the path takes.
inline constexpr char kAudioCaptureSelector[] =
    "System.Devices.InterfaceClassGuid:=\"{2eef81be-33fa-4800-9670-1cd474972c3f}\" AND "
    "System.Devices.InterfaceEnabled:=System.StructuredQueryType.Boolean#True";

// The prefix, the endpoint id, "#" and the selector's part from its first "{" to the first "}"
// after it; empty when the selector has no such part.
std::string CaptureDeviceInterfacePath(std::string_view endpoint_id, std::string_view selector);

// The effects of the capture endpoint at `path` in the default and then the raw processing mode,
// appended to the two lists (a mode without effects adds 0). Every failing platform step (the
// effects statics on the list, "effectsManager" and "effectsList" on the endpoint) is logged and
// ends the query; what was appended stays.
void QueryCaptureEffects(std::string_view path, std::vector<int32_t>* default_effects,
                         std::vector<int32_t>* raw_effects, const std::function<void(const std::string&)>& log);

// Converts blocks of the engine's format (channels and rate) into blocks of the user's.
class CaptureFormatConverter {
 public:
  CaptureFormatConverter(int in_channels, int in_rate, int out_channels, int out_rate, int out_frames);
  // Fills `out` (out channels x out frames), pulling blocks from `fifo` as needed; what the FIFO
  // cannot give yet is silence.
  void Convert(BlockedAudioFifo& fifo, AudioSampleBus& out);
  // A block is held back until the next one is there (the resampler looks one frame ahead).
  bool holds_back() const { return in_rate_ != out_rate_; }

 private:
  int in_channels_;
  int in_rate_;
  int out_channels_;
  int out_rate_;
  double step_;
  double position_ = 0.0;
  std::vector<std::vector<float>> pending_;  // per out channel, mapped input
};

class LowLatencyInputStream {
 public:
  class InputCallback {
   public:
    virtual ~InputCallback() = default;
    virtual void ReceiveCapturedAudio(const AudioSampleBus& block, int64_t capture_time_us, double volume,
                                      const AudioGlitchSummary& glitches) = 0;
  };
  // The tick clock, in microseconds; the counter positions of packets are on its scale x 10.
  using TickClock = std::function<int64_t()>;

  LowLatencyInputStream(const AudioStreamParameters& params, std::string device_id,
                        AudioStreamLogCallback log_callback, AudioStreamObserver observer = {});
  ~LowLatencyInputStream();
  LowLatencyInputStream(const LowLatencyInputStream&) = delete;
  LowLatencyInputStream& operator=(const LowLatencyInputStream&) = delete;

  InputOpenOutcome Open();
  void Start(InputCallback* callback);
  void Stop();
  void SetVolume(double volume);
  double GetVolume();
  bool IsMuted();

  // The capture thread's work for one samples-ready signal.
  void CaptureAvailablePackets();

  InputOpenResult open_result() const { return open_result_; }
  bool opened() const { return opened_; }
  bool started() const { return started_; }
  bool muted_by_stream() const { return muted_by_stream_; }
  bool started_at_zero_volume() const { return started_at_zero_volume_; }
  bool has_converter() const { return converter_ != nullptr; }
  bool has_loopback_client() const { return loopback_client_ != nullptr; }
  const platform::AudioWaveFormat& wanted_format() const { return wanted_format_; }
  const platform::AudioWaveFormat& plain_format() const { return plain_format_; }
  uint64_t packet_size_frames() const { return packet_size_frames_; }
  uint32_t endpoint_buffer_frames() const { return endpoint_buffer_frames_; }
  const std::string& endpoint_id() const { return endpoint_id_; }
  const std::vector<int32_t>& default_effects() const { return default_effects_; }
  const std::vector<int32_t>& raw_effects() const { return raw_effects_; }
  const StreamGlitchCounters& glitch_counters() const { return glitch_counters_; }
  std::optional<bool> unreliable_counter() const { return unreliable_counter_; }
  uint64_t timestamp_errors() const { return timestamp_errors_; }
  uint64_t discontinuities() const { return discontinuities_; }
  void set_converter_holds_back(bool hold) { hold_back_ = hold; }
  void SetTickClockForTesting(TickClock clock) { now_ = std::move(clock); }
  // Start without a capture thread: the caller runs CaptureAvailablePackets itself.
  void StartWithoutThreadForTesting(InputCallback* callback);

 private:
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  AudioStatus SelectCaptureDevice();
  void ReportOpenResult(AudioStatus status);
  AudioStatus SetCaptureClientProperties(uint16_t value);
  bool NegotiateCaptureFormat(AudioStatus* status);
  AudioStatus InitializeCaptureClient();
  void SetUpConverter();
  bool StartClients(InputCallback* callback, bool with_thread);
  void RunCaptureThread();
  void StopCaptureThread();

  // Gain control: on while started.
  bool gain_control_running_ = false;
  double max_volume_ = 0.0;
  std::atomic<double> normalized_volume_{0.0};
  StreamGlitchCounters glitch_counters_{StreamDirection::kCapture};
  AudioGlitchSummary pending_glitches_;
  AudioStreamObserver observer_;
  uint64_t discontinuities_ = 0;
  std::thread capture_thread_;
  platform::AudioWaveFormat plain_format_;
  platform::AudioWaveFormat wanted_format_;
  bool opened_ = false;
  bool started_ = false;
  InputOpenResult open_result_ = InputOpenResult::kOk;
  uint64_t frame_size_ = 0;
  uint64_t packet_size_frames_ = 0;
  uint64_t packet_size_bytes_ = 0;
  uint32_t endpoint_buffer_frames_ = 0;
  std::string device_id_;
  std::string endpoint_id_;
  AudioStreamParameters params_;
  InputCallback* callback_ = nullptr;
  std::unique_ptr<platform::AudioStreamClient> client_;
  std::unique_ptr<platform::AudioStreamClient> loopback_client_;
  bool endpoint_volume_ = false;
  bool session_volume_ = false;
  platform::AudioEvent samples_ready_;
  platform::AudioEvent stop_capture_;
  bool muted_by_stream_ = false;
  std::unique_ptr<BlockedAudioFifo> fifo_;
  std::unique_ptr<CaptureFormatConverter> converter_;
  std::unique_ptr<AudioSampleBus> converter_output_;
  bool hold_back_ = false;
  AudioStreamLogCallback log_callback_;
  uint64_t expected_next_position_ = 0;
  uint64_t timestamp_errors_ = 0;
  int64_t start_time_us_ = 0;
  int64_t time_to_first_timestamp_error_us_ = 0;
  int64_t last_capture_time_us_ = 0;
  int64_t longest_interval_us_ = 0;
  int64_t shortest_interval_us_ = std::numeric_limits<int64_t>::max();
  std::optional<bool> unreliable_counter_;
  bool started_at_zero_volume_ = false;
  bool effects_query_ = false;
  std::vector<int32_t> default_effects_;
  std::vector<int32_t> raw_effects_;
  TickClock now_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_WIN_LOW_LATENCY_INPUT_STREAM_H_

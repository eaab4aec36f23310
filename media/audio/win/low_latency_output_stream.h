// An event-driven render stream on one endpoint: a render thread of its own waits for the
// engine's samples-ready event and, for every whole packet the endpoint buffer has room for, asks
// the source for audio, writes it scaled by the volume as interleaved 32-bit float samples and
// tells the source the delay to the speaker and the glitches found from the device clock.
// Shared mode normally; exclusive mode with the `exclusive-render-mode` switch.
#ifndef BRONTILE_MEDIA_AUDIO_WIN_LOW_LATENCY_OUTPUT_STREAM_H_
#define BRONTILE_MEDIA_AUDIO_WIN_LOW_LATENCY_OUTPUT_STREAM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/win/core_audio_util.h"
#include "media/audio/win/stream_glitch_counters.h"
#include "platform/audio/platform_audio.h"

namespace media {

inline constexpr char kExclusiveRenderModeSwitch[] = "exclusive-render-mode";

// Log lines of a stream, prefix included.
using AudioStreamLogCallback = std::function<void(const std::string&)>;
// Every rendered (or captured) block, for whoever watches the streams.
using AudioStreamObserver = std::function<void(const AudioSampleBus&)>;

// Scales `frames` frames of `bus` by `volume` into `out` as interleaved floats; the bus itself is
// scaled too when `scale_bus`.
void InterleaveScaled(AudioSampleBus& bus, int frames, float volume, bool scale_bus, float* out);

class LowLatencyOutputStream {
 public:
  class Source {
   public:
    virtual ~Source() = default;
    // Fills `dest`; returns the frames filled.
    virtual int ProvideRenderAudio(int64_t delay_us, int64_t delay_timestamp_us,
                                   const AudioGlitchSummary& glitches, AudioSampleBus* dest) = 0;
    // 0 generic, 1 device change.
    virtual void ReportRenderError(int32_t error_type) = 0;
  };

  LowLatencyOutputStream(std::string device_id, const AudioStreamParameters& params, AudioRole role,
                         AudioStreamLogCallback log_callback, AudioStreamObserver observer = {});
  ~LowLatencyOutputStream();
  LowLatencyOutputStream(const LowLatencyOutputStream&) = delete;
  LowLatencyOutputStream& operator=(const LowLatencyOutputStream&) = delete;

  bool Open();
  void Start(Source* source);
  void Stop();
  void SetVolume(double volume);
  double GetVolume() const { return volume_.load(std::memory_order_relaxed); }
  // A device change makes the next start report error 1.
  void SetDeviceChangePending() { device_change_pending_ = true; }

  // The render thread's work for one samples-ready signal.
  bool RenderAudioFromSource(uint64_t device_frequency);

  bool opened() const { return opened_; }
  platform::AudioShareMode share_mode() const { return share_mode_; }
  uint32_t endpoint_buffer_frames() const { return endpoint_buffer_frames_; }
  const platform::AudioWaveFormat& format() const { return format_; }
  const StreamGlitchCounters& glitch_counters() const { return glitch_counters_; }
  // Start without a render thread: the caller runs RenderAudioFromSource itself.
  bool StartWithoutThreadForTesting(Source* source);

 private:
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool PrepareStart(Source* source);
  void RunRenderThread();
  void StopRenderThread();
  bool FillWithSilence();

  std::thread::id creation_thread_;
  StreamGlitchCounters glitch_counters_{StreamDirection::kRender};
  AudioStreamObserver observer_;
  std::thread render_thread_;
  bool render_thread_running_ = false;
  platform::AudioWaveFormat format_;
  AudioStreamParameters params_;
  bool opened_ = false;
  std::atomic<float> volume_{1.0f};
  uint64_t packet_size_frames_ = 0;
  uint64_t requested_period_frames_ = 0;
  uint64_t packet_size_bytes_ = 0;
  uint32_t endpoint_buffer_frames_ = 0;
  std::string device_id_;
  AudioRole role_;
  platform::AudioShareMode share_mode_ = platform::AudioShareMode::kShared;
  uint64_t written_frames_ = 0;
  uint64_t last_position_ = 0;
  uint64_t last_qpc_position_ = 0;
  Source* source_ = nullptr;
  AudioStreamLogCallback log_callback_;
  std::unique_ptr<platform::AudioStreamClient> client_;
  platform::AudioEvent samples_ready_;
  platform::AudioEvent stop_render_;
  std::unique_ptr<AudioSampleBus> bus_;
  bool device_change_pending_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_WIN_LOW_LATENCY_OUTPUT_STREAM_H_

// Plays the decoded audio of one demuxed stream through an audio output sink. It owns the
// decoding stream that delivers decoded buffers, the rate stretcher that queues them and produces
// output at the playback rate, and the playout clock that records what was written to the sink,
// from which media time and wall-clock times are derived.
//
// The renderer lives on its task runner; the sink's render callback runs on the device thread.
// All playback state is guarded by one lock, released around calls into the sinks and the
// decoding stream. Work for the renderer's sequence is posted through weak references.
#ifndef BRONTILE_MEDIA_RENDERERS_AUDIO_RENDERER_H_
#define BRONTILE_MEDIA_RENDERERS_AUDIO_RENDERER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/audio/audio_renderer_sink.h"
#include "media/audio/decoded_audio_containers.h"
#include "media/base/media_log.h"
#include "media/playback/decoding_stream.h"
#include "media/renderers/audio_playout_clock.h"
#include "media/renderers/audio_rate_stretcher.h"
#include "media/renderers/buffering_state.h"
#include "media/renderers/renderer_report_sink.h"

namespace media {

// The renderer's source of "now"; tests drive their own.
class AudioTickClock {
 public:
  virtual ~AudioTickClock() = default;
  virtual base::TimeTicks NowTicks() const = 0;
};
// The process's monotonic clock.
const AudioTickClock& DefaultAudioTickClock();

enum class AudioRendererState : int32_t {
  kUninitialized = 0,
  kInitializing = 1,
  kFlushing = 2,
  kFlushed = 3,
  kPlaying = 4,
};

struct AudioRendererSettings {
  // The sink renders best at the hardware's own parameters (a real device sink).
  bool sink_optimized_for_hardware = false;
  // The decoder's output may change format mid-stream: buffers go through a converter.
  bool expect_config_changes = false;
  // The platform plays streams of 44.1 kHz and more at their own rate.
  bool keep_stream_rate = false;
  // Forces a stereo output layout on the hardware path.
  bool force_stereo = false;
  // While muted, playback goes on through a null sink (it keeps time) and the device sink pauses.
  bool null_sink_for_muted_playback = false;
  // The large starting capacity of encrypted streams, overriding the feature parameter.
  std::optional<MediaTime> large_starting_capacity;
};

// An embedder's listener to the audio a renderer plays (a transcriber of what is heard, say). It
// outlives every renderer it is given to.
class AudioRendererObserver {
 public:
  virtual ~AudioRendererObserver() = default;
  // At each initialisation of a renderer: the observer runs `ready`, from any sequence, once it
  // takes audio. It reaches the renderer on its own sequence, and nothing once the renderer is gone.
  virtual void OnRendererInitializing(base::OnceClosure ready) = 0;
  // Each decoded buffer the renderer keeps for playback, once the observer is ready and the audio
  // was audible or the renderer's playback flag is set. Called on the renderer's sequence with its
  // lock held: the observer keeps the reference and must not call into the renderer from here.
  virtual void OnDecodedAudio(DecodedAudioBufferRef buffer) = 0;
};

class AudioRenderer : public AudioRendererSink::RenderCallback {
 public:
  using CreateDecodersCallback = AudioDecodingStream::Selector::CreateDecodersCallback;
  // Makes a null sink when the device fails.
  using NullSinkFactory = std::function<std::unique_ptr<AudioRendererSink>()>;

  AudioRenderer(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                std::unique_ptr<AudioRendererSink> sink, CreateDecodersCallback create_decoders,
                MediaEventLog* media_log, NullSinkFactory null_sink_factory,
                AudioRendererSettings settings = {},
                const AudioTickClock* tick_clock = &DefaultAudioTickClock(),
                AudioRendererObserver* extra_observer = nullptr);
  ~AudioRenderer() override;
  AudioRenderer(const AudioRenderer&) = delete;
  AudioRenderer& operator=(const AudioRenderer&) = delete;

  // Ends with status 0, 15 (the decoding stream failed) or 6 (invalid output parameters), as a
  // posted task.
  void StartAudioRendererInit(DemuxedStream* stream, DecryptionModuleContext* context,
                              RendererReportSink* client, StatusCallback done);
  void BeginAudioPlayback();
  // Stops output, drops every decoded buffer and resets the decoding stream; `done` runs once
  // the renderer is flushed and may begin playback again.
  void FlushAudioRenderer(base::OnceClosure done);
  void SetAudioMediaTime(MediaTime time);
  void StartAudioClock();
  void StopAudioClock();
  void SetAudioPlaybackRate(double rate);
  void SetAudioVolume(float volume);
  void SetAudioPreservesPitch(bool preserves_pitch);
  void SetAudioLatencyHint(std::optional<MediaTime> hint);
  // The player's say that the extra observer may hear the audio even while it was never audible
  // (a playback the user started, muted).
  void SetAudioPlaybackFlag(bool flag);

  MediaTime CurrentAudioMediaTime();
  // Wall-clock times of `media_timestamps` (or of now when empty); returns whether time moves.
  bool AudioMediaToWallClock(const std::vector<MediaTime>& media_timestamps,
                             std::vector<base::TimeTicks>* wall_clock_times);

  // The sink's render callback (device thread).
  int Render(base::TimeDelta delay, base::TimeTicks delay_timestamp,
             const AudioGlitchSummary& glitch_info, AudioSampleBus* dest) override;
  void OnRenderError() override;

  // The system's power events (from the power monitor, on any thread): while suspending the
  // renderer writes silence and its sink pauses; on resume a playing sink plays again.
  void OnSystemSuspend();
  void OnSystemResume();
  bool is_suspending();
  // The null sink of muted playback, when there is one.
  AudioRendererSink* null_sink() const { return null_sink_.get(); }

  const AudioStreamParameters& output_parameters() const { return output_params_; }
  AudioRendererState state();
  RendererBufferingState buffering_state();
  AudioRendererSink* sink() const { return sink_.get(); }
  MediaTime first_packet_timestamp();

 private:
  void ChooseAudioOutputParameters(DemuxedStream* stream, DecryptionModuleContext* context,
                                   AudioSinkDeviceInfo info);
  void FinishAudioStreamSetup(bool success);
  void CompleteAudioRendererInit(MediaStatus status);
  void ComputeOutputChannelMask();
  void HandleAudioConfigChange(const AudioStreamConfig& config);
  void RequestDecodedAudio(std::unique_lock<std::mutex>& lock);
  void AttemptRead();
  void HandleDecodedAudioRead(DecodeReadResult<AudioStreamKind> result);
  bool HandleDecodedAudio(DecodedAudioBufferRef buffer, std::unique_lock<std::mutex>& lock);
  void ChangeAudioBufferingState(RendererBufferingState state);
  void ReportAudioBufferingState(RendererBufferingState state);
  void HaltAudioOutput(std::unique_lock<std::mutex>& lock);
  void StartRenderingLocked(std::unique_lock<std::mutex>& lock);
  void ReportError(MediaStatus status);
  void ReportEnded();
  void ReportStatistics(const MediaCounterRecord& record);
  bool CanRead() const;
  void OnAudioDecodingStreamReset();
  void OnExtraObserverReady();
  // The sink that plays at the current volume: the null sink while muted, when there is one.
  AudioRendererSink* PlayingSink() const { return volume_ == 0 && null_sink_ ? null_sink_.get() : sink_.get(); }
  void ApplySuspend(bool suspending);
  class PowerListener;

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  MediaEventLog* media_log_;
  std::unique_ptr<AudioRendererSink> sink_;
  std::unique_ptr<AudioRendererSink> null_sink_;
  bool real_sink_start_deferred_ = false;
  NullSinkFactory null_sink_factory_;
  CreateDecodersCallback create_decoders_;
  AudioRendererSettings settings_;
  const AudioTickClock* tick_clock_;
  AudioRendererObserver* extra_observer_;
  std::unique_ptr<AudioDecodingStream> decoding_stream_;
  std::unique_ptr<DecodedAudioReformatter> converter_;
  AudioStreamConfig current_config_;
  AudioStreamParameters output_params_;
  RendererReportSink* client_ = nullptr;
  StatusCallback init_done_;
  base::OnceClosure flush_done_;
  float volume_ = 1.0f;
  bool was_unmuted_ = false;
  bool is_encrypted_ = false;
  bool large_delay_warned_ = false;

  std::mutex lock_;
  // Guarded by lock_.
  double playback_rate_ = 0.0;
  std::unique_ptr<AudioRateStretcher> stretcher_;
  std::optional<MediaTime> latency_hint_;
  bool preserves_pitch_ = true;
  bool playback_flag_ = false;
  bool extra_observer_ready_ = false;
  AudioRendererState state_ = AudioRendererState::kUninitialized;
  RendererBufferingState buffering_state_ = RendererBufferingState::kHaveNothing;
  bool rendering_ = false;
  bool sink_playing_ = false;
  bool pending_read_ = false;
  bool received_end_of_stream_ = false;
  bool rendered_end_of_stream_ = false;
  bool is_suspending_ = false;
  bool is_passthrough_ = false;
  std::unique_ptr<AudioPlayoutClock> clock_;
  MediaTime start_timestamp_ = MediaTime::Zero();
  MediaTime ended_timestamp_ = MediaTime::Infinite();
  base::TimeTicks last_render_time_;
  base::TimeTicks stop_rendering_time_;
  MediaTime first_packet_timestamp_ = MediaTime::NoTime();
  int last_decoded_sample_rate_ = 0;
  ChannelLayout last_decoded_layout_ = ChannelLayout::kNone;
  int last_decoded_channels_ = 0;
  int64_t last_reported_memory_ = 0;

  std::unique_ptr<PowerListener> power_listener_;
  base::WeakReferenceFactory<AudioRenderer> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_AUDIO_RENDERER_H_

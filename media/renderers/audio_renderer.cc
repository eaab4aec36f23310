/*
 * Plays one audio stream: it picks output parameters from the stream and the device, reads decoded
 * buffers on the task runner into the rate stretcher, and lets the sink pull frames through
 * Render. A read's reply requests the next one until the queue is full; Render posts a new attempt
 * once it has drained some. State, stretcher, clock and buffering state are shared between the two
 * sides under lock_, which is dropped around sink and decoder calls, while client reports are
 * posted. Initialisation must finish before BeginAudioPlayback, and a flush is accepted just while
 * playing.
 */
#include "media/renderers/audio_renderer.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "platform/desktop/power_monitor.h"
#include "media/audio/audio_discard.h"
#include "media/audio/channel_mixing_matrix.h"
#include "media/base/media_support_provider.h"

namespace media {
namespace {

constexpr char kSinkStatusHistogram[] = "Media.AudioRenderer.SinkStatus";
constexpr int kEffectsBit = 0x80;
constexpr int kNoVideoEffectsBit = 0x100;
constexpr int kPlaybackLatencyTag = 3;
// One second in microseconds. Render warns when the reported delay is above it, then stays quiet
// until a re-initialisation from the flushed state clears large_delay_warned_.
constexpr int64_t kLargeDelayUs = 1000000;

class MonotonicTickClock : public AudioTickClock {
 public:
  base::TimeTicks NowTicks() const override { return base::TimeTicks::Now(); }
};


}  // namespace

// The function-local static is built on first use and lives until the program exits, so renderers
// can share it and keep a plain pointer to it.
const AudioTickClock& DefaultAudioTickClock() {
  static const MonotonicTickClock clock;
  return clock;
}

// Hears the power monitor on its own thread and tells the renderer (which outlives it).
class AudioRenderer::PowerListener final : public platform::PowerObserver {
 public:
  explicit PowerListener(AudioRenderer* renderer) : renderer_(renderer) {}
  void OnSuspend() override { renderer_->OnSystemSuspend(); }
  void OnResume() override { renderer_->OnSystemResume(); }

 private:
  AudioRenderer* renderer_;
};

// The tick clock, media log and extra observer are held as raw pointers, so they must outlive the
// renderer. Initialisation is a separate step; the constructor just stores its arguments and
// arranges to hear suspend and resume.
AudioRenderer::AudioRenderer(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                             std::unique_ptr<AudioRendererSink> sink,
                             CreateDecodersCallback create_decoders, MediaEventLog* media_log,
                             NullSinkFactory null_sink_factory, AudioRendererSettings settings,
                             const AudioTickClock* tick_clock, AudioRendererObserver* extra_observer)
    : task_runner_(std::move(task_runner)),
      media_log_(media_log),
      sink_(std::move(sink)),
      null_sink_factory_(std::move(null_sink_factory)),
      create_decoders_(std::move(create_decoders)),
      settings_(std::move(settings)),
      tick_clock_(tick_clock),
      extra_observer_(extra_observer) {
  // Registered on the renderer's sequence: at once when already there.
  auto listen = [](base::WeakReference<AudioRenderer> self) {
    // When the registration was posted, the renderer may be destroyed before the task runs; the
    // weak reference is then null and no listener is registered.
    if (AudioRenderer* renderer = self.get()) {
      renderer->power_listener_ = std::make_unique<PowerListener>(renderer);
      platform::PowerMonitor::Get().AddObserver(renderer->power_listener_.get());
    }
  };
  if (task_runner_->RunsTasksInCurrentSequence()) {
    listen(weak_factory_.GetWeakReference());
  } else {
    task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(listen, weak_factory_.GetWeakReference()));
  }
}

// Order matters. The power observer goes first so that no suspend notice reaches a dying object,
// then the weak references are cut so that tasks already queued find null. The sinks are stopped
// while the stretcher and clock still exist, because Render uses both.
AudioRenderer::~AudioRenderer() {
  if (power_listener_) platform::PowerMonitor::Get().RemoveObserver(power_listener_.get());
  weak_factory_.InvalidateWeakReferences();
  if (null_sink_) null_sink_->Stop();
  if (sink_) sink_->Stop();
  // The stream answers waiting callers as posted tasks, which the weak references then drop.
  decoding_stream_.reset();
}

// The accessors copy under lock_ because Render, called by the sink, reads state_ and changes
// buffering_state_. The copy may be out of date as soon as it is returned.
AudioRendererState AudioRenderer::state() {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

RendererBufferingState AudioRenderer::buffering_state() {
  std::lock_guard<std::mutex> guard(lock_);
  return buffering_state_;
}

MediaTime AudioRenderer::first_packet_timestamp() {
  std::lock_guard<std::mutex> guard(lock_);
  return first_packet_timestamp_;
}

// Works for a first start and for a restart from the flushed state. In a restart the running sinks
// are stopped first, with lock_ released: Render takes the same non-recursive mutex, so a Stop
// that waited for a running Render would deadlock. The set-up goes on in a posted task, and `done`
// receives the result later.
void AudioRenderer::StartAudioRendererInit(DemuxedStream* stream, DecryptionModuleContext* context,
                                           RendererReportSink* client, StatusCallback done) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (state_ == AudioRendererState::kFlushed) {
      large_delay_warned_ = false;
      lock.unlock();
      sink_->Stop();
      if (null_sink_) null_sink_->Stop();
      lock.lock();
    }
    state_ = AudioRendererState::kInitializing;
  }
  client_ = client;
  init_done_ = std::move(done);
  if (extra_observer_) {
    // The observer's answer is bounced to the task runner. Until OnExtraObserverReady has run
    // there, HandleDecodedAudio forwards no buffers to the observer.
    extra_observer_->OnRendererInitializing(base::BindPostTaskToRunner(
        task_runner_, base::BindOnce(&AudioRenderer::OnExtraObserverReady, weak_factory_.GetWeakReference())));
  }
  AudioSinkDeviceInfo info = sink_->GetOutputDeviceInfo();
  task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ChooseAudioOutputParameters,
                                                weak_factory_.GetWeakReference(), stream, context,
                                                std::move(info)));
}

// Settles what the sink will be opened with, in one of three ways: coded frames handed through,
// the stream's own format, or a format fitted to the device. It then builds the decoding stream
// and the clock, and FinishAudioStreamSetup continues when the decoder answers.
void AudioRenderer::ChooseAudioOutputParameters(DemuxedStream* stream,
                                                DecryptionModuleContext* context,
                                                AudioSinkDeviceInfo info) {
  base::RecordHistogramEnumeration(kSinkStatusHistogram, info.device_status, 6);
  // A working device gets a companion null sink that keeps time during muted playback; one made by
  // an earlier initialisation is reused.
  if (info.device_status == kOutputDeviceStatusOk && settings_.null_sink_for_muted_playback && !null_sink_) {
    null_sink_ = null_sink_factory_();
  }
  if (info.device_status != kOutputDeviceStatusOk) {
    if (media_log_) {
      media_log_->AddMessage(MediaLogLevel::kError,
                             "Output device error " + std::to_string(info.device_status) +
                                 "; audio plays on a null sink");
    }
    // With a failed device the null sink takes the place of sink_ itself, so the rest of the
    // set-up runs unchanged. The parameters are asked for again because the failed device's are of
    // no use, and fitting to the hardware is switched off.
    sink_ = null_sink_factory_();
    info = sink_->GetOutputDeviceInfo();
    settings_.sink_optimized_for_hardware = false;
  }
  current_config_ = stream->GetAudioStreamConfig();
  is_encrypted_ = current_config_.is_encrypted();

  const AudioStreamParameters& hw = info.output_params;
  const bool hw_valid = hw.IsValid();
  const int stream_rate = current_config_.sample_rate();
  // Dividing the rate by 50 gives 20 ms of frames. A 48000 Hz stream on a device with 480-frame
  // buffers gets max(480, 960) = 960; a 44100 Hz stream with 1024-frame buffers gets max(1024,
  // 882) = 1024.
  const int preferred = std::max(hw_valid ? hw.frames_per_buffer : 0, stream_rate / 50);

  // Passthrough: the media client takes the codec as a bitstream and the device takes its format.
  std::optional<AudioStreamFormat> bitstream;
  SampleFormat bitstream_samples = SampleFormat::kUnknown;
  switch (current_config_.codec()) {
    case AudioCodec::kEac3:
      bitstream = AudioStreamFormat::kBitstreamEac3;
      bitstream_samples = SampleFormat::kEac3;
      break;
    case AudioCodec::kAc3:
      bitstream = AudioStreamFormat::kBitstreamAc3;
      bitstream_samples = SampleFormat::kAc3;
      break;
    case AudioCodec::kDts:
      bitstream = AudioStreamFormat::kBitstreamDts;
      bitstream_samples = SampleFormat::kDts;
      break;
    default:
      break;
  }
  MediaSupportProvider* media_client = GetMediaSupportProvider();
  // All conditions must hold: the codec has a bitstream format above, the media client accepts it,
  // and the device reports valid parameters whose capability mask has the bit numbered by that
  // format's enum value. Otherwise the audio is decoded to samples.
  is_passthrough_ = bitstream && media_client && media_client->IsSupportedBitstreamAudioCodec(current_config_.codec()) &&
                    hw_valid && hw.hardware_capabilities &&
                    (hw.hardware_capabilities->bitstream_formats & (1 << static_cast<int32_t>(*bitstream))) != 0;
  // Fitting to the device needs the setting plus one of two reasons: config changes are expected
  // on a real, valid device, or the stream's layout is discrete. In the other cases the output
  // takes the stream's rate and layout.
  const bool hardware_path =
      settings_.sink_optimized_for_hardware &&
      ((settings_.expect_config_changes && hw_valid && hw.format != AudioStreamFormat::kFake) ||
       current_config_.channel_layout() == ChannelLayout::kDiscrete);
  // The decoding policy is given the device's layout by default; just the hardware path below
  // replaces it with the layout actually chosen for output.
  ChannelLayout policy_layout = hw.channel_layout;
  if (is_passthrough_) {
    // The device is handed the coded frames: a buffer holds 4096 frames of the stream's size.
    output_params_ = AudioStreamParameters(*bitstream, current_config_.channel_layout(), stream_rate,
                                           std::max(1, current_config_.bytes_per_frame()) * 4096);
    output_params_.channels = current_config_.channels();
  } else if (!hardware_path) {
    output_params_ = AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm,
                                           current_config_.channel_layout(), stream_rate, preferred);
    output_params_.channels = current_config_.channels();
  } else {
    // A stream rate is kept on request from 44100 Hz up. A 32000 Hz stream takes the device rate
    // even when keep_stream_rate is set.
    const int rate = settings_.keep_stream_rate && stream_rate >= 44100 ? stream_rate : hw.sample_rate;
    ChannelLayout layout = hw.channel_layout;
    if (layout == ChannelLayout::kDiscrete || settings_.force_stereo) layout = ChannelLayout::kStereo;
    int channels = ChannelLayoutChannelCount(layout);
    // No early down-mix: a device layout with fewer channels than the stream is not taken.
    if (channels <= current_config_.channels()) {
      // For a six-channel stream on a stereo device 2 <= 6, so the output keeps the stream's six
      // channels. For a stereo stream on a six-channel device 6 > 2, and the device's layout
      // stays. The same test applies after force_stereo, which therefore widens a mono stream but
      // does not narrow a six-channel one.
      layout = current_config_.channel_layout();
      channels = current_config_.channels();
    }
    // The preferred buffer is at least 20 ms of the stream; keep that duration at the output rate.
    const int frames = static_cast<int>(
        std::max<int64_t>(hw.frames_per_buffer, static_cast<int64_t>(preferred) * rate / std::max(1, stream_rate)));
    // Example: a 48000 Hz stream with `preferred` at 960, on a 96000 Hz device with 512-frame
    // buffers, gives max(512, 960 * 96000 / 48000) = 1920 frames, still 20 ms.
    output_params_ = AudioStreamParameters(hw.format, layout, rate, frames, hw.hardware_capabilities);
    output_params_.channels = channels;
    policy_layout = layout;
  }
  output_params_.effects |= kEffectsBit;
  output_params_.latency_tag = kPlaybackLatencyTag;
  if (client_ && !client_->IsVideoStreamAvailable()) output_params_.effects |= kNoVideoEffectsBit;

  auto policy = std::make_unique<AudioDecodingPolicy>(media_log_, policy_layout,
                                                      is_passthrough_ ? bitstream_samples : SampleFormat::kUnknown);
  decoding_stream_ =
      std::make_unique<AudioDecodingStream>(std::move(policy), task_runner_, create_decoders_, media_log_);
  // The observer is installed before the stream is initialised, so that a config change found by
  // the very first reads is not missed.
  decoding_stream_->set_config_change_observer(
      base::BindRepeating(&AudioRenderer::HandleAudioConfigChange, weak_factory_.GetWeakReference()));
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Without a valid rate the set-up fails below and no clock is needed.
    if (output_params_.sample_rate > 0) {
      // The clock starts at media time zero as a placeholder; SetAudioMediaTime replaces it with
      // one that starts at the requested time. The lock is needed because CurrentAudioMediaTime
      // may read the pointer meanwhile.
      clock_ = std::make_unique<AudioPlayoutClock>(MediaTime::Zero(), output_params_.sample_rate);
    }
  }
  // The callbacks carry weak references, so an answer that arrives after the renderer is gone is
  // dropped.
  decoding_stream_->InitializeDecodingStream(
      stream,
      base::BindOnce(&AudioRenderer::FinishAudioStreamSetup, weak_factory_.GetWeakReference()),
      context,
      base::BindRepeating(&AudioRenderer::ReportStatistics, weak_factory_.GetWeakReference()),
      base::BindRepeating(
          [](base::WeakReference<AudioRenderer> self, int32_t cause) {
            if (self.get() && self->client_) self->client_->OnWaiting(cause);
          },
          weak_factory_.GetWeakReference()));
}

// Second half of initialisation, run when the decoding stream has answered. Failure returns the
// state to kUninitialized and reports at once, after unlocking so that the callback may call back
// into the renderer. Success builds the stretcher, opens the sinks and posts the result.
void AudioRenderer::FinishAudioStreamSetup(bool success) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!success || !output_params_.IsValid()) {
    state_ = AudioRendererState::kUninitialized;
    lock.unlock();
    CompleteAudioRendererInit(MakePipelineStatus(success ? 6 : 15));
    return;
  }
  // When config changes are expected, all decoded audio passes through this converter, so the
  // stretcher keeps seeing one rate and channel count whatever the stream switches to.
  if (settings_.expect_config_changes) {
    converter_ = std::make_unique<DecodedAudioReformatter>(
        output_params_.sample_rate, output_params_.channels, output_params_.channel_layout);
  }
  stretcher_ = std::make_unique<AudioRateStretcher>(media_log_, settings_.large_starting_capacity);
  stretcher_->Configure(output_params_, is_encrypted_);
  // The latency hint and pitch setting may have been given before the stretcher existed. They were
  // kept in members and are applied here, after Configure has set the rate and channels.
  if (latency_hint_) stretcher_->SetLatencyHint(latency_hint_);
  stretcher_->SetPreservesPitch(preserves_pitch_);
  last_decoded_sample_rate_ = current_config_.sample_rate();
  last_decoded_layout_ = current_config_.channel_layout();
  last_decoded_channels_ = current_config_.channels();
  ComputeOutputChannelMask();
  // kFlushed means ready but idle: it is the state that BeginAudioPlayback insists on. It must
  // also be set before SetAudioVolume below, which leaves the sinks alone while the renderer is
  // still initialising.
  state_ = AudioRendererState::kFlushed;
  lock.unlock();

  sink_->Initialize(output_params_, this);
  if (null_sink_) {
    // Playback starts on the null sink; the device sink starts once the volume is up.
    null_sink_->Initialize(output_params_, this);
    null_sink_->Start();
    real_sink_start_deferred_ = true;
  } else {
    // Starting and pausing at once leaves the sink open but idle until StartRenderingLocked calls
    // Play.
    sink_->Start();
    sink_->Pause();
  }
  // Re-applies the stored volume. With a null sink present and a volume other than 0, this call
  // also starts the deferred device sink and leaves it paused, as nothing is playing yet.
  SetAudioVolume(volume_);
  task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::CompleteAudioRendererInit,
                                                weak_factory_.GetWeakReference(), MediaStatus()));
}

void AudioRenderer::CompleteAudioRendererInit(MediaStatus status) {
  if (init_done_) std::move(init_done_).Run(std::move(status));
}

// Tells the stretcher which output channels can carry sound, so that channels left silent by an
// up-mix do not take part in its similarity search. The stretcher must exist, the last_decoded_
// fields must be current, and the caller holds lock_.
void AudioRenderer::ComputeOutputChannelMask() {
  const int out_channels = output_params_.channels;
  std::vector<bool> mask(static_cast<size_t>(out_channels), true);
  // With as many decoded channels as outputs, or more, the mask stays all true and no matrix is
  // built.
  if (last_decoded_channels_ < out_channels) {
    ChannelMatrix matrix;
    ChannelMixingMatrix(last_decoded_layout_, last_decoded_channels_, output_params_.channel_layout,
                        out_channels)
        .Build(matrix);
    for (int i = 0; i < out_channels && static_cast<size_t>(i) < matrix.size(); ++i) {
      // A row holds one output channel's coefficients. A row {0, 0} takes nothing from the input
      // and clears the bit; {0.5, 0} keeps it set.
      const auto& row = matrix[static_cast<size_t>(i)];
      // A NaN counts as a coefficient.
      mask[static_cast<size_t>(i)] =
          std::any_of(row.begin(), row.end(), [](float v) { return !(v == 0.0f); });
    }
  }
  stretcher_->SetChannelMask(std::move(mask));
}

// The converter's timestamps are reset before the validity test, so even an invalid or unchanged
// config has that effect. Just a valid config that differs from the current one is stored and
// passed to the client.
void AudioRenderer::HandleAudioConfigChange(const AudioStreamConfig& config) {
  if (converter_) converter_->ResetTimestampState();
  if (!config.IsValid() || AudioStreamConfigsMatch(config, current_config_)) return;
  current_config_ = config;
  if (client_) client_->OnAudioConfigChange(config);
}

// The single gate for decoder reads; call it with lock_ held. At most one read is outstanding,
// nothing is read after the end of stream, and a full queue pauses reading until Render drains it.
bool AudioRenderer::CanRead() const {
  return state_ == AudioRendererState::kPlaying && !pending_read_ && !received_end_of_stream_ &&
         stretcher_ && !stretcher_->IsQueueFull();
}

// Starts the read loop: HandleDecodedAudioRead requests the next buffer by itself, so one request
// is enough here. The state becomes kPlaying first because CanRead refuses in any other state.
void AudioRenderer::BeginAudioPlayback() {
  std::unique_lock<std::mutex> lock(lock_);
  CHECK(state_ == AudioRendererState::kFlushed) << "playback begins after initialisation";
  state_ = AudioRendererState::kPlaying;
  RequestDecodedAudio(lock);
}

// Stops output and empties the pipeline in two steps; `done` runs from OnAudioDecodingStreamReset
// once the decoder has reset. Calling it outside playback, or twice before the first flush
// completes, ends the program through the CHECKs.
void AudioRenderer::FlushAudioRenderer(base::OnceClosure done) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    CHECK(state_ == AudioRendererState::kPlaying) << "a flush follows playback";
    CHECK(!flush_done_) << "a flush is already under way";
    flush_done_ = std::move(done);
    // Set before HaltAudioOutput, which drops the lock for a while: a Render call in that gap sees
    // kFlushing, writes nothing and starts no read.
    state_ = AudioRendererState::kFlushing;
    if (sink_playing_) HaltAudioOutput(lock);
    if (buffering_state_ != RendererBufferingState::kHaveNothing) {
      ChangeAudioBufferingState(RendererBufferingState::kHaveNothing);
    }
  }
  // An outstanding read is answered as aborted before the reset completes.
  decoding_stream_->Reset(
      base::BindOnce(&AudioRenderer::OnAudioDecodingStreamReset, weak_factory_.GetWeakReference()));
}

// Completes a flush. The end-of-stream flags and the first packet time are cleared along with the
// queue, or the next playback would count as already ended and would be lined up with the old
// first packet.
void AudioRenderer::OnAudioDecodingStreamReset() {
  base::OnceClosure done;
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = AudioRendererState::kFlushed;
    received_end_of_stream_ = false;
    rendered_end_of_stream_ = false;
    first_packet_timestamp_ = MediaTime::NoTime();
    if (stretcher_) stretcher_->Flush();
    if (converter_) {
      // A new converter discards any input and timestamps the old one still held from before the
      // flush.
      converter_ = std::make_unique<DecodedAudioReformatter>(
          output_params_.sample_rate, output_params_.channels, output_params_.channel_layout);
    }
    done = std::move(flush_done_);
  }
  // Run after the lock is released, so the callback may start playback again directly.
  if (done) std::move(done).Run();
}

void AudioRenderer::OnExtraObserverReady() {
  std::lock_guard<std::mutex> guard(lock_);
  extra_observer_ready_ = true;
}

// Takes the lock held and gives it back held. pending_read_ is set before unlocking so that a
// concurrent caller cannot issue a second read. The lock is dropped because HandleDecodedAudioRead
// takes it too and would deadlock if the answer came from inside ReadOutput.
void AudioRenderer::RequestDecodedAudio(std::unique_lock<std::mutex>& lock) {
  if (!CanRead()) return;
  pending_read_ = true;
  lock.unlock();
  decoding_stream_->ReadOutput(
      base::BindOnce(&AudioRenderer::HandleDecodedAudioRead, weak_factory_.GetWeakReference()));
  lock.lock();
}

// Posted by Render. The state may have changed before the task runs, so RequestDecodedAudio tests
// CanRead again under the lock.
void AudioRenderer::AttemptRead() {
  std::unique_lock<std::mutex> lock(lock_);
  RequestDecodedAudio(lock);
}

// Receives the answer to the one outstanding read. A good buffer goes to the stretcher directly or
// through the converter, and the next read is requested from here. Errors are reported by posted
// tasks because lock_ is held throughout.
void AudioRenderer::HandleDecodedAudioRead(DecodeReadResult<AudioStreamKind> result) {
  std::unique_lock<std::mutex> lock(lock_);
  CHECK(pending_read_) << "a decoded read arrived without a request";
  pending_read_ = false;

  if (!result.has_output()) {
    const uint16_t code = result.status.code();
    if (code == 2) return;  // aborted: a reset is under way
    task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportError,
                                                  weak_factory_.GetWeakReference(),
                                                  MakePipelineStatus(code == 5 ? 24 : 3)));
    return;
  }
  // This buffer was decoded before the flush; it is dropped so that old audio does not enter the
  // queue.
  if (state_ == AudioRendererState::kFlushing) {
    state_ = AudioRendererState::kFlushed;
    return;
  }

  DecodedAudioBufferRef buffer = std::move(result.output);
  bool want_more = false;
  bool use_converter = settings_.expect_config_changes;
  if (!use_converter && !buffer->end_of_stream()) {
    // Without expected config changes the decoder's output must match the sink's rate and channel
    // count. The one exception is AAC that turns out mono where stereo was set up, or the reverse,
    // at the same rate: it is converted instead of failing.
    const bool mono_stereo_swap =
        current_config_.codec() == AudioCodec::kAac && buffer->sample_rate() == output_params_.sample_rate &&
        ((buffer->channel_layout() == ChannelLayout::kMono &&
          output_params_.channel_layout == ChannelLayout::kStereo) ||
         (buffer->channel_layout() == ChannelLayout::kStereo &&
          output_params_.channel_layout == ChannelLayout::kMono));
    if (mono_stereo_swap) {
      if (!converter_) {
        converter_ = std::make_unique<DecodedAudioReformatter>(
            output_params_.sample_rate, output_params_.channels, output_params_.channel_layout);
      }
      use_converter = true;
    } else if (buffer->sample_rate() != output_params_.sample_rate ||
               buffer->channel_count() != output_params_.channels) {
      if (media_log_) {
        std::ostringstream text;
        text << "Decoded audio of " << buffer->sample_rate() << " Hz and " << buffer->channel_count()
             << " channels does not match the output's " << output_params_.sample_rate << " Hz and "
             << output_params_.channels << " channels";
        media_log_->AddMessage(MediaLogLevel::kError, text.str());
      }
      task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportError,
                                                    weak_factory_.GetWeakReference(),
                                                    MakePipelineStatus(3)));
      return;
    }
  }

  if (!use_converter) {
    want_more = HandleDecodedAudio(std::move(buffer), lock);
  } else {
    if (!buffer->end_of_stream()) {
      if (last_decoded_sample_rate_ != 0 && buffer->sample_rate() != last_decoded_sample_rate_) {
        // Called for the timestamp reset that HandleAudioConfigChange performs first: timestamps
        // tracked at the old sample rate do not fit buffers at the new one.
        HandleAudioConfigChange(AudioStreamConfig());
      }
      last_decoded_sample_rate_ = buffer->sample_rate();
      if (buffer->channel_layout() != last_decoded_layout_) {
        if (buffer->channel_layout() == ChannelLayout::kDiscrete) {
          if (media_log_) {
            media_log_->AddMessage(MediaLogLevel::kError,
                                   "A mid-stream change to a discrete channel layout is not supported");
          }
          task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportError,
                                                        weak_factory_.GetWeakReference(),
                                                        MakePipelineStatus(3)));
          return;
        }
        last_decoded_layout_ = buffer->channel_layout();
        last_decoded_channels_ = buffer->channel_count();
        ComputeOutputChannelMask();
      }
    }
    // End-of-stream buffers go in as well, so that the converter can hand out what it still holds.
    // One input may yield no output, one or several; want_more keeps the answer for the last of
    // them.
    converter_->AddInput(std::move(buffer));
    while (converter_->HasOutput()) want_more = HandleDecodedAudio(converter_->TakeOutput(), lock);
  }
  // want_more does not override the gate: RequestDecodedAudio checks CanRead again, so a full
  // queue still stops the loop.
  if (!want_more && !CanRead()) return;
  RequestDecodedAudio(lock);
}

// Queues one buffer in the output's format and returns whether reading should go on. The unnamed
// lock parameter shows that the caller must hold lock_; the body does not release it. Buffers
// wholly before the start time are dropped with true, so that reading moves on to the wanted
// position.
bool AudioRenderer::HandleDecodedAudio(DecodedAudioBufferRef buffer, std::unique_lock<std::mutex>&) {
  bool post_ended = false;
  if (buffer->end_of_stream()) {
    received_end_of_stream_ = true;
    stretcher_->MarkEndOfStream();
    // No audio was accepted before the end, so there is nothing to play out and the end is
    // reported from here instead of waiting for Render.
    if (first_packet_timestamp_.is_no_time()) post_ended = true;
  } else {
    if (state_ == AudioRendererState::kPlaying) {
      const MediaTime end = buffer->timestamp() + buffer->duration();
      if (end < start_timestamp_) return true;
      if (buffer->timestamp() < start_timestamp_) {
        // Example at 48000 Hz: start time 1.000 s, a 960-frame buffer stamped 0.990 s. The 10 ms
        // before the start are 480 frames, so 480 are cut and the other 480 are stamped 1.000 s. A
        // buffer that ends exactly at the start time gets past the test above and is dropped by
        // the next one.
        const int64_t trim =
            DurationToFrameCount(start_timestamp_ - buffer->timestamp(), buffer->sample_rate());
        if (trim >= buffer->frame_count()) return true;
        buffer->TrimStart(static_cast<int>(trim));
        buffer->set_timestamp(start_timestamp_);
      }
    }
    // Taken after trimming, so it is the time of the first frame that can really be heard. Render
    // fills with silence up to it.
    if (first_packet_timestamp_.is_no_time()) first_packet_timestamp_ = buffer->timestamp();
    if (extra_observer_ && extra_observer_ready_ && (was_unmuted_ || playback_flag_)) {
      extra_observer_->OnDecodedAudio(buffer);
    }
    if (state_ != AudioRendererState::kUninitialized) stretcher_->EnqueueDecodedAudio(buffer);
  }

  const int64_t memory = stretcher_->MemoryUsage();
  if (memory != last_reported_memory_) {
    MediaCounterRecord delta = InitMediaCounterRecord();
    // The statistics carry the change since the last report, not the total: going from 5000 to
    // 3000 bytes reports -2000.
    delta.audio_memory_usage = memory - last_reported_memory_;
    last_reported_memory_ = memory;
    task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                       [](base::WeakReference<AudioRenderer> self, MediaCounterRecord d) {
                                         if (self.get() && self->client_) self->client_->UpdatePlaybackStatistics(d);
                                       },
                                       weak_factory_.GetWeakReference(), delta));
  }

  switch (state_) {
    case AudioRendererState::kPlaying:
      // After the end of stream no more data can raise the queue to its threshold, so whatever is
      // queued counts as enough; otherwise a short stream would never leave the buffering state.
      if (received_end_of_stream_ || stretcher_->IsQueueAdequate()) {
        if (buffering_state_ != RendererBufferingState::kHaveEnough) {
          ChangeAudioBufferingState(RendererBufferingState::kHaveEnough);
        }
        if (post_ended) {
          // Set before posting so that Render does not report the end a second time.
          rendered_end_of_stream_ = true;
          task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportEnded,
                                                        weak_factory_.GetWeakReference()));
        }
        return false;
      }
      return true;
    case AudioRendererState::kFlushed:
      return false;
    default:
      LOG(FATAL) << "decoded audio in renderer state " << static_cast<int>(state_);
      return false;
  }
}

// Call with lock_ held. The report is posted because it takes lock_ itself and calls the client,
// which may call back into the renderer.
void AudioRenderer::ChangeAudioBufferingState(RendererBufferingState state) {
  buffering_state_ = state;
  task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportAudioBufferingState,
                                                weak_factory_.GetWeakReference(), state));
}

// The new state arrives as an argument and is not read back from buffering_state_, so two quick
// changes are both reported, in order, even if the member has already moved on.
void AudioRenderer::ReportAudioBufferingState(RendererBufferingState state) {
  bool playing;
  {
    std::lock_guard<std::mutex> guard(lock_);
    playing = state_ == AudioRendererState::kPlaying;
  }
  const BufferingChangeReason reason = ComputeBufferingChangeReason(
      static_cast<int32_t>(state), playing, decoding_stream_ && decoding_stream_->demuxed_read_pending());
  if (media_log_) {
    MediaValue::Dict params;
    params.emplace("buffering_state",
                   SerializeBufferingState(static_cast<int32_t>(state), static_cast<int32_t>(reason)));
    media_log_->AddEvent(kBufferingStateEventName, std::move(params));
  }
  if (client_) client_->OnBufferingStateChange(static_cast<int32_t>(state), static_cast<int32_t>(reason));
}

void AudioRenderer::ReportError(MediaStatus status) {
  if (client_) client_->OnError(std::move(status));
}

void AudioRenderer::ReportEnded() {
  if (client_) client_->OnEnded();
}

void AudioRenderer::ReportStatistics(const MediaCounterRecord& record) {
  if (client_) client_->UpdatePlaybackStatistics(record);
}

// Sets where playback starts: earlier audio is trimmed in HandleDecodedAudio and the clock is
// rebuilt at `time`. An infinite ended_timestamp_ means the end is not known yet; Render fills it
// in when the queue runs dry after the end of stream.
void AudioRenderer::SetAudioMediaTime(MediaTime time) {
  std::lock_guard<std::mutex> guard(lock_);
  start_timestamp_ = time;
  ended_timestamp_ = MediaTime::Infinite();
  last_render_time_ = base::TimeTicks();
  stop_rendering_time_ = base::TimeTicks();
  first_packet_timestamp_ = MediaTime::NoTime();
  if (output_params_.sample_rate > 0) {
    clock_ = std::make_unique<AudioPlayoutClock>(time, output_params_.sample_rate);
  }
}

// Enter and leave with lock_ held. The sink is chosen under the lock, but Play runs without it
// because the sink may call Render, which needs the lock. was_unmuted_ is or-ed, so a later mute
// does not clear it.
void AudioRenderer::StartRenderingLocked(std::unique_lock<std::mutex>& lock) {
  sink_playing_ = true;
  was_unmuted_ = was_unmuted_ || volume_ != 0;
  AudioRendererSink* target = PlayingSink();
  lock.unlock();
  target->Play();
  lock.lock();
}

// At rate 0 just the wish to render is recorded; SetAudioPlaybackRate starts the sink once the
// rate leaves 0.
void AudioRenderer::StartAudioClock() {
  std::unique_lock<std::mutex> lock(lock_);
  rendering_ = true;
  if (playback_rate_ != 0) StartRenderingLocked(lock);
}

void AudioRenderer::StopAudioClock() {
  std::unique_lock<std::mutex> lock(lock_);
  rendering_ = false;
  HaltAudioOutput(lock);
}

// Enter and leave with lock_ held; Pause runs without it for the same reason as Play. The stop
// time is copied after the pause, so it includes a Render that slipped in before.
// AudioMediaToWallClock reports time as standing still while it is set, and the next Render clears
// it.
void AudioRenderer::HaltAudioOutput(std::unique_lock<std::mutex>& lock) {
  sink_playing_ = false;
  AudioRendererSink* target = PlayingSink();
  lock.unlock();
  target->Pause();
  lock.lock();
  stop_rendering_time_ = last_render_time_;
}

// Rate 0 is a pause: the sink is started or halted just on a change from or to 0 while rendering.
// A change such as 1 to 1.5 needs no sink call because Render reads playback_rate_ on each
// callback. Coded audio cannot be stretched, so in passthrough other rates are refused and the old
// one stays.
void AudioRenderer::SetAudioPlaybackRate(double rate) {
  std::unique_lock<std::mutex> lock(lock_);
  if (is_passthrough_ && rate != 0 && rate != 1) {
    if (media_log_) {
      media_log_->AddMessage(MediaLogLevel::kWarning,
                             "Playback rate " + std::to_string(rate) + " is not supported in passthrough");
    }
    return;
  }
  const double old_rate = playback_rate_;
  playback_rate_ = rate;
  if (!rendering_) return;
  if (old_rate == 0 && rate != 0) {
    StartRenderingLocked(lock);
  } else if (old_rate != 0 && rate == 0) {
    HaltAudioOutput(lock);
  }
}

// Also switches between device and null sink. volume_ still holds the old value during the call,
// which is how muting and unmuting are told apart; it must be updated last. Before the sinks are
// initialised the value is just stored, and FinishAudioStreamSetup applies it.
void AudioRenderer::SetAudioVolume(float volume) {
  AudioRendererState state;
  bool playing;
  {
    std::lock_guard<std::mutex> guard(lock_);
    state = state_;
    playing = sink_playing_;
    if (state == AudioRendererState::kPlaying) was_unmuted_ = was_unmuted_ || volume != 0;
  }
  if (state != AudioRendererState::kUninitialized && state != AudioRendererState::kInitializing) {
    sink_->SetVolume(volume);
    if (null_sink_) {
      null_sink_->SetVolume(volume);
      if (volume_ != 0 && volume == 0) {
        // Muted: the device sink pauses and the null sink keeps time.
        sink_->Pause();
        if (playing) null_sink_->Play();
      } else if (volume != 0 && (volume_ == 0 || real_sink_start_deferred_)) {
        // The null sink pauses before the device sink plays, so that the two do not drain the same
        // queue together.
        null_sink_->Pause();
        if (real_sink_start_deferred_) {
          sink_->Start();
          // A sink started while nothing is playing is paused right away, as at the end of
          // initialisation.
          if (!playing) sink_->Pause();
          real_sink_start_deferred_ = false;
        }
        if (playing) sink_->Play();
      }
    }
  }
  volume_ = volume;
}

void AudioRenderer::OnSystemSuspend() { ApplySuspend(true); }
void AudioRenderer::OnSystemResume() { ApplySuspend(false); }

bool AudioRenderer::is_suspending() {
  std::lock_guard<std::mutex> guard(lock_);
  return is_suspending_;
}

// The flag takes effect at once, making Render write nothing, while the sink call waits for the
// renderer's sequence. is_suspending_ is compared again in the task: if a resume has already
// followed a suspend, the outdated pause is skipped.
void AudioRenderer::ApplySuspend(bool suspending) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    is_suspending_ = suspending;
  }
  // The sink is driven from the renderer's sequence.
  task_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(
                             [](base::WeakReference<AudioRenderer> self, bool suspending) {
                               AudioRenderer* renderer = self.get();
                               if (!renderer) return;
                               std::unique_lock<std::mutex> lock(renderer->lock_);
                               if (!renderer->sink_playing_ || renderer->is_suspending_ != suspending) return;
                               AudioRendererSink* target = renderer->PlayingSink();
                               lock.unlock();
                               if (suspending) {
                                 target->Pause();
                               } else {
                                 target->Play();
                               }
                             },
                             weak_factory_.GetWeakReference(), suspending));
}

// Kept in a member as well, so that a setting made before initialisation reaches the stretcher
// when it is created.
void AudioRenderer::SetAudioPreservesPitch(bool preserves_pitch) {
  std::lock_guard<std::mutex> guard(lock_);
  preserves_pitch_ = preserves_pitch;
  if (stretcher_) stretcher_->SetPreservesPitch(preserves_pitch);
}

// While a hint is set, an underflow in Render leaves the playback threshold as it is. Passing
// nullopt removes the hint.
void AudioRenderer::SetAudioLatencyHint(std::optional<MediaTime> hint) {
  std::lock_guard<std::mutex> guard(lock_);
  latency_hint_ = hint;
  if (stretcher_) stretcher_->SetLatencyHint(hint);
}

void AudioRenderer::SetAudioPlaybackFlag(bool flag) {
  std::lock_guard<std::mutex> guard(lock_);
  playback_flag_ = flag;
}

void AudioRenderer::OnRenderError() {
  task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportError,
                                                weak_factory_.GetWeakReference(), MakePipelineStatus(3)));
}

// The sink's pull callback. It fills `dest` with leading silence, then stretched audio, and
// returns the frames written. Each path tells the clock, when there is one, what was written out
// of what was requested, since media time is derived from that. It holds lock_ throughout, so
// reads, errors and end reports are posted.
int AudioRenderer::Render(base::TimeDelta delay, base::TimeTicks, const AudioGlitchSummary&,
                          AudioSampleBus* dest) {
  const int requested = dest->frames();
  const int64_t delay_us = std::max<int64_t>(delay.InMicroseconds(), 0);

  std::lock_guard<std::mutex> guard(lock_);
  if (delay_us > kLargeDelayUs && !large_delay_warned_) {
    large_delay_warned_ = true;
    if (media_log_) {
      std::ostringstream text;
      text << "Large audio output delay: " << static_cast<double>(delay_us) / 1e6 << " s";
      media_log_->AddMessage(MediaLogLevel::kWarning, text.str());
    }
  }
  const base::TimeTicks now = tick_clock_->NowTicks();
  last_render_time_ = now;
  const int rate = output_params_.sample_rate;
  const int32_t delay_frames = static_cast<int32_t>(
      std::clamp<int64_t>(DurationToFrameCount(MediaTime::Microseconds(delay_us), rate), 0, INT32_MAX));
  // While paused the sink did not call back and nothing was written, so the clock has nothing
  // to catch up on: its front is where the device stopped.
  stop_rendering_time_ = base::TimeTicks();

  // Nothing may be played in these states. The clock still records a request with zero frames
  // written, so that its account of the device stays in step.
  if (!stretcher_ || !clock_ || playback_rate_ == 0 || is_suspending_ ||
      state_ != AudioRendererState::kPlaying) {
    if (clock_) clock_->RecordWrittenAudio(0, requested, delay_frames, playback_rate_);
    return 0;
  }

  int written = 0;
  int silence_after_end = 0;
  if (stretcher_->BufferedFrames() > 0) {
    if (first_packet_timestamp_.is_no_time() || first_packet_timestamp_.is_negative()) {
      // Media can start before zero: report it once and play silence rather than stop.
      if (!rendered_end_of_stream_) {
        rendered_end_of_stream_ = true;
        stretcher_->Flush();
        received_end_of_stream_ = true;
        task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportError,
                                                      weak_factory_.GetWeakReference(),
                                                      MakePipelineStatus(3)));
      }
      dest->ZeroFrames(0, requested);
      clock_->RecordWrittenAudio(0, requested, delay_frames, playback_rate_);
      return 0;
    }
    const MediaTime back = clock_->back_timestamp();
    if (back < first_packet_timestamp_) {
      const double gap_s = (first_packet_timestamp_ - back).InSecondsF();
      // Example at 48000 Hz with 960 frames requested: the clock's back is at 0 s and the first
      // packet at 0.010 s, so 480 frames of silence go first and the stretcher fills the other
      // 480. A gap longer than the request is capped at `requested`, which keeps the write inside
      // `dest`.
      const int silent = gap_s > static_cast<double>(requested) / rate
                             ? requested
                             : static_cast<int>(rate * gap_s);
      dest->ZeroFrames(0, silent);
      written = silent;
    }
    // The silence counts as written, so audio goes in after it and the clock advances over the
    // gap.
    written += stretcher_->FillStretchedAudio(dest, written, requested - written, playback_rate_);
  }

  auto underflow = [&] {
    // Acts just on the change from enough to nothing, so one underrun raises the threshold and is
    // reported once, however many callbacks come up short before the queue recovers. Running dry
    // after the end of stream is expected and is no underflow.
    if (!received_end_of_stream_ && buffering_state_ == RendererBufferingState::kHaveEnough) {
      if (!latency_hint_) stretcher_->IncreasePlaybackThreshold();
      ChangeAudioBufferingState(RendererBufferingState::kHaveNothing);
    }
  };
  if (written > 0 && written < requested) underflow();
  if (written == 0) {
    if (received_end_of_stream_) {
      // Fixed at the first empty callback after the end of stream, when the clock's back is the
      // end of the last audio. Later silence does not move it.
      if (ended_timestamp_.is_positive_infinite()) ended_timestamp_ = clock_->back_timestamp();
      silence_after_end = requested;
    } else {
      underflow();
    }
  }

  // Silence after the end is recorded as written audio, though the return value leaves it out.
  clock_->RecordWrittenAudio(written + silence_after_end, requested, delay_frames, playback_rate_);

  if (CanRead()) {
    task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::AttemptRead,
                                                  weak_factory_.GetWeakReference()));
  }
  // The end is reported when the audible position reaches the end time, not when the queue
  // empties, because the device still holds frames to play. The flag limits it to one report.
  if (clock_->front_timestamp() >= ended_timestamp_ && !rendered_end_of_stream_) {
    rendered_end_of_stream_ = true;
    task_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&AudioRenderer::ReportEnded,
                                                  weak_factory_.GetWeakReference()));
  }
  return written;
}

// Estimates the time being heard now: the clock's front at the last Render plus the elapsed wall
// time multiplied by the rate. With the front at 2.000 s, 10 ms elapsed and rate 1.5 the result is
// 2.015 s. It is capped at the clock's back, since no later audio has been written.
MediaTime AudioRenderer::CurrentAudioMediaTime() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!clock_) return MediaTime::Zero();
  MediaTime time = clock_->front_timestamp();
  if (!last_render_time_.is_null()) {
    const int64_t since = tick_clock_->NowTicks().ToInternalValue() - last_render_time_.ToInternalValue();
    time = std::min(time + MediaTime::Microseconds(since).MultiplyByDouble(playback_rate_),
                    clock_->back_timestamp());
  }
  return time;
}

// Maps media times to the wall-clock times at which they are heard and returns whether media time
// is advancing. An empty list asks for the present moment, held between the wall times of the
// clock's front and back. Without a clock the output is left empty, so check its size before
// reading it.
bool AudioRenderer::AudioMediaToWallClock(const std::vector<MediaTime>& media_timestamps,
                                          std::vector<base::TimeTicks>* wall_clock_times) {
  std::lock_guard<std::mutex> guard(lock_);
  wall_clock_times->clear();
  const bool moving = sink_playing_ && playback_rate_ != 0 && !last_render_time_.is_null() &&
                      stop_rendering_time_.is_null() && !is_suspending_;
  if (!clock_) return moving;
  const MediaTime front = clock_->front_timestamp();
  const MediaTime back = clock_->back_timestamp();
  const int64_t until_front = clock_->TimeUntilHeard(front).InMicroseconds();
  const int64_t until_back = clock_->TimeUntilHeard(back).InMicroseconds();
  const int64_t last = last_render_time_.ToInternalValue();
  if (media_timestamps.empty()) {
    const int64_t now = tick_clock_->NowTicks().ToInternalValue();
    wall_clock_times->push_back(base::TimeTicks::FromInternalValue(
        std::min(std::max(now, last + until_front), last + until_back)));
    return moving;
  }
  // A paused rate of 0 is replaced by 1 to avoid dividing by zero below.
  const double rate = playback_rate_ == 0 ? 1.0 : playback_rate_;
  for (MediaTime t : media_timestamps) {
    int64_t wall;
    if (!last_render_time_.is_null() && t >= front && t <= back) {
      wall = last + clock_->TimeUntilHeard(t).InMicroseconds();
    } else {
      const bool before = t < front;
      const MediaTime b = before ? front : back;
      // Times outside the written range are extended from the nearer edge at the playback rate.
      // With the back at 5.000 s, heard 40 ms after the last render, and rate 2, media time 5.100
      // s maps to 40 + 100 / 2 = 90 ms after that render.
      wall = last + (before ? until_front : until_back) +
             static_cast<int64_t>(std::llround(static_cast<double>((t - b).InMicroseconds()) / rate));
    }
    wall_clock_times->push_back(base::TimeTicks::FromInternalValue(wall));
  }
  return moving;
}

}  // namespace media

/*
 * Lets streams share mixers: the pool keeps one counted mixer per owner, device, latency, rate and
 * channel count, and each input plugs its stream's render callback into one. An input first gets a
 * sink and its device info, then Start trades the sink for a mixer, Play and Pause join and leave
 * it, and Stop gives it back. Device queries run on task_runner_, and a switch and an info request
 * wait for each other through switching_ and device_info_pending_.
 */
#include "media/audio/audio_renderer_mixer_input.h"

#include <algorithm>
#include <chrono>

#include "base/logging.h"
#include "media/audio/audio_discard.h"
#include "media/base/media_trace.h"

namespace media {

namespace {

bool IsDefaultDevice(const std::string& id) { return id.empty() || id == "default"; }

bool SameDevice(const std::string& a, const std::string& b) {
  return a == b || (IsDefaultDevice(a) && IsDefaultDevice(b));
}

}  // namespace

AudioRendererMixerPool::AudioRendererMixerPool(SinkFactory factory)
    : factory_(std::move(factory)) {}

AudioRendererMixerPool::~AudioRendererMixerPool() = default;

std::shared_ptr<AudioRendererSink> AudioRendererMixerPool::GetSink(const AudioOwnerToken&,
                                                                   const std::string& device_id) {
  return factory_(device_id);
}

AudioRendererMixer* AudioRendererMixerPool::GetMixer(const AudioOwnerToken& owner,
                                                     const AudioStreamParameters& format,
                                                     int32_t latency,
                                                     const AudioSinkDeviceInfo& info,
                                                     std::shared_ptr<AudioRendererSink> sink) {
  // The device's own format when it gave a usable one, else the stream's.
  AudioStreamParameters output = info.output_params.IsValid() ? info.output_params : format;
  output.format = AudioStreamFormat::kLowLatencyPcm;
  // An empty id and "default" give the same key and so the same mixer.
  const Key key{owner, IsDefaultDevice(info.device_id) ? std::string() : info.device_id, latency,
                output.sample_rate, output.channels};
  std::lock_guard<std::mutex> hold(lock_);
  Entry& entry = mixers_[key];
  // A mixer keeps the sink it was built with; the sink of a later caller is let go unused.
  if (!entry.mixer) entry.mixer = std::make_unique<AudioRendererMixer>(output, std::move(sink));
  ++entry.uses;
  return entry.mixer.get();
}

// Each GetMixer needs one matching return. The mixer goes with its last user, and a pointer the
// pool does not know is ignored.
void AudioRendererMixerPool::ReturnMixer(AudioRendererMixer* mixer) {
  std::unique_ptr<AudioRendererMixer> doomed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = mixers_.begin(); it != mixers_.end(); ++it) {
      if (it->second.mixer.get() != mixer) continue;
      if (--it->second.uses == 0) {
        doomed = std::move(it->second.mixer);
        mixers_.erase(it);
      }
      break;
    }
  }
  // Destroyed outside the pool's lock: stopping the sink may wait for its render thread.
}

size_t AudioRendererMixerPool::mixer_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mixers_.size();
}

AudioRendererMixerInput::AudioRendererMixerInput(AudioRendererMixerPool* pool,
                                                 const AudioOwnerToken& owner,
                                                 std::string device_id, int32_t latency,
                                                 std::shared_ptr<base::TaskRunner> task_runner)
    : pool_(pool), owner_(owner), device_id_(std::move(device_id)), latency_(latency),
      task_runner_(std::move(task_runner)) {
  // Kept as a member because the mixer registers its address, and removal needs that same address.
  error_callback_ = [this] {
    if (render_callback_) render_callback_->OnRenderError();
  };
}

AudioRendererMixerInput::~AudioRendererMixerInput() { Stop(); }

void AudioRendererMixerInput::Initialize(const AudioStreamParameters& format,
                                         AudioRendererSink::RenderCallback* callback) {
  format_ = format;
  render_callback_ = callback;
  fade_in_total_ = static_cast<int>(
      DurationToFrameCount(MediaTime::Microseconds(kFadeIn.InMicroseconds()), format.sample_rate));
}

void AudioRendererMixerInput::Start() {
  CHECK(device_info_.has_value()) << "device information is obtained before start";
  started_ = true;
  // The sink passes to the pool here, so sink_ is empty afterwards and mixer_ takes its place.
  mixer_ = pool_->GetMixer(owner_, format_, latency_, *device_info_, std::move(sink_));
  mixer_->AddErrorCallback(&error_callback_);
}

void AudioRendererMixerInput::Stop() {
  if (!started_) return;
  // Leaves the mixer's inputs and error callbacks before returning it, since the return may
  // destroy the mixer.
  Pause();
  if (mixer_) {
    mixer_->RemoveErrorCallback(&error_callback_);
    pool_->ReturnMixer(mixer_);
    mixer_ = nullptr;
  }
  started_ = false;
}

void AudioRendererMixerInput::Play() {
  if (playing_ || !mixer_) return;
  // Set before joining, as the mixer may pull this input as soon as it is added.
  fade_in_remaining_ = fade_in_total_;
  mixer_->AddMixerInput(format_, this);
  playing_ = true;
}

void AudioRendererMixerInput::Pause() {
  if (!playing_ || !mixer_) return;
  // Takes the lock the mixer renders under, so ProvideInput is not running once this returns.
  mixer_->RemoveMixerInput(format_, this);
  playing_ = false;
}

bool AudioRendererMixerInput::SetVolume(double volume) {
  std::lock_guard<std::mutex> hold(volume_lock_);
  volume_ = volume;
  return true;
}

// The answer comes on task_runner_. shared_from_this needs the input to be owned by a shared_ptr
// already; the `done` functions passed here capture plain `this` and rely on that reference.
void AudioRendererMixerInput::QueryDeviceInfo(
    std::shared_ptr<AudioRendererSink> sink,
    std::function<void(const AudioSinkDeviceInfo&)> done) {
  // The pending request keeps the input alive.
  task_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<AudioRendererMixerInput> self, std::shared_ptr<AudioRendererSink> sink,
             std::function<void(const AudioSinkDeviceInfo&)> done) {
            done(sink->GetOutputDeviceInfo());
          },
          shared_from_this(), std::move(sink), std::move(done)));
}

void AudioRendererMixerInput::GetOutputDeviceInfoAsync(InfoCallback callback) {
  // Known info is still posted, so the callback does not run inside this call. After Stop neither
  // sink nor mixer is left, and the device is asked again.
  if (device_info_ && (sink_ || mixer_)) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce([](InfoCallback cb, AudioSinkDeviceInfo info) {
                             cb(info);
                           }, std::move(callback), *device_info_));
    return;
  }
  // Answered by OnSwitchInfo, once it is settled which device the info should describe.
  if (switching_) {
    held_info_callback_ = std::move(callback);
    return;
  }
  device_info_.reset();
  device_info_pending_ = true;
  sink_ = pool_->GetSink(owner_, device_id_);
  QueryDeviceInfo(sink_, [this, callback = std::move(callback)](
                             const AudioSinkDeviceInfo& info) { OnDeviceInfo(callback, info); });
}

void AudioRendererMixerInput::OnDeviceInfo(InfoCallback callback,
                                           const AudioSinkDeviceInfo& info) {
  device_info_pending_ = false;
  device_info_ = info;
  callback(info);
  if (pending_switch_) {
    auto [id, cb] = std::move(*pending_switch_);
    pending_switch_.reset();
    SwitchOutputDevice(id, std::move(cb));
  }
}

void AudioRendererMixerInput::SwitchOutputDevice(const std::string& device_id,
                                                 StatusCallback callback) {
  // Only the latest waiting switch is kept: with B asked after A, A is told kSwitchSuperseded and
  // B runs once the info is in.
  if (device_info_pending_) {
    if (pending_switch_) pending_switch_->second(kSwitchSuperseded);
    pending_switch_.emplace(device_id, std::move(callback));
    return;
  }
  if (SameDevice(device_id, device_id_)) {
    callback(kOutputDeviceStatusOk);
    return;
  }
  switching_ = true;
  std::shared_ptr<AudioRendererSink> sink = pool_->GetSink(owner_, device_id);
  QueryDeviceInfo(sink, [this, device_id, sink, callback = std::move(callback)](
                            const AudioSinkDeviceInfo& info) {
    OnSwitchInfo(device_id, sink, callback, info);
  });
}

// When the new device reports a failure, the old mixer, id and info stay in use and the callback
// gets the status.
void AudioRendererMixerInput::OnSwitchInfo(std::string device_id,
                                           std::shared_ptr<AudioRendererSink> sink,
                                           StatusCallback callback,
                                           const AudioSinkDeviceInfo& info) {
  switching_ = false;
  if (info.device_status == kOutputDeviceStatusOk) {
    if (mixer_) {
      // Move to the new device's mixer, keeping the play state.
      const bool was_playing = playing_;
      Pause();
      mixer_->RemoveErrorCallback(&error_callback_);
      pool_->ReturnMixer(mixer_);
      // Passes the new info, since device_info_ still describes the old device until the move is
      // done.
      mixer_ = pool_->GetMixer(owner_, format_, latency_, info, std::move(sink));
      mixer_->AddErrorCallback(&error_callback_);
      if (was_playing) Play();
    } else {
      sink_ = std::move(sink);
    }
    device_id_ = std::move(device_id);
    device_info_ = info;
  }
  callback(info.device_status);
  if (held_info_callback_) {
    // Cleared by hand, because a moved-from std::function has unspecified content and could look
    // like another held request.
    InfoCallback held = std::move(held_info_callback_);
    held_info_callback_ = nullptr;
    GetOutputDeviceInfoAsync(std::move(held));
  }
}

double AudioRendererMixerInput::ProvideInput(AudioSampleBus* bus, uint32_t frames_delayed,
                                             const AudioGlitchSummary& glitch_info) {
  const bool trace = IsMediaTraceCategoryOn();
  const auto started = trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  // 480 delayed frames at 48000 Hz are 10000 us; the max keeps a zero rate from dividing by zero.
  const base::TimeDelta delay = base::TimeDelta::FromMicroseconds(static_cast<int64_t>(
      static_cast<double>(frames_delayed) * 1e6 / std::max(format_.sample_rate, 1)));
  // A negative or too large count is brought into range, and frames not filled are silenced rather
  // than left with old samples.
  const int filled = std::clamp(
      render_callback_->Render(delay, base::TimeTicks::Now(), glitch_info, bus), 0, bus->frames());
  if (filled < bus->frames()) bus->ZeroFrames(filled, bus->frames() - filled);

  if (fade_in_remaining_ > 0) {
    // The gain climbs linearly across buffers: with a total of 480 and buffers of 128, the first
    // runs from 0/480 to 127/480 and the second begins at 128/480. Silent buffers use up the fade
    // too.
    const int count = std::min(bus->frames(), fade_in_remaining_);
    const int done = fade_in_total_ - fade_in_remaining_;
    const float total = static_cast<float>(fade_in_total_);
    for (int c = 0; c < bus->channels(); ++c) {
      float* data = bus->channel(c);
      for (int j = 0; j < count; ++j) data[j] *= static_cast<float>(done + j) / total;
    }
    fade_in_remaining_ -= count;
  }
  if (trace) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    EmitMediaTraceEvent({MediaTracePhase::kComplete, "AudioRendererMixerInput::ProvideInput", 0,
                         {}, {}, {}, {}, us});
  }
  // Held only to read the volume, so SetVolume does not wait for the render callback. A render
  // that filled nothing reports 0.0.
  std::lock_guard<std::mutex> hold(volume_lock_);
  return filled > 0 ? volume_ : 0.0;
}

}  // namespace media

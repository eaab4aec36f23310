/*
 * Plays audio through an ALSA PCM device, pulling it from a render callback. Initialize stores the
 * format and callback, Start opens the device and hands it Fill, and Fill then turns each period
 * of planar floats into scaled, interleaved 16-bit samples. A failed open reaches the callback as
 * a render error, while CreateAudioOutputSink probes the device beforehand and falls back to a
 * null sink. A separate provider answers for AC-3 and E-AC-3 bitstreams when an S/PDIF device can
 * be queried, and passes other questions to the next provider.
 */
#include "media/audio/alsa_audio_sink.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "media/audio/channel_order.h"
#include "media/audio/null_audio_sink.h"

namespace media {

namespace {

int32_t DeviceStatusOf(platform::PcmError error) {
  switch (error) {
    case platform::PcmError::kNone:
      return kOutputDeviceStatusOk;
    case platform::PcmError::kNotFound:
      return kOutputDeviceStatusErrorNotFound;
    case platform::PcmError::kNotAuthorized:
      return kOutputDeviceStatusErrorNotAuthorized;
    default:
      return kOutputDeviceStatusErrorInternal;
  }
}

platform::PcmDevice PcmDeviceOf(const std::string& device_id, std::string config_file) {
  return {device_id == "default" ? std::string() : device_id, std::move(config_file)};
}

}  // namespace

// PcmDeviceOf reads the member because the parameter has already been moved from; this relies on
// device_id_ being declared before device_.
AlsaAudioSink::AlsaAudioSink(std::string device_id, std::string config_file)
    : device_id_(std::move(device_id)), device_(PcmDeviceOf(device_id_, std::move(config_file))) {}

AlsaAudioSink::~AlsaAudioSink() { Stop(); }

int16_t AlsaAudioSink::ToS16(float sample) {
  // The negated test catches NaN along with everything at or below -1.
  if (!(sample > -1.0f)) return sample < 0.0f ? -32768 : 0;  // NaN is silence
  if (sample >= 1.0f) return 32767;
  // Rounding can still leave the range: 0.99999 * 32768 is about 32767.67, which rounds to 32768
  // and is clamped to 32767.
  return static_cast<int16_t>(std::clamp(std::lrint(sample * 32768.0f), -32768L, 32767L));
}

// Returns, for each interleaved slot, the bus channel that feeds it. A bus ordered L, R, C, LFE,
// BL, BR gives {0, 1, 4, 5, 2, 3}: the rear pair moves ahead of centre and LFE. Layouts without a
// front pair plus a back or side pair, such as stereo, keep the bus order.
std::vector<int> AlsaAudioSink::InterleaveOrder(ChannelLayout layout, int channels) {
  std::vector<int> order(static_cast<size_t>(std::max(channels, 0)));
  for (int i = 0; i < channels; ++i) order[i] = i;
  auto at = [layout](Channel channel) { return ChannelOrder(layout, channel); };
  const bool back = at(Channel::kBackLeft) >= 0 && at(Channel::kBackRight) >= 0;
  const bool side = at(Channel::kSideLeft) >= 0 && at(Channel::kSideRight) >= 0;
  if (at(Channel::kLeft) < 0 || at(Channel::kRight) < 0 || !(back || side)) return order;
  std::vector<int> alsa = {at(Channel::kLeft), at(Channel::kRight)};
  // A lone side pair takes the rear slots; when both pairs exist, the side pair goes last.
  alsa.push_back(back ? at(Channel::kBackLeft) : at(Channel::kSideLeft));
  alsa.push_back(back ? at(Channel::kBackRight) : at(Channel::kSideRight));
  if (at(Channel::kCenter) >= 0) alsa.push_back(at(Channel::kCenter));
  if (at(Channel::kLfe) >= 0) alsa.push_back(at(Channel::kLfe));
  if (back && side) {
    alsa.push_back(at(Channel::kSideLeft));
    alsa.push_back(at(Channel::kSideRight));
  }
  // Positions ALSA's order has no place for (centre pairs, back center, heights): as they are.
  if (static_cast<int>(alsa.size()) != channels) return order;
  return alsa;
}

// The callback is held as a bare pointer and used while the output runs, so it must outlive that.
// The format can change only before Start or after Stop.
void AlsaAudioSink::Initialize(const AudioStreamParameters& params, RenderCallback* callback) {
  CHECK(!started_);
  CHECK(params.IsValid()) << "invalid sink format " << params.Describe();
  params_ = params;
  callback_ = callback;
}

void AlsaAudioSink::Start() {
  CHECK(callback_);
  if (started_) return;
  // Stays set even if the open below fails, so another Start does nothing until Stop clears it.
  started_ = true;
  // The bus and the order must exist before Open, since Fill reads both.
  bus_ = AudioSampleBus::Create(params_.channels, params_.frames_per_buffer);
  order_ = InterleaveOrder(params_.channel_layout, params_.channels);
  output_ = std::make_unique<platform::AlsaPcmOutput>(device_, params_.sample_rate,
                                                      params_.channels, params_.frames_per_buffer);
  const platform::PcmError error = output_->Open(
      [this](int16_t* data, int frames, int64_t delay) { Fill(data, frames, delay); },
      [this](platform::PcmError, const std::string&) { callback_->OnRenderError(); });
  if (error != platform::PcmError::kNone) {
    LOG(ERROR) << "audio device \"" << device_id_ << "\": " << output_->open_message();
    // With no output, Play and Pause do nothing.
    output_.reset();
    callback_->OnRenderError();
    return;
  }
  output_->Play();  // a started sink renders until paused
}

void AlsaAudioSink::Stop() {
  if (!started_) return;
  if (output_) output_->Close();
  output_.reset();
  started_ = false;
}

void AlsaAudioSink::Play() {
  if (output_) output_->Play();
}

void AlsaAudioSink::Pause() {
  if (output_) output_->Pause();
}

bool AlsaAudioSink::SetVolume(double volume) {
  // Written as a negation so that NaN is refused too; a refused value leaves the volume as it was.
  if (!(volume >= 0.0 && volume <= 1.0)) return false;
  // Relaxed order is enough because no other data is published with the volume. Fill loads it once
  // per period, so a period never mixes two volumes.
  volume_.store(static_cast<float>(volume), std::memory_order_relaxed);
  return true;
}

// The device is queried on the first call only, and a failure is cached like a success. The lock
// is held during the query, so concurrent callers wait for that one result.
AudioSinkDeviceInfo AlsaAudioSink::GetOutputDeviceInfo() {
  std::lock_guard<std::mutex> hold(info_lock_);
  if (!info_) {
    const platform::PcmDeviceFormat format = platform::QueryPcmDevice(device_);
    AudioSinkDeviceInfo info;
    info.device_id = device_id_;
    info.device_status = DeviceStatusOf(format.error);
    if (format.error == platform::PcmError::kNone) {
      info.output_params =
          AudioStreamParameters(AudioStreamFormat::kLinearPcm,
                                GuessChannelLayout(format.channels), format.sample_rate,
                                format.period_frames);
      if (info.output_params.channel_layout == ChannelLayout::kUnsupported)
        info.output_params.channels = format.channels;
    } else {
      LOG(WARNING) << "audio device \"" << device_id_ << "\": " << format.message;
    }
    info_ = std::move(info);
  }
  return *info_;
}

// Produces one period. `frames` must not exceed params_.frames_per_buffer, the length bus_ was
// created with.
void AlsaAudioSink::Fill(int16_t* data, int frames, int64_t delay_frames) {
  // Underruns recovered since the last period count as glitches.
  const int recovered = output_ ? output_->recovered_count() : 0;
  AudioGlitchSummary glitches;
  glitches.count = recovered - last_recovered_.exchange(recovered);
  // Frames to microseconds, multiplying first to keep precision: 480 frames at 48000 Hz are 10000
  // us.
  const base::TimeDelta delay =
      base::TimeDelta::FromMicroseconds(delay_frames * 1000000 / params_.sample_rate);
  const int filled = std::clamp(
      callback_->Render(delay, base::TimeTicks::Now(), glitches, bus_.get()), 0, frames);
  // Silences what Render left unfilled, so old bus contents are not played: 300 of 480 frames
  // filled means 180 zeroed from frame 300.
  if (filled < frames) bus_->ZeroFrames(filled, frames - filled);
  const float volume = volume_.load(std::memory_order_relaxed);
  const int channels = bus_->channels();
  for (int slot = 0; slot < channels; ++slot) {
    const float* source = bus_->channel(order_[slot]);
    for (int f = 0; f < frames; ++f) data[f * channels + slot] = ToS16(source[f] * volume);
  }
}

// The choice is made once, from the query alone. If the device fails later, in Start, the callback
// hears an error and no fallback takes place.
std::unique_ptr<AudioRendererSink> CreateAudioOutputSink(
    const std::string& device_id, std::shared_ptr<base::TaskRunner> task_runner,
    const std::string& alsa_config_file, FakeAudioWorker::Clock clock) {
  auto alsa = std::make_unique<AlsaAudioSink>(device_id, alsa_config_file);
  if (alsa->GetOutputDeviceInfo().device_status == kOutputDeviceStatusOk) return alsa;
  return std::make_unique<NullAudioSink>(std::move(task_runner), std::move(clock));
}

// The S/PDIF device is probed only here, so later changes to it go unnoticed. `next` is not owned
// and may be null, in which case whatever this class cannot answer itself is unsupported.
AlsaBitstreamSupportProvider::AlsaBitstreamSupportProvider(const std::string& alsa_config_file,
                                                           MediaSupportProvider* next)
    : next_(next) {
  const platform::PcmDeviceFormat format = platform::QueryPcmDevice({"iec958", alsa_config_file});
  iec958_ = format.error == platform::PcmError::kNone;
}

bool AlsaBitstreamSupportProvider::IsSupportedAudioType(const AudioTypeQuery& query) {
  return next_ && next_->IsSupportedAudioType(query);
}

bool AlsaBitstreamSupportProvider::IsSupportedVideoType(const VideoTypeQuery& query) {
  return next_ && next_->IsSupportedVideoType(query);
}

bool AlsaBitstreamSupportProvider::IsSupportedBitstreamAudioCodec(AudioCodec codec) {
  // Without the device these codecs are not refused outright; the next provider may still accept
  // them.
  if (iec958_ && (codec == AudioCodec::kAc3 || codec == AudioCodec::kEac3)) return true;
  return next_ && next_->IsSupportedBitstreamAudioCodec(codec);
}

bool AlsaBitstreamSupportProvider::IsSupportedKeySystem(std::string_view key_system) {
  return next_ && next_->IsSupportedKeySystem(key_system);
}

std::vector<std::string> AlsaBitstreamSupportProvider::GetSupportedKeySystems() {
  return next_ ? next_->GetSupportedKeySystems() : std::vector<std::string>();
}

}  // namespace media

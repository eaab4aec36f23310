/*
 * Pulls audio from the added inputs when the sink calls Render, and pauses the sink when there
 * have been none for a while. An input at the output rate goes straight into master_; others go
 * into a RateConverter that master_ treats as one more input. lock_ covers the input lists and the
 * whole conversion, so inputs are pulled with it held and must not add or remove inputs from
 * there.
 */
#include "media/audio/audio_renderer_mixer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include "media/audio/audio_discard.h"
#include "media/base/media_time.h"
#include "media/base/media_trace.h"

namespace media {

namespace {
base::TimeDelta SaturatedSince(base::TimeTicks now, base::TimeTicks then) {
  return base::TimeDelta::FromMicroseconds(
      SaturatedSub(now.ToInternalValue(), then.ToInternalValue()));
}
}  // namespace

class AudioRendererMixer::RateConverter : public AudioConverterInput {
 public:
  RateConverter(const AudioStreamParameters& input, const AudioStreamParameters& output)
      : converter(input, output, /*disable_fifo=*/true) {}
  // Reports full volume because the inputs behind it give their own volumes to the inner
  // converter.
  double ProvideInput(AudioSampleBus* bus, uint32_t frames_delayed,
                      const AudioGlitchSummary& glitch_info) override {
    converter.ConvertWithInfo(frames_delayed, glitch_info, bus);
    return 1.0;
  }
  AudioConverter converter;
};

AudioRendererMixer::AudioRendererMixer(const AudioStreamParameters& output,
                                       std::shared_ptr<AudioRendererSink> sink, Clock clock)
    : output_(output), sink_(std::move(sink)), clock_(std::move(clock)),
      master_(output, output, /*disable_fifo=*/true) {
  last_play_time_ = Now();
  sink_->Initialize(output_, this);
  sink_->Start();
}

// The sink is stopped first, while the members Render uses still exist.
AudioRendererMixer::~AudioRendererMixer() { sink_->Stop(); }

void AudioRendererMixer::AddMixerInput(const AudioStreamParameters& input_format,
                                       AudioConverterInput* input) {
  std::lock_guard<std::mutex> hold(lock_);
  // playing_ starts as true, so Play is called only after an earlier pause. The idle time restarts
  // too; otherwise, if the input left again before a render, the sink would be paused at once.
  if (!playing_) {
    playing_ = true;
    last_play_time_ = Now();
    sink_->Play();
  }
  if (input_format.sample_rate == output_.sample_rate) {
    master_.AddInput(input);
    return;
  }
  // Built from the format of the first input at this rate; later inputs of the same rate join it.
  auto& converter = per_rate_[input_format.sample_rate];
  if (!converter) {
    converter = std::make_unique<RateConverter>(input_format, output_);
    master_.AddInput(converter.get());
  }
  converter->converter.AddInput(input);
}

void AudioRendererMixer::RemoveMixerInput(const AudioStreamParameters& input_format,
                                          AudioConverterInput* input) {
  // Render holds the same lock, so the input is no longer being pulled once this returns.
  // input_format must have the rate the input was added with, or the wrong converter is searched.
  std::lock_guard<std::mutex> hold(lock_);
  if (input_format.sample_rate == output_.sample_rate) {
    master_.RemoveInput(input);
    return;
  }
  auto it = per_rate_.find(input_format.sample_rate);
  if (it == per_rate_.end()) return;
  it->second->converter.RemoveInput(input);
  if (it->second->converter.empty()) {
    // master_ was given a plain pointer to the converter, so it is detached before erase destroys
    // it.
    master_.RemoveInput(it->second.get());
    per_rate_.erase(it);
  }
}

void AudioRendererMixer::AddErrorCallback(std::function<void()>* callback) {
  std::lock_guard<std::mutex> hold(lock_);
  error_callbacks_.insert(callback);
}

void AudioRendererMixer::RemoveErrorCallback(std::function<void()>* callback) {
  std::lock_guard<std::mutex> hold(lock_);
  error_callbacks_.erase(callback);
}

int AudioRendererMixer::Render(base::TimeDelta delay, base::TimeTicks,
                               const AudioGlitchSummary& glitch_info, AudioSampleBus* dest) {
  const bool trace = IsMediaTraceCategoryOn();
  const auto started = trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  {
    std::lock_guard<std::mutex> hold(lock_);
    const base::TimeTicks now = Now();
    // If the last render with an input was at 3 s, a render at 13 s or later pauses the sink.
    if (!master_.empty()) {
      last_play_time_ = now;
    } else if (playing_ && SaturatedSince(now, last_play_time_) >= kPauseDelay) {
      sink_->Pause();
      playing_ = false;
    }
    // A delay of 20 ms at 48000 Hz becomes 960 frames; a negative one counts as 0.
    const int64_t delayed = DurationToFrameCount(
        MediaTime::Microseconds(std::max<int64_t>(delay.InMicroseconds(), 0)),
        output_.sample_rate);
    master_.ConvertWithInfo(static_cast<uint32_t>(std::clamp<int64_t>(delayed, 0, UINT32_MAX)),
                            glitch_info, dest);
  }
  if (trace) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    EmitMediaTraceEvent({MediaTracePhase::kComplete, "AudioRendererMixer::Render", 0, {}, {}, {},
                         {}, us});
  }
  return dest->frames();
}

void AudioRendererMixer::OnRenderError() {
  // Copied out so that a callback may remove itself.
  std::set<std::function<void()>*> callbacks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    callbacks = error_callbacks_;
  }
  for (auto* callback : callbacks) (*callback)();
}

size_t AudioRendererMixer::per_rate_converter_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return per_rate_.size();
}

bool AudioRendererMixer::playing() const {
  std::lock_guard<std::mutex> hold(lock_);
  return playing_;
}

}  // namespace media

// Mixes every playing input of one output into one sink of a fixed format. Inputs at the output
// rate feed the master converter directly; inputs of another rate share one per-rate converter.
// After a stretch of renders without inputs the sink is paused; a new input plays it again.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_MIXER_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_MIXER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "media/audio/audio_converter.h"
#include "media/audio/audio_renderer_sink.h"

namespace media {

class AudioRendererMixer : public AudioRendererSink::RenderCallback {
 public:
  using Clock = std::function<base::TimeTicks()>;
  static constexpr base::TimeDelta kPauseDelay = base::TimeDelta::FromSeconds(10);

  // Opens and starts `sink` in `output`; `clock` stands in for the monotonic clock in tests.
  AudioRendererMixer(const AudioStreamParameters& output, std::shared_ptr<AudioRendererSink> sink,
                     Clock clock = nullptr);
  ~AudioRendererMixer() override;

  void AddMixerInput(const AudioStreamParameters& input_format, AudioConverterInput* input);
  void RemoveMixerInput(const AudioStreamParameters& input_format, AudioConverterInput* input);
  // Inputs told of sink errors, each once.
  void AddErrorCallback(std::function<void()>* callback);
  void RemoveErrorCallback(std::function<void()>* callback);

  int Render(base::TimeDelta delay, base::TimeTicks delay_timestamp,
             const AudioGlitchSummary& glitch_info, AudioSampleBus* dest) override;
  void OnRenderError() override;

  const AudioStreamParameters& output_format() const { return output_; }
  size_t per_rate_converter_count() const;
  bool playing() const;

 private:
  // An AudioConverter from one foreign rate to the output, itself an input of the master.
  class RateConverter;

  base::TimeTicks Now() const { return clock_ ? clock_() : base::TimeTicks::Now(); }

  const AudioStreamParameters output_;
  std::shared_ptr<AudioRendererSink> sink_;
  Clock clock_;
  mutable std::mutex lock_;
  std::set<std::function<void()>*> error_callbacks_;
  std::map<int, std::unique_ptr<RateConverter>> per_rate_;
  AudioConverter master_;
  base::TimeTicks last_play_time_;
  bool playing_ = true;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_RENDERER_MIXER_H_

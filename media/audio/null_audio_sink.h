// A sink without a device: the fake audio worker pulls one buffer per period from the render
// callback and drops it. What callers fall back to when a device cannot be opened.
#ifndef BRONTILE_MEDIA_AUDIO_NULL_AUDIO_SINK_H_
#define BRONTILE_MEDIA_AUDIO_NULL_AUDIO_SINK_H_

#include <functional>
#include <memory>
#include <mutex>

#include "media/audio/audio_renderer_sink.h"
#include "media/audio/fake_audio_worker.h"

namespace media {

class NullAudioSink : public AudioRendererSink {
 public:
  // Each rendered bus, for callers that want to look at the audio (tests, capture of output).
  using Tap = std::function<void(const AudioSampleBus& bus, int frames)>;

  explicit NullAudioSink(std::shared_ptr<base::TaskRunner> task_runner,
                         FakeAudioWorker::Clock clock = nullptr);
  ~NullAudioSink() override;

  void Initialize(const AudioStreamParameters& params, RenderCallback* callback) override;
  void Start() override;
  void Stop() override;
  void Play() override;
  void Pause() override;
  bool SetVolume(double volume) override;
  AudioSinkDeviceInfo GetOutputDeviceInfo() override;

  void set_tap(Tap tap) { tap_ = std::move(tap); }

 private:
  void CallRender(base::TimeTicks ideal_time, base::TimeTicks now);

  std::shared_ptr<base::TaskRunner> task_runner_;
  FakeAudioWorker::Clock clock_;
  AudioStreamParameters params_;
  RenderCallback* callback_ = nullptr;
  std::unique_ptr<FakeAudioWorker> worker_;
  std::unique_ptr<AudioSampleBus> bus_;
  base::TimeDelta fixed_delay_;
  bool started_ = false;
  bool playing_ = false;
  Tap tap_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_NULL_AUDIO_SINK_H_

#include "media/audio/null_audio_sink.h"

#include "base/logging.h"

namespace media {

NullAudioSink::NullAudioSink(std::shared_ptr<base::TaskRunner> task_runner,
                             FakeAudioWorker::Clock clock)
    : task_runner_(std::move(task_runner)), clock_(std::move(clock)) {}

NullAudioSink::~NullAudioSink() { Stop(); }

void NullAudioSink::Initialize(const AudioStreamParameters& params, RenderCallback* callback) {
  CHECK(!started_);
  params_ = params;
  callback_ = callback;
  fixed_delay_ = FakeAudioWorker::ComputeFakeOutputDelay(params);
}

void NullAudioSink::Start() {
  CHECK(callback_);
  if (started_) return;
  started_ = true;
  worker_ = std::make_unique<FakeAudioWorker>(task_runner_, params_, clock_);
  bus_ = AudioSampleBus::Create(params_.channels, params_.frames_per_buffer);
  Play();  // a started sink renders until paused
}

void NullAudioSink::Stop() {
  if (!started_) return;
  Pause();
  worker_.reset();
  started_ = false;
}

void NullAudioSink::Play() {
  if (!started_ || playing_) return;
  playing_ = true;
  worker_->Start([this](base::TimeTicks ideal, base::TimeTicks now) { CallRender(ideal, now); });
}

void NullAudioSink::Pause() {
  if (!playing_) return;
  worker_->Stop();
  playing_ = false;
}

// Nothing is heard: only silence is a volume it can take.
bool NullAudioSink::SetVolume(double volume) { return volume == 0.0; }

AudioSinkDeviceInfo NullAudioSink::GetOutputDeviceInfo() {
  return {"", kOutputDeviceStatusOk, params_};
}

void NullAudioSink::CallRender(base::TimeTicks ideal_time, base::TimeTicks) {
  const int frames = callback_->Render(fixed_delay_, ideal_time, {}, bus_.get());
  if (tap_) tap_(*bus_, frames);
}

}  // namespace media

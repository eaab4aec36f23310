// Calls an audio callback once per buffer period on a task runner when there is no real device.
// Each read's ideal time comes from a frame count so timing never drifts; a worker that falls
// behind skips to the next whole buffer instead of repeating missed reads.
#ifndef BRONTILE_MEDIA_AUDIO_FAKE_AUDIO_WORKER_H_
#define BRONTILE_MEDIA_AUDIO_FAKE_AUDIO_WORKER_H_

#include <functional>
#include <memory>

#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/audio/audio_stream_parameters.h"

namespace media {

class FakeAudioWorker {
 public:
  // (ideal time of this read, time now).
  using Callback = std::function<void(base::TimeTicks ideal_time, base::TimeTicks now)>;
  using Clock = std::function<base::TimeTicks()>;

  FakeAudioWorker(std::shared_ptr<base::TaskRunner> task_runner,
                  const AudioStreamParameters& params, Clock clock = nullptr);
  ~FakeAudioWorker();

  void Start(Callback callback);
  // After Stop returns the callback is never entered again.
  void Stop();

  // Two buffers at the format's rate.
  static base::TimeDelta ComputeFakeOutputDelay(const AudioStreamParameters& params);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_FAKE_AUDIO_WORKER_H_

// Re-buffers audio between two block sizes: callers take any frame count, the FIFO pulls blocks of
// its own size from a read callback.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_PULL_FIFO_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_PULL_FIFO_H_

#include <functional>
#include <memory>

#include "media/audio/audio_sample_bus.h"

namespace media {

class AudioPullFifo {
 public:
  // Fills the whole of `bus` (the FIFO's block size); `frame_delay` is the frames already handed
  // out in the current Consume call.
  using ReadCallback = std::function<void(int frame_delay, AudioSampleBus* bus)>;

  AudioPullFifo(int channels, int frames, ReadCallback read_cb);

  // Fills the first `frames` frames of `dest`.
  void Consume(AudioSampleBus* dest, int frames);
  // Drops what is buffered.
  void Clear();
  int SizeInFrames() const { return fifo_->frames(); }

 private:
  int ReadFromFifo(AudioSampleBus* dest, int start, int frames);

  ReadCallback read_cb_;
  std::unique_ptr<AudioSampleBus> fifo_;
  int index_;  // next unread frame of fifo_; frames() when empty
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_PULL_FIFO_H_

/*
 * Hands out one buffered block piece by piece and asks read_cb_ for a new one when it runs dry,
 * with index_ marking how far it has been read.
 */
#include "media/audio/audio_pull_fifo.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace media {

AudioPullFifo::AudioPullFifo(int channels, int frames, ReadCallback read_cb)
    : read_cb_(std::move(read_cb)), fifo_(AudioSampleBus::Create(channels, frames)),
      index_(frames) {
  CHECK_GT(frames, 0);
}

int AudioPullFifo::ReadFromFifo(AudioSampleBus* dest, int start, int frames) {
  const int n = std::min(frames, fifo_->frames() - index_);
  if (n <= 0) return 0;
  for (int c = 0; c < fifo_->channels(); ++c)
    std::memcpy(dest->channel(c) + start, fifo_->channel(c) + index_, sizeof(float) * n);
  index_ += n;
  return n;
}

void AudioPullFifo::Consume(AudioSampleBus* dest, int frames) {
  CHECK_EQ(dest->channels(), fifo_->channels());
  CHECK_LE(frames, dest->frames());
  int done = ReadFromFifo(dest, 0, frames);
  // With a block of 480, a first Consume of 700 calls back at delays 0 and 480 and leaves 260
  // frames for the next call.
  while (done < frames) {
    read_cb_(done, fifo_.get());
    index_ = 0;
    done += ReadFromFifo(dest, done, frames - done);
  }
}

void AudioPullFifo::Clear() { index_ = fifo_->frames(); }

}  // namespace media

#include "media/audio/decoded_audio_buffer.h"

#include "base/logging.h"

namespace media {

DecodedAudioBuffer::DecodedAudioBuffer(SampleFormat format, int channels, int sample_rate,
                                       int frame_count, MediaTime timestamp)
    : format_(format),
      channels_(channels),
      sample_rate_(sample_rate),
      frame_count_(frame_count),
      timestamp_(timestamp) {
  CHECK_GE(channels, 1);
  CHECK_LE(channels, kMaxChannels);
  CHECK_GT(sample_rate, 0);
  CHECK_GE(frame_count, 0);
  UpdateDuration();
}

DecodedAudioBufferRef DecodedAudioBuffer::CreateZeroed(SampleFormat format, int channels,
                                                       int sample_rate, int frame_count,
                                                       MediaTime timestamp) {
  CHECK(!IsBitstreamSampleFormat(format) && format != SampleFormat::kUnknown);
  DecodedAudioBufferRef buffer(
      new DecodedAudioBuffer(format, channels, sample_rate, frame_count, timestamp));
  const size_t bytes = static_cast<size_t>(SampleFormatBytesPerChannel(format)) * frame_count;
  if (IsPlanarSampleFormat(format)) {
    buffer->data_.assign(channels, std::vector<uint8_t>(bytes));
  } else {
    buffer->data_.assign(1, std::vector<uint8_t>(bytes * channels));
  }
  return buffer;
}

DecodedAudioBufferRef DecodedAudioBuffer::CreateBitstream(SampleFormat format, int channels,
                                                          int sample_rate, int frame_count,
                                                          std::vector<uint8_t> bytes,
                                                          MediaTime timestamp) {
  CHECK(IsBitstreamSampleFormat(format));
  DecodedAudioBufferRef buffer(
      new DecodedAudioBuffer(format, channels, sample_rate, frame_count, timestamp));
  buffer->data_.push_back(std::move(bytes));
  return buffer;
}

uint8_t* DecodedAudioBuffer::channel_data(int channel) {
  CHECK_GE(channel, 0);
  CHECK_LT(static_cast<size_t>(channel), data_.size());
  return data_[channel].data();
}

const uint8_t* DecodedAudioBuffer::channel_data(int channel) const {
  return const_cast<DecodedAudioBuffer*>(this)->channel_data(channel);
}

void DecodedAudioBuffer::UpdateDuration() {
  // frame_count * 1e6 fits in 64 bits for every 32-bit frame count.
  duration_ = MediaTime::Microseconds(static_cast<int64_t>(frame_count_) * 1000000 / sample_rate_);
}

bool DecodedAudioBuffer::RefuseBitstreamTrim() const {
  if (!IsBitstreamSampleFormat(format_)) return false;
  LOG(ERROR) << "a compressed audio bitstream cannot be trimmed";
  return true;
}

void DecodedAudioBuffer::TrimStart(int frames) { TrimRange(0, frames); }

void DecodedAudioBuffer::TrimEnd(int frames) {
  CHECK_GE(frames, 0);
  CHECK_LE(frames, frame_count_);
  TrimRange(frame_count_ - frames, frame_count_);
}

void DecodedAudioBuffer::TrimRange(int start, int end) {
  CHECK_GE(start, 0);
  CHECK_LE(start, end);
  CHECK_LE(end, frame_count_);
  if (RefuseBitstreamTrim()) return;
  const size_t stride = static_cast<size_t>(bytes_per_channel()) *
                        (IsPlanarSampleFormat(format_) ? 1 : static_cast<size_t>(channels_));
  for (std::vector<uint8_t>& bytes : data_) {
    bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(start * stride),
                bytes.begin() + static_cast<ptrdiff_t>(end * stride));
  }
  frame_count_ -= end - start;
  UpdateDuration();
}

}  // namespace media

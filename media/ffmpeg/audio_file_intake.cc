#include "media/ffmpeg/audio_file_intake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "media/ffmpeg/ffmpeg_conversions.h"

namespace media {

namespace {

template <typename Sample, typename Convert>
void Deinterleave(const uint8_t* data, int channels, int frames, AudioSampleBus& bus,
                  Convert convert) {
  const auto* samples = reinterpret_cast<const Sample*>(data);
  for (int c = 0; c < channels; ++c) {
    float* out = bus.channel(c);
    for (int j = 0; j < frames; ++j) out[j] = convert(samples[static_cast<size_t>(j) * channels + c]);
  }
}

}  // namespace

bool AppendDecodedAudioFrame(const AudioFileDecoder& decoder, int32_t* total_frames,
                             AudioBusList* buses, const AVFrame* frame) {
  int frames = frame->nb_samples;
  if (frames < 0) return false;
  if (frame->sample_rate != decoder.sample_rate || frame->ch_layout.nb_channels != decoder.channels ||
      frame->format != decoder.ffmpeg_sample_format) {
    return false;
  }

  if (decoder.codec == AudioCodec::kAac && frame->pkt_duration != 0) {
    const AVRational time_base = decoder.format_context
                                     ? decoder.format_context->streams[decoder.stream_index]->time_base
                                     : AVRational{1, decoder.sample_rate};
    const int64_t start = frame->pts == AV_NOPTS_VALUE ? 0 : std::min<int64_t>(frame->pts, 0);
    const int64_t packet_duration = TimeBaseToMicroseconds(time_base, frame->pkt_duration + start);
    const MediaTime frame_length =
        MediaTime::FromMicrosecondsD(static_cast<double>(frames) * 1e6 / decoder.sample_rate);
    const int64_t length = frame_length.InMicroseconds();
    if (packet_duration > 0 && packet_duration < length) {
      const double kept = std::floor(static_cast<double>(frames) * packet_duration / length);
      frames = kept >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int>(kept);
      if (frames == 0) return true;
    }
  }

  auto bus = AudioSampleBus::Create(decoder.channels, frames);
  const int channels = decoder.channels;
  switch (frame->format) {
    case AV_SAMPLE_FMT_FLT:
      Deinterleave<float>(frame->data[0], channels, frames, *bus, [](float v) { return v; });
      break;
    case AV_SAMPLE_FMT_FLTP:
      for (int c = 0; c < channels; ++c)
        memcpy(bus->channel(c), frame->extended_data[c], sizeof(float) * static_cast<size_t>(frames));
      break;
    default:
      switch (av_get_bytes_per_sample(decoder.codec_context
                                          ? decoder.codec_context->sample_fmt
                                          : static_cast<AVSampleFormat>(frame->format))) {
        case 4:
          Deinterleave<int32_t>(frame->data[0], channels, frames, *bus,
                                [](int32_t v) { return static_cast<float>(v / 2147483648.0); });
          break;
        case 2:
          Deinterleave<int16_t>(frame->data[0], channels, frames, *bus,
                                [](int16_t v) { return v / 32768.0f; });
          break;
        case 1:
          Deinterleave<uint8_t>(frame->data[0], channels, frames, *bus,
                                [](uint8_t v) { return (v - 128) / 128.0f; });
          break;
        default:
          LOG(ERROR) << "audio file decoder: unexpected sample size, frame left silent";
          bus->Zero();
          break;
      }
      break;
  }
  buses->push_back(std::move(bus));
  *total_frames += frames;
  return true;
}

}  // namespace media

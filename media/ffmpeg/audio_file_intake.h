// The frame intake of the whole-file audio decoder: each decoded FFmpeg frame becomes one planar
// float bus, AAC frames trimmed to their packet's duration.
#ifndef BRONTILE_MEDIA_FFMPEG_AUDIO_FILE_INTAKE_H_
#define BRONTILE_MEDIA_FFMPEG_AUDIO_FILE_INTAKE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_sample_bus.h"
#include "media/base/audio_stream_config.h"
#include "media/ffmpeg/ffmpeg_common.h"

namespace media {

// What the intake reads of the file decoder.
struct AudioFileDecoder {
  AVFormatContext* format_context = nullptr;  // through which the stream list is reached
  AVCodecContext* codec_context = nullptr;
  int stream_index = 0;
  AudioCodec codec = AudioCodec::kUnknown;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int32_t ffmpeg_sample_format = AV_SAMPLE_FMT_NONE;
};

using AudioBusList = std::vector<std::unique_ptr<AudioSampleBus>>;

// False when the frame's rate, channel count or sample format differs from the decoder's (the
// read loop then stops, keeping what it has).
bool AppendDecodedAudioFrame(const AudioFileDecoder& decoder, int32_t* total_frames,
                             AudioBusList* buses, const AVFrame* frame);

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_AUDIO_FILE_INTAKE_H_

// Conversions between the media stack's types and FFmpeg's: time bases, sample formats, channel
// layouts, the codec context of an audio configuration and the video configuration of a stream.
#ifndef BRONTILE_MEDIA_FFMPEG_FFMPEG_CONVERSIONS_H_
#define BRONTILE_MEDIA_FFMPEG_FFMPEG_CONVERSIONS_H_

#include <cstdint>
#include <string_view>

#include "media/base/audio_stream_config.h"
#include "media/base/media_time.h"
#include "media/base/video_stream_config.h"
#include "media/ffmpeg/ffmpeg_common.h"
#include "media/frames/video_pixel_format.h"

namespace media {

// Stream metadata that marks alpha and encryption.
inline constexpr char kAlphaModeMetadataKey[] = "alpha_mode";
inline constexpr char kAlphaModeMetadataValue[] = "1";
inline constexpr char kEncryptionMetadataKey[] = "enc_key_id";

int64_t TimeBaseToMicroseconds(AVRational time_base, int64_t timestamp);
MediaTime TimeBaseToMediaTime(AVRational time_base, int64_t timestamp);
int64_t MicrosecondsToTimeBase(AVRational time_base, int64_t microseconds);

SampleFormat SampleFormatFromFfmpeg(int ffmpeg_format, int codec_id);
// -1 (none) for formats FFmpeg has no counterpart of here.
int SampleFormatToFfmpeg(SampleFormat format);
ChannelLayout ChannelLayoutFromFfmpegMask(uint64_t mask, int channels);
// The native-order mask of a context's layout, 0 for other orders.
uint64_t FfmpegChannelMask(const AVChannelLayout& layout);

AVCodecID AudioCodecToFfmpeg(AudioCodec codec, SampleFormat sample_format);
VideoCodec VideoCodecFromFfmpeg(AVCodecID codec_id);
AVCodecID VideoCodecToFfmpeg(VideoCodec codec);

void AudioConfigToCodecContext(const AudioStreamConfig& config, AVCodecContext* context);
bool StreamToVideoConfig(const AVStream* stream, VideoStreamConfig* config);

// The media stack's pixel format of a decoded FFmpeg frame; unknown for the rest.
VideoPixelFormat PixelFormatFromFfmpeg(int ffmpeg_format);

// The first four bytes of a digest of the name, little-endian.
uint32_t CodecNameHash32(const char* name);

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_FFMPEG_CONVERSIONS_H_

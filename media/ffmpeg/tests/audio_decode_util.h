// Reads an audio file through the blocking reader and the I/O context and decodes it with
// FfmpegBasedAudioDecoder, collecting interleaved float samples; and the configuration of an
// FFmpeg audio stream as the demuxer would give it.
#ifndef BRONTILE_MEDIA_FFMPEG_TESTS_AUDIO_DECODE_UTIL_H_
#define BRONTILE_MEDIA_FFMPEG_TESTS_AUDIO_DECODE_UTIL_H_

#include <cstring>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "media/audio/audio_sample_bus.h"
#include "media/ffmpeg/ffmpeg_audio_decoder.h"
#include "media/ffmpeg/ffmpeg_conversions.h"
#include "media/ffmpeg/io_context.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media::testing {

// Little-endian and 8-bit PCM share kPcm and are told apart by `format`, which is written only for
// them. For the other codecs the caller's value stays; big-endian, mu-law and A-law PCM have codec
// values of their own.
inline AudioCodec AudioCodecFromFfmpeg(AVCodecID id, SampleFormat* format) {
  switch (id) {
    case AV_CODEC_ID_AAC: return AudioCodec::kAac;
    case AV_CODEC_ID_MP3: return AudioCodec::kMp3;
    case AV_CODEC_ID_VORBIS: return AudioCodec::kVorbis;
    case AV_CODEC_ID_FLAC: return AudioCodec::kFlac;
    case AV_CODEC_ID_OPUS: return AudioCodec::kOpus;
    case AV_CODEC_ID_ALAC: return AudioCodec::kAlac;
    case AV_CODEC_ID_PCM_S16BE: return AudioCodec::kPcmS16be;
    case AV_CODEC_ID_PCM_S24BE: return AudioCodec::kPcmS24be;
    case AV_CODEC_ID_PCM_MULAW: return AudioCodec::kPcmMulaw;
    case AV_CODEC_ID_PCM_ALAW: return AudioCodec::kPcmAlaw;
    case AV_CODEC_ID_PCM_U8: *format = SampleFormat::kU8; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_S16LE: *format = SampleFormat::kS16; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_S24LE: *format = SampleFormat::kS24; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_S32LE: *format = SampleFormat::kS32; return AudioCodec::kPcm;
    case AV_CODEC_ID_PCM_F32LE: *format = SampleFormat::kF32; return AudioCodec::kPcm;
    default: return AudioCodec::kUnknown;
  }
}

inline AudioStreamConfig ConfigFromStream(const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  SampleFormat format = SampleFormatFromFfmpeg(par->format, par->codec_id);
  const AudioCodec codec = AudioCodecFromFfmpeg(par->codec_id, &format);
  // The configuration needs some format even when the stream names none; planar float stands in.
  if (format == SampleFormat::kUnknown) format = SampleFormat::kPlanarF32;
  const int channels = par->ch_layout.nb_channels;
  ChannelLayout layout = ChannelLayoutFromFfmpegMask(FfmpegChannelMask(par->ch_layout), channels);
  // A channel mask with no matching layout becomes kDiscrete, which says nothing of the number of
  // channels. That is why the count is set separately after Set().
  if (layout == ChannelLayout::kUnsupported) layout = ChannelLayout::kDiscrete;
  AudioStreamConfig config;
  // A stream without extradata has size 0, which gives an empty vector.
  config.Set(codec, format, layout, par->sample_rate,
             std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size),
             EncryptionScheme::kUnencrypted, MediaTime(), 0);
  if (layout == ChannelLayout::kDiscrete) config.set_channels_for_discrete(channels);
  return config;
}

// `opened` and `init_status` tell how far a run got. `opened` stays false when the input cannot be
// opened or has no audio stream, and `init_status` keeps its "not run" failure until the decoder
// answers. The samples mean something only when both are good.
struct DecodedAudio {
  bool opened = false;
  MediaStatus init_status = MakeDecoderStatus(1, "not run");
  int decode_failures = 0;
  int channels = 0;
  std::vector<int> sample_rates;  // of each output buffer
  std::vector<int> frame_counts;  // of each output buffer
  std::vector<float> samples;     // interleaved
  AudioStreamConfig last_config;
};

// Turns the bus's separate channels into one interleaved run and adds it to what earlier buffers
// gave. `channels` holds the count of the latest buffer, while rates and frame counts are kept per
// buffer.
inline void AppendInterleaved(const DecodedAudioBuffer& buffer, DecodedAudio* out) {
  const int frames = buffer.frame_count();
  auto bus = AudioSampleBus::Create(buffer.channel_count(), frames);
  ReadDecodedAudioFrames(buffer, frames, 0, 0, *bus);
  out->channels = buffer.channel_count();
  out->sample_rates.push_back(buffer.sample_rate());
  out->frame_counts.push_back(frames);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < bus->channels(); ++c) out->samples.push_back(bus->channel(c)[f]);
}

// Needs a message loop on the calling thread.
inline DecodedAudio DecodeAudioSource(DataSource* source,
                                      ChannelLayout target = ChannelLayout::kNone) {
  // The callbacks below write into this by reference, so the loop is run until idle after each
  // call to the decoder, before the result is read or returned.
  DecodedAudio result;
  BlockingSourceReader reader(source, {});
  FfmpegIoContext io(&reader);
  if (!io.OpenFfmpegInput(true)) return result;
  AVFormatContext* format = io.format_context();
  if (avformat_find_stream_info(format, nullptr) < 0) return result;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return result;
  result.opened = true;
  const AVStream* stream = format->streams[index];
  AudioStreamConfig config = ConfigFromStream(stream);
  config.set_target_output_channel_layout(target);

  FfmpegBasedAudioDecoder decoder(base::GetCurrentSequencedTaskRunner(), nullptr);
  decoder.Initialize(
      config, nullptr, base::BindOnce([&](MediaStatus status) { result.init_status = status; }),
      base::BindRepeating([&](DecodedAudioBufferRef buffer) { AppendInterleaved(*buffer, &result); }),
      {});
  base::RunLoop().RunUntilIdle();
  if (!result.init_status.is_ok()) return result;
  // Waits for each buffer's answer before the next is sent, so no two decodes overlap.
  auto decode = [&](EncodedBufferRef buffer) {
    decoder.Decode(std::move(buffer), base::BindOnce([&](MediaStatus status) {
                     if (!status.is_ok()) ++result.decode_failures;
                   }));
    base::RunLoop().RunUntilIdle();
  };
  AvPacketPtr packet = AllocatePacket();
  while (av_read_frame(format, packet.get()) >= 0) {
    // Packets of other streams are skipped but still unreferenced below, as av_read_frame needs
    // before the packet is used again.
    if (packet->stream_index == index) {
      EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(packet->data, packet->size);
      // A packet without a timestamp is given 0, since AV_NOPTS_VALUE would otherwise be scaled as
      // if it were a time.
      const int64_t pts = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
      buffer->set_timestamp(TimeBaseToMediaTime(stream->time_base, pts));
      // In a time base of 1/44100, for example, a duration of 1024 is about 23.2 ms.
      buffer->set_duration(TimeBaseToMediaTime(stream->time_base, packet->duration));
      decode(std::move(buffer));
    }
    av_packet_unref(packet.get());
  }
  // The end of stream drains frames the codec still holds; without it the last samples could be
  // missing.
  decode(EncodedMediaBuffer::CreateEndOfStream());
  // Taken after the last decode, so it shows the configuration the decoder ended with, not the one
  // it was given.
  result.last_config = decoder.config();
  return result;
}

inline DecodedAudio DecodeAudioFile(const std::string& path,
                                    ChannelLayout target = ChannelLayout::kNone) {
  FileDataSource source(path);
  // The default result has `opened` false, as for a file that holds no audio.
  if (!source.valid()) return {};
  return DecodeAudioSource(&source, target);
}

// ffmpeg's own decoding of the file as interleaved floats.
inline std::vector<float> FfmpegReferenceSamples(const std::string& path) {
  // This takes the file's first audio stream, while DecodeAudioSource takes the one FFmpeg ranks
  // best. The two are sure to match only for files with a single audio stream.
  const std::string bytes =
      Capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f f32le -");
  // Four bytes make one float, and a trailing partial float is dropped. The bytes are copied as
  // they are, so the host has to be little-endian like the f32le output.
  std::vector<float> samples(bytes.size() / sizeof(float));
  memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_FFMPEG_TESTS_AUDIO_DECODE_UTIL_H_

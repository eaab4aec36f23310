// FfmpegBasedAudioDecoder against a plain libavcodec send / receive loop over the same packets:
// 60 s of stereo Opus and of AAC, made by ffmpeg when the program starts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "media/ffmpeg/ffmpeg_audio_decoder.h"
#include "media/ffmpeg/ffmpeg_conversions.h"

namespace media {
namespace {

// Encodes two test streams on first use, keeps their demuxed packets in memory and times two ways
// of decoding them. Load fills a Stream, and the static references in Opus and Aac hold on to it,
// so encoding and demuxing stay outside the timed loops. Both decode functions take the same
// Stream: one wraps the packets in media buffers and pumps a message loop, the other hands them
// straight to libavcodec. An empty packet list means that the input could not be made, and both
// then skip.
struct Stream {
  AVCodecParameters* parameters = nullptr;
  AVRational time_base{1, 1};
  std::vector<AvPacketPtr> packets;
  AudioStreamConfig config;
};

// Any codec other than Opus is taken as AAC, which is enough for the two inputs loaded below.
AudioStreamConfig ConfigOf(const AVCodecParameters* par) {
  const AudioCodec codec = par->codec_id == AV_CODEC_ID_OPUS ? AudioCodec::kOpus : AudioCodec::kAac;
  AudioStreamConfig config;
  config.Set(codec, SampleFormat::kPlanarF32,
             ChannelLayoutFromFfmpegMask(FfmpegChannelMask(par->ch_layout), par->ch_layout.nb_channels),
             par->sample_rate, std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size),
             EncryptionScheme::kUnencrypted, MediaTime(), 0);
  return config;
}

const Stream& Load(const std::string& name, const std::string& codec) {
  static base::ScopedTempDir dir;
  // A static initialiser runs once, so both streams share one directory however often Load is
  // called.
  static bool made = dir.CreateUniqueTempDir();
  (void)made;
  auto* stream = new Stream();  // kept for the program's life
  const std::string path = dir.GetPath().value() + "/" + name;
  // The bar in the expression separates the channels: 440 Hz on the first, 660 Hz with some noise
  // on the second.
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=0.3*sin(440*2*PI*t)|"
                              "0.3*sin(660*2*PI*t)+0.05*random(0):s=48000:d=60\" -c:a " +
                              codec + " '" + path + "'";
  if (std::system(command.c_str()) != 0) return *stream;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return *stream;
  avformat_find_stream_info(format, nullptr);
  // Closing the format context frees its streams, so the parameters have to be copied out before
  // that.
  stream->parameters = avcodec_parameters_alloc();
  avcodec_parameters_copy(stream->parameters, format->streams[0]->codecpar);
  stream->time_base = format->streams[0]->time_base;
  // Each packet is moved into the list, so every read needs a newly allocated one. The packet of
  // the read that ends the loop is freed by its owner.
  for (AvPacketPtr packet = AllocatePacket(); av_read_frame(format, packet.get()) >= 0;
       packet = AllocatePacket())
    stream->packets.push_back(std::move(packet));
  avformat_close_input(&format);
  stream->config = ConfigOf(stream->parameters);
  return *stream;
}

const Stream& Opus() {
  static const Stream& stream = Load("opus.ogg", "libopus -b:a 128k");
  return stream;
}
const Stream& Aac() {
  static const Stream& stream = Load("aac.adts", "aac -b:a 128k");
  return stream;
}

void DecodeWithDecoder(benchmark::State& state, const Stream& stream) {
  if (stream.packets.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  base::MessageLoop loop;
  std::vector<EncodedBufferRef> buffers;
  // The payloads are copied here, ahead of the timed loop, so the copying is not measured.
  for (const AvPacketPtr& packet : stream.packets) {
    EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(packet->data, packet->size);
    // The pts counts time base units: with a time base of 1/48000, a pts of 960 is 20 ms.
    buffer->set_timestamp(TimeBaseToMediaTime(stream.time_base, packet->pts));
    buffers.push_back(buffer);
  }
  int64_t frames = 0;
  for (auto _ : state) {
    FfmpegBasedAudioDecoder decoder(loop.task_runner(), nullptr);
    decoder.Initialize(stream.config, nullptr, base::BindOnce([](MediaStatus) {}),
                       base::BindRepeating([&](DecodedAudioBufferRef buffer) {
                         frames += buffer->frame_count();
                       }),
                       {});
    base::RunLoop().RunUntilIdle();
    for (const EncodedBufferRef& buffer : buffers) {
      decoder.Decode(buffer, base::BindOnce([](MediaStatus) {}));
      // Running the loop after each packet lets tasks posted for it finish before the next Decode.
      base::RunLoop().RunUntilIdle();
    }
    decoder.Decode(EncodedMediaBuffer::CreateEndOfStream(), base::BindOnce([](MediaStatus) {}));
    base::RunLoop().RunUntilIdle();
  }
  benchmark::DoNotOptimize(frames);
}

// The baseline: libavcodec with its own buffers, every frame received and dropped.
void DecodeWithLibavcodec(benchmark::State& state, const Stream& stream) {
  if (stream.packets.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    AvCodecContextPtr context(avcodec_alloc_context3(nullptr));
    avcodec_parameters_to_context(context.get(), stream.parameters);
    // The thread count has to be set before avcodec_open2, which reads it when it sets up
    // threading.
    context->thread_count = 1;
    avcodec_open2(context.get(), avcodec_find_decoder(context->codec_id), nullptr);
    AvFramePtr frame(av_frame_alloc());
    auto drain = [&] {
      while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
        frames += frame->nb_samples;
        av_frame_unref(frame.get());
      }
    };
    for (const AvPacketPtr& packet : stream.packets) {
      // This packet only borrows the payload: it has no buffer reference, so freeing it leaves the
      // data with stream.packets for the next iteration.
      AVPacket* copy = av_packet_alloc();
      copy->data = packet->data;
      copy->size = packet->size;
      copy->pts = packet->pts;
      avcodec_send_packet(context.get(), copy);
      av_packet_free(&copy);
      drain();
    }
    // A null packet starts draining, so the last drain also gets the frames the decoder still held
    // back.
    avcodec_send_packet(context.get(), nullptr);
    drain();
  }
  benchmark::DoNotOptimize(frames);
}

void BM_OpusDecoder(benchmark::State& state) { DecodeWithDecoder(state, Opus()); }
void BM_OpusLibavcodec(benchmark::State& state) { DecodeWithLibavcodec(state, Opus()); }
void BM_AacDecoder(benchmark::State& state) { DecodeWithDecoder(state, Aac()); }
void BM_AacLibavcodec(benchmark::State& state) { DecodeWithLibavcodec(state, Aac()); }

BENCHMARK(BM_OpusLibavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacLibavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AacDecoder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace media

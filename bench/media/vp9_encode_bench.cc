// 60 frames of 1280x720 through the VP9 encoder, against libvpx called directly with the same
// settings (the encoder's real-time configuration) on the same frames.
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/encoding/vpx_encoder.h"

namespace {

// Decodes one set of raw frames through an ffmpeg child process, then encodes it in two ways:
// through media::VpxEncoder and through plain libvpx calls. Both benchmarks share the cached
// frames and Options(), and the direct one takes its libvpx configuration from an initialized
// encoder. Creating and destroying the codec is part of each timed iteration on both sides. Each
// reports the average encoded bytes per iteration, so that speed can be judged beside output size.
constexpr media::MediaSize kSize{1280, 720};
constexpr int kFrames = 60;

const std::vector<media::VideoFrameRef>& Frames() {
  // The lambda runs once, on the first call, so ffmpeg is started once for both benchmarks. A
  // failed start or a short read leaves fewer than kFrames frames, which callers must check for.
  static const std::vector<media::VideoFrameRef> frames = [] {
    std::vector<media::VideoFrameRef> out;
    const std::string command =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 -pix_fmt yuv420p "
        "-f rawvideo -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    const size_t luma = size_t(kSize.width) * kSize.height;
    // I420 holds a full luma plane and two quarter-size chroma planes: 921,600 * 3 / 2 = 1,382,400
    // bytes for a frame.
    std::vector<uint8_t> buffer(luma * 3 / 2);
    for (int i = 0; i < kFrames && fread(buffer.data(), 1, buffer.size(), pipe) == buffer.size(); ++i) {
      media::VideoFrameRef frame = media::CreateVideoFrame(media::kPixelFormatI420, kSize,
                                                           {0, 0, kSize.width, kSize.height}, kSize,
                                                           i * int64_t{1000000} / 30);
      const uint8_t* at = buffer.data();
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kSize.width / 2 : kSize.width;
        const int h = plane ? kSize.height / 2 : kSize.height;
        // The pipe data is tightly packed while a frame's rows are stride(plane) bytes apart, so
        // rows are copied singly and only the source advances by w.
        for (int row = 0; row < h; ++row, at += w) std::memcpy(frame->writable_data(plane) + row * frame->stride(plane), at, w);
      }
      out.push_back(frame);
    }
    pclose(pipe);
    return out;
  }();
  return frames;
}

media::VideoEncoderOptions Options() {
  media::VideoEncoderOptions options;
  options.frame_size = kSize;
  options.framerate = 30;
  options.bitrate = media::EncoderBitrate{media::EncoderBitrateMode::kVariable, 2500000, 0};
  return options;
}

void BM_Vp9Encoder(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.size() != kFrames) return state.SkipWithError("ffmpeg made no frames");
  size_t bytes = 0;
  for (auto _ : state) {
    media::VpxEncoder encoder;
    encoder.Initialize(static_cast<int>(media::VideoCodecProfile::kVp9Profile0), Options(), nullptr,
                       base::BindRepeating([](size_t* total, media::VideoEncoderOutput output) {
                         *total += output.data.size();
                       }, &bytes),
                       base::BindOnce([](media::MediaStatus) {}));
    for (const auto& frame : frames) encoder.Encode(frame, {}, base::BindOnce([](media::MediaStatus) {}));
    encoder.Flush(base::BindOnce([](media::MediaStatus) {}));
  }
  state.counters["bytes"] = static_cast<double>(bytes) / state.iterations();
}

// The same configuration the encoder builds, filled by hand.
void BM_LibvpxDirect(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.size() != kFrames) return state.SkipWithError("ffmpeg made no frames");
  media::VpxEncoder reference;  // only for its configuration, made outside the timing
  reference.Initialize(static_cast<int>(media::VideoCodecProfile::kVp9Profile0), Options(), nullptr, nullptr,
                       base::BindOnce([](media::MediaStatus) {}));
  const vpx_codec_enc_cfg_t config = reference.config();
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_codec_ctx_t codec{};
    vpx_codec_enc_init(&codec, vpx_codec_vp9_cx(), &config, 0);
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, 7);
    // The control takes a base-2 logarithm, so 2 asks for up to four tile columns.
    vpx_codec_control(&codec, VP9E_SET_TILE_COLUMNS, 2);
    vpx_codec_control(&codec, VP9E_SET_ROW_MT, 1);
    vpx_image_t image{};
    for (const auto& frame : frames) {
      vpx_img_wrap(&image, VPX_IMG_FMT_I420, config.g_w, config.g_h, 1, const_cast<uint8_t*>(frame->data(0)));
      // vpx_img_wrap derives the chroma pointers and strides as if all planes were contiguous from
      // data(0). The frame's own pointers and strides replace them here.
      image.planes[1] = const_cast<uint8_t*>(frame->data(1));
      image.planes[2] = const_cast<uint8_t*>(frame->data(2));
      for (int p = 0; p < 3; ++p) image.stride[p] = frame->stride(p);
      vpx_codec_encode(&codec, &image, 0, 33333, 0, VPX_DL_REALTIME);
      // The iterator must start at null for each encode call. One call may yield no packet or
      // several, and only frame packets count towards the size.
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter)) {
        if (packet->kind == VPX_CODEC_CX_FRAME_PKT) bytes += packet->data.frame.sz;
      }
    }
    vpx_codec_encode(&codec, nullptr, -1, 0, 0, 0);
    vpx_codec_destroy(&codec);
  }
  state.counters["bytes"] = static_cast<double>(bytes) / state.iterations();
}

// Wall time includes work done on other threads, which the CPU time of the calling thread would
// leave out.
BENCHMARK(BM_Vp9Encoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LibvpxDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

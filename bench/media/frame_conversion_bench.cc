// ConvertVideoFrameForEncoder from 1920x1080 NV12 to 1280x720 I420 against the libyuv calls it
// comes down to (split the chroma into a scratch buffer, then box-scale three planes), made
// directly on the same planes.
#include <benchmark/benchmark.h>

#include <vector>

#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "media/encoding/frame_conversion.h"

namespace media {
namespace {

// Times one 1.5-to-1 downscale of a full frame in two ways, each on its own source frame with the
// same contents from MakeSource. Frames and scratch memory are set up before the timed loops, and
// every iteration overwrites the same destination. The status or result goes to DoNotOptimize so
// that the compiler keeps the work.
constexpr MediaSize kFrom{1920, 1080};
constexpr MediaSize kTo{1280, 720};

VideoFrameRef MakeSource() {
  VideoFrameRef frame = CreateVideoFrame(kPixelFormatNV12, kFrom, {0, 0, kFrom.width, kFrom.height},
                                         kFrom, 0);
  // NV12 has two planes, luma and interleaved chroma. Bytes step by 7 modulo 256, so the pattern
  // repeats every 256 bytes and is the same on every run.
  for (int plane = 0; plane < 2; ++plane) {
    uint8_t* data = frame->writable_data(plane);
    const uint64_t size = frame->layout().planes[plane].size;
    for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + plane);
  }
  return frame;
}

void BM_ConvertVideoFrameForEncoder(benchmark::State& state) {
  VideoFrameRef source = MakeSource();
  VideoFrameRef destination = CreateVideoFrame(kPixelFormatI420, kTo, {0, 0, kTo.width, kTo.height}, kTo, 0);
  std::vector<uint8_t> scratch;
  for (auto _ : state) {
    MediaStatus status = ConvertVideoFrameForEncoder(*source, *destination, scratch);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ConvertVideoFrameForEncoder)->Unit(benchmark::kMicrosecond);

void BM_DirectLibyuv(benchmark::State& state) {
  VideoFrameRef source = MakeSource();
  VideoFrameRef destination = CreateVideoFrame(kPixelFormatI420, kTo, {0, 0, kTo.width, kTo.height}, kTo, 0);
  // Chroma is halved in both directions, rounding up: 960x540 here. The scratch buffer holds U in
  // its first 518400 bytes and V in the next 518400.
  const int cw = (kFrom.width + 1) / 2, ch = (kFrom.height + 1) / 2;
  std::vector<uint8_t> scratch(2 * cw * ch);
  for (auto _ : state) {
    // I420Scale wants U and V in separate planes, so the interleaved plane has to be split first.
    libyuv::SplitUVPlane(source->data(1), source->stride(1), scratch.data(), cw, scratch.data() + cw * ch,
                         cw, cw, ch);
    int result = libyuv::I420Scale(source->data(0), source->stride(0), scratch.data(), cw,
                                   scratch.data() + cw * ch, cw, kFrom.width, kFrom.height,
                                   destination->writable_data(0), destination->stride(0),
                                   destination->writable_data(1), destination->stride(1),
                                   destination->writable_data(2), destination->stride(2), kTo.width,
                                   kTo.height, libyuv::kFilterBox);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_DirectLibyuv)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace media

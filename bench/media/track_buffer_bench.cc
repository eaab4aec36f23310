// Appending one 1-s segment of 30 fps video to a track buffer, then collecting garbage and
// reading the buffered ranges: into an empty buffer, and at the end of an hour of segments.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/source/track_buffer.h"

namespace media {
namespace {

// Builds one-second segments of synthetic video and times AppendSegment on two buffers: a new one
// for each iteration, and one already primed with 3600 segments. Frames are made outside the timed
// part, so the difference between the two results shows what the existing contents cost.
constexpr int kFps = 30;
// Integer division gives 33333, so the 30 frames of a segment end at 999,990 and the next segment
// starts 10 microseconds later.
constexpr int64_t kFrameUs = 1'000'000 / kFps;
constexpr uint64_t kFrameBytes = 2'000;

ParsedBufferQueue Segment(int64_t index) {
  static const std::vector<uint8_t> bytes(kFrameBytes, 0);
  ParsedBufferQueue frames;
  for (int i = 0; i < kFps; ++i) {
    const int64_t t = index * 1'000'000 + i * kFrameUs;
    ParsedBufferRef frame =
        ParsedMediaBuffer::Create(bytes.data(), bytes.size(), i == 0, StreamType::kVideo, 1);
    frame->SetTimestamp(MediaTime::Microseconds(t));
    frame->SetDecodeTimestamp(MediaTime::Microseconds(t));
    frame->set_duration(MediaTime::Microseconds(kFrameUs));
    frames.push_back(frame);
  }
  return frames;
}

void AppendSegment(TrackBuffer& buffer, const ParsedBufferQueue& segment) {
  buffer.StartFrameGroup(segment.front()->timestamp());
  buffer.Append(segment);
  benchmark::DoNotOptimize(buffer.CollectGarbage(segment.front()->timestamp(), 0));
  benchmark::DoNotOptimize(buffer.GetBufferedRanges());
}

std::unique_ptr<TrackBuffer> NewBuffer() {
  // The limit of 2^40 is far above the payload of the primed hour, 3600 * 30 * 2,000 = 216,000,000
  // bytes.
  auto buffer = std::make_unique<TrackBuffer>(nullptr, uint64_t{1} << 40);
  buffer->AddOrSelectVideoConfig(VideoStreamConfig(), true);
  return buffer;
}

void BM_FirstSegment(benchmark::State& state) {
  const ParsedBufferQueue segment = Segment(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TrackBuffer> buffer = NewBuffer();
    state.ResumeTiming();
    AppendSegment(*buffer, segment);
    state.PauseTiming();
    buffer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSegment);

void BM_SegmentAfterOneHour(benchmark::State& state) {
  std::unique_ptr<TrackBuffer> buffer = NewBuffer();
  int64_t next = 0;
  for (; next < 3600; ++next) AppendSegment(*buffer, Segment(next));
  for (auto _ : state) {
    state.PauseTiming();
    // Taking next++ keeps each segment later than the last, so the buffer goes on growing past the
    // hour as iterations run.
    const ParsedBufferQueue segment = Segment(next++);
    state.ResumeTiming();
    AppendSegment(*buffer, segment);
  }
}
BENCHMARK(BM_SegmentAfterOneHour);

}  // namespace
}  // namespace media

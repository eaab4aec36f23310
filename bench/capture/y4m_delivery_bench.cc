// Y4M delivery of a 1080p file through the capture file reader, against read(2) of the same
// frame bytes from the same offsets. The file is made once with ffmpeg.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture_file_reader.h"

namespace {

// Both benchmarks use one clip, made by the first call of ClipPath and found by path afterwards.
// The first times the reader handing out frames; the second walks the reader over the clip untimed
// to collect offsets, then times plain seeks and reads at them. Both count frame bytes, so their
// rates compare directly.
constexpr int kFrames = 8;

const std::string& ClipPath() {
  static const std::string path = [] {
    // The process id keeps runs at the same time from writing over each other's clip.
    std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/brontile_capture_bench_" +
                    std::to_string(getpid()) + ".y4m";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1920x1080:rate=30 -frames:v " +
                                std::to_string(kFrames) + " -pix_fmt yuv420p '" + p + "'";
    if (std::system(command.c_str()) != 0) p.clear();
    std::atexit([] { std::remove(ClipPath().c_str()); });
    return p;
  }();
  return path;
}

void BM_Y4mDelivery(benchmark::State& state) {
  capture::CaptureFormat format;
  std::unique_ptr<capture::CaptureFileReader> reader = capture::OpenCaptureFileReader(ClipPath(), &format);
  if (!reader) {
    state.SkipWithError("no clip");
    return;
  }
  for (auto _ : state) {
    std::span<const uint8_t> frame = reader->GetNextFrame();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * reader->frame_size());
}
BENCHMARK(BM_Y4mDelivery);

// The baseline: read(2) of each frame's bytes into one buffer, from the offsets the reader uses.
void BM_ReadBaseline(benchmark::State& state) {
  capture::CaptureFormat format;
  std::unique_ptr<capture::CaptureFileReader> reader = capture::OpenCaptureFileReader(ClipPath(), &format);
  if (!reader) {
    state.SkipWithError("no clip");
    return;
  }
  std::vector<int64_t> offsets;
  for (int i = 0; i < kFrames; ++i) {
    // Taken before GetNextFrame moves on. Y4M puts a header before each frame, so offsets are not
    // multiples of the frame size, which is 1920 * 1080 * 3 / 2 = 3,110,400 bytes here.
    offsets.push_back(reader->next_frame_position());
    reader->GetNextFrame();
  }
  const size_t size = size_t(reader->frame_size());
  std::vector<uint8_t> buffer(size);
  int fd = open(ClipPath().c_str(), O_RDONLY | O_CLOEXEC);
  size_t index = 0;
  for (auto _ : state) {
    lseek(fd, offsets[index], SEEK_SET);
    size_t done = 0;
    // read may return less than asked, so the rest is requested at the point reached; end of file
    // or an error ends the loop.
    while (done < size) {
      ssize_t n = read(fd, buffer.data() + done, size - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    benchmark::DoNotOptimize(buffer.data());
    // Goes from 7 back to 0, since the iterations can outnumber the frames.
    index = (index + 1) % offsets.size();
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_ReadBaseline);

}  // namespace

// Fragmenting 60 s of 1080p H.264 samples (30 fps, a key frame a second) into an MP4 file, whole
// and streamed fragment by fragment, against a memcpy of the same sample bytes. Two seconds are encoded by ffmpeg when the program
// starts and repeated with running timestamps.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/bitstream/annexb_to_avc.h"
#include "media/muxers/mp4_fragment_builder.h"

namespace media {
namespace {

// Prepares a minute of length-prefixed H.264 samples once and times three ways of writing them
// out. Input encodes a short clip, cuts it into access units, converts each one and repeats the
// result; the static keeps it for all the benchmarks. The frames and key vectors run in parallel,
// and bytes is the sum of the frame sizes, used both to size buffers and to report throughput. Any
// failure on the way gives an empty Samples, on which the benchmarks skip.
struct Samples {
  std::vector<std::string> frames;  // length-prefixed access units
  std::vector<bool> key;
  std::vector<uint8_t> avcc;
  size_t bytes = 0;
};

const Samples& Input() {
  static const Samples samples = [] {
    Samples out;
    char path[] = "/tmp/brontile_mp4_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    const std::string command =
        std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 2 "
                    "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 0 -g 30 "
                    "-x264-params aud=1 -f h264 '") + path + "'";
    std::vector<uint8_t> stream;
    if (std::system(command.c_str()) == 0) {
      if (FILE* file = std::fopen(path, "rb")) {
        uint8_t buffer[1 << 16];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
          stream.insert(stream.end(), buffer, buffer + n);
        std::fclose(file);
      }
    }
    std::remove(path);
    std::vector<size_t> starts;
    // An access unit starts at a four-byte start code followed by a unit of type 9, the access
    // unit delimiter. The encoder is told to write these with aud=1; without them no boundary
    // would be found.
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
          (stream[i + 4] & 0x1F) == 9)
        starts.push_back(i);
    }
    // The end of the stream closes the last unit, so n delimiters give n + 1 entries and n units.
    // With no delimiter there is one entry, and the loop below does not run.
    starts.push_back(stream.size());
    AnnexBToAvcConverter converter;
    std::vector<std::string> unit_frames;
    std::vector<bool> unit_keys;
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
      const uint8_t* unit = stream.data() + starts[n];
      const size_t size = starts[n + 1] - starts[n];
      bool key = false;
      for (size_t i = 0; i + 4 < size; ++i) {
        // Type 5 is an IDR slice. The three-byte pattern also matches inside a four-byte start
        // code, so both forms are found.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) key = true;
      }
      // Length prefixes can take more room than the start codes they replace, hence the spare
      // bytes; required then gives the size that is kept.
      std::vector<uint8_t> converted(size + 64);
      size_t required = 0;
      if (!converter.ConvertAccessUnit(unit, size, converted.data(), converted.size(), nullptr,
                                       &required).is_ok())
        return Samples();
      unit_frames.emplace_back(reinterpret_cast<const char*>(converted.data()), required);
      unit_keys.push_back(key);
    }
    if (unit_frames.empty() || !WriteAvcDecoderConfigRecord(converter.config(), &out.avcc)) return Samples();
    // Two seconds at 30 fps are 60 frames, so 30 rounds make 1800 frames, or 60 s.
    for (int repeat = 0; repeat < 30; ++repeat) {
      for (size_t i = 0; i < unit_frames.size(); ++i) {
        out.frames.push_back(unit_frames[i]);
        out.key.push_back(unit_keys[i]);
        out.bytes += unit_frames[i].size();
      }
    }
    return out;
  }();
  return samples;
}

void BM_FragmentMp4(benchmark::State& state) {
  const Samples& in = Input();
  if (in.frames.empty()) return state.SkipWithError("ffmpeg made no stream");
  for (auto _ : state) {
    mp4::Mp4TrackRegistry registry;
    mp4::Mp4FragmentBuilder builder(registry, mp4::Mp4AudioCodec::kAac);
    for (size_t i = 0; i < in.frames.size(); ++i) {
      // The timestamp comes from the running index and not from the clip, so it keeps rising
      // across the repeats: frame 60, the first of the second round, is at 1999980 microseconds.
      builder.OnEncodedVideoFrame({1920, 1080, 30.0}, in.frames[i], in.avcc,
                                  MediaTime::Microseconds(static_cast<int64_t>(i) * 33333), in.key[i]);
    }
    std::vector<uint8_t> file = builder.Finish(MediaTime::Microseconds(33333), MediaTime());
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}
BENCHMARK(BM_FragmentMp4)->Unit(benchmark::kMillisecond);

// The same, handing each fragment to a sink as soon as it is complete; the sink copies it into
// one output buffer that stays allocated across runs, as a file's page cache would.
void BM_FragmentMp4Streamed(benchmark::State& state) {
  const Samples& in = Input();
  if (in.frames.empty()) return state.SkipWithError("ffmpeg made no stream");
  // The extra 1 MiB leaves room for the boxes around the samples, so that the sink should seldom
  // need to resize.
  std::vector<uint8_t> out(in.bytes + (1 << 20));
  for (auto _ : state) {
    // The sink captures this by reference, so it is declared before the builder and outlives it.
    // It starts at zero in each iteration, and the buffer is written again from the front.
    size_t at = 0;
    mp4::Mp4TrackRegistry registry;
    mp4::Mp4FragmentBuilder builder(registry, mp4::Mp4AudioCodec::kAac);
    builder.SetStreamingOutput([&](std::span<const uint8_t> bytes) {
      if (at + bytes.size() > out.size()) out.resize(at + bytes.size());
      std::memcpy(out.data() + at, bytes.data(), bytes.size());
      at += bytes.size();
    });
    for (size_t i = 0; i < in.frames.size(); ++i) {
      builder.OnEncodedVideoFrame({1920, 1080, 30.0}, in.frames[i], in.avcc,
                                  MediaTime::Microseconds(static_cast<int64_t>(i) * 33333), in.key[i]);
    }
    builder.Finish(MediaTime::Microseconds(33333), MediaTime());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as read, so the memcpy calls in the sink cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}
BENCHMARK(BM_FragmentMp4Streamed)->Unit(benchmark::kMillisecond);

// Copies the samples back to back with no container around them, a floor for what any writer of
// these bytes has to spend.
void BM_MemcpySampleBytes(benchmark::State& state) {
  const Samples& in = Input();
  if (in.frames.empty()) return state.SkipWithError("ffmpeg made no stream");
  std::vector<uint8_t> to(in.bytes);
  for (auto _ : state) {
    size_t at = 0;
    for (const std::string& frame : in.frames) {
      std::memcpy(to.data() + at, frame.data(), frame.size());
      at += frame.size();
    }
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}
BENCHMARK(BM_MemcpySampleBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace media

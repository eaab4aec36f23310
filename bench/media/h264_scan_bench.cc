// The H.264 unit scanner with slice-header parsing over a 1920x1080 libx264 stream, against a
// plain memchr-based scan for start codes over the same bytes. The stream is made by ffmpeg when
// the program starts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/bitstream/h264_parser.h"

namespace media {
namespace {

// Loads one encoded stream into memory and times two passes over it. Stream runs ffmpeg on its
// first call and keeps the bytes in a static, so later calls, and the repeated runs the benchmark
// library makes, reuse them. If encoding fails the vector stays empty and both benchmarks skip.
// Both report bytes per second over the same byte count, which makes their rates comparable.
const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = [] {
    // This must be a writable array, since mkstemp replaces the X characters in place. It also
    // creates the file, which is why ffmpeg is run with -y to overwrite it.
    char path[] = "/tmp/brontile_h264_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    const std::string command = std::string(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 2 "
        "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -x264-params slices=4 -f h264 '") +
        path + "'";
    std::vector<uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
      if (FILE* file = std::fopen(path, "rb")) {
        uint8_t buffer[1 << 16];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
          bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
      }
    }
    std::remove(path);
    return bytes;
  }();
  return stream;
}

void BM_ScannerWithSliceHeaders(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) return state.SkipWithError("ffmpeg made no stream");
  int64_t slices = 0;
  for (auto _ : state) {
    // A new parser for each pass starts without parameter sets from the pass before.
    H264NalUnitParser parser;
    parser.SetStream(stream.data(), static_cast<int32_t>(stream.size()));
    H264NalUnit unit;
    while (parser.AdvanceToNextNalu(&unit) != H264ParseResult::kParseEndOfStream) {
      int id = 0;
      // Parameter sets are parsed as they come, because the layout of a slice header depends on
      // the SPS and PPS it refers to.
      if (unit.nal_unit_type == H264NalUnit::kSps) {
        parser.ParseSps(&id);
      } else if (unit.nal_unit_type == H264NalUnit::kPps) {
        parser.ParsePps(&id);
      } else if (unit.nal_unit_type == H264NalUnit::kIdrSlice ||
                 unit.nal_unit_type == H264NalUnit::kNonIdrSlice) {
        H264SliceHeaderInfo header;
        if (parser.ParseSliceHeader(unit, &header) == H264ParseResult::kParseOk) ++slices;
      }
    }
  }
  benchmark::DoNotOptimize(slices);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ScannerWithSliceHeaders)->Unit(benchmark::kMicrosecond);

// The baseline: every 00 00 01 of the stream, found by memchr for the 01 byte.
void BM_MemchrStartCodes(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) return state.SkipWithError("ffmpeg made no stream");
  int64_t found = 0;
  for (auto _ : state) {
    const uint8_t* data = stream.data();
    const uint8_t* end = data + stream.size();
    // Starting at the third byte keeps at[-2] inside the buffer. For 00 00 01 at the very start,
    // the first hit is offset 2 and both look-behinds are valid.
    const uint8_t* p = data + 2;
    while (p < end) {
      const void* one = std::memchr(p, 0x01, end - p);
      if (!one) break;
      const uint8_t* at = static_cast<const uint8_t*>(one);
      if (at[-1] == 0 && at[-2] == 0) ++found;
      // The 01 just found cannot be one of the zeros of a later start code, so the search can
      // resume right after it.
      p = at + 1;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_MemchrStartCodes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace media

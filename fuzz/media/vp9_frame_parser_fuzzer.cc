// Runs the VP9 frame parser over its input until the buffer is used up, first as a clear buffer,
// then with a subsample layout made from the input's first bytes; the parser keeps its reference
// slots from the first pass into the second.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/bitstream/vp9_parser.h"

using namespace media;

namespace {

void Drain(Vp9FrameParser& parser) {
  for (int i = 0; i < 16; ++i) {
    Vp9HeaderFields header;
    std::pair<int32_t, int32_t> size;
    std::unique_ptr<SampleDecryptConfig> decrypt;
    if (parser.ParseNextVp9Frame(&header, &size, &decrypt) == Vp9ParseResult::kEndOfStream) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  Vp9FrameParser parser;
  parser.SetStream(data, length, nullptr);
  Drain(parser);

  std::vector<SubsampleEntry> subsamples;
  for (size_t i = 0; i + 1 < size && i < 8; i += 2) {
    subsamples.push_back({data[i], static_cast<uint32_t>(data[i + 1]) * 16});
  }
  SampleDecryptConfig config(EncryptionScheme::kCenc, "0123456789abcdef",
                             std::string(16, '\xFF'), subsamples);
  parser.SetStream(data, length, &config);
  Drain(parser);
  return 0;
}

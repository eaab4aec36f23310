// Runs the VP9 frame parser, compressed headers included, over its input until the buffer is used
// up: first as a clear buffer, then with a subsample layout made from the input's first bytes,
// then split into spatial layers whose sizes come from the input's last bytes. The parser keeps
// its reference and context slots from one pass into the next; a frame waiting for adapted
// probabilities gets its slot's own back.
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
    const Vp9ParseResult result = parser.ParseNextVp9Frame(&header, &size, &decrypt);
    if (result == Vp9ParseResult::kEndOfStream) return;
    if (result != Vp9ParseResult::kAwaitingRefresh) continue;
    for (int slot = 0; slot < 4; ++slot) {
      if (auto refresh = parser.GetVp9ContextRefreshCallback(slot)) {
        (*refresh)(parser.context().frame_contexts[slot].probabilities);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  Vp9FrameParser parser(/*parse_compressed_header=*/true);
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

  std::vector<uint32_t> layers;
  for (size_t i = 0; i < 3 && i < size; ++i) layers.push_back(data[size - 1 - i]);
  parser.SetStream(data, length, nullptr, layers);
  Drain(parser);
  return 0;
}

// Appends the input to a WebM stream parser in pieces whose sizes come from the input's first
// bytes; the consumer accepts everything.
#include <cstddef>
#include <cstdint>

#include "media/parsers/webm/webm_stream_parser.h"

using namespace media;

namespace {

// Appends and parses the stream after the four size bytes until it is used up, an append is
// refused or a parse fails, with consumer callbacks that never refuse anything, so an early stop
// comes from the parser.
class AcceptingConsumer : public StreamParserConsumer {
 public:
  bool OnConfig(std::unique_ptr<MediaTrackList> tracks) override { return true; }
  bool OnNewBuffers(const BufferQueueMap& buffers) override { return true; }
  void OnNewSegment() override {}
  void OnEndOfSegment() override {}
  void OnInit(const ParsedStreamInfo& info) override {}
  void OnEncryptedInitData(EncryptedInitDataKind kind, const std::vector<uint8_t>& data) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const uint8_t pieces[4] = {data[0], data[1], data[2], data[3]};
  data += 4;
  size -= 4;
  AcceptingConsumer consumer;
  WebmStreamParser parser;
  parser.Init(BindConsumer(&consumer), nullptr);
  for (size_t pos = 0, i = 0; pos < size; ++i) {
    // The added 1 keeps a zero size byte from stalling the loop: 0 gives 1 byte, 2 gives 33 and
    // 255 gives 4081, cut to what is left at the end.
    const size_t piece = std::min<size_t>(size - pos, 1 + pieces[i % 4] * 16);
    if (!parser.AppendToParseBuffer(data + pos, piece)) break;
    if (parser.Parse(static_cast<int>(piece)) == ParseStatus::kFailed) break;
    pos += piece;
  }
  return 0;
}

// What the stream-parser harnesses share: a consumer that accepts everything, and the input cut
// into appends whose sizes come from its first four bytes.
#ifndef BRONTILE_FUZZ_MEDIA_STREAM_FEED_H_
#define BRONTILE_FUZZ_MEDIA_STREAM_FEED_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/parsers/stream_parser.h"

namespace media::fuzzing {

class AcceptingConsumer : public StreamParserConsumer {
 public:
  bool OnConfig(std::unique_ptr<MediaTrackList> tracks) override { return true; }
  bool OnNewBuffers(const BufferQueueMap& buffers) override { return true; }
  void OnNewSegment() override {}
  void OnEndOfSegment() override {}
  void OnInit(const ParsedStreamInfo& info) override {}
  void OnEncryptedInitData(EncryptedInitDataKind kind, const std::vector<uint8_t>& data) override {}
};

// An input of 4 bytes to 1 MiB: the four bytes that size the pieces, then the stream.
struct PiecedInput {
  uint8_t pieces[4];
  const uint8_t* data;
  size_t size;
};
inline bool SplitPieces(const uint8_t* data, size_t size, PiecedInput* out) {
  if (size < 4 || size > (1 << 20)) return false;
  std::copy(data, data + 4, out->pieces);
  out->data = data + 4;
  out->size = size - 4;
  return true;
}

// Appends the stream to `parser` piece by piece, each followed by `parse(piece_size, index)`,
// until the parser refuses an append or `parse` reports a failure.
template <typename Parser, typename Parse>
void AppendInPieces(Parser& parser, const PiecedInput& input, Parse parse) {
  for (size_t pos = 0, i = 0; pos < input.size; ++i) {
    const size_t piece = std::min<size_t>(input.size - pos, 1 + input.pieces[i % 4] * 16);
    if (!parser.AppendToParseBuffer(input.data + pos, piece)) break;
    if (parse(piece, i) == ParseStatus::kFailed) break;
    pos += piece;
  }
}

}  // namespace media::fuzzing

#endif  // BRONTILE_FUZZ_MEDIA_STREAM_FEED_H_

// Appends the input to an MPEG audio or an ADTS stream parser (chosen by the first byte) in pieces
// whose sizes come from the next bytes, and runs both frame-header operations at every offset of
// the input's head.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "media/parsers/mpeg/mpeg_audio_header.h"
#include "media/parsers/mpeg/mpeg_audio_stream_parser.h"

using namespace media;

namespace {

class AcceptingConsumer : public StreamParserConsumer {
 public:
  bool OnConfig(std::unique_ptr<MediaTrackList> tracks) override { return true; }
  bool OnNewBuffers(const BufferQueueMap& buffers) override { return true; }
  void OnNewSegment() override {}
  void OnEndOfSegment() override {}
  void OnInit(const ParsedStreamInfo& info) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const uint8_t pieces[4] = {data[0], data[1], data[2], data[3]};
  data += 4;
  size -= 4;
  uint64_t counter = 0;
  for (size_t at = 0; at < std::min<size_t>(size, 64); ++at) {
    AudioFrameInfo info;
    const int left = static_cast<int>(size - at);
    ParseMpeg1FrameHeader(nullptr, &counter, data + at, left, &info);
    ParseAdtsFrameHeader(nullptr, &counter, data + at, left, &info);
    SkipId3v2Tag(data + at, left);
    SkipIcyHeader(data + at, left);
  }
  AcceptingConsumer consumer;
  std::unique_ptr<MpegAudioStreamParserBase> parser;
  if (pieces[0] & 1) {
    parser = std::make_unique<AdtsStreamParser>();
  } else {
    parser = std::make_unique<Mpeg1AudioStreamParser>();
  }
  parser->Init(BindConsumer(&consumer), nullptr);
  for (size_t pos = 0, i = 0; pos < size; ++i) {
    const size_t piece = std::min<size_t>(size - pos, 1 + pieces[i % 4] * 16);
    if (!parser->AppendToParseBuffer(data + pos, piece)) break;
    ParseStatus status;
    do {
      status = parser->Parse(1 + pieces[(i + 1) % 4] * 8);
    } while (status == ParseStatus::kSuccessHasMoreData);
    if (status == ParseStatus::kFailed) break;
    pos += piece;
  }
  return 0;
}

// Appends the input to an MPEG audio or an ADTS stream parser (chosen by the first byte) in pieces
// whose sizes come from the next bytes, and runs both frame-header operations at every offset of
// the input's head.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/media/stream_feed.h"
#include "media/parsers/mpeg/mpeg_audio_header.h"
#include "media/parsers/mpeg/mpeg_audio_stream_parser.h"

using namespace media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::PiecedInput input;
  if (!fuzzing::SplitPieces(data, size, &input)) return 0;
  data = input.data;
  size = input.size;
  uint64_t counter = 0;
  for (size_t at = 0; at < std::min<size_t>(size, 64); ++at) {
    AudioFrameInfo info;
    const int left = static_cast<int>(size - at);
    ParseMpeg1FrameHeader(nullptr, &counter, data + at, left, &info);
    ParseAdtsFrameHeader(nullptr, &counter, data + at, left, &info);
    SkipId3v2Tag(data + at, left);
    SkipIcyHeader(data + at, left);
  }
  fuzzing::AcceptingConsumer consumer;
  std::unique_ptr<MpegAudioStreamParserBase> parser;
  if (input.pieces[0] & 1) {
    parser = std::make_unique<AdtsStreamParser>();
  } else {
    parser = std::make_unique<Mpeg1AudioStreamParser>();
  }
  parser->Init(BindConsumer(&consumer), nullptr);
  fuzzing::AppendInPieces(*parser, input, [&](size_t, size_t i) {
    ParseStatus status;
    do {
      status = parser->Parse(1 + input.pieces[(i + 1) % 4] * 8);
    } while (status == ParseStatus::kSuccessHasMoreData);
    return status;
  });
  return 0;
}

// Appends the input to an MP4 stream parser in pieces whose sizes come from the input's first
// bytes; the consumer accepts everything.
#include <cstddef>
#include <cstdint>

#include "fuzz/media/stream_feed.h"
#include "media/parsers/mp4/mp4_stream_parser.h"

using namespace media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::PiecedInput input;
  if (!fuzzing::SplitPieces(data, size, &input)) return 0;
  fuzzing::AcceptingConsumer consumer;
  mp4::Mp4StreamParser parser({mp4::kObjectTypeMpeg4Audio, mp4::kObjectTypeMpeg2AacLc},
                              input.pieces[0] & 1, input.pieces[0] & 2);
  parser.Init(BindConsumer(&consumer), nullptr);
  fuzzing::AppendInPieces(parser, input, [&](size_t piece, size_t) { return parser.Parse(static_cast<int>(piece)); });
  return 0;
}

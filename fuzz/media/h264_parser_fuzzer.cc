// Drives the H.264 unit parser through every operation on each unit of its input, first as a
// clear stream, then with subsamples taken from the input's first bytes; the Annex B to AVC
// converter gets the input as one access unit, with an output capacity from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/bitstream/annexb_to_avc.h"
#include "media/bitstream/h264_parser.h"

using namespace media;

namespace {

void Walk(H264NalUnitParser& parser) {
  H264NalUnit unit;
  for (int i = 0; i < 1000; ++i) {
    const H264ParseResult result = parser.AdvanceToNextNalu(&unit);
    if (result == H264ParseResult::kParseEndOfStream) return;
    if (result != H264ParseResult::kParseOk) continue;
    parser.GetCurrentSubsamples();
    int id = 0;
    switch (unit.nal_unit_type) {
      case H264NalUnit::kSps:
        parser.ParseSps(&id);
        break;
      case H264NalUnit::kPps:
        parser.ParsePps(&id);
        break;
      case H264NalUnit::kSpsExtension:
        parser.ParseSpsExtension(&id);
        break;
      case H264NalUnit::kSei: {
        std::vector<H264SeiRecord> records;
        parser.ParseSei(&records);
        break;
      }
      case H264NalUnit::kNonIdrSlice:
      case H264NalUnit::kIdrSlice:
      case H264NalUnit::kCodedSliceExtension: {
        H264SliceHeaderInfo header;
        parser.ParseSliceHeader(unit, &header);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  H264NalUnitParser parser;
  parser.SetStream(data, static_cast<int32_t>(size));
  Walk(parser);

  std::vector<SubsampleEntry> subsamples;
  for (size_t i = 0; i + 2 <= size && i < 8; i += 2) subsamples.push_back({data[i], data[i + 1]});
  parser.SetEncryptedStream(data, static_cast<int32_t>(size), subsamples);
  Walk(parser);

  AnnexBToAvcConverter converter;
  std::vector<uint8_t> output(size > 0 ? (data[0] * size) / 128 + 1 : 1);
  bool changed = false;
  size_t required = 0;
  converter.ConvertAccessUnit(data, size, output.data(), output.size(), &changed, &required);
  if (size > 0) {
    std::vector<uint8_t> sample(data, data + size);
    std::vector<SubsampleEntry> clear;
    InsertParameterSetsAnnexB(converter.config(), &sample, &clear);
  }
  return 0;
}

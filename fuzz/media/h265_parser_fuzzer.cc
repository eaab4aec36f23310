// Drives the H.265 unit parser through every operation on each unit of its input, and the
// Annex B to HEVC converter over the input as one access unit, with an output capacity from the
// input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/bitstream/annexb_to_hevc.h"
#include "media/bitstream/h265_parser.h"

using namespace media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  H265NalUnitParser parser;
  parser.SetStream(data, static_cast<int32_t>(size));
  H265NalUnit unit;
  for (int i = 0; i < 1000; ++i) {
    const H265ParseResult result = parser.AdvanceToNextNalu(&unit);
    if (result == H265ParseResult::kEndOfStream) break;
    if (result != H265ParseResult::kOk) continue;
    int id = 0;
    const int type = unit.nal_unit_type;
    if (type == H265NalUnit::kVps) {
      parser.ParseVps(&id);
    } else if (type == H265NalUnit::kSps) {
      parser.ParseSps(&id);
    } else if (type == H265NalUnit::kPps) {
      parser.ParsePps(unit, &id);
    } else if (type == H265NalUnit::kPrefixSei || type == H265NalUnit::kSuffixSei) {
      std::vector<HevcSeiRecord> records;
      parser.ParseSei(&records);
    } else if (type < 32) {
      H265SliceHeaderInfo header;
      parser.ParseSliceHeader(unit, &header, &id);
    }
  }

  AnnexBToHevcConverter converter;
  std::vector<uint8_t> output(size > 0 ? (data[size - 1] * size) / 128 + 1 : 1);
  bool changed = false;
  size_t required = 0;
  converter.ConvertAccessUnit(data, size, output.data(), output.size(), &changed, &required);
  if (required <= (1 << 22)) {
    output.resize(required + 1);
    converter.ConvertAccessUnit(data, size, output.data(), output.size(), &changed, &required);
  }
  std::vector<uint8_t> record;
  SerializeHevcConfigRecord(converter.config(), &record);
  return 0;
}

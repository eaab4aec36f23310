#include "media/parsers/mp4/hevc.h"

#include "media/base/codec_string_parsers.h"
#include "media/bitstream/h265_parser.h"

namespace media::mp4 {

namespace {

enum HevcUnit : int {
  kBlaWLp = 16, kRsvIrap23 = 23, kVps = 32, kSps = 33, kPps = 34, kAud = 35, kEndOfSequence = 36,
  kEndOfBitstream = 37, kFiller = 38, kPrefixSei = 39, kSuffixSei = 40,
};

uint32_t ReverseBits(uint32_t value) {
  uint32_t out = 0;
  for (int i = 0; i < 32; ++i) out |= ((value >> i) & 1) << (31 - i);
  return out;
}

}  // namespace

bool HevcDecoderConfigRecord::Parse(Mp4BoxReader* reader) {
  return ParseRecord(reader->data() + reader->pos(), reader->remaining(), reader->log());
}

bool HevcDecoderConfigRecord::ParseRecord(const uint8_t* data, size_t size, MediaEventLog* log) {
  Mp4ByteReader reader(data, size);
  uint8_t profile_byte = 0, byte = 0, array_count = 0;
  uint16_t segmentation = 0;
  uint32_t constraint_high = 0;
  uint16_t constraint_low = 0;
  if (!reader.ReadU8(&version) || !reader.ReadU8(&profile_byte) ||
      !reader.ReadU32(&general_profile_compatibility_flags) || !reader.ReadU32(&constraint_high) ||
      !reader.ReadU16(&constraint_low) || !reader.ReadU8(&general_level_idc) ||
      !reader.ReadU16(&segmentation))
    return false;
  general_profile_space = profile_byte >> 6;
  general_tier_flag = (profile_byte >> 5) & 1;
  general_profile_idc = profile_byte & 0x1F;
  general_constraint_indicator_flags = (uint64_t{constraint_high} << 16) | constraint_low;
  min_spatial_segmentation_idc = segmentation & 0xFFF;
  if (!reader.ReadU8(&byte)) return false;
  parallelism_type = byte & 0x3;
  if (!reader.ReadU8(&byte)) return false;
  chroma_format_idc = byte & 0x3;
  if (!reader.ReadU8(&byte)) return false;
  bit_depth_luma_minus8 = byte & 0x7;
  if (!reader.ReadU8(&byte)) return false;
  bit_depth_chroma_minus8 = byte & 0x7;
  if (!reader.ReadU16(&avg_frame_rate) || !reader.ReadU8(&byte)) return false;
  constant_frame_rate = byte >> 6;
  num_temporal_layers = (byte >> 3) & 0x7;
  temporal_id_nested = (byte >> 2) & 1;
  length_size = (byte & 0x3) + 1;
  if (length_size == 3) {
    MEDIA_LOG(kError, log) << "HEVC configuration with 3-byte unit lengths";
    return false;
  }
  if (!reader.ReadU8(&array_count)) return false;
  arrays.clear();
  for (int i = 0; i < array_count; ++i) {
    UnitArray array;
    uint16_t unit_count = 0;
    if (!reader.ReadU8(&byte) || !reader.ReadU16(&unit_count)) return false;
    array.array_completeness = byte >> 7;
    array.unit_type = byte & 0x3F;
    for (int j = 0; j < unit_count; ++j) {
      uint16_t length = 0;
      std::vector<uint8_t> unit;
      if (!reader.ReadU16(&length) || length == 0 || !reader.ReadBytes(length, &unit))
        return false;
      array.units.push_back(std::move(unit));
    }
    arrays.push_back(std::move(array));
  }
  profile = HevcDecoderProfileOf(*this);
  ReadCarriedMetadata();
  return true;
}

void HevcDecoderConfigRecord::ReadCarriedMetadata() {
  color.reset();
  hdr_metadata.reset();
  alpha_mode = AlphaMode::kIsOpaque;
  HdrMetadata hdr;
  for (const UnitArray& array : arrays) {
    for (const std::vector<uint8_t>& unit : array.units) {
      // Each unit on its own, behind a start code, through the unit parser.
      std::vector<uint8_t> annex_b(std::begin(kAnnexBStartCode), std::end(kAnnexBStartCode));
      annex_b.insert(annex_b.end(), unit.begin(), unit.end());
      H265NalUnitParser parser;
      parser.SetStream(annex_b.data(), static_cast<int32_t>(annex_b.size()));
      H265NalUnit nalu;
      if (parser.AdvanceToNextNalu(&nalu) != H265ParseResult::kOk) continue;
      int id = 0;
      if (nalu.nal_unit_type == kSps && !color && parser.ParseSps(&id) == H265ParseResult::kOk) {
        const H265SequenceParams* sps = parser.GetSps(id);
        if (sps->colour_description_present_flag) {
          color = MakeColorDescriptionFromCodes(sps->colour_primaries,
                                                sps->transfer_characteristics, sps->matrix_coeffs,
                                                sps->video_full_range_flag ? 2 : 1);
        }
      } else if (nalu.nal_unit_type == kPrefixSei) {
        std::vector<HevcSeiRecord> records;
        parser.ParseSei(&records);
        for (const HevcSeiRecord& r : records) {
          if (r.payload_type == HevcSeiRecord::kMasteringDisplay) {
            // Green, blue, red and the white point in 0.00002 units; luminances in 0.0001 cd/m2.
            const auto& v = r.mastering_display.values;
            constexpr float kUnit = 0.00002f;
            HdrMasteringDisplay display;
            display.green = {v[0] * kUnit, v[1] * kUnit};
            display.blue = {v[2] * kUnit, v[3] * kUnit};
            display.red = {v[4] * kUnit, v[5] * kUnit};
            display.white = {v[6] * kUnit, v[7] * kUnit};
            display.luminance_max = r.mastering_display.max_luminance * 0.0001f;
            display.luminance_min = r.mastering_display.min_luminance * 0.0001f;
            hdr.mastering_display = display;
          } else if (r.payload_type == HevcSeiRecord::kContentLightLevel) {
            hdr.content_light_level = HdrContentLightLevel{
                r.content_light_level.max_content_light_level,
                r.content_light_level.max_picture_average_light_level};
          } else if (r.payload_type == HevcSeiRecord::kAlphaChannel &&
                     !r.alpha_channel.cancel_flag) {
            alpha_mode = AlphaMode::kHasAlpha;
          }
        }
      }
    }
  }
  if (hdr.mastering_display || hdr.content_light_level) hdr_metadata = hdr;
}

VideoCodecProfile HevcDecoderProfileOf(const HevcDecoderConfigRecord& record) {
  return HevcProfileFromIdc(record.general_profile_idc,
                            ReverseBits(record.general_profile_compatibility_flags))
      .value_or(VideoCodecProfile::kUnknown);
}

bool ConvertHevcRecordToAnnexB(const HevcDecoderConfigRecord& record, std::vector<uint8_t>* out) {
  out->clear();
  for (const HevcDecoderConfigRecord::UnitArray& array : record.arrays) {
    if (array.unit_type == kVps || array.unit_type == kSps || array.unit_type == kPps)
      AppendAnnexBUnits(array.units, out);
  }
  return true;
}

bool IsHevcUnitOrderConformant(const std::vector<int>& unit_types) {
  enum State { kStart, kBeforeVcl, kInPicture, kAfterEndOfSequence, kAfterEndOfBitstream };
  State state = kStart;
  bool pending_prefix_unit = false;
  for (int type : unit_types) {
    if (state == kAfterEndOfBitstream) return false;
    if (state == kAfterEndOfSequence && type != kEndOfBitstream) return false;
    if (type < kVps) {
      state = kInPicture;
      pending_prefix_unit = false;
      continue;
    }
    switch (type) {
      case kAud:
        if (state != kStart) return false;
        state = kBeforeVcl;
        break;
      case kVps: case kSps: case kPps: case kPrefixSei: case 41: case 42: case 43: case 44:
      case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55:
        if (state == kInPicture) pending_prefix_unit = true;
        else state = kBeforeVcl;
        break;
      case kEndOfSequence:
        if (state != kInPicture) return false;
        state = kAfterEndOfSequence;
        break;
      case kEndOfBitstream:
        if (state != kInPicture && state != kAfterEndOfSequence) return false;
        state = kAfterEndOfBitstream;
        break;
      default:  // filler, suffix SEI, 45 to 47 and 56 to 63 follow the first slice
        if (state != kInPicture) return false;
        break;
    }
  }
  return !pending_prefix_unit && state != kStart && state != kBeforeVcl;
}

HevcFrameConverter::HevcFrameConverter(const HevcDecoderConfigRecord& record)
    : length_size_(record.length_size) {
  ConvertHevcRecordToAnnexB(record, &parameter_sets_);
}

bool HevcFrameConverter::ConvertAndAnalyzeFrame(std::vector<uint8_t>* frame, bool is_keyframe,
                                                std::vector<SubsampleEntry>* subsamples,
                                                FrameAnalysis* analysis) const {
  std::vector<LengthPrefixedUnit> units;
  if (!SplitLengthPrefixedUnits(*frame, length_size_, &units) || units.empty()) return false;
  std::vector<int> types;
  bool has_irap = false, has_parameter_sets = false;
  for (const LengthPrefixedUnit& unit : units) {
    if (unit.payload_size < 2) return false;  // the unit header is two bytes
    const int type = ((*frame)[unit.payload_offset] >> 1) & 0x3F;
    types.push_back(type);
    has_irap |= type >= kBlaWLp && type <= kRsvIrap23;
    has_parameter_sets |= type == kVps || type == kSps || type == kPps;
  }
  if (!ConvertUnitsToAnnexB(units, length_size_, frame, subsamples)) return false;

  if ((is_keyframe || has_irap) && !has_parameter_sets &&
      !InsertParameterSets(parameter_sets_, types.front() == kAud ? units.front().payload_size : 0,
                           frame, subsamples))
    return false;
  analysis->is_conformant = IsHevcUnitOrderConformant(types);
  analysis->is_keyframe = has_irap;
  return true;
}

}  // namespace media::mp4

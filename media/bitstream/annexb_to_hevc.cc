/*
 * Turns H.265 access units from start-code form into length-prefixed samples, keeps a matching
 * decoder configuration record and serialises such a record to bytes. ConvertAccessUnit scans the
 * units once: VPS, SPS and PPS go into id-sorted stores, slices are followed through PPS, SPS and
 * VPS to find the active ids, and the units that stay are written out before the record is
 * rebuilt. The parser, stores and active ids carry over between calls, so one converter has to see
 * a stream's access units in order. SerializeHevcConfigRecord uses none of that state.
 */
#include "media/bitstream/annexb_to_hevc.h"

#include <cstring>

namespace media {

bool SerializeHevcConfigRecord(const mp4::HevcDecoderConfigRecord& record,
                               std::vector<uint8_t>* out) {
  if (record.length_size < 1 || record.length_size > 4) return false;
  // 23 bytes is the fixed part, up to and including the array count. Each array adds 3 bytes and
  // each unit 2 plus its own length, so one array with one 40-byte unit gives 23 + 3 + 42 = 68.
  size_t size = 23;
  for (const auto& array : record.arrays) {
    size += 3;
    for (const auto& unit : array.units) size += 2 + unit.size();
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  bool ok = true;
  // Writes the low `count` bytes of the value, highest first. Higher bytes are dropped, which is
  // why the counts and lengths below are also checked against 0xFF or 0xFFFF.
  const auto put = [&bytes](uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(record.version, 1);
  put((record.general_profile_space << 6) | (record.general_tier_flag << 5) |
          (record.general_profile_idc & 0x1F),
      1);
  put(record.general_profile_compatibility_flags, 4);
  // The 48 constraint bits go out as the upper 32 and then the lower 16, which together make one
  // 6-byte big-endian field.
  put(record.general_constraint_indicator_flags >> 16, 4);
  put(record.general_constraint_indicator_flags & 0xFFFF, 2);
  put(record.general_level_idc, 1);
  // The reserved bits in front of the short fields are written as ones: 0xF000 leaves 12 bits for
  // the value, 0xFC two and 0xF8 three. A chroma_format_idc of 1 becomes 0xFD.
  put(0xF000 | record.min_spatial_segmentation_idc, 2);
  put(0xFC | record.parallelism_type, 1);
  put(0xFC | record.chroma_format_idc, 1);
  put(0xF8 | record.bit_depth_luma_minus8, 1);
  put(0xF8 | record.bit_depth_chroma_minus8, 1);
  put(record.avg_frame_rate, 2);
  // Fields of two, three, one and two bits share this byte, with the length size stored less one.
  // One temporal layer, nesting and 4-byte lengths give (1 << 3) | (1 << 2) | 3 = 0x0F.
  put((record.constant_frame_rate << 6) | (record.num_temporal_layers << 3) |
          (record.temporal_id_nested << 2) | (record.length_size - 1),
      1);
  put(record.arrays.size(), 1);
  ok &= record.arrays.size() <= 0xFF;
  for (const auto& array : record.arrays) {
    put((array.array_completeness << 7) | (array.unit_type & 0x3F), 1);
    put(array.units.size(), 2);
    ok &= array.units.size() <= 0xFFFF;
    for (const auto& unit : array.units) {
      ok &= unit.size() <= 0xFFFF;
      put(unit.size(), 2);
      bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
  }
  // `out` receives the bytes even when a count or length check failed, so callers have to look at
  // the result before using them.
  ok &= bytes.size() == size;
  *out = std::move(bytes);
  return ok;
}

AnnexBToHevcConverter::AnnexBToHevcConverter() {
  config_.version = 1;
  config_.length_size = 4;
}

AnnexBToHevcConverter::~AnnexBToHevcConverter() = default;

MediaStatus AnnexBToHevcConverter::ConvertAccessUnit(const uint8_t* input, size_t input_size,
                                                     uint8_t* output, size_t capacity,
                                                     bool* config_changed,
                                                     size_t* required_size) {
  using C = Mp4StatusCode;
  parser_.SetStream(input, static_cast<int32_t>(input_size));
  std::vector<UnitSpan> units_to_write;
  size_t required = 0;
  bool changed = false;
  int slice_vps_id = -1, slice_sps_id = -1, slice_pps_id = -1;
  // The record stores each parameter set behind a 16-bit length.
  constexpr int32_t kMaxParameterSetSize = 0xFFFF;

  for (;;) {
    H265NalUnit unit;
    const H265ParseResult result = parser_.AdvanceToNextNalu(&unit);
    if (result == H265ParseResult::kEndOfStream) break;
    if (result == H265ParseResult::kUnsupportedStream)
      return MakeMp4FormatStatus(C::kUnsupportedStream);
    if (result != H265ParseResult::kOk) return MakeMp4FormatStatus(C::kParseFailed);

    int id = -1;
    const int type = unit.nal_unit_type;
    bool write = false;
    if (type == H265NalUnit::kVps) {
      if (parser_.ParseVps(&id) != H265ParseResult::kOk || unit.size > kMaxParameterSetSize)
        return MakeMp4FormatStatus(C::kInvalidVps);
      // Parameter sets are not queued for output; they leave the converter through the record
      // alone.
      StoreParameterSet(&vps_store_, id, unit.data, unit.size);
      changed = true;
    } else if (type == H265NalUnit::kSps) {
      if (parser_.ParseSps(&id) != H265ParseResult::kOk || unit.size > kMaxParameterSetSize)
        return MakeMp4FormatStatus(C::kInvalidSps);
      StoreParameterSet(&sps_store_, id, unit.data, unit.size);
      changed = true;
    } else if (type == H265NalUnit::kPps) {
      if (parser_.ParsePps(unit, &id) != H265ParseResult::kOk || unit.size > kMaxParameterSetSize)
        return MakeMp4FormatStatus(C::kInvalidPps);
      StoreParameterSet(&pps_store_, id, unit.data, unit.size);
      // 0 to 9 are the trailing and leading picture types and 16 to 21 the random access ones. The
      // parser hands back the slice's PPS id, from which the chain runs to the SPS and the VPS;
      // each link must be known by now, so parameter sets have to come before the slices that use
      // them.
      changed = true;
    } else if ((type >= 0 && type <= 9) || (type >= 16 && type <= 21)) {
      H265SliceHeaderInfo header;
      if (parser_.ParseSliceHeader(unit, &header, &id) != H265ParseResult::kOk)
        return MakeMp4FormatStatus(C::kInvalidSliceHeader);
      const H265PictureParams* pps = parser_.GetPps(id);
      if (!pps) return MakeMp4FormatStatus(C::kPpsNotFound);
      const H265SequenceParams* sps = parser_.GetSps(pps->pps_seq_parameter_set_id);
      if (!sps) return MakeMp4FormatStatus(C::kSpsNotFound);
      const H265VideoParams* vps = parser_.GetVps(sps->sps_video_parameter_set_id);
      if (!vps) return MakeMp4FormatStatus(C::kVpsNotFound);
      slice_pps_id = pps->pps_pic_parameter_set_id;
      slice_sps_id = sps->sps_seq_parameter_set_id;
      slice_vps_id = vps->vps_video_parameter_set_id;
      // A slice can switch to sets stored by an earlier call, and a new SPS or VPS id then calls
      // for a new record.
      if (slice_sps_id != active_sps_id_ || slice_vps_id != active_vps_id_) changed = true;
      write = true;
    } else if (type == H265NalUnit::kAud) {
      write = false;
    } else {
      // Reserved VCL types and 36 to 63 go with the sample.
      write = true;
    }
    if (write) {
      units_to_write.emplace_back(unit.data, unit.size);
      required += config_.length_size + static_cast<size_t>(unit.size);
    }
  }

  // A retry after kOutputTooSmall is possible because the record and the active ids are still the
  // old ones. The stores already hold this unit's sets, and storing them again puts the same bytes
  // in their place.
  if (required_size) *required_size = required;
  if (required > capacity) return MakeMp4FormatStatus(C::kOutputTooSmall);
  if (!WriteLengthPrefixedUnits(units_to_write, output, capacity))
    return MakeMp4FormatStatus(C::kOutputTooSmall);

  if (changed) {
    // Ids from the last slice of this access unit win over those kept from earlier calls.
    const int vps_id = slice_vps_id != -1 ? slice_vps_id : active_vps_id_;
    const int sps_id = slice_sps_id != -1 ? slice_sps_id : active_sps_id_;
    const int pps_id = slice_pps_id != -1 ? slice_pps_id : active_pps_id_;
    const H265SequenceParams* sps = parser_.GetSps(sps_id);
    if (!sps) return MakeMp4FormatStatus(C::kSpsNotFound);
    const H265PictureParams* pps = parser_.GetPps(pps_id);
    if (!pps) return MakeMp4FormatStatus(C::kPpsNotFound);
    // Assigned only after both lookups, so a missing SPS or PPS returns with the active ids and
    // the old record intact.
    active_vps_id_ = vps_id;
    active_sps_id_ = sps_id;
    active_pps_id_ = pps_id;
    config_.arrays.clear();

    const H265ProfileTierLevel& ptl = sps->profile_tier_level;
    config_.general_profile_space = 0;
    config_.general_tier_flag = false;
    config_.general_profile_idc = static_cast<uint8_t>(ptl.general_profile_idc);
    config_.general_profile_compatibility_flags = ptl.general_profile_compatibility_flags;
    config_.general_level_idc = static_cast<uint8_t>(ptl.general_level_idc);
    // Rebuilt from the active set alone, so the record describes it and no earlier one.
    config_.general_constraint_indicator_flags =
        (uint64_t{ptl.general_progressive_source_flag} << 47) |
        (uint64_t{ptl.general_interlaced_source_flag} << 46) |
        (uint64_t{ptl.general_non_packed_constraint_flag} << 45) |
        (uint64_t{ptl.general_frame_only_constraint_flag} << 44) |
        (uint64_t{ptl.general_lower_bit_rate_constraint_flag} << 35);
    config_.min_spatial_segmentation_idc =
        static_cast<uint16_t>(sps->min_spatial_segmentation_idc & 0xFFFF);
    // A zero segmentation value makes no statement about parallel decoding, so the type is 0
    // (unknown or mixed), as it is for tiles combined with wavefronts. Tiles alone give 2,
    // wavefronts alone 3, and 1 stands for slices.
    if (config_.min_spatial_segmentation_idc == 0) {
      config_.parallelism_type = 0;
    } else if (pps->tiles_enabled_flag && pps->entropy_coding_sync_enabled_flag) {
      config_.parallelism_type = 0;
    } else if (pps->tiles_enabled_flag) {
      config_.parallelism_type = 2;
    } else if (pps->entropy_coding_sync_enabled_flag) {
      config_.parallelism_type = 3;
    } else {
      config_.parallelism_type = 1;
    }
    config_.chroma_format_idc = static_cast<uint8_t>(sps->chroma_format_idc);
    config_.bit_depth_luma_minus8 = static_cast<uint8_t>(sps->bit_depth_luma_minus8);
    config_.bit_depth_chroma_minus8 = static_cast<uint8_t>(sps->bit_depth_chroma_minus8);
    config_.avg_frame_rate = 0;
    config_.constant_frame_rate = 0;
    // The bitstream sends the sub-layer count less one, the record holds it in full: 0 becomes 1
    // layer.
    config_.num_temporal_layers = static_cast<uint8_t>(sps->sps_max_sub_layers_minus1 + 1);
    config_.temporal_id_nested = sps->sps_temporal_id_nesting_flag;
    // Takes the record itself, so it has to stay behind the lines that fill the profile fields.
    config_.profile = mp4::HevcDecoderProfileOf(config_);
    // Takes the whole of each store, not just this access unit's sets: one from an earlier call
    // stays in the record until a set with its id replaces it. An empty store gives no array.
    for (const auto& [type, store] :
         {std::pair<uint8_t, const ParameterSetStore*>{H265NalUnit::kVps, &vps_store_},
          {H265NalUnit::kSps, &sps_store_},
          {H265NalUnit::kPps, &pps_store_}}) {
      if (store->empty()) continue;
      mp4::HevcDecoderConfigRecord::UnitArray array;
      // Completeness says that the samples carry no sets of this type, which holds because the
      // scan above keeps them out of units_to_write.
      array.array_completeness = true;
      array.unit_type = type;
      for (const auto& [id, bytes] : *store) array.units.push_back(bytes);
      config_.arrays.push_back(std::move(array));
    }
  }
  if (config_changed) *config_changed = changed;
  return MakeMp4FormatStatus(C::kOk);
}

}  // namespace media

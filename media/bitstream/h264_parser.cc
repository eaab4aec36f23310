/*
 * Splits H.264 Annex B data into NAL units and parses their parameter sets, slice headers and SEI
 * messages. SetStream or SetEncryptedStream comes first; AdvanceToNextNalu then finds a unit and
 * leaves the shared bit reader just behind its header byte, where the Parse method for that unit
 * type takes over. Parsed SPS and PPS are kept by id, also across streams, because a PPS needs its
 * SPS and a slice header needs both. AddressRangeSet holds the encrypted byte ranges, so that
 * start codes count only in clear data. The *_OR_RETURN macros leave a parse method at the first
 * failed read or check.
 */
#include "media/bitstream/h264_parser.h"
#include "media/bitstream/nal_reader_macros.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace media {

namespace {

using R = H264ParseResult;

constexpr R kInvalidResult = R::kParseInvalidStream;

// The default scaling lists of the standard, in zigzag order.
constexpr uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28,
                                          28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                          24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};


// Profiles whose SPS carries the chroma format, bit depths and scaling lists. Nothing in the
// stream marks these fields as present, so ParseSps relies on this answer; a wrong one would shift
// each later read.
bool IsHighProfile(int32_t profile_idc) {
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
      return true;
    default:
      return false;
  }
}

// 16 is the neutral weight in H.264, so flat lists leave the quantiser steps unscaled.
void FillFlat(uint8_t (&list4x4)[6][16], uint8_t (&list8x8)[6][64]) {
  std::memset(list4x4, 16, sizeof(list4x4));
  std::memset(list8x8, 16, sizeof(list8x8));
}

}  // namespace

// Keeps the ranges half-open, sorted and neither overlapping nor touching, an order that
// IntersectionWith counts on. An empty or reversed range is ignored. The search stops at the first
// range ending at or after `start`, which is either merged or marks the place for the insert.
// Adding [4, 6) to [0, 4) and [6, 8) grows the first to [0, 6), then takes in the second and
// leaves [0, 8).
void AddressRangeSet::Add(const uint8_t* start, const uint8_t* end) {
  if (start >= end) return;
  auto it = std::find_if(ranges_.begin(), ranges_.end(),
                         [start](const Range& r) { return r.second >= start; });
  if (it == ranges_.end()) {
    ranges_.emplace_back(start, end);
    return;
  }
  if (end < it->first) {
    ranges_.insert(it, Range(start, end));
    return;
  }
  it->first = std::min(it->first, start);
  it->second = std::max(it->second, end);
  auto next = it + 1;
  // The grown range may now reach those behind it. erase makes iterators from the removed element
  // on invalid, so both are set again from its result.
  while (next != ranges_.end() && next->first <= it->second) {
    it->second = std::max(it->second, next->second);
    next = ranges_.erase(next);
    it = next - 1;
  }
}

// Walks both sorted lists at once and drops whichever range ends first, since nothing further in
// the other list can meet it. [0, 10) against [2, 4) and [8, 12) gives [2, 4) and [8, 10).
AddressRangeSet AddressRangeSet::IntersectionWith(const AddressRangeSet& other) const {
  AddressRangeSet result;
  size_t i = 0, j = 0;
  while (i < ranges_.size() && j < other.ranges_.size()) {
    const Range& a = ranges_[i];
    const Range& b = other.ranges_[j];
    const uint8_t* start = std::max(a.first, b.first);
    const uint8_t* end = std::min(a.second, b.second);
    if (start < end) result.Add(start, end);
    if (a.second < b.second) ++i;
    else ++j;
  }
  return result;
}

// Looks for the 0x01 byte and then checks for two zeros before it; searching from pos + 2 keeps
// both look-backs inside the data. One more zero in front makes it a 4-byte code: in 00 00 00 01
// 67 the 1 is at index 3, so the offset moves from 1 to 0 and the size becomes 4. Fewer than 3
// bytes give false.
bool FindStartCode(const uint8_t* data, size_t size, size_t* offset, int* start_code_size) {
  size_t pos = 0;
  while (size - pos >= 3) {
    const void* found = std::memchr(data + pos + 2, 0x01, size - pos - 2);
    if (!found) return false;
    const size_t one = static_cast<const uint8_t*>(found) - data;
    if (data[one - 1] == 0 && data[one - 2] == 0) {
      *offset = one - 2;
      *start_code_size = 3;
      if (*offset > 0 && data[*offset - 1] == 0) {
        --*offset;
        *start_code_size = 4;
      }
      return true;
    }
    // With the 2 added above, the next search starts just past the 0x01 that was refused.
    pos = one - 1;
  }
  return false;
}

H264NalUnitParser::H264NalUnitParser() = default;
H264NalUnitParser::~H264NalUnitParser() = default;

void H264NalUnitParser::SetStream(const uint8_t* data, int32_t size) {
  SetEncryptedStream(data, size, {});
}

// Keeps a pointer to the caller's bytes, not a copy, so they must stay in place while units are
// read. Parameter sets from earlier streams are left alone. Clear bytes are stepped over and
// cypher bytes recorded as address ranges, both cut at the end of the data: entries {5, 10} and
// {3, 0} for 18 bytes give the one range [5, 15).
void H264NalUnitParser::SetEncryptedStream(const uint8_t* data, int32_t size,
                                           const std::vector<SubsampleEntry>& subsamples) {
  stream_ = data;
  bytes_left_ = size;
  current_unit_range_.Clear();
  encrypted_ranges_.Clear();
  const uint8_t* pos = data;
  const uint8_t* end = data + size;
  for (const SubsampleEntry& entry : subsamples) {
    if (pos >= end) break;
    pos += std::min<size_t>(entry.clear_bytes, end - pos);
    const uint8_t* range_end = pos + std::min<size_t>(entry.cypher_bytes, end - pos);
    encrypted_ranges_.Add(pos, range_end);
    pos = range_end;
  }
}

// Encrypted bytes can form a start code by chance, so a hit counts only when the code and the
// header byte behind it are all clear. After a refused hit the search goes on one byte later; a
// 4-byte code with just its first zero encrypted is thus found again as a 3-byte one.
bool H264NalUnitParser::FindStartCodeInClearRange(const uint8_t* data, size_t size,
                                                  size_t* offset, int* start_code_size) const {
  if (encrypted_ranges_.Count() == 0) return FindStartCode(data, size, offset, start_code_size);
  size_t skipped = 0;
  for (;;) {
    size_t found = 0;
    if (!FindStartCode(data + skipped, size - skipped, &found, start_code_size)) return false;
    AddressRangeSet candidate;
    const uint8_t* start = data + skipped + found;
    candidate.Add(start, start + *start_code_size + 1);
    if (encrypted_ranges_.IntersectionWith(candidate).Count() == 0) {
      *offset = skipped + found;
      return true;
    }
    skipped += std::min(found + 1, size - skipped);
  }
}

// Finds a start code and then the next one, which tells where the unit ends; the last unit runs to
// the end of the data. For 00 00 00 01 67 42 00 00 01 68 the first unit is 67 42, and 4 bytes are
// left for the next call. At the end the position is cleared, so further calls keep returning
// kParseEndOfStream.
H264ParseResult H264NalUnitParser::AdvanceToNextNalu(H264NalUnit* unit) {
  size_t offset = 0;
  int start_code_size = 0;
  if (!stream_ || bytes_left_ <= 0 ||
      !FindStartCodeInClearRange(stream_, bytes_left_, &offset, &start_code_size)) {
    stream_ = nullptr;
    bytes_left_ = 0;
    return R::kParseEndOfStream;
  }
  stream_ += offset;
  bytes_left_ -= static_cast<int32_t>(offset);
  const uint8_t* data = stream_ + start_code_size;
  const int32_t after = bytes_left_ - start_code_size;
  if (after <= 0) {
    stream_ = nullptr;
    bytes_left_ = 0;
    return R::kParseEndOfStream;
  }
  size_t next = 0;
  int next_size = 0;
  int32_t size = after;
  if (FindStartCodeInClearRange(data, after, &next, &next_size)) size = static_cast<int32_t>(next);
  if (!reader_.Initialize(data, size)) {
    stream_ = nullptr;
    bytes_left_ = 0;
    return R::kParseEndOfStream;
  }
  unit->data = data;
  unit->size = size;
  // Moves on before the header is checked, so after a unit with a bad header the next call
  // continues with the one behind it.
  stream_ += start_code_size + size;
  bytes_left_ -= start_code_size + size;

  uint32_t forbidden = 0;
  // The header byte is 1 bit that must be zero, 2 bits of nal_ref_idc and 5 bits of type: 0x67
  // gives 0, 3 and 7.
  if (!reader_.ReadBits(1, &forbidden) || forbidden) return R::kParseInvalidStream;
  if (!reader_.ReadBits(2, &unit->nal_ref_idc) || !reader_.ReadBits(5, &unit->nal_unit_type))
    return R::kParseInvalidStream;
  // Spans the unit with its header byte, for GetCurrentSubsamples and for the check of the tail in
  // ParsePps.
  current_unit_range_.Clear();
  current_unit_range_.Add(data, data + size);
  return R::kParseOk;
}

// Null for an id that was not parsed. The map owns the set, so the pointer holds until an SPS with
// the same id replaces it or the parser is destroyed.
const H264SequenceParams* H264NalUnitParser::GetSps(int id) const {
  auto it = sps_.find(id);
  return it == sps_.end() ? nullptr : it->second.get();
}

const H264PictureParams* H264NalUnitParser::GetPps(int id) const {
  auto it = pps_.find(id);
  return it == pps_.end() ? nullptr : it->second.get();
}

// Cuts the encrypted ranges down to the current unit and writes them as pairs of clear and cypher
// lengths, which add up to the unit's size. A 100-byte unit encrypted from 20 to 80 gives {20, 60}
// and {20, 0}; without a current unit the result is empty.
std::vector<SubsampleEntry> H264NalUnitParser::GetCurrentSubsamples() const {
  std::vector<SubsampleEntry> subsamples;
  if (current_unit_range_.Count() == 0) return subsamples;
  const AddressRangeSet::Range unit = current_unit_range_.ranges()[0];
  const AddressRangeSet inside = encrypted_ranges_.IntersectionWith(current_unit_range_);
  const uint8_t* previous = unit.first;
  for (const AddressRangeSet::Range& range : inside.ranges()) {
    subsamples.push_back({static_cast<uint32_t>(range.first - previous),
                          static_cast<uint32_t>(range.second - range.first)});
    previous = range.second;
  }
  if (previous < unit.second)
    subsamples.push_back({static_cast<uint32_t>(unit.second - previous), 0});
  return subsamples;
}

namespace {

// One scaling list; `use_default` tells that the list asks for the default one.
bool ReadScalingList(NalPayloadBitReader& reader, uint8_t* list, int size, bool* use_default) {
  // Each entry is coded as the difference from the one before, starting from 8. A result of zero
  // ends the coding: at the first entry it asks for the default list, later on the last value is
  // repeated to the end. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, hence the default
  // list.
  int last_scale = 8, next_scale = 8;
  *use_default = false;
  for (int j = 0; j < size; ++j) {
    if (next_scale != 0) {
      int32_t delta = 0;
      if (!reader.ReadSignedExpGolomb(&delta) || delta < -128 || delta > 127) return false;
      // Adding 256 keeps the dividend from going negative, where % in C++ would give a negative
      // remainder.
      next_scale = (last_scale + delta + 256) % 256;
      *use_default = j == 0 && next_scale == 0;
      if (*use_default) return true;
    }
    list[j] = static_cast<uint8_t>(next_scale == 0 ? last_scale : next_scale);
    last_scale = list[j];
  }
  return true;
}

// The lists of a parameter set: sent ones read, the others by the fall-back rule, which starts
// from `fallback4x4` and `fallback8x8` (the defaults for a sequence set, the sequence set's lists
// for a picture set).
bool ReadScalingMatrix(NalPayloadBitReader& reader, int count, uint8_t (&list4x4)[6][16],
                       uint8_t (&list8x8)[6][64], const uint8_t (*fallback4x4)[16],
                       const uint8_t (*fallback8x8)[64]) {
  // Runs over all 12 lists even when fewer can be sent: from index `count` on no flag is read and
  // the fall-back applies, so each list ends up filled. 0 to 5 are the 4x4 lists, three intra and
  // then three inter; the 8x8 ones take turns.
  for (int i = 0; i < 12; ++i) {
    bool present = false;
    if (i < count && !reader.ReadFlag(&present)) return false;
    const bool is4x4 = i < 6;
    uint8_t* list = is4x4 ? list4x4[i] : list8x8[i - 6];
    const int size = is4x4 ? 16 : 64;
    const uint8_t* default_list = is4x4 ? (i < 3 ? kDefault4x4Intra : kDefault4x4Inter)
                                        : ((i - 6) % 2 == 0 ? kDefault8x8Intra : kDefault8x8Inter);
    if (present) {
      bool use_default = false;
      if (!ReadScalingList(reader, list, size, &use_default)) return false;
      if (use_default) std::memcpy(list, default_list, size);
      continue;
    }
    // Fall back: the first list of each kind to its base, the others to the list before.
    const bool first_of_kind = i == 0 || i == 3 || i == 6 || i == 7;
    if (first_of_kind) {
      std::memcpy(list, is4x4 ? fallback4x4[i] : fallback8x8[i - 6], size);
    } else if (is4x4) {
      std::memcpy(list, list4x4[i - 1], 16);
    } else {
      // As intra and inter take turns here, the list before of the same kind is two back: i = 8
      // fills index 2 from index 0.
      std::memcpy(list, list8x8[i - 8], 64);
    }
  }
  return true;
}

// The defaults laid out like the lists of a parameter set, so ReadScalingMatrix can take either as
// its fall-back.
struct DefaultLists {
  uint8_t list4x4[6][16];
  uint8_t list8x8[6][64];
  DefaultLists() {
    for (int i = 0; i < 6; ++i) {
      std::memcpy(list4x4[i], i < 3 ? kDefault4x4Intra : kDefault4x4Inter, 16);
      std::memcpy(list8x8[i], i % 2 == 0 ? kDefault8x8Intra : kDefault8x8Inter, 64);
    }
  }
};

}  // namespace

// Reads the fields strictly in stream order, since many are variable in length or present only
// under a condition. The set enters the map after the last field, so a broken SPS leaves an
// earlier one with the same id in place and `id` at -1.
H264ParseResult H264NalUnitParser::ParseSps(int* id) {
  *id = -1;
  auto sps = std::make_unique<H264SequenceParams>();
  READ_BITS_OR_RETURN(8, &sps->profile_idc);
  READ_FLAG_OR_RETURN(&sps->constraint_set0_flag);
  READ_FLAG_OR_RETURN(&sps->constraint_set1_flag);
  READ_FLAG_OR_RETURN(&sps->constraint_set2_flag);
  READ_FLAG_OR_RETURN(&sps->constraint_set3_flag);
  READ_FLAG_OR_RETURN(&sps->constraint_set4_flag);
  READ_FLAG_OR_RETURN(&sps->constraint_set5_flag);
  uint32_t reserved = 0;
  READ_BITS_OR_RETURN(2, &reserved);
  READ_BITS_OR_RETURN(8, &sps->level_idc);
  READ_UE_OR_RETURN(&sps->seq_parameter_set_id);
  IN_RANGE_OR_RETURN(sps->seq_parameter_set_id, 0, 31);

  if (IsHighProfile(sps->profile_idc)) {
    READ_UE_OR_RETURN(&sps->chroma_format_idc);
    IN_RANGE_OR_RETURN(sps->chroma_format_idc, 0, 3);
    if (sps->chroma_format_idc == 3) READ_FLAG_OR_RETURN(&sps->separate_colour_plane_flag);
    READ_UE_OR_RETURN(&sps->bit_depth_luma_minus8);
    // 0 to 6 stands for 8 to 14 bits per sample.
    IN_RANGE_OR_RETURN(sps->bit_depth_luma_minus8, 0, 6);
    READ_UE_OR_RETURN(&sps->bit_depth_chroma_minus8);
    IN_RANGE_OR_RETURN(sps->bit_depth_chroma_minus8, 0, 6);
    READ_FLAG_OR_RETURN(&sps->qpprime_y_zero_transform_bypass_flag);
    READ_FLAG_OR_RETURN(&sps->seq_scaling_matrix_present_flag);
    if (sps->seq_scaling_matrix_present_flag) {
      static const DefaultLists defaults;
      // Only 4:4:4 streams have separate 8x8 lists for the two chroma components, which makes 12
      // flags instead of 8.
      TRUE_OR_RETURN(ReadScalingMatrix(reader_, sps->chroma_format_idc != 3 ? 8 : 12,
                                       sps->scaling_list4x4, sps->scaling_list8x8,
                                       defaults.list4x4, defaults.list8x8));
    } else {
      FillFlat(sps->scaling_list4x4, sps->scaling_list8x8);
    }
  } else {
    // The other profiles do not send the format; the standard sets it to 4:2:0 for them.
    sps->chroma_format_idc = 1;
    FillFlat(sps->scaling_list4x4, sps->scaling_list8x8);
  }
  // Planes coded separately are each treated like a monochrome picture, so 0 here makes the weight
  // table parsing pass over chroma.
  sps->chroma_array_type = sps->separate_colour_plane_flag ? 0 : sps->chroma_format_idc;

  READ_UE_OR_RETURN(&sps->log2_max_frame_num_minus4);
  // Limits frame_num to 4 to 16 bits; ParseSliceHeader uses this value plus 4 as a read width.
  IN_RANGE_OR_RETURN(sps->log2_max_frame_num_minus4, 0, 12);
  READ_UE_OR_RETURN(&sps->pic_order_cnt_type);
  IN_RANGE_OR_RETURN(sps->pic_order_cnt_type, 0, 2);
  if (sps->pic_order_cnt_type == 0) {
    READ_UE_OR_RETURN(&sps->log2_max_pic_order_cnt_lsb_minus4);
    IN_RANGE_OR_RETURN(sps->log2_max_pic_order_cnt_lsb_minus4, 0, 12);
  } else if (sps->pic_order_cnt_type == 1) {
    READ_FLAG_OR_RETURN(&sps->delta_pic_order_always_zero_flag);
    READ_SE_OR_RETURN(&sps->offset_for_non_ref_pic);
    READ_SE_OR_RETURN(&sps->offset_for_top_to_bottom_field);
    READ_UE_OR_RETURN(&sps->num_ref_frames_in_pic_order_cnt_cycle);
    // The count bounds the writes into offset_for_ref_frame, so it is checked before the loop. The
    // offsets come from the stream and can be large, hence the sum that fails on overflow instead
    // of wrapping.
    IN_RANGE_OR_RETURN(sps->num_ref_frames_in_pic_order_cnt_cycle, 0, 254);
    int32_t sum = 0;
    for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      READ_SE_OR_RETURN(&sps->offset_for_ref_frame[i]);
      TRUE_OR_RETURN(!__builtin_add_overflow(sum, sps->offset_for_ref_frame[i], &sum));
    }
    sps->expected_delta_per_pic_order_cnt_cycle = sum;
  }

  READ_UE_OR_RETURN(&sps->max_num_ref_frames);
  READ_FLAG_OR_RETURN(&sps->gaps_in_frame_num_value_allowed_flag);
  READ_UE_OR_RETURN(&sps->pic_width_in_mbs_minus1);
  READ_UE_OR_RETURN(&sps->pic_height_in_map_units_minus1);
  READ_FLAG_OR_RETURN(&sps->frame_mbs_only_flag);
  if (!sps->frame_mbs_only_flag) READ_FLAG_OR_RETURN(&sps->mb_adaptive_frame_field_flag);
  READ_FLAG_OR_RETURN(&sps->direct_8x8_inference_flag);
  READ_FLAG_OR_RETURN(&sps->frame_cropping_flag);
  // The offsets are kept as sent, in crop units and not in samples; for 4:2:0 video with
  // frame_mbs_only_flag set, a unit is 2 samples in each direction.
  if (sps->frame_cropping_flag) {
    READ_UE_OR_RETURN(&sps->frame_crop_left_offset);
    READ_UE_OR_RETURN(&sps->frame_crop_right_offset);
    READ_UE_OR_RETURN(&sps->frame_crop_top_offset);
    READ_UE_OR_RETURN(&sps->frame_crop_bottom_offset);
  }
  READ_FLAG_OR_RETURN(&sps->vui_parameters_present_flag);
  if (sps->vui_parameters_present_flag) {
    // Has to come after max_num_ref_frames is read, because ParseVui checks the buffer size
    // against it.
    const H264ParseResult result = ParseVui(sps.get());
    if (result != R::kParseOk) return result;
  }
  *id = sps->seq_parameter_set_id;
  sps_[*id] = std::move(sps);
  return R::kParseOk;
}

// Reads the id alone, which is enough for a caller that keeps the raw bytes. The remaining fields
// stay unread and the parser stores nothing.
H264ParseResult H264NalUnitParser::ParseSpsExtension(int* id) {
  *id = -1;
  int32_t sps_id = 0;
  READ_UE_OR_RETURN(&sps_id);
  IN_RANGE_OR_RETURN(sps_id, 0, 31);
  *id = sps_id;
  return R::kParseOk;
}

H264ParseResult H264NalUnitParser::ParseVui(H264SequenceParams* sps) {
  bool flag = false;
  READ_FLAG_OR_RETURN(&flag);  // aspect_ratio_info_present_flag
  if (flag) {
    int32_t idc = 0;
    READ_BITS_OR_RETURN(8, &idc);
    // 255 means that the ratio follows as two 16-bit numbers. Other values index the two tables,
    // so the range check also guards those accesses.
    if (idc == 255) {
      READ_BITS_OR_RETURN(16, &sps->sar_width);
      READ_BITS_OR_RETURN(16, &sps->sar_height);
    } else {
      IN_RANGE_OR_RETURN(idc, 0, 16);
      sps->sar_width = internal::kTableSarWidth[idc];
      sps->sar_height = internal::kTableSarHeight[idc];
    }
  }
  READ_FLAG_OR_RETURN(&flag);  // overscan_info_present_flag
  // The second flag exists only when the first is set; it is read just to get past it.
  if (flag) READ_FLAG_OR_RETURN(&flag);
  READ_FLAG_OR_RETURN(&sps->video_signal_type_present_flag);
  if (sps->video_signal_type_present_flag) {
    READ_BITS_OR_RETURN(3, &sps->video_format);
    READ_FLAG_OR_RETURN(&sps->video_full_range_flag);
    READ_FLAG_OR_RETURN(&sps->colour_description_present_flag);
    if (sps->colour_description_present_flag) {
      READ_BITS_OR_RETURN(8, &sps->colour_primaries);
      READ_BITS_OR_RETURN(8, &sps->transfer_characteristics);
      READ_BITS_OR_RETURN(8, &sps->matrix_coefficients);
    }
  }
  READ_FLAG_OR_RETURN(&flag);  // chroma_loc_info_present_flag
  if (flag) {
    uint32_t ignored = 0;
    READ_UE_OR_RETURN(&ignored);
    READ_UE_OR_RETURN(&ignored);
  }
  READ_FLAG_OR_RETURN(&flag);  // timing_info_present_flag
  // 32 bits of num_units_in_tick, 32 of time_scale and one flag.
  if (flag) TRUE_OR_RETURN(reader_.SkipBits(65));
  bool nal_hrd = false, vcl_hrd = false;
  H264ParseResult result = SkipHrdParameters(&nal_hrd);
  if (result != R::kParseOk) return result;
  result = SkipHrdParameters(&vcl_hrd);
  if (result != R::kParseOk) return result;
  // This flag is in the stream when at least one of the two HRD blocks is, which is why both calls
  // report their presence.
  if (nal_hrd || vcl_hrd) READ_FLAG_OR_RETURN(&flag);  // low_delay_hrd_flag
  READ_FLAG_OR_RETURN(&flag);  // pic_struct_present_flag
  READ_FLAG_OR_RETURN(&sps->bitstream_restriction_flag);
  if (sps->bitstream_restriction_flag) {
    uint32_t ignored = 0;
    READ_FLAG_OR_RETURN(&flag);
    // Passes over the picture and macroblock size limits and the two motion vector length limits.
    for (int i = 0; i < 4; ++i) READ_UE_OR_RETURN(&ignored);
    READ_UE_OR_RETURN(&sps->max_num_reorder_frames);
    READ_UE_OR_RETURN(&sps->max_dec_frame_buffering);
    // The buffer must hold at least the reference frames, and no more frames can wait for
    // reordering than it has room for.
    TRUE_OR_RETURN(sps->max_dec_frame_buffering >= sps->max_num_ref_frames);
    IN_RANGE_OR_RETURN(sps->max_num_reorder_frames, 0, sps->max_dec_frame_buffering);
  }
  return R::kParseOk;
}

// The block has no length field and its entries hold variable-length codes, so it has to be read
// code by code to find its end. An absent block is a success with `present` false.
H264ParseResult H264NalUnitParser::SkipHrdParameters(bool* present) {
  READ_FLAG_OR_RETURN(present);
  if (!*present) return R::kParseOk;
  int32_t cpb_cnt_minus1 = 0;
  READ_UE_OR_RETURN(&cpb_cnt_minus1);
  IN_RANGE_OR_RETURN(cpb_cnt_minus1, 0, 31);
  TRUE_OR_RETURN(reader_.SkipBits(8));  // bit_rate_scale, cpb_size_scale
  for (int i = 0; i <= cpb_cnt_minus1; ++i) {
    uint32_t ignored = 0;
    READ_UE_OR_RETURN(&ignored);  // bit_rate_value_minus1
    READ_UE_OR_RETURN(&ignored);  // cpb_size_value_minus1
    READ_FLAG_OR_RETURN(&ignored);  // cbr_flag
  }
  TRUE_OR_RETURN(reader_.SkipBits(20));  // delay and offset lengths
  return R::kParseOk;
}

// The SPS named here must have been parsed before, because the number of scaling lists depends on
// its chroma format and their fall-back on its lists. As in ParseSps, the set is stored only once
// it is read completely.
H264ParseResult H264NalUnitParser::ParsePps(int* id) {
  *id = -1;
  auto pps = std::make_unique<H264PictureParams>();
  READ_UE_OR_RETURN(&pps->pic_parameter_set_id);
  READ_UE_OR_RETURN(&pps->seq_parameter_set_id);
  IN_RANGE_OR_RETURN(pps->seq_parameter_set_id, 0, 31);
  const H264SequenceParams* sps = GetSps(pps->seq_parameter_set_id);
  TRUE_OR_RETURN(sps);
  READ_FLAG_OR_RETURN(&pps->entropy_coding_mode_flag);
  READ_FLAG_OR_RETURN(&pps->bottom_field_pic_order_in_frame_present_flag);
  READ_UE_OR_RETURN(&pps->num_slice_groups_minus1);
  // With more than one slice group, a description of the groups would follow here. It is not
  // parsed, so the position of the later fields would be lost.
  if (pps->num_slice_groups_minus1 > 0) return R::kParseUnsupportedStream;
  READ_UE_OR_RETURN(&pps->num_ref_idx_l0_default_active_minus1);
  IN_RANGE_OR_RETURN(pps->num_ref_idx_l0_default_active_minus1, 0, 31);
  READ_UE_OR_RETURN(&pps->num_ref_idx_l1_default_active_minus1);
  IN_RANGE_OR_RETURN(pps->num_ref_idx_l1_default_active_minus1, 0, 31);
  READ_FLAG_OR_RETURN(&pps->weighted_pred_flag);
  READ_BITS_OR_RETURN(2, &pps->weighted_bipred_idc);
  IN_RANGE_OR_RETURN(pps->weighted_bipred_idc, 0, 2);
  READ_SE_OR_RETURN(&pps->pic_init_qp_minus26);
  IN_RANGE_OR_RETURN(pps->pic_init_qp_minus26, -26, 25);
  READ_SE_OR_RETURN(&pps->pic_init_qs_minus26);
  IN_RANGE_OR_RETURN(pps->pic_init_qs_minus26, -26, 25);
  READ_SE_OR_RETURN(&pps->chroma_qp_index_offset);
  IN_RANGE_OR_RETURN(pps->chroma_qp_index_offset, -12, 12);
  // The second chroma offset equals the first unless the optional tail below brings its own.
  pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
  READ_FLAG_OR_RETURN(&pps->deblocking_filter_control_present_flag);
  READ_FLAG_OR_RETURN(&pps->constrained_intra_pred_flag);
  READ_FLAG_OR_RETURN(&pps->redundant_pic_cnt_present_flag);

  // The tail has no flag of its own; it is there when data remains before the trailing bits, which
  // encrypted bytes cannot tell. Such a PPS is taken as having no tail. With 24 bits left in a
  // unit that ends at address 20, the byte tested is the one at 17.
  bool tail_readable = true;
  if (encrypted_ranges_.Count() > 0 && current_unit_range_.Count() > 0) {
    // The tail's first byte: a byte in encrypted data cannot be read.
    const uint8_t* at = current_unit_range_.ranges()[0].second - reader_.NumBitsLeft() / 8;
    AddressRangeSet probe;
    probe.Add(at, at + 1);
    tail_readable = encrypted_ranges_.IntersectionWith(probe).Count() == 0;
  }
  if (tail_readable && reader_.HasMoreRbspData()) {
    READ_FLAG_OR_RETURN(&pps->transform_8x8_mode_flag);
    READ_FLAG_OR_RETURN(&pps->pic_scaling_matrix_present_flag);
    if (pps->pic_scaling_matrix_present_flag) {
      // Without 8x8 transforms 6 flags are sent, with them 8, or 12 for 4:4:4. ReadScalingMatrix
      // fills the lists beyond that count from the SPS.
      const int count = 6 + (sps->chroma_format_idc != 3 ? 2 : 6) * pps->transform_8x8_mode_flag;
      TRUE_OR_RETURN(ReadScalingMatrix(reader_, count, pps->scaling_list4x4, pps->scaling_list8x8,
                                       sps->scaling_list4x4, sps->scaling_list8x8));
    }
    READ_SE_OR_RETURN(&pps->second_chroma_qp_index_offset);
  }
  *id = pps->pic_parameter_set_id;
  pps_[*id] = std::move(pps);
  return R::kParseOk;
}

// Fills `list` in order, up to and including the entry with value 3 that marks the end. The marker
// takes one of the 32 rounds, so at most 31 modifications are accepted.
H264ParseResult H264NalUnitParser::ParseRefPicListModification(
    int32_t num_ref_idx_active_minus1, H264ModificationOfPicNum* list) {
  for (int i = 0; i < 32; ++i) {
    H264ModificationOfPicNum& entry = list[i];
    READ_UE_OR_RETURN(&entry.modification_of_pic_nums_idc);
    IN_RANGE_OR_RETURN(entry.modification_of_pic_nums_idc, 0, 3);
    switch (entry.modification_of_pic_nums_idc) {
      case 0: case 1:
        READ_UE_OR_RETURN(&entry.abs_diff_pic_num_minus1);
        break;
      case 2:
        READ_UE_OR_RETURN(&entry.long_term_pic_num);
        break;
      case 3:
        return R::kParseOk;
    }
  }
  // 32 modifications without the end marker.
  return R::kParseInvalidStream;
}

H264ParseResult H264NalUnitParser::ParseWeightingFactors(int32_t num_ref_idx_active_minus1,
                                                         int32_t chroma_array_type,
                                                         int32_t luma_log2_weight_denom,
                                                         int32_t chroma_log2_weight_denom,
                                                         H264WeightingFactors* factors) {
  for (int i = 0; i <= num_ref_idx_active_minus1; ++i) {
    // The default goes in before the flag is read, so a reference without a weight of its own gets
    // 1.0 in fixed point: a denominator of 5 gives 1 << 5 = 32.
    factors->luma_weight[i] = 1 << luma_log2_weight_denom;
    READ_FLAG_OR_RETURN(&factors->luma_weight_flag[i]);
    if (factors->luma_weight_flag[i]) {
      READ_SE_OR_RETURN(&factors->luma_weight[i]);
      IN_RANGE_OR_RETURN(factors->luma_weight[i], -128, 127);
      READ_SE_OR_RETURN(&factors->luma_offset[i]);
      IN_RANGE_OR_RETURN(factors->luma_offset[i], -128, 127);
    }
    // Without chroma the stream has no chroma flag either; reading one would take a bit of the
    // next entry.
    if (chroma_array_type == 0) continue;
    READ_FLAG_OR_RETURN(&factors->chroma_weight_flag[i]);
    // One flag covers both chroma components, and each gets the default weight when it is clear.
    for (int j = 0; j < 2; ++j) {
      factors->chroma_weight[i][j] = 1 << chroma_log2_weight_denom;
      if (!factors->chroma_weight_flag[i]) continue;
      READ_SE_OR_RETURN(&factors->chroma_weight[i][j]);
      IN_RANGE_OR_RETURN(factors->chroma_weight[i][j], -128, 127);
      READ_SE_OR_RETURN(&factors->chroma_offset[i][j]);
      IN_RANGE_OR_RETURN(factors->chroma_offset[i][j], -128, 127);
    }
  }
  return R::kParseOk;
}

H264ParseResult H264NalUnitParser::ParsePredWeightTable(const H264SequenceParams& sps,
                                                        H264SliceHeaderInfo* header) {
  READ_UE_OR_RETURN(&header->luma_log2_weight_denom);
  IN_RANGE_OR_RETURN(header->luma_log2_weight_denom, 0, 7);
  if (sps.chroma_array_type != 0) {
    READ_UE_OR_RETURN(&header->chroma_log2_weight_denom);
    IN_RANGE_OR_RETURN(header->chroma_log2_weight_denom, 0, 7);
  }
  H264ParseResult result = ParseWeightingFactors(
      header->num_ref_idx_l0_active_minus1, sps.chroma_array_type, header->luma_log2_weight_denom,
      header->chroma_log2_weight_denom, &header->pred_weight_table_l0);
  // Only B slices use a second reference list; for the others the result for list 0 is final.
  if (result != R::kParseOk || !header->IsBSlice()) return result;
  return ParseWeightingFactors(header->num_ref_idx_l1_active_minus1, sps.chroma_array_type,
                               header->luma_log2_weight_denom, header->chroma_log2_weight_denom,
                               &header->pred_weight_table_l1);
}

H264ParseResult H264NalUnitParser::ParseDecRefPicMarking(H264SliceHeaderInfo* header) {
  // Taken before the first read, so the difference at the end is the length of the whole marking
  // syntax.
  const int32_t bits_before = reader_.NumBitsLeft();
  if (header->idr_pic_flag) {
    READ_FLAG_OR_RETURN(&header->no_output_of_prior_pics_flag);
    READ_FLAG_OR_RETURN(&header->long_term_reference_flag);
  } else {
    READ_FLAG_OR_RETURN(&header->adaptive_ref_pic_marking_mode_flag);
    if (header->adaptive_ref_pic_marking_mode_flag) {
      int i = 0;
      // The operation decides which operands follow: 1 and 3 have a picture number difference, 2 a
      // long-term picture number, 3 and 6 a frame index, 4 a new maximum, 5 none. An operand left
      // unread would be taken for the next operation.
      for (; i < 32; ++i) {
        H264DecRefPicMarking& marking = header->ref_pic_marking[i];
        READ_UE_OR_RETURN(&marking.memory_mgmnt_control_operation);
        const int32_t op = marking.memory_mgmnt_control_operation;
        if (op == 0) break;
        IN_RANGE_OR_RETURN(op, 0, 6);
        if (op == 1 || op == 3) READ_UE_OR_RETURN(&marking.difference_of_pic_nums_minus1);
        if (op == 2) READ_UE_OR_RETURN(&marking.long_term_pic_num);
        if (op == 3 || op == 6) READ_UE_OR_RETURN(&marking.long_term_frame_idx);
        if (op == 4) READ_UE_OR_RETURN(&marking.max_long_term_frame_idx_plus1);
      }
      // No slot left for the terminating operation.
      if (i == 32 && header->ref_pic_marking[31].memory_mgmnt_control_operation != 0)
        return R::kParseUnsupportedStream;
    }
  }
  header->dec_ref_pic_marking_bit_size = bits_before - reader_.NumBitsLeft();
  return R::kParseOk;
}

// `unit` must be the one that AdvanceToNextNalu returned last, with no other Parse call in
// between: the bits come from the shared reader, and `unit` supplies only the type, nal_ref_idc
// and span. The PPS id leads to the PPS and from there to the SPS, whose flags decide which of the
// fields below exist.
H264ParseResult H264NalUnitParser::ParseSliceHeader(const H264NalUnit& unit,
                                                    H264SliceHeaderInfo* header) {
  *header = H264SliceHeaderInfo();
  header->idr_pic_flag = unit.nal_unit_type == H264NalUnit::kIdrSlice;
  header->nal_ref_idc = unit.nal_ref_idc;
  header->nalu_data = unit.data;
  header->nalu_size = unit.size;

  READ_UE_OR_RETURN(&header->first_mb_in_slice);
  READ_UE_OR_RETURN(&header->slice_type);
  // 5 to 9 are the same types as 0 to 4, with the added statement that all slices of the picture
  // share the type.
  IN_RANGE_OR_RETURN(header->slice_type, 0, 9);
  READ_UE_OR_RETURN(&header->pic_parameter_set_id);
  const H264PictureParams* pps = GetPps(header->pic_parameter_set_id);
  TRUE_OR_RETURN(pps);
  const H264SequenceParams* sps = GetSps(pps->seq_parameter_set_id);
  TRUE_OR_RETURN(sps);
  // Such streams carry a plane id at this point, which is not parsed.
  if (sps->separate_colour_plane_flag) return R::kParseUnsupportedStream;

  // The SPS sets the width: a log2_max_frame_num_minus4 of 0 means 4 bits.
  READ_BITS_OR_RETURN(sps->log2_max_frame_num_minus4 + 4, &header->frame_num);
  if (!sps->frame_mbs_only_flag) {
    READ_FLAG_OR_RETURN(&header->field_pic_flag);
    if (header->field_pic_flag) return R::kParseUnsupportedStream;
  }
  if (header->idr_pic_flag) READ_UE_OR_RETURN(&header->idr_pic_id);

  // Starts behind idr_pic_id, so pic_order_cnt_bit_size covers the picture order count fields
  // alone.
  const int32_t bits_before_pic_order_cnt = reader_.NumBitsLeft();
  const bool bottom_delta =
      pps->bottom_field_pic_order_in_frame_present_flag && !header->field_pic_flag;
  if (sps->pic_order_cnt_type == 0) {
    READ_BITS_OR_RETURN(sps->log2_max_pic_order_cnt_lsb_minus4 + 4, &header->pic_order_cnt_lsb);
    if (bottom_delta) READ_SE_OR_RETURN(&header->delta_pic_order_cnt_bottom);
  }
  if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    READ_SE_OR_RETURN(&header->delta_pic_order_cnt0);
    if (bottom_delta) READ_SE_OR_RETURN(&header->delta_pic_order_cnt1);
  }
  header->pic_order_cnt_bit_size = bits_before_pic_order_cnt - reader_.NumBitsLeft();

  if (pps->redundant_pic_cnt_present_flag) {
    READ_UE_OR_RETURN(&header->redundant_pic_cnt);
    TRUE_OR_RETURN(header->redundant_pic_cnt < 128);
  }
  if (header->IsBSlice()) READ_FLAG_OR_RETURN(&header->direct_spatial_mv_pred_flag);
  if (header->IsPSlice() || header->IsSpSlice() || header->IsBSlice()) {
    READ_FLAG_OR_RETURN(&header->num_ref_idx_active_override_flag);
    if (header->num_ref_idx_active_override_flag) {
      READ_UE_OR_RETURN(&header->num_ref_idx_l0_active_minus1);
      if (header->IsBSlice()) READ_UE_OR_RETURN(&header->num_ref_idx_l1_active_minus1);
    } else {
      header->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
      if (header->IsBSlice())
        header->num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_default_active_minus1;
    }
  }
  // Also covers counts taken over from the PPS: ParsePps accepts a default of 20, but a frame
  // slice is limited to 16 references and is refused here. ParseWeightingFactors uses these counts
  // as its loop bound without checking them again.
  const int32_t max_index = header->field_pic_flag ? 31 : 15;
  IN_RANGE_OR_RETURN(header->num_ref_idx_l0_active_minus1, 0, max_index);
  IN_RANGE_OR_RETURN(header->num_ref_idx_l1_active_minus1, 0, max_index);

  if (unit.nal_unit_type == H264NalUnit::kCodedSliceExtension) return R::kParseUnsupportedStream;

  H264ParseResult result = R::kParseOk;
  if (!header->IsISlice() && !header->IsSiSlice()) {
    READ_FLAG_OR_RETURN(&header->ref_pic_list_modification_flag_l0);
    if (header->ref_pic_list_modification_flag_l0) {
      result = ParseRefPicListModification(header->num_ref_idx_l0_active_minus1,
                                           header->ref_list_l0_modifications);
      if (result != R::kParseOk) return result;
    }
  }
  if (header->IsBSlice()) {
    READ_FLAG_OR_RETURN(&header->ref_pic_list_modification_flag_l1);
    if (header->ref_pic_list_modification_flag_l1) {
      result = ParseRefPicListModification(header->num_ref_idx_l1_active_minus1,
                                           header->ref_list_l1_modifications);
      if (result != R::kParseOk) return result;
    }
  }
  // For B slices only a weighted_bipred_idc of 1 sends a table; with 2 the decoder derives the
  // weights from picture distances.
  if ((pps->weighted_pred_flag && (header->IsPSlice() || header->IsSpSlice())) ||
      (pps->weighted_bipred_idc == 1 && header->IsBSlice())) {
    if (ParsePredWeightTable(*sps, header) != R::kParseOk) return R::kParseInvalidStream;
  }
  // A nal_ref_idc of 0 means that no other picture refers to this one, so the stream has no
  // marking syntax for it.
  if (header->nal_ref_idc != 0) {
    result = ParseDecRefPicMarking(header);
    if (result != R::kParseOk) return result;
  }
  if (pps->entropy_coding_mode_flag && !header->IsISlice() && !header->IsSiSlice()) {
    READ_UE_OR_RETURN(&header->cabac_init_idc);
    TRUE_OR_RETURN(header->cabac_init_idc < 3);
  }
  READ_SE_OR_RETURN(&header->slice_qp_delta);
  if (header->IsSpSlice() || header->IsSiSlice()) {
    if (header->IsSpSlice()) READ_FLAG_OR_RETURN(&header->sp_for_switch_flag);
    READ_SE_OR_RETURN(&header->slice_qs_delta);
  }
  if (pps->deblocking_filter_control_present_flag) {
    READ_UE_OR_RETURN(&header->disable_deblocking_filter_idc);
    IN_RANGE_OR_RETURN(header->disable_deblocking_filter_idc, 0, 2);
    // A value of 1 turns the filter off for the slice, and then no offsets are sent.
    if (header->disable_deblocking_filter_idc != 1) {
      READ_SE_OR_RETURN(&header->slice_alpha_c0_offset_div2);
      IN_RANGE_OR_RETURN(header->slice_alpha_c0_offset_div2, -6, 6);
      READ_SE_OR_RETURN(&header->slice_beta_offset_div2);
      IN_RANGE_OR_RETURN(header->slice_beta_offset_div2, -6, 6);
    }
  }
  if (pps->num_slice_groups_minus1 > 0) return R::kParseUnsupportedStream;
  // Emulation prevention bytes are taken out, while the unit's header byte is counted. A 1000-byte
  // unit with one such byte read and 7900 bits left gives 999 x 8 - 7900 = 92.
  header->header_bit_size =
      (int64_t{unit.size} - reader_.EmulationPreventionBytesRead()) * 8 - reader_.NumBitsLeft();
  return R::kParseOk;
}

// Appends to `records` without clearing it, so messages read before a failure stay there. A unit
// with data left after 64 messages is refused, which bounds the loop.
H264ParseResult H264NalUnitParser::ParseSei(std::vector<H264SeiRecord>* records) {
  for (int count = 0;; ++count) {
    if (count == 64) return R::kParseInvalidStream;
    H264SeiRecord record;
    // Sums in 64 bits: a run of 0xFF bytes cannot overflow them before the reads run out.
    int64_t values[2] = {0, 0};
    // Reads the type and then the size, each coded as 0xFF bytes worth 255 and a last smaller
    // byte: FF 05 is 255 + 5 = 260.
    for (int64_t& value : values) {
      uint32_t byte = 0;
      READ_BITS_OR_RETURN(8, &byte);
      while (byte == 0xFF) {
        value += 255;
        READ_BITS_OR_RETURN(8, &byte);
      }
      value += byte;
    }
    TRUE_OR_RETURN(values[0] <= std::numeric_limits<int32_t>::max());
    const int64_t bits = values[1] * 8;
    // The payload must fit in what is left of the unit; this also keeps the size within 32 bits
    // for the cast below.
    TRUE_OR_RETURN(bits <= reader_.NumBitsLeft());
    record.payload_type = static_cast<int32_t>(values[0]);
    record.payload_size = static_cast<int32_t>(values[1]);

    const int32_t bits_before = reader_.NumBitsLeft();
    switch (record.payload_type) {
      case H264SeiRecord::kContentLightLevel:
        if (bits < 32) return R::kParseInvalidStream;
        READ_BITS_OR_RETURN(16, &record.content_light_level.max_content_light_level);
        READ_BITS_OR_RETURN(16, &record.content_light_level.max_picture_average_light_level);
        break;
      case H264SeiRecord::kMasteringDisplay: {
        // Three primaries and the white point with two 16-bit values each, then two 32-bit
        // luminances: 8 x 16 + 2 x 32 = 192 bits.
        if (bits < 192) return R::kParseInvalidStream;
        H264SeiMasteringDisplay& display = record.mastering_display;
        for (auto& primary : display.display_primaries) {
          READ_BITS_OR_RETURN(16, &primary[0]);
          READ_BITS_OR_RETURN(16, &primary[1]);
        }
        READ_BITS_OR_RETURN(16, &display.white_point[0]);
        READ_BITS_OR_RETURN(16, &display.white_point[1]);
        // Each 32-bit value is put together from a read of its upper 31 bits and one of its lowest
        // bit.
        for (uint32_t* luminance : {&display.max_luminance, &display.min_luminance}) {
          uint32_t high = 0, low = 0;
          READ_BITS_OR_RETURN(31, &high);
          READ_BITS_OR_RETURN(1, &low);
          *luminance = (high << 1) | low;
        }
        break;
      }
      case H264SeiRecord::kRecoveryPoint:
        // The first field has a variable length, so there is no size check up front; the
        // comparison of `consumed` with `bits` below catches a read beyond the payload.
        READ_UE_OR_RETURN(&record.recovery_point.recovery_frame_cnt);
        READ_FLAG_OR_RETURN(&record.recovery_point.exact_match_flag);
        READ_FLAG_OR_RETURN(&record.recovery_point.broken_link_flag);
        READ_BITS_OR_RETURN(2, &record.recovery_point.changing_slice_group_idc);
        break;
      default:
        break;
    }
    const int64_t consumed = bits_before - reader_.NumBitsLeft();
    TRUE_OR_RETURN(consumed <= bits);
    // Skips what the switch left unread, so the reader stands at the next message whatever the
    // type was.
    TRUE_OR_RETURN(reader_.SkipBits(bits - consumed));
    // Types without a case above read nothing and therefore leave no record.
    if (consumed > 0) records->push_back(record);
    if (!reader_.HasMoreRbspData()) return R::kParseOk;
  }
}

}  // namespace media

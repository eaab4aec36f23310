/*
 * Splits an H.265 byte stream at its start codes and decodes parameter sets, SEI messages and the
 * first fields of slice headers. SetStream supplies the bytes, then AdvanceToNextNalu finds one
 * NAL unit and leaves the shared reader_ just past its header. The Parse method matching the
 * unit's type carries on from that position, so it has to run before the next advance. Parsed VPS,
 * SPS and PPS objects are kept in maps by id and looked up through the getters.
 */
#include "media/bitstream/h265_parser.h"

#include <cstring>
#include <limits>

#include "media/bitstream/h264_parser.h"
#include "media/bitstream/nal_reader_macros.h"

namespace media {

namespace {

using R = H265ParseResult;

constexpr R kInvalidResult = R::kInvalidStream;
// Passes a nested parser's failure code on unchanged and evaluates the call once. The do/while (0)
// wrapper makes it a single statement, so it can follow an if without braces, as ParseSps and
// ParseVui use it.
#define OK_OR_RETURN(call)                                            \
  do {                                                                \
    const R result_ = (call);                                         \
    if (result_ != R::kOk) return result_;                            \
  } while (0)


}  // namespace

// Reads SEI messages until the RBSP data runs out, returning 0 on success and 1 on bad input. At
// least one message is required, since the end-of-data test comes after a message has been read.
// Records appended before a failure stay in out.
int32_t ParseHevcSei(NalPayloadBitReader* reader, std::vector<HevcSeiRecord>* out) {
  constexpr int32_t kInvalid = 1;
  for (int count = 0;; ++count) {
    // Caps the loop: 64 messages are accepted, and data that still continues after them makes the
    // whole SEI invalid.
    if (count == 64) return kInvalid;
    // 64-bit sums: a run of 0xFF bytes ends with the data, long before these could overflow.
    int64_t values[2] = {0, 0};
    // The first pass reads the payload type, the second the payload size, both in the same coding:
    // 0xFF bytes add 255 and the first other byte ends the number. FF 05 gives 255 + 5 = 260, and
    // FF 00 gives 255.
    for (int64_t& value : values) {
      uint32_t byte = 0;
      if (!reader->ReadBits(8, &byte)) return kInvalid;
      while (byte == 0xFF) {
        value += 255;
        if (!reader->ReadBits(8, &byte)) return kInvalid;
      }
      value += byte;
    }
    // The type must fit the int32_t cast below. The size is compared with the remaining data
    // before any payload field is read, so a length running past the end of the unit is refused
    // here.
    if (values[0] > std::numeric_limits<int32_t>::max() ||
        values[1] * 8 > reader->NumBitsLeft())
      return kInvalid;
    HevcSeiRecord record;
    record.payload_type = static_cast<int32_t>(values[0]);
    record.payload_size = static_cast<int32_t>(values[1]);
    const int64_t size_bits = values[1] * 8;
    // Counts down the payload bits not yet consumed. Each case that decodes something subtracts
    // exactly what it read, and the remainder is skipped after the switch, so the next message
    // starts at the right bit.
    int64_t bits_left = size_bits;
    bool ok = true;
    switch (record.payload_type) {
      case HevcSeiRecord::kAlphaChannel: {
        auto& alpha = record.alpha_channel;
        ok = reader->ReadFlag(&alpha.cancel_flag);
        if (!ok) break;
        // A cancelling message carries no further alpha fields, so only the flag's one bit is
        // accounted for.
        if (alpha.cancel_flag) {
          bits_left -= 1;
          break;
        }
        // Both alpha sample values are bit_depth_minus8 + 9 bits wide, one bit more than the
        // sample depth. The three-bit depth field limits that width to 9 to 16 bits.
        ok = reader->ReadBits(3, &alpha.use_idc) && reader->ReadBits(3, &alpha.bit_depth_minus8) &&
             reader->ReadBits(alpha.bit_depth_minus8 + 9, &alpha.transparent_value) &&
             reader->ReadBits(alpha.bit_depth_minus8 + 9, &alpha.opaque_value) &&
             reader->ReadFlag(&alpha.incr_flag) && reader->ReadFlag(&alpha.clip_flag);
        if (ok && alpha.clip_flag) ok = reader->ReadFlag(&alpha.clip_type_flag);
        // The fixed part is 1 + 3 + 3 + 2 * 9 + 1 + 1 = 27 bits, including the cancel flag. With
        // bit_depth_minus8 = 2 and clip_flag set the total is 4 + 27 + 1 = 32 bits, which fills a
        // four-byte payload exactly.
        bits_left -= 2 * int64_t{alpha.bit_depth_minus8} + 27 + (alpha.clip_flag ? 1 : 0);
        break;
      }
      case HevcSeiRecord::kContentLightLevel:
        ok = reader->ReadBits(16, &record.content_light_level.max_content_light_level) &&
             reader->ReadBits(16, &record.content_light_level.max_picture_average_light_level);
        bits_left -= 32;
        break;
      case HevcSeiRecord::kMasteringDisplay:
        // Once a read fails, ok stays false and the remaining reads are short-circuited. The
        // values are then incomplete, but the check after the switch keeps the record from being
        // stored.
        for (uint16_t& value : record.mastering_display.values)
          ok = ok && reader->ReadBits(16, &value);
        for (uint32_t* luminance : {&record.mastering_display.max_luminance,
                                    &record.mastering_display.min_luminance}) {
          uint32_t high = 0, low = 0;
          // The 32-bit luminance is read as its upper 31 bits and then its lowest bit, and joined
          // by the shift below.
          ok = ok && reader->ReadBits(31, &high) && reader->ReadBits(1, &low);
          *luminance = (high << 1) | low;
        }
        // Eight 16-bit values and two 32-bit luminances: 128 + 64 = 192 bits.
        bits_left -= 192;
        break;
      default:
        break;
    }
    // A negative remainder means the fields read were longer than the declared payload, for
    // example a content light message of 2 bytes: 16 - 32 = -16. A positive remainder is trailing
    // payload this parser doesn't decode.
    if (!ok || bits_left < 0 || !reader->SkipBits(bits_left)) return kInvalid;
    // Unhandled types consume nothing in the switch, so bits_left still equals size_bits and no
    // record is stored for them. An unhandled message of size zero is passed over the same way.
    if (bits_left < size_bits) out->push_back(record);
    if (!reader->HasMoreRbspData()) return 0;
  }
}

H265NalUnitParser::H265NalUnitParser() = default;
H265NalUnitParser::~H265NalUnitParser() = default;

// Keeps the caller's pointer without copying, so the buffer must stay alive while units are being
// read, and for as long as a returned unit's data is used. Parameter sets stored from an earlier
// stream are kept.
void H265NalUnitParser::SetStream(const uint8_t* data, int32_t size) {
  stream_ = data;
  bytes_left_ = size;
}

// Finds the next start code, measures the unit up to the following one or the end of the buffer,
// and reads the two-byte header. unit->data begins after the start code, and unit->size includes
// the header bytes.
H265ParseResult H265NalUnitParser::AdvanceToNextNalu(H265NalUnit* unit) {
  size_t offset = 0;
  int start_code_size = 0;
  // Clearing the stream makes the end permanent: later calls also report kEndOfStream until
  // SetStream is called again.
  if (!stream_ || bytes_left_ <= 0 ||
      !FindStartCode(stream_, bytes_left_, &offset, &start_code_size)) {
    stream_ = nullptr;
    bytes_left_ = 0;
    return R::kEndOfStream;
  }
  stream_ += offset;
  bytes_left_ -= static_cast<int32_t>(offset);
  const uint8_t* data = stream_ + start_code_size;
  const int32_t after = bytes_left_ - start_code_size;
  size_t next = 0;
  int next_size = 0;
  int32_t size = after;
  // The search for the next start code begins after the current one, otherwise it would find the
  // same one again. If there is none, the unit takes all the bytes left.
  if (after > 0 && FindStartCode(data, after, &next, &next_size)) size = static_cast<int32_t>(next);
  // A start code with nothing behind it, or one followed directly by another, gives size 0 and is
  // treated as the end of the stream.
  if (size <= 0 || !reader_.Initialize(data, size)) {
    stream_ = nullptr;
    bytes_left_ = 0;
    return R::kEndOfStream;
  }
  unit->data = data;
  unit->size = size;
  // The position moves on before the header is checked, so after kInvalidStream for a bad header
  // the next call continues with the following unit. With a 3-byte start code and a 10-byte unit
  // it moves 13 bytes.
  stream_ += start_code_size + size;
  bytes_left_ -= start_code_size + size;
  uint32_t forbidden = 0;
  if (!reader_.ReadBits(1, &forbidden) || forbidden) return R::kInvalidStream;
  READ_BITS_OR_RETURN(6, &unit->nal_unit_type);
  READ_BITS_OR_RETURN(6, &unit->nuh_layer_id);
  READ_BITS_OR_RETURN(3, &unit->nuh_temporal_id_plus1);
  // The field holds the temporal id plus one, so 0 would mean a temporal id of -1 and is rejected.
  TRUE_OR_RETURN(unit->nuh_temporal_id_plus1 != 0);
  return R::kOk;
}

// Reads the general profile and level into ptl and steps over the per-sub-layer copies. Both
// callers first limit max_sub_layers_minus1 to 0 to 6, which keeps the loops inside the
// eight-entry flag arrays.
H265ParseResult H265NalUnitParser::ParseProfileTierLevel(bool profile_present,
                                                         int max_sub_layers_minus1,
                                                         H265ProfileTierLevel* ptl) {
  if (profile_present) {
    READ_BITS_OR_RETURN(2, &ptl->general_profile_space);
    READ_FLAG_OR_RETURN(&ptl->general_tier_flag);
    READ_BITS_OR_RETURN(5, &ptl->general_profile_idc);
    uint32_t high = 0, low = 0;
    READ_BITS_OR_RETURN(16, &high);
    READ_BITS_OR_RETURN(16, &low);
    // The first compatibility flag read becomes bit 31, so the flag for profile j is found at bit
    // 31 - j.
    ptl->general_profile_compatibility_flags = (high << 16) | low;
    READ_FLAG_OR_RETURN(&ptl->general_progressive_source_flag);
    READ_FLAG_OR_RETURN(&ptl->general_interlaced_source_flag);
    READ_FLAG_OR_RETURN(&ptl->general_non_packed_constraint_flag);
    READ_FLAG_OR_RETURN(&ptl->general_frame_only_constraint_flag);
    uint32_t first = 0, second = 0;
    READ_BITS_OR_RETURN(22, &first);
    READ_BITS_OR_RETURN(22, &second);
    // Joins two 22-bit reads into a 44-bit field whose first bit in the stream is bit 43. The
    // named flags are then picked out from the top down, and the complete field is kept as well.
    const uint64_t bits = (uint64_t{first} << 22) | second;
    ptl->general_further_constraint_bits = bits;
    const auto bit = [bits](int index) { return ((bits >> index) & 1) != 0; };
    ptl->general_max_12bit_constraint_flag = bit(43);
    ptl->general_max_10bit_constraint_flag = bit(42);
    ptl->general_max_8bit_constraint_flag = bit(41);
    ptl->general_max_422chroma_constraint_flag = bit(40);
    ptl->general_max_420chroma_constraint_flag = bit(39);
    ptl->general_max_monochrome_constraint_flag = bit(38);
    ptl->general_intra_constraint_flag = bit(37);
    ptl->general_one_picture_only_constraint_flag = bit(36);
    ptl->general_lower_bit_rate_constraint_flag = bit(35);
  }
  READ_BITS_OR_RETURN(8, &ptl->general_level_idc);
  bool profile_flags[8] = {}, level_flags[8] = {};
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    READ_FLAG_OR_RETURN(&profile_flags[i]);
    READ_FLAG_OR_RETURN(&level_flags[i]);
  }
  // The flag pairs are padded to eight whenever there is at least one sub-layer below the highest.
  // With max_sub_layers_minus1 = 2, two pairs have been read and 2 * 6 = 12 padding bits follow,
  // 16 bits in total.
  if (max_sub_layers_minus1 > 0) TRUE_OR_RETURN(reader_.SkipBits(2 * (8 - max_sub_layers_minus1)));
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    // A sub-layer profile has the same size as the general one above: 2 + 1 + 5 + 32 + 4 + 44 = 88
    // bits. Its level takes another 8.
    if (profile_flags[i]) TRUE_OR_RETURN(reader_.SkipBits(88));
    if (level_flags[i]) TRUE_OR_RETURN(reader_.SkipBits(8));
  }
  return R::kOk;
}

// Reads the VPS as far as its profile and level; later fields are left unread. *id stays -1 unless
// parsing succeeds.
H265ParseResult H265NalUnitParser::ParseVps(int* id) {
  *id = -1;
  auto vps = std::make_unique<H265VideoParams>();
  READ_BITS_OR_RETURN(4, &vps->vps_video_parameter_set_id);
  READ_FLAG_OR_RETURN(&vps->vps_base_layer_internal_flag);
  READ_FLAG_OR_RETURN(&vps->vps_base_layer_available_flag);
  READ_BITS_OR_RETURN(6, &vps->vps_max_layers_minus1);
  READ_BITS_OR_RETURN(3, &vps->vps_max_sub_layers_minus1);
  IN_RANGE_OR_RETURN(vps->vps_max_sub_layers_minus1, 0, 6);
  READ_FLAG_OR_RETURN(&vps->vps_temporal_id_nesting_flag);
  uint32_t reserved = 0;
  READ_BITS_OR_RETURN(16, &reserved);
  OK_OR_RETURN(ParseProfileTierLevel(true, vps->vps_max_sub_layers_minus1,
                                     &vps->profile_tier_level));
  *id = vps->vps_video_parameter_set_id;
  // Stored only after the whole parse succeeded, so a broken VPS leaves an earlier one with the
  // same id in place. A successful one replaces it, which invalidates pointers GetVps returned for
  // that id.
  vps_[*id] = std::move(vps);
  return R::kOk;
}

// Walks over the scaling lists without keeping them. Their length depends on their content, so
// they must be decoded to find where the next SPS or PPS field begins.
H265ParseResult H265NalUnitParser::SkipScalingListData() {
  for (int size_id = 0; size_id < 4; ++size_id) {
    // The largest size has just two matrices, at ids 0 and 3, while the other sizes have six.
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      bool pred_mode = false;
      READ_FLAG_OR_RETURN(&pred_mode);
      if (!pred_mode) {
        int32_t delta = 0;
        READ_UE_OR_RETURN(&delta);
        // The delta points back to an earlier matrix of the same size, so it can't exceed the
        // number of matrices before this one. For size_id 3 and matrix_id 3 the limit is 3 / 3 =
        // 1.
        IN_RANGE_OR_RETURN(delta, 0, size_id == 3 ? matrix_id / 3 : matrix_id);
        continue;
      }
      // Gives 16 coefficients for size_id 0 and 64 for the others: size_id 2 would be 1 << 8 = 256
      // but is capped at 64.
      const int coefficients = std::min(64, 1 << (4 + (size_id << 1)));
      int32_t value = 0;
      // The two larger sizes carry a separate DC coefficient ahead of the list, stored minus 8, so
      // -7 to 247 stands for 1 to 255.
      if (size_id > 1) {
        READ_SE_OR_RETURN(&value);
        IN_RANGE_OR_RETURN(value, -7, 247);
      }
      for (int i = 0; i < coefficients; ++i) {
        READ_SE_OR_RETURN(&value);
        IN_RANGE_OR_RETURN(value, -128, 127);
      }
    }
  }
  return R::kOk;
}

// Fills set either from explicit POC deltas or by shifting the set at index - 1. Sets must
// therefore be parsed in increasing index order into the same sps. Negative deltas go to s0 and
// positive ones to s1, both ordered from nearest to farthest.
H265ParseResult H265NalUnitParser::ParseShortTermRefPicSet(int index,
                                                           const H265SequenceParams& sps,
                                                           H265ShortTermRefPicSet* set) {
  bool inter_prediction = false;
  // Set 0 has no predecessor, so the flag isn't in the stream for it and explicit coding is
  // implied.
  if (index != 0) READ_FLAG_OR_RETURN(&inter_prediction);
  if (inter_prediction) {
    // Within the sequence set the reference is always the set before.
    const H265ShortTermRefPicSet& ref = sps.st_ref_pic_set[index - 1];
    bool sign = false;
    int32_t abs_delta_minus1 = 0;
    READ_FLAG_OR_RETURN(&sign);
    READ_UE_OR_RETURN(&abs_delta_minus1);
    IN_RANGE_OR_RETURN(abs_delta_minus1, 0, 0x7FFF);
    const int32_t delta_rps = (sign ? -1 : 1) * (abs_delta_minus1 + 1);
    bool used[33] = {}, use_delta[33] = {};
    // Runs one step past the reference's entries: the last index stands for the reference picture
    // itself. Indexes below that cover the negative entries first, then the positive ones, which
    // is why positive entries are looked up at num_negative_pics + j.
    for (int j = 0; j <= ref.NumDeltaPocs(); ++j) {
      READ_FLAG_OR_RETURN(&used[j]);
      use_delta[j] = true;
      // The second flag is present only when the picture isn't used by the current one. It tells
      // whether the entry is still kept in the set or dropped.
      if (!used[j]) READ_FLAG_OR_RETURN(&use_delta[j]);
    }
    int i = 0;
    // Refuses a 17th entry before writing, so a bad stream can't run past the 16 slots. The flag
    // argument is the entry's index in the reference's numbering.
    const auto add0 = [&](int32_t poc, int flag) {
      if (i >= 16) return false;
      set->delta_poc_s0[i] = poc;
      set->used_by_curr_pic_s0[i++] = used[flag];
      return true;
    };
    // The three steps yield s0 from nearest to farthest. With reference s0 = {-1, -3}, s1 = {2},
    // delta_rps = -1 and all entries kept, 2 becomes 1 and is passed over, the reference itself
    // adds -1, and the negatives add -2 and -4: s0 = {-1, -2, -4}.
    for (int j = ref.num_positive_pics - 1; j >= 0; --j) {
      const int32_t poc = ref.delta_poc_s1[j] + delta_rps;
      if (poc < 0 && use_delta[ref.num_negative_pics + j])
        TRUE_OR_RETURN(add0(poc, ref.num_negative_pics + j));
    }
    if (delta_rps < 0 && use_delta[ref.NumDeltaPocs()])
      TRUE_OR_RETURN(add0(delta_rps, ref.NumDeltaPocs()));
    for (int j = 0; j < ref.num_negative_pics; ++j) {
      const int32_t poc = ref.delta_poc_s0[j] + delta_rps;
      if (poc < 0 && use_delta[j]) TRUE_OR_RETURN(add0(poc, j));
    }
    set->num_negative_pics = i;
    // The counter is reused for the positive list, so num_negative_pics has to be saved first.
    i = 0;
    const auto add1 = [&](int32_t poc, int flag) {
      if (i >= 16) return false;
      set->delta_poc_s1[i] = poc;
      set->used_by_curr_pic_s1[i++] = used[flag];
      return true;
    };
    // Mirrors the negative pass, starting with the farthest negative entry because it lands
    // closest to zero if it turns positive. In the example above, -3 and -1 stay negative and s1
    // ends up as {1}.
    for (int j = ref.num_negative_pics - 1; j >= 0; --j) {
      const int32_t poc = ref.delta_poc_s0[j] + delta_rps;
      if (poc > 0 && use_delta[j]) TRUE_OR_RETURN(add1(poc, j));
    }
    if (delta_rps > 0 && use_delta[ref.NumDeltaPocs()])
      TRUE_OR_RETURN(add1(delta_rps, ref.NumDeltaPocs()));
    for (int j = 0; j < ref.num_positive_pics; ++j) {
      const int32_t poc = ref.delta_poc_s1[j] + delta_rps;
      if (poc > 0 && use_delta[ref.num_negative_pics + j])
        TRUE_OR_RETURN(add1(poc, ref.num_negative_pics + j));
    }
    set->num_positive_pics = i;
    // The lambdas limit each list to 16 on its own; this limits the sum, which later sets rely on
    // when they use this one as their reference.
    TRUE_OR_RETURN(set->NumDeltaPocs() <= 16);
    return R::kOk;
  }
  READ_UE_OR_RETURN(&set->num_negative_pics);
  IN_RANGE_OR_RETURN(set->num_negative_pics, 0, 16);
  READ_UE_OR_RETURN(&set->num_positive_pics);
  // The positive count may use only the room the negative count left: with 10 negative pictures at
  // most 6 positive ones fit.
  IN_RANGE_OR_RETURN(set->num_positive_pics, 0, 16 - set->num_negative_pics);
  int32_t poc = 0;
  for (int i = 0; i < set->num_negative_pics; ++i) {
    int32_t delta_minus1 = 0;
    READ_UE_OR_RETURN(&delta_minus1);
    IN_RANGE_OR_RETURN(delta_minus1, 0, 0x7FFF);
    // Deltas are coded as the distance from the previous entry minus one, so coded values 0 and 1
    // give -1 and then -3. Entries are thereby distinct and strictly ordered.
    poc -= delta_minus1 + 1;
    set->delta_poc_s0[i] = poc;
    READ_FLAG_OR_RETURN(&set->used_by_curr_pic_s0[i]);
  }
  poc = 0;
  for (int i = 0; i < set->num_positive_pics; ++i) {
    int32_t delta_minus1 = 0;
    READ_UE_OR_RETURN(&delta_minus1);
    IN_RANGE_OR_RETURN(delta_minus1, 0, 0x7FFF);
    poc += delta_minus1 + 1;
    set->delta_poc_s1[i] = poc;
    READ_FLAG_OR_RETURN(&set->used_by_curr_pic_s1[i]);
  }
  return R::kOk;
}

// Steps over the HRD parameters so that the VUI fields after them can be read. It assumes the form
// that includes the common information, and nothing is stored.
H265ParseResult H265NalUnitParser::SkipHrdParameters(int max_sub_layers_minus1) {
  bool nal = false, vcl = false, sub_pic = false;
  READ_FLAG_OR_RETURN(&nal);
  READ_FLAG_OR_RETURN(&vcl);
  if (nal || vcl) {
    READ_FLAG_OR_RETURN(&sub_pic);
    if (sub_pic) TRUE_OR_RETURN(reader_.SkipBits(8 + 5 + 1 + 5));
    TRUE_OR_RETURN(reader_.SkipBits(8));  // bit_rate_scale, cpb_size_scale
    if (sub_pic) TRUE_OR_RETURN(reader_.SkipBits(4));
    TRUE_OR_RETURN(reader_.SkipBits(15));
  }
  for (int i = 0; i <= max_sub_layers_minus1; ++i) {
    // fixed_within starts as true because a set fixed_general implies it and the flag is then
    // absent from the stream.
    bool fixed_general = false, fixed_within = true, low_delay = false;
    READ_FLAG_OR_RETURN(&fixed_general);
    if (!fixed_general) READ_FLAG_OR_RETURN(&fixed_within);
    uint32_t ignored = 0;
    if (fixed_within) {
      READ_UE_OR_RETURN(&ignored);
    } else {
      READ_FLAG_OR_RETURN(&low_delay);
    }
    int32_t cpb_cnt_minus1 = 0;
    // With low_delay set the count isn't coded and stays 0, meaning one CPB entry.
    if (!low_delay) {
      READ_UE_OR_RETURN(&cpb_cnt_minus1);
      IN_RANGE_OR_RETURN(cpb_cnt_minus1, 0, 31);
    }
    // NAL and VCL parameters each bring their own run of entries. With both present and
    // cpb_cnt_minus1 = 1, four entries are skipped, each with two numbers and a flag, or four
    // numbers and a flag when sub_pic is set.
    for (int k = 0; k < (nal ? 1 : 0) + (vcl ? 1 : 0); ++k) {
      for (int j = 0; j <= cpb_cnt_minus1; ++j) {
        READ_UE_OR_RETURN(&ignored);
        READ_UE_OR_RETURN(&ignored);
        if (sub_pic) {
          READ_UE_OR_RETURN(&ignored);
          READ_UE_OR_RETURN(&ignored);
        }
        READ_FLAG_OR_RETURN(&ignored);
      }
    }
  }
  return R::kOk;
}

// Reads the optional VUI fields into sps, decoding the ones it doesn't keep merely to stay
// aligned. It needs sps_max_sub_layers_minus1 to be set already, because the HRD loop depends on
// it.
H265ParseResult H265NalUnitParser::ParseVui(H265SequenceParams* sps) {
  READ_FLAG_OR_RETURN(&sps->aspect_ratio_info_present_flag);
  if (sps->aspect_ratio_info_present_flag) {
    READ_BITS_OR_RETURN(8, &sps->aspect_ratio_idc);
    // 255 signals an explicit width and height; 0 to 16 index the predefined ratio tables. Values
    // in between leave the sample aspect ratio fields untouched.
    if (sps->aspect_ratio_idc == 255) {
      READ_BITS_OR_RETURN(16, &sps->sar_width);
      READ_BITS_OR_RETURN(16, &sps->sar_height);
    } else if (sps->aspect_ratio_idc <= 16) {
      sps->sar_width = internal::kTableSarWidth[sps->aspect_ratio_idc];
      sps->sar_height = internal::kTableSarHeight[sps->aspect_ratio_idc];
    }
  }
  bool flag = false;
  READ_FLAG_OR_RETURN(&flag);  // overscan_info_present_flag
  // The value overwrites flag and is dropped; flag serves as a scratch variable throughout this
  // method.
  if (flag) READ_FLAG_OR_RETURN(&flag);
  READ_FLAG_OR_RETURN(&sps->video_signal_type_present_flag);
  if (sps->video_signal_type_present_flag) {
    READ_BITS_OR_RETURN(3, &sps->video_format);
    READ_FLAG_OR_RETURN(&sps->video_full_range_flag);
    READ_FLAG_OR_RETURN(&sps->colour_description_present_flag);
    if (sps->colour_description_present_flag) {
      READ_BITS_OR_RETURN(8, &sps->colour_primaries);
      READ_BITS_OR_RETURN(8, &sps->transfer_characteristics);
      READ_BITS_OR_RETURN(8, &sps->matrix_coeffs);
    }
  }
  READ_FLAG_OR_RETURN(&flag);  // chroma_loc_info_present_flag
  uint32_t ignored = 0;
  if (flag) {
    READ_UE_OR_RETURN(&ignored);
    READ_UE_OR_RETURN(&ignored);
  }
  TRUE_OR_RETURN(reader_.SkipBits(3));  // neutral chroma, field_seq, frame_field_info
  READ_FLAG_OR_RETURN(&sps->default_display_window_flag);
  if (sps->default_display_window_flag) {
    READ_UE_OR_RETURN(&sps->def_disp_win_left_offset);
    READ_UE_OR_RETURN(&sps->def_disp_win_right_offset);
    READ_UE_OR_RETURN(&sps->def_disp_win_top_offset);
    READ_UE_OR_RETURN(&sps->def_disp_win_bottom_offset);
  }
  READ_FLAG_OR_RETURN(&sps->vui_timing_info_present_flag);
  if (sps->vui_timing_info_present_flag) {
    uint32_t high = 0, low = 0;
    READ_BITS_OR_RETURN(16, &high);
    READ_BITS_OR_RETURN(16, &low);
    sps->vui_num_units_in_tick = (high << 16) | low;
    READ_BITS_OR_RETURN(16, &high);
    READ_BITS_OR_RETURN(16, &low);
    sps->vui_time_scale = (high << 16) | low;
    READ_FLAG_OR_RETURN(&flag);  // vui_poc_proportional_to_timing_flag
    if (flag) READ_UE_OR_RETURN(&ignored);
    READ_FLAG_OR_RETURN(&sps->vui_hrd_parameters_present_flag);
    if (sps->vui_hrd_parameters_present_flag)
      OK_OR_RETURN(SkipHrdParameters(sps->sps_max_sub_layers_minus1));
  }
  READ_FLAG_OR_RETURN(&sps->bitstream_restriction_flag);
  // Reading stops after the segmentation field, since ParseSps needs nothing that follows the VUI.
  if (sps->bitstream_restriction_flag) {
    READ_FLAG_OR_RETURN(&sps->tiles_fixed_structure_flag);
    READ_FLAG_OR_RETURN(&sps->motion_vectors_over_pic_boundaries_flag);
    READ_FLAG_OR_RETURN(&sps->restricted_ref_pic_lists_flag);
    READ_UE_OR_RETURN(&sps->min_spatial_segmentation_idc);
    IN_RANGE_OR_RETURN(sps->min_spatial_segmentation_idc, 0, 4095);
  }
  return R::kOk;
}

// Parses an SPS field by field into a new object. The fields are conditional and of variable
// length, so the order of the reads is the syntax itself: moving or omitting one shifts everything
// after it.
H265ParseResult H265NalUnitParser::ParseSps(int* id) {
  *id = -1;
  auto sps = std::make_unique<H265SequenceParams>();
  READ_BITS_OR_RETURN(4, &sps->sps_video_parameter_set_id);
  READ_BITS_OR_RETURN(3, &sps->sps_max_sub_layers_minus1);
  IN_RANGE_OR_RETURN(sps->sps_max_sub_layers_minus1, 0, 6);
  READ_FLAG_OR_RETURN(&sps->sps_temporal_id_nesting_flag);
  OK_OR_RETURN(ParseProfileTierLevel(true, sps->sps_max_sub_layers_minus1,
                                     &sps->profile_tier_level));
  READ_UE_OR_RETURN(&sps->sps_seq_parameter_set_id);
  IN_RANGE_OR_RETURN(sps->sps_seq_parameter_set_id, 0, 15);
  READ_UE_OR_RETURN(&sps->chroma_format_idc);
  IN_RANGE_OR_RETURN(sps->chroma_format_idc, 0, 3);
  if (sps->chroma_format_idc == 3) READ_FLAG_OR_RETURN(&sps->separate_colour_plane_flag);
  READ_UE_OR_RETURN(&sps->pic_width_in_luma_samples);
  READ_UE_OR_RETURN(&sps->pic_height_in_luma_samples);
  READ_FLAG_OR_RETURN(&sps->conformance_window_flag);
  if (sps->conformance_window_flag) {
    READ_UE_OR_RETURN(&sps->conf_win_left_offset);
    READ_UE_OR_RETURN(&sps->conf_win_right_offset);
    READ_UE_OR_RETURN(&sps->conf_win_top_offset);
    READ_UE_OR_RETURN(&sps->conf_win_bottom_offset);
  }
  READ_UE_OR_RETURN(&sps->bit_depth_luma_minus8);
  IN_RANGE_OR_RETURN(sps->bit_depth_luma_minus8, 0, 8);
  READ_UE_OR_RETURN(&sps->bit_depth_chroma_minus8);
  IN_RANGE_OR_RETURN(sps->bit_depth_chroma_minus8, 0, 8);
  READ_UE_OR_RETURN(&sps->log2_max_pic_order_cnt_lsb_minus4);
  IN_RANGE_OR_RETURN(sps->log2_max_pic_order_cnt_lsb_minus4, 0, 12);
  READ_FLAG_OR_RETURN(&sps->sps_sub_layer_ordering_info_present_flag);
  // With the flag clear, the stream carries values for the highest sub-layer alone. For
  // sps_max_sub_layers_minus1 = 2 the loop then runs once, with i = 2, instead of from 0 to 2.
  const int first = sps->sps_sub_layer_ordering_info_present_flag ? 0
                                                                   : sps->sps_max_sub_layers_minus1;
  for (int i = first; i <= sps->sps_max_sub_layers_minus1; ++i) {
    READ_UE_OR_RETURN(&sps->sps_max_dec_pic_buffering_minus1[i]);
    IN_RANGE_OR_RETURN(sps->sps_max_dec_pic_buffering_minus1[i], 0, 15);
    READ_UE_OR_RETURN(&sps->sps_max_num_reorder_pics[i]);
    // A picture can't wait for reordering without occupying a buffer, so the upper limit is the
    // buffering value just read.
    IN_RANGE_OR_RETURN(sps->sps_max_num_reorder_pics[i], 0,
                       sps->sps_max_dec_pic_buffering_minus1[i]);
    READ_UE_OR_RETURN(&sps->sps_max_latency_increase_plus1[i]);
  }
  READ_UE_OR_RETURN(&sps->log2_min_luma_coding_block_size_minus3);
  IN_RANGE_OR_RETURN(sps->log2_min_luma_coding_block_size_minus3, 0, 3);
  READ_UE_OR_RETURN(&sps->log2_diff_max_min_luma_coding_block_size);
  IN_RANGE_OR_RETURN(sps->log2_diff_max_min_luma_coding_block_size, 0, 3);
  READ_UE_OR_RETURN(&sps->log2_min_luma_transform_block_size_minus2);
  IN_RANGE_OR_RETURN(sps->log2_min_luma_transform_block_size_minus2, 0, 3);
  READ_UE_OR_RETURN(&sps->log2_diff_max_min_luma_transform_block_size);
  IN_RANGE_OR_RETURN(sps->log2_diff_max_min_luma_transform_block_size, 0, 3);
  READ_UE_OR_RETURN(&sps->max_transform_hierarchy_depth_inter);
  IN_RANGE_OR_RETURN(sps->max_transform_hierarchy_depth_inter, 0, 4);
  READ_UE_OR_RETURN(&sps->max_transform_hierarchy_depth_intra);
  IN_RANGE_OR_RETURN(sps->max_transform_hierarchy_depth_intra, 0, 4);
  READ_FLAG_OR_RETURN(&sps->scaling_list_enabled_flag);
  if (sps->scaling_list_enabled_flag) {
    READ_FLAG_OR_RETURN(&sps->sps_scaling_list_data_present_flag);
    if (sps->sps_scaling_list_data_present_flag) OK_OR_RETURN(SkipScalingListData());
  }
  READ_FLAG_OR_RETURN(&sps->amp_enabled_flag);
  READ_FLAG_OR_RETURN(&sps->sample_adaptive_offset_enabled_flag);
  READ_FLAG_OR_RETURN(&sps->pcm_enabled_flag);
  if (sps->pcm_enabled_flag) {
    READ_BITS_OR_RETURN(4, &sps->pcm_sample_bit_depth_luma_minus1);
    READ_BITS_OR_RETURN(4, &sps->pcm_sample_bit_depth_chroma_minus1);
    READ_UE_OR_RETURN(&sps->log2_min_pcm_luma_coding_block_size_minus3);
    IN_RANGE_OR_RETURN(sps->log2_min_pcm_luma_coding_block_size_minus3, 0, 2);
    READ_UE_OR_RETURN(&sps->log2_diff_max_min_pcm_luma_coding_block_size);
    IN_RANGE_OR_RETURN(sps->log2_diff_max_min_pcm_luma_coding_block_size, 0, 2);
    READ_FLAG_OR_RETURN(&sps->pcm_loop_filter_disabled_flag);
  }
  READ_UE_OR_RETURN(&sps->num_short_term_ref_pic_sets);
  IN_RANGE_OR_RETURN(sps->num_short_term_ref_pic_sets, 0, 64);
  // Passes the partly filled SPS along, because a predicted set reads its predecessor from
  // st_ref_pic_set.
  for (int i = 0; i < sps->num_short_term_ref_pic_sets; ++i)
    OK_OR_RETURN(ParseShortTermRefPicSet(i, *sps, &sps->st_ref_pic_set[i]));
  READ_FLAG_OR_RETURN(&sps->long_term_ref_pics_present_flag);
  if (sps->long_term_ref_pics_present_flag) {
    READ_UE_OR_RETURN(&sps->num_long_term_ref_pics_sps);
    IN_RANGE_OR_RETURN(sps->num_long_term_ref_pics_sps, 0, 32);
    for (int i = 0; i < sps->num_long_term_ref_pics_sps; ++i) {
      // The entry is as wide as the picture order count LSBs, 4 to 16 bits given the range check
      // on the log2 field above.
      READ_BITS_OR_RETURN(sps->log2_max_pic_order_cnt_lsb_minus4 + 4,
                          &sps->lt_ref_pic_poc_lsb_sps[i]);
      READ_FLAG_OR_RETURN(&sps->used_by_curr_pic_lt_sps_flag[i]);
    }
  }
  READ_FLAG_OR_RETURN(&sps->sps_temporal_mvp_enabled_flag);
  READ_FLAG_OR_RETURN(&sps->strong_intra_smoothing_enabled_flag);
  READ_FLAG_OR_RETURN(&sps->vui_parameters_present_flag);
  if (sps->vui_parameters_present_flag) OK_OR_RETURN(ParseVui(sps.get()));
  *id = sps->sps_seq_parameter_set_id;
  // As with the VPS, only a complete SPS replaces an older one, and pointers from GetSps for this
  // id become invalid then.
  sps_[*id] = std::move(sps);
  return R::kOk;
}

// Parses a PPS without looking up the SPS it names, so the two may arrive in either order. Success
// doesn't mean that the SPS exists.
H265ParseResult H265NalUnitParser::ParsePps(const H265NalUnit& unit, int* id) {
  *id = -1;
  auto pps = std::make_unique<H265PictureParams>();
  READ_UE_OR_RETURN(&pps->pps_pic_parameter_set_id);
  IN_RANGE_OR_RETURN(pps->pps_pic_parameter_set_id, 0, 63);
  READ_UE_OR_RETURN(&pps->pps_seq_parameter_set_id);
  IN_RANGE_OR_RETURN(pps->pps_seq_parameter_set_id, 0, 15);
  READ_FLAG_OR_RETURN(&pps->dependent_slice_segments_enabled_flag);
  READ_FLAG_OR_RETURN(&pps->output_flag_present_flag);
  READ_BITS_OR_RETURN(3, &pps->num_extra_slice_header_bits);
  READ_FLAG_OR_RETURN(&pps->sign_data_hiding_enabled_flag);
  READ_FLAG_OR_RETURN(&pps->cabac_init_present_flag);
  READ_UE_OR_RETURN(&pps->num_ref_idx_l0_default_active_minus1);
  IN_RANGE_OR_RETURN(pps->num_ref_idx_l0_default_active_minus1, 0, 14);
  READ_UE_OR_RETURN(&pps->num_ref_idx_l1_default_active_minus1);
  IN_RANGE_OR_RETURN(pps->num_ref_idx_l1_default_active_minus1, 0, 14);
  READ_SE_OR_RETURN(&pps->init_qp_minus26);
  // The lower limit falls by 6 for each luma bit above 8. As the SPS isn't consulted, the limit
  // for the greatest depth, 16 bits, applies to all streams: -26 - 48 = -74.
  IN_RANGE_OR_RETURN(pps->init_qp_minus26, -26 - 6 * 8, 25);
  READ_FLAG_OR_RETURN(&pps->constrained_intra_pred_flag);
  READ_FLAG_OR_RETURN(&pps->transform_skip_enabled_flag);
  READ_FLAG_OR_RETURN(&pps->cu_qp_delta_enabled_flag);
  if (pps->cu_qp_delta_enabled_flag) READ_UE_OR_RETURN(&pps->diff_cu_qp_delta_depth);
  READ_SE_OR_RETURN(&pps->pps_cb_qp_offset);
  IN_RANGE_OR_RETURN(pps->pps_cb_qp_offset, -12, 12);
  READ_SE_OR_RETURN(&pps->pps_cr_qp_offset);
  IN_RANGE_OR_RETURN(pps->pps_cr_qp_offset, -12, 12);
  READ_FLAG_OR_RETURN(&pps->pps_slice_chroma_qp_offsets_present_flag);
  READ_FLAG_OR_RETURN(&pps->weighted_pred_flag);
  READ_FLAG_OR_RETURN(&pps->weighted_bipred_flag);
  READ_FLAG_OR_RETURN(&pps->transquant_bypass_enabled_flag);
  READ_FLAG_OR_RETURN(&pps->tiles_enabled_flag);
  READ_FLAG_OR_RETURN(&pps->entropy_coding_sync_enabled_flag);
  if (pps->tiles_enabled_flag) {
    READ_UE_OR_RETURN(&pps->num_tile_columns_minus1);
    IN_RANGE_OR_RETURN(pps->num_tile_columns_minus1, 0, 19);
    READ_UE_OR_RETURN(&pps->num_tile_rows_minus1);
    IN_RANGE_OR_RETURN(pps->num_tile_rows_minus1, 0, 21);
    READ_FLAG_OR_RETURN(&pps->uniform_spacing_flag);
    if (!pps->uniform_spacing_flag) {
      uint32_t ignored = 0;
      // Explicit spacing codes all column widths but the last and all row heights but the last, so
      // the two minus1 values add up to the number of entries to skip.
      for (int i = 0; i < pps->num_tile_columns_minus1 + pps->num_tile_rows_minus1; ++i)
        READ_UE_OR_RETURN(&ignored);
    }
    READ_FLAG_OR_RETURN(&pps->loop_filter_across_tiles_enabled_flag);
  }
  READ_FLAG_OR_RETURN(&pps->pps_loop_filter_across_slices_enabled_flag);
  READ_FLAG_OR_RETURN(&pps->deblocking_filter_control_present_flag);
  if (pps->deblocking_filter_control_present_flag) {
    READ_FLAG_OR_RETURN(&pps->deblocking_filter_override_enabled_flag);
    READ_FLAG_OR_RETURN(&pps->pps_deblocking_filter_disabled_flag);
    if (!pps->pps_deblocking_filter_disabled_flag) {
      READ_SE_OR_RETURN(&pps->pps_beta_offset_div2);
      IN_RANGE_OR_RETURN(pps->pps_beta_offset_div2, -6, 6);
      READ_SE_OR_RETURN(&pps->pps_tc_offset_div2);
      IN_RANGE_OR_RETURN(pps->pps_tc_offset_div2, -6, 6);
    }
  }
  READ_FLAG_OR_RETURN(&pps->pps_scaling_list_data_present_flag);
  if (pps->pps_scaling_list_data_present_flag) OK_OR_RETURN(SkipScalingListData());
  READ_FLAG_OR_RETURN(&pps->lists_modification_present_flag);
  READ_UE_OR_RETURN(&pps->log2_parallel_merge_level_minus2);
  READ_FLAG_OR_RETURN(&pps->slice_segment_header_extension_present_flag);
  *id = pps->pps_pic_parameter_set_id;
  pps_[*id] = std::move(pps);
  return R::kOk;
}

// Reads a slice header just far enough to learn which PPS it uses. The PPS isn't looked up here,
// so GetPps can still return null for the id handed back.
H265ParseResult H265NalUnitParser::ParseSliceHeader(const H265NalUnit& unit,
                                                    H265SliceHeaderInfo* header, int* id) {
  *id = -1;
  *header = H265SliceHeaderInfo();
  READ_FLAG_OR_RETURN(&header->first_slice_segment_in_pic_flag);
  // This flag exists only for the IRAP range of unit types, so the unit passed in must be the one
  // reader_ is positioned on. A wrong type would shift the PPS id by one bit.
  if (unit.nal_unit_type >= H265NalUnit::kBlaWLp && unit.nal_unit_type <= H265NalUnit::kRsvIrap23)
    READ_FLAG_OR_RETURN(&header->no_output_of_prior_pics_flag);
  READ_UE_OR_RETURN(&header->slice_pic_parameter_set_id);
  IN_RANGE_OR_RETURN(header->slice_pic_parameter_set_id, 0, 63);
  *id = header->slice_pic_parameter_set_id;
  return R::kOk;
}

H265ParseResult H265NalUnitParser::ParseSei(std::vector<HevcSeiRecord>* records) {
  return ParseHevcSei(&reader_, records) == 0 ? R::kOk : R::kInvalidStream;
}

// Returns null if no VPS with this id was stored, which includes the -1 left by a failed parse.
// The parser keeps ownership.
const H265VideoParams* H265NalUnitParser::GetVps(int id) const {
  auto it = vps_.find(id);
  return it == vps_.end() ? nullptr : it->second.get();
}

const H265SequenceParams* H265NalUnitParser::GetSps(int id) const {
  auto it = sps_.find(id);
  return it == sps_.end() ? nullptr : it->second.get();
}

// A slice's id leads here, and the PPS's pps_seq_parameter_set_id then leads to GetSps; both
// lookups can return null and need checking.
const H265PictureParams* H265NalUnitParser::GetPps(int id) const {
  auto it = pps_.find(id);
  return it == pps_.end() ? nullptr : it->second.get();
}

}  // namespace media

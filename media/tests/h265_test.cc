// The H.265 unit parser, its SEI reader and the Annex B to HEVC converter: hand-made SEI
// payloads, and libx265 streams checked against ffmpeg's trace_headers and its MP4 samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/files/scoped_temp_dir.h"
#include "media/bitstream/annexb_to_hevc.h"
#include "media/bitstream/h265_parser.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::map<std::string, int64_t>;
using testing::Packets;
using testing::ReadFile;
using testing::Trace;
using testing::TraceSection;

// Runs hand-built payloads through ParseHevcSei and checks the result code and the record types.
// In these cases 0 means the whole payload was read and 1 means it was refused, and a refused
// payload leaves no records. A skipped message of unknown type gives no record but is not an
// error.
TEST(HevcSeiTest, Messages) {
  struct Case {
    const char* name;
    Bytes payload;  // the messages, then the stop bit
    int32_t result;
    std::vector<int32_t> types;  // of the records
  };
  // Type and size are each coded as a run of 0xFF bytes worth 255 apiece plus one final byte. So
  // FF FF 05 is 255 + 255 + 5 = type 515, and the size FF FF FF FF 10 is 4 * 255 + 16 = 1036, far
  // more than the payload holds. Types 0xA5 and 0x90 are 165 and 144. A cancelled alpha message
  // still yields a record.
  const Case cases[] = {
      {"type 255", {0xFF, 0x00, 0x01, 0x00, 0x80}, 0, {}},
      {"type 515", {0xFF, 0xFF, 0x05, 0x01, 0x00, 0x80}, 0, {}},
      {"alpha cancelled", {0xA5, 0x02, 0x80, 0x00, 0x80}, 0, {165}},
      {"alpha", {0xA5, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 0, {165}},
      {"light level of 3 bytes", {0x90, 0x03, 0x01, 0x02, 0x03, 0x80}, 1, {}},
      {"light level", {0x90, 0x04, 0x03, 0xE8, 0x01, 0x90, 0x80}, 0, {144}},
      {"unknown type", {0x05, 0x02, 0xAB, 0xCD, 0x90, 0x04, 0, 1, 0, 2, 0x80}, 0, {144}},
      {"truncated", {0x05, 0x08, 0xAB, 0xCD}, 1, {}},
      {"size past the data", {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x80}, 1, {}},
  };
  for (const Case& c : cases) {
    NalPayloadBitReader reader;
    ASSERT_TRUE(reader.Initialize(c.payload.data(), static_cast<int32_t>(c.payload.size())));
    std::vector<HevcSeiRecord> records;
    // The case name is streamed into each check because all the cases share these lines, and a
    // bare failure would not say which payload caused it.
    EXPECT_EQ(ParseHevcSei(&reader, &records), c.result) << c.name;
    std::vector<int32_t> types;
    for (const HevcSeiRecord& r : records) types.push_back(r.payload_type);
    EXPECT_EQ(types, c.types) << c.name;
    if (std::string(c.name) == "light level") {
      // The body 03 E8 01 90 holds two big-endian 16-bit values: 0x03E8 = 1000 and 0x0190 = 400.
      EXPECT_EQ(records[0].content_light_level.max_content_light_level, 1000);
      EXPECT_EQ(records[0].content_light_level.max_picture_average_light_level, 400);
    }
  }
  // 64 messages are read, a 65th is refused.
  for (int count : {64, 65}) {
    Bytes payload;
    // Each message takes six bytes: type 144, size 4 and two 16-bit values of 1. The single stop
    // byte follows the last message, so the payload differs between the two rounds just in the
    // number of messages.
    for (int i = 0; i < count; ++i) payload.insert(payload.end(), {0x90, 0x04, 0, 1, 0, 1});
    payload.push_back(0x80);
    NalPayloadBitReader reader;
    ASSERT_TRUE(reader.Initialize(payload.data(), static_cast<int32_t>(payload.size())));
    std::vector<HevcSeiRecord> records;
    EXPECT_EQ(ParseHevcSei(&reader, &records), count == 64 ? 0 : 1);
  }
}

TEST(HevcConfigRecordTest, Serialization) {
  mp4::HevcDecoderConfigRecord record;
  record.version = 1;
  record.length_size = 4;
  Bytes out;
  ASSERT_TRUE(SerializeHevcConfigRecord(record, &out));
  // With no arrays the record is just its fixed part: 22 bytes of fields and one byte for the
  // number of arrays.
  EXPECT_EQ(out.size(), 23u);
  // A marker byte goes in before the failing call, so the check after it shows that a refused
  // record leaves the caller's buffer as it was.
  out = {9};
  // The hvcC box stores the length size minus one in two bits, so 5 cannot be represented.
  record.length_size = 5;
  EXPECT_FALSE(SerializeHevcConfigRecord(record, &out));
  EXPECT_EQ(out, Bytes{9});
  // What it writes reads back.
  record.length_size = 4;
  record.general_profile_idc = 2;
  // The value is 48 bits wide and its top digit 9 is binary 1001, so bits 47 and 44 are set:
  // progressive source and frame only. A writer or reader that dropped the upper 16 bits would
  // lose both.
  record.general_constraint_indicator_flags = 0x900000000000ull;
  // Each array is a completeness flag, a unit type and its units. The first byte of a unit carries
  // the type shifted left by one, so 0x40 belongs to type 32 and 0x42 to type 33. The bytes after
  // the two-byte headers are filler, and ParseRecord is still expected to accept the record.
  record.arrays = {{true, 32, {{0x40, 1, 2}}}, {true, 33, {{0x42, 1, 3, 4}}}};
  ASSERT_TRUE(SerializeHevcConfigRecord(record, &out));
  mp4::HevcDecoderConfigRecord read;
  ASSERT_TRUE(read.ParseRecord(out.data(), out.size(), nullptr));
  EXPECT_EQ(read.general_constraint_indicator_flags, record.general_constraint_indicator_flags);
  EXPECT_EQ(read.arrays.size(), 2u);
  EXPECT_EQ(read.arrays[1].units, record.arrays[1].units);
  // The profile is derived while reading: general_profile_idc 2 becomes Main 10.
  EXPECT_EQ(read.profile, VideoCodecProfile::kHevcMain10);
}

// The keys must be spelled exactly as trace_headers prints them, because the comparison joins the
// two sides by name and skips a name it cannot find. A misspelt key would therefore drop out of
// the test without a failure. The int64_t values hold both negative offsets and full unsigned
// 32-bit fields.
Fields PtlFields(const H265ProfileTierLevel& p) {
  Fields f = {
      {"general_profile_space", p.general_profile_space},
      {"general_tier_flag", p.general_tier_flag},
      {"general_profile_idc", p.general_profile_idc},
      {"general_progressive_source_flag", p.general_progressive_source_flag},
      {"general_interlaced_source_flag", p.general_interlaced_source_flag},
      {"general_non_packed_constraint_flag", p.general_non_packed_constraint_flag},
      {"general_frame_only_constraint_flag", p.general_frame_only_constraint_flag},
      {"general_max_12bit_constraint_flag", p.general_max_12bit_constraint_flag},
      {"general_max_10bit_constraint_flag", p.general_max_10bit_constraint_flag},
      {"general_max_8bit_constraint_flag", p.general_max_8bit_constraint_flag},
      {"general_max_422chroma_constraint_flag", p.general_max_422chroma_constraint_flag},
      {"general_max_420chroma_constraint_flag", p.general_max_420chroma_constraint_flag},
      {"general_max_monochrome_constraint_flag", p.general_max_monochrome_constraint_flag},
      {"general_intra_constraint_flag", p.general_intra_constraint_flag},
      {"general_one_picture_only_constraint_flag", p.general_one_picture_only_constraint_flag},
      {"general_lower_bit_rate_constraint_flag", p.general_lower_bit_rate_constraint_flag},
      {"general_level_idc", p.general_level_idc},
  };
  // The trace prints the 32 flags one by one, while the parser keeps them in one word with flag 0
  // in the top bit. Flag 2, for example, is bit 31 - 2 = 29, the mask 0x20000000.
  for (int j = 0; j < 32; ++j) {
    f[absl::StrFormat("general_profile_compatibility_flag[%d]", j)] =
        (p.general_profile_compatibility_flags >> (31 - j)) & 1;
  }
  return f;
}

// Starts from the profile, tier and level fields, which the VPS and the SPS share. insert leaves
// existing keys alone, so a name added here must not repeat one that PtlFields has already set.
Fields VpsFields(const H265VideoParams& v) {
  Fields f = PtlFields(v.profile_tier_level);
  f.insert({{"vps_video_parameter_set_id", v.vps_video_parameter_set_id},
            {"vps_base_layer_internal_flag", v.vps_base_layer_internal_flag},
            {"vps_base_layer_available_flag", v.vps_base_layer_available_flag},
            {"vps_max_layers_minus1", v.vps_max_layers_minus1},
            {"vps_max_sub_layers_minus1", v.vps_max_sub_layers_minus1},
            {"vps_temporal_id_nesting_flag", v.vps_temporal_id_nesting_flag}});
  return f;
}

// Syntax elements that the stream does not carry, such as the VUI fields when
// vui_parameters_present_flag is 0, may be listed regardless: the trace does not print them, so
// their defaults are not compared. The trace calls matrix_coeffs matrix_coefficients, hence the
// one key that differs from its member.
Fields SpsFields(const H265SequenceParams& s) {
  Fields f = PtlFields(s.profile_tier_level);
  f.insert({
      {"sps_video_parameter_set_id", s.sps_video_parameter_set_id},
      {"sps_max_sub_layers_minus1", s.sps_max_sub_layers_minus1},
      {"sps_temporal_id_nesting_flag", s.sps_temporal_id_nesting_flag},
      {"sps_seq_parameter_set_id", s.sps_seq_parameter_set_id},
      {"chroma_format_idc", s.chroma_format_idc},
      {"separate_colour_plane_flag", s.separate_colour_plane_flag},
      {"pic_width_in_luma_samples", s.pic_width_in_luma_samples},
      {"pic_height_in_luma_samples", s.pic_height_in_luma_samples},
      {"conformance_window_flag", s.conformance_window_flag},
      {"conf_win_left_offset", s.conf_win_left_offset},
      {"conf_win_right_offset", s.conf_win_right_offset},
      {"conf_win_top_offset", s.conf_win_top_offset},
      {"conf_win_bottom_offset", s.conf_win_bottom_offset},
      {"bit_depth_luma_minus8", s.bit_depth_luma_minus8},
      {"bit_depth_chroma_minus8", s.bit_depth_chroma_minus8},
      {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
      {"sps_sub_layer_ordering_info_present_flag", s.sps_sub_layer_ordering_info_present_flag},
      {"log2_min_luma_coding_block_size_minus3", s.log2_min_luma_coding_block_size_minus3},
      {"log2_diff_max_min_luma_coding_block_size", s.log2_diff_max_min_luma_coding_block_size},
      {"log2_min_luma_transform_block_size_minus2", s.log2_min_luma_transform_block_size_minus2},
      {"log2_diff_max_min_luma_transform_block_size",
       s.log2_diff_max_min_luma_transform_block_size},
      {"max_transform_hierarchy_depth_inter", s.max_transform_hierarchy_depth_inter},
      {"max_transform_hierarchy_depth_intra", s.max_transform_hierarchy_depth_intra},
      {"scaling_list_enabled_flag", s.scaling_list_enabled_flag},
      {"amp_enabled_flag", s.amp_enabled_flag},
      {"sample_adaptive_offset_enabled_flag", s.sample_adaptive_offset_enabled_flag},
      {"pcm_enabled_flag", s.pcm_enabled_flag},
      {"num_short_term_ref_pic_sets", s.num_short_term_ref_pic_sets},
      {"long_term_ref_pics_present_flag", s.long_term_ref_pics_present_flag},
      {"sps_temporal_mvp_enabled_flag", s.sps_temporal_mvp_enabled_flag},
      {"strong_intra_smoothing_enabled_flag", s.strong_intra_smoothing_enabled_flag},
      {"vui_parameters_present_flag", s.vui_parameters_present_flag},
      {"aspect_ratio_info_present_flag", s.aspect_ratio_info_present_flag},
      {"aspect_ratio_idc", s.aspect_ratio_idc},
      {"video_signal_type_present_flag", s.video_signal_type_present_flag},
      {"video_format", s.video_format},
      {"video_full_range_flag", s.video_full_range_flag},
      {"colour_description_present_flag", s.colour_description_present_flag},
      {"colour_primaries", s.colour_primaries},
      {"transfer_characteristics", s.transfer_characteristics},
      {"matrix_coefficients", s.matrix_coeffs},
      {"default_display_window_flag", s.default_display_window_flag},
      {"vui_timing_info_present_flag", s.vui_timing_info_present_flag},
      {"vui_num_units_in_tick", s.vui_num_units_in_tick},
      {"vui_time_scale", s.vui_time_scale},
      {"vui_hrd_parameters_present_flag", s.vui_hrd_parameters_present_flag},
      {"bitstream_restriction_flag", s.bitstream_restriction_flag},
      {"tiles_fixed_structure_flag", s.tiles_fixed_structure_flag},
      {"motion_vectors_over_pic_boundaries_flag", s.motion_vectors_over_pic_boundaries_flag},
      {"restricted_ref_pic_lists_flag", s.restricted_ref_pic_lists_flag},
      {"min_spatial_segmentation_idc", s.min_spatial_segmentation_idc},
  });
  // The bound is inclusive because the count is stored minus one: a stream with one temporal layer
  // has the value 0 and still needs entry [0]. When the ordering info flag is 0, the stream codes
  // just the highest layer, so the lower entries find no partner in the trace.
  for (int i = 0; i <= s.sps_max_sub_layers_minus1; ++i) {
    f[absl::StrFormat("sps_max_dec_pic_buffering_minus1[%d]", i)] =
        s.sps_max_dec_pic_buffering_minus1[i];
    f[absl::StrFormat("sps_max_num_reorder_pics[%d]", i)] = s.sps_max_num_reorder_pics[i];
    f[absl::StrFormat("sps_max_latency_increase_plus1[%d]", i)] =
        s.sps_max_latency_increase_plus1[i];
  }
  // The first set's fields are the first of their names in the trace.
  if (s.num_short_term_ref_pic_sets > 0) {
    // Set 0 is the one set that cannot be predicted from another, so its pictures are coded
    // explicitly and the trace has a line for each field built here.
    const H265ShortTermRefPicSet& set = s.st_ref_pic_set[0];
    f["num_negative_pics"] = set.num_negative_pics;
    f["num_positive_pics"] = set.num_positive_pics;
    for (int i = 0; i < set.num_negative_pics; ++i) {
      // The parser keeps accumulated distances and the trace prints the coded steps, so the sum is
      // undone. For delta_poc_s0 of -1 and -3 the steps are 0 - (-1) - 1 = 0 and -1 - (-3) - 1 =
      // 1. The first entry is measured from 0, the current picture.
      f[absl::StrFormat("delta_poc_s0_minus1[%d]", i)] =
          (i == 0 ? 0 : set.delta_poc_s0[i - 1]) - set.delta_poc_s0[i] - 1;
      f[absl::StrFormat("used_by_curr_pic_s0_flag[%d]", i)] = set.used_by_curr_pic_s0[i];
    }
    for (int i = 0; i < set.num_positive_pics; ++i) {
      // The same inversion with the sign turned, since these distances grow upwards: delta_poc_s1
      // of 2 and 3 gives 2 - 0 - 1 = 1 and 3 - 2 - 1 = 0.
      f[absl::StrFormat("delta_poc_s1_minus1[%d]", i)] =
          set.delta_poc_s1[i] - (i == 0 ? 0 : set.delta_poc_s1[i - 1]) - 1;
      f[absl::StrFormat("used_by_curr_pic_s1_flag[%d]", i)] = set.used_by_curr_pic_s1[i];
    }
  }
  return f;
}

// Lists conditional fields without testing their conditions. With tiles_enabled_flag at 0, for
// instance, the trace has no uniform_spacing_flag line, and the entry here stays unused.
Fields PpsFields(const H265PictureParams& p) {
  return {
      {"pps_pic_parameter_set_id", p.pps_pic_parameter_set_id},
      {"pps_seq_parameter_set_id", p.pps_seq_parameter_set_id},
      {"dependent_slice_segments_enabled_flag", p.dependent_slice_segments_enabled_flag},
      {"output_flag_present_flag", p.output_flag_present_flag},
      {"num_extra_slice_header_bits", p.num_extra_slice_header_bits},
      {"sign_data_hiding_enabled_flag", p.sign_data_hiding_enabled_flag},
      {"cabac_init_present_flag", p.cabac_init_present_flag},
      {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1},
      {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1},
      {"init_qp_minus26", p.init_qp_minus26},
      {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
      {"transform_skip_enabled_flag", p.transform_skip_enabled_flag},
      {"cu_qp_delta_enabled_flag", p.cu_qp_delta_enabled_flag},
      {"diff_cu_qp_delta_depth", p.diff_cu_qp_delta_depth},
      {"pps_cb_qp_offset", p.pps_cb_qp_offset},
      {"pps_cr_qp_offset", p.pps_cr_qp_offset},
      {"pps_slice_chroma_qp_offsets_present_flag", p.pps_slice_chroma_qp_offsets_present_flag},
      {"weighted_pred_flag", p.weighted_pred_flag},
      {"weighted_bipred_flag", p.weighted_bipred_flag},
      {"transquant_bypass_enabled_flag", p.transquant_bypass_enabled_flag},
      {"tiles_enabled_flag", p.tiles_enabled_flag},
      {"entropy_coding_sync_enabled_flag", p.entropy_coding_sync_enabled_flag},
      {"num_tile_columns_minus1", p.num_tile_columns_minus1},
      {"num_tile_rows_minus1", p.num_tile_rows_minus1},
      {"uniform_spacing_flag", p.uniform_spacing_flag},
      {"loop_filter_across_tiles_enabled_flag", p.loop_filter_across_tiles_enabled_flag},
      {"pps_loop_filter_across_slices_enabled_flag", p.pps_loop_filter_across_slices_enabled_flag},
      {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
      {"deblocking_filter_override_enabled_flag", p.deblocking_filter_override_enabled_flag},
      {"pps_deblocking_filter_disabled_flag", p.pps_deblocking_filter_disabled_flag},
      {"pps_beta_offset_div2", p.pps_beta_offset_div2},
      {"pps_tc_offset_div2", p.pps_tc_offset_div2},
      {"pps_scaling_list_data_present_flag", p.pps_scaling_list_data_present_flag},
      {"lists_modification_present_flag", p.lists_modification_present_flag},
      {"log2_parallel_merge_level_minus2", p.log2_parallel_merge_level_minus2},
      {"slice_segment_header_extension_present_flag",
       p.slice_segment_header_extension_present_flag},
  };
}

// Flattens the records of one SEI unit into the names of the trace. Other kinds of message add
// nothing, so a unit without HDR data gives an empty map and no comparisons.
Fields SeiFields(const std::vector<HevcSeiRecord>& records) {
  Fields f;
  for (const HevcSeiRecord& r : records) {
    if (r.payload_type == HevcSeiRecord::kMasteringDisplay) {
      // The eight values are x, y pairs: three primaries at 0 to 5, then the white point at 6 and
      // 7. Primary 1, for example, is read from values[2] and values[3].
      for (int c = 0; c < 3; ++c) {
        f[absl::StrFormat("display_primaries_x[%d]", c)] = r.mastering_display.values[2 * c];
        f[absl::StrFormat("display_primaries_y[%d]", c)] = r.mastering_display.values[2 * c + 1];
      }
      f["white_point_x"] = r.mastering_display.values[6];
      f["white_point_y"] = r.mastering_display.values[7];
      f["max_display_mastering_luminance"] = r.mastering_display.max_luminance;
      f["min_display_mastering_luminance"] = r.mastering_display.min_luminance;
    } else if (r.payload_type == HevcSeiRecord::kContentLightLevel) {
      f["max_content_light_level"] = r.content_light_level.max_content_light_level;
      f["max_pic_average_light_level"] = r.content_light_level.max_picture_average_light_level;
    }
  }
  return f;
}

// Gives the title the trace prints above a unit of this type. The caller uses it to prove that the
// unit and the section it paired by position belong together. Types below 32 are the slice types
// and share one title.
const char* SectionOf(int type) {
  if (type < 32) return "Slice Segment Header";
  switch (type) {
    case 32: return "Video Parameter Set";
    case 33: return "Sequence Parameter Set";
    case 34: return "Picture Parameter Set";
    case 35: return "Access Unit Delimiter";
    case 36: return "End of Sequence";
    case 37: return "End of Bitstream";
    case 38: return "Filler Data";
    case 39: return "Prefix Supplemental Enhancement Information";
    case 40: return "Suffix Supplemental Enhancement Information";
    default: return "";
  }
}

// Every field we keep that the trace prints has our value. ffmpeg stops tracing a packet at a
// unit it cannot read (slices after the first with wavefront entry points), so the units past
// what it printed are parsed and not compared.
void ExpectAgreesWithTrace(const std::string& path, int* compared) {
  SCOPED_TRACE(path);
  const std::vector<uint8_t> stream = ReadFile(path);
  const std::vector<TraceSection> sections = Trace(path);
  const auto units = Packets(path);
  // With no packets the loop below would not run and the check would pass without looking at
  // anything.
  ASSERT_FALSE(units.empty());
  // Holds pointers into sections, which therefore must outlive this map and must not be changed
  // while it is in use.
  std::map<int, std::vector<const TraceSection*>> by_packet;
  for (const TraceSection& section : sections) by_packet[section.packet].push_back(&section);

  // One parser serves the whole stream, because a slice can refer to parameter sets that arrived
  // in an earlier packet. A new parser for each packet would leave such slices without their sets.
  H265NalUnitParser parser;
  for (size_t i = 0; i < units.size(); ++i) {
    const auto [pos, size] = units[i];
    ASSERT_LE(pos + size, stream.size());
    parser.SetStream(stream.data() + pos, static_cast<int32_t>(size));
    // operator[] gives an empty list for a packet the trace has no section for, and its units are
    // then parsed without a comparison.
    const auto& printed = by_packet[static_cast<int>(i)];
    H265NalUnit unit;
    // k counts units within the packet and is also the index of the matching section, so it has to
    // advance for every unit, including those with nothing to compare.
    for (size_t k = 0;; ++k) {
      const H265ParseResult result = parser.AdvanceToNextNalu(&unit);
      if (result == H265ParseResult::kEndOfStream) break;
      ASSERT_EQ(result, H265ParseResult::kOk);
      const TraceSection* section = k < printed.size() ? printed[k] : nullptr;
      if (section) {
        // Fatal, since once units and sections are out of step every later comparison in the
        // packet would set unrelated fields against each other.
        ASSERT_EQ(section->kind, SectionOf(unit.nal_unit_type)) << "unit " << k;
      }
      Fields ours;
      int id = 0;
      const int type = unit.nal_unit_type;
      if (type == H265NalUnit::kVps) {
        // The parse calls work on the unit that AdvanceToNextNalu last stopped at. They report the
        // id of the set they stored, and that id is then used to fetch it.
        ASSERT_EQ(parser.ParseVps(&id), H265ParseResult::kOk);
        ours = VpsFields(*parser.GetVps(id));
      } else if (type == H265NalUnit::kSps) {
        ASSERT_EQ(parser.ParseSps(&id), H265ParseResult::kOk);
        ours = SpsFields(*parser.GetSps(id));
      } else if (type == H265NalUnit::kPps) {
        ASSERT_EQ(parser.ParsePps(unit, &id), H265ParseResult::kOk);
        ours = PpsFields(*parser.GetPps(id));
      } else if (type == H265NalUnit::kPrefixSei || type == H265NalUnit::kSuffixSei) {
        std::vector<HevcSeiRecord> records;
        ASSERT_EQ(parser.ParseSei(&records), H265ParseResult::kOk);
        ours = SeiFields(records);
      } else if (type < 32) {
        H265SliceHeaderInfo header;
        // Needs the picture and sequence sets to have been parsed already, which holds because
        // units are handled in stream order.
        ASSERT_EQ(parser.ParseSliceHeader(unit, &header, &id), H265ParseResult::kOk);
        ours = {{"first_slice_segment_in_pic_flag", header.first_slice_segment_in_pic_flag},
                {"no_output_of_prior_pics_flag", header.no_output_of_prior_pics_flag},
                {"slice_pic_parameter_set_id", header.slice_pic_parameter_set_id}};
      }
      // Comes after the parsing on purpose: a unit without a section must still parse without
      // error.
      if (!section) continue;
      // A name can occur more than once in a section, for example num_negative_pics once for each
      // reference picture set that codes it. Our map has one value per name, taken from the first
      // set, so later occurrences are passed over.
      std::map<std::string, bool> seen;
      for (const auto& field : section->fields) {
        auto it = ours.find(field.name);
        if (it == ours.end() || seen[field.name]) continue;
        seen[field.name] = true;
        EXPECT_EQ(it->second, field.value) << section->kind << ": " << field.name;
        // Counts mismatches too, as the check above is not fatal.
        ++*compared;
      }
    }
  }
}

// Each access unit converted gives ffmpeg's MP4 sample less its parameter sets and delimiters;
// the record agrees with ffmpeg's hvcC on the fields both fill.
void ExpectConversionMatchesMp4(const std::string& raw, const std::string& mp4) {
  SCOPED_TRACE(raw);
  // The stream is copied, not encoded again, so the slice bytes stay identical. With the hvc1 tag
  // the parameter sets belong in the hvcC box and not in the samples. The quotes keep a path with
  // spaces in one argument.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + raw + "' -c copy -tag:v hvc1 '" +
                         mp4 + "'")
                            .c_str()),
            0);
  const std::vector<uint8_t> stream = ReadFile(raw), file = ReadFile(mp4);
  const auto units = Packets(raw), samples = Packets(mp4);
  // Access unit i is compared with sample i below, so the two lists must have equal length before
  // either is indexed.
  ASSERT_EQ(units.size(), samples.size());
  // Shared by all access units, because its configuration record is built from parameter sets that
  // later units may not repeat. That record is examined after the loop.
  AnnexBToHevcConverter converter;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(absl::StrFormat("access unit %u", i));
    const auto [pos, size] = units[i];
    // Output can be larger than input: a three-byte start code becomes a four-byte length, one
    // byte more for each such unit. The 64 spare bytes cover 64 of them.
    std::vector<uint8_t> output(size + 64);
    size_t required = 0;
    ASSERT_TRUE(converter
                    .ConvertAccessUnit(stream.data() + pos, size, output.data(), output.size(),
                                       nullptr, &required)
                    .is_ok());
    // required is the number of bytes the conversion needed, so this cuts off the unused tail
    // before the comparison.
    output.resize(required);
    std::vector<uint8_t> expected;
    const auto [sample_pos, sample_size] = samples[i];
    ASSERT_TRUE(testing::KeepLengthPrefixedUnits(
        file, sample_pos, sample_size,
        [](uint8_t header) {
          // The type sits in bits 1 to 6 of the first header byte. 0x42 gives 33 and is dropped as
          // a parameter set, 0x46 gives 35 and is dropped as a delimiter, while 0x26 gives 19, a
          // slice, and 0x4E gives 39, an SEI message; both are kept.
          const int type = (header >> 1) & 0x3F;
          return type < 32 || type > 35;
        },
        &expected));
    EXPECT_EQ(output, expected);
  }
  const std::vector<uint8_t> hvcc = testing::FirstBoxBody(file, "hvcC");
  mp4::HevcDecoderConfigRecord theirs;
  ASSERT_TRUE(theirs.ParseRecord(hvcc.data(), hvcc.size(), nullptr));
  const mp4::HevcDecoderConfigRecord& ours = converter.config();
  EXPECT_EQ(ours.general_profile_idc, theirs.general_profile_idc);
  EXPECT_EQ(ours.general_level_idc, theirs.general_level_idc);
  EXPECT_EQ(ours.general_profile_compatibility_flags, theirs.general_profile_compatibility_flags);
  EXPECT_EQ(ours.chroma_format_idc, theirs.chroma_format_idc);
  EXPECT_EQ(ours.bit_depth_luma_minus8, theirs.bit_depth_luma_minus8);
  EXPECT_EQ(ours.bit_depth_chroma_minus8, theirs.bit_depth_chroma_minus8);
  EXPECT_EQ(ours.num_temporal_layers, theirs.num_temporal_layers);
  EXPECT_EQ(ours.length_size, theirs.length_size);
  // The five flags we keep agree with the 48 ffmpeg copies.
  constexpr uint64_t kKept = (uint64_t{0xF} << 44) | (uint64_t{1} << 35);
  // The mask is 0xF00800000000, the four source and packing flags at bits 47 to 44 and the lower
  // bit rate flag at bit 35. If the file had 0x9E0800000000, the value expected from us would be
  // 0x900800000000. Comparing without the mask would fail for any stream that sets one of the
  // other flags.
  EXPECT_EQ(ours.general_constraint_indicator_flags,
            theirs.general_constraint_indicator_flags & kKept);
  // Collects the units of one type over all arrays, so the comparison does not depend on the order
  // of the arrays or on how units are spread over them. The order of units within a type still
  // counts.
  const auto sets = [](const mp4::HevcDecoderConfigRecord& record, int type) {
    std::vector<std::vector<uint8_t>> units;
    for (const auto& array : record.arrays) {
      if (array.unit_type == type) units.insert(units.end(), array.units.begin(), array.units.end());
    }
    return units;
  };
  for (int type : {32, 33, 34}) EXPECT_EQ(sets(ours, type), sets(theirs, type)) << type;
  std::vector<uint8_t> bytes;
  // Here the record just has to serialize; the bytes are not compared with the box ffmpeg wrote.
  EXPECT_TRUE(SerializeHevcConfigRecord(ours, &bytes));
}

// Gives each test its own temporary directory and a way to fill it with ffmpeg. The ffmpeg program
// has to be on the path and built with libx265.
class Libx265Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  // The extension of name selects the output format, so .h265 gives a raw Annex B stream. args
  // goes to the shell unquoted and must bring its own quotes where needed. A failed command is
  // recorded as a test failure, but the path is returned all the same.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = (dir_.GetPath() / name).value();
    const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  // Deletes the directory when the fixture is destroyed, so paths returned by Make must not be
  // used beyond the test.
  base::ScopedTempDir dir_;
};

TEST_F(Libx265Test, Main10WithTwoSlicesAndHdr) {
  // The encoder parameters stand in single quotes because the shell would otherwise act on the
  // parentheses in master-display. The colour, max-cll and master-display values return as the
  // expected numbers at the end of this test.
  const std::string raw = Make(
      "m10.h265",
      "-f lavfi -i testsrc=size=128x96:rate=25 -t 0.3 -pix_fmt yuv420p10le -c:v libx265 "
      "-x265-params 'log-level=none:slices=2:hdr10=1:repeat-headers=1:aud=1:max-cll=1000,400:"
      "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
      "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)'");
  int compared = 0;
  ExpectAgreesWithTrace(raw, &compared);
  // Guards against a pass by default: if the trace format or the names changed, fields would stop
  // matching and this total would drop.
  EXPECT_GT(compared, 200);
  const std::string mp4 = (dir_.GetPath() / "m10.mp4").value();
  ExpectConversionMatchesMp4(raw, mp4);

  // A record whose arrays carry the stream's parameter sets and its SEI messages gives the
  // colour description of the SPS and the HDR metadata of the messages.
  AnnexBToHevcConverter converter;
  const std::vector<uint8_t> stream = ReadFile(raw);
  const auto units = Packets(raw);
  std::vector<uint8_t> output(units[0].second + 64);
  // Converted for its side effect: this call fills the converter's configuration with the
  // parameter sets copied into the record below. The output itself is not looked at.
  ASSERT_TRUE(converter
                  .ConvertAccessUnit(stream.data() + units[0].first, units[0].second,
                                     output.data(), output.size())
                  .is_ok());
  mp4::HevcDecoderConfigRecord carried = converter.config();
  // The completeness flag is false, which in hvcC means that further units of this type may also
  // appear in the samples.
  mp4::HevcDecoderConfigRecord::UnitArray sei{false, H265NalUnit::kPrefixSei, {}};
  H265NalUnitParser scan;
  scan.SetStream(stream.data() + units[0].first, static_cast<int32_t>(units[0].second));
  H265NalUnit unit;
  // The units are copied in full, header included but without a start code, since the record
  // stores each with its own length. The loop ends at the first result other than kOk, which
  // includes the end of the stream.
  while (scan.AdvanceToNextNalu(&unit) == H265ParseResult::kOk) {
    if (unit.nal_unit_type == H265NalUnit::kPrefixSei)
      sei.units.emplace_back(unit.data, unit.data + unit.size);
  }
  // Without this check a stream lacking SEI messages would show up further down as missing HDR
  // metadata, which is harder to trace back.
  ASSERT_FALSE(sei.units.empty());
  carried.arrays.push_back(sei);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(SerializeHevcConfigRecord(carried, &bytes));
  mp4::HevcDecoderConfigRecord record;
  ASSERT_TRUE(record.ParseRecord(bytes.data(), bytes.size(), nullptr));
  // The first three codes are BT.2020 primaries (9), the SMPTE ST 2084 transfer (16) and the
  // BT.2020 non-constant luminance matrix (9), as requested from the encoder above.
  EXPECT_EQ(record.color, MakeColorDescriptionFromCodes(9, 16, 9, 1));
  ASSERT_TRUE(record.hdr_metadata.has_value());
  EXPECT_EQ(record.hdr_metadata->content_light_level, (HdrContentLightLevel{1000, 400}));
  ASSERT_TRUE(record.hdr_metadata->mastering_display.has_value());
  // Luminance is coded in steps of 0.0001 candela per square metre, so the 10000000 given to the
  // encoder is 1000. Chromaticity is coded in steps of 0.00002, which makes the green x of 13250
  // equal to 0.265.
  EXPECT_FLOAT_EQ(record.hdr_metadata->mastering_display->luminance_max, 1000.0f);
  EXPECT_FLOAT_EQ(record.hdr_metadata->mastering_display->green.x, 13250 * 0.00002f);
  // The stream carries no alpha message, and the record then reports opaque video.
  EXPECT_EQ(record.alpha_mode, AlphaMode::kIsOpaque);
}

// 4:4:4 video needs a range extensions profile, so this covers profile and chroma fields that the
// 4:2:0 test above leaves at other values.
TEST_F(Libx265Test, Rext444) {
  const std::string raw = Make("rext.h265",
                               "-f lavfi -i testsrc=size=96x64:rate=25 -t 0.3 -pix_fmt yuv444p "
                               "-c:v libx265 -x265-params log-level=none");
  int compared = 0;
  ExpectAgreesWithTrace(raw, &compared);
  EXPECT_GT(compared, 150);
  ExpectConversionMatchesMp4(raw, (dir_.GetPath() / "rext.mp4").value());
}

// Takes one encoded access unit apart and feeds the converter chosen combinations of its units: a
// complete one, one without a VPS and one with too little room. Each block uses a fresh converter
// so that no parameter sets carry over.
TEST_F(Libx265Test, ConverterCases) {
  const std::string raw = Make("cases.h265",
                               "-f lavfi -i testsrc=size=64x64:rate=25 -t 0.2 -pix_fmt yuv420p "
                               "-c:v libx265 -x265-params log-level=none:aud=1");
  const std::vector<uint8_t> stream = ReadFile(raw);
  const auto units = Packets(raw);
  ASSERT_GE(units.size(), 2u);
  // The units of the first access unit by type.
  std::map<int, std::vector<std::vector<uint8_t>>> first;
  H265NalUnitParser scan;
  scan.SetStream(stream.data() + units[0].first, static_cast<int32_t>(units[0].second));
  H265NalUnit unit;
  while (scan.AdvanceToNextNalu(&unit) == H265ParseResult::kOk) {
    // The parser hands out units without their start codes. Putting back a four-byte one lets the
    // pieces be joined into a valid Annex B stream in any selection.
    std::vector<uint8_t> bytes = {0, 0, 0, 1};
    bytes.insert(bytes.end(), unit.data, unit.data + unit.size);
    first[unit.nal_unit_type].push_back(bytes);
  }
  ASSERT_EQ(first[32].size(), 1u);
  const auto join = [](std::initializer_list<const std::vector<uint8_t>*> parts) {
    std::vector<uint8_t> out;
    for (const auto* part : parts) out.insert(out.end(), part->begin(), part->end());
    return out;
  };
  // These references stay valid although the lookups of types 19 and 20 below may add entries to
  // the map: inserting into a std::map does not move its elements.
  const auto& vps = first[32][0];
  const auto& sps = first[33][0];
  const auto& pps = first[34][0];
  const auto& aud = first[35][0];
  const std::vector<uint8_t>* idr = nullptr;
  // 19 and 20 are the two IDR slice types, and which of them the encoder picks depends on its
  // settings.
  for (int type : {19, 20}) {
    if (!first[type].empty()) idr = &first[type][0];
  }
  ASSERT_NE(idr, nullptr);

  {
    AnnexBToHevcConverter converter;
    const std::vector<uint8_t> input = join({&aud, &vps, &sps, &pps, idr});
    // Input size is enough here, as each four-byte start code is replaced by a length of the same
    // size and the parameter sets are left out.
    std::vector<uint8_t> output(input.size());
    bool changed = false;
    size_t required = 0;
    ASSERT_TRUE(converter.ConvertAccessUnit(input.data(), input.size(), output.data(),
                                            output.size(), &changed, &required)
                    .is_ok());
    // The first parameter sets count as a change, which tells the caller to fetch the new
    // configuration.
    EXPECT_TRUE(changed);
    EXPECT_EQ(required, idr->size());  // the delimiter is not written
    ASSERT_EQ(converter.config().arrays.size(), 3u);
    EXPECT_EQ(converter.config().arrays[0].unit_type, 32);
    EXPECT_EQ(converter.config().arrays[2].unit_type, 34);
    // x265 sets no spatial segmentation here: no parallelism whatever the picture set says.
    EXPECT_EQ(converter.config().parallelism_type, 0);

    // A later access unit with a picture set only rebuilds the record and writes nothing.
    ASSERT_EQ(converter.ConvertAccessUnit(pps.data(), pps.size(), output.data(), output.size(),
                                          &changed, &required)
                  .code(),
              0);
    // The picture set is byte for byte the one already stored, yet sending it again is still
    // reported as a change.
    EXPECT_TRUE(changed);
    EXPECT_EQ(required, 0u);
  }
  {
    AnnexBToHevcConverter converter;
    // The VPS is left out, so no complete record can be built, and the conversion has to fail with
    // kVpsNotFound even though the slice itself is intact.
    const std::vector<uint8_t> input = join({&sps, &pps, idr});
    std::vector<uint8_t> output(input.size());
    EXPECT_EQ(converter.ConvertAccessUnit(input.data(), input.size(), output.data(), output.size())
                  .code(),
              static_cast<uint16_t>(Mp4StatusCode::kVpsNotFound));
  }
  {
    AnnexBToHevcConverter converter;
    const std::vector<uint8_t> input = join({&vps, &sps, &pps, idr});
    // One byte less than the converted slice needs, the tightest case that must be refused.
    std::vector<uint8_t> output(idr->size() - 1);
    size_t required = 0;
    EXPECT_EQ(converter
                  .ConvertAccessUnit(input.data(), input.size(), output.data(), output.size(),
                                     nullptr, &required)
                  .code(),
              static_cast<uint16_t>(Mp4StatusCode::kOutputTooSmall));
    // The needed size is reported even on failure, so a caller can allocate that much and try
    // again.
    EXPECT_EQ(required, idr->size());
  }
}

// Every .h265 file of the directory named by BRONTILE_H26X_CORPUS.
TEST(H265CorpusTest, StreamsAgreeWithTrace) {
  const char* dir = std::getenv("BRONTILE_H26X_CORPUS");
  // An unset and an empty variable are treated alike, and the test counts as skipped, not as
  // passed.
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_H26X_CORPUS is not set";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Subdirectories are not searched, and the extension must match exactly, so a file ending in
    // .H265 is passed over.
    if (!entry.is_regular_file() || entry.path().extension() != ".h265") continue;
    int compared = 0;
    // Each file starts from its own zeroed count, and no minimum is asked of it here. SCOPED_TRACE
    // in the helper puts the path into any failure message.
    ExpectAgreesWithTrace(entry.path().string(), &compared);
  }
}

}  // namespace
}  // namespace media

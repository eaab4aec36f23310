// The H.265 unit parser: walks an Annex B byte stream unit by unit and reads the video, sequence
// and picture parameter sets (the sequence set up to the usability information's
// min_spatial_segmentation_idc), slice segment headers up to slice_pic_parameter_set_id and SEI
// messages.
#ifndef BRONTILE_MEDIA_BITSTREAM_H265_PARSER_H_
#define BRONTILE_MEDIA_BITSTREAM_H265_PARSER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/bitstream/nal_bit_reader.h"

namespace media {

// The values are explicit and skip 3, so code that stores or compares the raw numbers must not
// treat them as a contiguous range.
enum class H265ParseResult : int32_t {
  kOk = 0,
  kInvalidStream = 1,
  kUnsupportedStream = 2,
  kEndOfStream = 4,
};

// Holds a bare pointer and owns nothing, so the bytes behind `data` must stay alive as long as the
// unit is used.
struct H265NalUnit {
  // The enumerators are the standard's nal_unit_type codes, of which 16 to 23 are random access
  // pictures. The nal_unit_type field is a plain int32_t, so it can also hold codes without a name
  // here, such as 1 for a trailing picture's slice.
  enum Type : int32_t {
    kBlaWLp = 16, kIdrWRadl = 19, kIdrNLp = 20, kCraNut = 21, kRsvIrap23 = 23, kVps = 32,
    kSps = 33, kPps = 34, kAud = 35, kEos = 36, kEob = 37, kFd = 38, kPrefixSei = 39,
    kSuffixSei = 40,
  };
  const uint8_t* data = nullptr;  // the two-byte header
  int32_t size = 0;               // header included
  int32_t nal_unit_type = 0;
  int32_t nuh_layer_id = 0;
  // The temporal layer is this value minus 1, and the standard forbids 0.
  int32_t nuh_temporal_id_plus1 = 0;
};

struct H265ProfileTierLevel {
  int32_t general_profile_space = 0;
  bool general_tier_flag = false;
  int32_t general_profile_idc = 0;
  // To test flag j, shift right by 31 - j: flag 2 sits in bit 29, mask 0x20000000.
  uint32_t general_profile_compatibility_flags = 0;  // flag j in bit 31 - j
  bool general_progressive_source_flag = false;
  bool general_interlaced_source_flag = false;
  bool general_non_packed_constraint_flag = false;
  bool general_frame_only_constraint_flag = false;
  // The 44 bits after the four flags above, first bit most significant.
  uint64_t general_further_constraint_bits = 0;
  // For the profiles that define them, these flags stand first in the 44 bits above, so the 12-bit
  // flag matches bit 43 of general_further_constraint_bits and the one-picture-only flag bit 36.
  bool general_max_12bit_constraint_flag = false;
  bool general_max_10bit_constraint_flag = false;
  bool general_max_8bit_constraint_flag = false;
  bool general_max_422chroma_constraint_flag = false;
  bool general_max_420chroma_constraint_flag = false;
  bool general_max_monochrome_constraint_flag = false;
  bool general_intra_constraint_flag = false;
  bool general_one_picture_only_constraint_flag = false;
  // Bit 35 of the 48-bit constraint indicator.
  bool general_lower_bit_rate_constraint_flag = false;
  int32_t general_level_idc = 0;
};

struct H265VideoParams {
  int32_t vps_video_parameter_set_id = 0;
  bool vps_base_layer_internal_flag = false;
  bool vps_base_layer_available_flag = false;
  int32_t vps_max_layers_minus1 = 0;
  int32_t vps_max_sub_layers_minus1 = 0;
  bool vps_temporal_id_nesting_flag = false;
  H265ProfileTierLevel profile_tier_level;
};

// Entries are meaningful below num_negative_pics in the s0 arrays and below num_positive_pics in
// the s1 arrays. Neither count may exceed 16, or indexing by it runs past the arrays.
struct H265ShortTermRefPicSet {
  int32_t num_negative_pics = 0;
  int32_t num_positive_pics = 0;
  int32_t delta_poc_s0[16] = {};
  bool used_by_curr_pic_s0[16] = {};
  int32_t delta_poc_s1[16] = {};
  bool used_by_curr_pic_s1[16] = {};
  int32_t NumDeltaPocs() const { return num_negative_pics + num_positive_pics; }
};

// Members start at zero or false, so a part that was not coded can look like a coded 0; consult
// the matching present or enabled flag before using the fields it governs.
struct H265SequenceParams {
  int32_t sps_video_parameter_set_id = 0;
  int32_t sps_max_sub_layers_minus1 = 0;
  bool sps_temporal_id_nesting_flag = false;
  H265ProfileTierLevel profile_tier_level;
  int32_t sps_seq_parameter_set_id = 0;
  // 0 is monochrome, 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4; separate_colour_plane_flag is coded
  // for 3 alone.
  int32_t chroma_format_idc = 0;
  bool separate_colour_plane_flag = false;
  int32_t pic_width_in_luma_samples = 0;
  int32_t pic_height_in_luma_samples = 0;
  bool conformance_window_flag = false;
  // Counted in chroma sample units, not luma: with 4:2:0, a coded height of 1088 and a bottom
  // offset of 4 crop 8 luma rows and leave 1080.
  int32_t conf_win_left_offset = 0, conf_win_right_offset = 0, conf_win_top_offset = 0,
          conf_win_bottom_offset = 0;
  int32_t bit_depth_luma_minus8 = 0;
  int32_t bit_depth_chroma_minus8 = 0;
  int32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool sps_sub_layer_ordering_info_present_flag = false;
  // Indexed by temporal sub-layer, 0 to sps_max_sub_layers_minus1. Without
  // sps_sub_layer_ordering_info_present_flag the stream codes values for the highest sub-layer
  // alone.
  int32_t sps_max_dec_pic_buffering_minus1[8] = {};
  int32_t sps_max_num_reorder_pics[8] = {};
  int32_t sps_max_latency_increase_plus1[8] = {};
  // The smallest coding block is 1 << (this + 3) samples wide, and the coding tree block is larger
  // by the next field's shift: 0 and 3 give 8 and 64.
  int32_t log2_min_luma_coding_block_size_minus3 = 0;
  int32_t log2_diff_max_min_luma_coding_block_size = 0;
  int32_t log2_min_luma_transform_block_size_minus2 = 0;
  int32_t log2_diff_max_min_luma_transform_block_size = 0;
  int32_t max_transform_hierarchy_depth_inter = 0;
  int32_t max_transform_hierarchy_depth_intra = 0;
  bool scaling_list_enabled_flag = false;
  bool sps_scaling_list_data_present_flag = false;
  bool amp_enabled_flag = false;
  bool sample_adaptive_offset_enabled_flag = false;
  bool pcm_enabled_flag = false;
  int32_t pcm_sample_bit_depth_luma_minus1 = 0;
  int32_t pcm_sample_bit_depth_chroma_minus1 = 0;
  int32_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  int32_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  bool pcm_loop_filter_disabled_flag = false;
  int32_t num_short_term_ref_pic_sets = 0;
  H265ShortTermRefPicSet st_ref_pic_set[65];
  bool long_term_ref_pics_present_flag = false;
  int32_t num_long_term_ref_pics_sps = 0;
  int32_t lt_ref_pic_poc_lsb_sps[33] = {};
  bool used_by_curr_pic_lt_sps_flag[33] = {};
  bool sps_temporal_mvp_enabled_flag = false;
  bool strong_intra_smoothing_enabled_flag = false;
  bool vui_parameters_present_flag = false;
  // Usability information up to min_spatial_segmentation_idc.
  bool aspect_ratio_info_present_flag = false;
  int32_t aspect_ratio_idc = 0;
  int32_t sar_width = 0, sar_height = 0;
  bool video_signal_type_present_flag = false;
  int32_t video_format = 0;
  bool video_full_range_flag = false;
  bool colour_description_present_flag = false;
  int32_t colour_primaries = 0, transfer_characteristics = 0, matrix_coeffs = 0;
  bool default_display_window_flag = false;
  int32_t def_disp_win_left_offset = 0, def_disp_win_right_offset = 0,
          def_disp_win_top_offset = 0, def_disp_win_bottom_offset = 0;
  bool vui_timing_info_present_flag = false;
  // One clock tick lasts vui_num_units_in_tick / vui_time_scale seconds: 1001 and 30000 give about
  // 33.4 ms.
  uint32_t vui_num_units_in_tick = 0, vui_time_scale = 0;
  bool vui_hrd_parameters_present_flag = false;
  bool bitstream_restriction_flag = false;
  bool tiles_fixed_structure_flag = false;
  bool motion_vectors_over_pic_boundaries_flag = false;
  bool restricted_ref_pic_lists_flag = false;
  int32_t min_spatial_segmentation_idc = 0;
};

// Refers to its sequence set by id, not by pointer, so a user looks that set up with GetSps.
struct H265PictureParams {
  int32_t pps_pic_parameter_set_id = 0;
  int32_t pps_seq_parameter_set_id = 0;
  bool dependent_slice_segments_enabled_flag = false;
  bool output_flag_present_flag = false;
  int32_t num_extra_slice_header_bits = 0;
  bool sign_data_hiding_enabled_flag = false;
  bool cabac_init_present_flag = false;
  int32_t num_ref_idx_l0_default_active_minus1 = 0;
  int32_t num_ref_idx_l1_default_active_minus1 = 0;
  int32_t init_qp_minus26 = 0;
  bool constrained_intra_pred_flag = false;
  bool transform_skip_enabled_flag = false;
  bool cu_qp_delta_enabled_flag = false;
  int32_t diff_cu_qp_delta_depth = 0;
  int32_t pps_cb_qp_offset = 0, pps_cr_qp_offset = 0;
  bool pps_slice_chroma_qp_offsets_present_flag = false;
  bool weighted_pred_flag = false, weighted_bipred_flag = false;
  bool transquant_bypass_enabled_flag = false;
  bool tiles_enabled_flag = false;
  bool entropy_coding_sync_enabled_flag = false;
  int32_t num_tile_columns_minus1 = 0, num_tile_rows_minus1 = 0;
  bool uniform_spacing_flag = false;
  bool loop_filter_across_tiles_enabled_flag = false;
  bool pps_loop_filter_across_slices_enabled_flag = false;
  bool deblocking_filter_control_present_flag = false;
  bool deblocking_filter_override_enabled_flag = false;
  bool pps_deblocking_filter_disabled_flag = false;
  // Stored at half scale: -3 means an offset of -6.
  int32_t pps_beta_offset_div2 = 0, pps_tc_offset_div2 = 0;
  bool pps_scaling_list_data_present_flag = false;
  bool lists_modification_present_flag = false;
  int32_t log2_parallel_merge_level_minus2 = 0;
  bool slice_segment_header_extension_present_flag = false;
};

struct H265SliceHeaderInfo {
  bool first_slice_segment_in_pic_flag = false;
  // Coded for unit types 16 to 23 alone; for others it says nothing about the stream.
  bool no_output_of_prior_pics_flag = false;
  int32_t slice_pic_parameter_set_id = 0;
};

// One SEI message of the types read; every other type is skipped by its size.
struct HevcSeiRecord {
  enum Type : int32_t { kMasteringDisplay = 137, kContentLightLevel = 144, kAlphaChannel = 165 };
  int32_t payload_type = 0;
  int32_t payload_size = 0;
  // In the standard's units: chromaticity in steps of 0.00002, so 15635 is 0.3127, and luminance
  // in steps of 0.0001 cd/m2, so 10000000 is 1000 cd/m2.
  struct {
    uint16_t values[8] = {};  // three primaries (x, y), then the white point, in stream order
    uint32_t max_luminance = 0;
    uint32_t min_luminance = 0;
  } mastering_display;
  struct {
    uint16_t max_content_light_level = 0;
    uint16_t max_picture_average_light_level = 0;
  } content_light_level;
  struct {
    // When set, the message ends here and the fields below are not coded.
    bool cancel_flag = false;
    int32_t use_idc = 0;
    int32_t bit_depth_minus8 = 0;
    int32_t transparent_value = 0;
    int32_t opaque_value = 0;
    bool incr_flag = false;
    bool clip_flag = false;
    bool clip_type_flag = false;
  } alpha_channel;
};

// Reads the messages of an SEI payload (after the unit header) into `out`: 0 success, 1 invalid.
int32_t ParseHevcSei(NalPayloadBitReader* reader, std::vector<HevcSeiRecord>* out);

// Keeps the stream position, the bit reader and the parsed sets between calls. ParseVps, ParseSps
// and ParseSei take no unit, so they work on what the last AdvanceToNextNalu left in the members;
// call them before advancing again.
class H265NalUnitParser {
 public:
  H265NalUnitParser();
  H265NalUnitParser(const H265NalUnitParser&) = delete;
  H265NalUnitParser& operator=(const H265NalUnitParser&) = delete;
  ~H265NalUnitParser();

  void SetStream(const uint8_t* data, int32_t size);
  H265ParseResult AdvanceToNextNalu(H265NalUnit* unit);

  H265ParseResult ParseVps(int* id);
  H265ParseResult ParseSps(int* id);
  H265ParseResult ParsePps(const H265NalUnit& unit, int* id);
  // A coded slice segment's header up to slice_pic_parameter_set_id; `id` is that id.
  H265ParseResult ParseSliceHeader(const H265NalUnit& unit, H265SliceHeaderInfo* header, int* id);
  H265ParseResult ParseSei(std::vector<HevcSeiRecord>* records);

  // The parser keeps ownership. Parsing another set with the same id may replace the object, so
  // look the pointer up again rather than keep it across Parse calls.
  const H265VideoParams* GetVps(int id) const;
  const H265SequenceParams* GetSps(int id) const;
  const H265PictureParams* GetPps(int id) const;

 private:
  H265ParseResult ParseProfileTierLevel(bool profile_present, int max_sub_layers_minus1,
                                        H265ProfileTierLevel* ptl);
  H265ParseResult SkipScalingListData();
  // `sps` supplies the sets parsed earlier, from which this one may be predicted, so sets have to
  // be parsed in index order.
  H265ParseResult ParseShortTermRefPicSet(int index, const H265SequenceParams& sps,
                                          H265ShortTermRefPicSet* set);
  H265ParseResult ParseVui(H265SequenceParams* sps);
  H265ParseResult SkipHrdParameters(int max_sub_layers_minus1);

  // Not owned: the buffer given to SetStream has to outlive the parsing of its units.
  const uint8_t* stream_ = nullptr;
  int32_t bytes_left_ = 0;
  NalPayloadBitReader reader_;
  std::map<int, std::unique_ptr<H265VideoParams>> vps_;
  std::map<int, std::unique_ptr<H265SequenceParams>> sps_;
  std::map<int, std::unique_ptr<H265PictureParams>> pps_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BITSTREAM_H265_PARSER_H_

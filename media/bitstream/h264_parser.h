// The H.264 unit parser: walks an Annex B byte stream unit by unit without taking encrypted bytes
// for start codes, keeps the parameter sets it reads, and reads slice headers and SEI messages.
#ifndef BRONTILE_MEDIA_BITSTREAM_H264_PARSER_H_
#define BRONTILE_MEDIA_BITSTREAM_H264_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "media/base/encoded_buffer.h"
#include "media/bitstream/nal_bit_reader.h"

namespace media {

// Declares the parser's data structures and its interface. A caller hands over a buffer with
// SetStream or SetEncryptedStream, steps with AdvanceToNextNalu, and picks a Parse method by
// nal_unit_type. Apart from ParseSliceHeader, the public Parse methods take no unit, so they
// depend on the state the last advance left behind. Parameter sets are stored by id, and a slice
// header names a PPS which in turn names an SPS, so both must have been parsed before the slices
// that use them.
enum class H264ParseResult : int32_t {
  kParseOk = 0,
  kParseInvalidStream = 1,
  kParseUnsupportedStream = 2,
  kParseEndOfStream = 3,
};

// A view that does not own its bytes, so the buffer must outlive it. nal_unit_type is a plain
// integer because streams may carry types the enum does not list.
struct H264NalUnit {
  enum Type : int32_t {
    kNonIdrSlice = 1, kIdrSlice = 5, kSei = 6, kSps = 7, kPps = 8, kAud = 9, kEndOfSequence = 10,
    kEndOfStream = 11, kFiller = 12, kSpsExtension = 13, kPrefix = 14, kSubsetSps = 15,
    kCodedSliceExtension = 20,
  };
  const uint8_t* data = nullptr;  // the header byte
  int32_t size = 0;               // header included
  // Two bits of the header byte: 0x67 gives nal_ref_idc 3 and type 7, an SPS. Zero marks a unit
  // not used for reference, whose slice header has no reference marking syntax.
  int32_t nal_ref_idc = 0;
  int32_t nal_unit_type = 0;
};

// Sorted, disjoint half-open byte-address ranges.
class AddressRangeSet {
 public:
  using Range = std::pair<const uint8_t*, const uint8_t*>;

  // Empty ranges are ignored; overlapping or touching ranges merge.
  void Add(const uint8_t* start, const uint8_t* end);
  // Keeps the bytes that lie in both sets: [0, 10) with [5, 20) gives [5, 10).
  AddressRangeSet IntersectionWith(const AddressRangeSet& other) const;
  // Counts ranges, not bytes: after adding [0, 4) and [4, 8) the result is 1, since touching
  // ranges merge.
  size_t Count() const { return ranges_.size(); }
  void Clear() { ranges_.clear(); }
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

// The next start code (00 00 01, or 00 00 00 01 when a zero byte leads) in `data`.
bool FindStartCode(const uint8_t* data, size_t size, size_t* offset, int* start_code_size);

struct H264SequenceParams {
  int32_t profile_idc = 0;
  bool constraint_set0_flag = false, constraint_set1_flag = false, constraint_set2_flag = false,
       constraint_set3_flag = false, constraint_set4_flag = false, constraint_set5_flag = false;
  int32_t level_idc = 0;
  int32_t seq_parameter_set_id = 0;
  // 0 is monochrome, 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4. For profiles that do not code it the
  // standard infers 1, not the initial 0 here.
  int32_t chroma_format_idc = 0;
  bool separate_colour_plane_flag = false;
  int32_t bit_depth_luma_minus8 = 0;
  int32_t bit_depth_chroma_minus8 = 0;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  uint8_t scaling_list4x4[6][16] = {};
  uint8_t scaling_list8x8[6][64] = {};
  // Sets the width of frame_num in every slice header: value 0 means 4 bits, so frame_num wraps at
  // 16.
  int32_t log2_max_frame_num_minus4 = 0;
  int32_t pic_order_cnt_type = 0;
  int32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool delta_pic_order_always_zero_flag = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  int32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  // Not coded in the stream; the standard derives it as the sum of the offset_for_ref_frame
  // entries in use, so offsets 2 and 4 give 6.
  int32_t expected_delta_per_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[255] = {};
  int32_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  int32_t pic_width_in_mbs_minus1 = 0;
  // Map units are macroblock rows only when frame_mbs_only_flag is set, otherwise pairs of rows.
  // 67 with the flag set and 33 without it both mean 68 rows, or 1088 lines.
  int32_t pic_height_in_map_units_minus1 = 0;
  bool frame_mbs_only_flag = false;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  bool frame_cropping_flag = false;
  // Crop offsets count crop units, not pixels. In 4:2:0 with frame_mbs_only_flag set a vertical
  // unit is 2 lines, so a bottom offset of 4 trims 1088 lines to 1080.
  int32_t frame_crop_left_offset = 0;
  int32_t frame_crop_right_offset = 0;
  int32_t frame_crop_top_offset = 0;
  int32_t frame_crop_bottom_offset = 0;
  bool vui_parameters_present_flag = false;
  int32_t sar_width = 0;
  int32_t sar_height = 0;
  // When false, the two limits below were not coded, so a zero in them is no promise that frames
  // need no reordering.
  bool bitstream_restriction_flag = false;
  int32_t max_num_reorder_frames = 0;
  int32_t max_dec_frame_buffering = 0;
  bool video_signal_type_present_flag = false;
  int32_t video_format = 0;
  bool video_full_range_flag = false;
  bool colour_description_present_flag = false;
  int32_t colour_primaries = 0;
  int32_t transfer_characteristics = 0;
  int32_t matrix_coefficients = 0;
  // Derived: 0 when separate_colour_plane_flag is set, else chroma_format_idc. It decides whether
  // chroma weights are present in slice headers.
  int32_t chroma_array_type = 0;
};

struct H264PictureParams {
  int32_t pic_parameter_set_id = 0;
  int32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  int32_t num_slice_groups_minus1 = 0;
  int32_t num_ref_idx_l0_default_active_minus1 = 0;
  int32_t num_ref_idx_l1_default_active_minus1 = 0;
  bool weighted_pred_flag = false;
  int32_t weighted_bipred_idc = 0;
  // Slice QP is 26 plus this plus slice_qp_delta: -3 and 5 give 28.
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  uint8_t scaling_list4x4[6][16] = {};
  uint8_t scaling_list8x8[6][64] = {};
  // The standard infers chroma_qp_index_offset for this when the PPS omits it, so zero is not the
  // general fallback.
  int32_t second_chroma_qp_index_offset = 0;
};

// One step of a reference list reordering. idc 0 subtracts the difference from the predicted
// picture number, 1 adds it, 2 names a long-term picture, and 3 ends the list.
struct H264ModificationOfPicNum {
  int32_t modification_of_pic_nums_idc = 0;
  int32_t abs_diff_pic_num_minus1 = 0;  // idc 0 and 1
  int32_t long_term_pic_num = 0;        // idc 2
};

// Indexed by reference index; the second chroma index is 0 for Cb and 1 for Cr. Weights are scaled
// by the log2 denominator, so with a denominator of 5 a weight of 32 means unity.
struct H264WeightingFactors {
  bool luma_weight_flag[32] = {};
  bool chroma_weight_flag[32] = {};
  int32_t luma_weight[32] = {};
  int32_t luma_offset[32] = {};
  int32_t chroma_weight[32][2] = {};
  int32_t chroma_offset[32][2] = {};
};

// The operation decides which other fields carry meaning: 1 and 3 use the picture number
// difference, 2 the long-term number, 3 and 6 the frame index, 4 the maximum. 0 ends the list.
struct H264DecRefPicMarking {
  int32_t memory_mgmnt_control_operation = 0;
  int32_t difference_of_pic_nums_minus1 = 0;
  int32_t long_term_pic_num = 0;
  int32_t long_term_frame_idx = 0;
  int32_t max_long_term_frame_idx_plus1 = 0;
};

struct H264SliceHeaderInfo {
  enum SliceType : int32_t { kP = 0, kB = 1, kI = 2, kSp = 3, kSi = 4 };
  bool IsPSlice() const { return slice_type % 5 == kP; }
  bool IsBSlice() const { return slice_type % 5 == kB; }
  bool IsISlice() const { return slice_type % 5 == kI; }
  bool IsSpSlice() const { return slice_type % 5 == kSp; }
  bool IsSiSlice() const { return slice_type % 5 == kSi; }

  bool idr_pic_flag = false;
  int32_t nal_ref_idc = 0;
  const uint8_t* nalu_data = nullptr;
  int32_t nalu_size = 0;
  // Measured in bits because a slice header need not end on a byte boundary.
  int64_t header_bit_size = 0;
  int32_t first_mb_in_slice = 0;
  int32_t slice_type = 0;
  int32_t pic_parameter_set_id = 0;
  int32_t frame_num = 0;
  bool field_pic_flag = false;
  int32_t idr_pic_id = 0;
  int32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt0 = 0;
  int32_t delta_pic_order_cnt1 = 0;
  int32_t redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = false;
  bool num_ref_idx_active_override_flag = false;
  // The PPS default applies unless num_ref_idx_active_override_flag is set. Fields allow up to 31,
  // which matches the 32-entry weight tables.
  int32_t num_ref_idx_l0_active_minus1 = 0;
  int32_t num_ref_idx_l1_active_minus1 = 0;
  bool ref_pic_list_modification_flag_l0 = false;
  bool ref_pic_list_modification_flag_l1 = false;
  H264ModificationOfPicNum ref_list_l0_modifications[32] = {};
  H264ModificationOfPicNum ref_list_l1_modifications[32] = {};
  int32_t luma_log2_weight_denom = 0;
  int32_t chroma_log2_weight_denom = 0;
  H264WeightingFactors pred_weight_table_l0;
  H264WeightingFactors pred_weight_table_l1;
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  H264DecRefPicMarking ref_pic_marking[32] = {};
  int32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  bool sp_for_switch_flag = false;
  int32_t slice_qs_delta = 0;
  int32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset_div2 = 0;
  int32_t slice_beta_offset_div2 = 0;
  int64_t dec_ref_pic_marking_bit_size = 0;
  int64_t pic_order_cnt_bit_size = 0;
};

struct H264SeiRecoveryPoint {
  int32_t recovery_frame_cnt = 0;
  bool exact_match_flag = false;
  bool broken_link_flag = false;
  int32_t changing_slice_group_idc = 0;
};

// Chromaticities are in steps of 0.00002 and luminances in 0.0001 cd/m2, so a max_luminance of
// 10000000 is 1000 cd/m2.
struct H264SeiMasteringDisplay {
  uint16_t display_primaries[3][2] = {};  // (x, y) in stream order
  uint16_t white_point[2] = {};
  uint32_t max_luminance = 0;
  uint32_t min_luminance = 0;
};

struct H264SeiContentLightLevel {
  uint16_t max_content_light_level = 0;
  uint16_t max_picture_average_light_level = 0;
};

// payload_type tells which of the three payload members applies; they are separate members, not a
// union, so the others exist but hold no message data.
struct H264SeiRecord {
  enum Type : int32_t { kRecoveryPoint = 6, kMasteringDisplay = 137, kContentLightLevel = 144 };
  int32_t payload_type = 0;
  int32_t payload_size = 0;
  H264SeiRecoveryPoint recovery_point;
  H264SeiMasteringDisplay mastering_display;
  H264SeiContentLightLevel content_light_level;
};

class H264NalUnitParser {
 public:
  H264NalUnitParser();
  H264NalUnitParser(const H264NalUnitParser&) = delete;
  H264NalUnitParser& operator=(const H264NalUnitParser&) = delete;
  ~H264NalUnitParser();

  void SetStream(const uint8_t* data, int32_t size);
  // Subsamples describe consecutive clear and encrypted runs from the start of data: 10 clear then
  // 100 encrypted bytes make [data + 10, data + 110) encrypted.
  void SetEncryptedStream(const uint8_t* data, int32_t size,
                          const std::vector<SubsampleEntry>& subsamples);
  H264ParseResult AdvanceToNextNalu(H264NalUnit* unit);

  // The parser keeps ownership, so the pointer lasts only as long as the stored entry does.
  const H264SequenceParams* GetSps(int id) const;
  const H264PictureParams* GetPps(int id) const;
  // The current unit's clear and encrypted bytes; valid after a successful AdvanceToNextNalu.
  std::vector<SubsampleEntry> GetCurrentSubsamples() const;

  H264ParseResult ParseSps(int* id);
  // The seq_parameter_set_id of a sequence parameter set extension.
  H264ParseResult ParseSpsExtension(int* id);
  // Needs the referenced SPS: with 8x8 transforms on, a scaling matrix codes six 8x8 lists for
  // 4:4:4 but two for other formats.
  H264ParseResult ParsePps(int* id);
  H264ParseResult ParseSliceHeader(const H264NalUnit& unit, H264SliceHeaderInfo* header);
  // One unit can hold several messages, hence the vector. Type and size are each coded as a sum of
  // bytes that continues past 0xFF: FF 05 means 260.
  H264ParseResult ParseSei(std::vector<H264SeiRecord>* records);

 private:
  // The next start code in clear bytes from `data`.
  bool FindStartCodeInClearRange(const uint8_t* data, size_t size, size_t* offset,
                                 int* start_code_size) const;
  H264ParseResult ParseVui(H264SequenceParams* sps);
  // The VUI parser needs the presence flag as well as the skip, because low_delay_hrd_flag follows
  // if either the NAL or the VCL parameters are present.
  H264ParseResult SkipHrdParameters(bool* present);
  H264ParseResult ParseRefPicListModification(int32_t num_ref_idx_active_minus1,
                                              H264ModificationOfPicNum* list);
  H264ParseResult ParsePredWeightTable(const H264SequenceParams& sps,
                                       H264SliceHeaderInfo* header);
  H264ParseResult ParseWeightingFactors(int32_t num_ref_idx_active_minus1,
                                        int32_t chroma_array_type, int32_t luma_log2_weight_denom,
                                        int32_t chroma_log2_weight_denom,
                                        H264WeightingFactors* factors);
  // IDR slices carry two flags here; other reference slices carry an optional list of marking
  // operations.
  H264ParseResult ParseDecRefPicMarking(H264SliceHeaderInfo* header);

  const uint8_t* stream_ = nullptr;
  int32_t bytes_left_ = 0;
  NalPayloadBitReader reader_;
  std::map<int, std::unique_ptr<H264SequenceParams>> sps_;
  std::map<int, std::unique_ptr<H264PictureParams>> pps_;
  // Holds absolute addresses, so entries stay correct as stream_ moves forward.
  AddressRangeSet encrypted_ranges_;
  AddressRangeSet current_unit_range_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BITSTREAM_H264_PARSER_H_

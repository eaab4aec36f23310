// Streams made by libx264 read unit by unit agree with what ffmpeg's trace_headers prints of
// them: every parameter-set, slice-header and SEI field we keep, and each slice header's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "media/bitstream/annexb_to_avc.h"
#include "media/bitstream/h264_parser.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

using Fields = std::map<std::string, int64_t>;
using testing::Packets;
using testing::ReadFile;
using testing::Trace;
using testing::TraceField;
using testing::TraceSection;

// The keys are the names that trace_headers prints, and the lookup goes by these strings. A key
// that does not match a printed name is skipped without a failure, so a new field needs the exact
// spelling, as with gaps_in_frame_num_allowed_flag, which differs from the member's name.
Fields SpsFields(const H264SequenceParams& s) {
  Fields f = {
      {"profile_idc", s.profile_idc},
      {"constraint_set0_flag", s.constraint_set0_flag},
      {"constraint_set1_flag", s.constraint_set1_flag},
      {"constraint_set2_flag", s.constraint_set2_flag},
      {"constraint_set3_flag", s.constraint_set3_flag},
      {"constraint_set4_flag", s.constraint_set4_flag},
      {"constraint_set5_flag", s.constraint_set5_flag},
      {"level_idc", s.level_idc},
      {"seq_parameter_set_id", s.seq_parameter_set_id},
      {"chroma_format_idc", s.chroma_format_idc},
      {"separate_colour_plane_flag", s.separate_colour_plane_flag},
      {"bit_depth_luma_minus8", s.bit_depth_luma_minus8},
      {"bit_depth_chroma_minus8", s.bit_depth_chroma_minus8},
      {"qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag},
      {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
      {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
      {"pic_order_cnt_type", s.pic_order_cnt_type},
      {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
      {"delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag},
      {"offset_for_non_ref_pic", s.offset_for_non_ref_pic},
      {"offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field},
      {"num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle},
      {"max_num_ref_frames", s.max_num_ref_frames},
      {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
      {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
      {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
      {"frame_mbs_only_flag", s.frame_mbs_only_flag},
      {"mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag},
      {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
      {"frame_cropping_flag", s.frame_cropping_flag},
      {"frame_crop_left_offset", s.frame_crop_left_offset},
      {"frame_crop_right_offset", s.frame_crop_right_offset},
      {"frame_crop_top_offset", s.frame_crop_top_offset},
      {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
      {"vui_parameters_present_flag", s.vui_parameters_present_flag},
      {"sar_width", s.sar_width},
      {"sar_height", s.sar_height},
      {"video_signal_type_present_flag", s.video_signal_type_present_flag},
      {"video_format", s.video_format},
      {"video_full_range_flag", s.video_full_range_flag},
      {"colour_description_present_flag", s.colour_description_present_flag},
      {"colour_primaries", s.colour_primaries},
      {"transfer_characteristics", s.transfer_characteristics},
      {"matrix_coefficients", s.matrix_coefficients},
      {"bitstream_restriction_flag", s.bitstream_restriction_flag},
      {"max_num_reorder_frames", s.max_num_reorder_frames},
      {"max_dec_frame_buffering", s.max_dec_frame_buffering},
  };
  // The array members follow the printed form with an index, such as offset_for_ref_frame[0]. The
  // loop stops at the coded count because later entries are not in the stream.
  for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
    f[absl::StrFormat("offset_for_ref_frame[%d]", i)] = s.offset_for_ref_frame[i];
  return f;
}

// Values that the parser infers may be listed too. They are compared only when the trace prints
// the field: second_chroma_qp_index_offset counts when the set has its optional tail and is
// ignored otherwise.
Fields PpsFields(const H264PictureParams& p) {
  return {
      {"pic_parameter_set_id", p.pic_parameter_set_id},
      {"seq_parameter_set_id", p.seq_parameter_set_id},
      {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
      {"bottom_field_pic_order_in_frame_present_flag",
       p.bottom_field_pic_order_in_frame_present_flag},
      {"num_slice_groups_minus1", p.num_slice_groups_minus1},
      {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1},
      {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1},
      {"weighted_pred_flag", p.weighted_pred_flag},
      {"weighted_bipred_idc", p.weighted_bipred_idc},
      {"pic_init_qp_minus26", p.pic_init_qp_minus26},
      {"pic_init_qs_minus26", p.pic_init_qs_minus26},
      {"chroma_qp_index_offset", p.chroma_qp_index_offset},
      {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
      {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
      {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag},
      {"transform_8x8_mode_flag", p.transform_8x8_mode_flag},
      {"pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag},
      {"second_chroma_qp_index_offset", p.second_chroma_qp_index_offset},
  };
}

// Adds the weights of one reference list under the printed names. The list name sits in the middle
// of the key: with "l0" and i = 2 the flag is luma_weight_l0_flag[2] and the weight
// luma_weight_l0[2].
void AddWeights(const char* list, int count, const H264WeightingFactors& w, Fields* f) {
  for (int i = 0; i < count; ++i) {
    (*f)[absl::StrFormat("luma_weight_%s_flag[%d]", list, i)] = w.luma_weight_flag[i];
    (*f)[absl::StrFormat("chroma_weight_%s_flag[%d]", list, i)] = w.chroma_weight_flag[i];
    // Weight and offset are in the stream only when the flag is set, so an entry without the flag
    // adds just the flag itself.
    if (w.luma_weight_flag[i]) {
      (*f)[absl::StrFormat("luma_weight_%s[%d]", list, i)] = w.luma_weight[i];
      (*f)[absl::StrFormat("luma_offset_%s[%d]", list, i)] = w.luma_offset[i];
    }
    // The flag is part of the loop condition, so the body runs for both chroma planes or not at
    // all.
    for (int j = 0; j < 2 && w.chroma_weight_flag[i]; ++j) {
      (*f)[absl::StrFormat("chroma_weight_%s[%d][%d]", list, i, j)] = w.chroma_weight[i][j];
      (*f)[absl::StrFormat("chroma_offset_%s[%d][%d]", list, i, j)] = w.chroma_offset[i][j];
    }
  }
}

// Collects the header fields, including ones that a given slice type does not code. That is
// harmless, since ExpectFields starts from the printed fields and looks ours up, not the other way
// round.
Fields SliceFields(const H264SliceHeaderInfo& h) {
  Fields f = {
      {"first_mb_in_slice", h.first_mb_in_slice},
      {"slice_type", h.slice_type},
      {"pic_parameter_set_id", h.pic_parameter_set_id},
      {"frame_num", h.frame_num},
      {"field_pic_flag", h.field_pic_flag},
      {"idr_pic_id", h.idr_pic_id},
      {"pic_order_cnt_lsb", h.pic_order_cnt_lsb},
      {"delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom},
      {"delta_pic_order_cnt[0]", h.delta_pic_order_cnt0},
      {"delta_pic_order_cnt[1]", h.delta_pic_order_cnt1},
      {"redundant_pic_cnt", h.redundant_pic_cnt},
      {"direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag},
      {"num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag},
      {"num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active_minus1},
      {"num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active_minus1},
      {"ref_pic_list_modification_flag_l0", h.ref_pic_list_modification_flag_l0},
      {"ref_pic_list_modification_flag_l1", h.ref_pic_list_modification_flag_l1},
      {"luma_log2_weight_denom", h.luma_log2_weight_denom},
      {"chroma_log2_weight_denom", h.chroma_log2_weight_denom},
      {"no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag},
      {"long_term_reference_flag", h.long_term_reference_flag},
      {"adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag},
      {"cabac_init_idc", h.cabac_init_idc},
      {"slice_qp_delta", h.slice_qp_delta},
      {"sp_for_switch_flag", h.sp_for_switch_flag},
      {"slice_qs_delta", h.slice_qs_delta},
      {"disable_deblocking_filter_idc", h.disable_deblocking_filter_idc},
      {"slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2},
      {"slice_beta_offset_div2", h.slice_beta_offset_div2},
  };
  // The active counts are stored as one less than the number of entries, hence the + 1. The second
  // list is added for B slices alone, as other slices do not use it.
  AddWeights("l0", h.num_ref_idx_l0_active_minus1 + 1, h.pred_weight_table_l0, &f);
  if (h.IsBSlice()) AddWeights("l1", h.num_ref_idx_l1_active_minus1 + 1, h.pred_weight_table_l1, &f);
  return f;
}

// Merges the records of one unit into a single map. Since emplace keeps an existing entry, the
// first message of a kind wins, which fits ExpectFields, where the first printed value of a name
// is the one compared.
Fields SeiFields(const std::vector<H264SeiRecord>& records) {
  Fields f;
  for (const H264SeiRecord& r : records) {
    switch (r.payload_type) {
      case H264SeiRecord::kRecoveryPoint:
        f.emplace("recovery_frame_cnt", r.recovery_point.recovery_frame_cnt);
        f.emplace("exact_match_flag", r.recovery_point.exact_match_flag);
        f.emplace("broken_link_flag", r.recovery_point.broken_link_flag);
        f.emplace("changing_slice_group_idc", r.recovery_point.changing_slice_group_idc);
        break;
      case H264SeiRecord::kContentLightLevel:
        f.emplace("max_content_light_level", r.content_light_level.max_content_light_level);
        // The trace shortens this name, so the key differs from the member.
        f.emplace("max_pic_average_light_level",
                  r.content_light_level.max_picture_average_light_level);
        break;
      default:
        break;
    }
  }
  return f;
}

// Every field of the section that we keep has our value; `compared` counts them.
void ExpectFields(const TraceSection& section, const Fields& ours, int* compared) {
  // A name can be printed more than once in a section, while our map has one value for it. Only
  // the first occurrence is compared, and later ones are passed over.
  std::map<std::string, bool> seen;
  for (const TraceField& field : section.fields) {
    auto it = ours.find(field.name);
    // Names we do not keep are left out here and do not add to the count.
    if (it == ours.end() || seen[field.name]) continue;
    seen[field.name] = true;
    EXPECT_EQ(it->second, field.value) << section.kind << ": " << field.name;
    ++*compared;
  }
}

// Walks `path` with the parser and checks each unit against the trace.
void ExpectAgreesWithTrace(const std::string& path) {
  SCOPED_TRACE(path);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(path), &contents));
  // The parser's units point into this vector, so it has to live until the walk ends.
  const std::vector<uint8_t> stream(contents.begin(), contents.end());
  std::vector<TraceSection> sections = Trace(path);
  // Drops sections such as delimiters, for which no comparison exists. What remains has to match,
  // one for one and in order, the unit types let through in the loop below.
  std::erase_if(sections, [](const TraceSection& s) {
    return s.kind != "Sequence Parameter Set" && s.kind != "Picture Parameter Set" &&
           s.kind != "Slice Header" && s.kind != "Supplemental Enhancement Information";
  });
  ASSERT_FALSE(sections.empty());

  H264NalUnitParser parser;
  parser.SetStream(stream.data(), static_cast<int32_t>(stream.size()));
  H264NalUnit unit;
  size_t next = 0;
  int compared = 0, slices = 0;
  // The condition fetches the next unit and tests for the end in one step. Any other result that
  // is not success fails the test inside the loop.
  for (H264ParseResult result; (result = parser.AdvanceToNextNalu(&unit)) !=
                               H264ParseResult::kParseEndOfStream;) {
    ASSERT_EQ(result, H264ParseResult::kParseOk);
    const int type = unit.nal_unit_type;
    // The same selection as the section filter above: 1 and 5 are slices, 6 SEI, 7 and 8 the
    // parameter sets. If one list changes without the other, next points at the wrong section from
    // there on.
    if (type != 1 && type != 5 && type != 6 && type != 7 && type != 8) continue;
    // Checked before the access, since the parser might find more units than ffmpeg printed.
    ASSERT_LT(next, sections.size());
    const TraceSection& section = sections[next++];
    int id = 0;
    // The parse calls for sets and SEI take the unit the parser stands on, so each must run before
    // the next advance. The sets have to be parsed even if nobody compared them, because later
    // slice headers are read with the stored ones.
    switch (type) {
      case H264NalUnit::kSps:
        ASSERT_EQ(section.kind, "Sequence Parameter Set");
        ASSERT_EQ(parser.ParseSps(&id), H264ParseResult::kParseOk);
        ExpectFields(section, SpsFields(*parser.GetSps(id)), &compared);
        break;
      case H264NalUnit::kPps:
        ASSERT_EQ(section.kind, "Picture Parameter Set");
        ASSERT_EQ(parser.ParsePps(&id), H264ParseResult::kParseOk);
        ExpectFields(section, PpsFields(*parser.GetPps(id)), &compared);
        break;
      case H264NalUnit::kSei: {
        ASSERT_EQ(section.kind, "Supplemental Enhancement Information");
        std::vector<H264SeiRecord> records;
        ASSERT_EQ(parser.ParseSei(&records), H264ParseResult::kParseOk);
        ExpectFields(section, SeiFields(records), &compared);
        break;
      }
      default: {
        ASSERT_EQ(section.kind, "Slice Header");
        H264SliceHeaderInfo header;
        ASSERT_EQ(parser.ParseSliceHeader(unit, &header), H264ParseResult::kParseOk);
        ExpectFields(section, SliceFields(header), &compared);
        int64_t end = 0;
        // The header ends with the last printed field that is not an alignment bit. With CABAC
        // those ones pad up to the next byte and belong to the slice data, so counting them would
        // make the expected size up to seven bits too large.
        for (const TraceField& field : section.fields) {
          if (field.name != "cabac_alignment_one_bit") end = field.end_bit;
        }
        EXPECT_EQ(header.header_bit_size, end) << "slice " << slices;
        ++slices;
      }
    }
  }
  // Catches units the parser missed: each kept section must have been used up. The next two checks
  // keep the test from passing when no slice was read or no field name matched.
  EXPECT_EQ(next, sections.size());
  EXPECT_GT(slices, 0);
  EXPECT_GT(compared, 0);
}

// Each access unit of the raw stream converted gives the units ffmpeg stores in an MP4 sample
// of it, less the parameter sets and delimiters; the record agrees with ffmpeg's avcC.
void ExpectConversionMatchesMp4(const std::string& raw, const std::string& mp4) {
  SCOPED_TRACE(raw);
  // With -c copy the coded slices are repackaged and not encoded again, so their bytes can be
  // compared. The -y option lets ffmpeg overwrite an earlier output, and -nostdin keeps it from
  // waiting for input.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i '" + raw + "' -c copy '" + mp4 + "'")
                            .c_str()),
            0);
  const std::vector<uint8_t> stream = ReadFile(raw), file = ReadFile(mp4);
  // Both lists hold a position and a size per access unit. They are paired by index, so equal
  // counts are required before the loop.
  const auto units = Packets(raw), samples = Packets(mp4);
  ASSERT_EQ(units.size(), samples.size());
  ASSERT_FALSE(units.empty());
  // One converter serves the whole stream, because parameter sets seen in an early access unit
  // still apply to later ones and end up in the record checked after the loop.
  AnnexBToAvcConverter converter;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(absl::StrFormat("access unit %u", i));
    const auto [pos, size] = units[i];
    // Guards the pointer arithmetic below against a packet that reaches past the file.
    ASSERT_LE(pos + size, stream.size());
    size_t required = 0;
    // The output can be larger than the input, since a three-byte start code may give way to a
    // longer length field. Twice the size plus 64 leaves ample room even for many tiny units.
    std::vector<uint8_t> output(size * 2 + 64);
    ASSERT_TRUE(converter
                    .ConvertAccessUnit(stream.data() + pos, size, output.data(), output.size(),
                                       nullptr, &required)
                    .is_ok());
    // On success required holds the number of bytes produced, so the spare room is cut off before
    // comparing.
    output.resize(required);
    // ffmpeg's sample less its parameter sets and delimiters.
    std::vector<uint8_t> expected;
    const auto [sample_pos, sample_size] = samples[i];
    ASSERT_TRUE(testing::KeepLengthPrefixedUnits(
        file, sample_pos, sample_size,
        [](uint8_t header) {
          // The low five bits of the header are the type: 67 in hex gives 7, a sequence set. Types
          // 7, 8 and 9 are the two sets and the delimiter, which the converter leaves out of its
          // output.
          const int type = header & 0x1F;
          return type != 7 && type != 8 && type != 9;
        },
        &expected));
    EXPECT_EQ(output, expected);
  }
  const std::vector<uint8_t> theirs = testing::FirstBoxBody(file, "avcC");
  ASSERT_FALSE(theirs.empty());
  std::vector<uint8_t> ours;
  ASSERT_TRUE(mp4::WriteAvcDecoderConfigRecord(converter.config(), &ours));
  // For profile 244 ffmpeg adds the chroma fields that the record keeps for four profiles only.
  ASSERT_LE(ours.size(), theirs.size());
  EXPECT_EQ(ours, std::vector<uint8_t>(theirs.begin(), theirs.begin() + ours.size()));
  // The comparison above covers just the length of our record. For other profiles the lengths have
  // to agree as well, otherwise a record that stops too early would pass.
  if (converter.config().profile_indication != 244) {
    EXPECT_EQ(ours.size(), theirs.size());
  }
}

// Gives each test its own temporary directory and a way to fill it with streams made by ffmpeg.
// The directory and the streams in it go away with the fixture, so paths from Make must not be
// used after the test.
class H264TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  // Runs ffmpeg with the given options and returns the path of the result. A failed run is
  // recorded by EXPECT_EQ, as ASSERT_EQ needs a function returning void, so the path comes back
  // either way and the caller's own checks then fail on the file.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = (dir_.GetPath() / name).value();
    // The options are left unquoted so that the shell splits them into words, while the output
    // path is quoted to stay one word.
    const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  base::ScopedTempDir dir_;
};

// One encoder setup. The name serves as file name and as the last part of the test name, so it
// must be unique and use only letters, digits and underscores.
struct Stream {
  const char* name;
  const char* args;
};

// Joins the directory of the fixture with the parameter. Each stream runs as a test of its own,
// with a new directory.
class Libx264StreamTest : public H264TraceTest, public ::testing::WithParamInterface<Stream> {};

TEST_P(Libx264StreamTest, AgreesWithFfmpeg) {
  const Stream& stream = GetParam();
  // For "s444" the raw stream is s444.h264, and the conversion writes s444.mp4 beside it.
  const std::string raw = Make(std::string(stream.name) + ".h264", stream.args);
  ExpectAgreesWithTrace(raw);
  ExpectConversionMatchesMp4(raw, (dir_.GetPath() / (std::string(stream.name) + ".mp4")).value());
}

// At 25 frames per second 0.4 seconds is 10 frames. The size 97x61 is no multiple of 16, so it
// needs cropping, by odd amounts that 4:4:4 permits: 112 - 97 = 15 and 64 - 61 = 3. The second
// stream brings interlaced syntax and three slices per picture, and the third uses CAVLC, so its
// slice headers lack cabac_init_idc.
INSTANTIATE_TEST_SUITE_P(
    Streams, Libx264StreamTest,
    ::testing::Values(
        Stream{"s444", "-f lavfi -i testsrc=size=97x61:rate=25 -t 0.4 -pix_fmt yuv444p "
                       "-c:v libx264 -bf 3"},
        Stream{"mbaff", "-f lavfi -i testsrc=size=128x96:rate=25 -t 0.4 -pix_fmt yuv420p "
                        "-flags +ildct+ilme -c:v libx264 "
                        "-x264-params interlaced=1:slices=3:weightp=2"},
        Stream{"baseline", "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.4 -pix_fmt yuv420p "
                           "-c:v libx264 -profile:v baseline -coder 0"}),
    [](const ::testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

// Every .h264 file of the directory named by BRONTILE_H26X_CORPUS.
TEST(H26xCorpusTest, StreamsAgreeWithTrace) {
  // An unset variable and an empty one are treated alike: the test is skipped, not failed, so
  // machines without such a directory still pass.
  const char* dir = std::getenv("BRONTILE_H26X_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_H26X_CORPUS is not set";
  // Looks at the directory itself and not at those below it. The extension must be exactly .h264
  // in lower case, and these files go through the trace comparison but not the MP4 conversion.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".h264")
      ExpectAgreesWithTrace(entry.path().string());
  }
}

}  // namespace
}  // namespace media

// The HEVC decoder configuration record (hvcC) and the converter that turns length-prefixed HEVC
// samples into Annex B.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_HEVC_H_
#define BRONTILE_MEDIA_PARSERS_MP4_HEVC_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/parsers/mp4/bitstream_converter.h"
#include "media/parsers/mp4/box_reader.h"

namespace media::mp4 {

struct HevcDecoderConfigRecord : Mp4Box {
  FourCc BoxType() const override { return MakeFourCc("hvcC"); }
  bool Parse(Mp4BoxReader* reader) override;
  // The record's bytes without a box header.
  bool ParseRecord(const uint8_t* data, size_t size, MediaEventLog* log);
  // Fills `color`, `hdr_metadata` and `alpha_mode` from the arrays.
  void ReadCarriedMetadata();

  struct UnitArray {
    bool array_completeness = false;
    uint8_t unit_type = 0;
    std::vector<std::vector<uint8_t>> units;
  };

  uint8_t version = 0;
  uint8_t general_profile_space = 0;
  bool general_tier_flag = false;
  uint8_t general_profile_idc = 0;
  uint32_t general_profile_compatibility_flags = 0;
  uint64_t general_constraint_indicator_flags = 0;  // 48 bits
  uint8_t general_level_idc = 0;
  uint16_t min_spatial_segmentation_idc = 0;
  uint8_t parallelism_type = 0;
  uint8_t chroma_format_idc = 0;
  uint8_t bit_depth_luma_minus8 = 0;
  uint8_t bit_depth_chroma_minus8 = 0;
  uint16_t avg_frame_rate = 0;
  uint8_t constant_frame_rate = 0;
  uint8_t num_temporal_layers = 0;
  bool temporal_id_nested = false;
  uint8_t length_size = 0;  // 1, 2 or 4
  std::vector<UnitArray> arrays;

  // From the profile indication and compatibility flags; kUnknown when neither names one.
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  // From the parameter sets and SEI messages the record carries: the colour description of the
  // first SPS's usability information, HDR metadata of the mastering-display and light-level
  // messages, and alpha when an alpha-channel message is not cancelled.
  std::optional<VideoColorDescription> color;
  std::optional<HdrMetadata> hdr_metadata;
  AlphaMode alpha_mode = AlphaMode::kIsOpaque;
};

// The profile named by the record's profile indication and compatibility flags.
VideoCodecProfile HevcDecoderProfileOf(const HevcDecoderConfigRecord& record);

// The record's parameter sets (VPS, SPS, PPS arrays in record order), each after a start code.
bool ConvertHevcRecordToAnnexB(const HevcDecoderConfigRecord& record, std::vector<uint8_t>* out);

// Whether a sequence of H.265 unit types follows the order of units within an access unit.
bool IsHevcUnitOrderConformant(const std::vector<int>& unit_types);

class HevcFrameConverter : public Mp4BitstreamConverter {
 public:
  explicit HevcFrameConverter(const HevcDecoderConfigRecord& record);

  // Annex B with 4-byte start codes. A key frame without in-band parameter sets gets the record's
  // in front, after a leading access unit delimiter; the added bytes count as clear.
  bool ConvertAndAnalyzeFrame(std::vector<uint8_t>* frame, bool is_keyframe,
                              std::vector<SubsampleEntry>* subsamples,
                              FrameAnalysis* analysis) const override;

 private:
  ~HevcFrameConverter() override = default;

  int length_size_;
  std::vector<uint8_t> parameter_sets_;  // Annex B
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_HEVC_H_

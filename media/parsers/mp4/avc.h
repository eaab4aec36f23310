// The AVC decoder configuration record (avcC): reading, writing, its parameter sets in Annex B
// form, and the converter that turns length-prefixed H.264 samples into Annex B.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_AVC_H_
#define BRONTILE_MEDIA_PARSERS_MP4_AVC_H_

#include <cstdint>
#include <vector>

#include "media/parsers/mp4/bitstream_converter.h"
#include "media/parsers/mp4/box_reader.h"

namespace media::mp4 {

struct AvcDecoderConfigRecord : Mp4Box {
  FourCc BoxType() const override { return MakeFourCc("avcC"); }
  bool Parse(Mp4BoxReader* reader) override;
  // The record's bytes without a box header.
  bool ParseRecord(const uint8_t* data, size_t size, MediaEventLog* log);

  uint8_t version = 0;
  uint8_t profile_indication = 0;
  uint8_t profile_compatibility = 0;
  uint8_t level_indication = 0;
  uint8_t length_size = 0;  // bytes of each unit's length field: 1, 2 or 4
  std::vector<std::vector<uint8_t>> sps_list;
  std::vector<std::vector<uint8_t>> pps_list;
  // Meaningful for the profiles 100, 110, 122 and 144 only.
  uint8_t chroma_format = 0;
  uint8_t bit_depth_luma_minus8 = 0;
  uint8_t bit_depth_chroma_minus8 = 0;
  std::vector<std::vector<uint8_t>> sps_ext_list;
};

// Whether the record carries the chroma format, bit depths and extensions for this profile.
bool AvcProfileHasChromaFields(uint8_t profile_indication);

// False when the record is outside the layout's limits; otherwise `out` holds the record.
bool WriteAvcDecoderConfigRecord(const AvcDecoderConfigRecord& record, std::vector<uint8_t>* out);

// The record's sequence and picture parameter sets, each after a start code, replacing `out`.
bool ConvertAvcRecordToAnnexB(const AvcDecoderConfigRecord& record, std::vector<uint8_t>* out);

// Whether a sequence of H.264 unit types follows the order of units within an access unit.
bool IsH264UnitOrderConformant(const std::vector<int>& unit_types);

class H264FrameConverter : public Mp4BitstreamConverter {
 public:
  explicit H264FrameConverter(const AvcDecoderConfigRecord& record);

  // Annex B with 4-byte start codes. A key frame without in-band parameter sets gets the record's
  // in front, after a leading access unit delimiter; the added bytes count as clear.
  bool ConvertAndAnalyzeFrame(std::vector<uint8_t>* frame, bool is_keyframe,
                              std::vector<SubsampleEntry>* subsamples,
                              FrameAnalysis* analysis) const override;

 private:
  ~H264FrameConverter() override = default;

  int length_size_;
  std::vector<uint8_t> parameter_sets_;  // Annex B
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_AVC_H_

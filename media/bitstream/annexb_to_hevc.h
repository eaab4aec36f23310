// Conversion of H.265 encoder output from Annex B to 4-byte length-prefixed units with an HEVC
// decoder configuration record kept from its parameter sets, and the record's byte form.
#ifndef BRONTILE_MEDIA_BITSTREAM_ANNEXB_TO_HEVC_H_
#define BRONTILE_MEDIA_BITSTREAM_ANNEXB_TO_HEVC_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/base/media_status.h"
#include "media/bitstream/annexb_to_avc.h"
#include "media/bitstream/h265_parser.h"
#include "media/parsers/mp4/hevc.h"

namespace media {

// False (and `out` untouched) when the length size is above 4.
bool SerializeHevcConfigRecord(const mp4::HevcDecoderConfigRecord& record,
                               std::vector<uint8_t>* out);

class AnnexBToHevcConverter {
 public:
  AnnexBToHevcConverter();
  AnnexBToHevcConverter(const AnnexBToHevcConverter&) = delete;
  AnnexBToHevcConverter& operator=(const AnnexBToHevcConverter&) = delete;
  ~AnnexBToHevcConverter();

  // The contract of `AnnexBToAvcConverter::ConvertAccessUnit`.
  MediaStatus ConvertAccessUnit(const uint8_t* input, size_t input_size, uint8_t* output,
                                size_t capacity, bool* config_changed = nullptr,
                                size_t* required_size = nullptr);

  const mp4::HevcDecoderConfigRecord& config() const { return config_; }

 private:
  H265NalUnitParser parser_;
  mp4::HevcDecoderConfigRecord config_;
  ParameterSetStore sps_store_;
  ParameterSetStore pps_store_;
  ParameterSetStore vps_store_;
  int active_sps_id_ = -1;
  int active_pps_id_ = -1;
  int active_vps_id_ = -1;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BITSTREAM_ANNEXB_TO_HEVC_H_

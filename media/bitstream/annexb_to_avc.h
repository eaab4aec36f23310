// Conversion of H.264 encoder output from Annex B to 4-byte length-prefixed units with an AVC
// decoder configuration record kept from its parameter sets, and the insertion of a record's
// parameter sets in front of an Annex B sample.
#ifndef BRONTILE_MEDIA_BITSTREAM_ANNEXB_TO_AVC_H_
#define BRONTILE_MEDIA_BITSTREAM_ANNEXB_TO_AVC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "media/base/encoded_buffer.h"
#include "media/base/media_status.h"
#include "media/bitstream/h264_parser.h"
#include "media/parsers/mp4/avc.h"

namespace media {

enum class Mp4StatusCode : uint16_t {
  kOk = 0,
  kUnsupportedStream = 1,
  kParseFailed = 2,
  kInvalidSps = 3,
  kInvalidPps = 4,
  kSpsNotFound = 5,
  kPpsNotFound = 6,
  kInvalidSliceHeader = 7,
  kOutputTooSmall = 8,
  kInvalidVps = 9,
  kVpsNotFound = 10,
};

// Code 0 gives success; any other code a record of the MP4 format group with the location.
MediaStatus MakeMp4FormatStatus(
    Mp4StatusCode code, std::string message = {},
    const std::source_location& location = std::source_location::current());

// Parameter-set bytes by id, sorted by id.
using ParameterSetStore = std::vector<std::pair<int, std::vector<uint8_t>>>;
void StoreParameterSet(ParameterSetStore* store, int id, const uint8_t* data, size_t size);
const std::vector<uint8_t>* FindParameterSet(const ParameterSetStore& store, int id);

// Units as (data, size), each written after its size as a 4-byte big-endian value; false when
// they do not fit in `capacity` bytes.
using UnitSpan = std::pair<const uint8_t*, int32_t>;
bool WriteLengthPrefixedUnits(const std::vector<UnitSpan>& units, uint8_t* output,
                              size_t capacity);

class AnnexBToAvcConverter {
 public:
  AnnexBToAvcConverter();
  AnnexBToAvcConverter(const AnnexBToAvcConverter&) = delete;
  AnnexBToAvcConverter& operator=(const AnnexBToAvcConverter&) = delete;
  ~AnnexBToAvcConverter();

  // One access unit into `output` (of `capacity` bytes). `required_size` is written once the
  // input is scanned, also with kOutputTooSmall, so the caller can retry with that size.
  MediaStatus ConvertAccessUnit(const uint8_t* input, size_t input_size, uint8_t* output,
                                size_t capacity, bool* config_changed = nullptr,
                                size_t* required_size = nullptr);

  const mp4::AvcDecoderConfigRecord& config() const { return config_; }

 private:
  H264NalUnitParser parser_;
  mp4::AvcDecoderConfigRecord config_;
  ParameterSetStore sps_store_;
  ParameterSetStore sps_ext_store_;
  ParameterSetStore pps_store_;
  int active_sps_id_ = -1;
  int active_pps_id_ = -1;
};

// Puts the record's parameter sets, each after a start code, in front of the first unit of an
// Annex B `sample` (after it when it is an access unit delimiter), widening `subsamples` so the
// added bytes count as clear. False, with nothing changed, when the first unit cannot be read.
bool InsertParameterSetsAnnexB(const mp4::AvcDecoderConfigRecord& record,
                               std::vector<uint8_t>* sample,
                               std::vector<SubsampleEntry>* subsamples);

}  // namespace media

#endif  // BRONTILE_MEDIA_BITSTREAM_ANNEXB_TO_AVC_H_

// Length-prefixed H.264 (as MP4 and Matroska store it) to the Annex B byte stream, with the
// parameter sets of the decoder configuration record written before the first access unit.
#ifndef BRONTILE_MEDIA_FFMPEG_ANNEXB_CONVERTER_H_
#define BRONTILE_MEDIA_FFMPEG_ANNEXB_CONVERTER_H_

#include <cstdint>
#include <vector>

#include "media/ffmpeg/ffmpeg_common.h"
#include "media/parsers/mp4/avc.h"

namespace media {

struct AnnexBConverter {
  bool configuration_processed = false;
  bool first_nal_in_access_unit = true;
  uint8_t length_field_width = 0;  // 1, 2 or 4 once configured
};

// Takes the length field width from the record and marks the converter configured.
void ConfigureAnnexBConverter(AnnexBConverter& converter, const mp4::AvcDecoderConfigRecord& record);

// Bytes the converted packet needs, or 0 on malformed input. Totals past INT32_MAX give 0 too.
uint32_t AnnexBOutputSize(const AnnexBConverter& converter, const uint8_t* input,
                          uint32_t input_size, const mp4::AvcDecoderConfigRecord* record);
bool ConvertNalStreamToAnnexB(AnnexBConverter& converter, const uint8_t* input,
                              uint32_t input_size, const mp4::AvcDecoderConfigRecord* record,
                              uint8_t* output, uint32_t* output_size);
bool WriteAnnexBParamSet(const std::vector<uint8_t>& set, uint8_t** out, uint32_t* left);

// The converter that a decoder runs on every packet of one stream.
class H264PacketConverter {
 public:
  explicit H264PacketConverter(const AVCodecParameters* parameters) : parameters_(parameters) {}
  // On success the packet is replaced by its Annex B form.
  bool ConvertPacketToAnnexB(AVPacket* packet);

 private:
  const AVCodecParameters* parameters_;
  AnnexBConverter converter_;
  mp4::AvcDecoderConfigRecord record_;
  bool configuration_processed_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_ANNEXB_CONVERTER_H_

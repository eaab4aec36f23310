// The MPEG-4 elementary stream descriptor of "mp4a" entries (esds) with its AAC
// AudioSpecificConfig, and the ADTS header that AAC frames get for the decoder.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_AAC_H_
#define BRONTILE_MEDIA_PARSERS_MP4_AAC_H_

#include <cstdint>
#include <vector>

#include "media/base/audio_format.h"
#include "media/parsers/mp4/box_reader.h"

namespace media::mp4 {

// ES object types of AAC: MPEG-4 audio and the MPEG-2 AAC profiles.
inline constexpr uint8_t kObjectTypeMpeg4Audio = 0x40;
inline constexpr uint8_t kObjectTypeMpeg2AacMain = 0x66;
inline constexpr uint8_t kObjectTypeMpeg2AacLc = 0x67;
inline constexpr uint8_t kObjectTypeMpeg2AacSsr = 0x68;
inline constexpr uint8_t kObjectTypeMp3 = 0x6B;
bool IsAacObjectType(uint8_t object_type);

// The AudioSpecificConfig of an AAC stream.
class AacRecord {
 public:
  // False for a malformed config or one ADTS cannot describe. `sbr_in_mime_type`: the codecs
  // parameter names SBR, so a stream without explicit SBR signalling is taken to use it.
  bool Parse(const std::vector<uint8_t>& config, bool sbr_in_mime_type, MediaEventLog* log);

  // The decoder's output rate and layout: doubled by SBR and widened by parametric stereo.
  int32_t GetOutputSamplesPerSecond(bool sbr_in_mime_type) const;
  ChannelLayout GetChannelLayout(bool sbr_in_mime_type) const;
  // The audio object type of the core (1 main, 2 LC, 3 SSR, 4 LTP).
  uint8_t profile() const { return profile_; }
  int32_t frequency() const { return frequency_; }
  const std::vector<uint8_t>& codec_specific_data() const { return codec_specific_data_; }

  // Puts an ADTS header (MPEG-4 id, no CRC, buffer fullness 0x7FF, one raw block) in front of the
  // frame and reports its size; false when the frame is too long for the header's 13-bit length.
  bool ConvertEsdsToAdts(std::vector<uint8_t>* frame, int* header_size) const;

 private:
  uint8_t profile_ = 0;
  uint8_t frequency_index_ = 0;
  uint8_t channel_config_ = 0;
  int32_t frequency_ = 0;
  int32_t extension_frequency_ = 0;
  bool sbr_present_ = false;
  bool ps_present_ = false;
  std::vector<uint8_t> codec_specific_data_;
};

// esds: the ES descriptor's object type and, for AAC, its record.
struct Mp4ElementaryStreamDescriptor : Mp4Box {
  FourCc BoxType() const override { return MakeFourCc("esds"); }
  bool Parse(Mp4BoxReader* reader) override;
  // The descriptor bytes after the full box header.
  bool ParseDescriptor(const uint8_t* data, size_t size, MediaEventLog* log);

  bool sbr_in_mime_type = false;  // set before parsing
  uint8_t object_type = 0;
  AacRecord aac;
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_AAC_H_

/*
 * Reads the AAC configuration from an MP4 stream descriptor and uses it to report the output rate
 * and channel layout and to put ADTS headers on raw frames. ParseDescriptor walks the nested
 * descriptors down to the configuration and passes it to AacRecord::Parse. The other AacRecord
 * methods depend on a successful Parse, because it checks the ranges they index and shift with.
 */
#include "media/parsers/mp4/aac.h"

#include "media/base/bit_reader.h"

namespace media::mp4 {

namespace {

// The position is the 4-bit frequency index that is also written into ADTS headers, so the order
// is fixed: index 4 is 44100.
constexpr int32_t kFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kAdtsHeaderSize = 7;

bool ReadObjectType(MediaBitReader& reader, uint8_t* type) {
  if (!reader.ReadBits(5, type)) return false;
  // 31 is an escape: six more bits follow, so an extension of 10 gives type 42.
  if (*type == 31) {
    uint8_t extension = 0;
    if (!reader.ReadBits(6, &extension)) return false;
    *type = 32 + extension;
  }
  return true;
}

bool ReadFrequency(MediaBitReader& reader, uint8_t* index, int32_t* frequency) {
  if (!reader.ReadBits(4, index)) return false;
  // Index 15 means the rate itself follows in 24 bits. The index stays 15, which Parse refuses for
  // the core rate but accepts for an extension rate.
  if (*index == 0xF) return reader.ReadBits(24, frequency);
  if (*index >= std::size(kFrequencies)) return false;
  *frequency = kFrequencies[*index];
  return true;
}

// The expandable size of a descriptor (1 to 4 bytes of 7 bits).
bool ReadDescriptorSize(Mp4ByteReader& reader, uint32_t* size) {
  *size = 0;
  // The top bit of each byte says that another follows: 81 00 gives 128, and the padded form 80 80
  // 80 05 gives 5.
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!reader.ReadU8(&byte)) return false;
    *size = (*size << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) return true;
  }
  return true;
}

}  // namespace

bool IsAacObjectType(uint8_t object_type) {
  return object_type == kObjectTypeMpeg4Audio || object_type == kObjectTypeMpeg2AacMain ||
         object_type == kObjectTypeMpeg2AacLc || object_type == kObjectTypeMpeg2AacSsr;
}

bool AacRecord::Parse(const std::vector<uint8_t>& config, bool sbr_in_mime_type,
                      MediaEventLog* log) {
  // An empty configuration leaves the record untouched; a later failure can leave it partly
  // overwritten.
  if (config.empty()) return false;
  codec_specific_data_ = config;
  MediaBitReader reader(config.data(), static_cast<int>(config.size()));
  uint8_t object_type = 0;
  if (!ReadObjectType(reader, &object_type) ||
      !ReadFrequency(reader, &frequency_index_, &frequency_) ||
      !reader.ReadBits(4, &channel_config_))
    return false;
  sbr_present_ = ps_present_ = false;
  extension_frequency_ = 0;
  // Explicit SBR (5) and parametric stereo (29) signal their extension before the core type.
  if (object_type == 5 || object_type == 29) {
    // Type 5 with core index 6, extension index 3 and core type 2 gives a 24000 Hz core, 48000 Hz
    // output and profile 2.
    sbr_present_ = true;
    ps_present_ = object_type == 29;
    uint8_t extension_index = 0;
    if (!ReadFrequency(reader, &extension_index, &extension_frequency_) ||
        !ReadObjectType(reader, &object_type))
      return false;
  }
  // ADTS has two bits for the type minus one, so only types 1 to 4 fit.
  if (object_type < 1 || object_type > 4) {
    MEDIA_LOG(kError, log) << "Audio object type " << int{object_type}
                           << " cannot be described by ADTS";
    return false;
  }
  // ADTS can carry only an index, not an explicit rate, and has three bits for the channels.
  // Channel value 0 means the layout is described elsewhere in the configuration.
  if (frequency_index_ >= std::size(kFrequencies) || channel_config_ > 7 ||
      channel_config_ == 0) {
    MEDIA_LOG(kError, log) << "AAC configuration without a frequency index or channel layout";
    return false;
  }
  profile_ = object_type;
  return true;
}

// A rate signalled in the configuration wins over the MIME type hint. With the hint alone, 22050
// becomes 44100 and 44100 stays.
int32_t AacRecord::GetOutputSamplesPerSecond(bool sbr_in_mime_type) const {
  if (extension_frequency_ > 0) return extension_frequency_;
  // Implicit SBR doubles rates up to 24 kHz.
  if (!sbr_in_mime_type) return frequency_;
  return frequency_ <= 24000 ? frequency_ * 2 : frequency_;
}

ChannelLayout AacRecord::GetChannelLayout(bool sbr_in_mime_type) const {
  // Parametric stereo, explicit or implied, makes a mono stream stereo.
  if (channel_config_ == 1 && (ps_present_ || sbr_in_mime_type)) return ChannelLayout::kStereo;
  // Indexed by the channel configuration, which is not a channel count throughout: 7 stands for
  // eight channels. Parse keeps it within the table.
  static constexpr ChannelLayout kLayouts[] = {
      ChannelLayout::kUnsupported, ChannelLayout::kMono,    ChannelLayout::kStereo,
      ChannelLayout::kSurround,    ChannelLayout::k4_0,     ChannelLayout::k5_0Back,
      ChannelLayout::k5_1Back,     ChannelLayout::k7_1Wide,
  };
  return kLayouts[channel_config_];
}

bool AacRecord::ConvertEsdsToAdts(std::vector<uint8_t>* frame, int* header_size) const {
  const size_t length = frame->size() + kAdtsHeaderSize;
  // The length field has 13 bits and counts the header, so the largest payload is 8184 bytes. A
  // longer frame is left unchanged.
  if (length >= (1 << 13)) return false;
  // For profile 2, index 4, two channels and a 100-byte payload the length is 107, and the header
  // is FF F1 50 80 0D 7F FC.
  const uint8_t header[kAdtsHeaderSize] = {
      0xFF,
      0xF1,  // MPEG-4, layer 0, no CRC
      static_cast<uint8_t>(((profile_ - 1) << 6) | (frequency_index_ << 2) |
                           ((channel_config_ >> 2) & 1)),
      static_cast<uint8_t>(((channel_config_ & 3) << 6) | ((length >> 11) & 3)),
      static_cast<uint8_t>((length >> 3) & 0xFF),
      static_cast<uint8_t>(((length & 7) << 5) | 0x1F),  // buffer fullness 0x7FF
      0xFC,                                              // ... and one raw data block
  };
  frame->insert(frame->begin(), header, header + kAdtsHeaderSize);
  *header_size = kAdtsHeaderSize;
  return true;
}

bool Mp4ElementaryStreamDescriptor::Parse(Mp4BoxReader* reader) {
  return reader->ReadFullBoxHeader() &&
         ParseDescriptor(reader->data() + reader->pos(), reader->remaining(), reader->log());
}

bool Mp4ElementaryStreamDescriptor::ParseDescriptor(const uint8_t* data, size_t size,
                                                    MediaEventLog* log) {
  Mp4ByteReader reader(data, size);
  uint8_t tag = 0, flags = 0;
  uint32_t length = 0;
  uint16_t es_id = 0;
  if (!reader.ReadU8(&tag) || tag != 0x03 || !ReadDescriptorSize(reader, &length) ||
      !reader.ReadU16(&es_id) || !reader.ReadU8(&flags))
    return false;
  // The flag bits announce optional fields, which must be skipped in this order to reach the next
  // tag.
  if ((flags & 0x80) && !reader.SkipBytes(2)) return false;  // dependsOn_ES_ID
  if (flags & 0x40) {
    uint8_t url_length = 0;
    if (!reader.ReadU8(&url_length) || !reader.SkipBytes(url_length)) return false;
  }
  if ((flags & 0x20) && !reader.SkipBytes(2)) return false;  // OCR_ES_Id
  // DecoderConfigDescriptor.
  if (!reader.ReadU8(&tag) || tag != 0x04 || !ReadDescriptorSize(reader, &length) ||
      !reader.ReadU8(&object_type) || !reader.SkipBytes(12))
    return false;
  // Other codecs succeed without filling `aac`, so `object_type` has to be looked at before `aac`
  // is used.
  if (!IsAacObjectType(object_type)) return true;
  // DecoderSpecificInfo: the AudioSpecificConfig.
  std::vector<uint8_t> config;
  if (!reader.ReadU8(&tag) || tag != 0x05 || !ReadDescriptorSize(reader, &length) ||
      !reader.ReadBytes(length, &config))
    return false;
  return aac.Parse(config, sbr_in_mime_type, log);
}

}  // namespace media::mp4

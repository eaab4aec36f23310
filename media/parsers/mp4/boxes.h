// The boxes of fragmented MP4 streams that the movie step and the track-run iterator read:
// movie, track and media headers, sample descriptions with their codec records, protection
// boxes of common encryption, movie extends, and the boxes of movie fragments.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_BOXES_H_
#define BRONTILE_MEDIA_PARSERS_MP4_BOXES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/base/video_color.h"
#include "media/base/video_stream_config.h"
#include "media/parsers/mp4/avc.h"
#include "media/parsers/mp4/bitstream_converter.h"
#include "media/parsers/mp4/box_reader.h"
#include "media/parsers/mp4/hevc.h"

namespace media::mp4 {

#define BRONTILE_MP4_BOX(type)                                             \
  FourCc BoxType() const override { return MakeFourCc(type); }         \
  bool Parse(Mp4BoxReader* reader) override

using TransformationMatrix = std::array<int32_t, 9>;

struct Mp4FileType : Mp4Box {
  BRONTILE_MP4_BOX("ftyp");
  FourCc major_brand = 0;
  uint32_t minor_version = 0;
};

// pssh: kept whole, header included, for the encrypted-media init data.
struct Mp4ProtectionSystemHeader : Mp4Box {
  BRONTILE_MP4_BOX("pssh");
  std::array<uint8_t, 16> system_id{};
  std::vector<std::array<uint8_t, 16>> key_ids;
  std::vector<uint8_t> data;
  std::vector<uint8_t> raw_box;
};

struct Mp4OriginalFormat : Mp4Box {
  BRONTILE_MP4_BOX("frma");
  FourCc format = 0;
};

struct Mp4SchemeType : Mp4Box {
  BRONTILE_MP4_BOX("schm");
  FourCc type = 0;
  uint32_t version = 0;
};

struct Mp4TrackEncryption : Mp4Box {
  BRONTILE_MP4_BOX("tenc");
  bool is_encrypted = false;
  uint8_t default_iv_size = 0;  // 0, 8 or 16
  std::array<uint8_t, 16> default_kid{};
  uint8_t default_crypt_byte_block = 0;
  uint8_t default_skip_byte_block = 0;
  std::vector<uint8_t> default_constant_iv;  // 8 or 16 bytes when the IV size is 0
};

struct Mp4SchemeInfo : Mp4Box {
  BRONTILE_MP4_BOX("schi");
  Mp4TrackEncryption track_encryption;
};

struct Mp4ProtectionSchemeInfo : Mp4Box {
  BRONTILE_MP4_BOX("sinf");
  Mp4OriginalFormat format;
  Mp4SchemeType type;
  Mp4SchemeInfo info;

  bool IsEncrypted() const { return info.track_encryption.is_encrypted; }
  // Whether the track's defaults give a pattern (crypt or skip blocks).
  bool UsesPattern() const {
    return info.track_encryption.default_crypt_byte_block != 0 ||
           info.track_encryption.default_skip_byte_block != 0;
  }
};

// "cenc" and "cbcs" are the schemes played.
bool HasSupportedScheme(const Mp4ProtectionSchemeInfo& sinf);

struct Mp4MovieHeader : Mp4Box {
  BRONTILE_MP4_BOX("mvhd");
  uint8_t version = 0;
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  int32_t rate = 0;
  int16_t volume = 0;
  TransformationMatrix display_matrix{};
  uint32_t next_track_id = 0;
};

struct Mp4TrackHeader : Mp4Box {
  BRONTILE_MP4_BOX("tkhd");
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t track_id = 0;
  uint64_t duration = 0;
  int16_t layer = 0;
  int16_t alternate_group = 0;
  int16_t volume = 0;
  TransformationMatrix display_matrix{};
  // 16.16 fixed point.
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Mp4EditListEntry {
  uint64_t segment_duration = 0;  // movie timescale
  int64_t media_time = 0;         // media timescale; -1 for an empty edit
  int16_t media_rate_integer = 0;
  int16_t media_rate_fraction = 0;
};

struct Mp4EditList : Mp4Box {
  BRONTILE_MP4_BOX("elst");
  std::vector<Mp4EditListEntry> edits;
};

struct Mp4Edit : Mp4Box {
  BRONTILE_MP4_BOX("edts");
  Mp4EditList list;
};

struct Mp4HandlerBox : Mp4Box {
  BRONTILE_MP4_BOX("hdlr");
  enum TrackKind : int32_t { kInvalid = 0, kVideo = 1, kAudio = 2, kText = 3 };
  FourCc handler_type = 0;
  int32_t track_kind = kInvalid;
  std::string name;
};
bool ParseHandlerBox(Mp4HandlerBox* box, Mp4BoxReader* reader);

struct Mp4PixelAspectRatio : Mp4Box {
  BRONTILE_MP4_BOX("pasp");
  uint32_t h_spacing = 1;
  uint32_t v_spacing = 1;
};

// colr: only the "nclx" kind sets the description.
struct Mp4ColorInformation : Mp4Box {
  BRONTILE_MP4_BOX("colr");
  FourCc colour_type = 0;
  std::optional<VideoColorDescription> description;
};

// mdcv (ISO/IEC 23001-8 units) and SmDm (the VP binding's fixed-point units).
struct Mp4MasteringDisplayColorVolume : Mp4Box {
  BRONTILE_MP4_BOX("mdcv");
  HdrMasteringDisplay display;
};
struct Mp4SmpteMasteringDisplay : Mp4Box {
  BRONTILE_MP4_BOX("SmDm");
  HdrMasteringDisplay display;
};
// clli and CoLL.
struct Mp4ContentLightLevelInformation : Mp4Box {
  BRONTILE_MP4_BOX("clli");
  HdrContentLightLevel level;
};
struct Mp4ContentLightLevel : Mp4Box {
  BRONTILE_MP4_BOX("CoLL");
  HdrContentLightLevel level;
};

struct Mp4VpCodecConfig : Mp4Box {
  BRONTILE_MP4_BOX("vpcC");
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  uint8_t level = 0;
  uint8_t bit_depth = 0;
  uint8_t chroma_subsampling = 0;
  VideoColorDescription color;
};

struct Mp4Av1CodecConfig : Mp4Box {
  BRONTILE_MP4_BOX("av1C");
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  uint8_t level = 0;
};

// dvcC (profiles up to 7), dvvC (8 and later), dvwC: one layout.
struct Mp4DolbyVisionConfig : Mp4Box {
  explicit Mp4DolbyVisionConfig(FourCc type = MakeFourCc("dvcC")) : type(type) {}
  FourCc BoxType() const override { return type; }
  bool Parse(Mp4BoxReader* reader) override;
  // The record's bytes without a box header.
  bool ParseRecord(const uint8_t* data, size_t size, MediaEventLog* log);

  FourCc type;
  uint8_t dv_version_major = 0;
  uint8_t dv_version_minor = 0;
  uint8_t dv_profile = 0;
  uint8_t dv_level = 0;
  bool rpu_present = false;
  bool el_present = false;
  bool bl_present = false;
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
};

struct Mp4VisualSampleEntry : Mp4Box {
  FourCc BoxType() const override { return format; }
  bool Parse(Mp4BoxReader* reader) override;

  FourCc format = 0;
  uint16_t data_reference_index = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  Mp4PixelAspectRatio pixel_aspect;
  Mp4ProtectionSchemeInfo sinf;
  AlphaMode alpha_mode = AlphaMode::kIsOpaque;
  VideoCodec video_codec = VideoCodec::kUnknown;
  VideoCodecProfile video_profile = VideoCodecProfile::kUnknown;
  uint32_t level = 0;
  VideoColorDescription color = MakeInvalidColorDescription();
  std::optional<HdrMetadata> hdr_metadata;
  // H.264, HEVC and Dolby Vision; null for VP9 and AV1.
  base::RefPtr<Mp4BitstreamConverter> frame_bitstream_converter;
  // The records read, for the callers that describe the stream further.
  std::optional<AvcDecoderConfigRecord> avc_config;
  std::optional<HevcDecoderConfigRecord> hevc_config;
};
bool ParseVisualSampleEntry(Mp4VisualSampleEntry* entry, Mp4BoxReader* reader);

// Whether an HDR record carries meaningful content: a non-zero light level, or mastering data
// with primaries set or a non-zero luminance.
bool HasMeaningfulHdrMetadata(const HdrMetadata& metadata);

// The fields of an audio entry that the movie step and the iterator read; the codec records are
// read beside it by the stream parser.
struct Mp4AudioSampleEntry : Mp4Box {
  FourCc BoxType() const override { return format; }
  bool Parse(Mp4BoxReader* reader) override;

  FourCc format = 0;
  uint16_t data_reference_index = 0;
  uint16_t channel_count = 0;
  uint16_t sample_size = 0;
  uint32_t sample_rate = 0;  // integer part
  Mp4ProtectionSchemeInfo sinf;
  // Bytes of each child box of the entry not read here, by type, for the codec records.
  std::vector<std::pair<FourCc, std::vector<uint8_t>>> extra_boxes;
};

struct Mp4SampleDescription : Mp4Box {
  BRONTILE_MP4_BOX("stsd");
  int32_t track_kind = Mp4HandlerBox::kInvalid;  // set before parsing
  std::vector<Mp4VisualSampleEntry> video_entries;
  std::vector<Mp4AudioSampleEntry> audio_entries;
};

// "seig" sample group entries.
struct Mp4CencSampleEncryptionInfoEntry {
  bool is_encrypted = false;
  uint8_t iv_size = 0;
  std::array<uint8_t, 16> key_id{};
  uint8_t crypt_byte_block = 0;
  uint8_t skip_byte_block = 0;
  std::vector<uint8_t> constant_iv;
};

struct Mp4SampleGroupDescription : Mp4Box {
  BRONTILE_MP4_BOX("sgpd");
  FourCc grouping_type = 0;
  std::vector<Mp4CencSampleEncryptionInfoEntry> entries;  // "seig" only
};

struct Mp4SampleToGroupEntry {
  uint32_t sample_count = 0;
  uint32_t group_description_index = 0;
};

struct Mp4SampleToGroup : Mp4Box {
  BRONTILE_MP4_BOX("sbgp");
  FourCc grouping_type = 0;
  uint32_t grouping_type_parameter = 0;
  std::vector<Mp4SampleToGroupEntry> entries;
};

struct Mp4SampleTable : Mp4Box {
  BRONTILE_MP4_BOX("stbl");
  Mp4SampleDescription description;
  Mp4SampleGroupDescription sample_group_description;  // "seig" of the track
};

struct Mp4MediaHeader : Mp4Box {
  BRONTILE_MP4_BOX("mdhd");
  uint64_t creation_time = 0;
  uint64_t modification_time = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint16_t language_code = 0;  // packed ISO-639-2/T
  // Three lower-case letters, or empty when the code is not one.
  std::string Language() const;
};

struct Mp4MediaInformation : Mp4Box {
  BRONTILE_MP4_BOX("minf");
  Mp4SampleTable sample_table;
};

struct Mp4Media : Mp4Box {
  BRONTILE_MP4_BOX("mdia");
  Mp4MediaHeader header;
  Mp4HandlerBox handler;
  Mp4MediaInformation information;
};

struct Mp4Track : Mp4Box {
  BRONTILE_MP4_BOX("trak");
  Mp4TrackHeader header;
  Mp4Media media;
  Mp4Edit edit;
};

struct Mp4MovieExtendsHeader : Mp4Box {
  BRONTILE_MP4_BOX("mehd");
  uint64_t fragment_duration = 0;
};

struct Mp4TrackExtends : Mp4Box {
  BRONTILE_MP4_BOX("trex");
  uint32_t track_id = 0;
  uint32_t default_sample_description_index = 0;
  uint32_t default_sample_duration = 0;
  uint32_t default_sample_size = 0;
  uint32_t default_sample_flags = 0;
};

struct Mp4MovieExtends : Mp4Box {
  BRONTILE_MP4_BOX("mvex");
  Mp4MovieExtendsHeader header;
  std::vector<Mp4TrackExtends> tracks;
};

struct Mp4Movie : Mp4Box {
  BRONTILE_MP4_BOX("moov");
  Mp4MovieHeader header;
  Mp4MovieExtends extends;
  std::vector<Mp4Track> tracks;
  std::vector<Mp4ProtectionSystemHeader> pssh;
};

// The rotation and mirroring of the product of the track's and the movie's matrices; a matrix
// that is not a multiple of 90 degrees gives no rotation.
VideoTransformation TransformationFromMatrices(const TransformationMatrix& track,
                                               const TransformationMatrix& movie);

struct Mp4MovieFragmentHeader : Mp4Box {
  BRONTILE_MP4_BOX("mfhd");
  uint32_t sequence_number = 0;
};

struct Mp4TrackFragmentHeader : Mp4Box {
  BRONTILE_MP4_BOX("tfhd");
  uint32_t track_id = 0;
  std::optional<uint64_t> base_data_offset;
  uint32_t sample_description_index = 0;  // 0: the track's default
  std::optional<uint32_t> default_sample_duration;
  std::optional<uint32_t> default_sample_size;
  std::optional<uint32_t> default_sample_flags;
  bool duration_is_empty = false;
  bool default_base_is_moof = false;
};

struct Mp4TrackFragmentDecodeTime : Mp4Box {
  BRONTILE_MP4_BOX("tfdt");
  uint64_t decode_time = 0;
};

struct Mp4TrackRunBox : Mp4Box {
  BRONTILE_MP4_BOX("trun");
  uint32_t sample_count = 0;
  int32_t data_offset = 0;
  bool has_data_offset = false;
  std::vector<uint32_t> sample_flags;
  std::vector<uint32_t> sample_sizes;
  std::vector<uint32_t> sample_durations;
  std::vector<uint32_t> sample_composition_time_offsets;
};
bool ParseTrackRunBox(Mp4TrackRunBox* box, Mp4BoxReader* reader);

struct Mp4SampleAuxiliaryInformationSize : Mp4Box {
  BRONTILE_MP4_BOX("saiz");
  std::optional<FourCc> aux_info_type;
  uint8_t default_sample_info_size = 0;
  uint32_t sample_count = 0;
  std::vector<uint8_t> sample_info_sizes;  // empty when the default applies
};

struct Mp4SampleAuxiliaryInformationOffset : Mp4Box {
  BRONTILE_MP4_BOX("saio");
  std::optional<FourCc> aux_info_type;
  std::vector<uint64_t> offsets;
};

// senc: the entries are read once the IV size is known.
struct Mp4SampleEncryption : Mp4Box {
  BRONTILE_MP4_BOX("senc");
  bool use_subsample_encryption = false;
  uint32_t sample_count = 0;
  std::vector<uint8_t> sample_encryption_data;
};

struct Mp4TrackFragment : Mp4Box {
  BRONTILE_MP4_BOX("traf");
  Mp4TrackFragmentHeader header;
  std::vector<Mp4TrackRunBox> runs;
  std::optional<Mp4TrackFragmentDecodeTime> decode_time;
  std::vector<Mp4SampleAuxiliaryInformationSize> aux_sizes;
  std::vector<Mp4SampleAuxiliaryInformationOffset> aux_offsets;
  std::optional<Mp4SampleEncryption> sample_encryption;
  Mp4SampleToGroup sample_to_group;                      // "seig" only
  Mp4SampleGroupDescription sample_group_description;    // "seig" only
};

struct Mp4MovieFragment : Mp4Box {
  BRONTILE_MP4_BOX("moof");
  Mp4MovieFragmentHeader header;
  std::vector<Mp4TrackFragment> tracks;
  std::vector<Mp4ProtectionSystemHeader> pssh;
};

#undef BRONTILE_MP4_BOX

// Sample flags of trun, tfhd and trex.
inline constexpr uint32_t kSampleIsNonSyncSample = 0x10000;

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_BOXES_H_

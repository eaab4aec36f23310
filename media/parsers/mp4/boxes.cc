/*
 * Turns the boxes of an MP4 initialization segment and of its movie fragments into plain
 * structures. A parent box first indexes its children with ScanChildren, then pulls them out by
 * type, so a child's Parse runs inside its parent's and the order of the boxes in the data mostly
 * does not matter. Control descends this way from the movie through track, media and sample table
 * to the sample entries, where codec, protection, color and HDR data are combined. A failed read
 * returns false through the callers. The handler type must be known before the sample descriptions
 * are parsed, because it selects the kind of entry.
 */
#include "media/parsers/mp4/boxes.h"

#include <algorithm>
#include <cstdlib>

#include "media/base/codec_string_parsers.h"

namespace media::mp4 {

// Returns from the enclosing function, so it fits only functions returning bool. The do/while
// makes it a single statement that can stand in an unbraced if. Fields written before the failing
// check keep their new values, so a box whose Parse returned false holds partial data.
#define RCHECK(condition) \
  do {                    \
    if (!(condition)) return false; \
  } while (0)

namespace {

// Goes through a temporary vector because ReadBytes fills only vectors; `out` is untouched when
// fewer than 16 bytes remain.
bool ReadArray16(Mp4ByteReader* reader, std::array<uint8_t, 16>* out) {
  std::vector<uint8_t> bytes;
  RCHECK(reader->ReadBytes(16, &bytes));
  std::copy(bytes.begin(), bytes.end(), out->begin());
  return true;
}

bool ReadMatrix(Mp4ByteReader* reader, TransformationMatrix* matrix) {
  for (int32_t& value : *matrix) RCHECK(reader->ReadI32(&value));
  return true;
}

// Size 0 is legal because it announces a constant IV, which ReadConstantIv then reads for
// protected entries.
bool IsValidIvSize(uint8_t size) { return size == 0 || size == 8 || size == 16; }

// The constant IV that follows a protected entry whose per-sample IV size is 0.
bool ReadConstantIv(Mp4ByteReader* reader, std::vector<uint8_t>* iv) {
  // Here 0 is refused, unlike in IsValidIvSize: with no per-sample IV and no constant one, nothing
  // would be left to decrypt with.
  uint8_t size = 0;
  RCHECK(reader->ReadU8(&size) && (size == 8 || size == 16));
  return reader->ReadBytes(size, iv);
}

// Reads protection scheme boxes until one of a played scheme; false when they run out.
bool ReadSupportedSchemeInfo(Mp4BoxReader* reader, Mp4ProtectionSchemeInfo* sinf) {
  // The loop ends because a successful ReadChild takes the box out of the index, so the next
  // HasChild looks at the following one. A box that fails to parse ends the search at once, even
  // if a supported one comes later.
  for (;;) {
    Mp4ProtectionSchemeInfo candidate;
    RCHECK(reader->HasChild(candidate) && reader->ReadChild(&candidate));
    if (HasSupportedScheme(candidate)) {
      *sinf = std::move(candidate);
      return true;
    }
  }
}

// Callers pass the raw integers and the size of one step, since the two mastering display boxes
// use different units.
Chromaticity MakeChromaticity(uint16_t x, uint16_t y, float unit) {
  return {x * unit, y * unit};
}

// A box kept as its bytes (without the header), for records read elsewhere.
struct RawBox : Mp4Box {
  explicit RawBox(FourCc type) : type(type) {}
  FourCc BoxType() const override { return type; }
  bool Parse(Mp4BoxReader* reader) override {
    return reader->ReadBytes(reader->remaining(), &bytes);
  }
  FourCc type;
  std::vector<uint8_t> bytes;
};

}  // namespace

// Looks only at the scheme type box. Mp4ProtectionSchemeInfo::Parse relies on it to decide whether
// the scheme information is mandatory, and ReadSupportedSchemeInfo to pick among several
// candidates.
bool HasSupportedScheme(const Mp4ProtectionSchemeInfo& sinf) {
  return sinf.type.type == MakeFourCc("cenc") || sinf.type.type == MakeFourCc("cbcs");
}

// The compatible brands that follow in the box are left unread.
bool Mp4FileType::Parse(Mp4BoxReader* reader) {
  return reader->ReadFourCc(&major_brand) && reader->ReadU32(&minor_version);
}

bool Mp4ProtectionSystemHeader::Parse(Mp4BoxReader* reader) {
  // Copies the box with its header, counted from data() and not from the read position, so the
  // copy is complete wherever the reader stands.
  raw_box.assign(reader->data(), reader->data() + reader->box_size());
  RCHECK(reader->ReadFullBoxHeader() && ReadArray16(reader, &system_id));
  if (reader->version() > 0) {
    uint32_t count = 0;
    // The count is checked against the bytes left before the resize, so a bogus count cannot cause
    // a huge allocation. With 40 bytes left, at most 40 / 16 = 2 key IDs are accepted.
    RCHECK(reader->ReadU32(&count) && count <= reader->remaining() / 16);
    key_ids.resize(count);
    for (auto& key_id : key_ids) RCHECK(ReadArray16(reader, &key_id));
  }
  uint32_t data_size = 0;
  return reader->ReadU32(&data_size) && reader->ReadBytes(data_size, &data);
}

bool Mp4OriginalFormat::Parse(Mp4BoxReader* reader) { return reader->ReadFourCc(&format); }

bool Mp4SchemeType::Parse(Mp4BoxReader* reader) {
  return reader->ReadFullBoxHeader() && reader->ReadFourCc(&type) && reader->ReadU32(&version);
}

// The pattern byte is read for every version but used only above version 0; in version 0 that byte
// is reserved.
bool Mp4TrackEncryption::Parse(Mp4BoxReader* reader) {
  uint8_t pattern = 0, protected_flag = 0;
  RCHECK(reader->ReadFullBoxHeader() && reader->SkipBytes(1) && reader->ReadU8(&pattern) &&
         reader->ReadU8(&protected_flag) && reader->ReadU8(&default_iv_size) &&
         IsValidIvSize(default_iv_size) && ReadArray16(reader, &default_kid));
  if (reader->version() > 0) {
    // High nibble is the number of encrypted blocks, low nibble the number of clear ones: 0x19
    // gives 1 and 9.
    default_crypt_byte_block = pattern >> 4;
    default_skip_byte_block = pattern & 0xF;
  }
  is_encrypted = protected_flag != 0;
  // The constant IV is present only for protected content without per-sample IVs; reading it in
  // other cases would fail on boxes that rightly end here.
  if (is_encrypted && default_iv_size == 0) RCHECK(ReadConstantIv(reader, &default_constant_iv));
  return true;
}

bool Mp4SchemeInfo::Parse(Mp4BoxReader* reader) {
  return reader->ScanChildren() && reader->ReadChild(&track_encryption);
}

bool Mp4ProtectionSchemeInfo::Parse(Mp4BoxReader* reader) {
  // The type box must be read before the check below, which looks at its value. It is optional,
  // since a scheme may be left unnamed.
  RCHECK(reader->ScanChildren() && reader->ReadChild(&format) && reader->MaybeReadChild(&type));
  // A scheme we play cannot do without its track encryption box.
  if (HasSupportedScheme(*this)) return reader->ReadChild(&info);
  // For other schemes the information box may be missing, but one that is present must still
  // parse.
  return reader->MaybeReadChild(&info);
}

bool Mp4MovieHeader::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader());
  version = reader->version();
  // Version 1 widens the two times and the duration to 64 bits; the timescale between them stays
  // at 32 bits in both versions.
  const bool wide = version == 1;
  return reader->ReadU32OrU64(wide, &creation_time) &&
         reader->ReadU32OrU64(wide, &modification_time) && reader->ReadU32(&timescale) &&
         reader->ReadU32OrU64(wide, &duration) && reader->ReadI32(&rate) &&
         reader->ReadI16(&volume) && reader->SkipBytes(10) && ReadMatrix(reader, &display_matrix) &&
         reader->SkipBytes(24) && reader->ReadU32(&next_track_id);
}

bool Mp4TrackHeader::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader());
  const bool wide = reader->version() == 1;
  // The skipped bytes are reserved fields. They must be stepped over exactly, or the matrix and
  // the picture size after them would be read from the wrong place.
  return reader->ReadU32OrU64(wide, &creation_time) &&
         reader->ReadU32OrU64(wide, &modification_time) && reader->ReadU32(&track_id) &&
         reader->SkipBytes(4) && reader->ReadU32OrU64(wide, &duration) && reader->SkipBytes(8) &&
         reader->ReadI16(&layer) && reader->ReadI16(&alternate_group) &&
         reader->ReadI16(&volume) && reader->SkipBytes(2) && ReadMatrix(reader, &display_matrix) &&
         reader->ReadU32(&width) && reader->ReadU32(&height);
}

bool Mp4EditList::Parse(Mp4BoxReader* reader) {
  uint32_t count = 0;
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadU32(&count));
  const bool wide = reader->version() == 1;
  // An entry takes 8 + 8 + 2 + 2 = 20 bytes in the wide form and 4 + 4 + 2 + 2 = 12 in the narrow
  // one. Dividing the bytes left, instead of multiplying the count, avoids overflow and bounds the
  // resize.
  RCHECK(count <= reader->remaining() / (wide ? 20 : 12));
  edits.resize(count);
  for (Mp4EditListEntry& edit : edits) {
    RCHECK(reader->ReadU32OrU64(wide, &edit.segment_duration));
    if (wide) {
      RCHECK(reader->ReadI64(&edit.media_time));
    } else {
      // Read as signed and then widened, so that the -1 marking an empty edit stays -1 in 64 bits
      // instead of becoming 4294967295.
      int32_t media_time = 0;
      RCHECK(reader->ReadI32(&media_time));
      edit.media_time = media_time;
    }
    RCHECK(reader->ReadI16(&edit.media_rate_integer) &&
           reader->ReadI16(&edit.media_rate_fraction));
  }
  return true;
}

bool Mp4Edit::Parse(Mp4BoxReader* reader) {
  return reader->ScanChildren() && reader->MaybeReadChild(&list);
}

bool Mp4HandlerBox::Parse(Mp4BoxReader* reader) { return ParseHandlerBox(this, reader); }

bool ParseHandlerBox(Mp4HandlerBox* box, Mp4BoxReader* reader) {
  std::vector<uint8_t> name;
  // The name is whatever remains after the fixed fields, so it has to be read last.
  RCHECK(reader->ReadFullBoxHeader() && reader->SkipBytes(4) &&
         reader->ReadFourCc(&box->handler_type) && reader->SkipBytes(12) &&
         reader->ReadBytes(reader->remaining(), &name));
  // Names come in two forms: zero-terminated, or preceded by a length byte. The terminator is
  // tested first. The bytes 4 'a' 'b' 'c' 'd' do not end in 0, but their first byte equals 5 - 1,
  // so the name is "abcd". A lone 0 gives an empty name, and bytes that fit neither form fail the
  // box.
  if (name.empty()) {
    box->name.clear();
  } else if (name.back() == 0) {
    box->name.assign(name.begin(), name.end() - 1);  // terminated
  } else if (name.front() == name.size() - 1) {
    box->name.assign(name.begin() + 1, name.end());  // counted
  } else {
    return false;
  }
  // An unknown handler is not an error. The track is marked kInvalid, and its sample description
  // then yields neither video nor audio entries.
  switch (box->handler_type) {
    case MakeFourCc("meta"): case MakeFourCc("sbtl"): case MakeFourCc("subt"):
    case MakeFourCc("text"):
      box->track_kind = Mp4HandlerBox::kText;
      break;
    case MakeFourCc("soun"):
      box->track_kind = Mp4HandlerBox::kAudio;
      break;
    case MakeFourCc("vide"):
      box->track_kind = Mp4HandlerBox::kVideo;
      break;
    default:
      box->track_kind = Mp4HandlerBox::kInvalid;
      break;
  }
  return true;
}

bool Mp4PixelAspectRatio::Parse(Mp4BoxReader* reader) {
  return reader->ReadU32(&h_spacing) && reader->ReadU32(&v_spacing);
}

bool Mp4ColorInformation::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFourCc(&colour_type));
  // Other color types, such as ICC profiles, parse successfully but leave `description` unset;
  // ParseVisualSampleEntry passes over those.
  if (colour_type != MakeFourCc("nclx")) return true;
  uint16_t primaries = 0, transfer = 0, matrix = 0;
  uint8_t range_byte = 0;
  RCHECK(reader->ReadU16(&primaries) && reader->ReadU16(&transfer) && reader->ReadU16(&matrix) &&
         reader->ReadU8(&range_byte));
  // The top bit of the last byte is the full range flag; the other seven bits are reserved and
  // ignored.
  description = MakeColorDescriptionFromCodes(primaries, transfer, matrix,
                                              (range_byte & 0x80) ? 2 : 1);
  return true;
}

bool Mp4MasteringDisplayColorVolume::Parse(Mp4BoxReader* reader) {
  // Green, blue, red and the white point in units of 0.00002; luminances in 0.0001 cd/m2.
  constexpr float kChromaticityUnit = 0.00002f;
  uint16_t v[8];
  for (uint16_t& value : v) RCHECK(reader->ReadU16(&value));
  uint32_t max_luminance = 0, min_luminance = 0;
  RCHECK(reader->ReadU32(&max_luminance) && reader->ReadU32(&min_luminance));
  // The primaries arrive as x, y pairs in the order green, blue, red, unlike in the SMPTE box
  // below. A stored green of 13250, 34500 becomes 0.265, 0.69, and a maximum luminance of 10000000
  // becomes 1000 cd/m2.
  display.green = MakeChromaticity(v[0], v[1], kChromaticityUnit);
  display.blue = MakeChromaticity(v[2], v[3], kChromaticityUnit);
  display.red = MakeChromaticity(v[4], v[5], kChromaticityUnit);
  display.white = MakeChromaticity(v[6], v[7], kChromaticityUnit);
  display.luminance_max = max_luminance * 0.0001f;
  display.luminance_min = min_luminance * 0.0001f;
  return true;
}

bool Mp4SmpteMasteringDisplay::Parse(Mp4BoxReader* reader) {
  // Red, green, blue and the white point in 0.16 fixed point; luminances in 24.8 and 18.14.
  constexpr float kChromaticityUnit = 1.0f / 65536;
  uint16_t v[8];
  RCHECK(reader->ReadFullBoxHeader());
  for (uint16_t& value : v) RCHECK(reader->ReadU16(&value));
  uint32_t max_luminance = 0, min_luminance = 0;
  RCHECK(reader->ReadU32(&max_luminance) && reader->ReadU32(&min_luminance));
  // Here red comes first. The two luminances have different scales: 256000 / 256 gives a maximum
  // of 1000, while 82 / 16384 gives a minimum of about 0.005.
  display.red = MakeChromaticity(v[0], v[1], kChromaticityUnit);
  display.green = MakeChromaticity(v[2], v[3], kChromaticityUnit);
  display.blue = MakeChromaticity(v[4], v[5], kChromaticityUnit);
  display.white = MakeChromaticity(v[6], v[7], kChromaticityUnit);
  display.luminance_max = max_luminance / 256.0f;
  display.luminance_min = min_luminance / 16384.0f;
  return true;
}

bool Mp4ContentLightLevelInformation::Parse(Mp4BoxReader* reader) {
  uint16_t max_cll = 0, max_fall = 0;
  RCHECK(reader->ReadU16(&max_cll) && reader->ReadU16(&max_fall));
  level = {max_cll, max_fall};
  return true;
}

bool Mp4ContentLightLevel::Parse(Mp4BoxReader* reader) {
  uint16_t max_cll = 0, max_fall = 0;
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadU16(&max_cll) && reader->ReadU16(&max_fall));
  level = {max_cll, max_fall};
  return true;
}

bool Mp4VpCodecConfig::Parse(Mp4BoxReader* reader) {
  uint8_t profile_number = 0, depth_byte = 0, primaries = 0, transfer = 0, matrix = 0;
  // Only version 1 has the layout read here, so other versions fail. Whatever follows the matrix
  // code is left unread.
  RCHECK(reader->ReadFullBoxHeader() && reader->version() == 1 &&
         reader->ReadU8(&profile_number) && reader->ReadU8(&level) &&
         reader->ReadU8(&depth_byte) && reader->ReadU8(&primaries) &&
         reader->ReadU8(&transfer) && reader->ReadU8(&matrix));
  // Adding the number to kVp9Profile0 needs the four VP9 profiles to be consecutive in the enum.
  // Numbers above 3 become kUnknown, which ParseVisualSampleEntry later rejects.
  profile = profile_number <= 3
                ? static_cast<VideoCodecProfile>(
                      static_cast<int32_t>(VideoCodecProfile::kVp9Profile0) + profile_number)
                : VideoCodecProfile::kUnknown;
  // The byte packs 4 bits of depth, 3 of chroma subsampling and 1 of full range. 0x82 gives a
  // depth of 8, subsampling 1 and a clear range flag.
  bit_depth = depth_byte >> 4;
  chroma_subsampling = (depth_byte >> 1) & 0x7;
  color = MakeColorDescriptionFromCodes(primaries, transfer, matrix, (depth_byte & 1) ? 2 : 1);
  return true;
}

bool Mp4Av1CodecConfig::Parse(Mp4BoxReader* reader) {
  uint8_t marker = 0, profile_byte = 0;
  // The first byte holds a marker bit that must be 1 and a 7-bit version that must be 1, together
  // 0x81.
  RCHECK(reader->ReadU8(&marker) && marker == 0x81 && reader->ReadU8(&profile_byte));
  // The top 3 bits are the profile and the low 5 the level, so 0x08 means profile 0, level 8. As
  // with VP9, the cast below needs consecutive enum values.
  const uint8_t seq_profile = profile_byte >> 5;
  level = profile_byte & 0x1F;
  profile = seq_profile <= 2 ? static_cast<VideoCodecProfile>(
                                   static_cast<int32_t>(VideoCodecProfile::kAv1Main) + seq_profile)
                             : VideoCodecProfile::kUnknown;
  return true;
}

bool Mp4DolbyVisionConfig::Parse(Mp4BoxReader* reader) {
  // Passes on only the bytes after the read position. ParseRecord takes a plain byte range, so it
  // also works on a configuration record that has no box around it.
  return ParseRecord(reader->data() + reader->pos(), reader->remaining(), reader->log());
}

bool Mp4DolbyVisionConfig::ParseRecord(const uint8_t* data, size_t size, MediaEventLog* log) {
  Mp4ByteReader reader(data, size);
  uint16_t fields = 0;
  RCHECK(reader.ReadU8(&dv_version_major) && reader.ReadU8(&dv_version_minor) &&
         reader.ReadU16(&fields));
  // The 16 bits are 7 of profile, 6 of level and three presence flags. 0x1035 gives profile 8,
  // level 6, RPU present, no enhancement layer and a base layer.
  dv_profile = fields >> 9;
  dv_level = (fields >> 3) & 0x3F;
  rpu_present = (fields >> 2) & 1;
  el_present = (fields >> 1) & 1;
  bl_present = fields & 1;
  profile = DolbyVisionProfileFromNumber(dv_profile).value_or(VideoCodecProfile::kUnknown);
  // An unsupported profile is logged but does not fail the record. The entry that applies it is
  // refused by the profile check at the end of ParseVisualSampleEntry.
  if (profile == VideoCodecProfile::kUnknown)
    MEDIA_LOG(kError, log) << "Dolby Vision profile " << int{dv_profile} << " is not supported";
  return true;
}

namespace {

// The Dolby Vision configuration in whichever of its boxes the entry holds.
bool ReadDolbyVisionConfig(Mp4BoxReader* reader, std::optional<Mp4DolbyVisionConfig>* out) {
  // The first type found in this order wins and the rest stay in the index. Having none is a
  // success with `out` left as it was, so callers that need the configuration must test for it.
  for (FourCc type : {MakeFourCc("dvcC"), MakeFourCc("dvvC"), MakeFourCc("dvwC")}) {
    Mp4DolbyVisionConfig config(type);
    if (!reader->HasChild(config)) continue;
    RCHECK(reader->ReadChild(&config));
    *out = config;
    return true;
  }
  return true;
}

// The optional mastering display and light level boxes of one kind into `hdr`.
template <typename Mastering, typename LightLevel>
bool ReadHdrBoxes(Mp4BoxReader* reader, HdrMetadata* hdr) {
  // The empty objects also serve as probes, since HasChild needs a box to learn the type. Parts
  // whose box is missing keep their value in `hdr`, which lets a second call override only what it
  // finds.
  Mastering mastering;
  LightLevel light_level;
  if (reader->HasChild(mastering)) {
    RCHECK(reader->ReadChild(&mastering));
    hdr->mastering_display = mastering.display;
  }
  if (reader->HasChild(light_level)) {
    RCHECK(reader->ReadChild(&light_level));
    hdr->content_light_level = light_level.level;
  }
  return true;
}

// Merges part by part: a mastering display in `from` replaces the old one, while a light level
// that only `into` has survives.
void MergeHdrMetadata(const HdrMetadata& from, std::optional<HdrMetadata>* into) {
  if (!into->has_value()) into->emplace();
  if (from.mastering_display) (*into)->mastering_display = from.mastering_display;
  if (from.content_light_level) (*into)->content_light_level = from.content_light_level;
}

}  // namespace

// Tells real metadata from boxes that are present but zero or default throughout; one differing
// value is enough. ParseVisualSampleEntry uses it so that such filler does not replace values from
// the codec configuration.
bool HasMeaningfulHdrMetadata(const HdrMetadata& metadata) {
  if (metadata.content_light_level &&
      (metadata.content_light_level->max_content_light_level != 0 ||
       metadata.content_light_level->max_frame_average_light_level != 0))
    return true;
  if (metadata.mastering_display) {
    const HdrMasteringDisplay& display = *metadata.mastering_display;
    const HdrMasteringDisplay unset;
    if (display.red != unset.red || display.green != unset.green || display.blue != unset.blue ||
        display.white != unset.white || display.luminance_max != 0 || display.luminance_min != 0)
      return true;
  }
  return false;
}

bool Mp4VisualSampleEntry::Parse(Mp4BoxReader* reader) {
  return ParseVisualSampleEntry(this, reader);
}

bool ParseVisualSampleEntry(Mp4VisualSampleEntry* entry, Mp4BoxReader* reader) {
  entry->format = reader->type();
  // The fixed part is 6 + 2 + 16 + 2 + 2 + 50 = 78 bytes. ScanChildren indexes from the current
  // position, so it must come after all of them have been consumed.
  RCHECK(reader->SkipBytes(6) && reader->ReadU16(&entry->data_reference_index) &&
         reader->SkipBytes(16) && reader->ReadU16(&entry->width) &&
         reader->ReadU16(&entry->height) && reader->SkipBytes(50) && reader->ScanChildren());
  RCHECK(reader->MaybeReadChild(&entry->pixel_aspect));

  // A local copy drives the codec choice. For an encrypted entry it becomes the original format
  // from the protection boxes, while entry->format stays "encv".
  FourCc format = entry->format;
  if (format == MakeFourCc("encv")) {
    RCHECK(ReadSupportedSchemeInfo(reader, &entry->sinf));
    format = entry->sinf.format.format;
  }

  const auto set_converter = [entry](Mp4BitstreamConverter* converter) {
    entry->frame_bitstream_converter = base::RefPtr<Mp4BitstreamConverter>(converter);
  };
  // Run after the base codec has filled the entry, so that the Dolby Vision codec, profile and
  // level replace its values. The frame converter remains that of the base codec.
  const auto apply_dolby_vision = [entry](const std::optional<Mp4DolbyVisionConfig>& config) {
    if (!config) return;
    entry->video_codec = VideoCodec::kDolbyVision;
    entry->video_profile = config->profile;
    entry->level = config->dv_level;
  };
  std::optional<Mp4DolbyVisionConfig> dolby_vision;
  switch (format) {
    case MakeFourCc("av01"): {
      Mp4Av1CodecConfig config;
      RCHECK(reader->ReadChild(&config));
      entry->video_codec = VideoCodec::kAv1;
      entry->video_profile = config.profile;
      // AV1 and VP9 samples get no converter; the AVC and HEVC cases install one built from their
      // decoder configuration.
      set_converter(nullptr);
      break;
    }
    case MakeFourCc("avc1"): case MakeFourCc("avc3"): case MakeFourCc("dva1"):
    case MakeFourCc("dvav"): {
      AvcDecoderConfigRecord config;
      RCHECK(reader->ReadChild(&config));
      entry->video_codec = VideoCodec::kH264;
      entry->video_profile =
          H264ProfileFromIdc(config.profile_indication).value_or(VideoCodecProfile::kUnknown);
      // The converter has to be built first, because the next line moves the configuration out of
      // `config`.
      set_converter(new H264FrameConverter(config));
      entry->avc_config = std::move(config);
      RCHECK(ReadDolbyVisionConfig(reader, &dolby_vision));
      // The Dolby Vision formats are refused without their configuration box, whereas in avc1 and
      // avc3 entries that box is optional.
      if ((format == MakeFourCc("dva1") || format == MakeFourCc("dvav")) && !dolby_vision)
        return false;
      apply_dolby_vision(dolby_vision);
      break;
    }
    case MakeFourCc("hev1"): case MakeFourCc("hvc1"): case MakeFourCc("dvh1"):
    case MakeFourCc("dvhe"): {
      HevcDecoderConfigRecord config;
      RCHECK(reader->ReadChild(&config));
      entry->video_codec = VideoCodec::kHevc;
      entry->video_profile = config.profile;
      entry->alpha_mode = config.alpha_mode;
      // Color and HDR data from the HEVC record go in first and act as defaults; the container's
      // own boxes, read after the switch, take precedence.
      if (config.color) entry->color = *config.color;
      if (config.hdr_metadata) MergeHdrMetadata(*config.hdr_metadata, &entry->hdr_metadata);
      set_converter(new HevcFrameConverter(config));
      entry->hevc_config = std::move(config);
      RCHECK(ReadDolbyVisionConfig(reader, &dolby_vision));
      if ((format == MakeFourCc("dvh1") || format == MakeFourCc("dvhe")) && !dolby_vision)
        return false;
      apply_dolby_vision(dolby_vision);
      break;
    }
    case MakeFourCc("vp09"): {
      Mp4VpCodecConfig config;
      RCHECK(reader->ReadChild(&config));
      entry->video_codec = VideoCodec::kVp9;
      entry->video_profile = config.profile;
      entry->level = config.level;
      entry->color = config.color;
      set_converter(nullptr);
      break;
    }
    // Fails the entry, and with it the whole sample description, even when other entries would be
    // playable.
    default:
      MEDIA_LOG(kError, reader->log()) << "Unsupported visual sample entry: "
                                       << FourCcToText(format);
      return false;
  }

  // The VP binding's boxes first; mdcv and clli, when present too, replace what they give.
  HdrMetadata hdr;
  // The inner parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma between the template arguments.
  if (format == MakeFourCc("vp09"))
    RCHECK((ReadHdrBoxes<Mp4SmpteMasteringDisplay, Mp4ContentLightLevel>(reader, &hdr)));

  std::vector<Mp4ColorInformation> colors;
  RCHECK(reader->ReadChildren(&colors, /*required=*/false));
  // The first box with a description wins and replaces any color from the codec configuration;
  // without one, that earlier color stays.
  for (const Mp4ColorInformation& color : colors) {
    if (color.description) {
      entry->color = *color.description;
      break;
    }
  }

  RCHECK((ReadHdrBoxes<Mp4MasteringDisplayColorVolume, Mp4ContentLightLevelInformation>(reader,
                                                                                       &hdr)));
  if (HasMeaningfulHdrMetadata(hdr)) MergeHdrMetadata(hdr, &entry->hdr_metadata);

  // Comes last because both the base codec and Dolby Vision may set the profile; only the final
  // value counts.
  if (entry->video_profile == VideoCodecProfile::kUnknown) {
    MEDIA_LOG(kError, reader->log()) << "Video profile could not be found";
    return false;
  }
  return true;
}

bool Mp4AudioSampleEntry::Parse(Mp4BoxReader* reader) {
  format = reader->type();
  uint16_t version = 0;
  uint32_t rate = 0;
  RCHECK(reader->SkipBytes(6) && reader->ReadU16(&data_reference_index) &&
         reader->ReadU16(&version) && reader->SkipBytes(6) && reader->ReadU16(&channel_count) &&
         reader->ReadU16(&sample_size) && reader->SkipBytes(4) && reader->ReadU32(&rate));
  // The rate is 16.16 fixed point and only the whole part is kept: 0xBB800000 >> 16 is 48000.
  sample_rate = rate >> 16;
  // Version 1 of the sound description adds four 32-bit fields; version 2 is not played.
  if (version == 1) RCHECK(reader->SkipBytes(16));
  // Must be decided before the scan for children, because the version determines where the fixed
  // fields end.
  if (version > 1) {
    MEDIA_LOG(kError, reader->log()) << "Unsupported audio sample entry version " << version;
    return false;
  }
  RCHECK(reader->ScanChildren());
  // Protection boxes examined by this call leave the index, so they do not show up among the extra
  // boxes collected below.
  if (format == MakeFourCc("enca")) RCHECK(ReadSupportedSchemeInfo(reader, &sinf));

  std::vector<std::unique_ptr<RawBox>> rest;
  // `rest` owns the boxes while the reader fills them through the returned pointers.
  // ReadAllChildren goes by offset, so extra_boxes ends up in file order, which the type-sorted
  // index alone would not give.
  RCHECK(reader->ReadAllChildren([&rest](FourCc type) -> Mp4Box* {
    rest.push_back(std::make_unique<RawBox>(type));
    return rest.back().get();
  }));
  for (auto& box : rest) extra_boxes.emplace_back(box->type, std::move(box->bytes));
  return true;
}

bool Mp4SampleDescription::Parse(Mp4BoxReader* reader) {
  uint32_t count = 0;
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadU32(&count) && reader->ScanChildren());
  video_entries.clear();
  audio_entries.clear();
  // track_kind is an input that Mp4Media::Parse sets beforehand. For text and invalid tracks both
  // lists stay empty and the box still succeeds.
  if (track_kind == Mp4HandlerBox::kVideo) {
    std::vector<std::unique_ptr<Mp4VisualSampleEntry>> entries;
    RCHECK(reader->ReadAllChildren([&entries](FourCc) -> Mp4Box* {
      entries.push_back(std::make_unique<Mp4VisualSampleEntry>());
      return entries.back().get();
    }));
    for (auto& entry : entries) video_entries.push_back(std::move(*entry));
  } else if (track_kind == Mp4HandlerBox::kAudio) {
    std::vector<std::unique_ptr<Mp4AudioSampleEntry>> entries;
    RCHECK(reader->ReadAllChildren([&entries](FourCc) -> Mp4Box* {
      entries.push_back(std::make_unique<Mp4AudioSampleEntry>());
      return entries.back().get();
    }));
    for (auto& entry : entries) audio_entries.push_back(std::move(*entry));
  }
  return true;
}

bool Mp4SampleGroupDescription::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadFourCc(&grouping_type));
  entries.clear();
  // Other groupings succeed without entries, so that an unrelated group box does not fail its
  // parent; ReadSeigChild drops them afterwards.
  if (grouping_type != MakeFourCc("seig")) return true;
  // Version 0 gives no entry lengths, so its entries cannot be told apart safely.
  RCHECK(reader->version() >= 1);
  uint32_t default_length = 0, count = 0;
  RCHECK(reader->ReadU32(&default_length));
  if (reader->version() >= 2) RCHECK(reader->SkipBytes(4));
  // 20 bytes is the smallest entry: four single bytes and a 16-byte key ID. The bound rejects
  // impossible counts before the loop starts.
  RCHECK(reader->ReadU32(&count) && count <= reader->remaining() / 20);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = default_length;
    // A default length of 0 means that each entry carries its own length in front.
    if (length == 0) RCHECK(reader->ReadU32(&length));
    RCHECK(length >= 20 && reader->HasBytes(length));
    // A separate reader confined to the entry keeps a constant IV from running into the next one.
    // The outer reader steps over the full length, so trailing bytes in a longer entry are ignored
    // and the next entry starts in the right place.
    Mp4ByteReader entry_reader(reader->data() + reader->pos(), length);
    RCHECK(reader->SkipBytes(length));
    Mp4CencSampleEncryptionInfoEntry entry;
    uint8_t pattern = 0, protected_flag = 0;
    RCHECK(entry_reader.SkipBytes(1) && entry_reader.ReadU8(&pattern) &&
           entry_reader.ReadU8(&protected_flag) && entry_reader.ReadU8(&entry.iv_size) &&
           IsValidIvSize(entry.iv_size) && ReadArray16(&entry_reader, &entry.key_id));
    entry.crypt_byte_block = pattern >> 4;
    entry.skip_byte_block = pattern & 0xF;
    entry.is_encrypted = protected_flag != 0;
    if (entry.is_encrypted && entry.iv_size == 0)
      RCHECK(ReadConstantIv(&entry_reader, &entry.constant_iv));
    entries.push_back(std::move(entry));
  }
  return true;
}

bool Mp4SampleToGroup::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadFourCc(&grouping_type));
  // The parameter exists only in version 1 and has to be consumed there, or the entry count would
  // be read from it.
  if (reader->version() == 1) RCHECK(reader->ReadU32(&grouping_type_parameter));
  entries.clear();
  if (grouping_type != MakeFourCc("seig")) return true;
  uint32_t count = 0;
  // An entry is two 32-bit fields, hence the 8.
  RCHECK(reader->ReadU32(&count) && count <= reader->remaining() / 8);
  entries.resize(count);
  for (Mp4SampleToGroupEntry& entry : entries)
    RCHECK(reader->ReadU32(&entry.sample_count) && reader->ReadU32(&entry.group_description_index));
  return true;
}

namespace {

// The "seig" box among those of a type; the others are dropped.
template <typename T>
bool ReadSeigChild(Mp4BoxReader* reader, T* out) {
  // All boxes of the type are parsed, so a malformed one fails the parent even if it is not
  // "seig". The first match wins; with none, `out` is unchanged and the call still succeeds.
  std::vector<T> boxes;
  RCHECK(reader->ReadChildren(&boxes, /*required=*/false));
  for (T& box : boxes) {
    if (box.grouping_type == MakeFourCc("seig")) {
      *out = std::move(box);
      break;
    }
  }
  return true;
}

}  // namespace

bool Mp4SampleTable::Parse(Mp4BoxReader* reader) {
  return reader->ScanChildren() && reader->ReadChild(&description) &&
         ReadSeigChild(reader, &sample_group_description);
}

bool Mp4MediaHeader::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader());
  const bool wide = reader->version() == 1;
  RCHECK(reader->ReadU32OrU64(wide, &creation_time) &&
         reader->ReadU32OrU64(wide, &modification_time) && reader->ReadU32(&timescale) &&
         reader->ReadU32OrU64(wide, &duration) && reader->ReadU16(&language_code));
  // Drops the padding bit above the three 5-bit letters, which Language() unpacks.
  language_code &= 0x7FFF;
  return reader->SkipBytes(2);
}

std::string Mp4MediaHeader::Language() const {
  std::string text;
  // Takes the letters from the top, with 1 standing for 'a'. 0x55C4 holds 21, 14 and 4, which plus
  // 0x60 are "und". A value outside 1 to 26 makes the whole result empty instead of a partial
  // code.
  for (int shift = 10; shift >= 0; shift -= 5) {
    const int letter = (language_code >> shift) & 0x1F;
    if (letter < 1 || letter > 26) return std::string();
    text.push_back(static_cast<char>(letter + 0x60));
  }
  return text;
}

bool Mp4MediaInformation::Parse(Mp4BoxReader* reader) {
  return reader->ScanChildren() && reader->ReadChild(&sample_table);
}

bool Mp4Media::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ScanChildren() && reader->ReadChild(&header) && reader->ReadChild(&handler));
  // Hands the track kind down to the sample description before the information box is parsed.
  // ReadChild finds boxes by type, so this works even if the handler is stored after the
  // information.
  information.sample_table.description.track_kind = handler.track_kind;
  return reader->ReadChild(&information);
}

bool Mp4Track::Parse(Mp4BoxReader* reader) {
  // Header and media are mandatory; a track without an edit box is accepted.
  return reader->ScanChildren() && reader->ReadChild(&header) && reader->ReadChild(&media) &&
         reader->MaybeReadChild(&edit);
}

bool Mp4MovieExtendsHeader::Parse(Mp4BoxReader* reader) {
  return reader->ReadFullBoxHeader() &&
         reader->ReadU32OrU64(reader->version() == 1, &fragment_duration);
}

bool Mp4TrackExtends::Parse(Mp4BoxReader* reader) {
  return reader->ReadFullBoxHeader() && reader->ReadU32(&track_id) &&
         reader->ReadU32(&default_sample_description_index) &&
         reader->ReadU32(&default_sample_duration) && reader->ReadU32(&default_sample_size) &&
         reader->ReadU32(&default_sample_flags);
}

bool Mp4MovieExtends::Parse(Mp4BoxReader* reader) {
  return reader->ScanChildren() && reader->MaybeReadChild(&header) &&
         reader->ReadChildren(&tracks, /*required=*/false);
}

bool Mp4Movie::Parse(Mp4BoxReader* reader) {
  // The movie header is required, but a movie may have no tracks, no extends box and no protection
  // headers and still parse.
  return reader->ScanChildren() && reader->ReadChild(&header) &&
         reader->ReadChildren(&tracks, /*required=*/false) && reader->MaybeReadChild(&extends) &&
         reader->ReadChildren(&pssh, /*required=*/false);
}

VideoTransformation TransformationFromMatrices(const TransformationMatrix& track,
                                               const TransformationMatrix& movie) {
  // Only the 2x2 part {a b; c d} in 16.16 fixed point turns or mirrors the picture.
  const int64_t a = (int64_t{track[0]} * movie[0] + int64_t{track[1]} * movie[3]) >> 16;
  // These four lines multiply the track matrix by the movie matrix. Rows are three values long, so
  // a, b, c, d sit at indexes 0, 1, 3 and 4. The operands are widened to 64 bits before
  // multiplying, and the shift returns the product to 16.16: 65536 * 65536 >> 16 is 65536, or 1.0.
  const int64_t b = (int64_t{track[0]} * movie[1] + int64_t{track[1]} * movie[4]) >> 16;
  const int64_t c = (int64_t{track[3]} * movie[0] + int64_t{track[4]} * movie[3]) >> 16;
  const int64_t d = (int64_t{track[3]} * movie[1] + int64_t{track[4]} * movie[4]) >> 16;
  // Only signs are compared from here on, so scaling does not affect the detected rotation.
  const auto sign = [](int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  VideoTransformation result;
  // A negative determinant means the picture is mirrored.
  result.mirrored = a * d - b * c < 0;
  // A mirrored matrix is a horizontal flip followed by a rotation: {-cos -sin; -sin cos}.
  const int cos = result.mirrored ? -sign(a) : sign(a);
  // For {-1 0; 0 1} the determinant is negative, so cos is 1 and sin is 0, which gives a mirrored
  // picture with rotation 0.
  const int sin = result.mirrored ? -sign(b) : sign(b);
  // The second row must agree with the first. Shears and other shapes that are not a turn or a
  // flip yield the default transformation, which also drops the mirrored flag.
  if (sign(c) != -sin || sign(d) != cos) return {};
  // Exactly one of cos and sin may be nonzero. {0 1; -1 0} gives cos 0 and sin 1, hence 90, while
  // a 45 degree turn has both nonzero and falls through to the default.
  if (cos == 1 && sin == 0) result.rotation = 0;
  else if (cos == 0 && sin == 1) result.rotation = 90;
  else if (cos == -1 && sin == 0) result.rotation = 180;
  else if (cos == 0 && sin == -1) result.rotation = 270;
  else return {};
  return result;
}

bool Mp4MovieFragmentHeader::Parse(Mp4BoxReader* reader) {
  return reader->ReadFullBoxHeader() && reader->ReadU32(&sequence_number);
}

bool Mp4TrackFragmentHeader::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadU32(&track_id));
  // The flags tell which optional fields are stored, packed in this order with no gaps. Each
  // flagged field must be consumed even if unwanted, or the later ones would shift.
  const uint32_t flags = reader->flags();
  uint64_t base = 0;
  uint32_t value = 0;
  if (flags & 0x1) {
    RCHECK(reader->ReadU64(&base));
    base_data_offset = base;
  }
  if (flags & 0x2) RCHECK(reader->ReadU32(&sample_description_index));
  if (flags & 0x8) {
    RCHECK(reader->ReadU32(&value));
    default_sample_duration = value;
  }
  if (flags & 0x10) {
    RCHECK(reader->ReadU32(&value));
    default_sample_size = value;
  }
  if (flags & 0x20) {
    RCHECK(reader->ReadU32(&value));
    default_sample_flags = value;
  }
  // These two flags carry their meaning themselves and have no field in the box.
  duration_is_empty = flags & 0x10000;
  default_base_is_moof = flags & 0x20000;
  return true;
}

bool Mp4TrackFragmentDecodeTime::Parse(Mp4BoxReader* reader) {
  return reader->ReadFullBoxHeader() && reader->ReadU32OrU64(reader->version() == 1, &decode_time);
}

bool Mp4TrackRunBox::Parse(Mp4BoxReader* reader) { return ParseTrackRunBox(this, reader); }

bool ParseTrackRunBox(Mp4TrackRunBox* box, Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadU32(&box->sample_count));
  const uint32_t flags = reader->flags();
  box->has_data_offset = flags & 0x001;
  box->data_offset = 0;
  if (box->has_data_offset) RCHECK(reader->ReadI32(&box->data_offset));
  uint32_t first_sample_flags = 0;
  const bool has_first_sample_flags = flags & 0x004;
  if (has_first_sample_flags) RCHECK(reader->ReadU32(&first_sample_flags));

  const bool durations = flags & 0x100, sizes = flags & 0x200, sample_flags = flags & 0x400,
             offsets = flags & 0x800;
  // Number of 32-bit columns in the sample table. With durations and sizes for 3 samples the table
  // takes 3 * 2 * 4 = 24 bytes. The 64-bit product cannot overflow, as it stays below 2^36.
  const uint64_t fields = uint64_t{durations} + sizes + sample_flags + offsets;
  const uint64_t table_bytes = uint64_t{box->sample_count} * fields * 4;
  // Has to precede the allocations below, which are sized from sample_count.
  RCHECK(table_bytes < (uint64_t{1} << 31) - 1 && table_bytes <= reader->remaining());

  // A column that is not stored becomes an empty vector, which tells it apart from one full of
  // zeros.
  box->sample_durations.assign(durations ? box->sample_count : 0, 0);
  box->sample_sizes.assign(sizes ? box->sample_count : 0, 0);
  box->sample_flags.assign(sample_flags ? box->sample_count : 0, 0);
  box->sample_composition_time_offsets.assign(offsets ? box->sample_count : 0, 0);
  // The table is stored sample by sample, not column by column, so the columns must be read
  // together in this order.
  for (uint32_t i = 0; i < box->sample_count; ++i) {
    if (durations) RCHECK(reader->ReadU32(&box->sample_durations[i]));
    if (sizes) RCHECK(reader->ReadU32(&box->sample_sizes[i]));
    if (sample_flags) RCHECK(reader->ReadU32(&box->sample_flags[i]));
    if (offsets) RCHECK(reader->ReadU32(&box->sample_composition_time_offsets[i]));
  }
  // The separate flags override those of the first sample. If the table has no flags column,
  // sample_flags ends up with a single element whatever sample_count is, so its size must be
  // checked before indexing by sample.
  if (has_first_sample_flags) {
    if (box->sample_flags.empty()) box->sample_flags.push_back(first_sample_flags);
    else box->sample_flags[0] = first_sample_flags;
  }
  return true;
}

bool Mp4SampleAuxiliaryInformationSize::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader());
  if (reader->flags() & 1) {
    FourCc type = 0;
    // The skipped 4 bytes are the parameter that accompanies the type; both are present only with
    // this flag.
    RCHECK(reader->ReadFourCc(&type) && reader->SkipBytes(4));
    aux_info_type = type;
  }
  RCHECK(reader->ReadU8(&default_sample_info_size) && reader->ReadU32(&sample_count));
  // A default size of 0 means the sizes vary, with one byte per sample; otherwise the list is
  // absent and sample_info_sizes is not touched.
  if (default_sample_info_size == 0) return reader->ReadBytes(sample_count, &sample_info_sizes);
  return true;
}

bool Mp4SampleAuxiliaryInformationOffset::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader());
  if (reader->flags() & 1) {
    FourCc type = 0;
    RCHECK(reader->ReadFourCc(&type) && reader->SkipBytes(4));
    aux_info_type = type;
  }
  uint32_t count = 0;
  const bool wide = reader->version() == 1;
  // Bounds the count by the width of the offsets before the resize: 32 bytes left allow 4 wide
  // offsets or 8 narrow ones.
  RCHECK(reader->ReadU32(&count) && count <= reader->remaining() / (wide ? 8 : 4));
  offsets.resize(count);
  for (uint64_t& offset : offsets) RCHECK(reader->ReadU32OrU64(wide, &offset));
  return true;
}

bool Mp4SampleEncryption::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ReadFullBoxHeader() && reader->ReadU32(&sample_count));
  use_subsample_encryption = reader->flags() & 0x2;
  // The entries are kept as raw bytes because their layout depends on the IV size, which this box
  // does not carry; it comes from the track encryption box or a "seig" group.
  return reader->ReadBytes(reader->remaining(), &sample_encryption_data);
}

bool Mp4TrackFragment::Parse(Mp4BoxReader* reader) {
  RCHECK(reader->ScanChildren() && reader->ReadChild(&header) &&
         reader->ReadChildren(&runs, /*required=*/false) &&
         reader->ReadChildren(&aux_sizes, /*required=*/false) &&
         reader->ReadChildren(&aux_offsets, /*required=*/false) &&
         ReadSeigChild(reader, &sample_to_group) &&
         ReadSeigChild(reader, &sample_group_description));
  // Serves as the probe for HasChild and as the target of the read. decode_time is assigned only
  // when the box exists, so a missing box is not mistaken for a time of 0.
  Mp4TrackFragmentDecodeTime tfdt;
  if (reader->HasChild(tfdt)) {
    RCHECK(reader->ReadChild(&tfdt));
    decode_time = tfdt;
  }
  Mp4SampleEncryption senc;
  if (reader->HasChild(senc)) {
    RCHECK(reader->ReadChild(&senc));
    sample_encryption = std::move(senc);
  }
  return true;
}

bool Mp4MovieFragment::Parse(Mp4BoxReader* reader) {
  // Only the fragment header is mandatory; track fragments and protection headers may be absent,
  // but one that is malformed fails the whole fragment.
  return reader->ScanChildren() && reader->ReadChild(&header) &&
         reader->ReadChildren(&tracks, /*required=*/false) &&
         reader->ReadChildren(&pssh, /*required=*/false);
}

}  // namespace media::mp4

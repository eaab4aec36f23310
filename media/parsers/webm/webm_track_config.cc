/*
 * Collects the values of a track's Audio and Video lists, with the nested Colour and Projection
 * lists, and turns them into audio and video stream configs. List parsers push values in through
 * the On... methods, which store them next to a marker for "not seen" and refuse a second value
 * for the same field. InitializeConfig() is called once the values are in; it fills the gaps with
 * defaults, picks codec and profile from the codec id and private data, and leaves the final
 * verdict to the config's IsValid(). Reset() has to run before a client takes the values of
 * another track, or they would count as duplicates.
 */
#include "media/parsers/webm/webm_track_config.h"

#include <cmath>
#include <limits>

#include "base/logging.h"

namespace media {

namespace {

constexpr int32_t kChannels = 0x9F;
constexpr int32_t kSamplingFrequency = 0xB5;
constexpr int32_t kOutputSamplingFrequency = 0x78B5;
// Opus decodes at 48 kHz whatever rate the track declares, so the declared one is not used for it.
constexpr int32_t kOpusSampleRate = 48000;

// Ties an element id to a position in the local array of WebmVideoClient::OnUInt(). The table and
// that array must change together: 0x54BA has index 7, which is display_height_ there.
struct VideoField {
  int32_t id;
  int index;
};
// PixelWidth, PixelHeight, the four crops, DisplayWidth, DisplayHeight, DisplayUnit, AlphaMode,
// StereoMode, in the order of the client's fields.
constexpr VideoField kVideoFields[] = {{0xB0, 0},   {0xBA, 1},   {0x54AA, 2}, {0x54BB, 3},
                                       {0x54CC, 4}, {0x54DD, 5}, {0x54B0, 6}, {0x54BA, 7},
                                       {0x54B2, 8}, {0x53C0, 9}, {0x53B8, 10}};
constexpr int32_t kStereoMode = 0x53B8;
constexpr int64_t kStereoModeCount = 15;

// Clamps the difference instead of letting it wrap: 3000000000 - 0 gives 2147483647.
int32_t SaturatedSub32(int64_t a, int64_t b) {
  const int64_t r = a - b;
  if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

bool IsHdrColorSpace(const VideoColorSpace& space) {
  return space.transfer == ColorTransferId::kPq || space.transfer == ColorTransferId::kHlg;
}

}  // namespace

WebmAudioClient::WebmAudioClient(MediaEventLog* log) : log_(log) {}

// The -1 values mean "not seen". Both the duplicate checks and the defaults in InitializeConfig()
// depend on them.
void WebmAudioClient::Reset() {
  channels_ = -1;
  sampling_frequency_ = -1.0;
  output_sampling_frequency_ = -1.0;
}

bool WebmAudioClient::OnUInt(int32_t id, uint64_t value) {
  if (id != kChannels) return true;  // BitDepth, Emphasis
  if (channels_ != -1 || value == 0 || value > 255) {
    MEDIA_LOG(kError, log_) << "Unexpected Channels value " << value;
    return false;
  }
  channels_ = static_cast<int32_t>(value);
  return true;
}

// Unlike OnUInt(), this fails on an id it does not know. Writing the test as !(value > 0) also
// catches NaN, for which each comparison is false; infinity needs the separate isfinite() check.
bool WebmAudioClient::OnFloat(int32_t id, double value) {
  double* field = id == kSamplingFrequency         ? &sampling_frequency_
                  : id == kOutputSamplingFrequency ? &output_sampling_frequency_
                                                   : nullptr;
  if (!field) return false;
  if (*field != -1.0 || !(value > 0) || !std::isfinite(value)) {
    MEDIA_LOG(kError, log_) << "Unexpected value for " << std::hex << id;
    return false;
  }
  *field = value;
  return true;
}

// Accepts Vorbis and Opus only. A sampling frequency is required even for Opus, while a missing
// channel count becomes 1. For both nanosecond arguments -1 means absent and yields zero.
bool WebmAudioClient::InitializeConfig(const std::string& codec_id,
                                       const std::vector<uint8_t>& codec_private,
                                       int64_t seek_preroll_ns, int64_t codec_delay_ns,
                                       EncryptionScheme scheme, AudioStreamConfig* config) {
  AudioCodec codec = AudioCodec::kUnknown;
  if (codec_id == "A_VORBIS") {
    codec = AudioCodec::kVorbis;
  } else if (codec_id == "A_OPUS") {
    codec = AudioCodec::kOpus;
  } else {
    MEDIA_LOG(kError, log_) << "Unsupported audio codec_id " << codec_id;
    return false;
  }
  if (!(sampling_frequency_ > 0)) return false;
  if (channels_ == -1) channels_ = 1;
  ChannelLayout layout = ChannelLayout::kDiscrete;
  // Counts above 8 skip the layout guess and stay kDiscrete. That layout does not tell how many
  // channels there are, so the count is passed on separately after Set().
  if (channels_ <= 8) {
    layout = GuessChannelLayout(channels_);
    if (layout == ChannelLayout::kUnsupported) {
      MEDIA_LOG(kError, log_) << "Unsupported channel count " << channels_;
      return false;
    }
  }
  SampleFormat format = SampleFormat::kPlanarF32;
  int32_t sample_rate = kOpusSampleRate;
  if (codec == AudioCodec::kVorbis) {
    const double rate = output_sampling_frequency_ > 0 ? output_sampling_frequency_
                                                       : sampling_frequency_;
    // Converting a double beyond the int32_t range is undefined, hence the clamp; a fractional
    // rate is truncated.
    sample_rate = rate >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                              : static_cast<int32_t>(rate);
  } else {
    format = SampleFormat::kF32;
  }
  int32_t delay_frames = 0;
  if (codec_delay_ns != -1) {
    // Adding half of 1e9 before the division rounds to the nearest frame: 6520000 ns at 48000 Hz
    // is 312.96 frames and becomes 313. Working in double keeps a large delay from overflowing the
    // product.
    const double frames = (static_cast<double>(codec_delay_ns) * sample_rate + 500000000.0) / 1e9;
    delay_frames = frames >= std::numeric_limits<int32_t>::max()
                       ? std::numeric_limits<int32_t>::max()
                       : static_cast<int32_t>(frames);
  }
  const MediaTime preroll =
      MediaTime::Microseconds(seek_preroll_ns == -1 ? 0 : seek_preroll_ns / 1000);
  config->Set(codec, format, layout, sample_rate, codec_private, scheme, preroll, delay_frames);
  if (layout == ChannelLayout::kDiscrete) config->set_channels_for_discrete(channels_);
  return config->IsValid();
}

WebmColourParser::WebmColourParser() { Reset(); }

// The light and chromaticity floats use NaN as their "not seen" marker, the integers -1. OnFloat()
// and GetRecord() test for it with isnan(), because NaN never compares equal to anything, itself
// included.
void WebmColourParser::Reset() {
  for (int64_t& value : values_) value = -1;
  mastering_parsed_ = false;
  for (double& value : mastering_) value = std::nan("");
}

WebmParserClient* WebmColourParser::OnListStart(int32_t id) {
  if (id != webm::kMasteringMetadata) return nullptr;
  mastering_parsed_ = false;
  // The nested list has no client of its own: its floats arrive in this object's OnFloat().
  return this;
}

bool WebmColourParser::OnListEnd(int32_t id) {
  if (id != webm::kMasteringMetadata) return false;
  mastering_parsed_ = true;
  return true;
}

bool WebmColourParser::OnUInt(int32_t id, uint64_t value) {
  // MatrixCoefficients 0x55B1 to MaxFALL 0x55BD, in the order of the fields.
  if (id < 0x55B1 || id > 0x55BD) return false;
  // The id offset is the index, so 0x55B1 goes to slot 0 and 0x55BD to slot 12. The Field
  // enumerators must keep the order of the ids.
  int64_t& field = values_[id - 0x55B1];
  if (field != -1) return false;
  field = static_cast<int64_t>(value);
  return true;
}

bool WebmColourParser::OnFloat(int32_t id, double value) {
  // PrimaryRChromaticityX 0x55D1 to LuminanceMin 0x55DA.
  if (id < 0x55D1 || id > 0x55DA) return false;
  double& field = mastering_[id - 0x55D1];
  if (!std::isnan(field)) return false;
  field = value;
  return true;
}

// Builds the record from whatever was seen. Absent primaries, transfer and matrix codes are passed
// as 2 and larger ones are cut to 255; a range outside 0 to 3 becomes 0. The bit depth keeps the
// record's own default when absent.
WebmColourRecord WebmColourParser::GetRecord() const {
  WebmColourRecord record;
  const auto value_or = [this](Field field, int64_t fallback) {
    return values_[field] == -1 ? fallback : values_[field];
  };
  if (values_[kBitsPerChannel] != -1)
    record.bits_per_channel = static_cast<int32_t>(std::min<int64_t>(values_[kBitsPerChannel], 64));
  const int64_t range = value_or(kRange, 0);
  record.color = MakeColorDescriptionFromCodes(
      static_cast<int32_t>(std::min<int64_t>(value_or(kPrimaries, 2), 255)),
      static_cast<int32_t>(std::min<int64_t>(value_or(kTransfer, 2), 255)),
      static_cast<int32_t>(std::min<int64_t>(value_or(kMatrix, 2), 255)),
      static_cast<uint8_t>(range >= 0 && range <= 3 ? range : 0));
  HdrMetadata hdr;
  bool any = false;
  // One of the two values is enough: a MaxCLL of 1000 alone gives the pair 1000 and 0.
  if (values_[kMaxCll] != -1 || values_[kMaxFall] != -1) {
    hdr.content_light_level = HdrContentLightLevel{
        static_cast<uint32_t>(std::min<int64_t>(value_or(kMaxCll, 0), UINT32_MAX)),
        static_cast<uint32_t>(std::min<int64_t>(value_or(kMaxFall, 0), UINT32_MAX))};
    any = true;
  }
  // Needs the end of the MasteringMetadata list, not merely some of its values. Floats missing
  // from a finished list become 0.
  if (mastering_parsed_) {
    const auto f = [this](int i) {
      return std::isnan(mastering_[i]) ? 0.0f : static_cast<float>(mastering_[i]);
    };
    hdr.mastering_display = HdrMasteringDisplay{
        {f(0), f(1)}, {f(2), f(3)}, {f(4), f(5)}, {f(6), f(7)}, f(8), f(9)};
    any = true;
  }
  if (any) record.hdr_metadata = hdr;
  return record;
}

// -1000 stands for "not seen", since 0 is an ordinary angle.
void WebmVideoClient::ProjectionClient::Reset() {
  type = -1;
  yaw = pitch = roll = -1000.0;
}

bool WebmVideoClient::ProjectionClient::OnUInt(int32_t id, uint64_t value) {
  if (id != 0x7671 || type != -1) return false;
  type = static_cast<int64_t>(value);
  return true;
}

bool WebmVideoClient::ProjectionClient::OnFloat(int32_t id, double value) {
  double* field = id == 0x7673 ? &yaw : id == 0x7674 ? &pitch : id == 0x7675 ? &roll : nullptr;
  if (!field || *field != -1000.0) return false;
  *field = value;
  return true;
}

WebmVideoClient::WebmVideoClient(MediaEventLog* log) : log_(log) { Reset(); }

void WebmVideoClient::Reset() {
  pixel_width_ = pixel_height_ = crop_bottom_ = crop_top_ = crop_left_ = crop_right_ =
      display_width_ = display_height_ = display_unit_ = alpha_mode_ = stereo_mode_ = -1;
  colour_parsed_ = false;
  colour_parser_.Reset();
  projection_parsed_ = false;
  projection_.Reset();
}

// Clearing the child first means a repeated Colour or Projection list replaces the earlier one
// instead of failing on duplicates. The parsed flag is set again only in OnListEnd(), so an
// unfinished Colour list never reaches the config.
WebmParserClient* WebmVideoClient::OnListStart(int32_t id) {
  if (id == webm::kColour) {
    colour_parser_.Reset();
    colour_parsed_ = false;
    return &colour_parser_;
  }
  if (id == webm::kProjection) {
    projection_.Reset();
    projection_parsed_ = false;
    return &projection_;
  }
  return nullptr;
}

bool WebmVideoClient::OnListEnd(int32_t id) {
  if (id == webm::kColour) {
    colour_parsed_ = true;
    return true;
  }
  if (id == webm::kProjection) {
    projection_parsed_ = true;
    return true;
  }
  return false;
}

bool WebmVideoClient::OnUInt(int32_t id, uint64_t value) {
  int64_t* const fields[] = {&pixel_width_,  &pixel_height_,   &crop_bottom_,  &crop_top_,
                             &crop_left_,    &crop_right_,     &display_width_, &display_height_,
                             &display_unit_, &alpha_mode_,     &stereo_mode_};
  for (const VideoField& field : kVideoFields) {
    if (field.id != id) continue;
    int64_t* stored = fields[field.index];
    if (*stored != -1) {
      MEDIA_LOG(kError, log_) << std::hex << "Multiple values for id " << id
                              << " specified (" << *stored << " and " << value << ")";
      return false;
    }
    if (id == kStereoMode && static_cast<int64_t>(value) >= kStereoModeCount) {
      MEDIA_LOG(kError, log_) << std::hex << "Unexpected value for StereoMode: 0x" << value;
      return false;
    }
    *stored = static_cast<int64_t>(value);
    return true;
  }
  return true;  // FlagInterlaced, FieldOrder, AspectRatioType and the like
}

// The base client rejects floats, so without this override a Video list carrying one would be
// refused.
bool WebmVideoClient::OnFloat(int32_t id, double value) {
  return true;  // GammaValue, FrameRate
}

// Needs at least four bytes, the first being 0x81. The top three bits of the second byte select
// the profile: 0x28 >> 5 is 1, which gives kAv1High. The caller falls back to kAv1Main when
// nothing is returned.
std::optional<VideoCodecProfile> ReadAv1RecordProfile(const std::vector<uint8_t>& record) {
  // marker (1) and version (7) = 0x81, then seq_profile (3) and seq_level_idx_0 (5), then two
  // more fixed bytes.
  if (record.size() < 4 || record[0] != 0x81) return std::nullopt;
  switch (record[1] >> 5) {
    case 0:
      return VideoCodecProfile::kAv1Main;
    case 1:
      return VideoCodecProfile::kAv1High;
    case 2:
      return VideoCodecProfile::kAv1Pro;
    default:
      return std::nullopt;
  }
}

// Without a finished Colour list the track counts as 8-bit BT.709 with no HDR metadata. Codec ids
// other than VP8, VP9 and AV1 fail.
bool WebmVideoClient::InitializeConfig(const std::string& codec_id,
                                       const std::vector<uint8_t>& codec_private,
                                       EncryptionScheme scheme, VideoStreamConfig* config) {
  VideoColorDescription color = MakeBt709ColorDescription();
  std::optional<HdrMetadata> hdr;
  bool eight_bit = true;
  if (colour_parsed_) {
    const WebmColourRecord record = colour_parser_.GetRecord();
    color = record.color;
    hdr = record.hdr_metadata;
    eight_bit = record.bits_per_channel < 9;
  }
  VideoCodec codec = VideoCodec::kUnknown;
  VideoCodecProfile profile = VideoCodecProfile::kUnknown;
  if (codec_id == "V_VP8") {
    codec = VideoCodec::kVp8;
    profile = VideoCodecProfile::kVp8Any;
  } else if (codec_id == "V_VP9") {
    codec = VideoCodec::kVp9;
    // A first guess from the colour data: a PQ or HLG transfer, HDR metadata or more than 8 bits
    // each lead to profile 2.
    if (IsHdrColorSpace(ColorDescriptionToColorSpace(color))) {
      profile = VideoCodecProfile::kVp9Profile2;
    } else {
      profile = eight_bit && !hdr ? VideoCodecProfile::kVp9Profile0
                                  : VideoCodecProfile::kVp9Profile2;
    }
    // A profile stated in the private data overrides the guess. The bytes 1, 1, 2 add 2 to
    // kVp9Profile0, which relies on the four VP9 enumerators being consecutive.
    if (codec_private.size() >= 3 && codec_private[0] == 1 && codec_private[1] == 1 &&
        codec_private[2] <= 3) {
      profile = static_cast<VideoCodecProfile>(
          static_cast<int32_t>(VideoCodecProfile::kVp9Profile0) + codec_private[2]);
    }
  } else if (codec_id == "V_AV1") {
    codec = VideoCodec::kAv1;
    profile = VideoCodecProfile::kAv1Main;
    if (!codec_private.empty()) {
      profile = ReadAv1RecordProfile(codec_private).value_or(VideoCodecProfile::kAv1Main);
    }
  } else {
    MEDIA_LOG(kError, log_) << "Unsupported video codec_id " << codec_id;
    return false;
  }
  // Both dimensions are mandatory; a missing one is still -1 and fails here too.
  if (pixel_width_ <= 0 || pixel_height_ <= 0) return false;
  const int64_t crop_bottom = crop_bottom_ == -1 ? 0 : crop_bottom_;
  const int64_t crop_top = crop_top_ == -1 ? 0 : crop_top_;
  const int64_t crop_left = crop_left_ == -1 ? 0 : crop_left_;
  const int64_t crop_right = crop_right_ == -1 ? 0 : crop_right_;
  const int64_t unit = display_unit_ == -1 ? 0 : display_unit_;

  MediaRect visible;
  visible.x = static_cast<int32_t>(std::min<int64_t>(crop_left, std::numeric_limits<int32_t>::max()));
  visible.y = static_cast<int32_t>(std::min<int64_t>(crop_top, std::numeric_limits<int32_t>::max()));
  // The coded size stays uncropped and only the visible rectangle shrinks: 1920x1088 with a bottom
  // crop of 8 shows 1920x1080. Crops larger than the picture leave a size of 0, not a negative
  // one.
  visible.width = SaturatedSub32(pixel_width_, crop_left + crop_right);
  visible.height = SaturatedSub32(pixel_height_, crop_top + crop_bottom);
  if (visible.width <= 0) visible.width = 0;
  if (visible.height <= 0) visible.height = 0;
  const MediaSize coded{
      static_cast<int32_t>(std::min<int64_t>(pixel_width_, std::numeric_limits<int32_t>::max())),
      static_cast<int32_t>(std::min<int64_t>(pixel_height_, std::numeric_limits<int32_t>::max()))};

  int64_t display_width = display_width_, display_height = display_height_;
  // Each axis falls back by itself to the visible size: a display width of 1440 alone on a
  // 1920x1080 picture gives 1440x1080. Unit 4 is accepted for AV1 only.
  if (unit == 0 || (codec == VideoCodec::kAv1 && unit == 4)) {
    if (display_width <= 0) display_width = visible.width;
    if (display_height <= 0) display_height = visible.height;
  } else if (unit == 3) {
    // With this unit there is no fallback, and the two numbers become the natural size as they
    // are: 16 and 9 give 16x9.
    if (display_width <= 0 || display_height <= 0) return false;
  } else {
    MEDIA_LOG(kError, log_) << "Unsupported display unit type " << unit;
    return false;
  }
  const MediaSize natural{
      static_cast<int32_t>(std::clamp<int64_t>(display_width, 0, std::numeric_limits<int32_t>::max())),
      static_cast<int32_t>(std::clamp<int64_t>(display_height, 0, std::numeric_limits<int32_t>::max()))};
  config->Set(codec, profile, alpha_mode_ == 1 ? AlphaMode::kHasAlpha : AlphaMode::kIsOpaque,
              color, VideoTransformation(), coded, visible, natural, codec_private, scheme);
  config->set_hdr_metadata(hdr);
  return config->IsValid();
}

}  // namespace media

/*
 * Turns audio and video stream configurations into media-log property changes. A Describe function
 * creates the record and stores a list under the property's name; the list is built by passing
 * each configuration through its dictionary function and then EntriesToValue. Colour and HDR
 * details take the same route and end up as dictionaries nested in the video one. The helpers at
 * the top produce the text of sizes, colour codes and numbers. Nothing is kept between calls, so
 * the result depends on the arguments alone.
 */
#include "media/playback/config_log_values.h"

#include <cstdio>

namespace media {

namespace {

std::string SizeText(MediaSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A rectangle at x 0, y 8 of 1920 by 1080 reads "0,8 1920x1080": the comma joins the position and
// the space sets off the size.
std::string RectText(const MediaRect& rect) {
  return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + SizeText(rect.size());
}

// Names of the ISO/IEC 23091-2 code points, by code.
std::string PrimariesName(uint8_t code) {
  // Codes without a case, such as 3 or 13 to 21, give the same text as 0, so the log does not tell
  // an unassigned code from a zero one.
  switch (code) {
    case 0: return "INVALID";
    case 1: return "BT709";
    case 2: return "UNSPECIFIED";
    case 4: return "BT470M";
    case 5: return "BT470BG";
    case 6: return "SMPTE170M";
    case 7: return "SMPTE240M";
    case 8: return "FILM";
    case 9: return "BT2020";
    case 10: return "SMPTEST428_1";
    case 11: return "SMPTEST431_2";
    case 12: return "SMPTEST432_1";
    case 22: return "EBU_3213_E";
    default: return "INVALID";
  }
}

std::string TransferName(uint8_t code) {
  // The numbering is separate from that of the primaries: 8 is LINEAR here and FILM there, so a
  // code must go to the function of its own field.
  switch (code) {
    case 0: return "INVALID";
    case 1: return "BT709";
    case 2: return "UNSPECIFIED";
    case 4: return "GAMMA22";
    case 5: return "GAMMA28";
    case 6: return "SMPTE170M";
    case 7: return "SMPTE240M";
    case 8: return "LINEAR";
    case 9: return "LOG";
    case 10: return "LOG_SQRT";
    case 11: return "IEC61966_2_4";
    case 12: return "BT1361_ECG";
    case 13: return "IEC61966_2_1";
    case 14: return "BT2020_10";
    case 15: return "BT2020_12";
    case 16: return "SMPTEST2084";
    case 17: return "SMPTEST428_1";
    case 18: return "ARIB_STD_B67";
    default: return "INVALID";
  }
}

std::string MatrixName(uint8_t code) {
  // The position in the array is the code, so an entry inserted or removed in the middle would
  // rename those after it. Unlike in the other tables, 0 is a real value here (RGB) and 3 has a
  // name.
  static const char* const kNames[] = {"RGB",       "BT709",     "UNSPECIFIED", "RESERVED",
                                       "FCC",       "BT470BG",   "SMPTE170M",   "SMPTE240M",
                                       "YCOCG",     "BT2020_NCL", "BT2020_CL",  "YDZDX"};
  // The twelve names cover codes 0 to 11; 12 and above are caught before the array is indexed.
  return code < std::size(kNames) ? kNames[code] : "INVALID";
}

std::string RangeName(uint8_t code) {
  switch (code) {
    case 1: return "LIMITED";
    case 2: return "FULL";
    case 3: return "DERIVED";
    default: return "INVALID";
  }
}

// Takes exactly two or eight values, because a list cannot be forwarded to a variadic call and
// both counts are written out. Any count but two is read as eight, and the format needs as many
// floating-point conversions as there are values.
std::string FormatNumbers(const char* format, std::initializer_list<double> values) {
  char text[256];
  const std::vector<double> v(values);
  if (v.size() == 2) {
    snprintf(text, sizeof(text), format, v[0], v[1]);
  } else {
    snprintf(text, sizeof(text), format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  }
  return text;
}

}  // namespace

std::string EncryptionSchemeToText(EncryptionScheme scheme) { return EncryptionSchemeName(scheme); }

std::string TransformationToText(const VideoTransformation& transformation) {
  std::string text(RotationText(transformation.rotation));
  // The suffix brings its own comma and space, so an unmirrored transformation is the rotation
  // text alone.
  if (transformation.mirrored) text += kMirroredSuffix;
  return text;
}

OrderedEntries AudioConfigToDictionary(const AudioStreamConfig& config) {
  // Counts and flags stay typed values while names become text. The seek preroll is text with its
  // unit, so 80 ms reads "80000us". Of the extra data only its presence is logged, not its bytes.
  return {
      {"codec", std::string(AudioCodecName(config.codec()))},
      {"profile", std::string(AudioCodecProfileName(config.profile()))},
      {"bytes per channel", config.bytes_per_channel()},
      {"channel layout", std::string(ChannelLayoutName(config.channel_layout()))},
      {"channels", config.channels()},
      {"samples per second", config.sample_rate()},
      {"sample format", std::string(SampleFormatName(config.sample_format()))},
      {"bytes per frame", config.bytes_per_frame()},
      {"codec delay", config.codec_delay()},
      {"has extra data", !config.extra_data().empty()},
      {"encryption scheme", EncryptionSchemeToText(config.encryption_scheme())},
      {"discard decoder delay", config.should_discard_decoder_delay()},
      {"seek preroll",
       std::to_string(config.seek_preroll().InMicroseconds()) + kMicrosecondSuffix},
  };
}

OrderedEntries ColorDescriptionToDictionary(const VideoColorDescription& description) {
  return {
      {"primaries", PrimariesName(description.primaries)},
      {"transfer", TransferName(description.transfer)},
      {"matrix", MatrixName(description.matrix)},
      {"range", RangeName(description.range)},
  };
}

OrderedEntries HdrMetadataToDictionary(const std::optional<HdrMetadata>& metadata) {
  HdrMasteringDisplay display;
  // Without mastering data the default-constructed display is formatted, so both keys are present
  // either way. Two decimals are kept for luminance: 0.05 and 1000 give "0.05 - 1000.00 cd/m^2",
  // and a minimum of 0.001 shows as 0.00.
  if (metadata && metadata->mastering_display) display = *metadata->mastering_display;
  return {
      {"luminance range", FormatNumbers("%.2f - %.2f cd/m^2",
                                        {display.luminance_min, display.luminance_max})},
      {"primaries",
       FormatNumbers("[r:%.4f,%.4f, g:%.4f,%.4f, b:%.4f,%.4f, wp:%.4f,%.4f]",
                     {display.red.x, display.red.y, display.green.x, display.green.y,
                      display.blue.x, display.blue.y, display.white.x, display.white.y})},
  };
}

OrderedEntries VideoConfigToDictionary(const VideoStreamConfig& config) {
  OrderedEntries entries = {
      {"codec", std::string(VideoCodecName(config.codec()))},
      {"profile", std::string(VideoCodecProfileName(config.profile()))},
      {"alpha mode", config.alpha_mode() != AlphaMode::kHasAlpha ? kOpaqueText : kAlphaText},
      {"coded size", SizeText(config.coded_size())},
      {"visible rect", RectText(config.visible_rect())},
      {"natural size", SizeText(config.natural_size())},
      {"has extra data", !config.extra_data().empty()},
      {"encryption scheme", EncryptionSchemeToText(config.encryption_scheme())},
      {"orientation", TransformationToText(config.transformation())},
      {"color space", EntriesToValue(ColorDescriptionToDictionary(config.color()))},
  };
  // The key is present in both cases but its value changes type: a dictionary when there is
  // metadata, even without a mastering display, and plain text otherwise.
  if (config.hdr_metadata())
    entries.emplace_back("hdr metadata", EntriesToValue(HdrMetadataToDictionary(config.hdr_metadata())));
  else
    entries.emplace_back("hdr metadata", kNoHdrMetadataText);
  return entries;
}

MediaValue EntriesToValue(const OrderedEntries& entries) {
  MediaValue::Dict dict;
  // A key that occurs twice keeps its later value.
  for (const auto& [key, value] : entries) dict[key] = value;
  return dict;
}

// Keeps the order of the configurations; no configurations give an empty list, not an absent
// value.
MediaValue AudioConfigListToValue(const std::vector<AudioStreamConfig>& configs) {
  MediaValue::List list;
  for (const auto& config : configs) list.push_back(EntriesToValue(AudioConfigToDictionary(config)));
  return list;
}

MediaValue VideoConfigListToValue(const std::vector<VideoStreamConfig>& configs) {
  MediaValue::List list;
  for (const auto& config : configs) list.push_back(EntriesToValue(VideoConfigToDictionary(config)));
  return list;
}

// `out` must not be null. A record it already holds is replaced, and the new one has to exist
// before its parameters are written.
void DescribeAudioConfigsProperty(std::unique_ptr<MediaEventRecord>* out,
                                  const std::vector<AudioStreamConfig>& configs) {
  *out = CreateMediaEventRecord(MediaEventKind::kPropertyChange);
  (*out)->params[std::string(MediaLogPropertyName(MediaLogProperty::kAudioTracks))] =
      AudioConfigListToValue(configs);
}

void DescribeVideoConfigsProperty(std::unique_ptr<MediaEventRecord>* out,
                                  const std::vector<VideoStreamConfig>& configs) {
  *out = CreateMediaEventRecord(MediaEventKind::kPropertyChange);
  (*out)->params[std::string(MediaLogPropertyName(MediaLogProperty::kVideoTracks))] =
      VideoConfigListToValue(configs);
}

}  // namespace media

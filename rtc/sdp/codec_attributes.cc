/*
 * Reads the rtpmap, fmtp, rtcp-fb and packetization lines of a media section into its codec list.
 * Each line is matched to a codec by payload type, and a codec is created when none has that
 * number yet, so the lines may come in any order. Updates fetch a copy of the codec, change it and
 * store it back. Feedback for all codecs waits in an entry with payload type -1 until the
 * finishing step spreads it over the list and sorts the codecs. That step has to follow the last
 * line of the section.
 */
#include "rtc/sdp/codec_attributes.h"

#include <algorithm>
#include <cctype>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"

namespace rtc {

// The index is the payload type, so the order must not change and the blank entries at 1 and 2
// have to stay as placeholders. Index 8 gives PCMA and index 18, the last, gives G729. G722 is
// listed with 8000, its RTP clock rate, although it samples at 16000.
const std::array<StaticPayloadType, 19> kStaticPayloadTypes = {{
    {"PCMU", 8000, 1}, {"", 0, 0}, {"", 0, 0}, {"GSM", 8000, 1},   {"G723", 8000, 1},  {"DVI4", 8000, 1},
    {"DVI4", 16000, 1}, {"LPC", 8000, 1}, {"PCMA", 8000, 1}, {"G722", 8000, 1}, {"L16", 44100, 2},
    {"L16", 44100, 1}, {"QCELP", 8000, 1}, {"CN", 8000, 1}, {"MPA", 90000, 1}, {"G728", 8000, 1},
    {"DVI4", 11025, 1}, {"DVI4", 22050, 1}, {"G729", 8000, 1},
}};

namespace {

constexpr std::string_view kRtpmapIgnoredText = "Ignoring rtpmap line: its payload type is absent from the m= line: ";
constexpr std::string_view kRtpmapEncodingText =
    "Failed to parse the rtpmap encoding: expected name/clock[/channels] in";
constexpr std::string_view kCodecConflictPrefix = "The codec ";
constexpr std::string_view kCodecConflictStatic = "of a static number ";
constexpr std::string_view kCodecConflictText = "does not match the codec named earlier for this number: ";
constexpr std::string_view kTooManyChannelsText = "An audio codec has over 24 channel";
constexpr std::string_view kFmtpRepeatedText = "A repeated fmtp parameter replaces the earlier value: ";
// Compile-time check that the message texts keep their lengths.
static_assert(kRtpmapIgnoredText.size() == 67 && kRtpmapEncodingText.size() == 70);
static_assert(kCodecConflictPrefix.size() == 10 && kCodecConflictStatic.size() == 19);
static_assert(kCodecConflictText.size() == 56 && kTooManyChannelsText.size() == 34);

constexpr uint32_t kMaxAudioChannels = 24;
// Affects just the wording of the conflict error; it reaches beyond the table above, which ends at
// 18.
constexpr int32_t kLastStaticPayloadType = 34;

// Video codecs start with a clock rate of 90000, which matters because UpdateVideoCodecName() sets
// no rate.
SectionCodec NewCodec(bool is_video, int32_t payload_type) {
  SectionCodec codec;
  codec.payload_type = payload_type;
  if (is_video) codec.clock_rate = 90000;
  return codec;
}

// The result is a view into the same text, so it must not outlive it. The casts are needed because
// std::isspace is undefined for negative character values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(base::AbslView(a), base::AbslView(b));
}

// The payload type of a handler's first field, which must be a valid RTP payload type.
bool ReadPayloadType(std::string_view line, std::string_view text, int32_t* payload_type, SdpErrorReport* error) {
  int32_t value = 0;
  if (!GetValueFromString(line, text, &value, error)) return false;
  if (!IsValidRtpPayloadType(value)) return ParseFailedInvalidValue(line, text, error);
  *payload_type = value;
  return true;
}

// Detects a payload type being given a second, different codec. Names are compared without regard
// to case: after 96 is named VP8, "vp8" passes and "VP9" fails. The clock rate is compared just
// when the caller passes one.
bool CheckNoConflict(std::string_view line, const MediaSectionDescription& description, int32_t payload_type,
                     std::string_view name, std::optional<int32_t> clock_rate, SdpErrorReport* error) {
  for (const SectionCodec& codec : description.codecs) {
    // An empty name means that an fmtp or feedback line created the codec before its rtpmap line,
    // so there is nothing to conflict with yet.
    if (codec.payload_type != payload_type || codec.name.empty()) continue;
    if (!EqualsIgnoringCase(codec.name, name) || (clock_rate && codec.clock_rate != *clock_rate)) {
      std::string text(kCodecConflictPrefix);
      if (payload_type <= kLastStaticPayloadType) text += kCodecConflictStatic;
      absl::StrAppend(&text, base::AbslView(kCodecConflictText), payload_type);
      return ParseFailed(line, std::move(text), error);
    }
  }
  return true;
}

}  // namespace

bool HasCodec(const std::vector<SectionCodec>& codecs, int32_t payload_type) {
  return std::any_of(codecs.begin(), codecs.end(), [&](const SectionCodec& c) { return c.payload_type == payload_type; });
}

// Replaces in place, so an updated codec keeps its position, and the list keeps one entry per
// payload type when codecs are added through here.
void AddOrReplaceCodec(std::vector<SectionCodec>& codecs, SectionCodec codec) {
  for (SectionCodec& existing : codecs) {
    if (existing.payload_type == codec.payload_type) {
      existing = std::move(codec);
      return;
    }
  }
  codecs.push_back(std::move(codec));
}

// Merges the parameters into the codec: a name already present takes the new value and the others
// stay. If no codec has this number, a nameless one is stored for a later rtpmap line to complete.
void UpdateCodecParameters(MediaSectionDescription& description, bool is_video, int32_t payload_type,
                           const std::map<std::string, std::string>& params) {
  SectionCodec codec = GetCodecForPayloadType(is_video, description.codecs, payload_type);
  for (const auto& [name, value] : params) codec.params[name] = value;
  AddOrReplaceCodec(description.codecs, std::move(codec));
}

// With payload type -1 this collects feedback meant for all codecs. Repeated calls find the same
// entry, so there is a single one to take out later.
void AddCodecFeedback(MediaSectionDescription& description, bool is_video, int32_t payload_type,
                      const FeedbackParam& feedback) {
  SectionCodec codec = GetCodecForPayloadType(is_video, description.codecs, payload_type);
  codec.feedback_params.push_back(feedback);
  AddOrReplaceCodec(description.codecs, std::move(codec));
}

void CreateStaticPayloadCodecs(const std::vector<int32_t>& payload_types, MediaSectionDescription& audio) {
  for (int32_t payload_type : payload_types) {
    // The bounds test protects the table index below; dynamic numbers such as 96 are skipped.
    if (payload_type < 0 || payload_type >= static_cast<int32_t>(kStaticPayloadTypes.size())) continue;
    // A codec already in the list wins over the table's defaults, and a number that occurs twice
    // in `payload_types` adds one codec.
    if (HasCodec(audio.codecs, payload_type)) continue;
    const StaticPayloadType& entry = kStaticPayloadTypes[payload_type];
    if (entry.name.empty()) continue;  // reserved numbers name no codec
    SectionCodec codec;
    codec.payload_type = payload_type;
    codec.name = std::string(entry.name);
    codec.clock_rate = entry.clock_rate;
    codec.channels = entry.channels;
    audio.codecs.push_back(std::move(codec));
  }
}

// Returns a copy, so changes take effect after AddOrReplaceCodec() has stored it back. A payload
// type that is not found gives a new codec that is not yet in the list.
SectionCodec GetCodecForPayloadType(bool is_video, const std::vector<SectionCodec>& codecs, int32_t payload_type) {
  for (const SectionCodec& codec : codecs) {
    if (codec.payload_type == payload_type) return codec;
  }
  return NewCodec(is_video, payload_type);
}

void SetCodecPacketization(MediaSectionDescription& description, int32_t payload_type, std::string_view word) {
  // Any other word is ignored without an error, and no codec is created for it.
  if (word != kRawPacketization) return;
  SectionCodec codec = GetCodecForPayloadType(true, description.codecs, payload_type);
  codec.packetization = std::string(word);
  AddOrReplaceCodec(description.codecs, std::move(codec));
}

std::optional<SectionCodec> TakeCodecWithoutPayloadType(std::vector<SectionCodec>& codecs) {
  for (auto it = codecs.begin(); it != codecs.end(); ++it) {
    // -1 is the number ParseRtcpFbAttribute() uses for "*"; valid payload types are not negative.
    if (it->payload_type == -1) {
      // Moved out before the erase, which destroys the element and invalidates `it`; returning
      // right away avoids using it again.
      SectionCodec codec = std::move(*it);
      codecs.erase(it);
      return codec;
    }
  }
  return std::nullopt;
}

// Reaches the codecs present at the time of the call; one added later does not get the parameter.
// An empty value changes nothing.
void SetParameterOnAllCodecs(std::string_view name, std::string_view value, MediaSectionDescription& description) {
  if (value.empty()) return;
  std::vector<SectionCodec> codecs = description.codecs;
  for (SectionCodec& codec : codecs) codec.params[std::string(name)] = std::string(value);
  description.codecs = std::move(codecs);
}

// Overwrites the name, rate and channels but keeps parameters and feedback that earlier lines
// stored for this number.
void UpdateAudioCodec(int32_t payload_type, std::string_view name, int32_t clock_rate, uint32_t channels,
                      MediaSectionDescription& description) {
  SectionCodec codec = GetCodecForPayloadType(false, description.codecs, payload_type);
  codec.name = std::string(name);
  codec.clock_rate = clock_rate;
  codec.channels = channels;
  AddOrReplaceCodec(description.codecs, std::move(codec));
}

// Leaves the clock rate as it is, so a codec created here keeps the 90000 it starts with.
void UpdateVideoCodecName(int32_t payload_type, std::string_view name, MediaSectionDescription& description) {
  SectionCodec codec = GetCodecForPayloadType(true, description.codecs, payload_type);
  codec.name = std::string(name);
  AddOrReplaceCodec(description.codecs, std::move(codec));
}

// For "a=rtpmap:111 opus/48000/2" the fields are "rtpmap:111" and "opus/48000/2", the payload type
// is 111, and the encoding splits into name, clock rate and channel count. The number must also
// appear in `payload_types` for the line to take effect.
bool ParseRtpmapAttribute(std::string_view line, MediaType media_type, const std::vector<int32_t>& payload_types,
                          MediaSectionDescription& description, SdpErrorReport* error) {
  // Skips the two-character "a=" prefix. The minimum keeps substr() from throwing on a line
  // shorter than that.
  std::vector<std::string_view> fields = base::SplitStringView(line.substr(std::min<size_t>(2, line.size())), ' ');
  if (fields.size() < 2) return ParseFailedExpectMinFieldNum(line, 2, error);
  std::string value;
  if (!GetAttributeValue(fields[0], kAttributeRtpmap, &value, error)) return false;
  int32_t payload_type = 0;
  if (!GetValueFromString(line, value, &payload_type, error)) return false;
  if (!IsValidRtpPayloadType(payload_type)) return false;
  if (std::find(payload_types.begin(), payload_types.end(), payload_type) == payload_types.end()) {
    LOG(WARNING) << kRtpmapIgnoredText << SdpLineForLog(line);
    // Returns true so that a stray line is dropped with a warning and the rest of the description
    // is still read.
    return true;
  }
  std::vector<std::string_view> encoding = base::SplitStringView(fields[1], '/');
  if (encoding.size() < 2 || encoding.size() > 3) return ParseFailed(line, std::string(kRtpmapEncodingText), error);
  std::string_view name = encoding[0];
  int32_t clock_rate = 0;
  if (!GetValueFromString(line, encoding[1], &clock_rate, error)) return false;
  if (media_type == MediaType::kVideo) {
    if (!CheckNoConflict(line, description, payload_type, name, clock_rate, error)) return false;
    UpdateVideoCodecName(payload_type, name, description);
    return true;
  }
  if (media_type == MediaType::kAudio) {
    // The channel count is optional, and "PCMU/8000" means one channel.
    uint32_t channels = 1;
    if (encoding.size() == 3) {
      if (!GetValueFromString(line, encoding[2], &channels, error)) return false;
      if (channels > kMaxAudioChannels) return ParseFailed(line, std::string(kTooManyChannelsText), error);
    }
    // No clock rate is passed for audio, so a repeated line with the same name and another rate is
    // accepted and its rate replaces the earlier one.
    if (!CheckNoConflict(line, description, payload_type, name, std::nullopt, error)) return false;
    UpdateAudioCodec(payload_type, name, clock_rate, channels, description);
  }
  // For section kinds other than audio and video the line has been checked but nothing is stored.
  return true;
}

bool ParseFmtpParameters(std::string_view line, int32_t* payload_type, std::map<std::string, std::string>* params,
                         SdpErrorReport* error) {
  std::vector<std::string_view> parts = base::SplitStringView(line.substr(std::min<size_t>(2, line.size())), ' ', 2);
  if (parts.size() < 2) return ParseFailedExpectMinFieldNum(line, 2, error);
  std::string value;
  if (!GetAttributeValue(parts[0], kAttributeFmtp, &value, error)) return false;
  if (!ReadPayloadType(line, value, payload_type, error)) return false;
  for (std::string_view piece : base::SplitStringView(parts[1], ';')) {
    // Spaces around a piece are dropped, and the empty piece after a trailing ';' is skipped.
    piece = Trim(piece);
    if (piece.empty()) continue;
    size_t equals = piece.find('=');
    // Splits at the first '=', so values may contain more of them: "a=b=c" gives name "a" and
    // value "b=c". A piece without '=' is kept whole under an empty name, as "0-15" in a
    // telephone-event line is.
    std::string name = equals == std::string_view::npos ? std::string() : std::string(piece.substr(0, equals));
    std::string parameter = std::string(equals == std::string_view::npos ? piece : piece.substr(equals + 1));
    if (params->count(name)) LOG(WARNING) << kFmtpRepeatedText << name << " in " << SdpLineForLog(line);
    (*params)[name] = std::move(parameter);
  }
  return true;
}

// Parameters go into a local map first, so a line that fails to parse leaves the description
// unchanged. Sections that are neither audio nor video accept the line unread.
bool ParseFmtpAttribute(std::string_view line, MediaType media_type, MediaSectionDescription& description,
                        SdpErrorReport* error) {
  if (media_type != MediaType::kAudio && media_type != MediaType::kVideo) return true;
  int32_t payload_type = 0;
  std::map<std::string, std::string> params;
  if (!ParseFmtpParameters(line, &payload_type, &params, error)) return false;
  UpdateCodecParameters(description, media_type == MediaType::kVideo, payload_type, params);
  return true;
}

bool ParseRtcpFbAttribute(std::string_view line, MediaType media_type, MediaSectionDescription& description,
                          SdpErrorReport* error) {
  if (media_type != MediaType::kAudio && media_type != MediaType::kVideo) return true;
  std::vector<std::string_view> fields = base::SplitStringView(line.substr(std::min<size_t>(2, line.size())), ' ');
  if (fields.size() < 2) return ParseFailedGetValue(line, kAttributeRtcpFb, error);
  std::string value;
  if (!GetAttributeValue(fields[0], kAttributeRtcpFb, &value, error)) return false;
  // Stays -1 for "*", which skips ReadPayloadType() and so its range check.
  int32_t payload_type = -1;
  if (value != "*" && !ReadPayloadType(line, value, &payload_type, error)) return false;
  FeedbackParam feedback{std::string(fields[1]), {}};
  // The first word is the feedback's id and what follows is its parameter: "nack pli" gives "nack"
  // with "pli", and "nack" alone leaves the parameter empty.
  for (size_t i = 2; i < fields.size(); ++i) feedback.param += fields[i];
  AddCodecFeedback(description, media_type == MediaType::kVideo, payload_type, feedback);
  return true;
}

bool ParsePacketizationAttribute(std::string_view line, MediaSectionDescription& description, SdpErrorReport* error) {
  std::vector<std::string_view> fields = base::SplitStringView(line.substr(std::min<size_t>(2, line.size())), ' ');
  if (fields.size() < 2) return ParseFailedGetValue(line, kAttributePacketization, error);
  std::string value;
  if (!GetAttributeValue(fields[0], kAttributePacketization, &value, error)) return false;
  int32_t payload_type = 0;
  // Unlike feedback, packetization has no "*" form here: the value has to be a valid payload type
  // number.
  if (!ReadPayloadType(line, value, &payload_type, error)) return false;
  SetCodecPacketization(description, payload_type, fields[1]);
  return true;
}

void FinishSectionCodecs(const std::vector<int32_t>& payload_types, MediaSectionDescription& description) {
  // Taking the entry out of the list first keeps it from being sorted or left behind as a codec.
  // If no other codec exists, its feedback goes nowhere.
  if (std::optional<SectionCodec> wildcard = TakeCodecWithoutPayloadType(description.codecs)) {
    for (SectionCodec& codec : description.codecs) {
      for (const FeedbackParam& feedback : wildcard->feedback_params) {
        // A codec that already has the same feedback from its own line does not get it twice.
        if (std::find(codec.feedback_params.begin(), codec.feedback_params.end(), feedback) ==
            codec.feedback_params.end()) {
          codec.feedback_params.push_back(feedback);
        }
      }
    }
  }
  // A codec's rank is its position in the m= line's payload types; one that is not listed ranks
  // after all that are.
  auto rank = [&](const SectionCodec& codec) {
    auto it = std::find(payload_types.begin(), payload_types.end(), codec.payload_type);
    return static_cast<size_t>(it - payload_types.begin());
  };
  // Puts the codecs in the order of `payload_types`: with 111, 0 listed and codecs 0, 96, 111 the
  // result is 111, 0, 96. The sort is stable, so unlisted codecs, which share one rank, keep their
  // relative order.
  std::stable_sort(description.codecs.begin(), description.codecs.end(),
                   [&](const SectionCodec& a, const SectionCodec& b) { return rank(a) < rank(b); });
}

}  // namespace rtc

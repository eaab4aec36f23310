/*
 * Reads SDP text in one forward pass, with a single position handed from step to step. The session
 * part comes first and leaves defaults (transport values, connection address, header extensions)
 * which the media sections then copy or fall back on. A section is filled completely before it
 * joins the description, along with a transport entry of the same name. Candidates are gathered
 * aside and attached after the whole text has parsed and the output has been initialized. A step
 * that answers false ends the parse at once.
 */
#include "rtc/sdp/sdp_parser.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"
#include "rtc/sdp/section_parser.h"

namespace rtc {
namespace {

using base::AbslView;

constexpr std::string_view kSecondFingerprintText = "Only one fingerprint line is allowed at session level of SDP.";
constexpr std::string_view kExpectsMLineText = "Expects m line.";
constexpr std::string_view kBadPortText = "The m= line has a bad port";
constexpr std::string_view kMediaNeedsRtpText = "Expects RTP protocol for media type";
constexpr std::string_view kUnsupportedMediaText = "Unsupported media type: ";
constexpr std::string_view kSessionExtmapText = "The section has extmap lines of its own besides the session ones.";
constexpr std::string_view kBundleOnlyIgnoredText =
    "Ignoring bundle-only on a section whose port is not 0, as bundle-only sections carry port zero in offer and answer";
// Editing one of these texts means changing its length here as well, or the build stops.
static_assert(kSecondFingerprintText.size() == 61 && kBadPortText.size() == 26 && kMediaNeedsRtpText.size() == 35);
static_assert(kUnsupportedMediaText.size() == 24 && kSessionExtmapText.size() == 65 && kBundleOnlyIgnoredText.size() == 114);

// What the session part gives every section.
struct SessionDefaults {
  // Copied into each section before its own lines are read, so those lines can replace single
  // values without touching the other sections.
  TransportDescription transport;
  // Used for a section whose own address is still nil after its lines are read; the port comes
  // from the section's m= line.
  EndpointAddress connection_address;
  std::vector<HeaderExtensionEntry> extensions;
};

// Takes the line at `*pos` when it is of `type`.
bool TakeLineOfType(std::string_view message, char type, size_t* pos, std::string_view* line) {
  // On a mismatch neither the position nor `line` changes, so callers can probe for optional lines
  // one type after another.
  if (!IsSdpLineType(message, type, *pos)) return false;
  size_t copy = *pos;
  if (!GetSdpLine(message, &copy, line)) return false;
  *pos = copy;
  return true;
}

// Matches the whole attribute name: after it the line must end or have a colon. "a=group:BUNDLE 0"
// matches "group", but "a=groups:x" does not, so one name that starts with another is not mistaken
// for it.
bool HasAttribute(std::string_view line, std::string_view attribute) {
  if (line.size() < attribute.size() + 2 || line.substr(0, 2) != "a=" || line.substr(2, attribute.size()) != attribute) {
    return false;
  }
  return line.size() == attribute.size() + 2 || line[attribute.size() + 2] == ':';
}

// Takes line types in a fixed order, and a line of an unexpected type stops the walk. Version,
// origin, session name and timing are required, the other types may be missing. Attributes
// matching no branch below are skipped without an error.
bool ParseSessionPart(std::string_view message, size_t* pos, SessionDescription* description,
                      SessionDefaults* defaults, std::string* session_id, std::string* session_version,
                      SdpErrorReport* error) {
  std::string_view line;
  if (!TakeLineOfType(message, kLineTypeVersion, pos, &line)) {
    return ParseFailedExpectLine(message, *pos, kLineTypeVersion, "", error);
  }
  if (!TakeLineOfType(message, kLineTypeOrigin, pos, &line)) {
    return ParseFailedExpectLine(message, *pos, kLineTypeOrigin, "", error);
  }
  std::vector<std::string_view> origin = base::SplitStringView(line.substr(2), ' ');
  if (origin.size() != 6) return ParseFailedExpectFieldNum(line, 6, error);
  *session_id = std::string(origin[1]);
  *session_version = std::string(origin[2]);
  if (!TakeLineOfType(message, kLineTypeSessionName, pos, &line)) {
    return ParseFailedExpectLine(message, *pos, kLineTypeSessionName, "", error);
  }
  // At most one line of each type is taken, and in this order. The result is ignored because all
  // four are optional.
  for (char type : {kLineTypeSessionInfo, kLineTypeUri, kLineTypeEmail, kLineTypePhone}) {
    TakeLineOfType(message, type, pos, &line);
  }
  if (TakeLineOfType(message, kLineTypeConnection, pos, &line) &&
      !ParseConnectionData(line, &defaults->connection_address, error)) {
    return false;
  }
  while (TakeLineOfType(message, kLineTypeBandwidth, pos, &line)) {
  }
  if (!TakeLineOfType(message, kLineTypeTiming, pos, &line)) {
    return ParseFailedExpectLine(message, *pos, kLineTypeTiming, "", error);
  }
  // Each t= line may be followed by any number of r= lines, and the pair may repeat. The first t=
  // line was taken above, hence the test at the end.
  do {
    while (TakeLineOfType(message, kLineTypeRepeat, pos, &line)) {
    }
  } while (TakeLineOfType(message, kLineTypeTiming, pos, &line));
  TakeLineOfType(message, kLineTypeTimeZone, pos, &line);
  TakeLineOfType(message, kLineTypeEncryptionKey, pos, &line);

  bool have_fingerprint = false;
  while (TakeLineOfType(message, kLineTypeAttribute, pos, &line)) {
    TransportDescription& transport = defaults->transport;
    if (HasAttribute(line, kAttributeGroup)) {
      // Splitting "group:BUNDLE 0 1" leaves "group:BUNDLE" as the first field, whose value after
      // the colon is the semantics; "0" and "1" become the names. A group without names is kept
      // too.
      std::vector<std::string_view> fields = base::SplitStringView(line.substr(2), ' ');
      SectionGroup group;
      if (!GetAttributeValue(fields[0], kAttributeGroup, &group.semantics, error)) return false;
      for (size_t i = 1; i < fields.size(); ++i) group.names.push_back(std::string(fields[i]));
      description->groups().push_back(std::move(group));
    } else if (HasAttribute(line, kAttributeIceUfrag)) {
      if (!GetAttributeValue(line, kAttributeIceUfrag, &transport.ice_ufrag, error)) return false;
    } else if (HasAttribute(line, kAttributeIcePwd)) {
      if (!GetAttributeValue(line, kAttributeIcePwd, &transport.ice_pwd, error)) return false;
    } else if (HasAttribute(line, kAttributeIceLite)) {
      transport.ice_mode = IceMode::kLite;
    } else if (HasAttribute(line, kAttributeIceOptions)) {
      if (!ParseIceOptions(line, &transport.transport_options, error)) return false;
    } else if (HasAttribute(line, kAttributeFingerprint)) {
      // The limit holds for the session part alone; the flag is not shared with the sections.
      if (have_fingerprint) return ParseFailed(line, std::string(kSecondFingerprintText), error);
      if (!ParseFingerprintAttribute(line, &transport.identity_fingerprint, error)) return false;
      have_fingerprint = true;
    } else if (HasAttribute(line, kAttributeSetup)) {
      if (!ParseSetupAttribute(line, &transport.connection_role, error)) return false;
    } else if (HasAttribute(line, kAttributeMsidSemantics)) {
      std::string value;
      if (!GetAttributeValue(line, kAttributeMsidSemantics, &value, error)) return false;
      // The value is upper-cased first, so its letter case does not matter. When the attribute is
      // repeated, the last line decides.
      description->msid_supported = absl::AsciiStrToUpper(value).find(kMsidSemanticStreams) != std::string::npos;
    } else if (HasAttribute(line, kAttributeExtmapAllowMixed)) {
      description->set_extmap_allow_mixed(true);
    } else if (HasAttribute(line, kAttributeExtmap)) {
      HeaderExtensionEntry extension;
      if (!ParseExtmapAttribute(line, &extension, error)) return false;
      defaults->extensions.push_back(std::move(extension));
    }
  }
  return true;
}

// Expects `*pos` to stand at an m= line, which the caller's loop has checked; that is why the
// result of taking the line is not tested. The description gains the section and its transport
// entry in the last steps, after everything that can fail.
bool ParseMediaSection(std::string_view message, size_t* pos, int32_t index, const SessionDefaults& defaults,
                       SessionDescription* description, IceCandidateList* candidates, SdpErrorReport* error) {
  std::string_view line;
  TakeLineOfType(message, kLineTypeMedia, pos, &line);
  std::vector<std::string_view> fields = base::SplitStringView(line.substr(2), ' ');
  if (fields.size() < 4) return ParseFailedExpectMinFieldNum(line, 4, error);
  // Port zero has two meanings, a rejected section or a bundle-only one. Which applies is settled
  // after the section's lines are read.
  const bool port_zero = fields[1] == "0";
  int32_t port = 0;
  // The range check makes the later narrowing to uint16_t lossless.
  if (!ParseDecimalInt32(fields[1], &port) || port < 0 || port > 65535) {
    return ParseFailed(line, std::string(kBadPortText), error);
  }
  const std::string protocol(fields[2]);
  const bool rtp = IsRtpProtocol(protocol);
  const bool sctp = IsDtlsSctpProtocol(protocol);
  std::vector<int32_t> payload_types;
  // Formats are read as payload types just for RTP protocols; elsewhere they may be a port or a
  // word, which would fail as a number.
  if (rtp) {
    for (size_t i = 3; i < fields.size(); ++i) {
      int32_t payload_type = 0;
      if (!GetValueFromString(line, fields[i], &payload_type, error)) return false;
      if (!IsValidRtpPayloadType(payload_type)) return false;
      payload_types.push_back(payload_type);
    }
  }
  std::unique_ptr<MediaSectionDescription> section;
  MediaType type;
  if (fields[0] == "audio" || fields[0] == "video") {
    if (!rtp) return ParseFailed(line, std::string(kMediaNeedsRtpText), error);
    type = fields[0] == "audio" ? MediaType::kAudio : MediaType::kVideo;
    // Our audio and video factory: a description of the kind, filled by the same line parser.
    if (type == MediaType::kAudio) section = std::make_unique<AudioSectionDescription>();
    else section = std::make_unique<VideoSectionDescription>();
  } else if (fields[0] == "application" && sctp) {
    type = MediaType::kData;
    auto data = std::make_unique<DataSectionDescription>();
    int32_t sctp_port = 0;
    // "m=application 9 DTLS/SCTP 5000" gives SCTP port 5000, while 9 remains the transport port.
    // With the token in place of a number, the section is marked as not using sctpmap, which also
    // selects the form the writer uses.
    if (ParseDecimalInt32(fields[3], &sctp_port)) {
      data->port = sctp_port;
    } else if (fields[3] == kDataChannelFormatToken) {
      data->use_sctpmap = false;
    }
    section = std::move(data);
  } else {
    // Reached for unknown media names and also for "application" without an SCTP protocol. The
    // section is kept rather than dropped, so the sections still line up with the m= lines.
    type = MediaType::kUnsupported;
    LOG(INFO) << kUnsupportedMediaText << fields[0];
    section = std::make_unique<UnsupportedSectionDescription>(fields[0]);
  }
  std::string name;
  bool bundle_only = false;
  int32_t msid_signaling = 0;
  TransportDescription transport = defaults.transport;
  if (!ParseSectionContent(message, type, index, protocol, payload_types, pos, &name, &bundle_only, &msid_signaling,
                           section.get(), &transport, candidates, error)) {
    return false;
  }
  // Audio and video get their protocol in the RTP branch below, since they cannot get this far
  // with a non-RTP protocol.
  if (type == MediaType::kData || type == MediaType::kUnsupported) SetSectionProtocol(*section, protocol);
  // Assembly.
  description->msid_signaling |= msid_signaling;
  bool rejected;
  // Port 0 with bundle-only is a live section, port 0 without it is rejected, and port 9 with
  // bundle-only is live with the flag dropped.
  if (bundle_only) {
    rejected = false;
    if (!port_zero) {
      bundle_only = false;
      LOG(INFO) << kBundleOnlyIgnoredText;
    }
  } else {
    rejected = port_zero;
  }
  // Comes after the port rules because it overrides them: an unsupported section is rejected even
  // with a nonzero port.
  if (type == MediaType::kUnsupported) rejected = true;
  if (rtp && type != MediaType::kData) {
    section->set_protocol(protocol);
    // Session extensions and a section's own are never merged. If both exist the whole parse
    // fails; otherwise the session list is copied in.
    if (!defaults.extensions.empty()) {
      if (!section->rtp_header_extensions.empty()) return ParseFailed("", std::string(kSessionExtmapText), error);
      section->rtp_header_extensions = defaults.extensions;
    }
  }
  EndpointAddress address =
      section->connection_address.IsNil() ? defaults.connection_address : section->connection_address;
  address.port = static_cast<uint16_t>(port);
  section->connection_address = address;
  // The session-level line replaces whatever mode the section's own lines set.
  if (description->extmap_allow_mixed()) section->extmap_allow_mixed_enum = ExtmapMixedMode::kSession;
  AddMediaSectionWithBundleOnly(*description, name, sctp ? MediaProtocolKind::kSctp : MediaProtocolKind::kRtp,
                                rejected, bundle_only, std::move(section));
  description->transport_infos().push_back({name, std::move(transport)});
  return true;
}

}  // namespace

// A null `out` makes this a pure check of the text, with failures still reported.
bool ParseSdpDescription(std::string_view text, SignalingSessionDescription* out, SdpErrorReport* error) {
  auto description = std::make_unique<SessionDescription>();
  SessionDefaults defaults;
  std::string session_id, session_version;
  size_t pos = 0;
  if (!ParseSessionPart(text, &pos, description.get(), &defaults, &session_id, &session_version, error)) return false;
  IceCandidateList candidates;
  int32_t index = -1;
  while (IsSdpLineType(text, kLineTypeMedia, pos)) {
    ++index;
    if (!ParseMediaSection(text, &pos, index, defaults, description.get(), &candidates, error)) return false;
  }
  // Text that ends right after the session part is accepted with no sections. Anything left over
  // there that is not an m= line is an error.
  if (index == -1 && pos < text.size()) return ParseFailed(text, pos, std::string(kExpectsMLineText), error);
  if (!out) return true;
  // Must precede the candidate loop, which adds to the sections of the initialized description.
  out->Initialize(std::move(description), std::move(session_id), std::move(session_version));
  // Each candidate stays in the section it was read in, even where another section has its name.
  for (auto& candidate : candidates) AddIceCandidateToSection(*out, std::move(candidate));
  candidates.clear();
  return true;
}

}  // namespace rtc

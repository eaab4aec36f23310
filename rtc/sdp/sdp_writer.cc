/*
 * Turns a session description into SDP text by appending finished lines to one string.
 * WriteSdpText writes the session lines, then calls WriteMediaSectionSdp for each section with the
 * candidates and transport found for its index. A section's lines come out in a fixed order, and
 * its protocol decides how far the writing goes: SCTP sections stop after their SCTP lines, and
 * non-RTP ones after the mid. Source identity can be written in two msid forms, picked by bits of
 * the description's msid_signaling.
 */
#include "rtc/sdp/sdp_writer.h"

#include <algorithm>
#include <climits>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/rid_simulcast.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"
#include "rtc/sdp/signaling_description.h"

namespace rtc {
namespace {

using base::AbslView;

// Adds the line break itself, so `line` must come without one.
void AddLine(std::string_view line, std::string* out) { absl::StrAppend(out, AbslView(line), kSdpLineBreak); }

void AddAttribute(std::string_view name, std::string* out) { absl::StrAppend(out, "a=", AbslView(name), kSdpLineBreak); }

void AddAttribute(std::string_view name, std::string_view value, std::string* out) {
  absl::StrAppend(out, "a=", AbslView(name), ":", AbslView(value), kSdpLineBreak);
}

// An unset role gives empty text, which would make a setup line without a value; the caller skips
// that role.
std::string_view ConnectionRoleText(ConnectionRole role) {
  switch (role) {
    case ConnectionRole::kActive: return "active";
    case ConnectionRole::kPassive: return "passive";
    case ConnectionRole::kActpass: return "actpass";
    case ConnectionRole::kHoldconn: return "holdconn";
    case ConnectionRole::kNone: break;
  }
  return "";
}

std::string_view DirectionAttribute(MediaDirection direction) {
  switch (direction) {
    case MediaDirection::kSendOnly: return kAttributeSendOnly;
    case MediaDirection::kRecvOnly: return kAttributeRecvOnly;
    case MediaDirection::kInactive: return kAttributeInactive;
    case MediaDirection::kSendRecv: break;
  }
  // Value 4 (no parser makes it) is written as inactive; anything else as send-receive.
  return static_cast<int32_t>(direction) == 4 ? kAttributeInactive : kAttributeSendRecv;
}

// Picks by type alone, so a rejected section can be the one returned. Entries without a
// description are passed over.
const MediaSectionEntry* FirstSectionOf(const SessionDescription& description, MediaType type) {
  for (const MediaSectionEntry& entry : description.contents()) {
    if (entry.description && entry.description->type() == type) return &entry;
  }
  return nullptr;
}

// Accepts a null entry, so the result of FirstSectionOf can be passed straight in. The set removes
// duplicates and fixes a sorted order.
void AddStreamIds(const MediaSectionEntry* entry, std::set<std::string>* ids) {
  if (!entry) return;
  for (const MediaSourceDescription& source : entry->description->streams) {
    for (const std::string& id : source.stream_ids) {
      if (!id.empty()) ids->insert(id);  // an empty id would write as a stray blank
    }
  }
}

// The RTCP default destination: the best RTCP-component UDP candidate, IPv4 kept over IPv6.
std::string RtcpLine(const std::vector<IceCandidateRecord>& candidates) {
  std::string port = "9", address_type = "IP4", address = "0.0.0.0";
  int32_t best_preference = 0;
  int best_family = 0;
  for (const IceCandidateRecord& candidate : candidates) {
    if (candidate.component != kRtcpComponent || candidate.protocol != "udp") continue;
    // A higher number wins within one address family: relay over STUN over local.
    int32_t preference = candidate.type == kLocalPortType   ? 1
                         : candidate.type == kStunPortType  ? 2
                         : candidate.type == kRelayPortType ? 3
                                                            : 0;
    int family = candidate.address.ip.IsIPv4() ? 4 : candidate.address.ip.IsIPv6() ? 6 : 0;
    // Preference is compared only within the same family. A local IPv4 candidate therefore
    // replaces a relay IPv6 one, while an IPv6 candidate never replaces an IPv4 one. Among equals
    // the first stays.
    if (preference <= best_preference && family == best_family) continue;
    if (best_family == 4 && family == 6) continue;
    if (family == 4) address_type = "IP4";
    if (family == 6) address_type = "IP6";
    port = absl::StrCat(candidate.address.port);
    address = candidate.address.ip.empty() ? std::string() : candidate.address.ip.ToString();
    best_preference = preference;
    best_family = family;
  }
  return absl::StrCat("a=", AbslView(kAttributeRtcp), ":", port, " IN ", address_type, " ", address);
}

void WriteAudioCodecs(const MediaSectionDescription& section, std::string* out) {
  int32_t min_ptime = 0;
  std::vector<int32_t> ptimes, maxptimes;
  for (const SectionCodec& codec : section.codecs) {
    std::string rtpmap = absl::StrCat(codec.payload_type, " ", codec.name, "/", codec.clock_rate);
    // One channel is implied by leaving the count out: two channels at 48000 end in "/48000/2",
    // one channel ends in "/48000".
    if (codec.channels != 1) absl::StrAppend(&rtpmap, "/", codec.channels);
    AddAttribute(kAttributeRtpmap, rtpmap, out);
    AddRtcpFbLines(codec, out);
    AddFmtpLine(codec, out);
    int32_t value = 0;
    // The largest minptime is kept, as it is the lowest packet time that suits all the codecs
    // which name one.
    if (GetCodecIntParameter("minptime", codec.params, &value)) min_ptime = std::max(min_ptime, value);
    if (GetCodecIntParameter(kAttributePtime, codec.params, &value)) ptimes.push_back(value);
    if (GetCodecIntParameter(kAttributeMaxPtime, codec.params, &value)) maxptimes.push_back(value);
  }
  // Starts at the largest value so that, with no maxptime given, it does not lower the ptime
  // below.
  int32_t smallest_max = INT32_MAX;
  if (!maxptimes.empty()) {
    smallest_max = *std::min_element(maxptimes.begin(), maxptimes.end());
    AddNumericAttributeLine(kAttributeMaxPtime, smallest_max, out);
  }
  if (!ptimes.empty()) {
    int32_t smallest_ptime = *std::min_element(ptimes.begin(), ptimes.end());
    // The section has one ptime line for all codecs, so the smallest ptime is capped by the
    // smallest maxptime and then raised to minptime. With ptimes 20 and 40 and maxptime 60 it is
    // 20; adding minptime 30 makes it 30. If the bounds conflict, minptime wins.
    AddNumericAttributeLine(kAttributePtime, std::max(min_ptime, std::min(smallest_max, smallest_ptime)), out);
  }
}

}  // namespace

// Replaces the contents of `out`, unlike the appending helpers here, and leaves the line open for
// the caller to extend and end.
void StartSdpLine(char type, std::string_view value, std::string* out) {
  out->clear();
  absl::StrAppend(out, std::string(1, type), "=", AbslView(value));
}

// Reuses the section's candidate line writer, with the ufrag included, and then cuts the leading
// "a=" and the closing CR-LF. The result is empty when that writer produced nothing.
std::string IceCandidateRecordToText(const IceCandidateRecord& candidate) {
  std::string text;
  WriteCandidateLines({candidate}, /*include_ufrag=*/true, &text);
  if (text.empty()) return text;
  text.erase(0, std::min<size_t>(2, text.size()));
  if (text.size() >= 2) text.resize(text.size() - 2);
  return text;
}

// `media_type` is MediaType as a number: 0 writes audio, 1 video, 2 application, and 3 the name
// stored in an unsupported section. Reordering that enum would break these tests. A null entry or
// one without a description writes nothing; a null `transport` leaves out the ICE, fingerprint and
// setup lines.
void WriteMediaSectionSdp(const MediaSectionEntry* entry, const TransportInfo* transport, uint32_t media_type,
                          const std::vector<IceCandidateRecord>& candidates, int32_t msid_signaling, std::string* out) {
  if (!entry || !entry->description) return;
  const MediaSectionDescription& section = *entry->description;
  // 1.
  std::string media, formats;
  if (media_type == 0 || media_type == 1) {
    media = media_type == 0 ? "audio" : "video";
    // The order of the codecs is the order of the formats on the m= line.
    for (const SectionCodec& codec : section.codecs) absl::StrAppend(&formats, " ", codec.payload_type);
  } else if (media_type == 3) {
    if (const UnsupportedSectionDescription* unsupported = section.as_unsupported()) media = unsupported->media_type();
  } else if (media_type == 2) {
    media = "application";
    if (const DataSectionDescription* data = section.as_data()) {
      formats = data->use_sctpmap ? absl::StrCat(" ", data->port) : absl::StrCat(" ", AbslView(kDataChannelFormatToken));
    }
  }
  // An m= line needs at least one format, and the parser rejects fewer than four fields, so a
  // section with none gets "0".
  if (formats.empty()) formats = " 0";
  // 2, 3.
  std::string port = "9";
  // Port 0 stands for both rejected and bundle-only sections; the bundle-only attribute written
  // below is what tells them apart when read back. Port 9 is the placeholder when no address is
  // known.
  if (entry->rejected || entry->bundle_only) {
    port = "0";
  } else if (!section.connection_address.IsNil()) {
    port = absl::StrCat(section.connection_address.port);
  }
  AddLine(absl::StrCat("m=", media, " ", port, " ", section.protocol(), formats), out);
  // 4.
  const net::IPAddress& ip = section.connection_address.ip;
  if (ip.IsIPv6()) {
    AddLine("c=IN IP6 " + ip.ToString(), out);
  } else if (ip.IsIPv4()) {
    AddLine("c=IN IP4 " + ip.ToString(), out);
  } else {
    // Covers a missing address and a host name alike, since neither is an IP literal.
    AddLine("c=IN IP4 0.0.0.0", out);
  }
  // 5.
  if (section.bandwidth_type == "AS" && section.bandwidth >= 1000) {
    AddLine(absl::StrCat("b=", section.bandwidth_type, ":", section.bandwidth / 1000), out);
  } else if (section.bandwidth_type == "TIAS" && section.bandwidth >= 1) {
    AddLine(absl::StrCat("b=", section.bandwidth_type, ":", section.bandwidth), out);
  }
  // 6.
  if (entry->bundle_only) AddAttribute(kAttributeBundleOnly, out);
  const bool rtp = IsRtpProtocol(section.protocol());
  const bool sctp = IsDtlsSctpProtocol(section.protocol());
  // 7, 8.
  if (rtp) AddLine(RtcpLine(candidates), out);
  WriteCandidateLines(candidates, /*include_ufrag=*/false, out);
  // 9.
  if (transport) {
    const TransportDescription& t = transport->description;
    if (!t.ice_ufrag.empty()) AddAttribute(kAttributeIceUfrag, t.ice_ufrag, out);
    if (!t.ice_pwd.empty()) AddAttribute(kAttributeIcePwd, t.ice_pwd, out);
    if (!t.transport_options.empty()) AddAttribute(kAttributeIceOptions, absl::StrJoin(t.transport_options, " "), out);
    if (t.identity_fingerprint) {
      AddAttribute(kAttributeFingerprint,
                   t.identity_fingerprint->algorithm + " " + t.identity_fingerprint->GetRfc8122Text(), out);
      // The role belongs to the DTLS handshake, so it is written only beside a fingerprint.
      if (t.connection_role != ConnectionRole::kNone) AddAttribute(kAttributeSetup, ConnectionRoleText(t.connection_role), out);
    }
  }
  // 10.
  AddAttribute(kAttributeMid, entry->name, out);
  // 11.
  if (sctp) {
    if (const DataSectionDescription* data = section.as_data()) {
      // The two forms exclude each other. With port 5000 the sctpmap form starts "a=sctpmap:5000"
      // and carries port and protocol together; the other puts the port on a line of its own and
      // adds the message size if it differs from the default.
      if (data->use_sctpmap) {
        AddAttribute(kAttributeSctpmap, absl::StrCat(data->port, " ", AbslView(kDataChannelFormatToken), " 1024"), out);
      } else {
        AddNumericAttributeLine(kAttributeSctpPort, data->port, out);
        if (data->max_message_size != DataSectionDescription::kDefaultMaxMessageSize) {
          AddNumericAttributeLine(kAttributeMaxMessageSize, data->max_message_size, out);
        }
      }
    }
    // Nothing after this point applies to SCTP: extensions, direction, sources and codecs are RTP
    // matters.
    return;
  }
  if (!rtp) return;
  // 12.
  if (section.extmap_allow_mixed_enum == ExtmapMixedMode::kMedia) AddAttribute(kAttributeExtmapAllowMixed, out);
  for (const HeaderExtensionEntry& extension : section.rtp_header_extensions) {
    std::string value = absl::StrCat(extension.id);
    // For an encrypted extension the encryption URI goes between the id and the URI of the
    // extension itself.
    if (extension.encrypt) absl::StrAppend(&value, " ", AbslView(kExtmapEncryptionUri));
    absl::StrAppend(&value, " ", extension.uri);
    AddAttribute(kAttributeExtmap, value, out);
  }
  AddAttribute(DirectionAttribute(section.direction), out);
  if (msid_signaling & kMsidSignalingMediaSection) {
    // A media-level msid line does not say which SSRC it belongs to, so this form is limited to a
    // single source. Source "t1" in streams "s1" and "s2" gives "a=msid:s1 t1" and "a=msid:s2 t1".
    if (section.streams.size() == 1) {
      const MediaSourceDescription& source = section.streams.front();
      if (source.stream_ids.empty()) {
        AddAttribute(kAttributeMsid, "- " + source.id, out);
      } else {
        // An empty stream id (a source attribute may carry one) is written as no stream, "-":
        // an empty one would not read back.
        for (const std::string& stream : source.stream_ids) {
          AddAttribute(kAttributeMsid, (stream.empty() ? "-" : stream) + " " + source.id, out);
        }
      }
    } else if (section.streams.size() > 1) {
      LOG(WARNING) << "A section with " << section.streams.size() << " sources writes no msid lines";
    }
  }
  if (section.rtcp_mux) AddAttribute(kAttributeRtcpMux, out);
  if (section.rtcp_reduced_size) AddAttribute(kAttributeRtcpReducedSize, out);
  if (section.conference_mode) AddAttribute(kAttributeConferenceMode, kConferenceModeWord, out);
  if (section.remote_estimate) AddAttribute(kAttributeRemoteEstimate, out);
  for (const SdesCryptoParams& crypto : section.cryptos) {
    std::string value = absl::StrCat(crypto.tag, " ", crypto.crypto_suite, " ", crypto.key_params);
    if (!crypto.session_params.empty()) absl::StrAppend(&value, " ", crypto.session_params);
    AddAttribute(kAttributeCrypto, value, out);
  }
  if (media_type == 1) {
    for (const SectionCodec& codec : section.codecs) {
      if (codec.payload_type != -1) {
        // Video takes its clock rate from the constant, not from the codec's clock_rate as audio
        // does.
        AddAttribute(kAttributeRtpmap, absl::StrCat(codec.payload_type, " ", codec.name, "/", kVideoClockRate), out);
      }
      AddPacketizationLine(codec, out);
      AddRtcpFbLines(codec, out);
      AddFmtpLine(codec, out);
    }
  } else if (media_type == 0) {
    WriteAudioCodecs(section, out);
  }
  for (const MediaSourceDescription& source : section.streams) {
    for (const SourceGroup& group : source.ssrc_groups) {
      // Without members the line would carry the semantics alone.
      if (group.ssrcs.empty()) continue;
      std::string value = group.semantics;
      for (uint32_t id : group.ssrcs) absl::StrAppend(&value, " ", id);
      AddAttribute(kAttributeSsrcGroup, value, out);
    }
    for (uint32_t id : source.ssrcs) {
      AddAttribute(kAttributeSsrc, absl::StrCat(id, " cname:", source.cname), out);
      // Tested separately from the media-level bit, so both forms appear when both bits are set.
      // This one names the first stream alone, even if the source has several.
      if (msid_signaling & kMsidSignalingSsrcAttribute) {
        const std::string stream =
            source.stream_ids.empty() || source.stream_ids.front().empty() ? "-" : source.stream_ids.front();
        AddAttribute(kAttributeSsrc, absl::StrCat(id, " msid:", stream, " ", source.id), out);
      }
    }
    for (const RidDescription& rid : source.rids) AddAttribute(kAttributeRid, SerializeRidDescription(rid), out);
  }
  for (const RidDescription& rid : section.receive_rids) AddAttribute(kAttributeRid, SerializeRidDescription(rid), out);
  // Follows the rid lines, whose ids the simulcast line refers to.
  if (!section.simulcast.empty()) AddAttribute(kAttributeSimulcast, SerializeSimulcastDescription(section.simulcast), out);
}

std::string WriteSdpText(const SignalingSessionDescription& signaling) {
  const SessionDescription* description = signaling.description();
  if (!description) return {};
  std::string out;
  // A size estimate to save reallocations; longer output still grows the string.
  out.reserve(4096 + 2048 * description->contents().size());
  AddLine("v=0", &out);
  // Empty ids become "0" to keep the origin line's six fields filled, the number the parser
  // insists on.
  AddLine(absl::StrCat("o=", kOriginUser, " ", signaling.session_id().empty() ? "0" : signaling.session_id(), " ",
                       signaling.session_version().empty() ? "0" : signaling.session_version(), " IN IP4 ",
                       kOriginAddress),
          &out);
  AddLine(absl::StrCat("s=", kSessionName), &out);
  AddLine("t=0 0", &out);
  // Groups with other semantics are not written, even though the parser keeps them.
  for (const SectionGroup* group : FindGroupsBySemantics(*description, kGroupSemanticsBundle)) {
    std::string line = "a=group:BUNDLE";
    for (const std::string& name : group->names) absl::StrAppend(&line, " ", name);
    AddLine(line, &out);
  }
  if (description->extmap_allow_mixed()) AddAttribute(kAttributeExtmapAllowMixed, &out);
  std::set<std::string> stream_ids;
  // Only the first audio and the first video section add ids. With "s2" in audio and "s1", "s2" in
  // video, the line ends in " s1 s2".
  AddStreamIds(FirstSectionOf(*description, MediaType::kAudio), &stream_ids);
  AddStreamIds(FirstSectionOf(*description, MediaType::kVideo), &stream_ids);
  std::string msid_semantic = absl::StrCat("a=", AbslView(kAttributeMsidSemantics), ": ", AbslView(kMsidSemanticStreams));
  for (const std::string& id : stream_ids) absl::StrAppend(&msid_semantic, " ", id);
  AddLine(msid_semantic, &out);
  // ICE lite is a session-level attribute, so one lite transport is enough to write it, and the
  // break keeps it to a single line.
  for (const TransportInfo& info : description->transport_infos()) {
    if (info.description.ice_mode == IceMode::kLite) {
      AddAttribute(kAttributeIceLite, &out);
      break;
    }
  }
  const auto& contents = description->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    std::vector<IceCandidateRecord> candidates;
    // The signaling side may hold fewer candidate lists than there are sections; a section past
    // its end is written without candidates.
    if (i < signaling.number_of_sections()) {
      candidates.reserve(signaling.candidates(i).count());
      for (const auto& candidate : signaling.candidates(i).list()) candidates.push_back(candidate->candidate());
    }
    const MediaSectionEntry& entry = contents[i];
    // An entry without a description gets 3 merely as a filler, since WriteMediaSectionSdp returns
    // before reading it.
    const uint32_t media_type = entry.description ? static_cast<uint32_t>(entry.description->type()) : 3;
    // The lookup takes a mutable description, hence the cast; its result is passed on as a pointer
    // to const.
    WriteMediaSectionSdp(&entry, FindTransportInfoOfSection(const_cast<SessionDescription&>(*description), i),
                         media_type, candidates, description->msid_signaling, &out);
  }
  return out;
}

}  // namespace rtc

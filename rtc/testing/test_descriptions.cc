/*
 * Assembles session descriptions directly as objects, with no SDP text to parse.
 * MakeTwoSectionDescription calls MakeTestMediaSection once per media kind and adds a transport
 * info for each section, tied to it by the same mid.
 */
#include "rtc/testing/test_descriptions.h"

#include <utility>

#include "rtc/base/random_text.h"
#include "rtc/transport/media_engine.h"

namespace rtc {

std::unique_ptr<MediaSectionDescription> MakeTestMediaSection(MediaType kind) {
  std::unique_ptr<MediaSectionDescription> section;
  SectionCodec codec;
  // A kind other than audio takes the video branch, where `channels` keeps the default of
  // SectionCodec.
  if (kind == MediaType::kAudio) {
    section = std::make_unique<AudioSectionDescription>();
    codec.payload_type = 111;
    codec.name = "opus";
    codec.clock_rate = 48000;
    codec.channels = 2;
  } else {
    section = std::make_unique<VideoSectionDescription>();
    codec.payload_type = 96;
    codec.name = "VP8";
    codec.clock_rate = 90000;
  }
  section->codecs.push_back(codec);
  section->set_protocol("UDP/TLS/RTP/SAVPF");
  section->rtcp_mux = true;
  section->rtp_header_extensions.push_back({kMidExtensionUri, 1, false});
  return section;
}

std::unique_ptr<TypedSessionDescription> MakeTwoSectionDescription(DescriptionType type,
                                                                   const RtcCertificate& certificate,
                                                                   ConnectionRole role) {
  auto description = std::make_unique<SessionDescription>();
  description->msid_signaling = kMsidSignalingMediaSection;
  for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
    // One string names both the section and its transport info, so the two match: audio gives "0"
    // twice, video "1" twice.
    const char* mid = kind == MediaType::kAudio ? "0" : "1";
    AddMediaSection(*description, mid, MediaProtocolKind::kRtp, false, MakeTestMediaSection(kind));
    TransportInfo info;
    info.content_name = mid;
    // ICE requires at least 4 characters for the ufrag and 22 for the password; 8 and 24 satisfy
    // both.
    info.description.ice_ufrag = CreateRandomText(8);
    info.description.ice_pwd = CreateRandomText(24);
    info.description.connection_role = role;
    // The fingerprint is dereferenced without a check, then copied, so each section holds its own.
    info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(*certificate.Fingerprint());
    description->transport_infos().push_back(std::move(info));
  }
  return std::make_unique<TypedSessionDescription>(type, std::move(description));
}

}  // namespace rtc

// One side of a negotiation as the tests, the offer_answer program, the fuzzer and the benchmark
// drive it: an offer/answer factory over the tests' codec lists with its SSRC source and transport
// factory (a fresh certificate for DTLS, none for SDES), and the section options a simple
// application gives: one audio, one video and one data section, each sending one track, or one
// option per section of a remote offer.
#ifndef BRONTILE_RTC_TESTS_OFFER_ANSWER_ENDPOINT_H_
#define BRONTILE_RTC_TESTS_OFFER_ANSWER_ENDPOINT_H_

#include <memory>
#include <algorithm>
#include <optional>
#include <string>

#include "rtc/offer_answer/offer_answer_factory.h"
#include "rtc/offer_answer/send_streams.h"
#include "rtc/offer_answer/transport_description_factory.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/signaling_description.h"
#include "rtc/tests/codec_answer.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {

struct EndpointConfig {
  bool dtls = true;                       // a certificate; else SDES keys
  // SDES for sections without DTLS. With DTLS an offerer turns it off (its offers then carry no
  // keys); an answerer keeps it, so that it can answer an offer that brings keys.
  SdesPolicy sdes_policy = SdesPolicy::kEnabled;
  bool offerer = false;
  bool unified_mode = true;
  bool encrypted_header_extensions = false;
};

class OfferAnswerEndpoint {
 public:
  explicit OfferAnswerEndpoint(const EndpointConfig& config = {}) : transport_factory_(trials_) {
    if (config.dtls) transport_factory_.set_certificate(RtcCertificate::Generate());
    factory_.unified_mode = config.unified_mode;
    factory_.audio = {LocalAudioCodecs(), LocalAudioCodecs(), LocalAudioCodecs(), LocalAudioCodecs()};
    factory_.video = {LocalVideoCodecs(), LocalVideoCodecs(), LocalVideoCodecs(), LocalVideoCodecs()};
    factory_.stream_id_source = &ssrcs_;
    factory_.encrypted_header_extensions = config.encrypted_header_extensions;
    factory_.sdes_policy = config.offerer && config.dtls ? SdesPolicy::kDisabled : config.sdes_policy;
    factory_.transport_factory = &transport_factory_;
    factory_.field_trials = &trials_;
  }

  OfferAnswerFactory& factory() { return factory_; }
  TransportDescriptionFactory& transport_factory() { return transport_factory_; }

  static SectionOptions MediaSection(MediaType type, std::string mid, bool with_sender = true) {
    SectionOptions section;
    section.type = type;
    section.mid = std::move(mid);
    if (type == MediaType::kAudio) section.header_extensions = DefaultAudioHeaderExtensions();
    if (type == MediaType::kVideo) section.header_extensions = DefaultVideoHeaderExtensions();
    if (with_sender && (type == MediaType::kAudio || type == MediaType::kVideo)) {
      AddSectionSender(section, type == MediaType::kAudio ? "audio-track" : "video-track", {"stream"}, {}, {}, 1);
    }
    return section;
  }

  static OfferAnswerOptions BaseOptions() {
    OfferAnswerOptions options;
    options.canonical_name = "endpoint-cname";
    options.extmap_allow_mixed = false;
    return options;
  }

  // Audio "0", video "1" and data "2".
  static OfferAnswerOptions AudioVideoDataOptions() {
    OfferAnswerOptions options = BaseOptions();
    options.sections.push_back(MediaSection(MediaType::kAudio, "0"));
    options.sections.push_back(MediaSection(MediaType::kVideo, "1"));
    options.sections.push_back(MediaSection(MediaType::kData, "2"));
    return options;
  }

  // One option per offered section, of its media type and mid; the first audio and the first
  // video section send a track.
  static OfferAnswerOptions AnswerOptions(const SessionDescription& offer) {
    OfferAnswerOptions options = BaseOptions();
    bool audio_sent = false, video_sent = false;
    for (const MediaSectionEntry& entry : offer.contents()) {
      MediaType type = entry.description ? entry.description->type() : MediaType::kUnsupported;
      bool& sent = type == MediaType::kAudio ? audio_sent : video_sent;
      bool sender = (type == MediaType::kAudio || type == MediaType::kVideo) && !sent;
      if (sender) sent = true;
      options.sections.push_back(MediaSection(type, entry.name, sender));
    }
    return options;
  }

  // The options of the offer after `offer` was answered by `answer`: the same sections, those the
  // answer rejected stopped.
  static OfferAnswerOptions ReofferOptions(const SessionDescription& offer, const SessionDescription& answer) {
    OfferAnswerOptions options = AnswerOptions(offer);
    for (size_t i = 0; i < options.sections.size(); ++i) {
      const MediaSectionEntry* answered = FindMediaSectionByName(answer, options.sections[i].mid);
      if (!answered || answered->rejected) {
        options.sections[i].stopped = true;
        options.sections[i].direction = TransceiverDirection::kStopped;
      }
    }
    return options;
  }

 private:
  MapSettingsSource trials_;
  SendStreamIdSource ssrcs_;
  TransportDescriptionFactory transport_factory_;
  OfferAnswerFactory factory_;
};

inline std::string DescriptionToSdp(const SessionDescription& description, std::string session_id = "1",
                                    std::string version = "2") {
  SignalingSessionDescription signaling;
  signaling.Initialize(description.Clone(), std::move(session_id), std::move(version));
  return WriteSdpText(signaling);
}

// The parsed description, or null with `error` set.
inline std::unique_ptr<SessionDescription> SdpToDescription(std::string_view text, std::string* error = nullptr,
                                                            std::string* session_id = nullptr,
                                                            std::string* version = nullptr) {
  SignalingSessionDescription signaling;
  SdpErrorReport report;
  if (!ParseSdpDescription(text, &signaling, &report)) {
    if (error) *error = report.line + ": " + report.description;
    return nullptr;
  }
  if (session_id) *session_id = signaling.session_id();
  if (version) *version = signaling.session_version();
  return signaling.description()->Clone();
}

// What must hold of the whole answer our endpoint makes to any offer our parser reads: building
// it either fails with an error or yields an answer that our parser reads back with the offer's
// mids in order, a transport per section, the answer's BUNDLE groups as many as the offer's, each
// naming only accepted sections of one offered group, and no SDES entry on a DTLS section. Empty
// when it holds (or the offer does not parse), else what failed.
inline std::string CheckWholeAnswer(OfferAnswerEndpoint& endpoint, std::string_view offer_text) {
  std::unique_ptr<SessionDescription> offer = SdpToDescription(offer_text);
  if (!offer) return {};
  SessionDescriptionResult result =
      BuildAnswer(endpoint.factory(), offer.get(), OfferAnswerEndpoint::AnswerOptions(*offer), nullptr);
  if (!result.ok()) return result.error().type() == RtcErrorType::kOk ? "a failure without an error type" : "";
  std::string error;
  std::unique_ptr<SessionDescription> answer = SdpToDescription(DescriptionToSdp(*result.value()), &error);
  if (!answer) return "the answer does not parse: " + error;
  if (answer->contents().size() != offer->contents().size()) return "the answer has another number of sections";
  for (size_t i = 0; i < answer->contents().size(); ++i) {
    const MediaSectionEntry& ours = answer->contents()[i];
    if (ours.name != offer->contents()[i].name) return "section " + std::to_string(i) + " has another mid";
    const TransportInfo* transport = FindTransportInfoByName(std::as_const(*answer), ours.name);
    if (!transport) return "section " + ours.name + " has no transport";
    if (transport->description.identity_fingerprint && ours.description && !ours.description->cryptos.empty()) {
      return "section " + ours.name + " carries SDES keys over DTLS";
    }
  }
  std::vector<const SectionGroup*> offered = FindGroupsBySemantics(*offer, kGroupSemanticsBundle);
  std::vector<const SectionGroup*> answered = FindGroupsBySemantics(*answer, kGroupSemanticsBundle);
  // The writer leaves empty groups out; the others come in the offer's order.
  size_t next = 0;
  for (const SectionGroup* group : answered) {
    while (next < offered.size() &&
           std::any_of(group->names.begin(), group->names.end(), [&](const std::string& name) {
             return std::find(offered[next]->names.begin(), offered[next]->names.end(), name) == offered[next]->names.end();
           })) {
      ++next;
    }
    if (next == offered.size()) return "an answer BUNDLE group matches no offered group in order";
    for (const std::string& name : group->names) {
      const MediaSectionEntry* entry = FindMediaSectionByName(std::as_const(*answer), name);
      if (!entry || entry->rejected) return "BUNDLE names the rejected or missing section " + name;
    }
    ++next;
  }
  return {};
}

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_OFFER_ANSWER_ENDPOINT_H_

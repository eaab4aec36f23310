// The tests' local codec and header-extension lists, and an answer built from them to an SDP
// offer: every audio and video section that is not rejected gets the negotiated codecs, header
// extensions and direction; the other sections, and those with no codec in common, are rejected.
// Shared by the answer_codecs program and the negotiation tests.
#ifndef BRONTILE_RTC_TESTS_CODEC_ANSWER_H_
#define BRONTILE_RTC_TESTS_CODEC_ANSWER_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rtc/offer_answer/offer_answer_options.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/signaling_description.h"

namespace rtc {

// The defaults suit a video codec: no channel count, parameters or feedback. Audio entries pass
// their channels explicitly.
inline SectionCodec TestCodec(int32_t pt, std::string_view name, int32_t clock_rate, uint32_t channels = 0,
                              std::map<std::string, std::string> params = {},
                              std::vector<FeedbackParam> feedback = {}) {
  SectionCodec codec;
  codec.payload_type = pt;
  codec.name = std::string(name);
  codec.clock_rate = clock_rate;
  codec.channels = channels;
  codec.params = std::move(params);
  codec.feedback_params = std::move(feedback);
  return codec;
}

// RED's parameter has an empty name because its value "111/111" stands alone in the format line;
// it refers to opus, payload type 111 in this list. Changing the number of opus means changing it
// there too.
inline CodecList LocalAudioCodecs() {
  return {
      TestCodec(111, "opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}, {{"transport-cc", ""}}),
      TestCodec(63, "red", 48000, 2, {{"", "111/111"}}),
      TestCodec(9, "G722", 8000, 1),
      TestCodec(0, "PCMU", 8000, 1),
      TestCodec(8, "PCMA", 8000, 1),
      TestCodec(13, "CN", 8000, 1),
      TestCodec(126, "telephone-event", 8000, 1),
  };
}

// Each RTX entry names the codec it repeats through apt, for instance 97 for VP8 at 96, so the
// numbers must stay consistent within the list. The RTX, RED and ULPFEC entries carry no feedback
// of their own.
inline CodecList LocalVideoCodecs() {
  std::vector<FeedbackParam> feedback = {{"goog-remb", ""}, {"transport-cc", ""}, {"ccm", "fir"}, {"nack", ""},
                                         {"nack", "pli"}};
  return {
      TestCodec(96, "VP8", 90000, 0, {}, feedback),
      TestCodec(97, "rtx", 90000, 0, {{"apt", "96"}}),
      TestCodec(98, "VP9", 90000, 0, {{"profile-id", "0"}}, feedback),
      TestCodec(99, "rtx", 90000, 0, {{"apt", "98"}}),
      TestCodec(100, "H264", 90000, 0,
                {{"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}, {"profile-level-id", "42e01f"}},
                feedback),
      TestCodec(101, "rtx", 90000, 0, {{"apt", "100"}}),
      TestCodec(45, "AV1", 90000, 0, {}, feedback),
      TestCodec(46, "rtx", 90000, 0, {{"apt", "45"}}),
      TestCodec(116, "red", 90000),
      TestCodec(117, "rtx", 90000, 0, {{"apt", "116"}}),
      TestCodec(118, "ulpfec", 90000),
  };
}

// Turns capabilities into the entry form that the negotiation compares with the offer's
// extensions, keeping their order.
inline HeaderExtensionList LocalHeaderExtensions(const std::vector<HeaderExtensionCapability>& capabilities) {
  HeaderExtensionList list;
  for (const HeaderExtensionCapability& capability : capabilities) list.push_back(ToHeaderExtension(capability));
  return list;
}

// The answer's text, or nothing (with `error` set) when the offer does not parse.
inline std::optional<std::string> BuildCodecAnswer(std::string_view offer_text, std::string* error) {
  // The offer is parsed, cloned, and each section of the clone rewritten in place. Until a field
  // is replaced it still holds the offer's value, and the negotiation calls below read it as such.
  SignalingSessionDescription offer;
  SdpErrorReport report;
  if (!ParseSdpDescription(offer_text, &offer, &report)) {
    // The caller may pass a null error when it needs no reason, as CheckCodecAnswer does.
    if (error) *error = report.line + "\n" + report.description;
    return std::nullopt;
  }
  // Empty settings, so no field trial alters the negotiation.
  MapSettingsSource trials;
  // Starting from a clone keeps the number, order and names of the sections equal to the offer's,
  // which an SDP answer must do.
  std::unique_ptr<SessionDescription> answer = offer.description()->Clone();
  for (MediaSectionEntry& entry : answer->contents()) {
    bool audio = IsSectionOfType(&entry, MediaType::kAudio);
    if (entry.rejected || (!audio && !IsSectionOfType(&entry, MediaType::kVideo))) {
      // A section that is refused stays in its place instead of being removed; removing it would
      // shift the later sections against the offer.
      entry.rejected = true;
      continue;
    }
    MediaSectionDescription& section = *entry.description;
    MediaType kind = audio ? MediaType::kAudio : MediaType::kVideo;
    CodecList negotiated;
    // Reads the offered codecs from the section and writes to a separate list, so the input is not
    // changed while it is being matched. Keeping the offer's order means the order of the local
    // lists does not decide the answer's.
    NegotiateCodecs(kind, audio ? LocalAudioCodecs() : LocalVideoCodecs(), section.codecs, &negotiated,
                    /*keep_offer_order=*/true, trials);
    std::vector<HeaderExtensionCapability> capabilities =
        audio ? DefaultAudioHeaderExtensions() : DefaultVideoHeaderExtensions();
    // The capabilities are used twice, as our list of extensions and as the settings for
    // negotiating them. The section's extensions are still the offered ones when the call reads
    // them.
    section.rtp_header_extensions = NegotiateHeaderExtensions(LocalHeaderExtensions(capabilities),
                                                              section.rtp_header_extensions, capabilities,
                                                              /*encrypted_extensions_enabled=*/false);
    section.rtp_header_extensions_set = true;
    // Our side is willing to send and receive, so the offered direction is what limits the answer.
    section.direction = ToMediaDirection(
        NegotiateDirection(FromMediaDirection(section.direction), TransceiverDirection::kSendRecv));
    section.codecs = std::move(negotiated);
    // These came over with the clone and describe the offering side's streams, keys and layers, so
    // they must not be repeated as ours.
    section.streams.clear();
    section.cryptos.clear();
    section.simulcast = {};
    section.receive_rids.clear();
    // Tested after the negotiated list has been moved in, so it looks at the answer's codecs and
    // not the offer's.
    if (section.codecs.empty()) entry.rejected = true;
  }
  SignalingSessionDescription signaling;
  // The answer reuses the offer's session id and version, so the same offer gives the same text on
  // each run.
  signaling.Initialize(std::move(answer), offer.session_id(), offer.session_version());
  return WriteSdpText(signaling);
}

// What must hold between any offer our parser reads and the answer made to it, as our parser
// reads both: empty when it holds, else what failed.
inline std::string CheckCodecAnswer(std::string_view offer_text) {
  std::optional<std::string> answer_text = BuildCodecAnswer(offer_text, nullptr);
  // Text that does not parse as an offer has no answer to check and counts as holding, so
  // arbitrary input can be passed in.
  if (!answer_text) return {};
  SignalingSessionDescription offer, answer;
  // The result needs no check: BuildCodecAnswer has already parsed the same text successfully.
  ParseSdpDescription(offer_text, &offer, nullptr);
  SdpErrorReport report;
  if (!ParseSdpDescription(*answer_text, &answer, &report)) return "the answer does not parse: " + report.line;
  const auto& offered = offer.description()->contents();
  const auto& answered = answer.description()->contents();
  // Also guards the loop below, which uses one index for both lists.
  if (offered.size() != answered.size()) return "the answer has another number of sections";
  MapSettingsSource trials;
  for (size_t i = 0; i < answered.size(); ++i) {
    const MediaSectionEntry& ours = answered[i];
    if (ours.rejected || !ours.description || !offered[i].description) continue;
    const CodecList& codecs = ours.description->codecs;
    for (const SectionCodec& codec : codecs) {
      // A payload type in the answer must mean what it meant in the offer. If the offer has 96 as
      // VP8 at 90000, an answer with 96 as VP9, or a 96 that was not offered, fails.
      const SectionCodec* theirs = FindCodecByPayloadType(offered[i].description->codecs, codec.payload_type);
      if (!theirs || !CodecNameIs(*theirs, codec.name) || theirs->clock_rate != codec.clock_rate) {
        return "payload type " + std::to_string(codec.payload_type) + " names another codec";
      }
      int32_t apt = 0;
      // The apt is looked up among the answer's own codecs. An RTX with apt=96 therefore fails
      // when 96 was offered but did not make it into the answer.
      if (IsRtxCodec(codec) && (!GetCodecIntParameter(codec, kRtxAptParameter, &apt) || !FindCodecByPayloadType(codecs, apt))) {
        return "an RTX codec points outside the answer";
      }
    }
    // Declared inside the loop, so ids must be unique within a section while two sections may use
    // the same one.
    std::set<int32_t> ids;
    for (const HeaderExtensionEntry& extension : ours.description->rtp_header_extensions) {
      if (!ids.insert(extension.id).second) return "extension id " + std::to_string(extension.id) + " repeats";
      // The first lookup catches an extension that was not offered, and keeps the second from
      // dereferencing null. With the same URI offered as id 3 and answered as id 4, the second
      // comparison fails. Both cases give the same message.
      if (!FindHeaderExtensionByUri(offered[i].description->rtp_header_extensions, extension.uri,
                                    EncryptionFilter::kDiscardEncrypted) ||
          FindHeaderExtensionByUri(offered[i].description->rtp_header_extensions, extension.uri,
                                   EncryptionFilter::kDiscardEncrypted)->id != extension.id) {
        return "extension " + extension.uri + " changed its id";
      }
    }
  }
  return {};
}

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_CODEC_ANSWER_H_

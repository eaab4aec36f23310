/*
 * Builds the session description of an offer or an answer from the options, the factory's codecs
 * and settings, and the current description if there is one. Both builders first validate the
 * options, then collect the active sections, mark their SSRCs used and gather the codecs. Only
 * then do they build the sections in option order, passing the same stream records and ICE
 * credentials from one to the next. Bundle groups are aligned after all sections exist. An error
 * ends the build and discards the partly filled description.
 */
#include "rtc/offer_answer/offer_answer_factory.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "rtc/offer_answer/bundle_alignment.h"
#include "rtc/offer_answer/sdes_crypto.h"
#include "rtc/offer_answer/send_streams.h"
#include "rtc/offer_answer/transport_description_factory.h"
#include "rtc/sdp/sdp_constants.h"

namespace rtc {
namespace {

// Tests the integer, since a value cast into the enum need not be one of its enumerators.
bool IsValidDirection(TransceiverDirection direction) {
  int32_t value = static_cast<int32_t>(direction);
  return value >= 0 && value <= 4;
}

std::unique_ptr<MediaSectionDescription> NewRtpSection(MediaType kind) {
  if (kind == MediaType::kAudio) return std::make_unique<AudioSectionDescription>();
  return std::make_unique<VideoSectionDescription>();
}

const char* KindWord(MediaType kind) { return kind == MediaType::kAudio ? "audio" : "video"; }

bool IsFecCodec(const SectionCodec& codec) { return CodecNameIs(codec, kUlpfecCodecName) || IsFlexfecCodec(codec); }

// The raw packetization value every media codec of a video section gets when the options ask.
constexpr std::string_view kRawPacketization = "raw";

void SetRawPacketization(CodecList& codecs) {
  for (SectionCodec& codec : codecs) {
    if (IsMediaCodec(codec)) SetCodecPacketizationText(codec, kRawPacketization);
  }
}

const std::vector<SdesCryptoParams>* CryptosOf(const MediaSectionEntry* entry) {
  return entry && entry->description ? &entry->description->cryptos : nullptr;
}

RtcErrorRecord MediaTypeMismatch(const std::string& mid) {
  return MakeRtcError(RtcErrorType::kInternalFailure,
                      absl::StrCat("Media type of section ", mid, " does not match the previous type"));
}

// Ids of the current streams stay taken, so a new stream never reuses one.
void MarkStreamSsrcsUsed(const std::vector<MediaSourceDescription>& streams, SendStreamIdSource* source) {
  if (!source) return;
  for (const MediaSourceDescription& stream : streams) {
    for (uint32_t ssrc : stream.ssrcs) source->MarkUsed(ssrc);
  }
}

// Sections are matched to the current description by index, so there may be more options than
// current sections but not fewer: with three current sections, two options would drop the third,
// which SDP offer/answer does not allow.
RtcErrorRecord CheckSectionOptions(const OfferAnswerOptions& options, const SessionDescription* current) {
  if (current && options.sections.size() < current->contents().size()) {
    return MakeRtcError(RtcErrorType::kBadArgument,
                        absl::StrCat("The options name ", options.sections.size(), " sections but the current description has ",
                                     current->contents().size()));
  }
  for (const SectionOptions& section : options.sections) {
    if (!IsValidDirection(section.direction)) {
      return MakeRtcError(RtcErrorType::kBadArgument, absl::StrCat("Section ", section.mid, " has no valid direction"));
    }
  }
  return RtcErrorRecord::Ok();
}

}  // namespace

std::pair<HeaderExtensionList, HeaderExtensionList> AssignOfferHeaderExtensionIds(
    const OfferAnswerFactory& factory, const std::vector<const MediaSectionEntry*>& active, bool extmap_allow_mixed,
    const std::vector<SectionOptions>& sections) {
  // One pool serves the audio and the video list, because bundled sections share a transport,
  // where an id must mean one extension.
  HeaderExtensionIdPool pool(extmap_allow_mixed);
  HeaderExtensionList audio, video, all_regular, all_encrypted;
  // Active sections go first, so that ids already in use are claimed before the options ask for
  // new ones.
  for (const MediaSectionEntry* entry : active) {
    if (IsSectionOfType(entry, MediaType::kAudio)) {
      MergeHeaderExtensions(entry->description->rtp_header_extensions, audio, all_regular, all_encrypted, pool);
    } else if (IsSectionOfType(entry, MediaType::kVideo)) {
      MergeHeaderExtensions(entry->description->rtp_header_extensions, video, all_regular, all_encrypted, pool);
    }
  }
  for (const SectionOptions& section : sections) {
    HeaderExtensionList taken;
    for (const HeaderExtensionCapability& capability : section.header_extensions) {
      bool take = capability.direction != TransceiverDirection::kStopped;
      // A stopped capability is still offered when its extension was already merged, plain or
      // encrypted, from an active section or from earlier options. The shared lists cover both
      // kinds, so use in a video section also keeps it for audio.
      if (!take) {
        take = FindHeaderExtensionByUri(all_regular, capability.uri, EncryptionFilter::kDiscardEncrypted) ||
               FindHeaderExtensionByUri(all_encrypted, capability.uri, EncryptionFilter::kRequireEncrypted);
      }
      if (take) taken.push_back(ToHeaderExtension(capability));
    }
    PruneHeaderExtensions(factory, taken);
    if (section.type == MediaType::kAudio) {
      MergeHeaderExtensions(taken, audio, all_regular, all_encrypted, pool);
    } else if (section.type == MediaType::kVideo) {
      MergeHeaderExtensions(taken, video, all_regular, all_encrypted, pool);
    }
  }
  // Twins are added only when no section is active yet. Audio goes first and fills
  // `all_encrypted`; video then reuses those twins, so an extension in both lists has one
  // encrypted id.
  if (factory.encrypted_header_extensions && active.empty()) {
    AddEncryptedHeaderExtensions(audio, all_encrypted, pool);
    AddEncryptedHeaderExtensions(video, all_encrypted, pool);
  }
  return {std::move(audio), std::move(video)};
}

namespace {

// The current section's codecs the offer still has, then each supported codec the offer has and
// they lack (an RTX codec pointing at its primary's place in the list).
CodecList ChooseOfferCodecs(MediaType kind, const CodecList* current_codecs, const CodecList& supported,
                            const CodecList& offer_codecs, const RtcSettingsSource& trials) {
  CodecList filtered;
  // Current codecs lead, in their existing order and with their own payload types, so a new offer
  // does not reshuffle what is already negotiated.
  if (current_codecs) {
    for (const SectionCodec& codec : *current_codecs) {
      if (HasMatchingCodec(kind, *current_codecs, offer_codecs, codec, trials)) filtered.push_back(codec);
    }
  }
  for (const SectionCodec& codec : supported) {
    const SectionCodec* match = MatchingCodec(kind, supported, offer_codecs, codec, trials);
    if (!match || HasMatchingCodec(kind, supported, filtered, codec, trials)) continue;
    // The offer list's entry is copied, not the supported one, because it carries the payload type
    // chosen for this offer.
    SectionCodec ours = *match;
    if (kind == MediaType::kVideo && IsRtxCodec(codec)) {
      if (const SectionCodec* primary = FindRtxPrimaryCodec(supported, codec)) {
        if (const SectionCodec* in_filtered = MatchingCodec(kind, supported, filtered, *primary, trials)) {
          // The RTX codec has to name its primary by the payload type the primary has in this
          // list. If `supported` has the primary at 96 but `filtered` has it at 100, the parameter
          // becomes 100. The primary must already be in `filtered`, from the current section or
          // from earlier in `supported`; otherwise the matched entry's own value stays.
          SetCodecParameter(ours, kRtxAptParameter, std::to_string(in_filtered->payload_type));
        }
      }
    }
    filtered.push_back(std::move(ours));
  }
  return filtered;
}

}  // namespace

// Chooses the codecs, fills in streams, crypto and extensions, then adds the section and after it
// the transport. An error can leave the offer half filled, which BuildOffer handles by dropping
// it.
RtcErrorRecord AddRtpSectionToOffer(const OfferAnswerFactory& factory, MediaType kind, const OfferSectionInputs& in,
                                    const HeaderExtensionList& extensions, const CodecList& offer_codecs,
                                    SendStreamRecords& current_streams, SessionDescription& offer,
                                    PooledIceCredentials& credentials) {
  const SectionOptions& so = in.section_options;
  const RtcSettingsSource& trials = factory.trials();
  const CodecList& supported = CodecsForOfferDirection(kind == MediaType::kAudio ? factory.audio : factory.video,
                                                       so.direction);
  CodecList filtered;
  if (!so.codec_preferences.empty()) {
    // Explicit preferences replace the whole choice: neither the current section's order nor the
    // memo plays a part.
    filtered = MatchCodecPreferences(kind, so.codec_preferences, offer_codecs, supported, trials);
  } else {
    const CodecList* current_codecs = nullptr;
    // Codecs carry over only while the slot still belongs to the same mid. A rejected slot, or one
    // reused for another mid, starts from the supported codecs alone.
    if (in.current && !in.current->rejected && in.current->name == so.mid) {
      if (!IsSectionOfType(in.current, kind)) return MediaTypeMismatch(so.mid);
      current_codecs = &in.current->description->codecs;
    }
    std::optional<OfferCodecMemo::Choice>* memo =
        in.codec_memo ? (kind == MediaType::kAudio ? &in.codec_memo->audio : &in.codec_memo->video) : nullptr;
    // The last choice of a kind is reused when its inputs are the same: the supported and offer
    // lists by address, the current codecs by content, where having none matches only having none.
    // Twenty new video sections with the same supported list thus run the matching once. The memo
    // keeps raw pointers, so it must not outlive those lists; BuildOffer makes a new one for each
    // offer.
    const bool repeated = memo && *memo && (*memo)->supported == &supported && (*memo)->offer_codecs == &offer_codecs &&
                          ((*memo)->current_codecs == nullptr
                               ? current_codecs == nullptr
                               : current_codecs && *(*memo)->current_codecs == *current_codecs);
    if (repeated) {
      filtered = (*memo)->chosen;
    } else {
      filtered = ChooseOfferCodecs(kind, current_codecs, supported, offer_codecs, trials);
      // Stored before comfort noise is stripped and raw packetization set, so both steps below run
      // on reused and fresh choices alike.
      if (memo) *memo = OfferCodecMemo::Choice{&supported, &offer_codecs, current_codecs, filtered};
    }
  }
  if (kind == MediaType::kAudio && !in.options.comfort_noise_allowed) StripComfortNoiseCodecs(filtered);
  if (kind == MediaType::kVideo && in.options.raw_packetization_for_video) SetRawPacketization(filtered);

  // SDES keys are left out once the current section runs DTLS, whatever the factory's policy says.
  const SdesPolicy policy =
      IsDtlsActiveOn(in.current, in.current_names) ? SdesPolicy::kDisabled : factory.sdes_policy;
  std::unique_ptr<MediaSectionDescription> section = NewRtpSection(kind);
  std::vector<std::string> suite_names;  // only an offer with SDES on makes crypto entries of them
  if (policy != SdesPolicy::kDisabled) {
    CollectSdesSuiteNames(kind == MediaType::kAudio ? &AudioSdesSuites : &VideoSdesSuites,
                          in.options.crypto_options, suite_names);
  }
  section->codecs = std::move(filtered);
  AddSenderStreams(so.senders, in.options.canonical_name, *factory.stream_id_source, current_streams, *section, trials);
  RtcErrorRecord filled =
      FillOfferSectionCommon(so, in.options, policy, CryptosOf(in.current), suite_names, extensions, *section);
  if (!filled.ok()) return filled;
  if (kind == MediaType::kVideo) section->bandwidth = -1;
  const bool secure = factory.transport_factory && factory.transport_factory->secure_policy() != 0;
  ChooseRtpProtocol(secure, *section);
  section->direction = ToMediaDirection(so.direction);
  AddMediaSection(offer, so.mid, MediaProtocolKind::kRtp, so.stopped, std::move(section));
  return AddTransportToOffer(factory, so.mid, so.transport_options, in.current_names, offer, credentials);
}

// A data section takes no SDES suites and no header extensions. Its protocol names DTLS only when
// a transport factory exists and its secure policy is not zero.
RtcErrorRecord AddDataSectionToOffer(const OfferAnswerFactory& factory, const OfferSectionInputs& in,
                                     SessionDescription& offer, PooledIceCredentials& credentials) {
  const SectionOptions& so = in.section_options;
  auto section = std::make_unique<DataSectionDescription>();
  const bool secure = factory.transport_factory && factory.transport_factory->secure_policy() != 0;
  SetSectionProtocol(*section, secure ? kMediaProtocolUdpDtlsSctp : kMediaProtocolSctp);
  section->use_sctpmap = in.options.use_obsolete_sctp_sdp;
  section->max_message_size = DataSectionDescription::kOfferedMaxMessageSize;
  RtcErrorRecord filled =
      FillOfferSectionCommon(so, in.options, SdesPolicy::kDisabled, CryptosOf(in.current), {}, {}, *section);
  if (!filled.ok()) return filled;
  AddMediaSection(offer, so.mid, MediaProtocolKind::kSctp, so.stopped, std::move(section));
  return AddTransportToOffer(factory, so.mid, so.transport_options, in.current_names, offer, credentials);
}

// An unsupported section is only repeated here, never newly created: media type and protocol are
// copied from the current one and it is offered as rejected, which keeps its position for the
// sections after it.
RtcErrorRecord AddUnsupportedSectionToOffer(const OfferAnswerFactory& factory, const OfferSectionInputs& in,
                                            SessionDescription& offer, PooledIceCredentials& credentials) {
  const SectionOptions& so = in.section_options;
  if (!IsSectionOfType(in.current, MediaType::kUnsupported)) {
    return MakeRtcError(RtcErrorType::kInternalFailure,
                        absl::StrCat("Section ", so.mid, " is offered as unsupported where no unsupported section stands"));
  }
  const UnsupportedSectionDescription& current = *in.current->description->as_unsupported();
  auto section = std::make_unique<UnsupportedSectionDescription>(current.media_type());
  section->set_protocol(current.protocol());
  AddMediaSection(offer, so.mid, MediaProtocolKind::kOther, /*rejected=*/true, std::move(section));
  return AddTransportToOffer(factory, so.mid, so.transport_options, in.current_names, offer, credentials);
}

SessionDescriptionResult BuildOffer(const OfferAnswerFactory& factory, const OfferAnswerOptions& options,
                                    const SessionDescription* current) {
  RtcErrorRecord checked = CheckSectionOptions(options, current);
  if (!checked.ok()) return checked;
  // The section builders dereference this source without a test of their own.
  if (!factory.stream_id_source) return MakeRtcError(RtcErrorType::kInternalFailure, "The factory has no SSRC source");
  PooledIceCredentials credentials(options.pooled_ice_credentials);
  std::vector<const MediaSectionEntry*> active = CollectActiveSections(current, options);
  SendStreamRecords current_streams(CollectCurrentSendStreams(active));
  MarkStreamSsrcsUsed(current_streams.records(), factory.stream_id_source);
  MediaCodecLists codecs = CollectOfferCodecs(factory, active);
  // Ids are settled over all sections before the first is built, so each audio section is given
  // the same list, and likewise each video section.
  auto [audio_extensions, video_extensions] =
      AssignOfferHeaderExtensionIds(factory, active, options.extmap_allow_mixed, options.sections);
  auto offer = std::make_unique<SessionDescription>();
  std::optional<SectionNameIndex> current_names;
  if (current) current_names.emplace(*current);
  OfferCodecMemo codec_memo;
  for (size_t i = 0; i < options.sections.size(); ++i) {
    const SectionOptions& so = options.sections[i];
    // Sections pair up by position, not by mid; an index past the end of the current description
    // is a new section.
    const MediaSectionEntry* current_section =
        current && current->contents().size() > i ? &current->contents()[i] : nullptr;
    OfferSectionInputs in{so, options, current_section, current, current_names ? &*current_names : nullptr,
                          &codec_memo};
    RtcErrorRecord result;
    switch (so.type) {
      case MediaType::kAudio:
        result = AddRtpSectionToOffer(factory, MediaType::kAudio, in, audio_extensions, codecs.audio, current_streams,
                                      *offer, credentials);
        break;
      case MediaType::kVideo:
        result = AddRtpSectionToOffer(factory, MediaType::kVideo, in, video_extensions, codecs.video, current_streams,
                                      *offer, credentials);
        break;
      case MediaType::kData:
        result = AddDataSectionToOffer(factory, in, *offer, credentials);
        break;
      case MediaType::kUnsupported:
        result = AddUnsupportedSectionToOffer(factory, in, *offer, credentials);
        break;
      default:
        continue;
    }
    if (!result.ok()) return result;
  }
  // Rejected sections stay out of the group, and if none is left no group is written. Alignment
  // waits until here because it works across the members, whose transports and crypto must all be
  // in place.
  if (options.bundle) {
    SectionGroup group{std::string(kGroupSemanticsBundle), {}};
    for (const MediaSectionEntry& entry : offer->contents()) {
      if (!entry.rejected) group.names.push_back(entry.name);
    }
    if (!group.names.empty()) {
      offer->groups().push_back(group);
      if (!AlignBundleTransports(group, offer.get())) {
        return MakeRtcError(RtcErrorType::kInternalFailure,
                            "The offer failed to update the transport information of the bundle group");
      }
      if (!AlignBundleCrypto(group, offer.get())) {
        return MakeRtcError(RtcErrorType::kInternalFailure,
                            "The offer failed to update the crypto parameters of the bundle group");
      }
    }
  }
  offer->msid_signaling = factory.unified_mode ? (kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute)
                                               : kMsidSignalingSsrcAttribute;
  offer->set_extmap_allow_mixed(options.extmap_allow_mixed);
  return SessionDescriptionResult(std::move(offer));
}

// The transport answer is made first because its fingerprint decides on SDES. A section without a
// usable codec or protocol is added as rejected, not reported as an error; errors are for a media
// type that does not match the offered or the current section, or for a step that fails.
RtcErrorRecord AddRtpSectionToAnswer(const OfferAnswerFactory& factory, MediaType kind, const AnswerSectionInputs& in,
                                     const CodecList& answer_codecs, const HeaderExtensionList& extensions,
                                     SendStreamRecords& current_streams, SessionDescription& answer,
                                     PooledIceCredentials& credentials) {
  const SectionOptions& so = in.section_options;
  const RtcSettingsSource& trials = factory.trials();
  if (!IsSectionOfType(&in.offered, kind)) {
    return MakeRtcError(RtcErrorType::kBadArgument,
                        absl::StrCat("Offered section ", so.mid, " is not of media type ", KindWord(kind)));
  }
  const MediaSectionDescription& offered = *in.offered.description;
  std::unique_ptr<TransportDescription> transport = CreateSectionTransportAnswer(factory, in, credentials);
  if (!transport) return TransportAnswerError(so.mid);
  const TransceiverDirection offered_direction = FromMediaDirection(offered.direction);
  const TransceiverDirection answer_direction = NegotiateDirection(offered_direction, so.direction);
  const CodecList supported = kind == MediaType::kAudio
                                  ? SupportedAudioCodecsForAnswer(factory, offered_direction, answer_direction)
                                  : SupportedVideoCodecsForAnswer(factory, offered_direction, answer_direction);
  CodecList filtered;
  if (!so.codec_preferences.empty()) {
    filtered = MatchCodecPreferences(kind, so.codec_preferences, answer_codecs, supported, trials);
  } else {
    if (in.current && !in.current->rejected && in.current->name == so.mid) {
      if (!IsSectionOfType(in.current, kind)) return MediaTypeMismatch(so.mid);
      const CodecList& current_codecs = in.current->description->codecs;
      // Codecs of the running section come first, in their old order; those the answer list no
      // longer matches fall out.
      for (const SectionCodec& codec : current_codecs) {
        if (HasMatchingCodec(kind, current_codecs, answer_codecs, codec, trials)) filtered.push_back(codec);
      }
    }
    CodecList others;
    // Audio codecs go straight into `filtered`, where the second test also catches repeats within
    // `supported`. Video codecs are gathered apart and joined through UnionCodecs afterwards, so
    // during the loop that test sees only the current section's codecs.
    for (const SectionCodec& codec : supported) {
      if (HasMatchingCodec(kind, supported, answer_codecs, codec, trials) &&
          !HasMatchingCodec(kind, supported, filtered, codec, trials)) {
        (kind == MediaType::kAudio ? filtered : others).push_back(codec);
      }
    }
    if (kind == MediaType::kVideo) filtered = UnionCodecs(kind, filtered, others, trials);
  }
  if (kind == MediaType::kAudio && !in.options.comfort_noise_allowed) StripComfortNoiseCodecs(filtered);
  if (kind == MediaType::kVideo && in.options.raw_packetization_for_video) SetRawPacketization(filtered);
  // Evaluated after comfort noise is stripped, because the outcome decides on rejection. RED does
  // not count for either kind, comfort noise not for audio, FEC not for video: an audio list left
  // with only RED and comfort noise gives false, as does an empty list.
  const bool has_media_codec = std::any_of(filtered.begin(), filtered.end(), [&](const SectionCodec& codec) {
    if (IsRedCodec(codec)) return false;
    return kind == MediaType::kAudio ? !IsComfortNoiseCodec(codec) : !IsFecCodec(codec);
  });
  const bool bundle_enabled = HasGroupWithSemantics(in.offer, kGroupSemanticsBundle) && in.options.bundle;
  std::unique_ptr<MediaSectionDescription> section = NewRtpSection(kind);
  // A fingerprint in our transport answer means DTLS is in use, and SDES keys are not answered
  // beside it.
  const SdesPolicy policy = transport->identity_fingerprint ? SdesPolicy::kDisabled : factory.sdes_policy;
  FillAnswerCodecsAndStreams(offered, filtered, so, in.options, *factory.stream_id_source, current_streams, *section,
                             trials);
  HeaderExtensionList local_extensions = extensions;
  PruneHeaderExtensions(factory, local_extensions);
  if (!FillAnswerSectionCommon(offered, so, in.options, policy, CryptosOf(in.current), local_extensions,
                               factory.encrypted_header_extensions, bundle_enabled, *section)) {
    return MakeRtcError(RtcErrorType::kInternalFailure, "Failed to create the answer");
  }
  // A bundled section runs over the transport that an earlier accepted member has answered, so
  // that one's fingerprint decides whether the protocol counts as secure. The first member of a
  // group, or an unbundled section, is judged by its own.
  const TransportDescription& used = in.bundle_transport ? in.bundle_transport->description : *transport;
  const bool secure = used.identity_fingerprint != nullptr;
  const bool rejected = so.stopped || in.offered.rejected || !has_media_codec ||
                        !IsProtocolSupported(kind, section->protocol(), secure);
  // A rejected section still gets its transport and its place, since the sections of an answer
  // correspond to those of the offer by position.
  RtcErrorRecord added = AddTransportToAnswer(so.mid, *transport, answer);
  if (!added.ok()) return added;
  if (rejected) LOG(INFO) << "The " << KindWord(kind) << " section " << so.mid << " is rejected in the answer";
  if (kind == MediaType::kVideo) section->bandwidth = -1;
  AddMediaSection(answer, so.mid, in.offered.protocol_kind, rejected, std::move(section));
  return RtcErrorRecord::Ok();
}

SessionDescriptionResult BuildAnswer(const OfferAnswerFactory& factory, const SessionDescription* offer,
                                     const OfferAnswerOptions& options, const SessionDescription* current) {
  if (!offer) return MakeRtcError(RtcErrorType::kInternalFailure, "The answer was asked for without an offer");
  RtcErrorRecord checked = CheckSectionOptions(options, current);
  if (!checked.ok()) return checked;
  // The loops below index the offer by option position, so this bound has to hold before them.
  // With the earlier check, the current description has no more sections than the options, and the
  // options no more than the offer.
  if (options.sections.size() > offer->contents().size()) {
    return MakeRtcError(RtcErrorType::kBadArgument,
                        absl::StrCat("The options name ", options.sections.size(), " sections but the offer has ",
                                     offer->contents().size()));
  }
  // Checks the sections before anything is built. Later code relies on it: offered descriptions
  // are dereferenced without a null test, and the switch on the type has no default.
  for (size_t i = 0; i < options.sections.size(); ++i) {
    const SectionOptions& so = options.sections[i];
    const MediaSectionEntry& offered = offer->contents()[i];
    int32_t type = static_cast<int32_t>(so.type);
    if (type < 0 || type > 3 || !offered.description || offered.description->type() != so.type) {
      return MakeRtcError(RtcErrorType::kBadArgument,
                          absl::StrCat("Offered section ", offered.name, " does not have the media type of its options"));
    }
  }
  if (!factory.stream_id_source) return MakeRtcError(RtcErrorType::kInternalFailure, "The factory has no SSRC source");
  PooledIceCredentials credentials(options.pooled_ice_credentials);
  std::vector<const MediaSectionEntry*> active = CollectActiveSections(current, options);
  SendStreamRecords current_streams(CollectCurrentSendStreams(active));
  MarkStreamSsrcsUsed(current_streams.records(), factory.stream_id_source);
  MediaCodecLists codecs = CollectAnswerCodecs(factory, active, *offer);
  auto answer = std::make_unique<SessionDescription>();

  std::vector<const SectionGroup*> offered_bundles = FindGroupsBySemantics(*offer, kGroupSemanticsBundle);
  // The three bundle vectors run in parallel: one index stands for the same group in the offer, in
  // the answer and in the transports remembered for it.
  std::vector<SectionGroup> answer_bundles(offered_bundles.size(), SectionGroup{std::string(kGroupSemanticsBundle), {}});
  std::vector<std::unique_ptr<TransportInfo>> bundle_transports(offered_bundles.size());
  // Mirrors the offer; the value in the options is not consulted for an answer.
  answer->set_extmap_allow_mixed(offer->extmap_allow_mixed());

  for (size_t i = 0; i < options.sections.size(); ++i) {
    const SectionOptions& so = options.sections[i];
    const MediaSectionEntry& offered = offer->contents()[i];
    std::optional<size_t> bundle_index;
    // The first offered group that names the mid wins; a mid in no group leaves the index empty.
    for (size_t g = 0; g < offered_bundles.size(); ++g) {
      const std::vector<std::string>& names = offered_bundles[g]->names;
      if (std::find(names.begin(), names.end(), so.mid) != names.end()) {
        bundle_index = g;
        break;
      }
    }
    // Null until a member of the group has been accepted. With audio and video in one group and
    // bundling on, audio is judged by its own transport and video by audio's, unless audio was
    // rejected.
    const TransportInfo* bundle_transport = bundle_index ? bundle_transports[*bundle_index].get() : nullptr;
    const MediaSectionEntry* current_section =
        current && current->contents().size() > i ? &current->contents()[i] : nullptr;
    HeaderExtensionList extensions;
    // Unlike in an offer, a stopped capability is left out here even when its extension is already
    // in use. The ids are just the preferred ones, as the answer takes its ids from the offer.
    for (const HeaderExtensionCapability& capability : so.header_extensions) {
      if (capability.direction != TransceiverDirection::kStopped) extensions.push_back(ToHeaderExtension(capability));
    }
    AnswerSectionInputs in{so, options, offered, *offer, current_section, current, bundle_transport};
    RtcErrorRecord result;
    switch (so.type) {
      case MediaType::kAudio:
        result = AddRtpSectionToAnswer(factory, MediaType::kAudio, in, codecs.audio, extensions, current_streams,
                                       *answer, credentials);
        break;
      case MediaType::kVideo:
        result = AddRtpSectionToAnswer(factory, MediaType::kVideo, in, codecs.video, extensions, current_streams,
                                       *answer, credentials);
        break;
      case MediaType::kData:
        result = AddDataSectionToAnswer(factory, in, *answer, credentials);
        break;
      case MediaType::kUnsupported:
        result = AddUnsupportedSectionToAnswer(factory, in, *answer, credentials);
        break;
    }
    if (!result.ok()) return result;
    const MediaSectionEntry& added = answer->contents().back();
    if (!added.rejected && options.bundle && bundle_index) {
      answer_bundles[*bundle_index].names.push_back(added.name);
      // Stored as a copy, which stays valid while the answer gains further transports. Each
      // accepted member replaces the one before, so the next section of the group sees the latest.
      if (const TransportInfo* info = FindTransportInfoByName(std::as_const(*answer), added.name)) {
        bundle_transports[*bundle_index] = std::make_unique<TransportInfo>(*info);
      }
    }
  }
  // Each offered group gets its counterpart even when it ended up empty, through rejections or
  // because bundling is off; an empty one has nothing to align. BuildOffer instead leaves an empty
  // group out.
  for (const SectionGroup& group : answer_bundles) {
    answer->groups().push_back(group);
    if (group.names.empty()) continue;
    if (!AlignBundleTransports(group, answer.get())) {
      return MakeRtcError(RtcErrorType::kInternalFailure,
                          "The answer failed to update the transport information of the bundle group");
    }
    if (!AlignBundleCrypto(group, answer.get())) {
      return MakeRtcError(RtcErrorType::kInternalFailure,
                          "The answer failed to update the crypto parameters of the bundle group");
    }
  }
  // In unified mode an offer without msid signalling bits gets both forms, one with both gets the
  // media-section form alone, and one with a single form gets that form back. Outside unified mode
  // the answer uses the SSRC attribute whatever was offered.
  if (factory.unified_mode) {
    const int32_t both = kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute;
    if (offer->msid_signaling == 0) {
      answer->msid_signaling = both;
    } else if (offer->msid_signaling == both) {
      answer->msid_signaling = kMsidSignalingMediaSection;
    } else {
      answer->msid_signaling = offer->msid_signaling;
    }
  } else {
    answer->msid_signaling = kMsidSignalingSsrcAttribute;
  }
  return SessionDescriptionResult(std::move(answer));
}

}  // namespace rtc

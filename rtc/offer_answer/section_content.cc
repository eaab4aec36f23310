/*
 * Fills sections of offers and answers and makes their transport entries. For an answered data
 * section the transport comes first, because its fingerprint decides whether SDES entries are
 * made; the section is filled next, checked against the transport it will really use, and then
 * transport and section are appended under the same mid. Offered transports start from the current
 * description's transport of that name, and pooled ICE credentials are handed through to the
 * transport-description factory. Failures surface as an error record, false or a null pointer, and
 * the callers here stop at the first one.
 */
#include "rtc/offer_answer/section_content.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "rtc/offer_answer/sdes_crypto.h"
#include "rtc/offer_answer/send_streams.h"
#include "rtc/offer_answer/transport_description_factory.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {
namespace {

bool IsGcmSuiteName(std::string_view name) {
  int32_t suite = SrtpSuiteFromName(name);
  return suite == kSrtpAeadAes128Gcm || suite == kSrtpAeadAes256Gcm;
}

bool IsAcceptableAnswerSuite(const SdesCryptoParams& offered, const CryptoOptions& crypto, MediaType type,
                             bool bundle) {
  // GCM suites depend on the option alone; media type and bundling matter only for the 32-bit tag
  // below.
  if (IsGcmSuiteName(offered.crypto_suite)) return crypto.enable_gcm_suites;
  switch (SrtpSuiteFromName(offered.crypto_suite)) {
    case kSrtpAes128CmSha1_80:
      return true;
    case kSrtpAes128CmSha1_32:
      // RFC 8843 bundles share one SRTP context; the short tag is kept for lone audio sections.
      return type == MediaType::kAudio && !bundle && crypto.enable_aes128_sha1_32;
    default:
      return false;
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

RtcErrorRecord FillOfferSectionCommon(const SectionOptions& section_options, const OfferAnswerOptions& options,
                                      SdesPolicy policy, const std::vector<SdesCryptoParams>* current_cryptos,
                                      const std::vector<std::string>& suite_names,
                                      const HeaderExtensionList& extensions, MediaSectionDescription& section) {
  section.rtcp_mux = options.rtcp_mux;
  if (section.type() == MediaType::kVideo) section.rtcp_reduced_size = true;
  SetFilteredHeaderExtensions(section, extensions, section_options.header_extensions);
  AttachSimulcastDescription(section_options, section);
  if (policy != SdesPolicy::kDisabled) {
    if (current_cryptos) {
      // Current entries are copied with their tags and keys, and suite_names is then ignored. An
      // existing but empty list falls through to fresh entries.
      section.cryptos.insert(section.cryptos.end(), current_cryptos->begin(), current_cryptos->end());
    }
    if (section.cryptos.empty()) {
      // Entries gather in a local list, so when a later suite fails, section.cryptos stays empty
      // instead of holding the earlier ones.
      std::vector<SdesCryptoParams> created;
      for (size_t i = 0; i < suite_names.size(); ++i) {
        SdesCryptoParams entry;
        if (!CreateCryptoAttribute(static_cast<int32_t>(i), suite_names[i], entry)) {
          return MakeRtcError(RtcErrorType::kInternalFailure,
                              absl::StrCat("Failed to create the crypto entries of section ", section_options.mid));
        }
        created.push_back(std::move(entry));
      }
      section.cryptos = std::move(created);
    }
  }
  // An empty suite_names runs the loop above zero times without an error, so the required policy
  // needs its own check.
  if (policy == SdesPolicy::kRequired && section.cryptos.empty()) {
    return MakeRtcError(RtcErrorType::kInternalFailure,
                        absl::StrCat("Failed to create the crypto entries of section ", section_options.mid));
  }
  return RtcErrorRecord::Ok();
}

bool FillAnswerSectionCommon(const MediaSectionDescription& offered, const SectionOptions& section_options,
                             const OfferAnswerOptions& options, SdesPolicy policy,
                             const std::vector<SdesCryptoParams>* current_cryptos,
                             const HeaderExtensionList& local_extensions, bool encrypted_extensions_enabled,
                             bool bundle_enabled, MediaSectionDescription& answer) {
  // The offered mode is copied except in one case: an answer already at session level keeps that
  // when the offer has it only at media level.
  if (!(answer.extmap_allow_mixed_enum == ExtmapMixedMode::kSession &&
        offered.extmap_allow_mixed_enum == ExtmapMixedMode::kMedia)) {
    answer.extmap_allow_mixed_enum = offered.extmap_allow_mixed_enum;
  }
  answer.rtp_header_extensions = NegotiateHeaderExtensions(local_extensions, offered.rtp_header_extensions,
                                                           section_options.header_extensions,
                                                           encrypted_extensions_enabled);
  answer.rtp_header_extensions_set = true;
  answer.rtcp_mux = options.rtcp_mux && offered.rtcp_mux;
  if (answer.type() == MediaType::kVideo) answer.rtcp_reduced_size = offered.rtcp_reduced_size;
  answer.remote_estimate = offered.remote_estimate;
  if (policy != SdesPolicy::kDisabled) {
    // The offer's order decides, and at most one entry is answered. If a bundled audio offer lists
    // the 32-bit suite with tag 0 and the 80-bit suite with tag 1, tag 0 is skipped and the answer
    // carries tag 1.
    for (const SdesCryptoParams& entry : offered.cryptos) {
      if (!IsAcceptableAnswerSuite(entry, options.crypto_options, answer.type(), bundle_enabled)) continue;
      SdesCryptoParams chosen;
      if (CreateCryptoAttribute(static_cast<int32_t>(entry.tag), entry.crypto_suite, chosen)) {
        if (current_cryptos) {
          for (const SdesCryptoParams& current : *current_cryptos) {
            // Both tag and suite must match before the key in use replaces the fresh one. The same
            // tag with another suite keeps the new key, since the old one belongs to a different
            // suite.
            if (current.tag == entry.tag && current.crypto_suite == entry.crypto_suite) chosen = current;
          }
        }
        answer.cryptos.push_back(std::move(chosen));
      }
      break;
    }
  }
  // Extensions and RTCP flags are already written by now, so a caller that gets false must discard
  // the section, as AddDataSectionToAnswer does.
  if (policy == SdesPolicy::kRequired && answer.cryptos.empty()) return false;
  AttachSimulcastDescription(section_options, answer);
  // The offered direction is seen from the remote side. If the offer only sends and we want to
  // send and receive, the answer only receives.
  answer.direction = ToMediaDirection(NegotiateDirection(FromMediaDirection(offered.direction), section_options.direction));
  return true;
}

void FillAnswerCodecsAndStreams(const MediaSectionDescription& offered, const CodecList& local_codecs,
                                const SectionOptions& section_options, const OfferAnswerOptions& options,
                                SendStreamIdSource& source, SendStreamRecords& current_streams,
                                MediaSectionDescription& answer, const RtcSettingsSource& trials) {
  CodecList negotiated;
  // Without codec preferences the offer's order wins; with them, keep_offer_order is false.
  NegotiateCodecs(answer.type(), local_codecs, offered.codecs, &negotiated,
                  /*keep_offer_order=*/section_options.codec_preferences.empty(), trials);
  answer.codecs = std::move(negotiated);
  answer.set_protocol(offered.protocol());
  AddSenderStreams(section_options.senders, options.canonical_name, source, current_streams, answer, trials);
}

std::unique_ptr<TransportDescription> CreateTransportAnswer(const OfferAnswerFactory& factory, std::string_view mid,
                                                            const SessionDescription& offer,
                                                            const SectionTransportOptions& transport_options,
                                                            const SessionDescription* current_description,
                                                            bool /*bundle_transport*/,
                                                            PooledIceCredentials& credentials) {
  const TransportInfo* offered = FindTransportInfoByName(offer, mid);
  const TransportInfo* current =
      current_description ? FindTransportInfoByName(*current_description, mid)
                          : nullptr;
  // The offer must have a transport of this name, while a current one is optional: null is passed
  // for a section that is new in this negotiation.
  if (!offered || !factory.transport_factory) return nullptr;
  return factory.transport_factory->CreateAnswer(&offered->description, transport_options,
                                                 current ? &current->description : nullptr, credentials);
}

bool IsProtocolSupported(MediaType type, std::string_view protocol, bool secure) {
  switch (type) {
    case MediaType::kAudio:
    case MediaType::kVideo:
      if (!IsRtpProtocol(protocol)) return false;
      // Without a fingerprint, protocols that name DTLS are refused: "UDP/TLS/RTP/SAVPF" fails
      // when secure is false, while "RTP/SAVPF" passes either way.
      return secure || !(StartsWith(protocol, "UDP/TLS/") || StartsWith(protocol, "TCP/DTLS/"));
    case MediaType::kData:
      // Here secure narrows the choice instead of widening it: plain "SCTP" is accepted only when
      // secure is false.
      return secure ? IsDtlsSctpProtocol(protocol) : protocol == kMediaProtocolSctp;
    case MediaType::kUnsupported:
      break;
  }
  return false;
}

void ChooseRtpProtocol(bool secure, MediaSectionDescription& section) {
  // The choice reads the section's crypto entries, so call this after they are filled in. Any
  // entry selects "RTP/SAVPF", even when secure is true.
  if (!section.cryptos.empty()) {
    section.set_protocol(kMediaProtocolSavpf);
  } else {
    section.set_protocol(secure ? kMediaProtocolDtlsSavpf : kMediaProtocolAvpf);
  }
}

bool IsDtlsActiveOn(const MediaSectionEntry* current, const SectionNameIndex* current_names) {
  if (!current || !current_names) return false;
  // The lookup uses the current section's own name, and a transport without a fingerprint counts
  // as not using DTLS.
  const TransportInfo* transport = current_names->FindTransport(current->name);
  return transport && transport->description.identity_fingerprint != nullptr;
}

RtcErrorRecord AddTransportToOffer(const OfferAnswerFactory& factory, std::string_view name,
                                   const SectionTransportOptions& transport_options,
                                   const SectionNameIndex* current_names, SessionDescription& offer,
                                   PooledIceCredentials& credentials) {
  const TransportInfo* current = current_names ? current_names->FindTransport(name) : nullptr;
  std::unique_ptr<TransportDescription> description =
      factory.transport_factory ? factory.transport_factory->CreateOffer(
                                      transport_options, current ? &current->description : nullptr, credentials)
                                : nullptr;
  // A missing factory and a factory that returns nothing end in the same error, and the offer has
  // not been touched yet.
  if (!description) {
    return MakeRtcError(RtcErrorType::kInternalFailure,
                        absl::StrCat("Failed to create the transport of section ", base::AbslView(name), " of the offer"));
  }
  offer.transport_infos().push_back({std::string(name), std::move(*description)});
  return RtcErrorRecord::Ok();
}

std::unique_ptr<TransportDescription> CreateSectionTransportAnswer(const OfferAnswerFactory& factory,
                                                                   const AnswerSectionInputs& in,
                                                                   PooledIceCredentials& credentials) {
  return CreateTransportAnswer(factory, in.section_options.mid, in.offer, in.section_options.transport_options,
                               in.current_description, in.bundle_transport != nullptr, credentials);
}

RtcErrorRecord TransportAnswerError(const std::string& mid) {
  return MakeRtcError(RtcErrorType::kInternalFailure,
                      absl::StrCat("Failed to create the transport answer of section ", mid));
}

RtcErrorRecord AddTransportToAnswer(std::string_view name, const TransportDescription& transport,
                                    SessionDescription& answer) {
  // The transport is copied, so the caller's object stays usable afterwards. This step has no
  // failing path.
  answer.transport_infos().push_back({std::string(name), transport});
  return RtcErrorRecord::Ok();
}

RtcErrorRecord AddDataSectionToAnswer(const OfferAnswerFactory& factory, const AnswerSectionInputs& in,
                                      SessionDescription& answer, PooledIceCredentials& credentials) {
  const std::string& mid = in.section_options.mid;
  std::unique_ptr<TransportDescription> transport = CreateSectionTransportAnswer(factory, in, credentials);
  if (!transport) return TransportAnswerError(mid);
  // A fingerprint means the keys come from DTLS, so SDES is switched off for this section even if
  // the factory's policy requires it.
  const SdesPolicy policy = transport->identity_fingerprint ? SdesPolicy::kDisabled : factory.sdes_policy;
  // Bundling counts only when the offer has a BUNDLE group and our options allow it; it is passed
  // on to the crypto suite choice.
  const bool bundle = HasGroupWithSemantics(in.offer, kGroupSemanticsBundle) && in.options.bundle;
  const MediaSectionDescription& offered = *in.offered.description;
  const DataSectionDescription* offered_data = offered.as_data();
  auto section = std::make_unique<DataSectionDescription>();
  section->set_protocol(offered.protocol());
  // If the offered description is not a data section, 0 stands in for its maximum message size.
  section->max_message_size = AnswerMaxMessageSize(offered_data ? offered_data->max_message_size : 0);
  const std::vector<SdesCryptoParams>* current_cryptos =
      in.current && in.current->description ? &in.current->description->cryptos : nullptr;
  // Data sections have no header extensions of their own, hence the empty local list.
  if (!FillAnswerSectionCommon(offered, in.section_options, in.options, policy, current_cryptos, {},
                               factory.encrypted_header_extensions, bundle, *section)) {
    return MakeRtcError(RtcErrorType::kInternalFailure, "Failed to create the answer");
  }
  section->use_sctpmap = offered_data ? offered_data->use_sctpmap : false;
  bool rejected = in.section_options.stopped || in.offered.rejected;
  if (!rejected) {
    // A bundled section travels over the bundle's transport, so that one's fingerprint decides.
    // With "UDP/DTLS/SCTP" offered and a bundle transport lacking a fingerprint, the section is
    // rejected even if its own transport has one.
    const TransportDescription& used = in.bundle_transport ? in.bundle_transport->description : *transport;
    rejected = !IsProtocolSupported(MediaType::kData, section->protocol(), used.identity_fingerprint != nullptr);
  }
  RtcErrorRecord added = AddTransportToAnswer(mid, *transport, answer);
  if (!added.ok()) return added;
  // A rejected section is still added with its transport, because an SDP answer must have one
  // media section for each offered one, in the same order.
  AddMediaSection(answer, mid, in.offered.protocol_kind, rejected, std::move(section));
  return RtcErrorRecord::Ok();
}

RtcErrorRecord AddUnsupportedSectionToAnswer(const OfferAnswerFactory& factory, const AnswerSectionInputs& in,
                                             SessionDescription& answer, PooledIceCredentials& credentials) {
  const std::string& mid = in.section_options.mid;
  std::unique_ptr<TransportDescription> transport = CreateSectionTransportAnswer(factory, in, credentials);
  if (!transport) return TransportAnswerError(mid);
  const UnsupportedSectionDescription* offered = in.offered.description->as_unsupported();
  // The offered media type is echoed so the rejected section still matches its offer; it is empty
  // if the description is of another kind.
  auto section = std::make_unique<UnsupportedSectionDescription>(offered ? offered->media_type() : std::string());
  section->set_protocol(in.offered.description->protocol());
  RtcErrorRecord added = AddTransportToAnswer(mid, *transport, answer);
  if (!added.ok()) return added;
  // Rejection is unconditional here, so neither the stopped option nor protocol support is
  // consulted.
  AddMediaSection(answer, mid, in.offered.protocol_kind, /*rejected=*/true, std::move(section));
  return RtcErrorRecord::Ok();
}

}  // namespace rtc

// What every RTP section of an offer or answer carries besides its codecs (RTCP flags, header
// extensions, simulcast, SDES crypto entries, the answer's direction), an answered section's codecs
// and send streams, the answers to data-channel and unsupported sections, and the transport
// entries of both.
#ifndef BRONTILE_RTC_OFFER_ANSWER_SECTION_CONTENT_H_
#define BRONTILE_RTC_OFFER_ANSWER_SECTION_CONTENT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/offer_answer/offer_answer_options.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

class PooledIceCredentials;

// Fills an offered section. With SDES on, the current entries are kept (same keys across
// renegotiation), else one new entry per suite with tags 0, 1, ...; failing to key them, or no
// entry under policy 2, is error type 10 and adds nothing.
RtcErrorRecord FillOfferSectionCommon(const SectionOptions& section_options, const OfferAnswerOptions& options,
                                      SdesPolicy policy, const std::vector<SdesCryptoParams>* current_cryptos,
                                      const std::vector<std::string>& suite_names,
                                      const HeaderExtensionList& extensions, MediaSectionDescription& section);

// Fills an answered section; false when SDES is required and no offered entry was acceptable.
// The first acceptable offered entry is answered: a GCM suite (when enabled), the 80-bit AES
// suite, or the 32-bit one (audio only, without bundle, when enabled); the current entry of the
// same tag and suite is reused with its key.
bool FillAnswerSectionCommon(const MediaSectionDescription& offered, const SectionOptions& section_options,
                             const OfferAnswerOptions& options, SdesPolicy policy,
                             const std::vector<SdesCryptoParams>* current_cryptos,
                             const HeaderExtensionList& local_extensions, bool encrypted_extensions_enabled,
                             bool bundle_enabled, MediaSectionDescription& answer);

// Codecs (in the offer's order unless the section has codec preferences), the offered protocol,
// and the send streams of an answered section.
void FillAnswerCodecsAndStreams(const MediaSectionDescription& offered, const CodecList& local_codecs,
                                const SectionOptions& section_options, const OfferAnswerOptions& options,
                                SendStreamIdSource& source, SendStreamRecords& current_streams,
                                MediaSectionDescription& answer, const RtcSettingsSource& trials);

// What the answer builders are handed for one section.
struct AnswerSectionInputs {
  const SectionOptions& section_options;
  const OfferAnswerOptions& options;
  const MediaSectionEntry& offered;
  const SessionDescription& offer;
  const MediaSectionEntry* current = nullptr;
  const SessionDescription* current_description = nullptr;
  const TransportInfo* bundle_transport = nullptr;
};

RtcErrorRecord AddDataSectionToAnswer(const OfferAnswerFactory& factory, const AnswerSectionInputs& in,
                                      SessionDescription& answer, PooledIceCredentials& credentials);
RtcErrorRecord AddUnsupportedSectionToAnswer(const OfferAnswerFactory& factory, const AnswerSectionInputs& in,
                                             SessionDescription& answer, PooledIceCredentials& credentials);

// The section's transport from the transport-description factory, starting from the current
// description's transport of that name (found through `current_names`, an index of the current
// description; null without one); type 10 when none is made.
RtcErrorRecord AddTransportToOffer(const OfferAnswerFactory& factory, std::string_view name,
                                   const SectionTransportOptions& transport_options,
                                   const SectionNameIndex* current_names, SessionDescription& offer,
                                   PooledIceCredentials& credentials);
RtcErrorRecord AddTransportToAnswer(std::string_view name, const TransportDescription& transport,
                                    SessionDescription& answer);

// The answer's transport for section `mid` of the offer; none when it cannot be made.
std::unique_ptr<TransportDescription> CreateTransportAnswer(const OfferAnswerFactory& factory, std::string_view mid,
                                                            const SessionDescription& offer,
                                                            const SectionTransportOptions& transport_options,
                                                            const SessionDescription* current_description,
                                                            bool bundle_transport, PooledIceCredentials& credentials);
// The same for the section that `in` answers.
std::unique_ptr<TransportDescription> CreateSectionTransportAnswer(const OfferAnswerFactory& factory,
                                                                   const AnswerSectionInputs& in,
                                                                   PooledIceCredentials& credentials);
// The error of a section `mid` whose transport answer could not be made.
RtcErrorRecord TransportAnswerError(const std::string& mid);
// RTP sections take any RTP protocol over DTLS and the plain ones without; data sections SCTP over
// DTLS only on a secure transport.
bool IsProtocolSupported(MediaType type, std::string_view protocol, bool secure);
// "RTP/SAVPF" for SDES, "UDP/TLS/RTP/SAVPF" over DTLS, else "RTP/AVPF".
void ChooseRtpProtocol(bool secure, MediaSectionDescription& section);
// The current transport of that section carries a fingerprint (`current_names` indexes the
// current description; null without one).
bool IsDtlsActiveOn(const MediaSectionEntry* current, const SectionNameIndex* current_names);

inline constexpr std::string_view kMediaProtocolSavpf = "RTP/SAVPF";
inline constexpr std::string_view kMediaProtocolAvpf = "RTP/AVPF";
inline constexpr std::string_view kMediaProtocolDtlsSavpf = "UDP/TLS/RTP/SAVPF";
inline constexpr std::string_view kMediaProtocolSctp = "SCTP";
inline constexpr std::string_view kMediaProtocolUdpDtlsSctp = "UDP/DTLS/SCTP";

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_SECTION_CONTENT_H_

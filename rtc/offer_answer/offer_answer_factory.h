// Offers and answers from the options and the current descriptions: one section per section
// option, in order, each built by the builder of its media type, then the BUNDLE groups with
// their transports and crypto aligned, the stream-id signalling and the extmap-allow-mixed flag.
// The factory never invents, reorders or renames sections: the caller decides the mids.
//
// What a peer's offer can break (too few or too many sections, media types that differ from the
// options, sections without a description) is refused with an error, never a crash.
#ifndef BRONTILE_RTC_OFFER_ANSWER_OFFER_ANSWER_FACTORY_H_
#define BRONTILE_RTC_OFFER_ANSWER_OFFER_ANSWER_FACTORY_H_

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "rtc/offer_answer/offer_answer_options.h"
#include "rtc/offer_answer/section_content.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

using SessionDescriptionResult = RtcValueOrError<std::unique_ptr<SessionDescription>>;

SessionDescriptionResult BuildOffer(const OfferAnswerFactory& factory, const OfferAnswerOptions& options,
                                    const SessionDescription* current);
SessionDescriptionResult BuildAnswer(const OfferAnswerFactory& factory, const SessionDescription* offer,
                                     const OfferAnswerOptions& options, const SessionDescription* current);

// Header extensions of the whole offer, audio first: the active sections' (ids kept), then the
// options' in section order, from one id pool (1 to 14, or to 255 with mixing allowed), with
// encrypted twins in a first offer when the factory asks for them.
std::pair<HeaderExtensionList, HeaderExtensionList> AssignOfferHeaderExtensionIds(
    const OfferAnswerFactory& factory, const std::vector<const MediaSectionEntry*>& active, bool extmap_allow_mixed,
    const std::vector<SectionOptions>& sections);

// The builders BuildOffer and BuildAnswer run per section, for those who build descriptions
// section by section.
// The codecs the last RTP section of each kind was offered before its options trimmed them, and
// what they were chosen from. An offer's sections mostly repeat their kind's current codecs, and
// the same inputs choose the same codecs, so the choice is made once for a run of such sections.
// It holds pointers into the factory and the current description: one offer's builder uses it.
struct OfferCodecMemo {
  struct Choice {
    const CodecList* supported = nullptr;
    const CodecList* offer_codecs = nullptr;
    const CodecList* current_codecs = nullptr;  // null when no current section took part
    CodecList chosen;
  };
  std::optional<Choice> audio, video;
};
struct OfferSectionInputs {
  const SectionOptions& section_options;
  const OfferAnswerOptions& options;
  const MediaSectionEntry* current = nullptr;
  const SessionDescription* current_description = nullptr;
  // An index of `current_description` (null without one), for the look-ups of every section.
  const SectionNameIndex* current_names = nullptr;
  // Shared by the sections of one offer; null chooses every section's codecs anew.
  OfferCodecMemo* codec_memo = nullptr;
};
RtcErrorRecord AddRtpSectionToOffer(const OfferAnswerFactory& factory, MediaType kind, const OfferSectionInputs& in,
                                    const HeaderExtensionList& extensions, const CodecList& offer_codecs,
                                    SendStreamRecords& current_streams, SessionDescription& offer,
                                    PooledIceCredentials& credentials);
RtcErrorRecord AddDataSectionToOffer(const OfferAnswerFactory& factory, const OfferSectionInputs& in,
                                     SessionDescription& offer, PooledIceCredentials& credentials);
RtcErrorRecord AddUnsupportedSectionToOffer(const OfferAnswerFactory& factory, const OfferSectionInputs& in,
                                            SessionDescription& offer, PooledIceCredentials& credentials);
RtcErrorRecord AddRtpSectionToAnswer(const OfferAnswerFactory& factory, MediaType kind, const AnswerSectionInputs& in,
                                     const CodecList& answer_codecs, const HeaderExtensionList& extensions,
                                     SendStreamRecords& current_streams, SessionDescription& answer,
                                     PooledIceCredentials& credentials);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_OFFER_ANSWER_FACTORY_H_

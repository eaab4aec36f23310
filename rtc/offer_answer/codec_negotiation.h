// Codec lists of offers and answers: the counterpart of a codec in another list (payload types
// may differ between lists), merging earlier codecs into a new offer without payload-type
// collisions, the answer's codecs from ours and the offered ones, and a section's codecs from a
// transceiver's codec preferences. RTX (RFC 4588) and RED (RFC 2198) codecs name other codecs by
// payload type; every routine keeps those references on the right codec. Plain functions over
// value lists; `kind` is the media kind of the lists.
#ifndef BRONTILE_RTC_OFFER_ANSWER_CODEC_NEGOTIATION_H_
#define BRONTILE_RTC_OFFER_ANSWER_CODEC_NEGOTIATION_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/offer_answer/codec_vocabulary.h"
#include "rtc/offer_answer/id_allocators.h"

namespace rtc {

// The codec of `second` that is `codec`'s counterpart, or null; `codec` stands in `first`, where
// its own references are resolved.
const SectionCodec* MatchingCodec(MediaType kind, const CodecList& first, const CodecList& second,
                                  const SectionCodec& codec, const RtcSettingsSource& trials);
// Whether `second` holds a counterpart of `codec` (no copy made).
inline bool HasMatchingCodec(MediaType kind, const CodecList& first, const CodecList& second,
                             const SectionCodec& codec, const RtcSettingsSource& trials) {
  return MatchingCodec(kind, first, second, codec, trials) != nullptr;
}
// A copy of that counterpart.
std::optional<SectionCodec> FindMatchingCodec(MediaType kind, const CodecList& first, const CodecList& second,
                                              const SectionCodec& codec, const RtcSettingsSource& trials);
// The codec of `codecs` that the RTX codec's apt names, or null (with a warning).
const SectionCodec* FindRtxPrimaryCodec(const CodecList& codecs, const SectionCodec& rtx);
// Appends to `offered` every codec of `reference` without a match there, each with a payload type
// from `tracker`; RTX and RED references are re-pointed at the offered counterparts.
void MergeCodecs(MediaType kind, const CodecList& reference, CodecList& offered, PayloadTypeTracker& tracker,
                 const RtcSettingsSource& trials);
// Appends the answer's codecs to `negotiated`: each local codec with an offered counterpart, under
// the offer's payload type and name; in the offer's order when `keep_offer_order`.
void NegotiateCodecs(MediaType kind, const CodecList& local, const CodecList& offered, CodecList* negotiated,
                     bool keep_offer_order, const RtcSettingsSource& trials);
// Sorts by the offer's order (the first offered payload type first); not stable.
void SortCodecsByOfferOrder(CodecList& negotiated, const CodecList& offered);
// The codecs a transceiver's preferences pick, in preference order, under the payload types of
// `codecs`; `supported` is every codec the local side can use.
CodecList MatchCodecPreferences(MediaType kind, const std::vector<CodecCapability>& preferences,
                                const CodecList& codecs, const CodecList& supported,
                                const RtcSettingsSource& trials);
bool ParameterPairsEqual(const std::pair<const std::string, std::string>& a,
                         const std::pair<const std::string, std::string>& b);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_CODEC_NEGOTIATION_H_

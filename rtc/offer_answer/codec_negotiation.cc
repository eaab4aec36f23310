/*
 * Pairs codecs between lists whose payload types may differ, and builds offer and answer lists on
 * that pairing. MatchingCodec is the base: merging, negotiating and preference filtering ask it
 * for a counterpart, and it resolves RTX and RED references in the list each codec stands in. The
 * caller must therefore pass the list that holds the codec as `first`, or its references would be
 * looked up among the wrong payload types. The functions keep no state; across calls, only the
 * caller's tracker remembers which payload types are taken.
 */
#include "rtc/offer_answer/codec_negotiation.h"

#include <algorithm>
#include <map>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"

namespace rtc {
namespace {

std::optional<std::string> RedParameter(const SectionCodec& codec) {
  return GetCodecParameter(codec, kRedParameterName);
}

bool ParseInt(std::string_view text, int32_t* value) { return ParseDecimalInt32(text, value); }

bool HasMatch(MediaType kind, const CodecList& first, const CodecList& second, const SectionCodec& codec,
              const RtcSettingsSource& trials) {
  return HasMatchingCodec(kind, first, second, codec, trials);
}

}  // namespace

// The first acceptable entry of `second` wins. The result points into that list, so it is valid
// only until the list is changed.
const SectionCodec* MatchingCodec(MediaType kind, const CodecList& first, const CodecList& second,
                                  const SectionCodec& codec, const RtcSettingsSource& trials) {
  for (const SectionCodec& candidate : second) {
    if (!CodecsMatch(kind, codec, candidate, trials)) continue;
    // CodecsMatch ignores payload types, so the RTX codecs of two different video codecs look
    // equal to it; only the codecs their apt values name can tell them apart. An apt of 96 here
    // pairs with an apt of 100 there when 96 in `first` and 100 in `second` are matching codecs.
    if (IsRtxCodec(codec)) {
      int32_t ours = 0, theirs = 0;
      if (!GetCodecIntParameter(codec, kRtxAptParameter, &ours) ||
          !GetCodecIntParameter(candidate, kRtxAptParameter, &theirs)) {
        LOG(WARNING) << "RTX codec without a readable apt: " << codec.payload_type << " / " << candidate.payload_type;
        continue;
      }
      if (!ReferencedCodecsMatch(kind, first, ours, second, theirs, trials)) continue;
      return &candidate;
    }
    if (IsRedCodec(codec)) {
      std::optional<std::string> ours = RedParameter(codec);
      std::optional<std::string> theirs = RedParameter(candidate);
      // RED without a parameter pairs only with RED that has none either.
      if (!ours && !theirs) return &candidate;
      if (!ours || !theirs) continue;
      std::vector<std::string_view> our_pieces = base::SplitStringView(*ours, '/');
      std::vector<std::string_view> their_pieces = base::SplitStringView(*theirs, '/');
      if (our_pieces.empty() || their_pieces.empty()) return &candidate;
      // A reference such as "111/111" is consistent, "111/112" is not. The number of pieces is not
      // compared, so "111/111" can pair with "111/111/111".
      auto consistent = [](const std::vector<std::string_view>& pieces) {
        return std::all_of(pieces.begin(), pieces.end(), [&](std::string_view p) { return p == pieces[0]; });
      };
      if (!consistent(our_pieces) || !consistent(their_pieces)) continue;
      int32_t our_pt = 0, their_pt = 0;
      // Pieces that are not numbers cannot be looked up, so the format match already made decides.
      if (!ParseInt(our_pieces[0], &our_pt) || !ParseInt(their_pieces[0], &their_pt)) return &candidate;
      if (!ReferencedCodecsMatch(kind, first, our_pt, second, their_pt, trials)) continue;
      return &candidate;
    }
    return &candidate;
  }
  return nullptr;
}

// Unlike the pointer from MatchingCodec, the copy stays valid when `second` changes.
std::optional<SectionCodec> FindMatchingCodec(MediaType kind, const CodecList& first, const CodecList& second,
                                              const SectionCodec& codec, const RtcSettingsSource& trials) {
  const SectionCodec* found = MatchingCodec(kind, first, second, codec, trials);
  if (!found) return std::nullopt;
  return *found;
}

const SectionCodec* FindRtxPrimaryCodec(const CodecList& codecs, const SectionCodec& rtx) {
  std::optional<std::string> apt = GetCodecParameter(rtx, kRtxAptParameter);
  if (!apt) {
    LOG(WARNING) << "RTX codec " << rtx.payload_type << " has no apt";
    return nullptr;
  }
  int32_t primary_pt = 0;
  if (!ParseInt(*apt, &primary_pt)) {
    LOG(WARNING) << "RTX codec " << rtx.payload_type << " has a malformed apt: " << *apt;
    return nullptr;
  }
  // `codecs` has to be the list the RTX codec came from, since the apt is a payload type of that
  // list.
  const SectionCodec* primary = FindCodecByPayloadType(codecs, primary_pt);
  if (!primary) {
    LOG(WARNING) << "RTX codec " << rtx.payload_type << " names no codec: apt " << primary_pt;
  }
  return primary;
}

void MergeCodecs(MediaType kind, const CodecList& reference, CodecList& offered, PayloadTypeTracker& tracker,
                 const RtcSettingsSource& trials) {
  // Real codecs first, so that they win payload-type collisions.
  for (const SectionCodec& codec : reference) {
    // The test runs against the growing list, so two reference codecs that match each other add
    // one entry, not two.
    if (IsRtxCodec(codec) || IsRedCodec(codec) || HasMatch(kind, reference, offered, codec, trials)) continue;
    SectionCodec copy = codec;
    // A false result from the tracker drops the codec instead of adding it with a payload type
    // that may collide.
    if (tracker.AssignPayloadType(copy)) offered.push_back(std::move(copy));
  }
  // RTX and RED come second because their references are rewritten to the payload types of
  // primaries in `offered`, which the first pass has just completed.
  for (const SectionCodec& codec : reference) {
    if (IsRtxCodec(codec)) {
      if (HasMatch(kind, reference, offered, codec, trials)) continue;
      const SectionCodec* primary = FindRtxPrimaryCodec(reference, codec);
      if (!primary) continue;
      // The primary was found under its reference payload type; this finds the same format under
      // the offered one. If apt 96 names a codec that stands in `offered` as 100, the copy gets
      // apt 100. The pointer goes into `offered`, so it must be read before the push_back below,
      // which may reallocate the list.
      const SectionCodec* counterpart = MatchingCodec(kind, reference, offered, *primary, trials);
      if (!counterpart) {
        LOG(WARNING) << "No counterpart of " << primary->name << " for its RTX codec";
        continue;
      }
      SectionCodec copy = codec;
      SetCodecParameter(copy, kRtxAptParameter, std::to_string(counterpart->payload_type));
      if (tracker.AssignPayloadType(copy)) offered.push_back(std::move(copy));
    } else if (IsRedCodec(codec)) {
      if (HasMatch(kind, reference, offered, codec, trials)) continue;
      SectionCodec copy = codec;
      const SectionCodec* primary = nullptr;
      std::optional<std::string> redundancy = RedParameter(codec);
      if (!redundancy) {
        // Only audio warns here; either way the RED codec is still added, without a reference.
        LOG_IF(WARNING, kind == MediaType::kAudio) << "Audio RED codec " << codec.payload_type << " names no codec";
      } else {
        std::vector<std::string_view> pieces = base::SplitStringView(*redundancy, '/');
        int32_t primary_pt = 0;
        // A single piece is not treated as a reference: `primary` stays null and the parameter is
        // copied unchanged.
        if (pieces.size() < 2) {
        } else if (!ParseInt(pieces[0], &primary_pt)) {
          LOG(WARNING) << "RED codec " << codec.payload_type << " has a malformed reference: " << *redundancy;
        } else if (!(primary = FindCodecByPayloadType(reference, primary_pt))) {
          LOG(WARNING) << "RED codec " << codec.payload_type << " names no codec: " << primary_pt;
        }
      }
      if (primary) {
        const SectionCodec* counterpart = MatchingCodec(kind, reference, offered, *primary, trials);
        if (!counterpart) {
          LOG(WARNING) << "No counterpart of " << primary->name << " for its RED codec";
          continue;
        }
        // The rewritten reference has exactly two equal pieces, whatever the redundancy depth was:
        // "111/111/111" with a counterpart at 109 becomes "109/109".
        std::string pt = std::to_string(counterpart->payload_type);
        SetCodecParameter(copy, kRedParameterName, pt + "/" + pt);
      }
      if (tracker.AssignPayloadType(copy)) offered.push_back(std::move(copy));
    }
  }
}

void NegotiateCodecs(MediaType kind, const CodecList& local, const CodecList& offered, CodecList* negotiated,
                     bool keep_offer_order, const RtcSettingsSource& trials) {
  for (const SectionCodec& ours : local) {
    const SectionCodec* theirs = MatchingCodec(kind, local, offered, ours, trials);
    if (!theirs) continue;
    // The answer starts from our codec, and the lines below replace what the offer decides. Local
    // codecs without a counterpart are left out.
    SectionCodec codec = ours;
    // Packetization survives only when both sides name the same one; if either side names none, it
    // is cleared.
    if (!(ours.packetization && theirs->packetization && *ours.packetization == *theirs->packetization)) {
      codec.packetization.reset();
    }
    IntersectFeedbackParams(codec, *theirs);
    // The entry goes out under the offer's payload types, so its reference must be the offer's
    // too; our own apt or RED value would point at numbers of the local list.
    if (IsRtxCodec(codec)) {
      if (std::optional<std::string> apt = GetCodecParameter(*theirs, kRtxAptParameter)) {
        SetCodecParameter(codec, kRtxAptParameter, *apt);
      }
      if (std::optional<std::string> time = GetCodecParameter(*theirs, kRtxTimeParameter)) {
        SetCodecParameter(codec, kRtxTimeParameter, *time);
      }
    } else if (IsRedCodec(codec)) {
      if (std::optional<std::string> redundancy = RedParameter(*theirs)) {
        SetCodecParameter(codec, kRedParameterName, *redundancy);
      }
    }
    // The untouched `ours.params` is the local input, while the result is written into the copy.
    if (CodecNameIs(codec, kH264CodecName)) NegotiateH264Parameters(ours.params, theirs->params, &codec.params);
    codec.payload_type = theirs->payload_type;
    codec.name = theirs->name;
    negotiated->push_back(std::move(codec));
  }
  // The sort covers the whole list, including entries that were in `negotiated` before the call.
  if (keep_offer_order) SortCodecsByOfferOrder(*negotiated, offered);
}

void SortCodecsByOfferOrder(CodecList& negotiated, const CodecList& offered) {
  std::map<int32_t, int32_t> preference;
  // Ranks fall from size + 1 to 2: offered payload types 96, 97, 98 get 4, 3, 2. A payload type
  // offered twice keeps the lower rank of its later place.
  int32_t value = static_cast<int32_t>(offered.size()) + 1;
  for (const SectionCodec& codec : offered) preference[codec.payload_type] = value--;
  auto rank = [&](const SectionCodec& codec) {
    auto it = preference.find(codec.payload_type);
    // 0 is below every rank given out, so codecs missing from the offer go last.
    return it == preference.end() ? 0 : it->second;
  };
  std::sort(negotiated.begin(), negotiated.end(),
            [&](const SectionCodec& a, const SectionCodec& b) { return rank(a) > rank(b); });
}

bool ParameterPairsEqual(const std::pair<const std::string, std::string>& a,
                         const std::pair<const std::string, std::string>& b) {
  return a.first == b.first && a.second == b.second;
}

CodecList MatchCodecPreferences(MediaType kind, const std::vector<CodecCapability>& preferences,
                                const CodecList& codecs, const CodecList& supported,
                                const RtcSettingsSource& trials) {
  // The probe exists to reuse the case-blind name test, which takes a codec.
  auto is_named = [](const CodecCapability& p, std::string_view name) {
    SectionCodec probe;
    probe.name = p.name;
    return CodecNameIs(probe, name);
  };
  bool want_rtx = false, want_red = false;
  for (const CodecCapability& preference : preferences) {
    want_rtx = want_rtx || is_named(preference, kRtxCodecName);
    want_red = want_red || is_named(preference, kRedCodecName);
  }
  CodecList result;
  bool red_added = false;
  for (const CodecCapability& preference : preferences) {
    const SectionCodec* found = nullptr;
    for (const SectionCodec& codec : supported) {
      // This comparison is exact, unlike CodecsMatch: letter case of the name and the full
      // parameter map count. An RTX preference without an apt therefore does not equal a supported
      // RTX codec that has one; such codecs come in through their primary further down.
      CodecCapability view = CodecCapabilityView(kind, codec);
      if (view.name == preference.name && view.kind == preference.kind && view.clock_rate == preference.clock_rate &&
          view.channels == preference.channels && view.params.size() == preference.params.size() &&
          std::equal(view.params.begin(), view.params.end(), preference.params.begin(), ParameterPairsEqual)) {
        found = &codec;
        break;
      }
    }
    if (!found) continue;
    // `found` has the payload type of `supported`; the result must carry the one of `codecs`.
    const SectionCodec* counterpart = MatchingCodec(kind, supported, codecs, *found, trials);
    if (!counterpart) continue;
    // RED may already have been added behind its primary, so the flag keeps it to one entry.
    if (!IsRedCodec(*counterpart) || !red_added) {
      red_added = red_added || IsRedCodec(*counterpart);
      result.push_back(*counterpart);
    }
    if (!want_rtx && !want_red) continue;
    std::string pt = std::to_string(counterpart->payload_type);
    // Puts a resiliency codec right behind its primary, and stops at the first RTX or RED entry
    // that refers to it. With a primary at 96, RTX with apt "96" or RED with "96/96" qualifies.
    // The comparison is on text, so the apt must be spelled exactly as to_string writes it.
    for (const SectionCodec& codec : codecs) {
      if (IsRtxCodec(codec) && GetCodecParameter(codec, kRtxAptParameter) == pt) {
        result.push_back(codec);
        break;
      }
      if (IsRedCodec(codec)) {
        std::optional<std::string> redundancy = GetCodecParameter(codec, kRedParameterName);
        if (redundancy && !redundancy->empty() && base::SplitStringView(*redundancy, '/')[0] == pt) {
          if (!red_added) {
            red_added = true;
            result.push_back(codec);
          }
          break;
        }
      }
    }
  }
  return result;
}

}  // namespace rtc

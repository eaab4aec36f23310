/*
 * Checks that read nothing but the descriptions handed in, keep no state between calls and stop at
 * the first problem. The two agreement checks walk the BUNDLE groups, resolve each listed name
 * through a SectionNameIndex and remember the first meaning of each id in a map that starts empty
 * for every group, so equal ids in different groups do not conflict. CheckBundleSettings goes the
 * other way, from sections to groups, and needs a map such as CollectBundleGroupsBySection builds.
 * CheckSectionOrder ignores groups and compares descriptions position by position.
 */
#include "rtc/signaling/description_checks.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace rtc {

namespace {

constexpr std::string_view kBundleSemantics = "BUNDLE";

// Feedback kinds and message types as numbers: the ones the SDP carries get their place in these
// tables; any other text gets a number from its bytes above the tables' range, so that two
// different texts still compare apart.
constexpr std::array<std::string_view, 7> kFeedbackKinds = {"ack", "nack", "ccm", "goog-remb", "transport-cc",
                                                            "goog-lntf", "trr-int"};
constexpr std::array<std::string_view, 8> kFeedbackMessages = {"pli", "sli", "rpsi", "fir", "tmmbr", "tstr", "vbcm",
                                                               "app"};
// Table places end at 8, far below 65536, so a listed text and an unlisted one can never share a
// number.
constexpr int32_t kFirstUnlistedFeedback = 1 << 16;

template <size_t N>
int32_t FeedbackNumber(const std::array<std::string_view, N>& table, std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    // Places count from 1: "ack" gives 1 and "trr-int" gives 7. The default 0 of
    // CodecFeedback::type is therefore never a result. The match is on exact bytes, so "NACK"
    // counts as unlisted.
    if (table[i] == text) return static_cast<int32_t>(i + 1);
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  // The mask keeps 30 bits, so the sum is at most 65536 + 1073741823 = 1073807359, which fits
  // int32_t and stays positive.
  return kFirstUnlistedFeedback + static_cast<int32_t>(hash & 0x3fffffff);
}

RtcErrorRecord MissingSection(std::string_view name) {
  return MakeRtcError(RtcErrorType::kBadArgument,
                      "The BUNDLE group names the section " + std::string(name) + ", which the description lacks.");
}

bool TakesPartInBundleChecks(const MediaSectionEntry& entry) {
  // The null test must come before type() is read. A section without a description is passed over
  // like a rejected one, not reported.
  if (entry.rejected || !entry.description) return false;
  const MediaType kind = entry.description->type();
  // Only audio and video sections carry codecs.
  return kind == MediaType::kAudio || kind == MediaType::kVideo;
}

}  // namespace

BundleGroupsBySection CollectBundleGroupsBySection(const SessionDescription& description) {
  BundleGroupsBySection groups;
  const std::vector<const SectionGroup*> bundles = FindGroupsBySemantics(description, kBundleSemantics);
  // An upper bound for the map's size, as a name listed by two groups counts twice; reserving it
  // once avoids rehashing while the map fills.
  size_t names = 0;
  for (const SectionGroup* group : bundles) names += group->names.size();
  groups.reserve(names);
  for (const SectionGroup* group : bundles) {
    // Assignment rather than insertion lets the later group win: with the groups "a b" and "b c",
    // b ends up pointing to the second.
    for (const std::string& name : group->names) groups[name] = group;
  }
  return groups;
}

CodecParameters CodecParametersOf(const SectionCodec& codec, MediaType kind) {
  CodecParameters parameters;
  parameters.payload_type = codec.payload_type;
  parameters.name = codec.name;
  parameters.kind = kind;
  parameters.clock_rate = codec.clock_rate;
  // Audio codecs name a channel count; video ones none.
  if (kind == MediaType::kAudio) parameters.channels = static_cast<int32_t>(codec.channels);
  // List order is kept because CodecParametersEqual compares the feedback vectors element by
  // element: the same entries in another order count as different.
  for (const FeedbackParam& feedback : codec.feedback_params) {
    CodecFeedback converted;
    converted.type = FeedbackNumber(kFeedbackKinds, feedback.id);
    // An empty parameter leaves message_type absent, so a bare "nack" (2, none) stays apart from
    // "nack pli" (2, 1).
    if (!feedback.param.empty()) converted.message_type = FeedbackNumber(kFeedbackMessages, feedback.param);
    parameters.feedback.push_back(converted);
  }
  parameters.parameters = codec.params;
  return parameters;
}

RtcErrorRecord CheckBundledPayloadTypes(const SessionDescription& description) {
  const SectionNameIndex sections(description);
  for (const SectionGroup* group : FindGroupsBySemantics(description, kBundleSemantics)) {
    // The first codec of each payload type and its section's kind. Bundled sections mostly repeat
    // one codec list, so a codec equal to the first in every field is taken as it stands; only
    // codecs that differ somewhere are compared field by field.
    std::map<int32_t, std::pair<const SectionCodec*, MediaType>> seen;
    for (const std::string& name : group->names) {
      const MediaSectionEntry* entry = sections.FindSection(name);
      if (!entry) return MissingSection(name);
      if (!TakesPartInBundleChecks(*entry)) continue;
      const MediaType kind = entry->description->type();
      for (const SectionCodec& codec : entry->description->codecs) {
        // try_emplace leaves an existing entry alone, so `it` leads to the group's first codec
        // with this payload type, even one from the same section. The map stores a pointer into
        // the description's own codec list, which does not change during the call.
        auto [it, inserted] = seen.try_emplace(codec.payload_type, &codec, kind);
        if (inserted) continue;
        const auto& [first, first_kind] = it->second;
        if (first_kind == kind && *first == codec) continue;
        // If 96 is VP8 in one section and H264 in another, the names differ and the group fails.
        // Codecs that differ only in something CodecParametersOf does not carry over still pass.
        if (!CodecParametersEqual(CodecParametersOf(*first, first_kind), CodecParametersOf(codec, kind))) {
          return MakeRtcError(RtcErrorType::kBadArgument,
                              "A BUNDLE group contains codecs with different parameters for payload type " +
                                  std::to_string(codec.payload_type) +
                                  ". One payload type must mean one codec across a bundle.");
        }
      }
    }
  }
  return RtcErrorRecord::Ok();
}

RtcErrorRecord CheckBundledHeaderExtensionIds(const SessionDescription& description) {
  const SectionNameIndex sections(description);
  for (const SectionGroup* group : FindGroupsBySemantics(description, kBundleSemantics)) {
    std::map<int32_t, HeaderExtensionEntry> seen;
    for (const std::string& name : group->names) {
      const MediaSectionEntry* entry = sections.FindSection(name);
      if (!entry) return MissingSection(name);
      if (!TakesPartInBundleChecks(*entry)) continue;
      for (const HeaderExtensionEntry& extension : entry->description->rtp_header_extensions) {
        // The first entry of an id stays as the reference for the whole group. Id 3 with one URI
        // in the first section and another URI in the second fails, as does the same URI with a
        // different encrypt flag; nothing else of the entry is compared.
        auto [it, inserted] = seen.emplace(extension.id, extension);
        if (!inserted && (it->second.uri != extension.uri || it->second.encrypt != extension.encrypt)) {
          return MakeRtcError(RtcErrorType::kBadArgument,
                              "A BUNDLE group contains header extensions with different meanings for id " +
                                  std::to_string(extension.id) +
                                  ". One id must name one extension across a bundle.");
        }
      }
    }
  }
  return RtcErrorRecord::Ok();
}

bool CheckBundleSettings(const SessionDescription& description, const BundleGroupsBySection& bundle_groups) {
  if (bundle_groups.empty()) return true;
  for (const MediaSectionEntry& entry : description.contents()) {
    if (entry.rejected || entry.protocol_kind != MediaProtocolKind::kRtp || !bundle_groups.contains(entry.name)) {
      continue;
    }
    // A bundled RTP section without a description fails too, since nothing shows that it
    // multiplexes RTCP.
    if (!entry.description || !entry.description->rtcp_mux) return false;
  }
  return true;
}

bool CheckSectionOrder(const SessionDescription& reference, const SessionDescription* second,
                       const SessionDescription& updated, DescriptionType type) {
  const std::vector<MediaSectionEntry>& old_sections = reference.contents();
  const std::vector<MediaSectionEntry>& new_sections = updated.contents();
  // Sections may be added at the end but not dropped. This test also keeps new_sections[i] in
  // range below; with two old and three new sections, the third is not looked at.
  if (old_sections.size() > new_sections.size()) return false;
  for (size_t i = 0; i < old_sections.size(); ++i) {
    const MediaSectionEntry& old_entry = old_sections[i];
    const MediaSectionEntry& new_entry = new_sections[i];
    // `second` may have fewer sections than the reference, hence the index test; a position it
    // lacks counts as not rejected.
    const bool second_rejected =
        second && i < second->contents().size() && second->contents()[i].rejected;
    // The exception needs a new section that is in use. An offer that leaves the position rejected
    // falls through and must keep the old name and kind.
    if (type == DescriptionType::kOffer && !new_entry.rejected && (old_entry.rejected || second_rejected)) {
      continue;  // an offer may give a rejected position to a new section
    }
    if (old_entry.name != new_entry.name) return false;
    // Optional values make a missing description equal only to another missing one, not to some
    // default kind.
    const std::optional<MediaType> old_kind =
        old_entry.description ? std::optional<MediaType>(old_entry.description->type()) : std::nullopt;
    const std::optional<MediaType> new_kind =
        new_entry.description ? std::optional<MediaType>(new_entry.description->type()) : std::nullopt;
    if (old_kind != new_kind) return false;
  }
  return true;
}

}  // namespace rtc

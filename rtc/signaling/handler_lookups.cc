/*
 * Searches over stream collections and descriptions that keep no state, and MidGenerator, which
 * remembers the ids it has seen or given out. The lookups return plain pointers into what was
 * searched, so a result is usable only while that collection or description keeps the element.
 * Streams are matched by id rather than by object, in removal as well as in adding.
 */
#include "rtc/signaling/handler_lookups.h"

#include <string>

#include "rtc/offer_answer/codec_negotiation.h"
#include "rtc/signaling/media_stream.h"

namespace rtc {

MediaStream* FindStreamById(const StreamCollection& collection, std::string_view id) {
  for (const auto& stream : collection.streams()) {
    if (stream->id() == id) return stream.get();
  }
  return nullptr;
}

void RemoveStreamById(StreamCollection& collection, const MediaStream& stream) {
  const auto& streams = collection.streams();
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i]->id() == stream.id()) {
      // The function must return at once: removal shifts the later entries, and it may release the
      // last reference to `stream` itself.
      collection.RemoveAt(i);
      return;
    }
  }
}

void AddStreamIfAbsent(StreamCollection& collection, std::shared_ptr<MediaStream> stream) {
  // A null stream or one whose id is already present is dropped without notice, and the stream
  // held before stays.
  if (!stream || FindStreamById(collection, stream->id())) return;
  collection.Add(std::move(stream));
}

RtcValueOrError<const MediaSectionEntry*> FindSectionForCandidate(const TypedSessionDescription& description,
                                                                  const SdpIceCandidate& candidate) {
  // Stands in when the wrapper holds no description: a mid then names no section, and index 0 is
  // already out of range.
  static const std::vector<MediaSectionEntry> kNoSections;
  const std::vector<MediaSectionEntry>& sections =
      description.description() ? description.description()->contents() : kNoSections;
  if (!candidate.sdp_mid().empty()) {
    for (const MediaSectionEntry& section : sections) {
      if (section.name == candidate.sdp_mid()) return &section;
    }
    return MakeRtcError(RtcErrorType::kBadArgument,
                        "Mid " + candidate.sdp_mid() + " of the candidate names no media section of the description.");
  }
  const int32_t index = candidate.sdp_mline_index();
  // Tested before the cast below, where -1 would become a huge size_t and be reported as past the
  // last section.
  if (index < 0) {
    return MakeRtcError(RtcErrorType::kBadArgument, "The candidate has neither a mid nor a valid section index.");
  }
  if (static_cast<size_t>(index) >= sections.size()) {
    return MakeRtcError(RtcErrorType::kValueOutOfRange,
                        "Candidate index " + std::to_string(index) + " is past the last section; the description has " +
                            std::to_string(sections.size()) + " sections.");
  }
  return &sections[static_cast<size_t>(index)];
}

void AppendIceCredentials(ReplacedIceCredentials& credentials, const TypedSessionDescription& description) {
  if (!description.description()) return;
  for (const TransportInfo& info : description.description()->transport_infos()) {
    // The set keeps equal pairs once, and pairs added from earlier descriptions stay.
    credentials.emplace(info.description.ice_ufrag, info.description.ice_pwd);
  }
}

bool CodecParametersEqual(const CodecParameters& a, const CodecParameters& b) {
  if (a.name != b.name) return false;
  if (a.kind != b.kind) return false;
  if (a.clock_rate != b.clock_rate) return false;
  if (a.channels != b.channels) return false;
  if (a.feedback != b.feedback) return false;
  // Equal sizes let the loop test only the end of `a`. Both maps are sorted by key, so walking
  // them in step pairs up equal keys.
  if (a.parameters.size() != b.parameters.size()) return false;
  for (auto x = a.parameters.begin(), y = b.parameters.begin(); x != a.parameters.end(); ++x, ++y) {
    if (!ParameterPairsEqual(*x, *y)) return false;
  }
  return true;
}

std::optional<int32_t> FallbackDtlsRoleFor(const std::optional<std::string>& data_section_id,
                                           std::optional<bool> is_caller) {
  if (!data_section_id) return std::nullopt;
  constexpr int32_t kClient = 0, kServer = 1;
  // The answerer takes the active (client) role; until a local description says which side we
  // are, we have not offered.
  return is_caller.value_or(false) ? kServer : kClient;
}

void MidGenerator::AddKnownIds(const SessionDescription& description) {
  for (const MediaSectionEntry& entry : description.contents()) AddKnownId(entry.name);
}

std::string MidGenerator::GenerateString() {
  for (;;) {
    // insert both tests and records the id. With "0" and "1" learned from a description, the first
    // call skips them and returns "2"; the counter does not go back, so the next call starts at 3.
    std::string id = std::to_string(next_++);
    if (known_.insert(id).second) return id;
  }
}

}  // namespace rtc

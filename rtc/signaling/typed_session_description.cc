/*
 * Names description types and copies ICE candidates between the sections of two descriptions that
 * share a mid. The two public copy overloads differ in how they turn a mid into a section index,
 * by scanning the contents or through prepared name indexes. Both then hand the two indexes to one
 * helper that does the copying and counting.
 */
#include "rtc/signaling/typed_session_description.h"

#include <utility>

namespace rtc {

std::string_view DescriptionTypeName(DescriptionType type) {
  switch (type) {
    case DescriptionType::kOffer:
      return "offer";
    case DescriptionType::kProvisionalAnswer:
      return "pranswer";
    case DescriptionType::kAnswer:
      return "answer";
    case DescriptionType::kRollback:
      return "rollback";
  }
  return {};
}

namespace {

// The first section wins if names repeat. `*index` is written only on success, so callers must
// test the result before using it.
bool SectionIndexOf(const SignalingSessionDescription& description, std::string_view mid, size_t* index) {
  if (!description.description()) return false;
  const auto& contents = description.description()->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    if (contents[i].name == mid) {
      *index = i;
      return true;
    }
  }
  return false;
}

// A candidate that the target description turns down is skipped and not counted, so the result can
// be smaller than the source list.
size_t CopyCandidatesOfSection(const TypedSessionDescription& from, size_t from_index, std::string_view mid,
                               TypedSessionDescription& to, size_t to_index) {
  size_t copied = 0;
  for (const auto& candidate : from.signaling().candidates(from_index).list()) {
    if (AddIceCandidateToDescription(to.signaling(), mid, static_cast<int32_t>(to_index), candidate->candidate())) {
      ++copied;
    }
  }
  return copied;
}

}  // namespace

size_t CopyCandidatesOfMid(const TypedSessionDescription& from, std::string_view mid, TypedSessionDescription& to) {
  size_t from_index = 0, to_index = 0;
  if (!SectionIndexOf(from.signaling(), mid, &from_index) || !SectionIndexOf(to.signaling(), mid, &to_index)) {
    return 0;
  }
  return CopyCandidatesOfSection(from, from_index, mid, to, to_index);
}

size_t CopyCandidatesOfMid(const TypedSessionDescription& from, const SectionNameIndex* from_names,
                           std::string_view mid, TypedSessionDescription& to, const SectionNameIndex* to_names) {
  const std::optional<size_t> from_index = from_names ? from_names->SectionIndex(mid) : std::nullopt;
  // The target is looked up only once the source was found, so a set `to_index` implies that
  // `from_index` can be dereferenced below.
  const std::optional<size_t> to_index = from_index && to_names ? to_names->SectionIndex(mid) : std::nullopt;
  if (!to_index) return 0;
  return CopyCandidatesOfSection(from, *from_index, mid, to, *to_index);
}

}  // namespace rtc

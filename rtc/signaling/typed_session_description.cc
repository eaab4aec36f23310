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

}  // namespace

size_t CopyCandidatesOfMid(const TypedSessionDescription& from, std::string_view mid, TypedSessionDescription& to) {
  size_t from_index = 0, to_index = 0;
  if (!SectionIndexOf(from.signaling(), mid, &from_index) || !SectionIndexOf(to.signaling(), mid, &to_index)) {
    return 0;
  }
  size_t copied = 0;
  for (const auto& candidate : from.signaling().candidates(from_index).list()) {
    if (AddIceCandidateToDescription(to.signaling(), mid, static_cast<int32_t>(to_index), candidate->candidate())) {
      ++copied;
    }
  }
  return copied;
}

}  // namespace rtc

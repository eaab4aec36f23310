/*
 * Ties a description type to a session description and its ICE candidates, and translates that
 * type into the one that gets applied. Copying goes through the public constructor, which takes
 * the description and the two session strings, and the candidates are then added section by
 * section.
 */
#include "rtc/peer_connection/typed_description.h"

namespace rtc {

std::optional<SdpType> SdpTypeOf(DescriptionType type) {
  switch (type) {
    case DescriptionType::kOffer:
      return SdpType::kOffer;
    case DescriptionType::kProvisionalAnswer:
      return SdpType::kProvisionalAnswer;
    case DescriptionType::kAnswer:
      return SdpType::kAnswer;
    // Leaves the switch for the shared nullopt return. Without a default case, compilers can warn
    // when a new enumerator is not handled.
    case DescriptionType::kRollback:
      break;
  }
  return std::nullopt;
}

TypedSessionDescription::TypedSessionDescription(DescriptionType type, std::unique_ptr<SessionDescription> description,
                                                 std::string session_id, std::string session_version)
    : type_(type) {
  // Clone() dereferences the description without a null check, so a type that comes without one,
  // such as a rollback, gets an empty description here.
  if (!description) description = std::make_unique<SessionDescription>();
  signaling_.Initialize(std::move(description), std::move(session_id), std::move(session_version));
}

std::unique_ptr<TypedSessionDescription> TypedSessionDescription::Clone() const {
  auto copy = std::make_unique<TypedSessionDescription>(type_, signaling_.description()->Clone(),
                                                        signaling_.session_id(), signaling_.session_version());
  // The constructor takes no candidates, so they are rebuilt one by one. Section i of the copy
  // matches section i of the source because both hold the same description.
  for (size_t i = 0; i < signaling_.number_of_sections(); ++i) {
    for (const std::unique_ptr<SdpIceCandidate>& candidate : signaling_.candidates(i).list()) {
      copy->signaling_.mutable_candidates(i).Add(std::make_unique<SdpIceCandidate>(
          candidate->sdp_mid(), candidate->sdp_mline_index(), candidate->candidate()));
    }
  }
  return copy;
}

}  // namespace rtc

// Helpers over the typed descriptions the offer/answer code hands around: the name of a type and
// the copying of one section's candidates between descriptions.
#ifndef BRONTILE_RTC_SIGNALING_TYPED_SESSION_DESCRIPTION_H_
#define BRONTILE_RTC_SIGNALING_TYPED_SESSION_DESCRIPTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtc/peer_connection/typed_description.h"

namespace rtc {

// "offer", "pranswer", "answer", "rollback"; empty for any other value.
std::string_view DescriptionTypeName(DescriptionType type);

// Copies the candidates of the section named `mid` in `from` into the section of that name in
// `to`; nothing when either has no such section. Returns the number copied.
size_t CopyCandidatesOfMid(const TypedSessionDescription& from, std::string_view mid, TypedSessionDescription& to);
// The same with the sections found through indexes of the two descriptions' sessions (made by
// the caller for a pass over many sections; null for a description without a session).
size_t CopyCandidatesOfMid(const TypedSessionDescription& from, const SectionNameIndex* from_names,
                           std::string_view mid, TypedSessionDescription& to, const SectionNameIndex* to_names);

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_TYPED_SESSION_DESCRIPTION_H_

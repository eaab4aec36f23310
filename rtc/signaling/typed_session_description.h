// A session description as the offer/answer code holds it: the description with its origin's
// session id and version and its candidates (SignalingSessionDescription), plus what it is: an
// offer, a provisional answer, an answer or a rollback.
#ifndef BRONTILE_RTC_SIGNALING_TYPED_SESSION_DESCRIPTION_H_
#define BRONTILE_RTC_SIGNALING_TYPED_SESSION_DESCRIPTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtc/sdp/signaling_description.h"

namespace rtc {

enum class DescriptionType : int32_t { kOffer = 0, kProvisionalAnswer = 1, kAnswer = 2, kRollback = 3 };

// "offer", "pranswer", "answer", "rollback"; empty for any other value.
std::string_view DescriptionTypeName(DescriptionType type);

class TypedSessionDescription {
 public:
  TypedSessionDescription(DescriptionType type, std::unique_ptr<SessionDescription> description,
                          std::string session_id = "0", std::string session_version = "0");

  DescriptionType type() const { return type_; }
  const SignalingSessionDescription& signaling() const { return signaling_; }
  SignalingSessionDescription& signaling() { return signaling_; }
  const SessionDescription* description() const { return signaling_.description(); }
  SessionDescription* description() { return signaling_.description(); }

 private:
  DescriptionType type_;
  SignalingSessionDescription signaling_;
};

// Copies the candidates of the section named `mid` in `from` into the section of that name in
// `to`; nothing when either has no such section. Returns the number copied.
size_t CopyCandidatesOfMid(const TypedSessionDescription& from, std::string_view mid, TypedSessionDescription& to);

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_TYPED_SESSION_DESCRIPTION_H_

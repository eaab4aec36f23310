// A session description with its type: what offer and answer requests produce and what is set
// as a local or remote description.
#ifndef BRONTILE_RTC_PEER_CONNECTION_TYPED_DESCRIPTION_H_
#define BRONTILE_RTC_PEER_CONNECTION_TYPED_DESCRIPTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rtc/sdp/signaling_description.h"
#include "rtc/transport/sdp_type.h"

namespace rtc {

enum class DescriptionType : int32_t { kOffer = 0, kProvisionalAnswer = 1, kAnswer = 2, kRollback = 3 };

// The applied type of a description (a rollback is never applied); absent for kRollback.
std::optional<SdpType> SdpTypeOf(DescriptionType type);

class TypedSessionDescription {
 public:
  TypedSessionDescription(DescriptionType type, std::unique_ptr<SessionDescription> description,
                          std::string session_id = "0", std::string session_version = "0");

  DescriptionType type() const { return type_; }
  const SignalingSessionDescription& signaling() const { return signaling_; }
  SignalingSessionDescription& signaling() { return signaling_; }
  const SessionDescription* description() const { return signaling_.description(); }
  SessionDescription* description() { return signaling_.description(); }
  std::unique_ptr<TypedSessionDescription> Clone() const;

 private:
  DescriptionType type_;
  SignalingSessionDescription signaling_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_TYPED_DESCRIPTION_H_

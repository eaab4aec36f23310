/*
 * Treats a direction as two independent halves, send and receive. HasSend and HasReceive split a
 * value, DirectionFromSendAndReceive joins the halves again, and the other operations are built on
 * these. Stopped has neither half, so a split and rejoin turns it into inactive unless a function
 * handles it first.
 */
#include "rtc/offer_answer/transceiver_direction.h"

#include "base/logging.h"

namespace rtc {

bool HasSend(TransceiverDirection direction) {
  return direction == TransceiverDirection::kSendRecv || direction == TransceiverDirection::kSendOnly;
}

bool HasReceive(TransceiverDirection direction) {
  return direction == TransceiverDirection::kSendRecv || direction == TransceiverDirection::kRecvOnly;
}

TransceiverDirection ReverseDirection(TransceiverDirection direction) {
  switch (direction) {
    case TransceiverDirection::kSendOnly:
      return TransceiverDirection::kRecvOnly;
    case TransceiverDirection::kRecvOnly:
      return TransceiverDirection::kSendOnly;
    // Send-receive, inactive and stopped read the same from both ends.
    default:
      return direction;
  }
}

TransceiverDirection DirectionFromSendAndReceive(bool send, bool receive) {
  if (send && receive) return TransceiverDirection::kSendRecv;
  if (send) return TransceiverDirection::kSendOnly;
  if (receive) return TransceiverDirection::kRecvOnly;
  return TransceiverDirection::kInactive;
}

TransceiverDirection DirectionWithReceive(TransceiverDirection direction, bool receive) {
  // Without this early return a stopped transceiver would come back as inactive or receive-only.
  if (direction == TransceiverDirection::kStopped) return direction;
  return DirectionFromSendAndReceive(HasSend(direction), receive);
}

// Send-receive with receive-only gives receive-only; send-only with receive-only shares no half
// and gives inactive. Two stopped inputs also give inactive.
TransceiverDirection IntersectDirections(TransceiverDirection a, TransceiverDirection b) {
  return DirectionFromSendAndReceive(HasSend(a) && HasSend(b), HasReceive(a) && HasReceive(b));
}

std::string_view DirectionName(TransceiverDirection direction) {
  switch (direction) {
    case TransceiverDirection::kSendRecv:
      return "sendrecv";
    case TransceiverDirection::kSendOnly:
      return "sendonly";
    case TransceiverDirection::kRecvOnly:
      return "recvonly";
    case TransceiverDirection::kInactive:
      return "inactive";
    case TransceiverDirection::kStopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  LOG(FATAL) << "direction out of range: " << static_cast<int32_t>(direction);
  return {};
}

MediaDirection ToMediaDirection(TransceiverDirection direction) {
  CHECK(static_cast<int32_t>(direction) >= 0 && static_cast<int32_t>(direction) <= 4);
  // Stopped (4) has no counterpart in MediaDirection, so it is mapped before the cast. The cast
  // relies on both enumerations numbering the other four values alike.
  if (direction == TransceiverDirection::kStopped) return MediaDirection::kInactive;
  return static_cast<MediaDirection>(direction);
}

// The same shared numbering is needed here. Stopped does not survive a round trip: it went out as
// inactive and comes back as inactive.
TransceiverDirection FromMediaDirection(MediaDirection direction) {
  return static_cast<TransceiverDirection>(direction);
}

}  // namespace rtc

// The direction of a transceiver and of a media section, in the order of the W3C transceiver
// directions, stopped included, with the small algebra the offer/answer code needs.
#ifndef BRONTILE_RTC_OFFER_ANSWER_TRANSCEIVER_DIRECTION_H_
#define BRONTILE_RTC_OFFER_ANSWER_TRANSCEIVER_DIRECTION_H_

#include <cstdint>
#include <string_view>

#include "rtc/sdp/session_description.h"

namespace rtc {

enum class TransceiverDirection : int32_t {
  kSendRecv = 0,
  kSendOnly = 1,
  kRecvOnly = 2,
  kInactive = 3,
  kStopped = 4,
};

bool HasSend(TransceiverDirection direction);
bool HasReceive(TransceiverDirection direction);
// Send-only and receive-only swap; the others stay.
TransceiverDirection ReverseDirection(TransceiverDirection direction);
// The direction with its receive half set or cleared; stopped stays stopped.
TransceiverDirection DirectionWithReceive(TransceiverDirection direction, bool receive);
TransceiverDirection DirectionFromSendAndReceive(bool send, bool receive);
// Sends when both send, receives when both receive.
TransceiverDirection IntersectDirections(TransceiverDirection a, TransceiverDirection b);
// "sendrecv", "sendonly", "recvonly", "inactive", "stopped".
std::string_view DirectionName(TransceiverDirection direction);

// The section model's four-valued direction; stopped becomes inactive.
MediaDirection ToMediaDirection(TransceiverDirection direction);
TransceiverDirection FromMediaDirection(MediaDirection direction);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_TRANSCEIVER_DIRECTION_H_

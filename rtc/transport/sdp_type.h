// The type of an applied session description.
#ifndef BRONTILE_RTC_TRANSPORT_SDP_TYPE_H_
#define BRONTILE_RTC_TRANSPORT_SDP_TYPE_H_

#include <cstdint>

namespace rtc {

enum class SdpType : int32_t { kOffer = 0, kProvisionalAnswer = 1, kAnswer = 2 };

// Where a description came from.
enum class ContentSource : int32_t { kLocal = 0, kRemote = 1 };

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SDP_TYPE_H_

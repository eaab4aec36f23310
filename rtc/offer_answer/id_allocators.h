// The number spaces one offer or answer hands out: payload types (shared by its audio and video
// sections) and RTP header-extension ids (RFC 8285).
#ifndef BRONTILE_RTC_OFFER_ANSWER_ID_ALLOCATORS_H_
#define BRONTILE_RTC_OFFER_ANSWER_ID_ALLOCATORS_H_

#include <cstdint>
#include <set>

#include "rtc/sdp/session_description.h"

namespace rtc {

// Dynamic payload types: 96 to 127 first, then 35 to 63 (RFC 3551 leaves those unassigned).
class PayloadTypeTracker {
 public:
  static constexpr int32_t kUpperFirst = 96, kUpperLast = 127;
  static constexpr int32_t kLowerFirst = 35, kLowerLast = 63;

  // Keeps the codec's payload type when it is valid (0 to 127) and free, else gives it the lowest
  // free dynamic one; either way the type is reserved. False, and the codec unchanged, when every
  // dynamic type is taken.
  bool AssignPayloadType(SectionCodec& codec);
  void Reserve(int32_t payload_type) { used_.insert(payload_type); }
  bool IsUsed(int32_t payload_type) const { return used_.count(payload_type) != 0; }

 private:
  std::set<int32_t> used_;
};

// Header-extension ids: 1 to 14 (the one-byte form), and with mixed one- and two-byte extensions
// allowed 16 to 255 once those are taken. New ids are handed out from the top of each range down.
class HeaderExtensionIdPool {
 public:
  static constexpr int32_t kOneByteLast = 14;
  static constexpr int32_t kTwoByteFirst = 16;
  static constexpr int32_t kTwoByteLast = 255;

  explicit HeaderExtensionIdPool(bool allow_mixed)
      : upper_bound_(allow_mixed ? kTwoByteLast : kOneByteLast), next_id_(upper_bound_), allow_mixed_(allow_mixed) {}
  virtual ~HeaderExtensionIdPool() = default;

  // Keeps the extension's id when it is inside the bounds and free, else gives it a free one;
  // either way the id is marked used. False, and the extension unchanged, when none is free.
  virtual bool FindAndSetIdUsed(HeaderExtensionEntry& extension);
  bool IsUsed(int32_t id) const { return used_.count(id) != 0; }
  int32_t upper_bound() const { return upper_bound_; }

 private:
  int32_t FindUnusedId();

  int32_t lower_bound_ = 1;
  int32_t upper_bound_;
  int32_t next_id_;
  std::set<int32_t> used_;
  bool allow_mixed_;
  int32_t next_one_byte_id_ = kOneByteLast;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_ID_ALLOCATORS_H_

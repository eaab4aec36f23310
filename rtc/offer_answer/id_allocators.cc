/*
 * Hands out payload types and header-extension ids: a requested number is kept if it is valid and
 * free, else a free one is searched for and written back. Numbers are only added to the used sets,
 * so one allocator must serve all sections whose numbers have to stay distinct.
 */
#include "rtc/offer_answer/id_allocators.h"

#include "base/logging.h"

namespace rtc {

bool PayloadTypeTracker::AssignPayloadType(SectionCodec& codec) {
  if (codec.payload_type >= 0 && codec.payload_type <= 127 && !IsUsed(codec.payload_type)) {
    Reserve(codec.payload_type);
    return true;
  }
  for (auto [first, last] : {std::pair{kUpperFirst, kUpperLast}, std::pair{kLowerFirst, kLowerLast}}) {
    for (int32_t pt = first; pt <= last; ++pt) {
      if (!IsUsed(pt)) {
        codec.payload_type = pt;
        Reserve(pt);
        return true;
      }
    }
  }
  LOG(WARNING) << "No free payload type for " << codec.name;
  return false;
}

// The two cursors only move down, which is enough because used ids are never released. With 14 and
// 13 used it returns 12. The id is not reserved here, and 0 means none is left.
int32_t HeaderExtensionIdPool::FindUnusedId() {
  // The one-byte range first: those ids fit either header form.
  while (next_one_byte_id_ >= lower_bound_ && IsUsed(next_one_byte_id_)) --next_one_byte_id_;
  if (next_one_byte_id_ >= lower_bound_) return next_one_byte_id_;
  if (!allow_mixed_) return 0;
  while (next_id_ >= kTwoByteFirst && IsUsed(next_id_)) --next_id_;
  return next_id_ >= kTwoByteFirst ? next_id_ : 0;
}

bool HeaderExtensionIdPool::FindAndSetIdUsed(HeaderExtensionEntry& extension) {
  if (extension.id >= lower_bound_ && extension.id <= upper_bound_ && !IsUsed(extension.id)) {
    used_.insert(extension.id);
    return true;
  }
  int32_t id = FindUnusedId();
  if (id == 0) {
    LOG(WARNING) << "No free header-extension id for " << extension.uri;
    return false;
  }
  extension.id = id;
  used_.insert(id);
  return true;
}

}  // namespace rtc

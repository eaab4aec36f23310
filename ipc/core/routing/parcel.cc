/*
 * Closes portals left in a dropped parcel and keeps a route's parcels in sequence order. Slot
 * head_ stands for number base_, and slots before it are spent. Push may leave gaps; Pop hands out
 * only the unbroken run from the head, which ExtendHeadRun lengthens once a gap has closed. The
 * queue has no lock of its own: Router calls it under lock_.
 */
#include "ipc/core/routing/parcel.h"

#include "base/logging.h"
#include "ipc/core/routing/node_link.h"
#include "ipc/core/routing/router.h"

namespace ipc::routing {

Parcel::Parcel() = default;
Parcel::~Parcel() {
  // Ends of pipes that travel in a parcel are the parcel's until someone reads it: one dropped
  // unread is closed, or it and its peer would hold each other up for good.
  for (Ref<ApiObject>& object : objects) {
    if (!object || object->kind() != ApiObject::kPortal) continue;
    Ref<ApiObject> taken = std::move(object);
    static_cast<Router*>(taken.get())->CloseUnclaimed();
  }
}
Parcel::Parcel(Parcel&&) = default;
Parcel& Parcel::operator=(Parcel&&) = default;

ParcelQueue::ParcelQueue() = default;
ParcelQueue::~ParcelQueue() = default;

void ParcelQueue::ExtendHeadRun() {
  while (head_ + head_run_ < slots_.size() && slots_[head_ + head_run_]) {
    head_run_bytes_ += slots_[head_ + head_run_]->data.size();
    ++head_run_;
  }
}

void ParcelQueue::Compact() {
  if (head_ == slots_.size()) {
    slots_.clear();
    head_ = 0;
  } else if (head_ >= 64 && head_ * 2 >= slots_.size()) {
    // Erasing shifts what remains, so it waits until at least 64 slots are spent and they fill
    // half the vector.
    slots_.erase(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(head_));
    head_ = 0;
  }
}

bool ParcelQueue::Push(std::unique_ptr<Parcel> parcel) {
  const uint64_t n = parcel->sequence_number;
  if (n < base_) return false;
  if (final_length_set_ && n >= final_length()) return false;
  if (n - base_ >= kMaxSpan) return false;
  // With base_ 10 and head_ 2, number 13 goes to slot 5.
  const uint64_t index = head_ + (n - base_);
  if (index >= slots_.size()) slots_.resize(index + 1);
  if (slots_[index]) return false;
  slots_[index] = std::move(parcel);
  ExtendHeadRun();
  return true;
}

std::unique_ptr<Parcel> ParcelQueue::Pop() {
  if (head_run_ == 0) return nullptr;
  std::unique_ptr<Parcel> parcel = std::move(slots_[head_]);
  ++head_;
  ++base_;
  --head_run_;
  head_run_bytes_ -= parcel->data.size();
  Compact();
  return parcel;
}

void ParcelQueue::SkipHead() {
  DCHECK(!head_occupied());
  ++base_;
  if (!slots_.empty()) {
    ++head_;
    if (head_ >= slots_.size()) {
      slots_.clear();
      head_ = 0;
    }
  }
  ExtendHeadRun();
}

bool ParcelQueue::FixLength(uint64_t length) {
  if (final_length_set_) return false;
  // A length below base_ wraps to a huge span, which the next check refuses.
  const uint64_t span = length - base_;
  if (span > kMaxSpan) return false;
  // A shorter length would cut off a parcel that already arrived.
  if (span < slots_.size() - head_) return false;
  final_length_set_ = true;
  slots_.resize(head_ + span);
  if (slots_.empty()) head_ = 0;
  return true;
}

void ParcelQueue::TerminateHere() {
  final_length_set_ = true;
  if (head_occupied()) {
    // Drops parcels stranded past the first gap; head_run_ and its byte count stay right.
    slots_.resize(head_ + head_run_);
  } else {
    slots_.clear();
    head_ = 0;
  }
}

}  // namespace ipc::routing

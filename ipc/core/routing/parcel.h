// The unit a route carries: bytes plus the objects that travel with them.
#ifndef BRONTILE_IPC_CORE_ROUTING_PARCEL_H_
#define BRONTILE_IPC_CORE_ROUTING_PARCEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>


#include "ipc/core/routing/api_object.h"
#include "ipc/core/routing/inline_bytes.h"
#include "ipc/core/routing/ref.h"

namespace ipc::routing {

class NodeLink;

struct Parcel {
  // Most parcels are small messages: their bytes live in the parcel itself.
  using Bytes = InlineBytes<128>;

  Parcel();
  ~Parcel();
  Parcel(Parcel&&);
  Parcel& operator=(Parcel&&);

  uint64_t sequence_number = 0;
  Ref<NodeLink> source_link;
  Bytes data;
  // Entries may be empty while a parcel waits for objects relayed separately.
  std::vector<Ref<ApiObject>> objects;
  uint32_t num_subparcels = 0;
  uint32_t subparcel_index = 0;
};

// Parcels ordered by sequence number, with gaps. `base` is the next number to leave; the head
// run is the stretch of filled slots starting at `base`.
class ParcelQueue {
 public:
  // Pushes and final lengths further than this past `base` are refused: a peer's sequence
  // number must not size an allocation freely.
  static constexpr uint64_t kMaxSpan = 1000000;

  ParcelQueue();
  ~ParcelQueue();

  uint64_t base() const { return base_; }
  bool final_length_set() const { return final_length_set_; }
  uint64_t final_length() const { return base_ + (slots_.size() - head_); }
  // base + head run length.
  uint64_t current_length() const { return base_ + head_run_; }
  uint64_t available_parcels() const { return head_run_; }
  uint64_t available_bytes() const { return head_run_bytes_; }
  bool head_occupied() const { return head_ < slots_.size() && slots_[head_] != nullptr; }
  // Nothing more will ever be readable: the final length is set and reached.
  bool is_dead() const { return final_length_set_ && final_length() == base_; }
  // Every parcel below the final length has arrived.
  bool is_complete() const { return final_length_set_ && current_length() == final_length(); }

  // Places a parcel at its sequence number. Refused (parcel dropped) below `base`, at or past a
  // fixed final length, too far ahead, or on an occupied slot.
  bool Push(std::unique_ptr<Parcel> parcel);
  // The parcel at `base`, or null when the head slot is empty.
  std::unique_ptr<Parcel> Pop();
  const Parcel* Peek() const { return head_occupied() ? slots_[head_].get() : nullptr; }
  // Takes `base` forward by one for a parcel that went out without entering the queue.
  void SkipHead();

  bool FixLength(uint64_t length);
  // Starts an empty queue at sequence number `n` (a portal that arrived from another node).
  void StartAt(uint64_t n) {
    if (slots_.empty() && !final_length_set_) base_ = n;
  }
  // Final length = what can still be delivered: base plus the head run.
  void TerminateHere();

 private:
  void ExtendHeadRun();
  void Compact();

  std::vector<std::unique_ptr<Parcel>> slots_;
  uint64_t head_ = 0;
  bool final_length_set_ = false;
  uint64_t base_ = 0;
  uint64_t head_run_ = 0;
  uint64_t head_run_bytes_ = 0;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_PARCEL_H_

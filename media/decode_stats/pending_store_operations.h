// The database requests of a statistics store that have not answered yet. Each gets an id and a
// 30-second timeout; its duration goes to the timing histogram "<prefix><operation name>" when it
// completes, when it times out (the full 30 seconds) or when the store goes first. A hung database
// so shows in the metrics.
//
// Ids come from a 64-bit counter and never repeat within one owner, so two pending operations never
// share an id.
#ifndef BRONTILE_MEDIA_DECODE_STATS_PENDING_STORE_OPERATIONS_H_
#define BRONTILE_MEDIA_DECODE_STATS_PENDING_STORE_OPERATIONS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "media/decode_stats/store_clocks.h"

namespace media {

// The timing histogram's range: 1 ms to 30 s in 50 exponential buckets (microseconds).
inline constexpr int64_t kOperationTimeMinMicros = 1'000;
inline constexpr int64_t kOperationTimeMaxMicros = 30'000'000;
inline constexpr int kOperationTimeBuckets = 50;
// The lower bound of the timing bucket that holds `micros` (0 below the range, the maximum above it).
int64_t OperationTimeBucket(int64_t micros);
// Records one sample of the histogram "<prefix><name>": the duration's bucket, in microseconds.
void RecordOperationTime(const std::string& prefix, const std::string& name, base::TimeDelta duration);

class PendingStoreOperations {
 public:
  using Id = int64_t;
  static constexpr base::TimeDelta kTimeout = base::Seconds(30);

  // The timeouts are posted to the sequence the operations start on.
  explicit PendingStoreOperations(std::string histogram_prefix, const TickClock* clock = DefaultTickClock());
  PendingStoreOperations(const PendingStoreOperations&) = delete;
  PendingStoreOperations& operator=(const PendingStoreOperations&) = delete;
  // Every operation still pending records its elapsed time.
  ~PendingStoreOperations();

  Id StartPendingOperation(std::string name);
  // Ends the operation and records its time; an id that is not pending (it timed out) is ignored.
  void CompletePendingOperation(Id id);

  size_t pending_count() const { return operations_.size(); }
  const std::string& histogram_prefix() const { return histogram_prefix_; }

 private:
  class PendingOperationRecord;

  void OnPendingOperationTimeout(Id id);
  std::vector<std::pair<Id, std::unique_ptr<PendingOperationRecord>>>::iterator Find(Id id);

  const std::string histogram_prefix_;
  const TickClock* const clock_;
  Id next_id_ = 0;
  // In ascending id order.
  std::vector<std::pair<Id, std::unique_ptr<PendingOperationRecord>>> operations_;
  base::WeakReferenceFactory<PendingStoreOperations> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_PENDING_STORE_OPERATIONS_H_

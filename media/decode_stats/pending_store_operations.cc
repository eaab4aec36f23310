#include "media/decode_stats/pending_store_operations.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/task_runner.h"

namespace media {
namespace {

// Bucket lower bounds: 0 (below the range), then from the minimum to the maximum, each step
// spreading what is left of the logarithmic range over the buckets left.
std::array<int64_t, kOperationTimeBuckets> MakeBuckets() {
  std::array<int64_t, kOperationTimeBuckets> bounds{};
  bounds[0] = 0;
  bounds[1] = kOperationTimeMinMicros;
  const double log_max = std::log(static_cast<double>(kOperationTimeMaxMicros));
  for (int i = 2; i < kOperationTimeBuckets - 1; ++i) {
    const double log_current = std::log(static_cast<double>(bounds[i - 1]));
    const double next = std::exp(log_current + (log_max - log_current) / (kOperationTimeBuckets - i));
    int64_t value = static_cast<int64_t>(std::lround(next));
    if (value <= bounds[i - 1]) value = bounds[i - 1] + 1;
    bounds[i] = value;
  }
  bounds[kOperationTimeBuckets - 1] = kOperationTimeMaxMicros;
  return bounds;
}

}  // namespace

int64_t OperationTimeBucket(int64_t micros) {
  static const std::array<int64_t, kOperationTimeBuckets> bounds = MakeBuckets();
  auto it = std::upper_bound(bounds.begin(), bounds.end(), micros);
  return it == bounds.begin() ? 0 : *(it - 1);
}

void RecordOperationTime(const std::string& prefix, const std::string& name, base::TimeDelta duration) {
  base::RecordHistogramSample(prefix + name, OperationTimeBucket(duration.InMicroseconds()));
}

// One pending operation. Its timeout is a task that holds a shared flag: cancelling clears the flag
// and the task, when it comes, does nothing.
class PendingStoreOperations::PendingOperationRecord {
 public:
  PendingOperationRecord(const std::string* prefix, std::string name, base::TimeTicks start,
                         const TickClock* clock, std::shared_ptr<bool> timeout_armed)
      : prefix_(prefix), name_(std::move(name)), start_(start), clock_(clock), timeout_armed_(std::move(timeout_armed)) {}
  PendingOperationRecord(const PendingOperationRecord&) = delete;
  PendingOperationRecord& operator=(const PendingOperationRecord&) = delete;

  ~PendingOperationRecord() {
    if (!*timeout_armed_) return;
    const base::TimeDelta elapsed = base::Microseconds(
        SaturatingDifference(clock_->NowTicks().ToInternalValue(), start_.ToInternalValue()));
    RecordOperationTime(*prefix_, name_, elapsed);
    *timeout_armed_ = false;
  }

  // The operation took the whole timeout: that is its time, and nothing more is recorded.
  void OnTimeout() {
    LOG(WARNING) << "The statistics database operation " << *prefix_ << name_ << " has not answered in "
                 << kTimeout.InSeconds() << " seconds";
    RecordOperationTime(*prefix_, name_, kTimeout);
    *timeout_armed_ = false;
  }

 private:
  static int64_t SaturatingDifference(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? INT64_MIN : INT64_MAX;
    return out;
  }

  const std::string* prefix_;
  const std::string name_;
  const base::TimeTicks start_;
  const TickClock* clock_;
  std::shared_ptr<bool> timeout_armed_;
};

PendingStoreOperations::PendingStoreOperations(std::string histogram_prefix, const TickClock* clock)
    : histogram_prefix_(std::move(histogram_prefix)), clock_(clock) {}

PendingStoreOperations::~PendingStoreOperations() {
  weak_factory_.InvalidateWeakReferences();
  operations_.clear();
}

PendingStoreOperations::Id PendingStoreOperations::StartPendingOperation(std::string name) {
  const Id id = next_id_++;
  auto armed = std::make_shared<bool>(true);
  if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner()) {
    runner->PostDelayedTask(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](base::WeakReference<PendingStoreOperations> owner, std::shared_ptr<bool> armed, Id id) {
              if (*armed && owner) owner->OnPendingOperationTimeout(id);
            },
            weak_factory_.GetWeakReference(), armed, id),
        kTimeout);
  } else {
    LOG(WARNING) << "No sequence to time out " << histogram_prefix_ << name << " on";
  }
  auto record = std::make_unique<PendingOperationRecord>(&histogram_prefix_, std::move(name), clock_->NowTicks(),
                                                         clock_, std::move(armed));
  // Ids only grow, so the new one goes last.
  operations_.emplace_back(id, std::move(record));
  return id;
}

std::vector<std::pair<PendingStoreOperations::Id, std::unique_ptr<PendingStoreOperations::PendingOperationRecord>>>::iterator
PendingStoreOperations::Find(Id id) {
  auto it = std::lower_bound(operations_.begin(), operations_.end(), id,
                             [](const auto& entry, Id value) { return entry.first < value; });
  return it != operations_.end() && it->first == id ? it : operations_.end();
}

void PendingStoreOperations::CompletePendingOperation(Id id) {
  auto it = Find(id);
  if (it == operations_.end()) return;
  operations_.erase(it);
}

void PendingStoreOperations::OnPendingOperationTimeout(Id id) {
  auto it = Find(id);
  if (it == operations_.end()) return;
  it->second->OnTimeout();
  operations_.erase(it);
}

}  // namespace media

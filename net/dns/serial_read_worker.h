// Runs one kind of blocking read (the resolver configuration, the hosts file) on the thread pool,
// one read at a time, and hands each result back to the owner's sequence. Requests made while a
// read runs fold into one more read after it; a result the owner rejects is read again after an
// exponential back-off, up to a number of retries.
#ifndef BRONTILE_NET_DNS_SERIAL_READ_WORKER_H_
#define BRONTILE_NET_DNS_SERIAL_READ_WORKER_H_

#include <cstdint>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/timer.h"
#include "base/time/time.h"

namespace net::dns {

struct BackoffPolicy {
  base::TimeDelta initial_delay;
  double multiply_factor = 2.0;
  // The share of each delay that is taken off at random: 0.2 gives a delay in [0.8 d, d].
  double jitter_factor = 0.0;
  base::TimeDelta maximum_delay;
};

// Failure count and release time of an exponential back-off.
class BackoffEntry {
 public:
  explicit BackoffEntry(const BackoffPolicy& policy) : policy_(policy) {}

  void InformOfRequest(bool succeeded);
  void Reset();
  int failure_count() const { return failure_count_; }
  // Zero once the release time has passed.
  base::TimeDelta GetTimeUntilRelease() const;
  const BackoffPolicy& policy() const { return policy_; }

 private:
  BackoffPolicy policy_;
  int failure_count_ = 0;
  base::TimeTicks release_time_;
};

class SerialReadWorker {
 public:
  // Owned by the pool task while it works, then by the reply.
  class WorkItem {
   public:
    virtual ~WorkItem();
    // The blocking part, on a pool thread; touches only the item.
    virtual void DoWork() = 0;
    // On the owner's sequence after DoWork(); runs `continuation` when done (at once by default).
    virtual void FollowupWork(base::OnceClosure continuation);
  };

  // 1 s doubling up to 60 s, jitter 0.2.
  static const BackoffPolicy kDefaultBackoffPolicy;

  explicit SerialReadWorker(int max_number_of_retries = 0, const BackoffPolicy* backoff_policy = nullptr);
  SerialReadWorker(const SerialReadWorker&) = delete;
  SerialReadWorker& operator=(const SerialReadWorker&) = delete;
  virtual ~SerialReadWorker();

  // A fresh request: resets the back-off and reads now, or after the read that runs.
  void WorkNow();
  // Final: every later step does nothing.
  void Cancel();
  bool IsCancelled() const { return state_ == kCancelled; }

  const BackoffEntry& backoff_entry() const { return backoff_entry_; }
  bool IsRetryScheduled() const { return retry_timer_.IsRunning(); }

 protected:
  virtual std::unique_ptr<WorkItem> CreateWorkItem() = 0;
  // Consumes the item's result; true means success.
  virtual bool OnWorkFinished(std::unique_ptr<WorkItem> item) = 0;

 private:
  enum State : int32_t { kCancelled = -1, kIdle = 0, kWorking = 1, kPending = 2 };

  void WorkNowInternal();
  void StartWork(std::unique_ptr<WorkItem> item);
  void OnDoWorkFinished(std::unique_ptr<WorkItem> item);
  void OnFollowupWorkFinished(std::unique_ptr<WorkItem> item);
  // A step finished while not working: pending reruns, cancelled drops, anything else is unexpected.
  void OnStepFinishedElsewhere(std::unique_ptr<WorkItem> item, const char* step);

  int32_t state_ = kIdle;
  int32_t max_number_of_retries_;
  BackoffEntry backoff_entry_;
  base::OneShotTimer retry_timer_;
  base::WeakReferenceFactory<SerialReadWorker> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_SERIAL_READ_WORKER_H_

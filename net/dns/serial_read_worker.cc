#include "net/dns/serial_read_worker.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/thread_pool.h"

namespace net::dns {

void BackoffEntry::InformOfRequest(bool succeeded) {
  if (succeeded) {
    failure_count_ = std::max(0, failure_count_ - 1);
    release_time_ = base::TimeTicks();
    return;
  }
  ++failure_count_;
  double delay = static_cast<double>(policy_.initial_delay.InMicroseconds()) *
                 std::pow(policy_.multiply_factor, failure_count_ - 1);
  if (policy_.jitter_factor > 0) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    delay *= 1.0 - policy_.jitter_factor * std::uniform_real_distribution<double>(0.0, 1.0)(random);
  }
  const double maximum = static_cast<double>(policy_.maximum_delay.InMicroseconds());
  if (maximum > 0) delay = std::min(delay, maximum);
  release_time_ = base::TimeTicks::Now() + base::Microseconds(static_cast<int64_t>(std::max(0.0, delay)));
}

void BackoffEntry::Reset() {
  failure_count_ = 0;
  release_time_ = base::TimeTicks();
}

base::TimeDelta BackoffEntry::GetTimeUntilRelease() const {
  const base::TimeDelta left = release_time_ - base::TimeTicks::Now();
  return left > base::TimeDelta() ? left : base::TimeDelta();
}

SerialReadWorker::WorkItem::~WorkItem() = default;

void SerialReadWorker::WorkItem::FollowupWork(base::OnceClosure continuation) { std::move(continuation).Run(); }

const BackoffPolicy SerialReadWorker::kDefaultBackoffPolicy = {
    .initial_delay = base::Seconds(1),
    .multiply_factor = 2.0,
    .jitter_factor = 0.2,
    .maximum_delay = base::Seconds(60),
};

SerialReadWorker::SerialReadWorker(int max_number_of_retries, const BackoffPolicy* backoff_policy)
    : max_number_of_retries_(max_number_of_retries),
      backoff_entry_(backoff_policy ? *backoff_policy : kDefaultBackoffPolicy) {}

SerialReadWorker::~SerialReadWorker() = default;

void SerialReadWorker::WorkNow() {
  backoff_entry_.Reset();
  retry_timer_.Stop();
  WorkNowInternal();
}

void SerialReadWorker::Cancel() {
  state_ = kCancelled;
  retry_timer_.Stop();
}

void SerialReadWorker::WorkNowInternal() {
  switch (state_) {
    case kIdle:
      StartWork(CreateWorkItem());
      return;
    case kWorking:
      state_ = kPending;
      return;
    default:  // pending or cancelled
      return;
  }
}

void SerialReadWorker::StartWork(std::unique_ptr<WorkItem> item) {
  state_ = kWorking;
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::unique_ptr<WorkItem> work) {
            work->DoWork();
            return work;
          },
          std::move(item)),
      base::BindOnce(&SerialReadWorker::OnDoWorkFinished, weak_factory_.GetWeakReference()));
}

void SerialReadWorker::OnDoWorkFinished(std::unique_ptr<WorkItem> item) {
  switch (state_) {
    case kWorking: {
      WorkItem* raw = item.get();
      raw->FollowupWork(base::BindOnce(&SerialReadWorker::OnFollowupWorkFinished, weak_factory_.GetWeakReference(),
                                       std::move(item)));
      return;
    }
    default:
      OnStepFinishedElsewhere(std::move(item), "read");
      return;
  }
}

void SerialReadWorker::OnFollowupWorkFinished(std::unique_ptr<WorkItem> item) {
  switch (state_) {
    case kWorking:
      state_ = kIdle;
      if (OnWorkFinished(std::move(item)) || backoff_entry_.failure_count() >= max_number_of_retries_) {
        backoff_entry_.Reset();
      } else {
        backoff_entry_.InformOfRequest(false);
        retry_timer_.Start(base::SourceLocation::Current(), backoff_entry_.GetTimeUntilRelease(),
                           base::BindOnce(&SerialReadWorker::WorkNowInternal, weak_factory_.GetWeakReference()));
      }
      return;
    default:
      OnStepFinishedElsewhere(std::move(item), "follow-up");
      return;
  }
}

void SerialReadWorker::OnStepFinishedElsewhere(std::unique_ptr<WorkItem> item, const char* step) {
  switch (state_) {
    case kPending:
      // A request came in meanwhile: it is served by a new read.
      StartWork(std::move(item));
      return;
    case kCancelled:
      return;
    default:
      LOG(ERROR) << "serial read worker: " << step << " finished in state " << state_;
      return;
  }
}

}  // namespace net::dns

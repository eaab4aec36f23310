#include "rtc/signaling/operation_queue.h"

#include <algorithm>

#include "base/logging.h"

namespace rtc {

void OperationCompletionHandle::Complete() {
  if (!queue_) {
    LOG(ERROR) << "A queued offer/answer operation was completed twice; the second completion is ignored";
    return;
  }
  // The queue may go with the last reference; take it out first so that the handle reads as
  // completed while the next operation runs.
  base::RefPtr<OperationQueue> queue = std::move(queue_);
  queue->CompleteOperation(operation_id_, /*dropped=*/false);
}

OperationCompletionHandle::~OperationCompletionHandle() {
  if (base::RefPtr<OperationQueue> queue = std::move(queue_)) queue->CompleteOperation(operation_id_, /*dropped=*/true);
}

void QueueCompletion::operator()() const {
  if (!handle_) return;
  // The operation that holds this callable may be destroyed while it runs: keep the handle.
  base::RefPtr<OperationCompletionHandle> handle = handle_;
  handle->Complete();
}

base::RefPtr<OperationQueue> OperationQueue::Create() { return base::RefPtr<OperationQueue>(new OperationQueue()); }

OperationQueue::~OperationQueue() {
  empty_callback_ = EmptyCallback();
  // Operations still queued go unrun, front first.
  while (!entries_.empty()) entries_.pop_front();
}

void OperationQueue::SetQueueEmptyCallback(EmptyCallback callback) {
  empty_callback_ = EmptyCallback();
  empty_callback_ = std::move(callback);
}

void OperationQueue::Append(uint64_t id, std::unique_ptr<QueuedOperation> operation, bool dropped) {
  CHECK(operation) << "an offer/answer operation must be built";
  entries_.push_back(Entry{id, std::move(operation), dropped});
  if (entries_.size() == 1) StartNext();
}

void OperationQueue::RunFront() {
  // A completion inside Run may drop the last reference to the queue.
  base::RefPtr<OperationQueue> keep(this);
  Entry& front = entries_.front();
  front.running = true;
  QueuedOperation* operation = front.operation.get();
  const uint64_t id = front.id;
  operation->Run();
  auto still_queued = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (still_queued != entries_.end()) {
    still_queued->running = false;
    return;
  }
  auto finished = std::find_if(finished_in_run_.begin(), finished_in_run_.end(),
                               [operation](const std::unique_ptr<QueuedOperation>& op) { return op.get() == operation; });
  if (finished != finished_in_run_.end()) {
    std::unique_ptr<QueuedOperation> done = std::move(*finished);
    finished_in_run_.erase(finished);
  }
}

void OperationQueue::CompleteOperation(uint64_t id, bool dropped) {
  auto entry = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (entry == entries_.end()) {
    if (id == building_id_) building_dropped_ = true;  // the operation has not been appended yet
    return;
  }
  if (entry != entries_.begin()) {
    // Only the running operation can complete; a waiting one can only lose its completion, and
    // then ends as failed when its turn comes.
    CHECK(dropped) << "an offer/answer operation completed before it ran";
    entry->completion_dropped = true;
    return;
  }
  if (dropped) {
    LOG(WARNING) << "An offer/answer operation ended without completing; it counts as failed and the next one runs";
    entry->operation->OnCompletionDropped();
  }
  Advance();
}

void OperationQueue::Advance() {
  // Destroyed while still at the front, so that a request its destructor queues waits its turn.
  std::unique_ptr<QueuedOperation> done = std::move(entries_.front().operation);
  if (entries_.front().running) {
    finished_in_run_.push_back(std::move(done));
  } else {
    done.reset();
  }
  entries_.pop_front();
  StartNext();
}

void OperationQueue::StartNext() {
  while (!entries_.empty()) {
    if (!entries_.front().completion_dropped) {
      RunFront();
      return;
    }
    LOG(WARNING) << "A waiting offer/answer operation lost its completion; it counts as failed";
    entries_.front().operation->OnCompletionDropped();
    std::unique_ptr<QueuedOperation> done = std::move(entries_.front().operation);
    done.reset();
    entries_.pop_front();
  }
  if (empty_callback_) {
    // A copy, so that the callback may replace itself.
    EmptyCallback callback = empty_callback_;
    callback();
  }
}

}  // namespace rtc

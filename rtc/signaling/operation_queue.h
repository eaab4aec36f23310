// The queue that runs a connection's offer/answer requests one at a time. Each request becomes a
// QueuedOperation built around the QueueCompletion the queue issues for it; the front operation is
// the running one and keeps every later one waiting until its completion is invoked, which may be
// long after its Run returned (a description made asynchronously, say). An operation queued on an
// empty queue runs before Enqueue returns.
//
//   base::RefPtr<OperationQueue> queue = OperationQueue::Create();
//   queue->Enqueue([&](QueueCompletion done) { return std::make_unique<MyOperation>(std::move(done)); });
//
// The queue is reference counted: its owner holds one reference and every completion that has not
// completed its operation holds another, so a completion that arrives after the owner went still
// advances the queue (the later operations then find their owner gone through their weak
// references). A completion destroyed without having been invoked completes its operation as
// failed (QueuedOperation::OnCompletionDropped) and the next operation runs, so a lost completion
// never leaves every later request waiting for good.
//
// Used on one thread (the signaling thread); only the reference counts are atomic.
#ifndef BRONTILE_RTC_SIGNALING_OPERATION_QUEUE_H_
#define BRONTILE_RTC_SIGNALING_OPERATION_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/functional/small_function.h"
#include "base/memory/ref_counted.h"

namespace rtc {

class OperationQueue;

class QueuedOperation {
 public:
  virtual ~QueuedOperation() = default;
  virtual void Run() = 0;
  // The operation's completion was destroyed without being invoked: the operation ends as failed
  // (an operation tells its requester here when it still can). For an operation that had not run
  // yet, this is called in place of Run when its turn comes.
  virtual void OnCompletionDropped() {}
};

// One issued completion: holds the queue until it has completed its operation.
class OperationCompletionHandle : public base::RefCountedThreadSafe<OperationCompletionHandle> {
 public:
  OperationCompletionHandle(base::RefPtr<OperationQueue> queue, uint64_t operation_id)
      : queue_(std::move(queue)), operation_id_(operation_id) {}

  // Completes the operation once; later calls do nothing.
  void Complete();
  bool completed() const { return !queue_; }

 private:
  friend class base::RefCountedThreadSafe<OperationCompletionHandle>;
  ~OperationCompletionHandle();

  base::RefPtr<OperationQueue> queue_;
  uint64_t operation_id_;
};

// The copyable callable an operation invokes when it is done; copies share one handle.
class QueueCompletion {
 public:
  QueueCompletion() = default;
  explicit QueueCompletion(base::RefPtr<OperationCompletionHandle> handle) : handle_(std::move(handle)) {}

  void operator()() const;
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  base::RefPtr<OperationCompletionHandle> handle_;
};

class OperationQueue : public base::RefCountedThreadSafe<OperationQueue> {
 public:
  using EmptyCallback = base::SmallFunction<void()>;

  static base::RefPtr<OperationQueue> Create();

  // Issues the completion of a new operation, has `make` build the operation around it and appends
  // the operation; it runs at once when it is the only one. `make` takes a QueueCompletion and
  // returns std::unique_ptr<QueuedOperation>.
  template <typename MakeOperation>
  void Enqueue(MakeOperation&& make) {
    const uint64_t id = next_operation_id_++;
    const uint64_t outer_id = std::exchange(building_id_, id);
    const bool outer_dropped = std::exchange(building_dropped_, false);
    std::unique_ptr<QueuedOperation> operation = std::forward<MakeOperation>(make)(
        QueueCompletion(base::MakeRefCounted<OperationCompletionHandle>(base::RefPtr<OperationQueue>(this), id)));
    const bool dropped = std::exchange(building_dropped_, outer_dropped);
    building_id_ = outer_id;
    Append(id, std::move(operation), dropped);
  }

  // Called each time the queue becomes empty through a completion (not when an operation is
  // added, nor when the queue is destroyed). Replacing it destroys the previous one first.
  void SetQueueEmptyCallback(EmptyCallback callback);

  // Operations queued, the running one included.
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  friend class base::RefCountedThreadSafe<OperationQueue>;
  friend class OperationCompletionHandle;

  struct Entry {
    uint64_t id = 0;
    std::unique_ptr<QueuedOperation> operation;
    bool completion_dropped = false;
    bool running = false;  // inside its Run
  };

  OperationQueue() = default;
  ~OperationQueue();

  // `dropped`: the completion was destroyed while the operation was being built.
  void Append(uint64_t id, std::unique_ptr<QueuedOperation> operation, bool dropped);
  // The completion of operation `id` was invoked (`dropped` false) or destroyed unrun (true).
  void CompleteOperation(uint64_t id, bool dropped);
  // Removes the front operation, then starts the next.
  void Advance();
  // Runs the front operation; fails in its place those that lost their completion, and calls the
  // empty callback when none is left.
  void StartNext();
  void RunFront();

  std::deque<Entry> entries_;
  EmptyCallback empty_callback_;
  uint64_t next_operation_id_ = 1;
  uint64_t building_id_ = 0;  // the operation Enqueue is building
  bool building_dropped_ = false;
  // Operations completed while their Run is still on the stack; destroyed when it returns.
  std::vector<std::unique_ptr<QueuedOperation>> finished_in_run_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_OPERATION_QUEUE_H_

// The shared state of an in-process pipe between a remote end and a receiver bound on one
// sequence: calls from the remote reach the receiver on that sequence in order, those made before
// it binds wait for it, and the remote's going reaches it once, after every call made before it.
// The receiver class keeps its own rules for running a call (`OnCall`) and for the remote's going
// (`OnDisconnected`), both on its sequence; every other member may be called from any thread.
#ifndef BRONTILE_ENGINE_BROWSER_IN_PROCESS_PIPE_H_
#define BRONTILE_ENGINE_BROWSER_IN_PROCESS_PIPE_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"

namespace engine {

// Why a remote end went, when its owner said so: a code of the interface's choosing and a text.
struct PipeDisconnectReason {
  uint32_t code = 0;
  std::string text;
};

namespace internal {

template <typename Receiver, typename Target>
class InProcessPipeLink {
 public:
  using Call = base::BoundCallback<void(Target*)>;

  // From the remote: posted to a bound receiver, held until one binds, dropped once the receiver
  // went.
  void Send(Call call) {
    std::lock_guard<std::mutex> hold(lock_);
    if (receiver_gone_) return;
    if (runner_)
      PostCall(std::move(call));
    else
      waiting_.push_back(std::move(call));
  }

  // The remote went: a bound receiver hears of it now, another when it binds. With
  // `drop_waiting`, calls still waiting for a receiver never reach one.
  // `reason`, when given, is what the receiver reads with `disconnect_reason`.
  void RemoteGone(bool drop_waiting, std::optional<PipeDisconnectReason> reason = std::nullopt) {
    std::vector<Call> dropped;  // Destroyed after the lock is released.
    std::lock_guard<std::mutex> hold(lock_);
    remote_gone_ = true;
    reason_ = std::move(reason);
    if (drop_waiting) dropped = std::move(waiting_);
    if (runner_) PostDisconnect();
  }

  // The receiver's end went, bound or not: waiting calls and those sent from here on are dropped.
  void ReceiverGone() {
    std::vector<Call> dropped;  // Destroyed after the lock is released.
    std::lock_guard<std::mutex> hold(lock_);
    receiver_gone_ = true;
    dropped = std::move(waiting_);
  }

  // Binds `receiver` on the current sequence: the waiting calls go to it in order, then the
  // remote's going if it went.
  void Bind(base::WeakReference<Receiver> receiver) {
    std::lock_guard<std::mutex> hold(lock_);
    runner_ = base::GetCurrentSequencedTaskRunner();
    receiver_ = std::move(receiver);
    for (Call& call : waiting_) PostCall(std::move(call));
    waiting_.clear();
    if (remote_gone_) PostDisconnect();
  }

  // The reason the remote gave for going; nothing when it gave none or has not gone.
  std::optional<PipeDisconnectReason> disconnect_reason() {
    std::lock_guard<std::mutex> hold(lock_);
    return reason_;
  }

  // The receiver gives its end back unbound: calls from here on wait for the next one to bind.
  void Unbind() {
    std::lock_guard<std::mutex> hold(lock_);
    runner_ = nullptr;
    receiver_ = nullptr;
  }

 private:
  // With the lock held.
  void PostCall(Call call) {
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](base::WeakReference<Receiver> receiver, Call call) {
                            if (Receiver* target = receiver.get()) target->OnCall(std::move(call));
                          },
                          receiver_, std::move(call)));
  }
  void PostDisconnect() {
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](base::WeakReference<Receiver> receiver) {
                            if (Receiver* target = receiver.get()) target->OnDisconnected();
                          },
                          receiver_));
  }

  std::mutex lock_;
  // Set while a receiver is bound.
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  base::WeakReference<Receiver> receiver_;
  bool remote_gone_ = false;
  bool receiver_gone_ = false;
  std::optional<PipeDisconnectReason> reason_;
  std::vector<Call> waiting_;
};

}  // namespace internal
}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_IN_PROCESS_PIPE_H_

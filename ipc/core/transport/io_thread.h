// The "Vesk IPC" thread: one loop that reads and writes every channel of the process.
//
// Two backends, chosen when the thread starts. The epoll loop waits in epoll_wait and channels
// read when their socket is readable. The completion ring (BRONTILE_IPC_IO_BACKEND=ring) keeps a
// receive queued for every channel, so one system call both hands over what was queued and
// waits for what comes next; the epoll set still watches everything else (process ends) and is
// itself watched through the ring. Where the kernel has no ring or refuses one (disabled,
// seccomp, an old kernel), the ring backend falls back to the epoll loop. The epoll loop is the
// default: on the machines measured so far, its round trip is the shorter of the two.
#ifndef BRONTILE_IPC_CORE_TRANSPORT_IO_THREAD_H_
#define BRONTILE_IPC_CORE_TRANSPORT_IO_THREAD_H_

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ipc/core/routing/ref.h"

namespace ipc::core {

class CompletionRing;

class IoWatcher : public routing::RefCounted {
 public:
  // `events` are epoll bits. Runs on the I/O thread.
  virtual void OnFdReady(uint32_t events) = 0;
};

// An operation queued on the completion ring. Its owner keeps it, and what it points at, alive
// until the completion has run.
class RingOperation {
 public:
  // Runs on the I/O thread with the operation's result (a count, or a negative errno).
  virtual void OnRingComplete(int32_t result) = 0;

 protected:
  ~RingOperation() = default;
};

class IoThread {
 public:
  static constexpr char kThreadName[] = "Vesk IPC";
  // Names the backend to use: "ring" asks for the completion ring where the kernel gives one,
  // "epoll" (or nothing) the epoll loop.
  static constexpr char kBackendVariable[] = "BRONTILE_IPC_IO_BACKEND";

  enum class Backend { kEpoll, kRing };

  // The process's I/O thread, started on first use and kept for the life of the process.
  static IoThread& Get();

  // After traffic the loop may poll for this long before it sleeps, which spares a wake-up when
  // an answer follows within microseconds but costs a core while it lasts: off (zero) unless a
  // caller that owns its cores asks for it.
  static void SetPollAfterActivity(std::chrono::microseconds duration);

  Backend backend() const { return ring_ ? Backend::kRing : Backend::kEpoll; }
  static const char* BackendName(Backend backend);

  void PostTask(std::function<void()> task);
  bool IsCurrent() const { return std::this_thread::get_id() == thread_id_; }

  // Registers `fd`; the thread keeps a reference on `watcher` until Unwatch. Returns an id for
  // Modify and Unwatch. Watch and Unwatch run on the I/O thread, Modify on any.
  //
  // With EPOLLEXCLUSIVE in `events` the I/O thread is one of the descriptor's exclusive waiters:
  // a readiness is handed to the first of them (in the order they were added) that sleeps waiting
  // for it, and to the I/O thread only when none before it does. The kernel changes no exclusive
  // entry in place, so Modify takes it out and adds it again, which also puts the I/O thread
  // behind the waiters added since (threads that read the descriptor themselves while they wait).
  uint64_t Watch(int fd, uint32_t events, routing::Ref<IoWatcher> watcher);
  bool Modify(int fd, uint64_t id, uint32_t events);
  void Unwatch(int fd, uint64_t id);

  // Ring backend only, on the I/O thread only. The operations reach the kernel when the loop
  // next waits; `op` completes exactly once, with -ECANCELED when cancelled first.
  void QueueRecvMsg(int fd, msghdr* msg, uint32_t flags, RingOperation* op);
  void QueueSendMsg(int fd, const msghdr* msg, uint32_t flags, RingOperation* op);
  // A cancel of an operation that already completed is harmless.
  void CancelRingOperation(RingOperation* op);

 private:
  IoThread();
  void RunEpoll();
  void RunRing();
  // Takes what the epoll set reports within `timeout_ms` and tells the watchers.
  int DispatchEpoll(int timeout_ms);
  void RunTasks();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::unique_ptr<CompletionRing> ring_;  // set once, before the loop starts
  std::thread thread_;
  std::thread::id thread_id_;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> has_tasks_{false};
  // The I/O thread's own.
  std::unordered_map<uint64_t, routing::Ref<IoWatcher>> watchers_;
  uint64_t next_id_ = 1;
};

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_TRANSPORT_IO_THREAD_H_

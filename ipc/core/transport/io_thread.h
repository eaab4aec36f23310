// The "Vesk IPC" thread: one epoll loop that reads and writes every channel of the process.
#ifndef BRONTILE_IPC_CORE_TRANSPORT_IO_THREAD_H_
#define BRONTILE_IPC_CORE_TRANSPORT_IO_THREAD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ipc/core/routing/ref.h"

namespace ipc::core {

class IoWatcher : public routing::RefCounted {
 public:
  // `events` are epoll bits. Runs on the I/O thread.
  virtual void OnFdReady(uint32_t events) = 0;
};

class IoThread {
 public:
  static constexpr char kThreadName[] = "Vesk IPC";

  // The process's I/O thread, started on first use and kept for the life of the process.
  static IoThread& Get();

  // After traffic the loop may poll for this long before it sleeps, which spares a wake-up when
  // an answer follows within microseconds but costs a core while it lasts: off (zero) unless a
  // caller that owns its cores asks for it.
  static void SetPollAfterActivity(std::chrono::microseconds duration);

  void PostTask(std::function<void()> task);
  bool IsCurrent() const { return std::this_thread::get_id() == thread_id_; }

  // Registers `fd`; the thread keeps a reference on `watcher` until Unwatch. Returns an id for
  // Modify and Unwatch.
  uint64_t Watch(int fd, uint32_t events, routing::Ref<IoWatcher> watcher);
  bool Modify(int fd, uint64_t id, uint32_t events);
  void Unwatch(int fd, uint64_t id);

 private:
  IoThread();
  void Run();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::thread::id thread_id_;
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> has_tasks_{false};
  std::unordered_map<uint64_t, routing::Ref<IoWatcher>> watchers_;
  uint64_t next_id_ = 1;
};

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_TRANSPORT_IO_THREAD_H_

// A kernel completion ring (io_uring) driven by one thread: operations are queued as submission
// entries and handed to the kernel by the same call that waits for their completions.
#ifndef BRONTILE_IPC_CORE_TRANSPORT_COMPLETION_RING_H_
#define BRONTILE_IPC_CORE_TRANSPORT_COMPLETION_RING_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct io_uring_sqe;

namespace ipc::core {

struct RingCompletion {
  uint64_t tag = 0;
  int32_t result = 0;
};

class CompletionRing {
 public:
  // Null when this kernel has no ring, refuses one (disabled, seccomp, limits) or lacks one of
  // the operations below; `why` then says which step failed.
  static std::unique_ptr<CompletionRing> Create(unsigned entries, const char** why);
  ~CompletionRing();
  CompletionRing(const CompletionRing&) = delete;
  CompletionRing& operator=(const CompletionRing&) = delete;

  // Each queues one operation whose completion carries `tag`. What the operation points at
  // stays valid and unchanged until its completion has been taken.
  void RecvMsg(int fd, msghdr* msg, uint32_t flags, uint64_t tag);
  void SendMsg(int fd, const msghdr* msg, uint32_t flags, uint64_t tag);
  void Read(int fd, void* bytes, uint32_t num_bytes, uint64_t tag);
  // One-shot readiness of `fd` for `events` (poll bits).
  void Poll(int fd, uint32_t events, uint64_t tag);
  // Asks the kernel to end the operation queued with `target`; the cancel's own completion
  // carries `tag`, the target's (if it was still pending) -ECANCELED.
  void Cancel(uint64_t target, uint64_t tag);

  // Hands every queued operation to the kernel and, when `wait`, waits for at least one
  // completion. False when interrupted or when the kernel is short of room (the caller takes
  // completions and comes back); other failures end the process.
  bool Enter(bool wait);
  // Takes the oldest completion, if any.
  bool Next(RingCompletion* completion);
  bool HasCompletions() const;
  // Operations filled in and not yet taken by the kernel.
  bool HasQueued() const;

 private:
  CompletionRing() = default;
  io_uring_sqe* Entry();
  void Message(uint8_t opcode, int fd, const msghdr* msg, uint32_t flags, uint64_t tag);

  int fd_ = -1;
  void* sq_map_ = nullptr;
  size_t sq_map_size_ = 0;
  void* cq_map_ = nullptr;  // == sq_map_ when the kernel maps both rings at once
  size_t cq_map_size_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  size_t sqes_size_ = 0;
  unsigned* sq_head_ = nullptr;
  unsigned* sq_tail_ = nullptr;
  unsigned sq_mask_ = 0;
  unsigned sq_entries_ = 0;
  unsigned sq_local_tail_ = 0;  // entries filled in, published to the kernel by Enter
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0;
  void* cqes_ = nullptr;
};

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_TRANSPORT_COMPLETION_RING_H_

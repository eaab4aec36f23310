/*
 * Talks to io_uring through raw system calls and memory shared with the kernel. Create makes the
 * descriptor, checks what the kernel offers and maps the submission ring, completion ring and
 * entry array. Operations then fill slots through Entry, Enter publishes them and makes the system
 * call, and Next copies results out. Nothing is locked: one thread owns the submission tail and
 * completion head, the kernel owns the other two indices, and acquire and release accesses order
 * the entries between them.
 */
#include "ipc/core/transport/completion_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/logging.h"

namespace ipc::core {

namespace {

int RingSetup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, params));
}

// The operations the I/O thread queues; a kernel that lacks one gets no ring.
constexpr uint8_t kNeededOps[] = {IORING_OP_RECVMSG, IORING_OP_SENDMSG, IORING_OP_READ,
                                  IORING_OP_POLL_ADD, IORING_OP_ASYNC_CANCEL};

bool KernelHasOps(int fd) {
  // 256 covers every value a one-byte opcode can take. The storage is made of 64-bit words for
  // alignment, and zeroed because the kernel rejects a probe that is not.
  const size_t size = sizeof(io_uring_probe) + 256 * sizeof(io_uring_probe_op);
  std::vector<uint64_t> storage((size + 7) / 8, 0);
  auto* probe = reinterpret_cast<io_uring_probe*>(storage.data());
  if (::syscall(__NR_io_uring_register, fd, IORING_REGISTER_PROBE, probe, 256) < 0) return false;
  for (uint8_t op : kNeededOps) {
    // Entries past last_op are not filled in, so the range is checked before the flags.
    if (op > probe->last_op || !(probe->ops[op].flags & IO_URING_OP_SUPPORTED)) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CompletionRing> CompletionRing::Create(unsigned entries, const char** why) {
  io_uring_params params{};
  // One thread submits and reaps, so completions may wait for it to come asking; older kernels
  // refuse these flags and get a plain ring.
  params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  // Slots are free again once the kernel takes their entries, so more operations can be in flight
  // than the submission queue holds: 256 entries ask for 1024 completions.
  params.cq_entries = entries * 4;
  int fd = RingSetup(entries, &params);
  if (fd < 0 && errno == EINVAL) {
    params = io_uring_params{};
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = entries * 4;
    fd = RingSetup(entries, &params);
  }
  if (fd < 0) {
    *why = "io_uring_setup failed";
    return nullptr;
  }
  std::unique_ptr<CompletionRing> ring(new CompletionRing());
  // From here the ring owns the descriptor, and each mapping once it is stored, so an early return
  // lets the destructor undo just what was done.
  ring->fd_ = fd;
  // Without this the kernel may drop completions when the queue is full.
  if (!(params.features & IORING_FEAT_NODROP)) {
    *why = "the kernel's ring may drop completions";
    return nullptr;
  }
  if (!KernelHasOps(fd)) {
    *why = "the kernel's ring lacks an operation";
    return nullptr;
  }
  // Sizes come from the counts the kernel wrote back into params, which may be rounded up from
  // those requested.
  ring->sq_map_size_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  ring->cq_map_size_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single = params.features & IORING_FEAT_SINGLE_MMAP;
  // One mapping then serves both rings, so it must reach the end of the longer one.
  if (single) ring->sq_map_size_ = ring->cq_map_size_ = std::max(ring->sq_map_size_, ring->cq_map_size_);
  void* sq = ::mmap(nullptr, ring->sq_map_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                    fd, IORING_OFF_SQ_RING);
  if (sq == MAP_FAILED) {
    *why = "the ring cannot be mapped";
    return nullptr;
  }
  ring->sq_map_ = sq;
  void* cq = sq;
  if (!single) {
    cq = ::mmap(nullptr, ring->cq_map_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                IORING_OFF_CQ_RING);
    if (cq == MAP_FAILED) {
      *why = "the ring cannot be mapped";
      return nullptr;
    }
  }
  ring->cq_map_ = cq;
  ring->sqes_size_ = params.sq_entries * sizeof(io_uring_sqe);
  void* sqes = ::mmap(nullptr, ring->sqes_size_, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) {
    *why = "the ring cannot be mapped";
    return nullptr;
  }
  ring->sqes_ = static_cast<io_uring_sqe*>(sqes);
  auto* sq_bytes = static_cast<uint8_t*>(sq);
  auto* cq_bytes = static_cast<uint8_t*>(cq);
  ring->sq_head_ = reinterpret_cast<unsigned*>(sq_bytes + params.sq_off.head);
  ring->sq_tail_ = reinterpret_cast<unsigned*>(sq_bytes + params.sq_off.tail);
  ring->sq_mask_ = *reinterpret_cast<unsigned*>(sq_bytes + params.sq_off.ring_mask);
  ring->sq_entries_ = params.sq_entries;
  ring->sq_local_tail_ = *ring->sq_tail_;
  // Entry i of the submission array always names submission slot i.
  auto* array = reinterpret_cast<unsigned*>(sq_bytes + params.sq_off.array);
  for (unsigned i = 0; i < params.sq_entries; ++i) array[i] = i;
  ring->cq_head_ = reinterpret_cast<unsigned*>(cq_bytes + params.cq_off.head);
  ring->cq_tail_ = reinterpret_cast<unsigned*>(cq_bytes + params.cq_off.tail);
  ring->cq_mask_ = *reinterpret_cast<unsigned*>(cq_bytes + params.cq_off.ring_mask);
  ring->cqes_ = cq_bytes + params.cq_off.cqes;
  return ring;
}

CompletionRing::~CompletionRing() {
  if (sqes_) ::munmap(sqes_, sqes_size_);
  // A shared mapping is released once, through sq_map_.
  if (cq_map_ && cq_map_ != sq_map_) ::munmap(cq_map_, cq_map_size_);
  if (sq_map_) ::munmap(sq_map_, sq_map_size_);
  if (fd_ >= 0) ::close(fd_);
}

io_uring_sqe* CompletionRing::Entry() {
  // A full queue is handed to the kernel first; its completions wait in the ring.
  while (sq_local_tail_ - __atomic_load_n(sq_head_, __ATOMIC_ACQUIRE) >= sq_entries_) {
    Enter(false);
  }
  // The tail runs freely and is masked only here: with 256 slots, tail 257 lands in slot 1. The
  // full check above survives wraparound because unsigned subtraction does.
  io_uring_sqe* sqe = &sqes_[sq_local_tail_ & sq_mask_];
  // Clears what the slot's previous operation left; callers set only the fields they need.
  std::memset(sqe, 0, sizeof(*sqe));
  ++sq_local_tail_;
  return sqe;
}

void CompletionRing::Message(uint8_t opcode, int fd, const msghdr* msg, uint32_t flags,
                             uint64_t tag) {
  io_uring_sqe* sqe = Entry();
  sqe->opcode = opcode;
  sqe->fd = fd;
  sqe->addr = reinterpret_cast<uintptr_t>(msg);
  sqe->len = 1;
  sqe->msg_flags = flags;
  sqe->user_data = tag;
}

void CompletionRing::RecvMsg(int fd, msghdr* msg, uint32_t flags, uint64_t tag) {
  Message(IORING_OP_RECVMSG, fd, msg, flags, tag);
}

void CompletionRing::SendMsg(int fd, const msghdr* msg, uint32_t flags, uint64_t tag) {
  Message(IORING_OP_SENDMSG, fd, msg, flags, tag);
}

void CompletionRing::Read(int fd, void* bytes, uint32_t num_bytes, uint64_t tag) {
  io_uring_sqe* sqe = Entry();
  sqe->opcode = IORING_OP_READ;
  sqe->fd = fd;
  sqe->addr = reinterpret_cast<uintptr_t>(bytes);
  sqe->len = num_bytes;
  sqe->user_data = tag;
}

// The zeroed len leaves the multishot flag unset, so the caller must queue the poll again after
// each completion.
void CompletionRing::Poll(int fd, uint32_t events, uint64_t tag) {
  io_uring_sqe* sqe = Entry();
  sqe->opcode = IORING_OP_POLL_ADD;
  sqe->fd = fd;
  sqe->poll32_events = events;
  sqe->user_data = tag;
}

void CompletionRing::Cancel(uint64_t target, uint64_t tag) {
  io_uring_sqe* sqe = Entry();
  sqe->opcode = IORING_OP_ASYNC_CANCEL;
  sqe->fd = -1;
  // The kernel finds the operation by comparing this with the user_data it was queued with.
  sqe->addr = target;
  sqe->user_data = tag;
}

bool CompletionRing::Enter(bool wait) {
  // The release store makes the filled entries visible to the kernel before the tail that covers
  // them.
  __atomic_store_n(sq_tail_, sq_local_tail_, __ATOMIC_RELEASE);
  // Counted from the kernel's head, so entries an earlier call left behind are offered again: head
  // 10 and tail 13 give 3.
  const unsigned pending = sq_local_tail_ - __atomic_load_n(sq_head_, __ATOMIC_ACQUIRE);
  // GETEVENTS is passed even without waiting, since a ring with deferred task work posts
  // completions only when its thread asks for them. A minimum of 0 keeps that call from blocking.
  const long r = ::syscall(__NR_io_uring_enter, fd_, pending, wait ? 1 : 0,
                           IORING_ENTER_GETEVENTS, nullptr, 0);
  if (r >= 0) return true;
  // EBUSY / EAGAIN: completions must be taken (or kernel memory freed) before more can go in.
  CHECK(errno == EINTR || errno == EBUSY || errno == EAGAIN)
      << "IPC completion ring failed: " << std::strerror(errno);
  return false;
}

bool CompletionRing::Next(RingCompletion* completion) {
  // A plain read is enough, as only this thread moves the completion head.
  const unsigned head = *cq_head_;
  if (head == __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE)) return false;
  const auto* cqe = static_cast<const io_uring_cqe*>(cqes_) + (head & cq_mask_);
  completion->tag = cqe->user_data;
  completion->result = cqe->res;
  // Moved on only after the copy, because the kernel may reuse the slot from then on.
  __atomic_store_n(cq_head_, head + 1, __ATOMIC_RELEASE);
  return true;
}

bool CompletionRing::HasQueued() const {
  return sq_local_tail_ != __atomic_load_n(sq_head_, __ATOMIC_ACQUIRE);
}

// Makes no system call, so with deferred task work it can stay false until Enter lets finished
// operations post.
bool CompletionRing::HasCompletions() const {
  return *cq_head_ != __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
}

}  // namespace ipc::core

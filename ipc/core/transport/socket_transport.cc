#include "ipc/core/transport/socket_transport.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "base/task/loop_waiter.h"
#include "ipc/core/transport/loop_reads.h"

namespace ipc::core {

namespace {

constexpr size_t kFrameHeader = 8;
// Frames up to this size (header included) are sent from one stack copy.
constexpr size_t kSmallFrameBytes = 512;
// The I/O thread is an exclusive waiter on each socket, behind the readers' entries (a peer's end
// reads as readable: exclusive entries take no EPOLLRDHUP).
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLEXCLUSIVE;
// A reader's entry: edge-triggered, so that a socket the reader leaves to another thread (which
// reads everything that waits) does not wake it again until more comes.
constexpr uint32_t kReaderEvents = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
// Event data values below this are a reader's owner's own descriptors.
constexpr uintptr_t kFirstChannelData = 4096;

constexpr char kTooManyDescriptors[] = "the peer sent more descriptors than a frame may carry";
constexpr char kUndeclaredDescriptors[] = "the peer sent descriptors that no frame declares";

uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Our own calls never block (they pass MSG_DONTWAIT); the ring's must be able to wait for the
// socket, so there the descriptor is left blocking.
void SetNonBlocking(int fd, bool non_blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  const int wanted = non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (wanted != flags) ::fcntl(fd, F_SETFL, wanted);
}

// Puts `fds` in `msg` as SCM_RIGHTS, in `control` (room for kMaxFrameHandles).
void AttachDescriptors(const std::vector<ScopedFd>& fds, uint8_t* control, msghdr* msg) {
  msg->msg_control = control;
  msg->msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
  cmsghdr* cmsg = CMSG_FIRSTHDR(msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    const int value = fds[i].get();
    std::memcpy(CMSG_DATA(cmsg) + i * sizeof(int), &value, sizeof(int));
  }
}

// Sends what is left of `frame`; descriptors go with its first byte. Returns false when the
// socket would block, sets `*broken` on a hard error.
bool SendSome(int fd, OutgoingFrame& frame, bool* broken) {
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxFrameHandles)];
  while (frame.sent < frame.bytes.size()) {
    iovec iov{frame.bytes.data() + frame.sent, frame.bytes.size() - frame.sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (frame.sent == 0 && !frame.fds.empty()) AttachDescriptors(frame.fds, control, &msg);
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      *broken = true;
      return false;
    }
    if (frame.sent == 0) frame.fds.clear();  // the kernel holds copies now
    frame.sent += static_cast<size_t>(n);
  }
  return true;
}

// Sends a frame given as header and body straight from the caller's bytes, descriptors with its
// first byte. Returns how much went out before the socket would block; sets `*broken` on a hard
// error.
size_t SendFrameDirect(int fd, const uint8_t* header, const void* data, size_t num_bytes,
                       const std::vector<ScopedFd>& fds, bool* broken) {
  const size_t total = kFrameHeader + num_bytes;
  size_t sent = 0;
  // A small frame without descriptors is copied into one piece and sent with send(), which
  // costs the kernel less than a message header with two pieces.
  const bool one_piece = fds.empty() && total <= kSmallFrameBytes;
  uint8_t frame[kSmallFrameBytes];
  if (one_piece) {
    std::memcpy(frame, header, kFrameHeader);
    if (num_bytes) std::memcpy(frame + kFrameHeader, data, num_bytes);
  }
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxFrameHandles)];
  while (sent < total) {
    ssize_t n;
    if (one_piece) {
      n = ::send(fd, frame + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      iovec iov[2];
      int count = 0;
      if (sent < kFrameHeader) {
        iov[count++] = {const_cast<uint8_t*>(header) + sent, kFrameHeader - sent};
        if (num_bytes) iov[count++] = {const_cast<void*>(data), num_bytes};
      } else {
        iov[count++] = {static_cast<uint8_t*>(const_cast<void*>(data)) + (sent - kFrameHeader),
                        total - sent};
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(count);
      if (sent == 0 && !fds.empty()) AttachDescriptors(fds, control, &msg);
      n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) *broken = true;
      return sent;
    }
    sent += static_cast<size_t>(n);
  }
  return sent;
}

// Closes the SCM_RIGHTS descriptors a completed receive put in `msg`.
void CloseReceivedDescriptors(msghdr* msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      ::close(fd);
    }
  }
}

// The channels whose sockets a waiting thread may read; the generation counts additions.
struct Lendable {
  std::mutex lock;
  std::vector<Ref<TransportChannel>> channels;
  std::atomic<uint64_t> generation{0};
};

Lendable& Lendables() {
  static Lendable* lendable = new Lendable;
  return *lendable;
}

}  // namespace

namespace {

// Frame deliveries under way on this thread, and the work RunWhenDeliveryEnds put off until the
// last of them ends.
thread_local int t_deliveries = 0;
thread_local std::vector<std::function<void()>> t_after_deliveries;

// Made before a channel's read lock is taken, so that it ends after the lock is let go: then runs
// what the deliveries under the lock put off.
class DeliveryScope {
 public:
  DeliveryScope() { ++t_deliveries; }
  ~DeliveryScope() {
    if (--t_deliveries > 0) return;
    while (!t_after_deliveries.empty()) {
      std::vector<std::function<void()>> work;
      work.swap(t_after_deliveries);
      for (std::function<void()>& item : work) item();
    }
  }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
};

}  // namespace

void RunWhenDeliveryEnds(std::function<void()> work) {
  if (t_deliveries == 0) return work();
  t_after_deliveries.push_back(std::move(work));
}

bool CreateSocketPair(ScopedFd* a, ScopedFd* b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a->reset(fds[0]);
  b->reset(fds[1]);
  return true;
}

// Keeps the channel told about the end of its remote process.
class TransportChannel::ProcessWatcher : public IoWatcher {
 public:
  explicit ProcessWatcher(Ref<TransportChannel> channel) : channel_(std::move(channel)) {}
  void OnFdReady(uint32_t) override {
    // The process ended: its socket may live on in another process, the connection does not.
    DeliveryScope delivering;
    std::lock_guard read(channel_->read_lock_);
    channel_->StopWatchingProcess();
    channel_->Fail();
  }

 private:
  Ref<TransportChannel> channel_;
};

TransportChannel::TransportChannel(ScopedFd fd, uint64_t listener,
                                   routing::TransportActivityHandler handler,
                                   ProcessErrorHandler error_handler, uint64_t error_context)
    : fd_(std::move(fd)), listener_(listener), handler_(handler), error_handler_(error_handler),
      error_context_(error_context),
      read_buffer_(std::make_unique_for_overwrite<uint8_t[]>(kReadBufferSize)),
      read_capacity_(kReadBufferSize),
      ring_(IoThread::Get().backend() == IoThread::Backend::kRing) {
  SetNonBlocking(fd_.get(), !ring_);
}

void TransportChannel::Start(ScopedFd remote_process) {
  Ref<TransportChannel> self(this);
  auto process = std::make_shared<ScopedFd>(std::move(remote_process));
  IoThread::Get().PostTask([self, process] {
    if (self->stopped_) return;
    // On the ring the socket is read by queued receives, never watched.
    const uint64_t id =
        self->ring_ ? 0 : IoThread::Get().Watch(self->fd_.get(), kReadEvents, self);
    DeliveryScope delivering;
    std::lock_guard read(self->read_lock_);
    if (id == 0 && !self->ring_) {
      self->Fail();
      return;
    }
    {
      std::lock_guard guard(self->write_lock_);
      self->watch_id_ = id;
      self->started_ = true;
      if (!self->outgoing_.empty()) self->ResumeWritingLocked();
    }
    if (process->is_valid()) {
      self->remote_process_ = std::move(*process);
      self->process_watch_id_ = IoThread::Get().Watch(
          self->remote_process_.get(), EPOLLIN,
          Ref<IoWatcher>::Adopt(new ProcessWatcher(self)));
      // A process that cannot be watched (already reaped, not a pidfd) is taken as gone.
      if (self->process_watch_id_ == 0) {
        self->remote_process_.reset();
        self->Fail();
        return;
      }
    }
    if (!self->ring_) self->AddLendable();
    self->ReadAll();
  });
}

void TransportChannel::StopWatchingProcess() {
  if (process_watch_id_) IoThread::Get().Unwatch(remote_process_.get(), process_watch_id_);
  process_watch_id_ = 0;
  remote_process_.reset();
}

void TransportChannel::ShutDown() {
  if (stopped_.exchange(true)) return;
  Ref<TransportChannel> self(this);
  IoThread::Get().PostTask([self] {
    self->RemoveLendable();
    std::unique_lock read(self->read_lock_);
    // Out of every reader's set before the descriptor closes (a forked child may keep the socket
    // itself alive, and a set's entry with it).
    self->RemoveReaders();
    {
      std::lock_guard guard(self->write_lock_);
      if (self->watch_id_) IoThread::Get().Unwatch(self->fd_.get(), self->watch_id_);
      self->watch_id_ = 0;
      // What the peer has not taken yet is dropped; descriptors in it are closed (the frame
      // the ring is sending goes when its cancelled send completes).
      self->outgoing_.clear();
      self->write_broken_ = true;
      // The queued operations hold the socket open: the peer sees it close once they end.
      self->CancelQueuedLocked();
      self->fd_.reset();
    }
    self->StopWatchingProcess();
    self->received_fds_.clear();
    read.unlock();
    self->handler_(self->listener_, nullptr, 0, nullptr, 0,
                   routing::kTransportActivityDeactivated, nullptr);
  });
}

namespace {
thread_local uint64_t t_frames_written = 0;
}  // namespace

uint64_t FramesWrittenOnThisThread() { return t_frames_written; }

bool TransportChannel::Write(OutgoingFrame frame) {
  ++t_frames_written;
  std::lock_guard guard(write_lock_);
  if (write_broken_) return false;
  if (outgoing_.empty() && !send_queued_) {
    bool broken = false;
    if (SendSome(fd_.get(), frame, &broken)) return true;
    if (broken) {
      // The peer is gone: what it would have received is dropped. The reader reports the error.
      write_broken_ = true;
      return true;
    }
  }
  outgoing_.push_back(std::move(frame));
  ResumeWritingLocked();
  return true;
}

bool TransportChannel::WriteFrame(const uint8_t* header, const void* data, size_t num_bytes,
                                  std::vector<ScopedFd> fds) {
  if (num_bytes > kMaxFrameBytes) return false;
  ++t_frames_written;
  std::lock_guard guard(write_lock_);
  if (write_broken_) return false;
  size_t sent = 0;
  if (outgoing_.empty() && !send_queued_) {
    // The common case: nothing waits, the frame goes out from the caller's bytes.
    bool broken = false;
    sent = SendFrameDirect(fd_.get(), header, data, num_bytes, fds, &broken);
    if (broken) {
      write_broken_ = true;  // the reader reports the error
      return true;
    }
    if (sent == kFrameHeader + num_bytes) return true;
  }
  OutgoingFrame frame;
  frame.bytes.resize(kFrameHeader + num_bytes);
  std::memcpy(frame.bytes.data(), header, kFrameHeader);
  if (num_bytes) std::memcpy(frame.bytes.data() + kFrameHeader, data, num_bytes);
  frame.sent = sent;
  if (sent == 0) frame.fds = std::move(fds);  // otherwise the kernel holds copies already
  outgoing_.push_back(std::move(frame));
  ResumeWritingLocked();
  return true;
}

void TransportChannel::ResumeWritingLocked() {
  if (!started_ || write_broken_) return;
  if (!ring_) {
    if (!waiting_writable_ && watch_id_) {
      waiting_writable_ = true;
      // Readers' entries take no room reports: the I/O thread's does.
      IoThread::Get().Modify(fd_.get(), watch_id_, kReadEvents | EPOLLOUT);
    }
    return;
  }
  if (send_queued_) return;  // its completion sends what queued behind it
  if (IoThread::Get().IsCurrent()) {
    QueueSendLocked();
    return;
  }
  // Only the I/O thread queues on the ring.
  if (flush_posted_) return;
  flush_posted_ = true;
  Ref<TransportChannel> self(this);
  IoThread::Get().PostTask([self] {
    std::lock_guard guard(self->write_lock_);
    self->flush_posted_ = false;
    if (!self->send_queued_) self->QueueSendLocked();
  });
}

void TransportChannel::QueueSendLocked() {
  if (write_broken_ || outgoing_.empty()) return;
  sending_ = std::move(outgoing_.front());
  outgoing_.pop_front();
  send_iov_ = {sending_.bytes.data() + sending_.sent, sending_.bytes.size() - sending_.sent};
  send_msg_ = msghdr{};
  send_msg_.msg_iov = &send_iov_;
  send_msg_.msg_iovlen = 1;
  if (sending_.sent == 0 && !sending_.fds.empty()) {
    AttachDescriptors(sending_.fds, send_control_, &send_msg_);
  }
  send_queued_ = true;
  AddRef();  // the queued send's, let go by its completion
  // The ring waits for room itself when the socket is full.
  IoThread::Get().QueueSendMsg(fd_.get(), &send_msg_, MSG_NOSIGNAL, &send_step_);
}

void TransportChannel::OnSent(int32_t result) {
  std::lock_guard guard(write_lock_);
  send_queued_ = false;
  OutgoingFrame frame = std::exchange(sending_, OutgoingFrame());
  if (write_broken_) return;  // dropped with what queued behind it; its descriptors close
  if (result > 0) {
    if (frame.sent == 0) frame.fds.clear();  // the kernel holds copies now
    frame.sent += static_cast<size_t>(result);
    if (frame.sent < frame.bytes.size()) outgoing_.push_front(std::move(frame));
  } else if (result == -EINTR || result == -EAGAIN) {
    outgoing_.push_front(std::move(frame));
  } else {
    // The peer is gone: what it would have received is dropped. The reader reports the error.
    write_broken_ = true;
    outgoing_.clear();
    return;
  }
  QueueSendLocked();
}

void TransportChannel::CancelQueuedLocked() {
  if (!ring_) return;
  if (recv_queued_) IoThread::Get().CancelRingOperation(&recv_step_);
  if (send_queued_) IoThread::Get().CancelRingOperation(&send_step_);
}

void TransportChannel::FlushLocked() {
  while (!outgoing_.empty()) {
    bool broken = false;
    if (!SendSome(fd_.get(), outgoing_.front(), &broken)) {
      if (broken) {
        write_broken_ = true;
        outgoing_.clear();
        break;
      }
      return;  // still blocked
    }
    outgoing_.pop_front();
  }
  waiting_writable_ = false;
  if (watch_id_) IoThread::Get().Modify(fd_.get(), watch_id_, kReadEvents);
}

void TransportChannel::OnFdReady(uint32_t events) {
  if (stopped_) return;
  if (events & EPOLLOUT) {
    std::lock_guard guard(write_lock_);
    if (fd_.is_valid()) FlushLocked();
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
    // Frames a reader handed over are still at the front of the buffer: they go first.
    DeliveryScope delivering;
    std::lock_guard read(read_lock_);
    ReadAll();
  }
}

void TransportChannel::FailBadActivity(const char* text) {
  if (error_reported_ || stopped_) return;
  if (error_handler_) error_handler_(error_context_, text, std::strlen(text));
  Fail();
}

void TransportChannel::Fail() {
  if (error_reported_ || stopped_) return;
  error_reported_ = true;
  RemoveLendable();
  RemoveReaders();
  {
    std::lock_guard guard(write_lock_);
    if (watch_id_) {
      IoThread::Get().Unwatch(fd_.get(), watch_id_);
      watch_id_ = 0;
    }
    write_broken_ = true;
    outgoing_.clear();
    // The peer sees its connection end.
    if (fd_.is_valid()) ::shutdown(fd_.get(), SHUT_RDWR);
    CancelQueuedLocked();
  }
  StopWatchingProcess();
  // Nothing more will claim them.
  received_fds_.clear();
  handler_(listener_, nullptr, 0, nullptr, 0, routing::kTransportActivityError, nullptr);
}

void TransportChannel::PrepareReadRoom() {
  if (read_begin_ == read_end_) {
    read_begin_ = read_end_ = 0;
    if (read_capacity_ > kReadBufferSize) {
      read_buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBufferSize);
      read_capacity_ = kReadBufferSize;
    }
  }
  if (read_end_ < read_capacity_) return;
  if (read_begin_ > 0) {
    std::memmove(read_buffer_.get(), read_buffer_.get() + read_begin_, read_end_ - read_begin_);
    read_end_ -= read_begin_;
    read_begin_ = 0;
    return;
  }
  // A full buffer holds the start of one frame larger than it (DeliverFrames took every whole
  // one, and checked its announced size). It grows by at most twice what has arrived, never past
  // that frame, so an announced size alone costs the peer nothing to claim.
  const size_t frame = kFrameHeader + GetU32(read_buffer_.get());
  const size_t capacity = std::min(read_capacity_ * 2, frame);
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  std::memcpy(grown.get(), read_buffer_.get(), read_end_);
  read_buffer_ = std::move(grown);
  read_capacity_ = capacity;
}

size_t TransportChannel::ClaimableDescriptors() const {
  // Each buffered frame header claims what it declares; a partial header may claim the most a
  // frame can carry, since descriptors travel with a frame's first bytes.
  size_t claimable = 0;
  size_t at = read_begin_;
  while (read_end_ - at >= kFrameHeader) {
    const uint32_t num_bytes = GetU32(read_buffer_.get() + at);
    claimable += std::min(GetU32(read_buffer_.get() + at + 4), kMaxFrameHandles);
    if (num_bytes > kMaxFrameBytes || read_end_ - at - kFrameHeader <= num_bytes) return claimable;
    at += kFrameHeader + num_bytes;
  }
  return at < read_end_ ? claimable + kMaxFrameHandles : claimable;
}

void TransportChannel::PrepareReceive() {
  PrepareReadRoom();
  recv_iov_ = {read_buffer_.get() + read_end_, read_capacity_ - read_end_};
  recv_msg_ = msghdr{};
  recv_msg_.msg_iov = &recv_iov_;
  recv_msg_.msg_iovlen = 1;
  recv_msg_.msg_control = recv_control_;
  recv_msg_.msg_controllen = sizeof(recv_control_);
}

void TransportChannel::ReadAll() {
  if (ring_) {
    if (recv_queued_ || stopped_ || error_reported_) return;
    PrepareReceive();
    recv_queued_ = true;
    AddRef();  // the queued receive's, let go by its completion
    IoThread::Get().QueueRecvMsg(fd_.get(), &recv_msg_, MSG_CMSG_CLOEXEC, &recv_step_);
    return;
  }
  for (;;) {
    if (stopped_ || error_reported_) return;
    PrepareReceive();
    const ssize_t n = ::recvmsg(fd_.get(), &recv_msg_, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    // A short read took everything there was; the level-triggered watch reports anything
    // newer, which saves probing the socket once more per message.
    if (TakeReceived(n < 0 ? -errno : n) != ReadStep::kMore) return;
  }
}

void TransportChannel::OnReceived(int32_t result) {
  DeliveryScope delivering;
  std::lock_guard read(read_lock_);
  recv_queued_ = false;
  if (stopped_ || error_reported_) {
    // Cancelled, or what came is no longer wanted; descriptors it brought are ours to close.
    if (result >= 0) CloseReceivedDescriptors(&recv_msg_);
    return;
  }
  if (TakeReceived(result) != ReadStep::kStop) ReadAll();
}

TransportChannel::ReadStep TransportChannel::TakeReceived(ssize_t result) {
  if (result < 0) {
    if (result == -EINTR) return ReadStep::kMore;
    if (result == -EAGAIN || result == -EWOULDBLOCK) return ReadStep::kDrained;
    Fail();
    return ReadStep::kStop;
  }
  const size_t n = static_cast<size_t>(result);
  if (!CollectDescriptors()) {
    FailBadActivity(kTooManyDescriptors);
    return ReadStep::kStop;
  }
  if (n == 0) {
    Fail();  // the peer closed or died
    return ReadStep::kStop;
  }
  // A read ends after a piece that brought descriptors even when more waits behind it: only a
  // short read without them took everything there was.
  const bool drained = n < recv_iov_.iov_len && recv_msg_.msg_controllen == 0;
  read_end_ += n;
  if (!DescriptorsDeclared()) {
    FailBadActivity(kUndeclaredDescriptors);
    return ReadStep::kStop;
  }
  switch (DeliverFrames()) {
    case Delivery::kOk:
      break;
    case Delivery::kRefused:
      Fail();  // the routing layer reported why
      return ReadStep::kStop;
    case Delivery::kMalformed:
    case Delivery::kHandOver:
      return ReadStep::kStop;  // reported and failed
  }
  return drained ? ReadStep::kDrained : ReadStep::kMore;
}

bool TransportChannel::CollectDescriptors() {
  for (cmsghdr* c = CMSG_FIRSTHDR(&recv_msg_); c; c = CMSG_NXTHDR(&recv_msg_, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      received_fds_.emplace_back(fd);
    }
  }
  // More descriptors than any frame may carry; those past the room were closed by the kernel.
  return !(recv_msg_.msg_flags & MSG_CTRUNC);
}

bool TransportChannel::DescriptorsDeclared() {
  if (received_fds_.empty() || received_fds_.size() <= ClaimableDescriptors()) return true;
  // Descriptors that no frame declares are closed now, not kept until shutdown.
  received_fds_.clear();
  return false;
}

void TransportChannel::AddLendable() {
  Lendable& lendable = Lendables();
  std::lock_guard guard(lendable.lock);
  if (lendable_) return;
  lendable_ = true;
  lendable.channels.emplace_back(this);
  lendable.generation.fetch_add(1, std::memory_order_release);
}

void TransportChannel::RemoveLendable() {
  Ref<TransportChannel> removed;  // let go outside the lock
  Lendable& lendable = Lendables();
  std::lock_guard guard(lendable.lock);
  if (!lendable_) return;
  lendable_ = false;
  for (auto it = lendable.channels.begin(); it != lendable.channels.end(); ++it) {
    if (it->get() != this) continue;
    removed = std::move(*it);
    lendable.channels.erase(it);
    break;
  }
}

bool TransportChannel::AddReader(SocketReader* reader) {
  {
    std::lock_guard guard(readers_lock_);
    if (readers_closed_ || stopped_) return false;
    epoll_event event{};
    event.events = kReaderEvents;
    event.data.ptr = this;
    if (::epoll_ctl(reader->epoll_fd(), EPOLL_CTL_ADD, fd_.get(), &event) != 0) return false;
    readers_.push_back(reader);
  }
  // The I/O thread's watch goes behind the new entry, so that the socket wakes this reader first
  // while it waits.
  std::lock_guard write(write_lock_);
  if (watch_id_)
    IoThread::Get().Modify(fd_.get(), watch_id_, kReadEvents | (waiting_writable_ ? static_cast<uint32_t>(EPOLLOUT) : 0u));
  return true;
}

void TransportChannel::RemoveReader(SocketReader* reader) {
  std::lock_guard guard(readers_lock_);
  auto it = std::find(readers_.begin(), readers_.end(), reader);
  if (it == readers_.end()) return;
  readers_.erase(it);
  ::epoll_ctl(reader->epoll_fd(), EPOLL_CTL_DEL, fd_.get(), nullptr);
}

void TransportChannel::RemoveReaders() {
  std::lock_guard guard(readers_lock_);
  readers_closed_ = true;
  for (SocketReader* reader : readers_) {
    if (fd_.is_valid()) ::epoll_ctl(reader->epoll_fd(), EPOLL_CTL_DEL, fd_.get(), nullptr);
    reader->Dropped(this);
  }
  readers_.clear();
}

void TransportChannel::ReadForReader() {
  DeliveryScope delivering;
  std::unique_lock read(read_lock_, std::try_to_lock);
  if (!read.owns_lock()) return PostRead();
  // Handed-over frames wait at the front: the I/O thread delivers them, then reads what waits.
  if (stopped_ || error_reported_ || handing_back_) return;
  ReadAsReader();
}

void TransportChannel::PostRead() {
  if (read_posted_.exchange(true, std::memory_order_acq_rel)) return;
  Ref<TransportChannel> self(this);
  IoThread::Get().PostTask([self] {
    self->read_posted_.store(false, std::memory_order_release);
    DeliveryScope delivering;
    std::lock_guard read(self->read_lock_);
    self->ReadAll();
  });
}

namespace {

// Counts the forks that made this process (a child counts one more than its parent), so that a
// reader knows without a system call whether it was made here.
std::atomic<uint64_t> g_forks{0};

uint64_t ForksSoFar() {
  static const bool counting = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)counting;
  return g_forks.load(std::memory_order_relaxed);
}

}  // namespace

SocketReader::SocketReader() : epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)), forks_(ForksSoFar()) {
  CHECK(epoll_fd_ >= 0) << "no event set for a thread's socket reads: " << base::SystemErrorText(errno);
}

SocketReader::~SocketReader() {
  if (!usable()) {
    // A forked child's copy: the set (and every channel) is the parent's, and a lock may have been
    // held by a thread that is not here. Only the descriptor goes; the channels are left as they are.
    for (Ref<TransportChannel>& channel : channels_) channel.release();
    ::close(epoll_fd_);
    return;
  }
  for (Ref<TransportChannel>& channel : channels_) channel->RemoveReader(this);
  channels_.clear();
  ::close(epoll_fd_);
}

bool SocketReader::usable() const { return g_forks.load(std::memory_order_relaxed) == forks_; }

void SocketReader::Dropped(TransportChannel* channel) {
  std::lock_guard guard(lock_);
  dropped_.push_back(channel);
  has_dropped_.store(true, std::memory_order_release);
}

void SocketReader::Update() {
  // The channels that ended go first (an event about one of them came at the latest in the wait
  // before this call, whose events have been served).
  if (has_dropped_.load(std::memory_order_acquire)) {
    std::vector<TransportChannel*> dropped;
    {
      std::lock_guard guard(lock_);
      dropped.swap(dropped_);
      has_dropped_.store(false, std::memory_order_relaxed);
    }
    std::erase_if(channels_, [&](const Ref<TransportChannel>& channel) {
      return std::find(dropped.begin(), dropped.end(), channel.get()) != dropped.end();
    });
  }
  Lendable& lendable = Lendables();
  const uint64_t generation = lendable.generation.load(std::memory_order_acquire);
  if (generation == generation_) return;
  std::vector<Ref<TransportChannel>> channels;
  {
    std::lock_guard guard(lendable.lock);
    generation_ = lendable.generation.load(std::memory_order_relaxed);
    channels = lendable.channels;
  }
  for (Ref<TransportChannel>& channel : channels) {
    if (std::find(channels_.begin(), channels_.end(), channel) != channels_.end()) continue;
    if (channel->AddReader(this)) channels_.push_back(std::move(channel));
  }
}

bool SocketReader::OnEvent(const epoll_event& event) {
  if (reinterpret_cast<uintptr_t>(event.data.ptr) < kFirstChannelData) return false;
  // Held by channels_ until an Update after the channel dropped out of the set.
  static_cast<TransportChannel*>(event.data.ptr)->ReadForReader();
  return true;
}

void TransportChannel::ReadAsReader() {
  for (;;) {
    if (stopped_ || error_reported_) return;
    if (read_end_ - read_begin_ >= kFrameHeader) {
      const uint8_t* header = read_buffer_.get() + read_begin_;
      if (GetU32(header + 4) != 0 || GetU32(header) > kMaxBorrowedFrameBytes) {
        return HandBackToIoThread(HandBack::kDeliver);
      }
    }
    PrepareReceive();
    const ssize_t n = ::recvmsg(fd_.get(), &recv_msg_, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // An error or the peer's end: the I/O thread reads again and finds it.
    if (n <= 0) return HandBackToIoThread(HandBack::kRead);
    if (!CollectDescriptors()) return HandBackToIoThread(HandBack::kBad, kTooManyDescriptors);
    read_end_ += static_cast<size_t>(n);
    if (!DescriptorsDeclared()) return HandBackToIoThread(HandBack::kBad, kUndeclaredDescriptors);
    switch (DeliverFrames(/*borrowed=*/true)) {
      case Delivery::kOk:
        break;
      case Delivery::kRefused:
        return HandBackToIoThread(HandBack::kFail);
      case Delivery::kMalformed:
      case Delivery::kHandOver:
        return HandBackToIoThread(HandBack::kDeliver);
    }
    // Drained, unless the read stopped after descriptors (a reader's entry reports only what comes
    // next, so what waits behind them is read now).
    if (static_cast<size_t>(n) < recv_iov_.iov_len && recv_msg_.msg_controllen == 0) return;
  }
}

void TransportChannel::HandBackToIoThread(HandBack what, const char* text) {
  handing_back_ = true;
  Ref<TransportChannel> self(this);
  IoThread::Get().PostTask([self, what, text] {
    DeliveryScope delivering;
    std::lock_guard read(self->read_lock_);
    self->handing_back_ = false;
    if (self->stopped_ || self->error_reported_) return;
    switch (what) {
      case HandBack::kBad:
        return self->FailBadActivity(text);
      case HandBack::kFail:
        return self->Fail();  // the routing layer reported why
      case HandBack::kDeliver:
        switch (self->DeliverFrames()) {
          case Delivery::kOk:
            break;
          case Delivery::kRefused:
            return self->Fail();
          case Delivery::kMalformed:
          case Delivery::kHandOver:
            return;  // reported and failed
        }
        break;
      case HandBack::kRead:
        break;
    }
    self->ReadAll();
  });
}

TransportChannel::Delivery TransportChannel::DeliverFrames(bool borrowed) {
  while (read_end_ - read_begin_ >= kFrameHeader) {
    if (stopped_) return Delivery::kOk;
    const uint8_t* header = read_buffer_.get() + read_begin_;
    const uint32_t num_bytes = GetU32(header);
    const uint32_t num_handles = GetU32(header + 4);
    if (borrowed && (num_handles != 0 || num_bytes > kMaxBorrowedFrameBytes)) return Delivery::kHandOver;
    if (num_bytes > kMaxFrameBytes) {
      FailBadActivity("the peer announced a frame larger than the limit");
      return Delivery::kMalformed;
    }
    if (num_handles > kMaxFrameHandles) {
      FailBadActivity("the peer announced more descriptors than a frame may carry");
      return Delivery::kMalformed;
    }
    if (read_end_ - read_begin_ < kFrameHeader + num_bytes) return Delivery::kOk;
    if (received_fds_.size() < num_handles) {
      FailBadActivity("a frame arrived without the descriptors it declares");
      return Delivery::kMalformed;
    }
    std::vector<uint64_t> handles;
    handles.reserve(num_handles);
    for (uint32_t i = 0; i < num_handles; ++i) {
      handles.push_back(DriverObject::ToHandle(Ref<DriverObject>::Adopt(
          new WrappedPlatformHandle(std::move(received_fds_.front())))));
      received_fds_.pop_front();
    }
    const uint8_t* data = header + kFrameHeader;
    read_begin_ += kFrameHeader + num_bytes;
    // The handler owns the handles from here, whatever it answers; a refusal was reported to
    // the error handler by the routing layer, with its reason.
    if (handler_(listener_, data, num_bytes, handles.data(), handles.size(), 0, nullptr) !=
        kOk) {
      return Delivery::kRefused;
    }
  }
  return Delivery::kOk;
}

DriverTransport::DriverTransport(ScopedFd endpoint, uint32_t local_type, uint32_t remote_type,
                                 uint8_t flags, ScopedFd remote_process)
    : DriverObject(kTransport),
      endpoint_types_(uint64_t{local_type} | (uint64_t{remote_type} << 32)),
      flags_(flags),
      remote_process_(std::move(remote_process)),
      endpoint_(std::move(endpoint)) {}

DriverTransport::~DriverTransport() {
  if (channel_) channel_->ShutDown();
  if (destroy_hook_) destroy_hook_();
}

uint32_t DriverTransport::Activate(uint64_t listener, routing::TransportActivityHandler handler) {
  std::vector<OutgoingFrame> pending;
  Ref<TransportChannel> channel;
  {
    std::lock_guard guard(lock_);
    if (channel_ || activated_ || !endpoint_.is_valid()) {
      // Nothing to start. The caller still gets the one last call that every activation ends
      // with, so what it holds for the driver is let go; a transport that never ran also
      // reports itself failed.
      const bool never_ran = !activated_;
      IoThread::Get().PostTask([listener, handler, never_ran] {
        if (never_ran) {
          handler(listener, nullptr, 0, nullptr, 0, routing::kTransportActivityError, nullptr);
        }
        handler(listener, nullptr, 0, nullptr, 0, routing::kTransportActivityDeactivated,
                nullptr);
      });
      return kOk;
    }
    activated_ = true;
    channel_ = Ref<TransportChannel>::Adopt(
        new TransportChannel(std::move(endpoint_), listener, handler, error_handler_,
                             error_context_));
    channel = channel_;
    pending = std::move(pending_);
    pending_.clear();
  }
  for (OutgoingFrame& frame : pending) channel->Write(std::move(frame));
  channel->Start(remote_process_.Duplicate());
  return kOk;
}

uint32_t DriverTransport::Deactivate() {
  Ref<TransportChannel> channel;
  {
    std::lock_guard guard(lock_);
    channel = std::move(channel_);
  }
  if (channel) channel->ShutDown();
  return kOk;
}

uint32_t DriverTransport::Transmit(const void* data, size_t num_bytes, const uint64_t* handles,
                                   size_t num_handles) {
  if (num_bytes > kMaxFrameBytes || num_handles > kMaxFrameHandles) return kInvalidArgument;
  for (size_t i = 0; i < num_handles; ++i) {
    DriverObject* object = DriverObject::FromHandle(handles[i]);
    if (!object || object->kind() != kWrappedPlatformHandle) return kInvalidArgument;
  }
  uint8_t header[kFrameHeader];
  const uint32_t size32 = static_cast<uint32_t>(num_bytes);
  const uint32_t count32 = static_cast<uint32_t>(num_handles);
  std::memcpy(header, &size32, 4);
  std::memcpy(header + 4, &count32, 4);
  Ref<TransportChannel> channel;
  {
    std::lock_guard guard(lock_);
    channel = channel_;
    if (!channel && activated_) return kFailedPrecondition;  // deactivated
  }
  // Past this point the handles are ours.
  std::vector<ScopedFd> fds;
  fds.reserve(num_handles);
  for (size_t i = 0; i < num_handles; ++i) {
    auto* wrapped = static_cast<WrappedPlatformHandle*>(DriverObject::FromHandle(handles[i]));
    fds.push_back(wrapped->TakeFd());
    wrapped->Release();
  }
  if (channel) {
    // A broken channel drops the frame; its descriptors close with it.
    channel->WriteFrame(header, data, num_bytes, std::move(fds));
    return kOk;
  }
  OutgoingFrame frame;
  frame.bytes.resize(kFrameHeader + num_bytes);
  std::memcpy(frame.bytes.data(), header, kFrameHeader);
  if (num_bytes) std::memcpy(frame.bytes.data() + kFrameHeader, data, num_bytes);
  frame.fds = std::move(fds);
  std::lock_guard guard(lock_);
  pending_.push_back(std::move(frame));
  return kOk;
}

void DriverTransport::ReportBadActivity(const char* text, size_t length) {
  if (error_handler_) error_handler_(error_context_, text, length);
}

bool DriverTransport::CanTravel() {
  std::lock_guard guard(lock_);
  return !activated_ && endpoint_.is_valid() && pending_.empty();
}

ScopedFd DriverTransport::TakeEndpoint() {
  std::lock_guard guard(lock_);
  return std::move(endpoint_);
}

}  // namespace ipc::core

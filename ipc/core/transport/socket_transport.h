// A driver transport over one end of a Unix stream socket. Frames are {u32 byte count, u32
// descriptor count, bytes}; descriptors travel with SCM_RIGHTS on the frame's first write.
#ifndef BRONTILE_IPC_CORE_TRANSPORT_SOCKET_TRANSPORT_H_
#define BRONTILE_IPC_CORE_TRANSPORT_SOCKET_TRANSPORT_H_

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/core/driver_object.h"
#include "ipc/core/routing/driver.h"
#include "ipc/core/transport/io_thread.h"

namespace ipc::core {

// Endpoint types.
inline constexpr uint32_t kEndpointBroker = 0;
inline constexpr uint32_t kEndpointNonBroker = 1;

// Transport flags.
inline constexpr uint8_t kTransportTrustsPeer = 1;
inline constexpr uint8_t kTransportMaySendHandles = 2;
inline constexpr uint8_t kTransportMayReceiveHandles = 4;
// Descriptors named by value in a received object may be copied out of the remote process.
inline constexpr uint8_t kTransportMayDuplicateFromPeer = 8;

// Limits on what a peer may send in one frame.
inline constexpr uint32_t kMaxFrameBytes = 64u << 20;
inline constexpr uint32_t kMaxFrameHandles = 64;
// The read buffer starts at this size, grows with what arrives and shrinks back when empty.
inline constexpr size_t kReadBufferSize = 4096;
// A thread that reads a socket while it waits delivers frames up to this size that carry no
// descriptors; the I/O thread delivers the others.
inline constexpr uint32_t kMaxBorrowedFrameBytes = 16u << 10;

using ProcessErrorHandler = void (*)(uint64_t context, const char* text, size_t length);

// How many frames the calling thread has handed to sockets so far (sent or queued): a thread
// that waits right after writing is likely waiting for the answer.
uint64_t FramesWrittenOnThisThread();

class SocketReader;

struct OutgoingFrame {
  std::vector<uint8_t> bytes;  // header included
  std::vector<ScopedFd> fds;
  size_t sent = 0;
};

// Reads and writes one socket on the I/O thread and delivers whole frames to the routing layer.
// With the I/O thread's completion ring a receive stays queued for the socket, and frames that
// must wait for room (or that the I/O thread itself sends) leave through the ring; otherwise
// the socket is watched in the epoll set.
class TransportChannel : public IoWatcher {
 public:
  TransportChannel(ScopedFd fd, uint64_t listener, routing::TransportActivityHandler handler,
                   ProcessErrorHandler error_handler = nullptr, uint64_t error_context = 0);

  // `remote_process` (a pidfd, may be empty) is watched once started: when that process ends the
  // channel fails even if its socket is still held open elsewhere.
  void Start(ScopedFd remote_process = ScopedFd());
  // No frame is delivered once this returns; the last call (deactivated) follows on the I/O
  // thread.
  void ShutDown();
  // False when the channel is broken: the caller keeps the descriptors.
  bool Write(OutgoingFrame frame);
  // The same for a frame given as its 8-byte header and body; the bytes are copied only when
  // they cannot all go out at once.
  bool WriteFrame(const uint8_t* header, const void* data, size_t num_bytes,
                  std::vector<ScopedFd> fds);

  void OnFdReady(uint32_t events) override;

  // Reading on other threads (epoll loop only): a thread that waits for its tasks or for a
  // synchronous answer keeps every lendable socket in a set of its own (SocketReader) and reads
  // one when its wait is woken for it, delivering small frames without descriptors on its own
  // thread; at the first other frame (or an error, or the peer's end) it hands over what it read,
  // and the I/O thread goes on from there, in order. Frames are delivered by one thread at a time
  // either way, under the read lock, from the one read buffer.
  int fd() const { return fd_.get(); }

 private:
  friend class SocketReader;
  class ProcessWatcher;
  // The ring's completion of a queued receive or send: calls the channel, then lets go of the
  // reference the queued operation held.
  template <void (TransportChannel::*Done)(int32_t)>
  class RingStep : public RingOperation {
   public:
    explicit RingStep(TransportChannel* channel) : channel_(channel) {}
    void OnRingComplete(int32_t result) override {
      Ref<TransportChannel> held = Ref<TransportChannel>::Adopt(channel_);
      (channel_->*Done)(result);
    }

   private:
    TransportChannel* const channel_;
  };
  enum class Delivery { kOk, kRefused, kMalformed, kHandOver };
  enum class ReadStep { kMore, kDrained, kStop };

  enum class HandBack { kRead, kDeliver, kFail, kBad };

  ~TransportChannel() override = default;
  // Puts the socket in `reader`'s set, ahead of the I/O thread's watch; false when the channel
  // ends or cannot be added.
  bool AddReader(SocketReader* reader);
  // `reader` goes: its set no longer holds the socket.
  void RemoveReader(SocketReader* reader);
  // Takes the socket out of every reader's set for good (the channel ends).
  void RemoveReaders();
  // On a reader's thread, woken for the socket: reads, unless another thread holds the read side;
  // the I/O thread is then asked to read after it (the holder may have made its last read before
  // what woke this one came, and the reader's entry reports only what comes next).
  void ReadForReader();
  // Reads on a reader's thread until drained or until something is the I/O thread's.
  void ReadAsReader();
  // Has the I/O thread read the socket once more.
  void PostRead();
  // The I/O thread goes on from what a reader read (`text`: the bad activity to report).
  void HandBackToIoThread(HandBack what, const char* text = nullptr);
  // Moves the descriptors a receive brought into received_fds_; false when the kernel cut some off.
  bool CollectDescriptors();
  // Whether the buffered frames declare every received descriptor; those no frame declares are
  // closed when not.
  bool DescriptorsDeclared();
  void AddLendable();
  void RemoveLendable();
  // Reads until the socket is drained (epoll), or queues the next receive on the ring.
  void ReadAll();
  // Makes room for the next read: compacts, grows towards the frame at the front, or shrinks an
  // emptied buffer back to its first size.
  void PrepareReadRoom();
  // Points the receive header at the room PrepareReadRoom made.
  void PrepareReceive();
  // Takes what one receive brought (`result`: a count or a negative errno) and delivers the
  // frames it completes.
  ReadStep TakeReceived(ssize_t result);
  void OnReceived(int32_t result);
  void OnSent(int32_t result);
  // Makes the queued frames move: the ring sends them, or the epoll set waits for room.
  void ResumeWritingLocked();
  // Hands the first queued frame to the ring (I/O thread, ring backend).
  void QueueSendLocked();
  // Ends the ring operations still queued (I/O thread).
  void CancelQueuedLocked();
  // `borrowed`: on a reader's thread, where only small frames without descriptors go, and a
  // malformed frame is left for the I/O thread to find (kHandOver either way).
  Delivery DeliverFrames(bool borrowed = false);
  // Descriptors the buffered rest of the stream may still claim.
  size_t ClaimableDescriptors() const;
  // Reports bad activity of the peer to the error handler, then fails.
  void FailBadActivity(const char* text);
  void Fail();
  void StopWatchingProcess();
  void FlushLocked();

  ScopedFd fd_;
  const uint64_t listener_;
  const routing::TransportActivityHandler handler_;
  const ProcessErrorHandler error_handler_;
  const uint64_t error_context_;
  uint64_t watch_id_ = 0;
  std::atomic<bool> stopped_{false};
  bool error_reported_ = false;
  // Read side: the I/O thread's or a reader's, under read_lock_ either way.
  std::mutex read_lock_;
  // A reader handed over read frames that the I/O thread has not taken yet: readers leave the
  // socket to the I/O thread, which reads everything that waits once it has delivered them.
  bool handing_back_ = false;
  std::atomic<bool> read_posted_{false};
  // The readers whose sets hold the socket; closed once the channel ends.
  std::mutex readers_lock_;
  std::vector<SocketReader*> readers_;
  bool readers_closed_ = false;
  bool lendable_ = false;  // I/O thread only
  std::unique_ptr<uint8_t[]> read_buffer_;
  size_t read_capacity_ = 0;
  size_t read_begin_ = 0;
  size_t read_end_ = 0;
  std::deque<ScopedFd> received_fds_;
  ScopedFd remote_process_;
  uint64_t process_watch_id_ = 0;
  const bool ring_;  // the I/O thread's backend is the completion ring
  // The receive's header; a receive queued on the ring fills it in place.
  iovec recv_iov_{};
  msghdr recv_msg_{};
  alignas(cmsghdr) uint8_t recv_control_[CMSG_SPACE(sizeof(int) * kMaxFrameHandles)];
  bool recv_queued_ = false;
  RingStep<&TransportChannel::OnReceived> recv_step_{this};
  // Write side.
  std::mutex write_lock_;
  std::deque<OutgoingFrame> outgoing_;
  bool started_ = false;
  bool write_broken_ = false;
  bool waiting_writable_ = false;  // epoll: the socket is watched for room
  // Ring: the frame being sent (out of `outgoing_`, which queues behind it) and its header.
  OutgoingFrame sending_;
  iovec send_iov_{};
  msghdr send_msg_{};
  alignas(cmsghdr) uint8_t send_control_[CMSG_SPACE(sizeof(int) * kMaxFrameHandles)];
  bool send_queued_ = false;
  bool flush_posted_ = false;  // another thread asked the I/O thread to send what waits
  RingStep<&TransportChannel::OnSent> send_step_{this};
};

// The sockets a thread reads itself while it waits (epoll loop only): an epoll set of its own
// that holds every lendable channel's socket, each added ahead of the I/O thread's watch and, like
// it, as an exclusive waiter. The kernel so hands a socket's readiness to this thread when it
// sleeps in the set's wait, and to the I/O thread (or another such thread) when it does not: the
// sockets stay in the set across waits, calls and tasks, at no cost a wait, and a thread busy with
// a long task holds up no frame. The owner may add descriptors of its own to the set (their
// events carry data values below 4096, which no channel has). One thread uses a reader; a reader
// made before a fork is left alone in the child (its set is the parent's too).
class SocketReader {
 public:
  SocketReader();
  ~SocketReader();
  SocketReader(const SocketReader&) = delete;
  SocketReader& operator=(const SocketReader&) = delete;

  int epoll_fd() const { return epoll_fd_; }
  // False in a process forked from the one that made this reader.
  bool usable() const;
  // Adds the channels that became lendable since the last call, and lets go of those that ended.
  // Cheap when nothing changed.
  void Update();
  // Serves an event of the set: reads the channel it names. False for a data value that names no
  // channel (one of the owner's descriptors).
  bool OnEvent(const epoll_event& event);

 private:
  friend class TransportChannel;
  // Any thread, under the channel's readers lock: the channel took its socket out of the set.
  void Dropped(TransportChannel* channel);

  const int epoll_fd_;
  const uint64_t forks_;  // the forks that made the process this reader was made in
  uint64_t generation_ = 0;
  // This thread's.
  std::vector<Ref<TransportChannel>> channels_;
  std::mutex lock_;
  std::vector<TransportChannel*> dropped_;
  std::atomic<bool> has_dropped_{false};
};

// Kind 0.
class DriverTransport : public DriverObject {
 public:
  DriverTransport(ScopedFd endpoint, uint32_t local_type, uint32_t remote_type, uint8_t flags,
                  ScopedFd remote_process = ScopedFd());

  uint32_t local_type() const { return static_cast<uint32_t>(endpoint_types_); }
  uint32_t remote_type() const { return static_cast<uint32_t>(endpoint_types_ >> 32); }
  uint8_t flags() const { return flags_; }
  // The peer's process (a pidfd), empty when not known.
  const ScopedFd& remote_process() const { return remote_process_; }
  void SetErrorHandler(ProcessErrorHandler handler, uint64_t context) {
    error_handler_ = handler;
    error_context_ = context;
  }
  // Runs when the transport is destroyed (the connection is gone).
  void SetDestroyHook(std::function<void()> hook) { destroy_hook_ = std::move(hook); }

  uint32_t Activate(uint64_t listener, routing::TransportActivityHandler handler);
  uint32_t Deactivate();
  // `handles` are wrapped descriptors (driver handles of kind 4), consumed on success.
  uint32_t Transmit(const void* data, size_t num_bytes, const uint64_t* handles,
                    size_t num_handles);
  void ReportBadActivity(const char* text, size_t length);

  // For sending the transport itself: only an endpoint that was never activated can travel.
  bool CanTravel();
  ScopedFd TakeEndpoint();
  ScopedFd TakeRemoteProcess() { return std::move(remote_process_); }

 private:
  ~DriverTransport() override;

  const uint64_t endpoint_types_;
  const uint8_t flags_;
  ProcessErrorHandler error_handler_ = nullptr;
  uint64_t error_context_ = 0;
  std::function<void()> destroy_hook_;
  ScopedFd remote_process_;
  std::mutex lock_;
  ScopedFd endpoint_;
  Ref<TransportChannel> channel_;
  std::vector<OutgoingFrame> pending_;
  bool activated_ = false;
};

// Two connected stream sockets (close-on-exec); false on failure.
bool CreateSocketPair(ScopedFd* a, ScopedFd* b);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_TRANSPORT_SOCKET_TRANSPORT_H_

/*
 * Forks a child that plays the service end of the command stream and turns each client call into a
 * request and a reply over a socket pair. Call sends a Message, with a descriptor when a buffer is
 * created; in the child, Run receives it, Handle acts on it, and the reply carries the channel
 * state, a value and the counters. Commands reach the child through shared memory: ReadRing walks
 * the mapped ring up to the last flushed put offset. The client blocks for the reply, so reading
 * set off by a flush is over when Flush returns.
 */
#include "gpu/client/testing/forked_command_service.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/files/descriptor_passing.h"
#include "base/logging.h"
#include "gpu/client/command_stream_helper.h"

namespace gpu::client::testing {
namespace {

enum Op : uint32_t {
  kGetState, kFlush, kBarrier, kWaitToken, kWaitGet, kSetGetBuffer, kCreate, kDestroy,
  kLoseContext, kSetMode, kSetError, kDeleteWord, kReadWord, kStats, kTakeRecorded, kQuit,
};

// The meaning of a, b and c depends on op: kCreate carries the buffer id in a and its size in b,
// kFlush the put offset in a. The struct travels as raw bytes, which works because both ends are
// the same program image.
struct Message {
  uint32_t op = 0;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
};

bool SendWithFd(int socket, const void* data, size_t size, int fd) {
  return base::SendWithDescriptor(socket, data, size, fd) == static_cast<ssize_t>(size);
}

// One message and the descriptor it carried (-1 for none); false when the peer is gone.
bool ReceiveWithFd(int socket, void* data, size_t size, int* fd) {
  const base::ReceivedMessage got = base::ReceiveWithDescriptor(socket, data, size);
  *fd = got.fd;
  return got.size == static_cast<ssize_t>(size);
}

// Recorded words go back in messages of at most this many words.
constexpr size_t kRecordChunkWords = 8192;

// The child's side.
class ServiceLoop final : public ServiceMemory {
 public:
  ServiceLoop(ServiceMode mode, ServiceCommandHandler handler)
      : mode_(mode), handler_(std::move(handler)) {}

  // Tests the offset first and then compares by subtraction, so offset + size is never formed and
  // cannot wrap. In a buffer of 4096 bytes, offset 4000 with size 100 gives null, since only 96
  // bytes remain.
  uint8_t* Address(int32_t buffer_id, uint32_t offset, uint32_t size) override {
    auto it = buffers_.find(buffer_id);
    if (it == buffers_.end() || offset > it->second.second ||
        size > it->second.second - offset) {
      return nullptr;
    }
    return static_cast<uint8_t*>(it->second.first) + offset;
  }

  int Run(int socket) {
    for (;;) {
      Message message;
      int fd = -1;
      if (!ReceiveWithFd(socket, &message, sizeof message, &fd)) break;
      // Must match the struct that Call receives into, member for member: the receiver checks only
      // the total size.
      struct {
        ChannelState state;
        int32_t value;
        ServiceStats stats;
      } reply{};
      // A stopping request is still answered, with a zeroed reply, because the client is blocked
      // in Call waiting for one.
      if (!Handle(message, fd, &reply.value)) {
        SendWithFd(socket, &reply, sizeof reply, -1);
        break;
      }
      // Copied after Handle, so the reply shows the effect of this very request.
      reply.state = state_;
      reply.stats = stats_;
      reply.stats.mapped_buffers = static_cast<uint32_t>(buffers_.size());
      if (!SendWithFd(socket, &reply, sizeof reply, -1)) break;
      if (message.op == kTakeRecorded && !SendRecorded(socket)) break;
    }
    for (auto& [id, mapping] : buffers_) ::munmap(mapping.first, mapping.second);
    return stats_.bad_commands == 0 ? 0 : 1;
  }

 private:
  // False to stop.
  bool Handle(const Message& message, int fd, int32_t* value) {
    switch (message.op) {
      case kGetState:
        break;
      case kFlush:
        flushed_put_ = message.a;
        if (mode_ == ServiceMode::kReadOnFlush) ReadRing();
        break;
      // The put offset is not stored, so commands behind a barrier stay unread until a flush
      // covers them.
      case kBarrier:
        break;
      // Reads everything flushed so far, in either mode. The requested range is not consulted: a
      // wait for a token that was not yet flushed returns without it.
      case kWaitToken:
      case kWaitGet:
        ReadRing();
        break;
      // The put offset restarts at 0 with the read position, so the new ring counts as empty until
      // the next flush. ring_id_ has to change before DropDestroyed runs, or a destroyed old ring
      // would still be kept.
      case kSetGetBuffer:
        ring_id_ = message.a;
        state_.read_position = 0;
        flushed_put_ = 0;
        ++state_.ring_change_count;
        DropDestroyed();
        break;
      case kCreate: {
        void* address = ::mmap(nullptr, static_cast<size_t>(message.b), PROT_READ | PROT_WRITE,
                               MAP_SHARED, fd, 0);
        // The mapping outlives the descriptor, so the child's copy can be closed at once.
        if (fd >= 0) ::close(fd);
        if (address == MAP_FAILED) {
          *value = -1;
        } else {
          buffers_[message.a] = {address, static_cast<size_t>(message.b)};
        }
        break;
      }
      case kDestroy:
        destroyed_.push_back(message.a);
        DropDestroyed();
        break;
      // The client's reason is not used here; the reported code is the same for each reason.
      case kLoseContext:
        state_.error_code = kServiceLostCode;
        break;
      case kSetMode:
        mode_ = static_cast<ServiceMode>(message.a);
        break;
      case kSetError:
        state_.error_code = message.a;
        break;
      case kDeleteWord:
      case kReadWord: {
        int32_t* word = Word(message.a, static_cast<uint32_t>(message.b));
        if (word == nullptr) {
          *value = -1;
        } else if (message.op == kDeleteWord) {
          __atomic_store_n(word, 0, __ATOMIC_SEQ_CST);
        } else {
          *value = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        }
        break;
      }
      case kStats:
        break;
      case kTakeRecorded:
        *value = static_cast<int32_t>(recorded_.size());
        break;
      case kQuit:
      default:
        return false;
    }
    return true;
  }

  // Follows the reply whose value gave the word count, from which the client works out the same
  // chunks: 20000 words go as 8192, 8192 and 3616. With nothing recorded, no message is sent.
  bool SendRecorded(int socket) {
    for (size_t at = 0; at < recorded_.size(); at += kRecordChunkWords) {
      const size_t count = std::min(kRecordChunkWords, recorded_.size() - at);
      if (!SendWithFd(socket, recorded_.data() + at, count * 4, -1)) return false;
    }
    recorded_.clear();
    return true;
  }

  // Offsets that are not a multiple of 4 give null, because the word is accessed atomically and
  // has to be aligned.
  int32_t* Word(int32_t id, uint32_t offset) {
    auto it = buffers_.find(id);
    if (it == buffers_.end() || offset % 4 != 0 || offset + 4 > it->second.second) return nullptr;
    return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(it->second.first) + offset);
  }

  // A destroyed buffer stays mapped while it is the ring the service reads.
  void DropDestroyed() {
    for (auto it = destroyed_.begin(); it != destroyed_.end();) {
      // The id stays listed, so the next ring change or destroy request tries it again.
      if (*it == ring_id_) {
        ++it;
        continue;
      }
      auto mapping = buffers_.find(*it);
      if (mapping != buffers_.end()) {
        ::munmap(mapping->second.first, mapping->second.second);
        buffers_.erase(mapping);
      }
      it = destroyed_.erase(it);
    }
  }

  void ReadRing() {
    auto it = buffers_.find(ring_id_);
    if (it == buffers_.end() || IsChannelError(state_.error_code)) return;
    const auto* entries = static_cast<const CommandEntry*>(it->second.first);
    // Positions count 4-byte entries, not bytes: a ring of 4096 bytes has 1024 entries and put
    // offsets 0 to 1023. The end of the ring is written as 0, so 1024 is malformed.
    const int32_t total = static_cast<int32_t>(it->second.second / 4);
    if (flushed_put_ < 0 || flushed_put_ >= total) return Malformed();
    int32_t get = state_.read_position;
    while (get != flushed_put_) {
      const CommandEntry header = entries[get];
      const int32_t size = static_cast<int32_t>(CommandSize(header));
      const int32_t end = get + size;
      // A zero size would loop forever. A command may not run past the ring's end, nor past the
      // put offset when that lies ahead: with get 10 and put 12, a size of 3 is malformed. With
      // get above put, the unread part wraps, and only the ring's end limits this command.
      if (size == 0 || end > total || (get < flushed_put_ && end > flushed_put_)) return Malformed();
      if (CommandId(header) == kNoopCommand) {
        stats_.noop_entries += static_cast<uint32_t>(size);
      } else if (CommandId(header) == kSetTokenCommand && size == 2) {
        // The token is the entry after the header. A set-token command of any size but 2 goes to
        // the handler instead, or is malformed without one.
        state_.marker = static_cast<int32_t>(entries[get + 1]);
        ++stats_.tokens_read;
      } else if (handler_) {
        // Recorded before the handler runs, so a command it rejects is kept too.
        recorded_.insert(recorded_.end(), entries + get, entries + end);
        if (!handler_(entries + get, static_cast<uint32_t>(size), this)) return Malformed();
      } else {
        return Malformed();
      }
      // With 1024 entries, a command of 4 at 1020 ends at 1024 and reading goes on at 0. The
      // position is stored per command, so after a malformed one it still points at that command's
      // header.
      get = end == total ? 0 : end;
      state_.read_position = get;
    }
  }

  // The count is never reset, so the child's exit status stays 1 even if kSetError later replaces
  // the error code.
  void Malformed() {
    ++stats_.bad_commands;
    state_.error_code = kServiceLostCode;
  }

  ServiceMode mode_;
  ServiceCommandHandler handler_;
  std::vector<uint32_t> recorded_;
  ChannelState state_{.read_position = 0, .marker = 0};
  ServiceStats stats_;
  // Buffer id to mapped address and length in bytes.
  std::map<int32_t, std::pair<void*, size_t>> buffers_;
  // Ids whose destruction was requested but which are still the current ring.
  std::vector<int32_t> destroyed_;
  int32_t ring_id_ = -1;
  int32_t flushed_put_ = 0;
};

}  // namespace

ForkedCommandService::ForkedCommandService(ServiceMode mode, ServiceCommandHandler handler) {
  int fds[2];
  // SOCK_SEQPACKET keeps message boundaries, which the exact size checks on both ends rely on.
  CHECK_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0)
      << base::LastSystemErrorText();
  child_ = ::fork();
  CHECK_GE(child_, 0) << base::LastSystemErrorText();
  // The child closes the parent's end so that it can notice the parent going away. _exit skips the
  // exit handlers and stdio flushing inherited from the parent. The handler is the child's copy,
  // so what it changes in its captures is not seen in the test process.
  if (child_ == 0) {
    ::close(fds[0]);
    ServiceLoop loop(mode, std::move(handler));
    ::_exit(loop.Run(fds[1]));
  }
  ::close(fds[1]);
  socket_.reset(fds[0]);
}

ForkedCommandService::~ForkedCommandService() { Shutdown(); }

// A second call returns -1, which lets the destructor run after an explicit Shutdown. The socket
// is closed before waitpid so that a child that missed kQuit still sees its peer gone and exits. A
// child ended by a signal also gives -1.
int ForkedCommandService::Shutdown() {
  if (child_ <= 0) return -1;
  Call(kQuit);
  socket_.reset();
  int status = 0;
  const pid_t waited = ::waitpid(child_, &status, 0);
  child_ = -1;
  if (waited <= 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

ForkedCommandService::Reply ForkedCommandService::Call(uint32_t op, int32_t a, int32_t b,
                                                       int32_t c, int fd) {
  Reply reply;
  reply.state.error_code = kServiceLostCode;  // what a client sees once the child is gone
  if (!socket_.is_valid()) return reply;
  const Message message{op, a, b, c};
  if (!SendWithFd(socket_.get(), &message, sizeof message, fd)) return reply;
  struct {
    ChannelState state;
    int32_t value;
    ServiceStats stats;
  } raw{};
  int received_fd = -1;
  if (!ReceiveWithFd(socket_.get(), &raw, sizeof raw, &received_fd)) return reply;
  if (received_fd >= 0) ::close(received_fd);
  reply.state = raw.state;
  reply.value = raw.value;
  reply.stats = raw.stats;
  return reply;
}

ChannelState ForkedCommandService::GetLastState() {
  ++get_state_count_;
  return Call(kGetState).state;
}

void ForkedCommandService::Flush(int32_t put_offset) {
  ++flush_count_;
  Call(kFlush, put_offset);
}

void ForkedCommandService::OrderingBarrier(int32_t put_offset) {
  ++barrier_count_;
  Call(kBarrier, put_offset);
}

ChannelState ForkedCommandService::WaitForTokenInRange(int32_t start, int32_t end) {
  token_waits_.emplace_back(start, end);
  return Call(kWaitToken, start, end).state;
}

ChannelState ForkedCommandService::WaitForGetOffsetInRange(uint32_t set_get_buffer_count,
                                                           int32_t start, int32_t end) {
  get_waits_.emplace_back(start, end);
  return Call(kWaitGet, start, end, static_cast<int32_t>(set_get_buffer_count)).state;
}

void ForkedCommandService::SetGetBuffer(int32_t buffer_id) { Call(kSetGetBuffer, buffer_id); }

TransferBufferRef ForkedCommandService::CreateTransferBuffer(uint32_t size, int32_t* buffer_id,
                                                             uint32_t alignment, uint32_t option) {
  (void)alignment;
  (void)option;
  ++create_attempts_;
  *buffer_id = -1;
  // The size travels to the child as an int32_t, hence the upper limit.
  if (size == 0 || size > 0x7FFFFFFFu || (refuse_ && refuse_(size))) return TransferBufferRef();
  TransferBufferRef buffer = TransferBufferRef::CreateShared(size);
  if (!buffer) return TransferBufferRef();
  // Taken before the child answers, so a failed creation uses up its id and no id is handed out
  // twice.
  const int32_t id = next_id_++;
  if (Call(kCreate, id, static_cast<int32_t>(size), 0, buffer.region()->fd.get()).value != 0) {
    return TransferBufferRef();
  }
  created_.emplace_back(id, size);
  *buffer_id = id;
  return buffer;
}

void ForkedCommandService::DestroyTransferBuffer(int32_t buffer_id) {
  destroyed_.push_back(buffer_id);
  Call(kDestroy, buffer_id);
}

void ForkedCommandService::LoseContext(uint32_t reason) {
  lose_reasons_.push_back(reason);
  Call(kLoseContext, static_cast<int32_t>(reason));
}

void ForkedCommandService::SetMode(ServiceMode mode) { Call(kSetMode, static_cast<int32_t>(mode)); }

void ForkedCommandService::SetErrorCode(int32_t code) { Call(kSetError, code); }

bool ForkedCommandService::DeleteDiscardableWord(int32_t buffer_id, uint32_t offset) {
  return Call(kDeleteWord, buffer_id, static_cast<int32_t>(offset)).value == 0;
}

int32_t ForkedCommandService::ReadWordInService(int32_t buffer_id, uint32_t offset) {
  return Call(kReadWord, buffer_id, static_cast<int32_t>(offset)).value;
}

ServiceStats ForkedCommandService::Stats() { return Call(kStats).stats; }

std::vector<uint32_t> ForkedCommandService::TakeRecordedCommands() {
  const Reply reply = Call(kTakeRecorded);
  // The words follow as separate messages and have to be drained here, or the next Call would take
  // one for its reply.
  std::vector<uint32_t> words(static_cast<size_t>(std::max(reply.value, 0)));
  for (size_t at = 0; at < words.size(); at += kRecordChunkWords) {
    const size_t count = std::min(kRecordChunkWords, words.size() - at);
    int fd = -1;
    // A failed chunk discards the words already received.
    if (!ReceiveWithFd(socket_.get(), words.data() + at, count * 4, &fd)) return {};
    if (fd >= 0) ::close(fd);
  }
  return words;
}

}  // namespace gpu::client::testing

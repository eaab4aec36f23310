// A GPU command service in a forked child process, for the client's tests until the GPU channel
// carries the command stream. It maps the same memfd transfer buffers as the client, reads the
// ring up to the flushed put offset (advancing the get offset, passing set-token commands and
// counting no-ops), and on request writes 0 into a discardable word or sets an error code. It runs
// no GPU command. Every call is a round trip over a socket pair.
#ifndef BRONTILE_GPU_CLIENT_TESTING_FORKED_COMMAND_SERVICE_H_
#define BRONTILE_GPU_CLIENT_TESTING_FORKED_COMMAND_SERVICE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "gpu/client/command_channel.h"
#include "gpu/client/command_stream_helper.h"
#include "ipc/core/driver_object.h"

namespace gpu::client::testing {

// When the child reads the ring: at every flush, or only when the client waits.
enum class ServiceMode : uint32_t { kReadOnFlush = 0, kReadOnWait = 1 };

// What the child has seen.
struct ServiceStats {
  uint32_t noop_entries = 0;
  uint32_t tokens_read = 0;
  uint32_t bad_commands = 0;
  uint32_t mapped_buffers = 0;
};

// The error code the child reports once the context is lost or a command is malformed.
inline constexpr int32_t kServiceLostCode = 5;

// What a command handler may reach in the child: the bytes [offset, offset + size) of a transfer
// buffer the child mapped, or null when they lie outside it.
class ServiceMemory {
 public:
  virtual ~ServiceMemory() = default;
  virtual uint8_t* Address(int32_t buffer_id, uint32_t offset, uint32_t size) = 0;
};

// Runs in the child for every command other than no-op and set-token, with the command's words
// (header first); false marks it malformed. A service with a handler also keeps every such command
// for TakeRecordedCommands.
using ServiceCommandHandler =
    std::function<bool(const CommandEntry* command, uint32_t size, ServiceMemory* memory)>;

class ForkedCommandService final : public GpuCommandChannel {
 public:
  explicit ForkedCommandService(ServiceMode mode = ServiceMode::kReadOnFlush,
                                ServiceCommandHandler handler = nullptr);
  ~ForkedCommandService() override;
  ForkedCommandService(const ForkedCommandService&) = delete;
  ForkedCommandService& operator=(const ForkedCommandService&) = delete;

  // GpuCommandChannel.
  ChannelState GetLastState() override;
  void Flush(int32_t put_offset) override;
  void OrderingBarrier(int32_t put_offset) override;
  ChannelState WaitForTokenInRange(int32_t start, int32_t end) override;
  ChannelState WaitForGetOffsetInRange(uint32_t set_get_buffer_count, int32_t start,
                                       int32_t end) override;
  void SetGetBuffer(int32_t buffer_id) override;
  TransferBufferRef CreateTransferBuffer(uint32_t size, int32_t* buffer_id, uint32_t alignment,
                                         uint32_t option) override;
  void DestroyTransferBuffer(int32_t buffer_id) override;
  void LoseContext(uint32_t reason) override;

  // Controls of the child.
  void SetMode(ServiceMode mode);
  void SetErrorCode(int32_t code);
  // The child writes 0 into the 32-bit word at `offset` of buffer `buffer_id`; false when it has
  // no such buffer or the word lies outside it.
  bool DeleteDiscardableWord(int32_t buffer_id, uint32_t offset);
  // The word as the child's mapping reads it; -1 when it cannot.
  int32_t ReadWordInService(int32_t buffer_id, uint32_t offset);
  ServiceStats Stats();
  // The words of the commands the handler saw since the last call, one after another.
  std::vector<uint32_t> TakeRecordedCommands();
  // Ends the child and returns its exit status (0 when it read no malformed command).
  int Shutdown();

  // Creations for which `refuse` answers true fail with id -1.
  void set_create_refusal(std::function<bool(uint32_t size)> refuse) { refuse_ = std::move(refuse); }

  // What the client asked for.
  int flush_count() const { return flush_count_; }
  int barrier_count() const { return barrier_count_; }
  int get_state_count() const { return get_state_count_; }
  const std::vector<std::pair<int32_t, int32_t>>& token_waits() const { return token_waits_; }
  const std::vector<std::pair<int32_t, int32_t>>& get_waits() const { return get_waits_; }
  const std::vector<std::pair<int32_t, uint32_t>>& created() const { return created_; }
  const std::vector<int32_t>& destroyed() const { return destroyed_; }
  const std::vector<uint32_t>& lose_context_reasons() const { return lose_reasons_; }
  int create_attempts() const { return create_attempts_; }

 private:
  struct Reply {
    ChannelState state;
    int32_t value = 0;
    ServiceStats stats;
  };
  Reply Call(uint32_t op, int32_t a = 0, int32_t b = 0, int32_t c = 0, int fd = -1);

  ::ipc::core::ScopedFd socket_;
  pid_t child_ = -1;
  int32_t next_id_ = 1;
  std::function<bool(uint32_t)> refuse_;
  int flush_count_ = 0;
  int barrier_count_ = 0;
  int get_state_count_ = 0;
  int create_attempts_ = 0;
  std::vector<std::pair<int32_t, int32_t>> token_waits_;
  std::vector<std::pair<int32_t, int32_t>> get_waits_;
  std::vector<std::pair<int32_t, uint32_t>> created_;
  std::vector<int32_t> destroyed_;
  std::vector<uint32_t> lose_reasons_;
};

}  // namespace gpu::client::testing

#endif  // BRONTILE_GPU_CLIENT_TESTING_FORKED_COMMAND_SERVICE_H_

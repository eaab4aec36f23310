// The client end of one command stream on a GPU channel link: creates the stream in the GPU
// process, reads the 144-byte shared state block through which the GPU process publishes its
// progress, announces write positions through the link's request queue, waits for the reader,
// registers transfer buffers and asks to be told when fence tokens are released. Once the stream
// is lost it only reports the loss.
#ifndef BRONTILE_GPU_CLIENT_COMMAND_STREAM_CLIENT_H_
#define BRONTILE_GPU_CLIENT_COMMAND_STREAM_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/memory/ref_counted.h"
#include "gpu/client/command_channel.h"
#include "gpu/client/gpu_channel_link.h"
#include "gpu/ipc/command_stream_records.h"

namespace gpu::client {

using CommandStreamState = ::gpu::ipc::CommandStreamState;

// Bytes of the shared state block: four 32-byte states, then the buffer words.
inline constexpr uint32_t kSharedBlockBytes = 144;
inline constexpr uint32_t kReadingBufferWord = 128;
inline constexpr uint32_t kLatestBufferWord = 132;
inline constexpr uint32_t kLatestSlotWord = 136;  // + 4 × buffer
// The error and lost reason this client sets.
inline constexpr int32_t kErrorOutOfMemory = 2;
inline constexpr int32_t kErrorLost = 5;
inline constexpr int32_t kLostReasonOutOfMemory = 2;
inline constexpr int32_t kLostReasonWaitOutOfRange = 5;
inline constexpr int32_t kLostReasonUnknownSignal = 6;

// True when `candidate` is not older than `last` (their difference as a signed 32-bit number).
inline bool IsGenerationCurrent(uint32_t candidate, uint32_t last) {
  return static_cast<int32_t>(candidate - last) >= 0;
}
// True when `position` lies in [start, end], or, when start > end, in the wrapped range.
inline bool ReadPositionInRange(int32_t position, int32_t start, int32_t end) {
  return start <= end ? start <= position && position <= end
                      : position >= start || position <= end;
}

// A state as the shared block lays it out (32 bytes at `at`); the GPU process writes the same.
void WriteCommandStreamState(uint8_t* at, const CommandStreamState& state);
CommandStreamState ReadCommandStreamState(const uint8_t* at);

// The confirm-timing histograms: samples of the first are the lower bound of their bucket among
// these 180 bounds (µs): i × 50.5 for i = 0 to 60, then i × 4200 for i = 1 to 119, truncated.
inline constexpr char kFlushTimingHistogram[] = "GPU.CommandStream.FlushTiming";
// Microseconds clamped to 1000 .. 5,000,000.
inline constexpr char kConfirmTimeHistogram[] = "GPU.CommandStream.ConfirmTime";
const std::vector<int64_t>& FlushTimingBucketBounds();
int64_t FlushTimingBucketOf(int64_t microseconds);

// Told about the stream's end and its losses.
class CommandStreamControlClient {
 public:
  virtual ~CommandStreamControlClient() = default;
  virtual void OnStreamDestroyed() = 0;
  virtual void OnStreamLost(int32_t error_code, int32_t lost_reason) = 0;
};

// The command ring of CommandStreamHelper runs over a command-stream client: it is the helper's
// GpuCommandChannel.
class CommandStreamClient : public GpuCommandChannel {
 public:
  // Takes a route id from the link. Loss reports are posted to `callback_runner`.
  CommandStreamClient(base::RefPtr<GpuChannelLink> link, int32_t stream_id,
                      std::shared_ptr<base::SequencedTaskRunner> callback_runner);
  // Tears the stream down on the GPU side (after confirming everything sent) and drops unrun
  // signal callbacks.
  ~CommandStreamClient() override;
  CommandStreamClient(const CommandStreamClient&) = delete;
  CommandStreamClient& operator=(const CommandStreamClient&) = delete;

  // 0 on success; 1 when the block cannot be sent or the call fails; 2 when the block cannot be
  // made; any other value is the GPU process's own result.
  int32_t StartStream(uint64_t target_value, CommandStreamClient* share_group,
                      uint32_t caller_value,
                      const ::gpu::ipc::StreamCreationAttributes& attributes,
                      const std::string& url);
  void SubmitWritePosition(int32_t write_position);
  void AnnounceWritePosition(int32_t write_position);
  CommandStreamState WaitForReadPosition(int32_t ring_change_count, int32_t start, int32_t end);
  void SetRingBuffer(int32_t transfer_buffer_id);
  // A shared-memory buffer registered with the stream; empty (and *id -1) when none.
  TransferBufferRef AllocateTransferBuffer(uint32_t size, int32_t* id, bool null_on_failure);
  void ReleaseTransferBuffer(int32_t id);
  // `callback` runs once the token is released; it is destroyed unrun once the stream is lost.
  void RequestTokenSignal(const FenceToken& token, base::OnceClosure callback);
  bool IsReleaseReached(uint64_t release);
  uint64_t NextReleaseValue();
  void ConfirmAllSent();
  void SendAllQueued();
  CommandStreamState LastState();

  // GpuCommandChannel.
  ChannelState GetLastState() override { return LastState(); }
  void Flush(int32_t put_offset) override { SubmitWritePosition(put_offset); }
  void OrderingBarrier(int32_t put_offset) override { AnnounceWritePosition(put_offset); }
  // Waits until the reader has taken everything flushed, then reports the last token it read.
  ChannelState WaitForTokenInRange(int32_t start, int32_t end) override;
  ChannelState WaitForGetOffsetInRange(uint32_t set_get_buffer_count, int32_t start,
                                       int32_t end) override {
    return WaitForReadPosition(static_cast<int32_t>(set_get_buffer_count), start, end);
  }
  void SetGetBuffer(int32_t buffer_id) override { SetRingBuffer(buffer_id); }
  TransferBufferRef CreateTransferBuffer(uint32_t size, int32_t* buffer_id, uint32_t alignment,
                                         uint32_t option) override {
    (void)alignment;
    return AllocateTransferBuffer(size, buffer_id, option != 0);
  }
  void DestroyTransferBuffer(int32_t buffer_id) override { ReleaseTransferBuffer(buffer_id); }
  void LoseContext(uint32_t reason) override;

  int32_t route_id() const { return route_id_; }
  uint64_t command_stream_id() const { return command_stream_id_; }
  // Taken before the state lock when signal replies arrive; their callbacks run after both are
  // released. The lock must outlive the client: a reply may still be releasing it on the I/O
  // thread until the client is gone.
  void set_external_lock(std::mutex* lock) { external_lock_ = lock; }
  void set_control_client(CommandStreamControlClient* client) { control_client_ = client; }
  size_t pending_signal_count();

 private:
  class Receiver;
  struct Io;

  // Under the state lock.
  void RefreshLocked();
  void RefreshWithLossReportLocked();
  void MarkLostLocked(int32_t error, int32_t reason);
  void AdoptLocked(const CommandStreamState& state);
  void ReportLoss(int32_t error, int32_t reason);
  void HandleSignalReply(int32_t signal_id, const CommandStreamState& state);
  void SubmitLocked(int32_t write_position, bool send);

  ::ipc::bindings::SharedRegion block_region_;
  uint8_t* block_ = nullptr;
  CommandStreamState last_state_;
  std::mutex state_lock_;
  std::mutex* external_lock_ = nullptr;
  CommandStreamControlClient* control_client_ = nullptr;
  base::RefPtr<GpuChannelLink> link_;
  base::RefPtr<GpuChannelLink> started_link_;
  bool detached_ = false;
  const int32_t channel_id_;
  const int32_t route_id_;
  const int32_t stream_id_;
  const uint64_t command_stream_id_;
  int32_t last_flush_id_ = 0;
  int32_t last_write_position_ = -1;
  bool has_ring_buffer_ = false;
  // The stream's proxy and the client receiver, on the I/O thread.
  std::shared_ptr<Io> io_;
  uint64_t next_release_value_ = 1;
  std::vector<FenceToken> pending_dependencies_;
  uint32_t next_signal_id_ = 0;
  std::unordered_map<uint32_t, base::OnceClosure> signal_callbacks_;
  ::gpu::ipc::ShortCapabilityRecord short_caps_;
  ::gpu::ipc::LongCapabilityRecord long_caps_;
  std::shared_ptr<base::SequencedTaskRunner> callback_runner_;
  // Cleared when the client goes: posted loss reports check it.
  std::shared_ptr<std::atomic<CommandStreamClient*>> self_;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_COMMAND_STREAM_CLIENT_H_

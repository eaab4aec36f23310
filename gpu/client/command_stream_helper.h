// The client side of a GPU command stream: a ring of 32-bit entries in a transfer buffer that the
// client writes up to the put offset and the service reads up to the get offset. The helper
// decides when to flush, when to place ordering barriers and when to block until the service frees
// room or passes a token.
//
// Commands are a header entry, its low 21 bits the command's size in entries (header included),
// its high 11 bits the command id, followed by the arguments. The helper writes two commands of
// its own: no-op (id 0, any size) and set-token (id 1, one argument).
//
// Single-threaded: one sequence owns the helper and its channel.
#ifndef BRONTILE_GPU_CLIENT_COMMAND_STREAM_HELPER_H_
#define BRONTILE_GPU_CLIENT_COMMAND_STREAM_HELPER_H_

#include <chrono>
#include <cstdint>

#include "gpu/client/command_channel.h"
#include "gpu/client/transfer_buffer.h"
#include "tracing/memory/process_dump.h"

namespace gpu::client {

using CommandEntry = uint32_t;

inline constexpr uint32_t kCommandSizeBits = 21;
inline constexpr uint32_t kMaxCommandSize = (1u << kCommandSizeBits) - 1;  // 0x1FFFFF entries
inline constexpr uint32_t kNoopCommand = 0;
inline constexpr uint32_t kSetTokenCommand = 1;
inline constexpr CommandEntry MakeCommandHeader(uint32_t size, uint32_t id) {
  return (size & kMaxCommandSize) | (id << kCommandSizeBits);
}
inline constexpr uint32_t CommandSize(CommandEntry header) { return header & kMaxCommandSize; }
inline constexpr uint32_t CommandId(CommandEntry header) { return header >> kCommandSizeBits; }

// Initialize's results.
inline constexpr int32_t kHelperInitialized = 0;
inline constexpr int32_t kHelperInitFailed = 2;

// The two texts of the failed set-up's log line.
inline constexpr char kRingSetupFailedText[] = "Command stream set-up failed: ";
inline constexpr char kRingAllocationFailedText[] = "the service could not allocate the command ring.";

class CommandStreamHelper {
 public:
  // `channel` outlives the helper.
  explicit CommandStreamHelper(GpuCommandChannel* channel);
  ~CommandStreamHelper();
  CommandStreamHelper(const CommandStreamHelper&) = delete;
  CommandStreamHelper& operator=(const CommandStreamHelper&) = delete;

  // Allocates a ring of `ring_size` bytes: kHelperInitialized, or kHelperInitFailed with an
  // error log line.
  int32_t Initialize(uint32_t ring_size);
  bool AllocateRingBuffer();
  void FreeRingBuffer();

  void Flush();
  // Flushes unless put already equals both the last flush and the last barrier position.
  void FlushLazy();
  void OrderingBarrier();
  void SetAutomaticFlushes(bool enabled);
  // Flushes and waits until the service has read everything: false when the context is lost.
  bool Finish();
  bool IsContextLost();

  // Writes a set-token command and returns its token (1 to 2^31 - 1; after 2^31 - 1 the counter
  // wraps to 1 and the helper finishes the stream so that no older token stays pending).
  int32_t InsertToken();
  bool HasTokenPassed(int32_t token) const;
  void WaitForToken(int32_t token);
  // Room for `count` entries at the put offset, or false when the ring cannot be had.
  void WaitForAvailableEntries(int32_t count);
  // `count` entries at the put offset, the put offset moved past them; null when there is no room
  // (the context is then lost or the ring unusable).
  CommandEntry* GetSpace(int32_t count);
  // A no-op command of `count` entries (at least 1).
  bool InsertNoop(int32_t count);

  // "gpu/command_ring/ring_<id>": size, and unless background detail the free size, owned (2)
  // by the ring's shared memory.
  bool OnMemoryDump(tracing::memory::ProcessDumpRecord* dump, DumpDetail detail) const;

  int32_t ring_buffer_id() const { return ring_buffer_id_; }
  uint32_t ring_buffer_size() const { return ring_buffer_size_; }
  const TransferBufferRef& ring_buffer() const { return ring_buffer_; }
  int32_t total_entry_count() const { return total_entry_count_; }
  int32_t immediate_entry_count() const { return immediate_entry_count_; }
  int32_t token() const { return token_; }
  int32_t put() const { return put_; }
  int32_t cached_get_offset() const { return cached_get_offset_; }
  int32_t cached_last_token_read() const { return cached_last_token_read_; }
  int32_t set_get_buffer_count() const { return set_get_buffer_count_; }
  bool usable() const { return usable_; }
  bool context_lost() const { return context_lost_; }
  bool flush_automatically() const { return flush_automatically_; }
  int32_t last_flush_put() const { return last_flush_put_; }
  int32_t last_barrier_put() const { return last_barrier_put_; }
  uint32_t flush_generation() const { return flush_generation_; }
  uint32_t commands_issued() const { return commands_issued_; }
  GpuCommandChannel* channel() const { return channel_; }

 private:
  int32_t CalcImmediateEntries(int32_t waiting) const;
  void UpdateCachedState(const ChannelState& state);
  void SetGetBuffer(int32_t id, TransferBufferRef buffer);
  void RecalcImmediateEntries() { immediate_entry_count_ = CalcImmediateEntries(0); }
  bool WaitForGetOffsetInRange(int32_t start, int32_t end);
  int32_t FreeEntries() const;
  bool PutIsFlushed() const { return put_ == last_flush_put_ && put_ == last_barrier_put_; }

  GpuCommandChannel* channel_;
  int32_t ring_buffer_id_ = -1;
  uint32_t ring_buffer_size_ = 0;
  TransferBufferRef ring_buffer_;
  CommandEntry* entries_ = nullptr;
  int32_t total_entry_count_ = 0;
  int32_t immediate_entry_count_ = 0;
  int32_t token_ = 0;
  int32_t put_ = 0;
  int32_t cached_last_token_read_ = 0;
  int32_t cached_get_offset_ = 0;
  int32_t set_get_buffer_count_ = 0;
  bool service_on_old_buffer_ = false;
  uint32_t commands_issued_ = 0;
  bool usable_ = true;
  bool context_lost_ = false;
  bool flush_automatically_ = true;
  int32_t last_flush_put_ = 0;
  int32_t last_barrier_put_ = 0;
  std::chrono::steady_clock::time_point last_flush_time_;
  uint32_t flush_generation_ = 0;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_COMMAND_STREAM_HELPER_H_

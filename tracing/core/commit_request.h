// What a producer sends the tracing hub about its shared-memory chunks: the chunks it finished,
// the patches to chunks it already sent, and the link operations through which it sends them.
#ifndef BRONTILE_TRACING_CORE_COMMIT_REQUEST_H_
#define BRONTILE_TRACING_CORE_COMMIT_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracing/base/callable.h"

namespace tracing {

// Targets: a buffer id of the hub (1-65535, 0 none), or a reservation as reservation id << 16.
inline constexpr uint32_t kReservationTargetMin = 0x10000;
inline constexpr bool IsReservationTarget(uint32_t target) { return target >= kReservationTargetMin; }
inline constexpr uint32_t MakeReservationTarget(uint16_t reservation_id) {
  return static_cast<uint32_t>(reservation_id) << 16;
}

struct CommitRequest {
  struct ChunkToMove {
    uint32_t page = 0;
    uint32_t chunk = 0;
    uint32_t target_buffer = 0;
    // The chunk's bytes, preamble included, when they travel in the request (emulation mode).
    std::optional<std::vector<uint8_t>> data;
  };
  struct Patch {
    uint32_t offset = 0;  // from the start of the chunk's payload (after the preamble)
    std::string data;     // 4 bytes
  };
  struct ChunkToPatch {
    uint32_t target_buffer = 0;
    uint16_t writer_id = 0;
    uint32_t chunk_id = 0;
    std::vector<Patch> patches;
    bool has_more_patches = false;  // the writer will send more patches for this chunk
  };

  std::vector<ChunkToMove> chunks_to_move;
  std::vector<ChunkToPatch> chunks_to_patch;
  uint64_t flush_request_id = 0;  // 0: the commit answers no flush

  bool empty() const { return chunks_to_move.empty() && chunks_to_patch.empty(); }
};

// A data source as its producer announces it.
struct SourceDescriptor {
  std::string name;
  uint64_t id = 0;  // 0: none
  bool will_notify_on_stop = false;
  bool will_notify_on_start = false;
  bool handles_incremental_clear = false;
};

class SharedMemoryRegion;
class TraceSharedBufferManager;

// The producer's side of its connection to the hub: what the buffer manager and the producer call.
// Called only on the task runner the link was bound with. The operations beyond the manager's three
// do nothing in links that do not carry them.
class ProducerLink {
 public:
  virtual ~ProducerLink() = default;
  virtual void RequestDisconnect() {}
  virtual void RegisterWriter(uint16_t writer_id, uint32_t target_buffer) = 0;
  virtual void UnregisterWriter(uint16_t writer_id) = 0;
  // `callback` (may be empty) runs once the hub has taken the request.
  virtual void CommitChunks(const CommitRequest& request, Callable callback) = 0;
  virtual SharedMemoryRegion* GetRegion() { return nullptr; }
  virtual TraceSharedBufferManager* GetSameProcessManager() { return nullptr; }
  virtual bool IsMemoryFromProducer() { return false; }
  virtual void ReportInstanceStopped(uint64_t instance_id) {}
  virtual void ReportTriggers(const std::vector<std::string>& triggers) {}
  virtual void RegisterSource(const SourceDescriptor& descriptor) {}
  virtual void ReportInstanceStarted(uint64_t instance_id) {}
  // Runs `callback` after every request queued before it.
  virtual void PostCallback(Callable callback) {}
};

// What a trace writer does when no chunk is free: 0 waits (at most a second, flushing what is
// pending meanwhile) and then drops, 1 drops at once. Dropped packets are flagged on the writer's
// next chunk.
enum ChunkExhaustionPolicy : uint32_t {
  kChunkPolicyWait = 0,
  kChunkPolicyDrop = 1,
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_COMMIT_REQUEST_H_

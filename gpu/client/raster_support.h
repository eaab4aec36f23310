// The pieces a raster client keeps beside its command writer: the paint cache whose purged entry
// ids go to the service, the cache of transfer entries mapped from a pool the client picks, the
// query tracker with its results in shared memory, and the glyph-cache server that turns new
// glyph strikes into strike data under lockable font handles.
//
// Single-threaded, on the raster client's thread.
#ifndef BRONTILE_GPU_CLIENT_RASTER_SUPPORT_H_
#define BRONTILE_GPU_CLIENT_RASTER_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "gpu/client/command_buffer_writer.h"
#include "gpu/client/fenced_allocator.h"
#include "gpu/client/staging_buffer.h"

namespace gpu::client {

// Paint entries the service holds for this client, by id, least recently used first out once
// their bytes pass the budget. What was purged is collected for the service.
class ClientPaintCache {
 public:
  explicit ClientPaintCache(size_t budget_bytes);

  // True (and the entry made most recent) when the service holds `id`.
  bool Get(uint32_t id);
  // Records that the service now holds `id` of `bytes`; older entries go past the budget.
  void Put(uint32_t id, size_t bytes);
  // Purges every entry: true when there was one.
  bool PurgeAll();
  // Appends the ids purged since the last call and forgets them.
  void TakePurgedIds(std::vector<uint32_t>* out);

  size_t bytes_used() const { return bytes_used_; }
  size_t budget_bytes() const { return budget_bytes_; }
  size_t entry_count() const { return entries_.size(); }

 private:
  void PurgeOldest();

  const size_t budget_bytes_;
  size_t bytes_used_ = 0;
  // Most recent first.
  std::list<std::pair<uint32_t, size_t>> lru_;
  std::unordered_map<uint32_t, std::list<std::pair<uint32_t, size_t>>::iterator> entries_;
  std::vector<uint32_t> purged_;
};

// The pools transfer entries are mapped from.
enum class TransferPool { kMappedMemory = 0, kTransferBuffer = 1 };

inline constexpr uint32_t kCreateTransferEntryCommand = 0x117;
inline constexpr uint32_t kDeleteTransferEntryCommand = 0x118;

// What the cache asks of its client: memory for one entry, the client choosing the pool and
// calling MapEntry with it.
class TransferEntryCacheClient {
 public:
  virtual ~TransferEntryCacheClient() = default;
  virtual void* MapTransferEntry(uint32_t size) = 0;
};

// Entries (a type and an id) the service keeps for the client. One entry is mapped at a time;
// unmapping sends it (0x117 {type, id, shared-memory id, offset, size}) and frees its range once
// the service has read it.
class TransferEntryCache {
 public:
  TransferEntryCache(TransferEntryCacheClient* client, CommandBufferWriter* writer,
                     SharedMemoryChunkManager* mapped_memory, StagingBuffer* transfer_buffer);
  ~TransferEntryCache();
  TransferEntryCache(const TransferEntryCache&) = delete;
  TransferEntryCache& operator=(const TransferEntryCache&) = delete;

  // Through the client: memory for an entry of `size` bytes, or null.
  void* MapEntry(uint32_t size) { return client_->MapTransferEntry(size); }
  // `size` bytes from `pool`; null when an entry is already mapped or the pool has no room.
  void* MapEntryFrom(TransferPool pool, uint32_t size);
  // Sends the mapped entry as (`type`, `id`); false (nothing sent) without a mapped entry.
  bool UnmapAndCreateEntry(uint32_t type, uint32_t id);
  // Tells the service to drop the entry (0x118 {type, id}); unknown entries are ignored.
  void DeleteEntry(uint32_t type, uint32_t id);
  bool HasEntry(uint32_t type, uint32_t id) const;
  // The pool of the entry mapped last.
  std::optional<TransferPool> last_pool() const { return last_pool_; }

 private:
  void ReleaseMapped();

  TransferEntryCacheClient* client_;
  CommandBufferWriter* writer_;
  SharedMemoryChunkManager* mapped_memory_;
  StagingBuffer* transfer_buffer_;
  std::optional<PooledMapping> pooled_;
  std::optional<ScopedStagingSpan> staged_;
  std::optional<TransferPool> last_pool_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> entries_;
};

// Query commands: 0x113 BeginQuery {target, id, shared-memory id, offset, submit count} and
// 0x114 EndQuery {target, submit count}. The service completes a query by writing its result,
// then the submit count into the query's 16-byte record.
inline constexpr uint32_t kBeginQueryCommand = 0x113;
inline constexpr uint32_t kEndQueryCommand = 0x114;

struct QueryResultRecord {
  uint32_t process_count = 0;
  uint32_t reserved = 0;
  uint64_t result = 0;
};
static_assert(sizeof(QueryResultRecord) == 16);

// Query states.
inline constexpr int32_t kQueryNotBegun = 0;
inline constexpr int32_t kQueryActive = 1;
inline constexpr int32_t kQueryPending = 2;
inline constexpr int32_t kQueryComplete = 3;

class QueryResultTracker {
 public:
  struct Query {
    uint32_t id = 0;
    uint32_t target = 0;
    int32_t state = kQueryNotBegun;
    int32_t token = 0;
    uint32_t submit_count = 0;
    uint64_t result = 0;
    int32_t shm_id = -1;
    uint32_t shm_offset = 0;
    QueryResultRecord* record = nullptr;
    std::vector<std::function<void()>> callbacks;
  };

  QueryResultTracker(CommandBufferWriter* writer, SharedMemoryChunkManager* mapped_memory);
  ~QueryResultTracker();
  QueryResultTracker(const QueryResultTracker&) = delete;
  QueryResultTracker& operator=(const QueryResultTracker&) = delete;

  // The query `id`, made (not begun) when unknown; null when no result record can be had.
  Query* CreateOrFindQuery(uint32_t id);
  Query* GetQuery(uint32_t id);
  // The query active for `target`, or null.
  Query* ActiveQuery(uint32_t target);
  // Begins `id` for `target` (writing the begin command); false when no record can be had.
  bool BeginQuery(uint32_t id, uint32_t target);
  // Ends the active query of `target` (end command and token); false when none is active.
  bool EndQuery(uint32_t target);
  // Whether the ended query's result is there; with `flush` the stream is flushed first when not.
  bool CheckResultAvailable(Query* query, bool flush);
  void RemoveQuery(uint32_t id);
  // Runs `callback` once the query completes (at once when it has).
  void RegisterCallback(uint32_t id, std::function<void()> callback);
  // Runs the callbacks of completed queries.
  void ProcessCompletedCallbacks();
  void WaitForToken(int32_t token) { writer_->WaitForToken(token); }

 private:
  CommandBufferWriter* writer_;
  SharedMemoryChunkManager* mapped_memory_;
  std::map<uint32_t, Query> queries_;
  std::map<uint32_t, uint32_t> active_;
  uint32_t next_submit_count_ = 1;
};

// The handle operations the glyph-cache server asks of its manager.
class GlyphHandleManager {
 public:
  virtual ~GlyphHandleManager() = default;
  // A new locked handle id, or the u32 maximum when none can be made.
  virtual uint32_t CreateHandle() = 0;
  virtual bool LockHandle(uint32_t id) = 0;
  virtual bool IsHandleDeleted(uint32_t id) = 0;
};

inline constexpr uint32_t kNoGlyphHandle = 0xFFFFFFFFu;

// The client side of the remote glyph cache: strikes by descriptor, each under a font handle.
// A strike used for a frame is locked; one the service no longer holds (its handle deleted or
// not lockable) gets a new handle and is sent again. Strike data: per strike {u32 handle id,
// u32 byte count, the descriptor bytes padded to 4}.
class GlyphCacheServer {
 public:
  explicit GlyphCacheServer(GlyphHandleManager* manager) : manager_(manager) {}
  GlyphCacheServer(const GlyphCacheServer&) = delete;
  GlyphCacheServer& operator=(const GlyphCacheServer&) = delete;

  // The strike's handle for this frame, or kNoGlyphHandle.
  uint32_t UseStrike(std::span<const uint8_t> descriptor);
  // Appends the strike data pending since the last call.
  void WriteStrikeData(std::vector<uint8_t>* out);

 private:
  GlyphHandleManager* manager_;
  std::map<std::vector<uint8_t>, uint32_t> strikes_;
  std::vector<uint8_t> pending_;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_RASTER_SUPPORT_H_
